#pragma once

// The handle of one execution's archive folder, and where that folder and its files lie.
//
//   auto archive = new_execution_archive(root, "run-2026-01-01", execution_id);
//   VESSAMOND_CHECK(evidence_dir(archive, execution_id));   // creates <folder>/evidence
//
// The root itself is never created: an execution folder and its evidence folder are made on
// demand below an existing root only. Copies of a handle are cheap, usable from any thread,
// and share one evidence index; separately made handles have separate indexes.

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "vessamond/archive/error.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::archive {

using EvidenceMap = std::map<Uuid, model::EvidenceArtifact>;

// Evidence registered through one handle and its copies, behind one lock. A holder that leaves
// by an exception poisons the lock; every later use is IndexUnavailable.
class EvidenceIndex {
 public:
  // Runs fn(map) under the lock and returns its result.
  template <class F>
  auto with(F&& fn) -> ArchiveResult<std::invoke_result_t<F, EvidenceMap&>> {
    return with_journal([&](EvidenceMap& map, std::vector<Uuid>&) { return fn(map); });
  }
  // The same with the journal: every id entered, in the order entered (ids dropped since stay).
  template <class F>
  auto with_journal(F&& fn) -> ArchiveResult<std::invoke_result_t<F, EvidenceMap&, std::vector<Uuid>&>> {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::unexpected(ExecutionArchiveError::index_unavailable());
    Poisoner poisoner(*this);
    if constexpr (std::is_void_v<std::invoke_result_t<F, EvidenceMap&, std::vector<Uuid>&>>) {
      fn(entries_, journal_);
      return {};
    } else {
      return fn(entries_, journal_);
    }
  }

 private:
  struct Poisoner {
    explicit Poisoner(EvidenceIndex& index) : index(index), uncaught(std::uncaught_exceptions()) {}
    ~Poisoner() {
      if (std::uncaught_exceptions() > uncaught) index.poisoned_ = true;
    }
    EvidenceIndex& index;
    int uncaught;
  };

  std::mutex mutex_;
  bool poisoned_ = false;      // guarded by mutex_
  EvidenceMap entries_;        // guarded by mutex_
  std::vector<Uuid> journal_;  // guarded by mutex_
};

class ExecutionArchive {
 public:
  // The archive root of the execution's location row.
  const std::filesystem::path& root() const { return root_; }
  const Uuid& execution_id() const { return execution_id_; }
  // The row's folder below the root.
  const std::filesystem::path& relative_dir() const { return relative_dir_; }
  // root() joined with relative_dir().
  const std::filesystem::path& execution_dir() const { return execution_dir_; }

  // Runs fn(EvidenceMap&) under the shared index lock (see EvidenceIndex::with).
  template <class F>
  auto with_evidence_index(F&& fn) const {
    return index_->with(std::forward<F>(fn));
  }
  template <class F>
  auto with_evidence_journal(F&& fn) const {
    return index_->with_journal(std::forward<F>(fn));
  }

  // The workspace's fence that every write through the handle passes (none for a handle made
  // without the store: its writes are not fenced).
  const std::shared_ptr<store::FolderFence>& folder_fence() const { return fence_; }

 private:
  friend ExecutionArchive new_execution_archive(const std::filesystem::path& root,
                                                const std::filesystem::path& relative_path, const Uuid& execution_id);
  friend store::StoreResult<std::optional<ExecutionArchive>> load_execution_archive(const store::WorkspaceStore& store,
                                                                                    const Uuid& execution_id);
  ExecutionArchive() = default;

  std::filesystem::path root_;
  Uuid execution_id_;
  std::filesystem::path relative_dir_;
  std::filesystem::path execution_dir_;
  std::shared_ptr<EvidenceIndex> index_;
  std::shared_ptr<store::FolderFence> fence_;
};

// A handle with an empty evidence index; touches nothing on disk. A relative path that is not
// made of plain names is refused later, by every operation that writes or reads through it.
ExecutionArchive new_execution_archive(const std::filesystem::path& root, const std::filesystem::path& relative_path,
                                       const Uuid& execution_id);

// The execution's stored location as a handle, or none when it has no location row. A stored
// relative path that is not clean fails in the store. Its writes pass the store's folder fence,
// so none lands once a delete has removed the execution's rows.
store::StoreResult<std::optional<ExecutionArchive>> load_execution_archive(const store::WorkspaceStore& store,
                                                                           const Uuid& execution_id);

// The handle's own folder for its own execution; for any other id, the root joined with that
// id's hyphenated text (the legacy layout), never the handle's folder.
std::filesystem::path execution_archive_dir(const ExecutionArchive& archive, const Uuid& execution_id);
// <folder>/report.html and <folder>/session-report.html.
std::filesystem::path execution_report_path(const ExecutionArchive& archive, const Uuid& execution_id);
std::filesystem::path session_report_path(const ExecutionArchive& archive, const Uuid& execution_id);

inline constexpr const char* kReportFileName = "report.html";
inline constexpr const char* kResultFileName = "result.json";
inline constexpr const char* kSessionReportFileName = "session-report.html";
inline constexpr const char* kSessionResultFileName = "session-result.json";

// Makes sure <folder>/evidence exists, creating the execution folder too when missing.
// Fails with Io kEvidenceRootUnavailable (not-found) when the root is not an existing folder,
// with InvalidEvidencePath when a folder below the root is a symbolic link (so nothing is
// created elsewhere), with RecordDeleted when the fence has closed the folder for good, and
// with Io for any other failure.
ArchiveResult<void> evidence_dir(const ExecutionArchive& archive, const Uuid& execution_id);

}  // namespace vessamond::archive
