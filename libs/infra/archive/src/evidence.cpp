/*
 * Writes, registers, lists and deletes the evidence artefacts of an execution. Storing and
 * importing both settle the file first and then record an artefact, which puts it in the archive's
 * evidence map and its id at the end of the journal. The merge functions copy from that map into a
 * snapshot's evidence list, either by scanning the whole map or by reading just the new tail of
 * the journal. Discarding goes the other way: the file first, then the map entry.
 */
#include "vessamond/archive/evidence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "folder_walk.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/base/list_growth.hpp"
#include "vessamond/base/result.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/unique_fd.hpp"

namespace vessamond::archive {
namespace fs = std::filesystem;

namespace {

// 1 MiB, so importing a large file needs no more memory than a small one.
constexpr std::size_t kImportBufferSize = 1024 * 1024;

// Reads the 16 id bytes as two 64-bit halves. Without the multiplication, every id with two equal
// halves would hash to 0. The value depends on the machine's byte order, so it suits in-memory
// sets but not stored data.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes.data(), sizeof high);
    std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
    return static_cast<std::size_t>((high * 0x9e3779b97f4a7c15ULL) ^ low);
  }
};

// Strictly less: two artefacts with equal times count as already in order, so std::is_sorted
// accepts them as they stand.
bool created_before(const model::EvidenceArtifact& a, const model::EvidenceArtifact& b) {
  return a.created_at < b.created_at;
}

// The creation time is taken here, after the file has been written or read in full, and is not the
// file's own timestamp.
model::EvidenceArtifact make_artifact(const Uuid& id, const Uuid& execution_id, std::string_view case_instance_id,
                                      std::string_view node_id, model::EvidenceKind kind, std::string_view label,
                                      std::string_view media_type, std::string relative_path, std::uint64_t byte_size,
                                      std::string sha256) {
  model::EvidenceArtifact a;
  a.id = id;
  a.execution_id = execution_id;
  a.case_instance_id = std::string(case_instance_id);
  a.node_id = std::string(node_id);
  a.kind = kind;
  a.label = std::string(label);
  a.media_type = std::string(media_type);
  a.relative_path = std::move(relative_path);
  a.byte_size = byte_size;
  a.sha256 = std::move(sha256);
  a.created_at = now_rfc3339();
  return a;
}

}  // namespace

ArchiveResult<model::EvidenceArtifact> store_evidence_bytes(const ExecutionArchive& archive, const Uuid& execution_id,
                                                            std::string_view case_instance_id, std::string_view node_id,
                                                            model::EvidenceKind kind, std::string_view label,
                                                            std::string_view media_type, std::string_view extension,
                                                            std::string_view bytes) {
  const Uuid id = Uuid::new_v4();
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  // Leading dots were stripped above, so ".png" and "png" give the same path, and an extension of
  // dots alone counts as empty.
  std::string relative = model::evidence_relative_path(id, extension);
  // The file goes directly into `evidence`: an extension may not add folders.
  if (extension.find_first_of("/\\") != std::string_view::npos || !model::check_evidence_relative_path(relative))
    return std::unexpected(ExecutionArchiveError::invalid_evidence_path(std::move(relative)));

  // A new id names a new file: written in place, with no temporary file to rename. The write
  // opens the evidence folder, making it where it is missing.
  const std::string_view name = std::string_view(relative).substr(model::kEvidenceFolder.size() + 1);
  // The name is the relative path without its folder and the slash after it. Writing comes before
  // recording, so a failed write leaves no entry in the map.
  if (auto written = write_new_evidence_file(archive, execution_id, name, bytes); !written)
    return std::unexpected(std::move(written.error()));
  // Moving the path away here ends the use of the name, which is only a view into it.
  model::EvidenceArtifact artifact = make_artifact(id, execution_id, case_instance_id, node_id, kind, label, media_type,
                                                   std::move(relative), bytes.size(), sha256_hex(bytes));
  if (auto ok = record_evidence_artifact(archive, artifact); !ok) return std::unexpected(std::move(ok.error()));
  return artifact;
}

// Registers a file that already lies in the execution's evidence folder. It is read once for its
// size and SHA-256, and is neither copied nor moved.
ArchiveResult<model::EvidenceArtifact> import_evidence_file(const ExecutionArchive& archive, const Uuid& execution_id,
                                                            std::string_view case_instance_id, std::string_view node_id,
                                                            model::EvidenceKind kind, std::string_view label,
                                                            std::string_view media_type,
                                                            std::string_view relative_path) {
  // Makes the folder where it is missing, since fs::canonical below fails on a path that does not
  // exist. A fence that refuses the execution also ends the import here.
  if (auto ok = evidence_dir(archive, execution_id); !ok) return std::unexpected(std::move(ok.error()));
  const auto refuse = [&] {
    return std::unexpected(ExecutionArchiveError::invalid_evidence_path(std::string(relative_path)));
  };
  const fs::path folder = execution_archive_dir(archive, execution_id);
  auto target = model::resolve_evidence_path(folder, relative_path);
  // The path must start with the evidence folder itself: a path such as "logs/a.txt" is refused
  // even when it resolves inside the execution's folder. front() is valid because split_relative
  // returns at least one part.
  if (!target || detail::split_relative(relative_path).front() != model::kEvidenceFolder) return refuse();

  std::error_code ec;
  // Both paths are resolved before they are compared, so a link that leads out of the execution's
  // folder shows its real place and is refused. A missing target is reported as an I/O error, not
  // as an invalid path.
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ExecutionArchiveError::io(ec));
  const fs::path canonical_target = fs::canonical(*target, ec);
  if (ec) return std::unexpected(ExecutionArchiveError::io(ec));
  if (!detail::path_within(canonical_folder, canonical_target) || !fs::is_regular_file(canonical_target, ec))
    return refuse();

  UniqueFd fd(::open(canonical_target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(ExecutionArchiveError::io(errno_code()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ExecutionArchiveError::io(errno_code()));
  // The type is asked again, now of the open descriptor, because the path may have come to name
  // something else since is_regular_file looked at it.
  if (!S_ISREG(st.st_mode)) return refuse();

  std::vector<char> buffer(kImportBufferSize, '\0');
  Sha256 hash;
  // Counts the bytes actually read instead of using st_size, so size and hash describe the same
  // bytes even if the file changes meanwhile.
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered data; the hash has not moved on, so the
      // same read is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(ExecutionArchiveError::io(errno_code()));
    }
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }

  std::string relative(relative_path);
  // Both separators are accepted on input but one form is recorded: "evidence\a.png" becomes
  // "evidence/a.png".
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  model::EvidenceArtifact artifact = make_artifact(Uuid::new_v4(), execution_id, case_instance_id, node_id, kind, label,
                                                   media_type, std::move(relative), size, hash.finish_hex());
  if (auto ok = record_evidence_artifact(archive, artifact); !ok) return std::unexpected(std::move(ok.error()));
  return artifact;
}

// Recording an id again replaces its map entry but adds it to the journal a second time, so
// readers of the journal must expect duplicates.
ArchiveResult<void> record_evidence_artifact(const ExecutionArchive& archive, const model::EvidenceArtifact& artifact) {
  return archive.with_evidence_journal([&](EvidenceMap& map, std::vector<Uuid>& journal) {
    map.insert_or_assign(artifact.id, artifact);
    journal.push_back(artifact.id);
  });
}

// Appends the execution's artefacts that the snapshot does not list yet. Those already listed stay
// as the snapshot has them, even where the map holds a different version.
void merge_evidence_artifacts(const EvidenceMap& index, model::ExecutionSnapshot& execution) {
  std::vector<model::EvidenceArtifact>& evidence = execution.evidence;
  const auto ours = [&](const auto& entry) { return entry.second.execution_id == execution.id; };
  // The set of known ids is built only once a first match is found, so an execution with nothing
  // in the map costs one scan.
  if (auto first = std::find_if(index.begin(), index.end(), ours); first != index.end()) {
    std::unordered_set<Uuid, UuidHash> known;
    known.reserve(evidence.size());
    for (const auto& artifact : evidence) known.insert(artifact.id);
    for (auto it = first; it != index.end(); ++it) {
      if (!ours(*it) || known.contains(it->first)) continue;
      evidence.push_back(it->second);
      known.insert(it->second.id);
    }
  }
  // A list already in order is what the stable sort would leave.
  if (!std::is_sorted(evidence.begin(), evidence.end(), created_before)) model::order_evidence_by_created_at(evidence);
}

ArchiveResult<void> carry_evidence_index(const ExecutionArchive& archive, model::ExecutionSnapshot& execution) {
  return archive.with_evidence_index([&](EvidenceMap& index) { merge_evidence_artifacts(index, execution); });
}

// Gives the snapshot the new artefacts without scanning the map. The carry holds the journal
// length, its last id and the list size from the previous call: with 5 entries seen and 7 there
// now, only positions 5 and 6 are looked at.
ArchiveResult<void> carry_new_evidence(const ExecutionArchive& archive, model::ExecutionSnapshot& execution,
                                       EvidenceCarry& carry) {
  return archive.with_evidence_journal([&](EvidenceMap& index, std::vector<Uuid>& journal) {
    std::vector<model::EvidenceArtifact>& evidence = execution.evidence;
    const bool journal_grew = grew_at_end(carry.journal_seen, journal.size(),
                                          [&](std::size_t last) { return journal[last] == carry.journal_last; });
    // The short way holds only if a previous call left a position, the list still has the size it
    // had then, and the journal merely gained entries. Otherwise the whole merge runs.
    if (carry.journal_seen == 0 || carry.evidence_size != evidence.size() || !journal_grew) {
      merge_evidence_artifacts(index, execution);
    } else {
      // What the whole merge appends: the execution's artefacts it does not list, in id order.
      std::vector<const model::EvidenceArtifact*> added;
      for (std::size_t i = carry.journal_seen; i < journal.size(); ++i) {
        const auto found = index.find(journal[i]);
        // discard_evidence_file erases the map entry without removing the id from the journal
        // here, so a journalled id may find nothing.
        if (found == index.end() || found->second.execution_id != execution.id) continue;
        const auto listed = [&](const model::EvidenceArtifact& a) { return a.id == found->first; };
        const bool twice =
            std::any_of(added.begin(), added.end(), [&](const auto* a) { return a->id == found->first; });
        if (!twice && std::none_of(evidence.begin(), evidence.end(), listed)) added.push_back(&found->second);
      }
      // Order by id matters for artefacts with equal times: the stable sort keeps them as
      // appended, so the short way must append as the whole merge does.
      std::sort(added.begin(), added.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
      // The order check starts one before the first new entry, so the seam is compared too: with 4
      // old entries it begins at index 3, with none at 0.
      const std::size_t old_size = evidence.size();
      for (const auto* artifact : added) evidence.push_back(*artifact);
      // The list before was in order: only the appended ones can break it.
      const bool ordered =
          std::is_sorted(evidence.begin() + static_cast<std::ptrdiff_t>(old_size == 0 ? 0 : old_size - 1),
                         evidence.end(), created_before);
      if (!ordered) model::order_evidence_by_created_at(evidence);
    }
    // Updated after either branch, so a whole merge also sets the starting point for the next
    // call. An empty journal leaves 0 here, which selects the whole merge again.
    carry.journal_seen = journal.size();
    if (!journal.empty()) carry.journal_last = journal.back();
    carry.evidence_size = evidence.size();
  });
}

// The file goes before the map entry, so a failed unlink returns with the entry still there and
// the call can be repeated. A missing folder or file is no error.
ArchiveResult<void> discard_evidence_file(const ExecutionArchive& archive, const Uuid& execution_id,
                                          const model::EvidenceArtifact& artifact) {
  if (!model::check_evidence_relative_path(artifact.relative_path))
    return std::unexpected(ExecutionArchiveError::invalid_evidence_path(artifact.relative_path));
  auto components = detail::execution_components(archive, execution_id);
  if (!components) return std::unexpected(std::move(components.error()));
  std::vector<std::string> parts = detail::split_relative(artifact.relative_path);
  // For "evidence/a.png" the name is "a.png", and "evidence" is appended to the folders that lead
  // to the execution.
  const std::string name = parts.back();
  parts.pop_back();
  components->insert(components->end(), parts.begin(), parts.end());

  auto dir = detail::open_below_root(archive.root(), *components, false);
  // A root that has gone holds no file to delete.
  if (!dir && dir.error().kind() != ExecutionArchiveError::Kind::Io) return std::unexpected(std::move(dir.error()));
  if (dir && *dir) {
    struct stat st {};
    // Neither call follows a link in the last place: a link would be removed itself and its target
    // kept.
    if (::fstatat((*dir)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::unlinkat((*dir)->get(), name.c_str(), 0) != 0)
      return std::unexpected(ExecutionArchiveError::io(errno_code()));
  }
  return archive.with_evidence_index([&](EvidenceMap& map) { map.erase(artifact.id); });
}

}  // namespace vessamond::archive
