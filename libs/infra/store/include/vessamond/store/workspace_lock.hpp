#pragma once

// One application per workspace: an advisory lock (flock) on the data folder itself, held while
// the process lives. No file operation inside the folder can remove or swap it, and every path
// that names the folder (through links too) reaches the same lock. The kernel lets it go however
// the process ends (kill -9 too); the descriptor is not inherited by programs the process starts.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "vessamond/base/unique_fd.hpp"

namespace vessamond::store {

struct WorkspaceLockError {
  bool in_use = false;  // another process holds it
  std::string message;  // the text to show: in Chinese when in use, else the system's error with the folder
};

class WorkspaceLock {
 private:
  friend std::expected<WorkspaceLock, WorkspaceLockError> lock_workspace(const std::filesystem::path& data_dir);
  explicit WorkspaceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Takes the lock of the existing data folder without waiting. The lock is on the folder the path
// names once it is held: a folder swapped in under the path meanwhile is locked afresh.
std::expected<WorkspaceLock, WorkspaceLockError> lock_workspace(const std::filesystem::path& data_dir);

}  // namespace vessamond::store
