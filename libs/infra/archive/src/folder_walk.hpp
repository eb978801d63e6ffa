#pragma once

// Walks from the archive root down to a folder of an execution through directory
// descriptors, never following a symbolic link below the root. The root itself may be a link
// (a root on another disk), the folders below it may not: a write through the returned
// folder cannot leave the execution's folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/unique_fd.hpp"

namespace vessamond::archive::detail {

// A path naming the folder of `dir` while the descriptor is open (/proc/self/fd/N), so that a
// path-based write lands there even if a link is swapped in above it; `plain` where /proc is
// not mounted.
std::filesystem::path stable_folder_path(const UniqueFd& dir, const std::filesystem::path& plain);

// The folder components of the execution's folder below the root: the handle's relative
// folder for its own id, else the id's text. InvalidEvidencePath when one is not a plain name.
ArchiveResult<std::vector<std::string>> execution_components(const ExecutionArchive& archive, const Uuid& execution_id);

// Opens root/components..., creating missing folders when `create`. None when a component is
// missing and `create` is false. Io kEvidenceRootUnavailable when the root is not a folder.
ArchiveResult<std::optional<UniqueFd>> open_below_root(const std::filesystem::path& root,
                                                       const std::vector<std::string>& components, bool create);

// A folder of an execution opened for one write, with the fence's pass that admitted it.
struct WritableFolder {
  std::optional<store::FolderFence::Pass> pass;
  UniqueFd dir;
};

// Passes the handle's folder fence (waiting while a delete of the execution is under way;
// RecordDeleted once its rows are gone), then opens the execution's folder and `below` inside
// it, creating missing folders below the root. Hold the result while writing there.
ArchiveResult<WritableFolder> open_for_write(const ExecutionArchive& archive, const Uuid& execution_id,
                                             const std::vector<std::string>& below);

// True when `target` lies strictly below `folder`, compared component by component.
bool path_within(const std::filesystem::path& folder, const std::filesystem::path& target);

// Splits an evidence relative path (already checked) at "/" and "\".
std::vector<std::string> split_relative(std::string_view relative_path);

}  // namespace vessamond::archive::detail
