#include "tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace vessamond::supervisor {
namespace {

using Clock = std::chrono::steady_clock;

int exits = -1;
sigset_t no_signals;

// The fields of /proc/<pid>/stat after the name, from the state on; null when it cannot be read.
const char* stat_fields(pid_t pid, char* text, std::size_t size) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  ssize_t n = 0;
  while ((n = ::read(fd, text, size - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return nullptr;
  text[n] = '\0';
  const char* paren = std::strrchr(text, ')');
  return paren != nullptr && paren[1] == ' ' ? paren + 2 : nullptr;
}

// True when `pid`, an unreaped child of ours, is a zombie.
bool is_zombie(pid_t pid) {
  char text[1024];
  const char* fields = stat_fields(pid, text, sizeof text);
  return fields != nullptr && *fields == 'Z';
}

// Reaps every child that has ended and can be reaped: true when one was.
bool reap_ended(std::vector<pid_t>& spared, std::unordered_set<pid_t>& killed) {
  bool any = false;
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG | __WALL);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return any;
    std::erase(spared, pid);
    killed.erase(pid);  // its pid may name a new child of ours later
    any = true;
  }
}

// Waits up to `ms` for a child to exit.
void await_exit(int ms) {
  pollfd ready{exits, POLLIN, 0};
  if (::poll(&ready, 1, ms) > 0) drain_child_exits();
}

}  // namespace

bool watch_child_exits() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigaddset(&blocked, SIGHUP);
  sigemptyset(&no_signals);
  if (::sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) return false;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  exits = ::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
  return exits >= 0;
}

int child_exits() { return exits; }

void drain_child_exits() {
  signalfd_siginfo info[16];
  while (::read(exits, info, sizeof info) > 0) {
  }
}

const sigset_t& command_mask() { return no_signals; }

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

bool end_tree(std::vector<pid_t>& spared) {
  std::vector<pid_t> children;
  std::unordered_set<pid_t> killed;
  auto last_exit = Clock::now();
  int pause_ms = 1;
  for (;;) {
    if (!list_children(children)) return false;
    std::erase_if(children, [&spared](pid_t pid) { return std::ranges::find(spared, pid) != spared.end(); });
    if (children.empty()) return true;
    // Each is our unreaped child: its pid cannot name another process.
    for (const pid_t pid : children) {
      if (killed.insert(pid).second) ::kill(pid, SIGKILL);
    }
    if (reap_ended(spared, killed)) {
      last_exit = Clock::now();
      pause_ms = 1;
      continue;
    }
    // None could be reaped: each is still dying, or a zombie that only its tracer can reap (whose
    // exit was reported to the tracer, not to us). One that died after the reap above is a
    // zombie of ours: a reap after the look tells the two apart.
    if (std::ranges::all_of(children, is_zombie)) {
      if (!reap_ended(spared, killed)) return false;
      last_exit = Clock::now();
      pause_ms = 1;
      continue;
    }
    if (Clock::now() - last_exit >= kDyingLimit) return false;
    await_exit(pause_ms);
    pause_ms = std::min(pause_ms * 2, 50);
  }
}

bool end_tree() {
  std::vector<pid_t> none;
  return end_tree(none);
}

bool reap_exited(pid_t pid, int& status) {
  const auto give_up = Clock::now() + kDyingLimit;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG | __WALL);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    char text[1024];
    const char* fields = stat_fields(pid, text, sizeof text);
    // A zombie since the wait above is still ours: only a second wait after the look tells it
    // from one that its tracer holds.
    if (got == 0 && fields != nullptr && *fields == 'Z' && ::waitpid(pid, &status, WNOHANG | __WALL) == pid) {
      return true;
    }
    if (got < 0 || fields == nullptr || *fields == 'Z' || Clock::now() >= give_up) {
      // A zombie's wait status is its field 52; the fields here start with the third.
      status = SIGKILL;
      if (fields != nullptr && *fields == 'Z') {
        const char* at = fields;
        for (int field = 3; field < 52 && at != nullptr; ++field) {
          at = std::strchr(at, ' ');
          if (at != nullptr) ++at;
        }
        if (at != nullptr) status = static_cast<int>(std::strtol(at, nullptr, 10));
      }
      return false;
    }
    await_exit(1);
  }
}

}  // namespace vessamond::supervisor
