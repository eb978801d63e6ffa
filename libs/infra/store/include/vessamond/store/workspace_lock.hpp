#pragma once

// One application per workspace: an advisory lock (flock) on a file of the data folder, held
// while the process lives. The kernel lets it go however the process ends (kill -9 too); the
// descriptor is not inherited by programs the process starts.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "vessamond/base/unique_fd.hpp"

namespace vessamond::store {

inline constexpr const char* kWorkspaceLockFileName = "vessamond.lock";

struct WorkspaceLockError {
  bool in_use = false;  // another process holds it
  std::string message;  // the text to show: in Chinese when in use, else the system's error with the file
};

class WorkspaceLock {
 private:
  friend std::expected<WorkspaceLock, WorkspaceLockError> lock_workspace(const std::filesystem::path& data_dir);
  explicit WorkspaceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Takes the lock of the data folder without waiting.
std::expected<WorkspaceLock, WorkspaceLockError> lock_workspace(const std::filesystem::path& data_dir);

}  // namespace vessamond::store
