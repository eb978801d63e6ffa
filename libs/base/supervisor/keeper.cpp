// The keeper: the parent of every supervisor of one application, and a child subreaper. The
// application asks it for each new supervisor (a KeeperRequest with the supervisor's end of its
// link) and gets the supervisor's pidfd back. Its children are its supervisors and, once a
// supervisor was killed with a command running, the orphans of that command's tree, which come
// to it: it kills those at once and reaps them as they end (a zombie held by a tracer once that
// lets it go). It reaps every supervisor that exits. When its own link closes (the application
// ended, however it ended) it kills everything below it, stopped supervisors and their trees
// included, and exits; stopped itself, it is continued by the kernel's SIGCONT to its orphaned
// group, and the SIGHUP that comes with it is blocked. It starts nothing else, so every other
// child it has is such an orphan.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared without C linkage in some C libraries.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "roles.hpp"
#include "tree.hpp"

extern char** environ;

namespace vessamond::supervisor {
namespace {

constexpr int kLink = kSupervisorLinkFd;

// The next request and the descriptor it carries (-1 when none). 0 when the link closed.
ssize_t receive_request(KeeperRequest& request, int& fd) {
  iovec part{&request, sizeof request};
  int fds[1] = {-1};
  int count = 0;
  bool truncated = false;
  const ssize_t got = receive_datagram(kLink, {&part, 1}, fds, count, truncated);
  fd = count > 0 ? fds[0] : -1;
  if (truncated) {
    // Not one of ours: ignored.
    if (fd >= 0) ::close(fd);
    fd = -1;
    request.magic = 0;
  }
  return got;
}

// A supervisor with `link` as its descriptor 3: every signal at its default and none blocked,
// for its commands to inherit; in a group of its own, so that a signal to it leaves the tree to
// it. Its pid, or -1 with the errno in `error`.
pid_t spawn_supervisor(const char* program, int link, int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_adddup2(&actions, link, kSupervisorLinkFd);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, kSupervisorLinkFd + 1);
  set_clean_start(attributes);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  error = ::posix_spawn(&pid, program, &actions, &attributes, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

struct Keeper {
  const char* program;
  std::vector<pid_t> supervisors;

  void answer(int link) {
    Report answer;
    answer.kind = ReportKind::SpawnFailed;
    int error = 0;
    const pid_t pid = link >= 0 ? spawn_supervisor(program, link, error) : -1;
    if (link < 0) error = EPROTO;
    int pidfd = -1;
    if (pid > 0) {
      // Unreaped, so the pid is still the supervisor's.
      pidfd = ::pidfd_open(pid, 0);
      supervisors.push_back(pid);
      if (pidfd < 0) {
        error = errno;
        ::kill(pid, SIGKILL);
      }
    }
    if (pidfd >= 0) {
      answer.kind = ReportKind::Spawned;
      answer.pid = pid;
    } else {
      answer.value = error;
    }
    send_report(answer, pidfd);
    if (pidfd >= 0) ::close(pidfd);
    if (link >= 0) ::close(link);
  }

  // Reaps what has exited. When that was a supervisor, or an orphan (which may have left children
  // of its own to us), ends every orphan.
  void reap() {
    bool ended = false;
    for (;;) {
      const pid_t pid = ::waitpid(-1, nullptr, WNOHANG | __WALL);
      if (pid < 0 && errno == EINTR) continue;
      if (pid <= 0) break;
      std::erase(supervisors, pid);
      ended = true;
    }
    if (ended) end_tree(supervisors);
  }
};

}  // namespace

void run_keeper() {
  std::vector<pid_t> children;
  // Its children's exits as a descriptor beside the link.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || !list_children(children) || !watch_child_exits()) {
    Report failed;
    failed.kind = ReportKind::StartFailed;
    failed.value = errno;
    send_report(failed);
    ::_exit(1);
  }
  char program[4096];
  const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) {
    Report failed;
    failed.kind = ReportKind::StartFailed;
    failed.value = ENOENT;
    send_report(failed);
    ::_exit(1);
  }
  program[length] = '\0';
  Keeper keeper{program, {}};
  send_report(Report{});  // Ready
  for (;;) {
    pollfd fds[2] = {{kLink, POLLIN, 0}, {child_exits(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      drain_child_exits();
      keeper.reap();
    }
    if (fds[0].revents != 0) {
      KeeperRequest request;
      int link = -1;
      const ssize_t got = receive_request(request, link);
      if (got <= 0) {
        // The application has ended: so does everything below us.
        end_tree();
        ::_exit(0);
      }
      if (got != static_cast<ssize_t>(sizeof request) || request.magic != kKeeperMagic) {
        if (link >= 0) ::close(link);
        continue;
      }
      keeper.answer(link);
    }
  }
}

}  // namespace vessamond::supervisor
