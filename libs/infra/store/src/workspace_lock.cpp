#include "vessamond/store/workspace_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vessamond/base/utf8.hpp"

namespace vessamond::store {

std::expected<WorkspaceLock, WorkspaceLockError> lock_workspace(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kWorkspaceLockFileName;
  const auto failed = [&] {
    return std::unexpected(
        WorkspaceLockError{false, std::string(std::strerror(errno)) + " (" + utf8_lossy(file.native()) + ")"});
  };
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return failed();
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failed();
    return std::unexpected(WorkspaceLockError{true, "Vessamond 已在使用此数据目录（" + utf8_lossy(data_dir.native()) +
                                                        "），不能再次启动。请切换到已打开的 Vessamond 窗口。"});
  }
  return WorkspaceLock(std::move(fd));
}

}  // namespace vessamond::store
