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

namespace vessamond::archive::detail {

// An owned descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  // A path naming this very folder while the descriptor is open (/proc/self/fd/N), so that a
  // path-based write lands here even if a link is swapped in above it; the plain path where
  // /proc is not mounted.
  std::filesystem::path stable_path(const std::filesystem::path& plain) const;

 private:
  int fd_ = -1;
};

// The folder components of the execution's folder below the root: the handle's relative
// folder for its own id, else the id's text. InvalidEvidencePath when one is not a plain name.
ArchiveResult<std::vector<std::string>> execution_components(const ExecutionArchive& archive,
                                                             const Uuid& execution_id);

// Opens root/components..., creating missing folders when `create`. None when a component is
// missing and `create` is false. Io kEvidenceRootUnavailable when the root is not a folder.
ArchiveResult<std::optional<UniqueFd>> open_below_root(const std::filesystem::path& root,
                                                    const std::vector<std::string>& components, bool create);

// Splits an evidence relative path (already checked) at "/" and "\".
std::vector<std::string> split_relative(std::string_view relative_path);

}  // namespace vessamond::archive::detail
