#include "vessamond/store/workspace_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vessamond/base/utf8.hpp"

namespace vessamond::store {

namespace {

// A folder swapped in under the path between open and lock is locked again; a path that keeps
// changing is given up on after this many tries.
constexpr int kLockAttempts = 8;

}  // namespace

std::expected<WorkspaceLock, WorkspaceLockError> lock_workspace(const std::filesystem::path& data_dir) {
  const auto failed = [&](int error) {
    return std::unexpected(
        WorkspaceLockError{false, std::string(std::strerror(error)) + " (" + utf8_lossy(data_dir.native()) + ")"});
  };
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    UniqueFd fd(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return failed(errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return failed(errno);
      return std::unexpected(WorkspaceLockError{true, "Vessamond 已在使用此数据目录（" + utf8_lossy(data_dir.native()) +
                                                          "），不能再次启动。请切换到已打开的 Vessamond 窗口。"});
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd.get(), &locked) != 0) return failed(errno);
    if (::stat(data_dir.c_str(), &named) != 0) {
      if (errno == ENOENT) continue;
      return failed(errno);
    }
    if (locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) return WorkspaceLock(std::move(fd));
  }
  return failed(EAGAIN);
}

}  // namespace vessamond::store
