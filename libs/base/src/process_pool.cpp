#include "process_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared without C linkage in some C libraries.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "supervisor_link.hpp"
#include "vessamond/base/text.hpp"

extern char** environ;

namespace vessamond {
namespace supervisor {
extern const char kBuiltSupervisor[];  // where this build made the program; empty in a release build
}  // namespace supervisor

namespace process_detail {
namespace {

using supervisor::KeeperRequest;
using supervisor::Report;
using supervisor::ReportKind;

// How long the keeper has to answer at its start and for each new supervisor.
constexpr auto kKeeperAnswer = std::chrono::seconds(10);
constexpr std::size_t kKept = 8;  // idle supervisors
// epoll tags beside the supervisors' pids.
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kKeeperTag = ~std::uint64_t{0};

// A lock whose waiter can give up at a time (std::timed_mutex's timed lock is not seen by
// ThreadSanitizer, which then reports races on what it guards).
class TimedLock {
 public:
  void lock() {
    std::unique_lock hold(mutex_);
    free_.wait(hold, [this] { return !taken_; });
    taken_ = true;
  }
  bool try_lock_until(Clock::time_point give_up) {
    std::unique_lock hold(mutex_);
    if (!free_.wait_until(hold, give_up, [this] { return !taken_; })) return false;
    taken_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard hold(mutex_);
      taken_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool taken_ = false;
};

std::filesystem::path default_supervisor_program() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto beside = exe.parent_path() / "vessamond-supervisor";
  if (!ec && ::access(beside.c_str(), X_OK) == 0) return beside;
  if (supervisor::kBuiltSupervisor[0] != '\0') return supervisor::kBuiltSupervisor;
  return ec ? std::filesystem::path("vessamond-supervisor") : beside;
}

// Its /proc/<pid>/stat, opened once while its pidfd says it runs (so the pid is still its own).
UniqueFd open_stat(const Supervisor& supervisor) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(supervisor.pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (has_exited(supervisor)) fd.reset();
  return fd;
}

// True while it is stopped by a signal or traced.
bool stopped(const Supervisor& supervisor) {
  if (!supervisor.stat) return false;
  char text[512];
  const ssize_t n = ::pread(supervisor.stat.get(), text, sizeof text - 1, 0);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* paren = std::strrchr(text, ')');
  return paren != nullptr && paren[1] == ' ' && (paren[2] == 'T' || paren[2] == 't');
}

// One report, with the descriptor that came with it (none: empty). 0 when the link closed.
ssize_t receive_report(int link, Report& report, UniqueFd& fd) {
  iovec part{&report, sizeof report};
  int fds[1] = {-1};
  int count = 0;
  bool truncated = false;
  const ssize_t got = supervisor::receive_datagram(link, {&part, 1}, fds, count, truncated, MSG_DONTWAIT);
  if (count > 0) fd = UniqueFd(fds[0]);
  return got;
}

// Waits for the next report on `link` until `give_up`: false when none came (the link closed, or
// nothing in time: then `closed` tells which).
bool await_report(int link, Clock::time_point give_up, Report& report, UniqueFd& fd, bool& closed) {
  closed = false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now()).count();
    pollfd wait{link, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    fd.reset();
    const ssize_t got = receive_report(link, report, fd);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got == static_cast<ssize_t>(sizeof report)) return true;
    closed = true;  // closed, reset, or not one of ours
    return false;
  }
}

// Every supervisor of this process and the keeper that parents them. A thread of its own kills
// the closed supervisors that are still there after their grace, forgets each watched one as it
// exits, and reaps the keeper when it ends. A forked copy of this process gets none of them: their
// links are closed in it, and it starts its own.
class Pool {
 public:
  static Pool& get() {
    if (Pool* pool = instance_.load(std::memory_order_acquire)) return *pool;
    static std::mutex creating;
    std::lock_guard lock(creating);
    if (Pool* pool = instance_.load(std::memory_order_acquire)) return *pool;
    static const bool forks_watched = [] {
      ::pthread_atfork(&Pool::before_fork, &Pool::after_fork_parent, &Pool::after_fork_child);
      return true;
    }();
    (void)forks_watched;
    auto* pool = new Pool;  // never destroyed: the links close with the process
    instance_.store(pool, std::memory_order_release);
    return *pool;
  }

  std::expected<void, std::string> start_keeper(std::optional<std::filesystem::path> program) {
    std::lock_guard start(start_mutex_);
    if (program) {
      std::lock_guard lock(mutex_);
      program_ = std::move(*program);
    }
    return keeper_ready_locked();
  }

  std::expected<Supervisor, std::string> start_supervisor() {
    // One limit for the whole start, the wait for a start ahead of this one included, which may
    // hold on past this one's limit (it took over late, then waited for a new keeper's first
    // answer): a keeper that does not answer (stopped) holds up no caller longer than the limit.
    const auto give_up = Clock::now() + kKeeperAnswer;
    std::unique_lock start(start_mutex_, give_up);
    if (!start.owns_lock()) return std::unexpected(std::string("the supervisor program did not answer"));
    // A second try when the keeper turns out to have ended: a new one is started.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (auto ready = keeper_ready_locked(); !ready) return std::unexpected(std::move(ready.error()));
      int ends[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(os_text(errno));
      UniqueFd link(ends[0]);
      UniqueFd theirs(ends[1]);
      if (!send_request(KeeperRequest{}, theirs.get())) {
        const int err = errno;
        if (err != EPIPE && err != ECONNRESET && err != ENOTCONN) return std::unexpected(os_text(err));
        drop_keeper_locked();
        continue;
      }
      theirs.reset();
      Report answer;
      UniqueFd pidfd;
      bool closed = false;
      if (!await_report(keeper_link_.get(), give_up, answer, pidfd, closed)) {
        // A keeper that is silent is of no use, and its answer would be late: the next start
        // makes a new one.
        drop_keeper_locked(!closed);
        if (!closed) return std::unexpected(std::string("the supervisor program did not answer"));
        continue;
      }
      if (answer.kind == ReportKind::Spawned && pidfd) {
        Supervisor supervisor{answer.pid, std::move(link), std::move(pidfd), {}, false};
        supervisor.stat = open_stat(supervisor);
        return supervisor;
      }
      return std::unexpected("cannot start the supervisor program " + program_text() + ": " + os_text(answer.value));
    }
    return std::unexpected(std::string("the supervisor program ended at its start"));
  }

  std::optional<Supervisor> take_idle() {
    std::lock_guard lock(mutex_);
    while (!idle_.empty()) {
      Supervisor supervisor = std::move(idle_.back());
      idle_.pop_back();
      if (has_exited(supervisor)) continue;
      if (stopped(supervisor)) {
        signal_supervisor(supervisor, SIGKILL);  // idle: nothing of a tree to end
        continue;
      }
      busy_.emplace_back(supervisor.pid, supervisor.link.get());
      return supervisor;
    }
    return std::nullopt;
  }

  void serving(const Supervisor& supervisor) {
    std::lock_guard lock(mutex_);
    busy_.emplace_back(supervisor.pid, supervisor.link.get());
  }

  void give_back(Supervisor supervisor) noexcept {
    std::lock_guard lock(mutex_);
    not_serving_locked(supervisor);
    if (idle_.size() < kKept) {
      idle_.push_back(std::move(supervisor));  // no allocation: reserved
      return;
    }
    continue_then_close(supervisor);
    watch_locked(std::move(supervisor), Clock::now() + kGrace);
  }

  void keep(Supervisor supervisor) noexcept {
    std::lock_guard lock(mutex_);
    not_serving_locked(supervisor);
    watch_locked(std::move(supervisor), std::nullopt);
  }

  void retire(Supervisor supervisor, Clock::time_point kill_at) noexcept {
    std::lock_guard lock(mutex_);
    not_serving_locked(supervisor);
    continue_then_close(supervisor);
    watch_locked(std::move(supervisor), kill_at);
  }

  void forget(Supervisor supervisor) noexcept {
    std::lock_guard lock(mutex_);
    not_serving_locked(supervisor);
  }

 private:
  struct Watched {
    Supervisor supervisor;
    std::optional<Clock::time_point> kill_at;
  };

  Pool() {
    idle_.reserve(kKept);
    busy_.reserve(64);
  }

  std::string program_text() {
    std::lock_guard lock(mutex_);
    return (program_.empty() ? default_supervisor_program() : program_).string();
  }

  bool send_request(const KeeperRequest& request, int fd) {
    const iovec part{const_cast<KeeperRequest*>(&request), sizeof request};
    const int fds[1] = {fd};
    return supervisor::send_datagram(keeper_link_.get(), {&part, 1}, fds, 0) == static_cast<ssize_t>(sizeof request);
  }

  // Under start_mutex_: the keeper runs and has answered, or the text of why not.
  std::expected<void, std::string> keeper_ready_locked() {
    {
      std::lock_guard lock(mutex_);
      if (keeper_gone_) {
        keeper_gone_ = false;
        keeper_link_.reset();
        keeper_pidfd_.reset();
        keeper_pid_ = -1;
      }
    }
    if (keeper_link_) return {};
    const std::filesystem::path program = [this] {
      std::lock_guard lock(mutex_);
      return program_.empty() ? default_supervisor_program() : program_;
    }();
    auto spawned = spawn_keeper(program);
    if (!spawned)
      return std::unexpected("cannot start the supervisor program " + program.string() + ": " + spawned.error());
    Report report;
    UniqueFd none;
    bool closed = false;
    const bool answered = await_report(spawned->link.get(), Clock::now() + kKeeperAnswer, report, none, closed);
    if (!answered || report.kind != ReportKind::Ready) {
      ::kill(spawned->pid, SIGKILL);
      while (::waitpid(spawned->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      if (answered && report.kind == ReportKind::StartFailed)
        return std::unexpected("the supervisor cannot keep its command's tree: " + os_text(report.value));
      return std::unexpected(
          std::string(closed ? "the supervisor program ended at its start" : "the supervisor program did not answer"));
    }
    std::lock_guard lock(mutex_);
    keeper_pid_ = spawned->pid;
    keeper_link_ = std::move(spawned->link);
    keeper_pidfd_ = std::move(spawned->pidfd);
    start_watching_locked();
    arm_locked(keeper_pidfd_.get(), kKeeperTag);
    return {};
  }

  // Under start_mutex_: our end of its link closes, and it is reaped. One whose link closed has
  // ended or ends once it has killed what is below it; one that does not end by the limit, or
  // is `silent` (it did not answer), is killed first.
  void drop_keeper_locked(bool silent = false) {
    pid_t pid = -1;
    UniqueFd pidfd;
    {
      std::lock_guard lock(mutex_);
      pid = std::exchange(keeper_pid_, -1);
      if (keeper_gone_) pid = -1;  // reaped by the watching thread
      keeper_link_.reset();
      pidfd = std::move(keeper_pidfd_);
      if (pidfd) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, pidfd.get(), nullptr);
      keeper_gone_ = false;
    }
    if (pid <= 0) return;
    pollfd ended{pidfd.get(), POLLIN, 0};
    const int limit = silent ? 0 : static_cast<int>(std::chrono::milliseconds(kKeeperAnswer).count());
    int waited = 0;
    if (pidfd) {
      while ((waited = ::poll(&ended, 1, limit)) < 0 && errno == EINTR) {
      }
    }
    if (waited <= 0) ::kill(pid, SIGKILL);  // our child, not reaped yet: the pid is still its own
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // The keeper: our child, in a group of its own, with every signal at its default and none
  // blocked (its supervisors get the same from it).
  static std::expected<Supervisor, std::string> spawn_keeper(const std::filesystem::path& program) {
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
    supervisor::set_clean_start(attributes);
    std::string path = program.string();
    char* argv[] = {path.data(), const_cast<char*>(supervisor::kKeeperArgument), nullptr};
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
    return Supervisor{pid, std::move(link), std::move(pidfd), {}, false};
  }

  void not_serving_locked(const Supervisor& supervisor) noexcept {
    std::erase_if(busy_, [&](const auto& entry) { return entry.first == supervisor.pid; });
  }

  void watch_locked(Supervisor supervisor, std::optional<Clock::time_point> kill_at) noexcept {
    try {
      start_watching_locked();
      watched_.reserve(watched_.size() + 1);
    } catch (...) {
    }
    if (!epoll_ || watched_.capacity() == watched_.size()) {
      // Nothing can watch it: it ends now.
      signal_supervisor(supervisor, SIGKILL);
      return;
    }
    arm_locked(supervisor.pidfd.get(), static_cast<std::uint64_t>(supervisor.pid));
    watched_.push_back(Watched{std::move(supervisor), kill_at});
    (void)!::eventfd_write(wake_.get(), 1);
  }

  void arm_locked(int fd, std::uint64_t tag) noexcept {
    if (!epoll_) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
  }

  void start_watching_locked() {
    if (epoll_) return;
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll || !wake) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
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
        if (next) {
          const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
          wait_ms = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
        }
      }
      epoll_event events[16];
      const int n = ::epoll_wait(epoll_.get(), events, 16, wait_ms);
      std::lock_guard lock(mutex_);
      for (int i = 0; i < n; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
          eventfd_t ignored = 0;
          (void)::eventfd_read(wake_.get(), &ignored);
        } else if (tag == kKeeperTag) {
          // The keeper ended (checked on the one now known: the event may be of one dropped since):
          // reaped here, and the next start makes a new one.
          pollfd exit{keeper_pidfd_.get(), POLLIN, 0};
          if (keeper_pid_ > 0 && !keeper_gone_ && ::poll(&exit, 1, 0) > 0) {
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, keeper_pidfd_.get(), nullptr);
            (void)::waitpid(keeper_pid_, nullptr, WNOHANG);
            keeper_gone_ = true;
          }
        } else {
          // Exited: its pidfd closes with it, and so leaves the set.
          std::erase_if(watched_,
                        [tag](const Watched& w) { return static_cast<std::uint64_t>(w.supervisor.pid) == tag; });
        }
      }
      const auto now = Clock::now();
      for (auto& watched : watched_) {
        if (watched.kill_at && *watched.kill_at <= now) {
          signal_supervisor(watched.supervisor, SIGKILL);
          watched.kill_at.reset();
        }
      }
    }
  }

  static void before_fork() {
    if (Pool* pool = instance_.load(std::memory_order_acquire)) pool->mutex_.lock();
  }
  static void after_fork_parent() {
    if (Pool* pool = instance_.load(std::memory_order_acquire)) pool->mutex_.unlock();
  }
  // Our copies of every link and pidfd, so that a closed job (and this process's end) is seen
  // closed although the copy lives on; the copy starts its own keeper.
  static void after_fork_child() {
    Pool* pool = instance_.load(std::memory_order_acquire);
    if (!pool) return;
    auto close_both = [](Supervisor& supervisor) {
      ::close(supervisor.link.release());
      ::close(supervisor.pidfd.release());
      ::close(supervisor.stat.release());
    };
    for (auto& supervisor : pool->idle_) close_both(supervisor);
    for (auto& watched : pool->watched_) close_both(watched.supervisor);
    for (const auto& [pid, link] : pool->busy_) ::close(link);
    ::close(pool->keeper_link_.release());
    ::close(pool->keeper_pidfd_.release());
    ::close(pool->epoll_.release());
    ::close(pool->wake_.release());
    instance_.store(nullptr, std::memory_order_release);
  }

  static inline std::atomic<Pool*> instance_{nullptr};
  TimedLock start_mutex_;  // one request to the keeper at a time; taken before mutex_
  std::mutex mutex_;
  std::filesystem::path program_;
  pid_t keeper_pid_ = -1;
  UniqueFd keeper_link_;  // changed under both mutexes
  UniqueFd keeper_pidfd_;
  bool keeper_gone_ = false;
  std::vector<Supervisor> idle_;
  std::vector<Watched> watched_;
  std::vector<std::pair<pid_t, int>> busy_;  // serving: the pid and the link's descriptor
  UniqueFd epoll_;
  UniqueFd wake_;
};

}  // namespace

bool has_exited(const Supervisor& supervisor) noexcept {
  pollfd exit{supervisor.pidfd.get(), POLLIN, 0};
  return ::poll(&exit, 1, 0) > 0;
}

void signal_supervisor(const Supervisor& supervisor, int signal) noexcept {
  if (supervisor.pidfd) ::syscall(SYS_pidfd_send_signal, supervisor.pidfd.get(), signal, nullptr, 0);
}

void continue_then_close(Supervisor& supervisor) noexcept {
  if (supervisor.link) signal_supervisor(supervisor, SIGCONT);
  supervisor.link.reset();
}

std::expected<void, std::string> start_keeper(std::optional<std::filesystem::path> program) {
  return Pool::get().start_keeper(std::move(program));
}
std::optional<Supervisor> take_idle() { return Pool::get().take_idle(); }
std::expected<Supervisor, std::string> start_supervisor() {
  auto& pool = Pool::get();
  auto started = pool.start_supervisor();
  if (started) pool.serving(*started);
  return started;
}
void give_back(Supervisor supervisor) noexcept { Pool::get().give_back(std::move(supervisor)); }
void keep(Supervisor supervisor) noexcept { Pool::get().keep(std::move(supervisor)); }
void retire(Supervisor supervisor, Clock::time_point kill_at) noexcept {
  Pool::get().retire(std::move(supervisor), kill_at);
}
void forget(Supervisor supervisor) noexcept { Pool::get().forget(std::move(supervisor)); }

}  // namespace process_detail
}  // namespace vessamond
