/*
 * Builds archive handles and derives an execution's folder and report paths from them. A handle
 * loaded from the store also receives the store's fence, which open_for_write later has to enter.
 * The path functions only compute; evidence_dir is the one that opens and creates folders.
 */
#include "vessamond/archive/execution_archive.hpp"

#include "folder_walk.hpp"

namespace vessamond::archive {
namespace fs = std::filesystem;

ExecutionArchive new_execution_archive(const fs::path& root, const fs::path& relative_path, const Uuid& execution_id) {
  ExecutionArchive archive;
  archive.root_ = root;
  archive.execution_id_ = execution_id;
  archive.relative_dir_ = relative_path;
  archive.execution_dir_ = root / relative_path;
  // Each call starts a new index, so two handles built for the same execution do not see each
  // other's entries through it.
  archive.index_ = std::make_shared<EvidenceIndex>();
  return archive;
}

store::StoreResult<std::optional<ExecutionArchive>> load_execution_archive(const store::WorkspaceStore& store,
                                                                           const Uuid& execution_id) {
  auto location = store::get_execution_archive(store, execution_id);
  if (!location) return std::unexpected(std::move(location.error()));
  // No stored location is a success with an empty optional, not an error.
  if (!*location) return std::optional<ExecutionArchive>();
  ExecutionArchive archive = new_execution_archive((*location)->root_path, (*location)->relative_path, execution_id);
  archive.fence_ = store.folder_fence;
  return std::optional<ExecutionArchive>(std::move(archive));
}

// Must agree with execution_components: the handle's own execution uses its stored relative
// folder, another id a folder named after it directly below the root.
fs::path execution_archive_dir(const ExecutionArchive& archive, const Uuid& execution_id) {
  if (execution_id == archive.execution_id()) return archive.execution_dir();
  return archive.root() / execution_id.to_string();
}

fs::path execution_report_path(const ExecutionArchive& archive, const Uuid& execution_id) {
  return execution_archive_dir(archive, execution_id) / kReportFileName;
}

fs::path session_report_path(const ExecutionArchive& archive, const Uuid& execution_id) {
  return execution_archive_dir(archive, execution_id) / kSessionReportFileName;
}

ArchiveResult<void> evidence_dir(const ExecutionArchive& archive, const Uuid& execution_id) {
  auto opened = detail::open_for_write(archive, execution_id, {std::string(model::kEvidenceFolder)});
  if (!opened) return std::unexpected(std::move(opened.error()));
  return {};
}

}  // namespace vessamond::archive
