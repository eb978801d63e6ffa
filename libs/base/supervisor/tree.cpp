#include "tree.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace vessamond::supervisor {

bool list_children(std::vector<pid_t>& out) {
  out.clear();
  const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  long pid = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
      } else if (pid > 0) {
        out.push_back(static_cast<pid_t>(pid));
        pid = 0;
      }
    }
  }
  if (pid > 0) out.push_back(static_cast<pid_t>(pid));
  ::close(fd);
  return ok;
}

bool end_tree(std::span<const pid_t> spared) {
  std::vector<pid_t> children;
  for (;;) {
    if (!list_children(children)) return false;
    std::erase_if(children, [spared](pid_t pid) { return std::ranges::find(spared, pid) != spared.end(); });
    if (children.empty()) return true;
    // Each is our unreaped child: its pid cannot name another process.
    for (const pid_t pid : children) ::kill(pid, SIGKILL);
    for (const pid_t pid : children) {
      while (::waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace vessamond::supervisor
