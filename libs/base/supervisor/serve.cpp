// A supervisor: runs the application's commands one after another. It is a child subreaper:
// every process a command starts stays below it, whatever it does to its group or session. When
// a command exits, what is left of its tree is killed and the command's wait status is reported;
// when the link closes (the job is closed, or the application ended in any way), the whole tree
// is killed and the supervisor exits. A command whose tree cannot all be reaped (a zombie held by
// a tracer outside it) is reported with what is left, and the supervisor then only waits for its
// link to close. Its parent, the keeper, ends what is left below a supervisor that is killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared without C linkage in some C libraries.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "roles.hpp"
#include "tree.hpp"

namespace vessamond::supervisor {
namespace {

constexpr int kLink = kSupervisorLinkFd;

void report(ReportKind kind, int value = 0, bool left = false) {
  Report message;
  message.kind = kind;
  message.value = value;
  message.left = left ? 1 : 0;
  send_report(message);
}

struct Job {
  JobMessage header;
  char* inline_plan = nullptr;  // kInlinePlanLimit bytes, of which `inline_bytes` came
  std::size_t inline_bytes = 0;
  int fds[kMaxJobDescriptors] = {-1, -1, -1, -1};  // [the plan's file], then fd 0, 1 and 2 of the command
  int count = 0;
  bool truncated = false;

  explicit Job(char* buffer) : inline_plan(buffer) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { close_all(); }
  void close_all() {
    for (int i = 0; i < count; ++i) ::close(fds[i]);
    count = 0;
  }
  // Where the command's streams start among the descriptors.
  const int* streams() const { return fds + (count - kStreamDescriptors); }
};

// The next job. 0 when the link closed, -1 when the receive failed, else the message's size.
ssize_t receive_job(Job& job) {
  iovec parts[2] = {{&job.header, sizeof job.header}, {job.inline_plan, kInlinePlanLimit}};
  const ssize_t got = receive_datagram(kLink, parts, job.fds, job.count, job.truncated);
  if (got > static_cast<ssize_t>(sizeof job.header))
    job.inline_bytes = static_cast<std::size_t>(got) - sizeof job.header;
  return got;
}

struct Plan {
  std::string file_text;  // a plan sent as a file
  char* text = nullptr;
  std::size_t size = 0;
  const char* program = nullptr;
  const char* cwd = nullptr;  // none: ours
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// The text of a plan sent as a file.
bool read_plan_file(int fd, std::string& text) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
  text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The job's plan; false when it is not a whole one.
bool read_plan(const Job& job, Plan& plan) {
  const JobMessage& header = job.header;
  if (header.plan_bytes != 0) {
    if (job.count != kStreamDescriptors || header.plan_bytes != job.inline_bytes) return false;
    plan.text = job.inline_plan;
    plan.size = job.inline_bytes;
  } else if (job.count == kMaxJobDescriptors && job.inline_bytes == 0 && read_plan_file(job.fds[0], plan.file_text)) {
    plan.text = plan.file_text.data();
    plan.size = plan.file_text.size();
  } else {
    return false;
  }
  if (plan.size == 0 || plan.text[plan.size - 1] != '\0') return false;
  std::vector<char*> strings;
  for (std::size_t at = 0; at < plan.size; at += std::strlen(plan.text + at) + 1) strings.push_back(plan.text + at);
  if (strings.size() != 2 + std::size_t{header.args} + header.vars) return false;
  plan.program = strings[0];
  plan.cwd = *strings[1] != '\0' ? strings[1] : nullptr;
  plan.argv.assign(strings.begin() + 2, strings.begin() + 2 + header.args);
  plan.argv.push_back(nullptr);
  plan.envp.assign(strings.begin() + 2 + header.args, strings.end());
  plan.envp.push_back(nullptr);
  return true;
}

// Starts the command: its pid, or the errno of why it did not start.
pid_t start_command(const Plan& plan, const Job& job, int& error) {
  int failure[2];
  if (::pipe2(failure, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  // vfork: no copy of our page tables. The child only makes system calls until its exec, and it
  // says why it failed through the pipe (under a sanitizer vfork may be a fork).
  const pid_t pid = ::vfork();
  if (pid == 0) {
    auto fail = [&failure](int err) {
      (void)!::write(failure[1], &err, sizeof err);
      ::_exit(127);
    };
    if (::sigprocmask(SIG_SETMASK, &command_mask(), nullptr) != 0) fail(errno);
    if (::setpgid(0, 0) != 0) fail(errno);
    if (plan.cwd && ::chdir(plan.cwd) != 0) fail(errno);
    // The received descriptors are above ours (0 to 3), so no dup2 overwrites another source.
    for (int target = 0; target < 3; ++target) {
      if (::dup2(job.streams()[target], target) < 0) fail(errno);
    }
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (long fd = 3, end = ::sysconf(_SC_OPEN_MAX); fd < end; ++fd)
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    ::execve(plan.program, plan.argv.data(), plan.envp.data());
    fail(errno);
  }
  ::close(failure[1]);
  if (pid < 0) {
    error = errno;
    ::close(failure[0]);
    return -1;
  }
  int err = 0;
  ssize_t got = 0;
  while ((got = ::read(failure[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(failure[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    (void)reap_exited(pid, status);
    error = err;
    return -1;
  }
  return pid;
}

// Kills the command's group and the command (while unreaped its pid names both), then the rest.
void end_command_tree(pid_t command) {
  if (command > 0) {
    ::kill(-command, SIGKILL);
    ::kill(command, SIGKILL);
  }
  end_tree();
}

// After the command's exit: keeps what left its group until that has ended, or until the link
// closes, which ends it.
[[noreturn]] void linger_on() {
  for (;;) {
    pid_t got = 0;
    while ((got = ::waitpid(-1, nullptr, WNOHANG | __WALL)) > 0) {
    }
    if (got < 0 && errno == ECHILD) ::_exit(0);
    pollfd link{kLink, POLLIN, 0};
    if (::poll(&link, 1, 200) > 0) {
      end_tree();
      ::_exit(0);
    }
  }
}

// After a command whose tree could not all be reaped: waits for the link to close, then ends what
// is left and exits.
[[noreturn]] void end_when_closed() {
  pollfd link{kLink, POLLIN, 0};
  while (::poll(&link, 1, -1) <= 0) {
  }
  end_tree();
  ::_exit(0);
}

// Waits for the command's end or for the link to close. True when the command has ended, has been
// reported and nothing of its tree is left: we wait for the next command.
bool serve(pid_t command, bool linger) {
  const int pidfd = ::pidfd_open(command, 0);
  if (pidfd < 0) {
    const int err = errno;
    end_command_tree(command);
    report(ReportKind::SpawnFailed, err);
    ::_exit(0);
  }
  for (;;) {
    pollfd fds[2] = {{kLink, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      // It has exited and is unreaped: its pid still names its group.
      ::kill(-command, SIGKILL);
      int status = 0;
      const bool reaped = reap_exited(command, status);
      ::close(pidfd);
      if (linger) {
        report(ReportKind::Exited, status);
        linger_on();
      }
      // Most commands leave nothing: then there is no list to read.
      bool gone = reaped;
      if (!(::waitpid(-1, nullptr, WNOHANG | __WALL) < 0 && errno == ECHILD)) gone = end_tree() && gone;
      report(ReportKind::Exited, status, !gone);
      if (!gone) end_when_closed();
      return true;
    }
    if (fds[0].revents != 0) {
      // The link closed, or anything else came: the job ends.
      end_command_tree(command);
      return false;
    }
  }
}

}  // namespace

void run_supervisor() {
  std::vector<pid_t> children;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || !list_children(children) || !watch_child_exits()) {
    report(ReportKind::StartFailed, errno);
    ::_exit(1);
  }
  report(ReportKind::Ready);
  static char inline_plan[kInlinePlanLimit];
  for (;;) {
    Job job(inline_plan);
    const ssize_t got = receive_job(job);
    if (got <= 0) ::_exit(0);  // the link closed: nothing runs below us now
    Plan plan;
    if (got < static_cast<ssize_t>(sizeof job.header) || job.truncated || job.header.magic != kJobMagic ||
        !read_plan(job, plan)) {
      report(ReportKind::SpawnFailed, EPROTO);
      ::_exit(1);
    }
    int error = 0;
    const pid_t command = start_command(plan, job, error);
    job.close_all();
    if (command < 0) {
      report(ReportKind::SpawnFailed, error);
      continue;
    }
    if (!serve(command, job.header.linger != 0)) ::_exit(0);
  }
}

}  // namespace vessamond::supervisor
