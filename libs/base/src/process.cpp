#include "vessamond/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared without C linkage in some C libraries.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "supervisor_link.hpp"
#include "vessamond/base/deadline.hpp"
#include "vessamond/base/run_on.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/unique_fd.hpp"

extern char** environ;

namespace vessamond {
namespace supervisor {
extern const char kBuiltSupervisor[];  // where this build made the program; empty in a release build
}  // namespace supervisor

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using supervisor::JobMessage;
using supervisor::Report;
using supervisor::ReportKind;

ProcessError spawn_error(std::string message) {
  return ProcessError{ProcessErrorKind::SpawnFailed, std::move(message)};
}

// How long a closed supervisor has to end its tree and exit before it is killed.
constexpr auto kGrace = std::chrono::milliseconds(500);
// How long a supervisor has to answer a command without a time limit.
constexpr auto kAnswerLimit = std::chrono::seconds(30);
// After a supervisor ended without ending its tree, how long orphans are looked for.
constexpr auto kSweepFor = std::chrono::milliseconds(500);
constexpr auto kSweepEvery = std::chrono::milliseconds(20);

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends blocking: the read end is switched to non-blocking once it has its reactor
// descriptor (one call that the reactor then trusts), the write end is the child's as it is.
std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The command's environment, each entry as NAME=value: views of environ's entries and of those
// in `made`, which holds the entries the command sets. No copy of what is inherited.
std::vector<std::string_view> build_environment(const ProcessCommand& command, std::vector<std::string>& made) {
  std::vector<std::string_view> out;
  if (command.inherit_environment) {
    std::size_t count = 0;
    for (char** entry = environ; entry && *entry; ++entry) ++count;
    out.reserve(count + command.env.size());
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      const auto eq = text.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      out.push_back(text);
    }
  }
  auto erase_name = [&out](std::string_view name) {
    std::erase_if(out, [name](std::string_view var) {
      return var.starts_with(name) && var.size() > name.size() && var[name.size()] == '=';
    });
  };
  for (const auto& name : command.env_remove) erase_name(name);
  made.reserve(command.env.size());  // no reallocation: `out` views its strings
  for (const auto& [name, value] : command.env) {
    erase_name(name);
    out.push_back(made.emplace_back(name + "=" + value));
  }
  return out;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The bytes in an anonymous file, positioned at its start.
std::expected<UniqueFd, int> memory_file(const char* name, std::string_view bytes) {
  UniqueFd fd(::memfd_create(name, MFD_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(errno);
  return fd;
}

// /dev/null for reading and writing, opened once; -1 when it cannot be opened.
int dev_null() {
  static const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  return fd;
}

// A supervisor, unreaped, with our end of its link and its pidfd.
struct Supervisor {
  pid_t pid = -1;
  UniqueFd link;
  UniqueFd pidfd;
  bool ready = false;  // its Ready report has been read
};

bool ended_normally(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// True once `pid` is reaped (or was reaped by someone else); its status in `status`.
bool reap_now(pid_t pid, int& status) {
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno == EINTR) continue;
    status = 0;  // ECHILD: the status is lost
    return true;
  }
}

// True while `pid`, our child, is stopped by a signal or has exited (unreaped).
bool stopped_or_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid;
}

// The process group of `pid`, from /proc; -1 when it cannot be read.
pid_t group_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  char state = 0;
  long parent = 0;
  long group = -1;
  if (std::sscanf(text.c_str() + paren + 1, " %c %ld %ld", &state, &parent, &group) != 3) return -1;
  return static_cast<pid_t>(group);
}

// Every child of this process, from the lists of all its threads.
std::vector<pid_t> our_children() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid = 0;
    while (in >> pid) pids.push_back(pid);
  }
  return pids;
}

// Closes a supervisor's link, which makes it end its tree and exit. It is continued first (a
// stopped one would not see its link close), never after: once the link is closed it may be
// exiting, and a SIGCONT then would discard the SIGSTOP of the tracer that a sanitizer's exit
// check attaches, which would wait for ever.
void continue_then_close(pid_t pid, UniqueFd& link) noexcept {
  if (link) ::kill(pid, SIGCONT);
  link.reset();
}

std::filesystem::path default_supervisor_program() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto beside = exe.parent_path() / "vessamond-supervisor";
  if (!ec && ::access(beside.c_str(), X_OK) == 0) return beside;
  if (supervisor::kBuiltSupervisor[0] != '\0') return supervisor::kBuiltSupervisor;
  return ec ? std::filesystem::path("vessamond-supervisor") : beside;
}

// Every supervisor of ours that is not serving a run: idle ones (the pool), those that keep what
// their command left running (ProcessLeftovers::EndWithApplication) and closed ones that have not
// exited yet. A thread of its own reaps each as soon as it exits, kills a closed one that is
// still there after its grace, and, when one ended without ending its tree, ends the orphans
// that reach this process (when it is a subreaper). A forked copy of this process gets none of
// them: their links are closed in it, and it starts its own.
class Supervisors {
 public:
  static Supervisors& get() {
    if (Supervisors* all = instance_.load(std::memory_order_acquire)) return *all;
    static std::mutex creating;
    std::lock_guard lock(creating);
    if (Supervisors* all = instance_.load(std::memory_order_acquire)) return *all;
    static const bool forks_watched = [] {
      ::pthread_atfork(&Supervisors::before_fork, &Supervisors::after_fork_parent, &Supervisors::after_fork_child);
      return true;
    }();
    (void)forks_watched;
    auto* all = new Supervisors;  // never destroyed: the links close with the process
    instance_.store(all, std::memory_order_release);
    return *all;
  }

  void set_program(std::filesystem::path program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
  }

  // An idle supervisor, now serving; none when none waits. A stopped one is killed instead.
  std::optional<Supervisor> take() {
    std::lock_guard lock(mutex_);
    while (!idle_.empty()) {
      Supervisor supervisor = std::move(idle_.back());
      idle_.pop_back();
      if (stopped_or_ended(supervisor.pid)) {
        retire_locked(std::move(supervisor), Clock::now());
        continue;
      }
      busy_.push_back(supervisor.pid);
      return supervisor;
    }
    return std::nullopt;
  }

  // Starts a supervisor, serving; the text of why it cannot start.
  std::expected<Supervisor, std::string> start() {
    std::filesystem::path program;
    {
      std::lock_guard lock(mutex_);
      start_watching_locked();
      program = program_.empty() ? default_supervisor_program() : program_;
      ++spawning_;
    }
    auto started = spawn(program);
    std::lock_guard lock(mutex_);
    --spawning_;
    if (!started)
      return std::unexpected("cannot start the supervisor program " + program.string() + ": " + started.error());
    busy_.push_back(started->pid);
    arm_locked(*started, EPOLL_CTL_ADD);
    return started;
  }

  // Its command ended and left nothing: it waits for the next one.
  void give_back(Supervisor supervisor) noexcept {
    std::lock_guard lock(mutex_);
    std::erase(busy_, supervisor.pid);
    if (idle_.size() < kKept) {
      arm_locked(supervisor, EPOLL_CTL_MOD);
      idle_.push_back(std::move(supervisor));  // no allocation: reserved
      return;
    }
    retire_locked(std::move(supervisor), Clock::now() + kGrace);
  }

  // It keeps what its command left running, with its link open, until that ends.
  void keep(Supervisor supervisor) noexcept { watch(std::move(supervisor), std::nullopt); }

  // Closes its job: it ends its tree and exits, or it is killed at `kill_at`.
  void retire(Supervisor supervisor, Clock::time_point kill_at) noexcept {
    std::lock_guard lock(mutex_);
    std::erase(busy_, supervisor.pid);
    retire_locked(std::move(supervisor), kill_at);
  }

  // A serving supervisor was reaped with `status`.
  void reaped(pid_t pid, int status) noexcept {
    std::lock_guard lock(mutex_);
    std::erase(busy_, pid);
    if (!ended_normally(status)) sweep_locked();
  }

  // Continues every supervisor (a stopped one would not see its link close). One whose link is
  // closed already is continued only when it is stopped: it may be exiting, and a SIGCONT would
  // discard the SIGSTOP of a tracer that a sanitizer's exit check attaches, which then waits for
  // ever.
  void continue_all() noexcept {
    std::lock_guard lock(mutex_);
    for (pid_t pid : busy_) ::kill(pid, SIGCONT);
    for (auto& supervisor : idle_) ::kill(supervisor.pid, SIGCONT);
    for (auto& watched : watched_) {
      if (watched.supervisor.link || stopped_or_ended(watched.supervisor.pid)) ::kill(watched.supervisor.pid, SIGCONT);
    }
  }

 private:
  struct Watched {
    Supervisor supervisor;
    std::optional<Clock::time_point> kill_at;
  };
  static constexpr std::size_t kKept = 8;

  Supervisors() { idle_.reserve(kKept); }

  static std::expected<Supervisor, std::string> spawn(const std::filesystem::path& program) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(os_text(errno));
    UniqueFd link(ends[0]);
    UniqueFd theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Its link first: our 0 to 2 may be closed, and the link one of them.
    ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), supervisor::kSupervisorLinkFd);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Our standard error for what a sanitizer may say, when it is one.
    if (theirs.get() == 2 || link.get() == 2 || ::fcntl(2, F_GETFD) < 0) {
      ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
      ::posix_spawn_file_actions_adddup2(&actions, 2, 2);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions, supervisor::kSupervisorLinkFd + 1);
    // Every disposition at its default and none blocked, once, for its commands to inherit; out
    // of our group, so that a signal to it leaves the tree to the supervisor.
    // Every signal: sigfillset leaves out the C library's own thread signals, which posix_spawn
    // would then leave ignored, and an ignored signal stays ignored across exec.
    sigset_t all;
    sigset_t none;
    std::memset(&all, 0xff, sizeof all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected(os_text(rc));
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd) {
      const int err = errno;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(os_text(err));
    }
    return Supervisor{pid, std::move(link), std::move(pidfd), false};
  }

  void watch(Supervisor supervisor, std::optional<Clock::time_point> kill_at) noexcept {
    std::lock_guard lock(mutex_);
    std::erase(busy_, supervisor.pid);
    watch_locked(std::move(supervisor), kill_at);
  }

  void retire_locked(Supervisor supervisor, Clock::time_point kill_at) noexcept {
    continue_then_close(supervisor.pid, supervisor.link);
    watch_locked(std::move(supervisor), kill_at);
  }

  void watch_locked(Supervisor supervisor, std::optional<Clock::time_point> kill_at) noexcept {
    try {
      arm_locked(supervisor, EPOLL_CTL_MOD);
      watched_.push_back(Watched{std::move(supervisor), kill_at});
      wake_locked();
    } catch (...) {
      // Without room to keep it, it ends now: killed, and reaped with the next one.
      ::kill(supervisor.pid, SIGKILL);
    }
  }

  // Its pidfd reports its exit to the watching thread once.
  void arm_locked(const Supervisor& supervisor, int operation) noexcept {
    if (!epoll_) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = static_cast<std::uint64_t>(supervisor.pid);
    if (::epoll_ctl(epoll_.get(), operation, supervisor.pidfd.get(), &event) != 0 && operation == EPOLL_CTL_MOD) {
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, supervisor.pidfd.get(), &event);
    }
  }

  void wake_locked() noexcept {
    if (wake_) (void)!::eventfd_write(wake_.get(), 1);
  }

  void sweep_locked() noexcept {
    sweep_until_ = Clock::now() + kSweepFor;
    wake_locked();
  }

  void start_watching_locked() {
    if (epoll_) return;
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll || !wake) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) return;
    try {
      std::thread([this] { watch_loop(); }).detach();
    } catch (...) {
      return;
    }
    epoll_ = std::move(epoll);
    wake_ = std::move(wake);
  }

  [[noreturn]] void watch_loop() {
    for (;;) {
      int wait_ms = -1;
      {
        std::lock_guard lock(mutex_);
        std::optional<Clock::time_point> next;
        for (const auto& watched : watched_) {
          if (watched.kill_at && (!next || *watched.kill_at < *next)) next = watched.kill_at;
        }
        const auto now = Clock::now();
        if (sweep_until_ > now && (!next || now + kSweepEvery < *next)) next = now + kSweepEvery;
        if (next) {
          const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
          wait_ms = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
        }
      }
      epoll_event events[16];
      const int n = ::epoll_wait(epoll_.get(), events, 16, wait_ms);
      std::lock_guard lock(mutex_);
      for (int i = 0; i < n; ++i) {
        const auto pid = static_cast<pid_t>(events[i].data.u64);
        if (pid == 0) {
          eventfd_t ignored = 0;
          (void)::eventfd_read(wake_.get(), &ignored);
          continue;
        }
        int status = 0;
        if (auto idle = std::ranges::find(idle_, pid, &Supervisor::pid); idle != idle_.end()) {
          if (reap_now(pid, status)) {
            idle_.erase(idle);
          } else {
            arm_locked(*idle, EPOLL_CTL_MOD);
          }
        }
        if (auto watched = std::ranges::find(watched_, pid, [](const Watched& w) { return w.supervisor.pid; });
            watched != watched_.end()) {
          if (reap_now(pid, status)) {
            watched_.erase(watched);
            if (!ended_normally(status)) sweep_until_ = Clock::now() + kSweepFor;
          } else {
            arm_locked(watched->supervisor, EPOLL_CTL_MOD);
          }
        }
      }
      const auto now = Clock::now();
      for (auto& watched : watched_) {
        if (watched.kill_at && *watched.kill_at <= now) {
          ::kill(watched.supervisor.pid, SIGKILL);
          watched.kill_at.reset();
        }
      }
      if (sweep_until_ > now && spawning_ == 0 && sweep_once_locked()) sweep_until_ = now + kSweepFor;
    }
  }

  // Kills and reaps the children of ours that no supervisor of ours is and that are outside our
  // process group: orphans of a supervisor's tree. True when it found one.
  bool sweep_once_locked() noexcept {
    int subreaper = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) != 0 || !subreaper) return false;
    bool found = false;
    try {
      const pid_t ours = ::getpgrp();
      for (const pid_t pid : our_children()) {
        if (std::ranges::find(busy_, pid) != busy_.end() ||
            std::ranges::find(idle_, pid, &Supervisor::pid) != idle_.end() ||
            std::ranges::find(watched_, pid, [](const Watched& w) { return w.supervisor.pid; }) != watched_.end()) {
          continue;
        }
        const pid_t group = group_of(pid);
        if (group < 0 || group == ours) continue;
        ::kill(pid, SIGKILL);
        int status = 0;
        (void)::waitpid(pid, &status, WNOHANG);
        found = true;
      }
    } catch (...) {
      return true;  // try again at the next round
    }
    return found;
  }

  static void before_fork() {
    if (Supervisors* all = instance_.load(std::memory_order_acquire)) all->mutex_.lock();
  }
  static void after_fork_parent() {
    if (Supervisors* all = instance_.load(std::memory_order_acquire)) all->mutex_.unlock();
  }
  // Our copies of their links only, so that a closed job is seen closed; the rest is left as it
  // is (the copy starts supervisors of its own).
  static void after_fork_child() {
    Supervisors* all = instance_.load(std::memory_order_acquire);
    if (!all) return;
    for (auto& supervisor : all->idle_) {
      ::close(supervisor.link.release());
      ::close(supervisor.pidfd.release());
    }
    for (auto& watched : all->watched_) {
      ::close(watched.supervisor.link.release());
      ::close(watched.supervisor.pidfd.release());
    }
    ::close(all->epoll_.release());
    ::close(all->wake_.release());
    instance_.store(nullptr, std::memory_order_release);
  }

  static inline std::atomic<Supervisors*> instance_{nullptr};
  std::mutex mutex_;
  std::filesystem::path program_;
  std::vector<Supervisor> idle_;
  std::vector<Watched> watched_;
  std::vector<pid_t> busy_;
  int spawning_ = 0;
  Clock::time_point sweep_until_{};
  UniqueFd epoll_;
  UniqueFd wake_;
};

// Owns the supervisor of one running command and the link to it, the command's job: closing the
// link makes the supervisor end the command's whole tree and exit. On every exit path the
// supervisor goes back to the pool (its command ended and left nothing), to those kept for what
// their command left running, or its job is closed and it is reaped, here or by the watching
// thread. Its pid is reserved until then.
class ChildGuard {
 public:
  explicit ChildGuard(Supervisor supervisor) : supervisor_(std::move(supervisor)) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // Only reached owning it when the run was torn down without finishing: nothing waits here.
  ~ChildGuard() {
    if (!owned_) return;
    close_job();
    Supervisors::get().retire(release(), Clock::now() + kGrace);
  }

  pid_t pid() const noexcept { return supervisor_.pid; }
  bool ready() const noexcept { return supervisor_.ready; }
  void set_ready() noexcept { supervisor_.ready = true; }

  // Ends the command's tree: the supervisor kills it, reaps it and exits.
  void close_job() noexcept {
    if (watch_) supervisor_.link = UniqueFd(watch_->release());
    watch_.reset();
    continue_then_close(supervisor_.pid, supervisor_.link);
  }

  // The link in the reactor, for waiting on the supervisor's reports. Throws when it is refused.
  asio::posix::stream_descriptor& watch(const asio::any_io_executor& ex) {
    if (!watch_) watch_.emplace(ex, supervisor_.link.release());
    return *watch_;
  }

  // True once reaped; the watching thread is told how it ended.
  bool try_reap() noexcept {
    int status = 0;
    if (!reap_now(supervisor_.pid, status)) return false;
    owned_ = false;
    Supervisors::get().reaped(supervisor_.pid, status);
    return true;
  }
  // Still there after its grace: killed, and reaped by the watching thread.
  void kill_now() noexcept {
    owned_ = false;
    ::kill(supervisor_.pid, SIGKILL);
    Supervisors::get().retire(release(), Clock::now());
  }
  // Its command has ended and reported, and nothing of its tree is left: idle again.
  void give_back() noexcept {
    owned_ = false;
    Supervisors::get().give_back(release());
  }
  // It keeps what its command left running: the link stays open (closing it ends that).
  void keep() noexcept {
    owned_ = false;
    Supervisors::get().keep(release());
  }

 private:
  Supervisor release() noexcept {
    if (watch_) supervisor_.link = UniqueFd(watch_->release());
    watch_.reset();
    return std::move(supervisor_);
  }

  Supervisor supervisor_;
  std::optional<asio::posix::stream_descriptor> watch_;
  bool owned_ = true;
};

// Closes the job and waits, polling, for the supervisor to exit, for its grace at most; then it
// is killed and left to the watching thread. No runtime thread blocks. Runs to its end also when
// the awaiting coroutine was cancelled: the caller switches throw_if_cancelled off first.
asio::awaitable<void> close_and_reap(ChildGuard& guard) {
  guard.close_job();
  auto ex = co_await asio::this_coro::executor;
  const auto give_up = Clock::now() + kGrace;
  std::chrono::milliseconds pause(1);
  while (!guard.try_reap()) {
    if (Clock::now() >= give_up) {
      guard.kill_now();
      co_return;
    }
    asio::steady_timer timer(ex, std::min(Clock::now() + pause, give_up));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// A command ready to be sent: its plan and the descriptors of its standard streams.
struct Prepared {
  JobMessage job;
  std::string plan_text;  // sent in the message, when short enough
  UniqueFd plan;          // else sent as this file
  UniqueFd input;
  Pipe out;  // when captured
  Pipe err;
  int streams[3] = {-1, -1, -1};
};

std::expected<Prepared, ProcessError> prepare(const ProcessCommand& command) {
  const std::string program = command.program.string();
  if (program.empty()) return std::unexpected(spawn_error("empty program path"));
  std::vector<std::string> made;
  const std::vector<std::string_view> env = build_environment(command, made);
  const std::string cwd = command.working_directory ? command.working_directory->string() : std::string();
  const std::string& arg0 = command.arg0.empty() ? program : command.arg0;
  if (has_nul(program) || has_nul(cwd) || has_nul(arg0) ||
      std::ranges::any_of(command.args, [](const std::string& a) { return has_nul(a); }) ||
      std::ranges::any_of(env, [](std::string_view e) { return has_nul(e); })) {
    return std::unexpected(spawn_error("argument contains a NUL byte"));
  }

  Prepared prepared;
  std::string text;
  std::size_t size = program.size() + cwd.size() + arg0.size() + 3;
  for (const auto& arg : command.args) size += arg.size() + 1;
  for (const auto var : env) size += var.size() + 1;
  text.reserve(size);
  auto add = [&text](std::string_view part) {
    text.append(part);
    text.push_back('\0');
  };
  add(program);
  add(cwd);
  add(arg0);
  for (const auto& arg : command.args) add(arg);
  for (const auto& var : env) add(var);
  prepared.job.args = static_cast<std::uint32_t>(command.args.size() + 1);
  prepared.job.vars = static_cast<std::uint32_t>(env.size());
  prepared.job.linger = command.leftovers == ProcessLeftovers::EndWithApplication ? 1 : 0;
  if (text.size() <= supervisor::kInlinePlanLimit) {
    prepared.job.plan_bytes = static_cast<std::uint32_t>(text.size());
    prepared.plan_text = std::move(text);
  } else {
    auto plan = memory_file("vessamond-plan", text);
    if (!plan) return std::unexpected(spawn_error(os_text(plan.error())));
    prepared.plan = std::move(*plan);
  }

  const int null_fd = dev_null();
  if (null_fd < 0) return std::unexpected(spawn_error(os_text(errno)));
  prepared.streams[0] = null_fd;
  if (command.stdin_bytes) {
    auto file = memory_file("vessamond-stdin", *command.stdin_bytes);
    if (!file) return std::unexpected(spawn_error(os_text(file.error())));
    prepared.input = std::move(*file);
    prepared.streams[0] = prepared.input.get();
  }
  auto route = [null_fd](ProcessStreamMode mode, Pipe& pipe, int file_fd) -> std::expected<int, int> {
    switch (mode) {
      case ProcessStreamMode::Capture: {
        auto made = make_pipe();
        if (!made) return std::unexpected(made.error());
        pipe = std::move(*made);
        return pipe.write.get();
      }
      case ProcessStreamMode::Discard:
        return null_fd;
      case ProcessStreamMode::File:
        if (file_fd < 0) return std::unexpected(EBADF);
        return file_fd;
    }
    return std::unexpected(EINVAL);
  };
  auto out = route(command.stdout_mode, prepared.out, command.stdout_file_fd);
  if (!out) return std::unexpected(spawn_error(os_text(out.error())));
  auto err = route(command.stderr_mode, prepared.err, command.stderr_file_fd);
  if (!err) return std::unexpected(spawn_error(os_text(err.error())));
  prepared.streams[1] = *out;
  prepared.streams[2] = *err;
  return prepared;
}

// Hands the command to the supervisor without waiting. False when it is gone.
bool send_job(int link, const Prepared& prepared) {
  iovec parts[2] = {{const_cast<JobMessage*>(&prepared.job), sizeof prepared.job},
                    {const_cast<char*>(prepared.plan_text.data()), prepared.plan_text.size()}};
  int fds[supervisor::kMaxJobDescriptors];
  int count = 0;
  if (prepared.plan) fds[count++] = prepared.plan.get();
  for (const int stream : prepared.streams) fds[count++] = stream;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
  const auto size = static_cast<ssize_t>(sizeof prepared.job + prepared.plan_text.size());
  for (;;) {
    const ssize_t sent = ::sendmsg(link, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == size) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

// The command, sent to an idle supervisor or a new one. An idle one may have been killed since it
// was pooled: then the next one. Once one has taken the command it is never sent again, since it
// may have started.
std::expected<Supervisor, ProcessError> send_to_supervisor(const Prepared& prepared) {
  auto& all = Supervisors::get();
  for (;;) {
    std::optional<Supervisor> pooled = all.take();
    if (!pooled) break;
    if (send_job(pooled->link.get(), prepared)) return std::move(*pooled);
    all.retire(std::move(*pooled), Clock::now() + kGrace);
  }
  auto started = all.start();
  if (!started) return std::unexpected(spawn_error(std::move(started.error())));
  if (!send_job(started->link.get(), prepared)) {
    all.retire(std::move(*started), Clock::now() + kGrace);
    return std::unexpected(spawn_error("the supervisor program ended at its start"));
  }
  return std::move(*started);
}

void keep_bytes(CapturedStream& stream, const char* data, std::size_t size, std::size_t cap) {
  stream.total += size;
  const std::size_t limit = cap == std::numeric_limits<std::size_t>::max() ? cap : cap + 1;
  if (stream.bytes.size() < limit) {
    stream.bytes.append(data, std::min(size, limit - stream.bytes.size()));
  }
  stream.exceeded = stream.total > cap;
}

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kFirstChunk = 4 * 1024;

// One pipe of the child's. We keep a copy of its write end while the child runs, so the pipe
// wakes us for data only, never for the child closing it: the child's exit (its pidfd) ends the
// wait, and the rest is drained after our copy is closed.
struct Reader {
  std::optional<asio::posix::stream_descriptor> descriptor;
  UniqueFd write_end;
  // Uninitialised, and small until a read fills it: most children write little, and a large
  // chunk costs more to allocate and give back than the read.
  std::unique_ptr<char[]> buffer;
  std::size_t size = 0;
  CapturedStream stream;
  std::size_t cap = 0;
  bool eof = false;
  int error = 0;

  std::span<char> chunk() {
    if (!buffer) {
      size = kFirstChunk;
      buffer = std::make_unique_for_overwrite<char[]>(size);
    }
    return {buffer.get(), size};
  }
  // After a read of `n` bytes into the chunk.
  void grow_after(std::size_t n) {
    if (n < size || size >= kReadChunk) return;
    size = kReadChunk;
    buffer = std::make_unique_for_overwrite<char[]>(size);
  }
};

asio::awaitable<void> read_stream(Reader& reader) {
  if (!reader.descriptor) co_return;
  for (;;) {
    const auto chunk = reader.chunk();
    auto [ec, n] = co_await reader.descriptor->async_read_some(asio::buffer(chunk.data(), chunk.size()),
                                                               asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      keep_bytes(reader.stream, chunk.data(), n, reader.cap);
      reader.grow_after(n);
    }
    if (ec == asio::error::eof) {
      reader.eof = true;
      co_return;
    }
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      reader.error = ec.value();
      co_return;
    }
  }
}

// After the child's group is gone, what it wrote is in the pipe buffer; read that without
// waiting. A writer that escaped the group cannot hold us: the drain is bounded.
void drain_stream(Reader& reader) {
  reader.write_end.reset();
  if (!reader.descriptor || reader.eof || reader.error) return;
  std::size_t budget = std::max<std::size_t>(reader.cap, 1) + 4 * kReadChunk;
  const int fd = reader.descriptor->native_handle();
  while (budget > 0) {
    const auto chunk = reader.chunk();
    ssize_t n = ::read(fd, chunk.data(), std::min(chunk.size(), budget));
    if (n > 0) {
      keep_bytes(reader.stream, chunk.data(), static_cast<std::size_t>(n), reader.cap);
      reader.grow_after(static_cast<std::size_t>(n));
      budget -= std::min(budget, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) reader.eof = true;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

struct Run {
  Reader out;
  Reader err;
  int wait_error = 0;  // waiting on the link failed
  // The supervisor's reports: the command's exit (Started before it, when it runs on), or why it
  // did not start.
  asio::posix::stream_descriptor* link = nullptr;
  std::optional<Report> report;
  bool ready = false;       // its Ready report came
  bool answered = false;    // a report about the command came
  bool unanswered = false;  // none came in time
};

asio::awaitable<void> read_pipes(Run& run) {
  if (run.out.descriptor && run.err.descriptor) {
    co_await (read_stream(run.out) && read_stream(run.err));
  } else if (run.out.descriptor) {
    co_await read_stream(run.out);
  } else if (run.err.descriptor) {
    co_await read_stream(run.err);
  }
}

// Waits for `descriptor` to be readable until `arrived()` holds, the wait fails or it is
// cancelled. Queueing a wait re-arms the descriptor in the reactor, so readiness before it is
// still reported. A report is only a hint: the reactor may deliver a late one meant for an
// earlier descriptor that had the same number, so `arrived` confirms it before it is believed.
template <class Arrived>
asio::awaitable<void> wait_until(Run& run, asio::posix::stream_descriptor& descriptor, Arrived arrived) {
  for (;;) {
    auto [ec] =
        co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    if (ec) {
      run.wait_error = ec.value();
      co_return;
    }
    if (arrived()) co_return;
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Returns when the supervisor has sent its next report (Ready aside), or has ended without it.
asio::awaitable<void> wait_report(Run& run) {
  run.report.reset();
  co_await wait_until(run, *run.link, [&run] {
    for (;;) {
      Report message;
      const ssize_t got = ::recv(run.link->native_handle(), &message, sizeof message, MSG_DONTWAIT);
      if (got == sizeof message && message.kind == ReportKind::Ready) {
        run.ready = true;
        continue;
      }
      if (got == sizeof message) run.report = message;
      if (got >= 0 && got != sizeof message && got != 0) run.wait_error = EPROTO;
      // It ended with our message unread: as an end of the link.
      if (got < 0 && errno == ECONNRESET) return true;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) run.wait_error = errno;
      return got >= 0 || run.wait_error != 0;
    }
  });
}

// Waits for `work` until `at`: true when `at` came first.
template <class Work>
asio::awaitable<bool> until(Work work, Clock::time_point at) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  auto winner = co_await (std::move(work) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return winner.index() == 1 && !std::get<0>(std::get<1>(winner));
}

// Returns with the supervisor's last report: the command's end, or why it did not start. Its
// first report is due by `answer_by` (when the command's own limit does not come first), else
// `run.unanswered`; once it has answered (Started, for a command that runs on), it is waited for
// without a bound.
asio::awaitable<void> await_end(Run& run, std::optional<Clock::time_point> answer_by) {
  if (!run.answered && answer_by) {
    const bool late = co_await until(wait_report(run), *answer_by);
    if (late) {
      run.unanswered = true;
      co_return;
    }
  } else if (!run.answered) {
    co_await wait_report(run);
  }
  run.answered = true;
  for (;;) {
    if (!run.report || run.report->kind != ReportKind::Started) co_return;
    co_await wait_report(run);
  }
}

// Returns when the command has ended, or when reading a pipe failed. The pipes end only by an
// error while we hold their write ends.
asio::awaitable<void> collect(Run& run, std::optional<Clock::time_point> answer_by) {
  if (!run.out.descriptor && !run.err.descriptor) {
    co_await await_end(run, answer_by);
    co_return;
  }
  auto first = co_await (read_pipes(run) || await_end(run, answer_by));
  if (first.index() == 0 && !run.out.error && !run.err.error) co_await await_end(run, answer_by);
}

// Throws when the reactor refuses the descriptor.
void attach(Reader& reader, Pipe& pipe, const asio::any_io_executor& ex) {
  if (!pipe.read) return;
  reader.descriptor.emplace(ex, pipe.read.release());
  // Never blocks, so the final drain can stop at "nothing more buffered".
  reader.descriptor->non_blocking(true);
  reader.write_end = std::move(pipe.write);
}

ProcessOutput output_of(Run run, int status, std::chrono::nanoseconds elapsed) {
  ProcessOutput output;
  output.out = std::move(run.out.stream);
  output.err = std::move(run.err.stream);
  output.elapsed = elapsed;
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.term_signal = WTERMSIG(status);
    output.exit_code = 128 + WTERMSIG(status);
  }
  return output;
}

asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_on_strand(ProcessCommand command) {
  auto ex = co_await asio::this_coro::executor;
  // The limit counts from the request: a supervisor that never answers is the step's time-out.
  const auto start = Clock::now();
  const std::optional<Clock::time_point> deadline =
      command.timeout ? deadline_after(start, *command.timeout) : std::nullopt;
  auto prepared = prepare(command);
  if (!prepared) co_return std::unexpected(prepared.error());
  auto sent = send_to_supervisor(*prepared);
  if (!sent) co_return std::unexpected(sent.error());
  const bool fresh = !sent->ready;

  Run run;
  // Declared after `run`: the tree is ended before the fds close.
  ChildGuard guard(std::move(*sent));
  try {
    run.link = &guard.watch(ex);
    attach(run.out, prepared->out, ex);
    attach(run.err, prepared->err, ex);
  } catch (const std::exception& e) {
    co_return std::unexpected(ProcessError{ProcessErrorKind::Io, e.what()});
  }
  // Our copies of what the supervisor was sent; the pipes' write ends stay with their readers.
  prepared->plan.reset();
  prepared->input.reset();
  run.out.cap = command.stdout_cap;
  run.err.cap = command.stderr_cap;

  bool timed_out = false;
  bool no_answer = false;
  std::string failure;
  try {
    std::optional<Clock::time_point> answer_by;
    if (!deadline || *deadline > start + kAnswerLimit) answer_by = start + kAnswerLimit;
    if (deadline) {
      timed_out = co_await until(collect(run, answer_by), *deadline);
    } else {
      co_await collect(run, answer_by);
    }
    no_answer = run.unanswered;
    if (run.ready) guard.set_ready();
  } catch (const std::exception& e) {
    failure = e.what();
  }

  // From here on the child is ended also after a cancellation.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto state = co_await asio::this_coro::cancellation_state;
  std::optional<ProcessError> error;
  if (state.cancelled() != asio::cancellation_type::none) {
    error = ProcessError{ProcessErrorKind::Cancelled, "cancelled"};
  } else if (timed_out) {
    error = ProcessError{ProcessErrorKind::Timeout, "timed out"};
  } else if (no_answer) {
    error = ProcessError{ProcessErrorKind::Io, "the command's supervisor did not answer"};
  } else if (run.out.error || run.err.error || run.wait_error) {
    const int err = run.out.error ? run.out.error : (run.err.error ? run.err.error : run.wait_error);
    error = ProcessError{ProcessErrorKind::Io, os_text(err)};
  } else if (!failure.empty()) {
    error = ProcessError{ProcessErrorKind::Io, failure};
  } else if (run.report && run.report->kind == ReportKind::SpawnFailed) {
    guard.give_back();  // idle again
    co_return std::unexpected(spawn_error(os_text(run.report->value)));
  } else if (run.report && run.report->kind == ReportKind::StartFailed) {
    error = spawn_error("the supervisor cannot keep its command's tree: " + os_text(run.report->value));
  } else if (!run.report && fresh && !run.ready) {
    error = spawn_error("the supervisor program ended at its start");
  } else if (!run.report || run.report->kind != ReportKind::Exited) {
    // Without its status the run's outcome is unknown: never reported as a success.
    error = ProcessError{ProcessErrorKind::Io, "the command's supervisor ended without its status"};
  }
  if (error) {
    co_await close_and_reap(guard);
    co_return std::unexpected(std::move(*error));
  }

  // The command has ended: its tree is gone (or kept by the supervisor), and what it wrote is in
  // the pipes.
  drain_stream(run.out);
  drain_stream(run.err);
  const Report report = *run.report;
  if (command.leftovers == ProcessLeftovers::EndWithApplication) {
    guard.keep();
  } else if (report.idle) {
    guard.give_back();
  } else {
    co_await close_and_reap(guard);
  }
  co_return output_of(std::move(run), report.value, Clock::now() - start);
}

// A strand of its own for one child, on the io_context beneath the caller's executor (or beneath
// the caller's strand) when there is one: a strand of an io_context's executor fits inside an
// any_io_executor, where a strand of an any_io_executor is allocated each time one is made of it
// (at every wait). Otherwise on the caller's executor.
asio::any_io_executor child_strand(const asio::any_io_executor& ex) {
  asio::any_io_executor beneath = ex;
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) {
    beneath = strand->get_inner_executor();
  } else if (const auto* io_strand = ex.target<asio::strand<asio::io_context::executor_type>>()) {
    beneath = io_strand->get_inner_executor();
  }
  if (const auto* io = beneath.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(ex);
}

// The pipe readers, the exit wait and the timer of one child share a strand, so their
// completions and cancellations never run at the same time on a multi-threaded runtime. Its frame
// holds the run, not the command: under 1 KiB, it stays on malloc's fast path.
asio::awaitable<std::expected<ProcessOutput, ProcessError>> on_own_strand(
    asio::awaitable<std::expected<ProcessOutput, ProcessError>> run) {
  try {
    auto ex = co_await asio::this_coro::executor;
    co_return co_await run_on(child_strand(ex), std::move(run));
  } catch (const std::exception& e) {
    co_return std::unexpected(ProcessError{ProcessErrorKind::Cancelled, e.what()});
  }
}

}  // namespace

asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(ProcessCommand command) {
  return on_own_strand(run_on_strand(std::move(command)));
}

std::expected<void, std::string> start_child_processes(std::optional<std::filesystem::path> supervisor_program) {
  auto& all = Supervisors::get();
  if (supervisor_program) all.set_program(std::move(*supervisor_program));
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    return std::unexpected("cannot keep the trees of child processes: " + os_text(errno));
  }
  auto started = all.start();
  if (!started) return std::unexpected(std::move(started.error()));
  constexpr auto kReadyLimit = std::chrono::seconds(10);
  const auto give_up = Clock::now() + kReadyLimit;
  Report report;
  ssize_t got = -1;
  for (;;) {
    pollfd link{started->link.get(), POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now()).count();
    const int ready = ::poll(&link, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) got = ::recv(started->link.get(), &report, sizeof report, MSG_DONTWAIT);
    break;
  }
  if (got == static_cast<ssize_t>(sizeof report) && report.kind == ReportKind::Ready) {
    started->ready = true;
    all.give_back(std::move(*started));
    return {};
  }
  all.retire(std::move(*started), Clock::now());
  if (got == static_cast<ssize_t>(sizeof report) && report.kind == ReportKind::StartFailed) {
    return std::unexpected("the supervisor cannot keep its command's tree: " + os_text(report.value));
  }
  return std::unexpected(got < 0 ? "the supervisor program did not answer"
                                 : "the supervisor program ended at its start");
}

void continue_supervisors() noexcept { Supervisors::get().continue_all(); }

void restore_child_signal_default() noexcept {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
  const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
  if (!ignored && (current.sa_flags & SA_NOCLDWAIT) == 0) return;
  if (ignored) {
    current.sa_handler = SIG_DFL;
    current.sa_flags = 0;
  } else {
    current.sa_flags &= ~SA_NOCLDWAIT;  // keep a handler someone installed, let children wait
  }
  ::sigaction(SIGCHLD, &current, nullptr);
}

std::optional<std::chrono::nanoseconds> saturating_millis(std::uint64_t millis) noexcept {
  constexpr std::uint64_t max_millis =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max()) / 1'000'000;
  if (millis > max_millis) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

}  // namespace vessamond
