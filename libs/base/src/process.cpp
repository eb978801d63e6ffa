#include "vessamond/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vessamond/base/deadline.hpp"
#include "vessamond/base/run_on.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/unique_fd.hpp"

extern char** environ;

namespace vessamond {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

ProcessError spawn_error(std::string message) {
  return ProcessError{ProcessErrorKind::SpawnFailed, std::move(message)};
}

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

std::vector<std::string> build_environment(const ProcessCommand& command) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (command.inherit_environment) vars = current_environment();
  auto erase_name = [&vars](std::string_view name) {
    std::erase_if(vars, [name](const auto& var) { return var.first == name; });
  };
  for (const auto& name : command.env_remove) erase_name(name);
  for (const auto& [name, value] : command.env) {
    erase_name(name);
    vars.emplace_back(name, value);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The supervisor's stack: it runs there until it exits, so the map goes back only once it is
// reaped. Maps are kept for reuse (their pages stay in place), a few at most.
class SupervisorStack {
 public:
  static constexpr std::size_t kBytes = 64 * 1024;
  SupervisorStack() = default;
  SupervisorStack(SupervisorStack&& other) noexcept : base_(std::exchange(other.base_, nullptr)) {}
  SupervisorStack& operator=(SupervisorStack&& other) noexcept {
    std::swap(base_, other.base_);
    return *this;
  }
  ~SupervisorStack() {
    if (!base_) return;
    {
      std::lock_guard lock(free_mutex());
      auto& kept = free_maps();
      if (kept.size() < kept.capacity()) {
        kept.push_back(base_);
        return;
      }
    }
    ::munmap(base_, map_bytes());
  }
  // Null when it cannot be mapped.
  static SupervisorStack map() {
    SupervisorStack stack;
    {
      std::lock_guard lock(free_mutex());
      auto& kept = free_maps();
      if (!kept.empty()) {
        stack.base_ = kept.back();
        kept.pop_back();
        return stack;
      }
    }
    void* base = ::mmap(nullptr, map_bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return stack;
    ::mprotect(base, page_bytes(), PROT_NONE);  // an overflow faults instead of writing below
    stack.base_ = base;
    return stack;
  }
  char* top() const noexcept { return base_ ? static_cast<char*>(base_) + map_bytes() : nullptr; }
  // Kept mapped for good: when the supervisor's end is unknown it may still run on it.
  void leak() noexcept { base_ = nullptr; }

 private:
  static std::size_t page_bytes() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
  }
  static std::size_t map_bytes() { return kBytes + page_bytes(); }
  static std::mutex& free_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::vector<void*>& free_maps() {
    static auto* maps = [] {
      auto* kept = new std::vector<void*>;
      kept->reserve(16);
      return kept;
    }();
    return *maps;
  }

  void* base_ = nullptr;
};

// A supervisor, unreaped, with our end of its link.
struct IdleSupervisor {
  pid_t pid = -1;
  UniqueFd link;
  SupervisorStack stack;
};

// Owns the supervisor of one running command and the link to it, the command's job: closing the
// link makes the supervisor end the command's whole process tree and exit. On every exit path the
// supervisor either goes back to the pool, idle (its command ended and left nothing), or its
// link is closed and it is reaped. Its pid is reserved until then.
class ChildGuard {
 public:
  ChildGuard(pid_t pid, UniqueFd link, SupervisorStack stack)
      : pid_(pid), link_(std::move(link)), stack_(std::move(stack)) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // Only reached unreaped when the run was torn down without finishing: the waiting goes to a
  // thread of its own, never to the caller's.
  ~ChildGuard() {
    if (done_) return;
    close_job();
    if (auto reaped = try_reap(); !reaped || *reaped) return;
    auto wait = [](pid_t pid) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    };
    try {
      std::thread([pid = pid_, stack = std::move(stack_), wait]() mutable { wait(pid); }).detach();
    } catch (...) {
      wait(pid_);
    }
  }

  // Ends the command's tree: the supervisor kills it, reaps it and exits.
  void close_job() noexcept {
    link_.reset();
    if (watch_) {
      boost::system::error_code ignored;
      watch_->close(ignored);
      watch_.reset();
    }
  }

  int link() noexcept { return watch_ ? watch_->native_handle() : link_.get(); }

  // The link in the reactor, for waiting on the supervisor's report. Throws when it is refused.
  asio::posix::stream_descriptor& watch(const asio::any_io_executor& ex) {
    if (!watch_) watch_.emplace(ex, link_.release());
    return *watch_;
  }

  // A supervisor that keeps what its command left running: the link stays open (closing it ends
  // that) until it exits by itself, and it is reaped later.
  void hand_over() noexcept;
  // Its command has ended and reported, and nothing of its tree is left: the supervisor waits
  // idle for the next command.
  void give_back() noexcept;

  // True once reaped (status() holds its wait status), false while it still runs, the errno
  // of a failed wait otherwise (ECHILD: someone else reaped it; the status is lost).
  std::expected<bool, int> try_reap() noexcept {
    if (done_) return !failed_;
    for (;;) {
      const pid_t got = ::waitpid(pid_, &status_, WNOHANG);
      if (got == pid_) {
        done_ = true;
        return true;
      }
      if (got == 0) return false;
      if (errno == EINTR) continue;
      const int err = errno;
      done_ = true;
      failed_ = true;
      if (err != ECHILD) stack_.leak();  // it may still run
      return std::unexpected(err);
    }
  }

  int status() const noexcept { return status_; }

 private:
  // The supervisor, unreaped, with its link: this guard no longer owns it.
  IdleSupervisor release() noexcept;

  pid_t pid_;
  UniqueFd link_;
  std::optional<asio::posix::stream_descriptor> watch_;
  SupervisorStack stack_;
  int status_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// Supervisors that outlive their runs: those that keep what their command left running
// (ProcessLeftovers::EndWithApplication), whose links stay open until they exit by themselves,
// and closed ones that had not exited yet. Each is reaped at a later start once it has exited;
// the links of the others close only when this process ends.
class Lingering {
 public:
  static Lingering& all() {
    static auto* lingering = new Lingering;  // never destroyed: the links close with the process
    return *lingering;
  }
  void add(IdleSupervisor supervisor) {
    std::lock_guard lock(mutex_);
    try {
      supervisors_.push_back(std::move(supervisor));
    } catch (...) {
      // Without room to keep it, it ends now.
    }
  }
  void sweep() {
    std::lock_guard lock(mutex_);
    std::erase_if(supervisors_, [](IdleSupervisor& s) {
      int status = 0;
      const pid_t got = ::waitpid(s.pid, &status, WNOHANG);
      if (got == s.pid || (got < 0 && errno == ECHILD)) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::vector<IdleSupervisor> supervisors_;
};

// Closes a supervisor's job: it ends what is left below it and exits, to be reaped later.
void retire(IdleSupervisor supervisor) noexcept {
  supervisor.link.reset();
  Lingering::all().add(std::move(supervisor));
}

// ThreadSanitizer cannot follow a process that shares our memory (its bookkeeping goes wrong for
// the whole process), so in such builds a supervisor gets a copy of it, made when it starts, and
// serves the one command whose plan that copy holds. The command always shares the supervisor's.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSharedSupervisors = false;
#else
constexpr bool kSharedSupervisors = true;
#endif

// Idle supervisors, each waiting on its link for its next command: reusing one saves a process's
// start and end per command, and its signal dispositions were set to their defaults once. Only
// supervisors that share our memory are kept (the plan of a command is passed by its address).
// A forked child of ours gets none: its memory is no longer theirs.
class SupervisorPool {
 public:
  static SupervisorPool& all() {
    static SupervisorPool* pool = [] {
      instance_ = new SupervisorPool;  // never destroyed: the links close with the process
      ::pthread_atfork([] { instance_->mutex_.lock(); }, [] { instance_->mutex_.unlock(); },
                       [] {
                         // Our copies of their links only; the free list's lock may be held
                         // by a thread the fork left behind, so their stacks are not returned.
                         for (auto& idle : instance_->idle_) idle.stack.leak();
                         instance_->idle_.clear();
                         instance_->mutex_.unlock();
                       });
      return instance_;
    }();
    return *pool;
  }
  std::optional<IdleSupervisor> take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::nullopt;
    IdleSupervisor supervisor = std::move(idle_.back());
    idle_.pop_back();
    return supervisor;
  }
  void give(IdleSupervisor supervisor) noexcept {
    if (kSharedSupervisors) {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kKept) {
        idle_.push_back(std::move(supervisor));  // no allocation: reserved
        return;
      }
    }
    retire(std::move(supervisor));
  }

 private:
  static constexpr std::size_t kKept = 8;
  static inline SupervisorPool* instance_ = nullptr;
  SupervisorPool() { idle_.reserve(kKept); }
  std::mutex mutex_;
  std::vector<IdleSupervisor> idle_;
};

IdleSupervisor ChildGuard::release() noexcept {
  UniqueFd link(watch_ ? watch_->release() : link_.release());
  watch_.reset();
  done_ = true;
  return {pid_, std::move(link), std::move(stack_)};
}

void ChildGuard::hand_over() noexcept {
  if (!done_) Lingering::all().add(release());
}

void ChildGuard::give_back() noexcept {
  if (!done_) SupervisorPool::all().give(release());
}

// Closes the job and reaps the supervisor, polling so that no runtime thread blocks in a wait.
// Runs to its end also when the awaiting coroutine was cancelled. The supervisor's wait status,
// or the errno of a failed wait.
// The caller switches throw_if_cancelled off first, or a cancelled caller could not await it.
asio::awaitable<std::expected<int, int>> close_and_reap(ChildGuard& guard) {
  guard.close_job();
  auto ex = co_await asio::this_coro::executor;
  std::chrono::milliseconds pause(1);
  for (;;) {
    auto reaped = guard.try_reap();
    if (!reaped) co_return std::unexpected(reaped.error());
    if (*reaped) co_return guard.status();
    asio::steady_timer timer(ex, pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// The bytes in an anonymous file, positioned at its start.
std::expected<UniqueFd, int> input_file(std::string_view bytes) {
  UniqueFd fd(::memfd_create("vessamond-stdin", MFD_CLOEXEC));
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

// A command runs under a supervisor, the Linux stand-in for a kill-on-close job:
//
//   we --clone--> supervisor (subreaper, own group) --vfork-style clone--> command --> ...
//
// Every process the command starts stays below the supervisor whatever it does to its group or
// session: an orphan is re-parented to the nearest subreaper, which is the supervisor. We hold
// one end of a socket pair, the supervisor the other, and send each command over it: its plan
// by address (the supervisor shares our memory), its standard streams as descriptors. When the
// command exits the supervisor kills what is left of the tree, sends the command's wait status
// and waits idle for the next command; when our end closes (the run's time-out or
// cancellation, or this process ending in any way, kill -9 included, since the kernel closes it
// then) it kills the whole tree and exits. The command itself also dies with its supervisor
// (PR_SET_PDEATHSIG; the supervisor has one thread).
//
// The supervisor lives on its own stack and makes only raw system calls: it outlives the thread
// that started it, whose thread-local storage (errno, sanitizer state) is then gone. The thread
// that sends a command waits for the supervisor's report on it, as it would wait for a vfork
// child, so the plan and the command's stack stay in place until then.
constexpr int kDevNull = -1;    // a source: /dev/null
constexpr int kBadSource = -2;  // a File stream without a descriptor
constexpr std::size_t kSigsetBytes = _NSIG / 8;

struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;                        // none: ours
  int sources[3] = {kDevNull, kDevNull, kDevNull};  // what becomes fd 0, 1 and 2
  int max_fd = 0;                                   // when close_range is missing
  int error = 0;                                    // set by the child when it fails before exec
  long supervisor = 0;                              // the child's parent
};

// Us to the supervisor: one command. Its sources that are descriptors (`descriptors` of them,
// in order) come with it as SCM_RIGHTS; the supervisor puts its own numbers in the plan.
struct JobMessage {
  ChildPlan* child = nullptr;
  char* child_stack = nullptr;  // the top
  int descriptors = 0;
  bool linger = false;  // ProcessLeftovers::EndWithApplication
};

// What a supervisor starts with, at the top of its own stack.
struct SupervisorPlan {
  int link = -1;  // its end
  int max_fd = 0;
};
constexpr std::size_t kSupervisorPlanBytes = 64;
static_assert(sizeof(SupervisorPlan) <= kSupervisorPlanBytes && kSupervisorPlanBytes % 16 == 0);

// Supervisor to us, one datagram each: Started or SpawnFailed for each command, then Exited.
enum class LinkKind : int { Started, SpawnFailed, Exited };
struct LinkMessage {
  LinkKind kind = LinkKind::Started;
  int value = 0;      // the errno of a failed start, or the command's wait status
  bool idle = false;  // Exited: nothing of the tree is left, and the supervisor waits for more
};

#if defined(__SANITIZE_THREAD__)
constexpr int kSupervisorCloneFlags = SIGCHLD;
#else
constexpr int kSupervisorCloneFlags = CLONE_VM | SIGCHLD;
#endif
constexpr long kChildCloneFlags = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD;

#define VESSAMOND_BARE __attribute__((no_sanitize("address", "undefined", "thread"), no_stack_protector))

// A system call without the C library: no errno, no thread-local storage. -errno on failure.
[[gnu::always_inline]] VESSAMOND_BARE inline long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0,
                                                      long e = 0, long f = 0) {
#if defined(__x86_64__)
  long ret;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  asm volatile("syscall"
               : "=a"(ret)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
  return x0;
#else
#error "raw system calls are written for x86_64 and aarch64"
#endif
}

}  // namespace
}  // namespace vessamond

// clone(2) without the C library (whose wrapper sets errno on failure): runs fn(arg) on `stack`
// (its top) in the new process, which exits with fn's result. The new pid or -errno; with
// CLONE_PIDFD the pidfd goes to *pidfd.
extern "C" long vessamond_bare_clone(int (*fn)(void*), char* stack, long flags, void* arg, int* pidfd);
#if defined(__x86_64__)
asm(R"(
    .text
    .p2align 4
    .globl vessamond_bare_clone
    .hidden vessamond_bare_clone
    .type vessamond_bare_clone, @function
vessamond_bare_clone:
    andq $-16, %rsi
    subq $16, %rsi
    movq %rdi, (%rsi)
    movq %rcx, 8(%rsi)
    movq %rdx, %rdi
    movq %r8, %rdx
    xorl %r10d, %r10d
    xorl %r8d, %r8d
    movl $56, %eax
    syscall
    testq %rax, %rax
    jz 1f
    ret
1:
    xorl %ebp, %ebp
    popq %rax
    popq %rdi
    call *%rax
    movl %eax, %edi
    movl $231, %eax
    syscall
    hlt
    .size vessamond_bare_clone, .-vessamond_bare_clone
)");
#elif defined(__aarch64__)
asm(R"(
    .text
    .p2align 4
    .globl vessamond_bare_clone
    .hidden vessamond_bare_clone
    .type vessamond_bare_clone, %function
vessamond_bare_clone:
    and x1, x1, #-16
    stp x0, x3, [x1, #-16]!
    mov x0, x2
    mov x2, x4
    mov x3, xzr
    mov x4, xzr
    mov x8, #220
    svc #0
    cbz x0, 1f
    ret
1:
    ldp x1, x0, [sp], #16
    blr x1
    mov x8, #94
    svc #0
    brk #0
    .size vessamond_bare_clone, .-vessamond_bare_clone
)");
#endif

namespace vessamond {
namespace {

[[noreturn]] VESSAMOND_BARE void bare_exit(int code) {
  for (;;) sys(SYS_exit_group, code);
}

[[noreturn]] VESSAMOND_BARE void child_fail(ChildPlan& plan, long error) {
  plan.error = static_cast<int>(-error);
  bare_exit(127);
}

// The kernel's sigaction of SIG_DFL.
struct KernelSigaction {
  unsigned long handler = 0;  // SIG_DFL
  unsigned long flags = 0;
  unsigned long restorer = 0;
  unsigned long mask = 0;
};
constexpr KernelSigaction kDefaultAction;

// Runs in the command's process on its own stack, with every signal blocked and at its default
// disposition (its supervisor's), before the exec.
VESSAMOND_BARE int child_main(void* arg) {
  ChildPlan& plan = *static_cast<ChildPlan*>(arg);
  if (long r = sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL); r < 0) child_fail(plan, r);
  if (sys(SYS_getppid) != plan.supervisor) child_fail(plan, -ESRCH);  // it died before the line above
  if (long r = sys(SYS_setpgid, 0, 0); r < 0) child_fail(plan, r);
  if (plan.cwd) {
    if (long r = sys(SYS_chdir, reinterpret_cast<long>(plan.cwd)); r < 0) child_fail(plan, r);
  }

  int sources[3] = {plan.sources[0], plan.sources[1], plan.sources[2]};
  // A source among 0..2 that belongs elsewhere moves up first, so no dup2 overwrites it.
  for (int target = 0; target < 3; ++target) {
    if (sources[target] >= 0 && sources[target] < 3 && sources[target] != target) {
      const long moved = sys(SYS_fcntl, sources[target], F_DUPFD, 3);
      if (moved < 0) child_fail(plan, moved);
      sources[target] = static_cast<int>(moved);
    }
  }
  for (int target = 0; target < 3; ++target) {
    int source = sources[target];
    bool opened = false;
    if (source == kDevNull) {
      const long fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) child_fail(plan, fd);
      source = static_cast<int>(fd);
      opened = true;
    }
    if (source == target) {
      if (!opened) {
        if (long r = sys(SYS_fcntl, target, F_SETFD, 0); r < 0) child_fail(plan, r);  // our ends are close-on-exec
      }
      continue;
    }
    if (long r = sys(SYS_dup3, source, target, 0); r < 0) child_fail(plan, r);
    if (opened) sys(SYS_close, source);
  }
  if (sys(SYS_close_range, 3, static_cast<long>(~0U), 0) != 0) {
    for (int fd = 3; fd < plan.max_fd; ++fd) sys(SYS_close, fd);
  }
  unsigned long none[kSigsetBytes / sizeof(unsigned long)] = {};
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(none), 0, kSigsetBytes);
  const long r = sys(SYS_execve, reinterpret_cast<long>(plan.program), reinterpret_cast<long>(plan.argv),
                     reinterpret_cast<long>(plan.envp));
  child_fail(plan, r);
}

VESSAMOND_BARE void send_link(int link, LinkKind kind, int value, bool idle = false) {
  LinkMessage message;
  message.kind = kind;
  message.value = value;
  message.idle = idle;
  sys(SYS_sendto, link, reinterpret_cast<long>(&message), sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT, 0, 0);
}

VESSAMOND_BARE bool close_between(long first, long last) {
  return first > last || sys(SYS_close_range, first, last, 0) == 0;
}

// Every descriptor but `keep`.
VESSAMOND_BARE void close_all_but(int keep, int max_fd) {
  if (close_between(0, keep - 1) && close_between(keep + 1, static_cast<long>(~0U))) return;
  for (int fd = 0; fd < max_fd; ++fd) {
    if (fd != keep) sys(SYS_close, fd);
  }
}

// SIGKILL to every child of the supervisor: the command, what was re-parented to it, and what
// their deaths re-parent next. False when the list cannot be read (no /proc).
VESSAMOND_BARE bool kill_children() {
  const long fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/thread-self/children"), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  long pid = 0;
  for (;;) {
    const long n = sys(SYS_read, fd, reinterpret_cast<long>(buffer), sizeof buffer);
    if (n == -EINTR) continue;
    if (n <= 0) break;
    for (long i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
      } else if (pid > 0) {
        sys(SYS_kill, pid, SIGKILL);  // our unreaped child: the pid cannot be another's
        pid = 0;
      }
    }
  }
  if (pid > 0) sys(SYS_kill, pid, SIGKILL);
  sys(SYS_close, fd);
  return true;
}

// Kills and reaps every process below the supervisor. `command` is the command's pid while it
// is unreaped (its group goes first, also without /proc), else 0. False when the tree may not be
// gone (no /proc to list it).
VESSAMOND_BARE bool end_tree(long command) {
  if (command > 0) {
    sys(SYS_kill, -command, SIGKILL);
    sys(SYS_kill, command, SIGKILL);
  }
  for (;;) {
    if (!kill_children()) {
      // Without the list only the command's group was reached; reap what has ended and go.
      int status = 0;
      while (sys(SYS_wait4, -1, reinterpret_cast<long>(&status), WNOHANG | __WALL, 0) > 0) {
      }
      return false;
    }
    int status = 0;
    const long got = sys(SYS_wait4, -1, reinterpret_cast<long>(&status), __WALL, 0);
    if (got < 0 && got != -EINTR) return true;  // ECHILD: the tree is gone
  }
}

// After the command's exit: keeps what left its group until that has ended, or until our end
// closes, which ends it.
[[noreturn]] VESSAMOND_BARE void linger_on(int link) {
  for (;;) {
    int status = 0;
    long got = 0;
    while ((got = sys(SYS_wait4, -1, reinterpret_cast<long>(&status), WNOHANG | __WALL, 0)) > 0) {
    }
    if (got == -ECHILD) bare_exit(0);
    struct pollfd fds[1];
    fds[0].fd = link;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    struct timespec pause;
    pause.tv_sec = 0;
    pause.tv_nsec = 200 * 1000 * 1000;
    if (sys(SYS_ppoll, reinterpret_cast<long>(fds), 1, reinterpret_cast<long>(&pause), 0, kSigsetBytes) > 0 &&
        fds[0].revents != 0) {
      end_tree(0);
      bare_exit(0);
    }
  }
}

// The next command, with its descriptors in `fds`. The message's size, 0 when our end closed,
// -errno when the receive failed.
VESSAMOND_BARE long receive_job(int link, JobMessage& job, int (&fds)[3], int& count) {
  struct iovec part;
  part.iov_base = &job;
  part.iov_len = sizeof job;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof fds)];
  struct msghdr message;
  message.msg_name = nullptr;
  message.msg_namelen = 0;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  message.msg_flags = 0;
  count = 0;
  long got = 0;
  while ((got = sys(SYS_recvmsg, link, reinterpret_cast<long>(&message), MSG_CMSG_CLOEXEC)) == -EINTR) {
  }
  if (got <= 0) return got;
  if (message.msg_controllen >= sizeof(struct cmsghdr)) {
    const struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len >= CMSG_LEN(0)) {
      const auto* received = reinterpret_cast<const int*>(CMSG_DATA(header));
      const long n = static_cast<long>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
      for (long i = 0; i < n && i < 3; ++i) fds[count++] = received[i];
    }
  }
  return got;
}

// Waits for the command's end or for our end to close. True when the command has ended, has
// been reported and nothing of its tree is left: the supervisor is idle again.
VESSAMOND_BARE bool serve(int link, long command, int pidfd, bool linger) {
  for (;;) {
    struct pollfd fds[2];
    fds[0].fd = link;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = pidfd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    if (sys(SYS_ppoll, reinterpret_cast<long>(fds), 2, 0, 0, kSigsetBytes) < 0) continue;
    if (fds[1].revents != 0) {
      // The command has exited and is unreaped: its pid still names its group.
      sys(SYS_kill, -command, SIGKILL);
      int status = 0;
      while (sys(SYS_wait4, command, reinterpret_cast<long>(&status), __WALL, 0) == -EINTR) {
      }
      sys(SYS_close, pidfd);
      if (linger) {
        send_link(link, LinkKind::Exited, status);
        linger_on(link);
      }
      // Most commands leave nothing: then there is no list to read.
      int other = 0;
      const bool clean = sys(SYS_wait4, -1, reinterpret_cast<long>(&other), WNOHANG | __WALL, 0) == -ECHILD;
      const bool gone = clean || end_tree(0);
      send_link(link, LinkKind::Exited, status, gone);
      return gone;
    }
    if (fds[0].revents != 0) {
      // Our end closed, or anything else from us: the job ends.
      end_tree(command);
      return false;
    }
  }
}

VESSAMOND_BARE int supervisor_main(void* arg) {
  const SupervisorPlan& plan = *static_cast<const SupervisorPlan*>(arg);
  const int link = plan.link;
  close_all_but(link, plan.max_fd);
  // Every disposition at its default, once, for its commands to inherit: an ignored signal would
  // stay ignored across their exec, and no handler of ours may run in them. Our own wait must
  // see a command's end, whatever the application does with SIGCHLD.
  for (long sig = 1; sig < _NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP)
      sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&kDefaultAction), 0, kSigsetBytes);
  }
  // Out of the application's group: a signal to that group leaves the tree to us.
  sys(SYS_setpgid, 0, 0);
  if (long r = sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1); r < 0) {
    send_link(link, LinkKind::SpawnFailed, static_cast<int>(-r));
    bare_exit(0);
  }
  const long self = sys(SYS_getpid);
  for (;;) {
    JobMessage job;
    int fds[3];
    int count = 0;
    const long got = receive_job(link, job, fds, count);
    if (got != static_cast<long>(sizeof job) || count != job.descriptors) {
      // Our end closed (nothing runs below us now), or a message we cannot read.
      for (int i = 0; i < count; ++i) sys(SYS_close, fds[i]);
      if (got > 0) send_link(link, LinkKind::SpawnFailed, EPROTO);
      bare_exit(0);
    }
    ChildPlan& child = *job.child;
    for (int i = 0, next = 0; i < 3; ++i) {
      if (child.sources[i] >= 0) child.sources[i] = fds[next++];
    }
    child.supervisor = self;
    int pidfd = -1;
    const long command = vessamond_bare_clone(child_main, job.child_stack, kChildCloneFlags, &child, &pidfd);
    for (int i = 0; i < count; ++i) sys(SYS_close, fds[i]);
    if (command < 0) {
      send_link(link, LinkKind::SpawnFailed, static_cast<int>(-command));
      continue;
    }
    if (child.error != 0) {
      // It has exited already (it failed before exec).
      const int error = child.error;
      int status = 0;
      while (sys(SYS_wait4, command, reinterpret_cast<long>(&status), __WALL, 0) == -EINTR) {
      }
      sys(SYS_close, pidfd);
      send_link(link, LinkKind::SpawnFailed, error);
      continue;
    }
    // From here on the plan and the thread that sent it may be gone.
    send_link(link, LinkKind::Started, 0);
    if (!serve(link, command, pidfd, job.linger)) bare_exit(0);
  }
}

// The command runs on this thread's stack for children, kept for the thread's life: the thread
// waits while the command uses it (until the supervisor's report), and no map is made and
// unmade per child. The top of the stack; null when it cannot be mapped.
char* child_stack() {
  constexpr std::size_t kStackBytes = 64 * 1024;
  struct Stack {
    void* base = nullptr;
    std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    Stack() {
      void* map =
          ::mmap(nullptr, kStackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (map == MAP_FAILED) return;
      ::mprotect(map, page, PROT_NONE);  // an overflow faults instead of writing below
      base = map;
    }
    ~Stack() {
      if (base) ::munmap(base, kStackBytes + page);
    }
  };
  thread_local Stack stack;
  return stack.base ? static_cast<char*>(stack.base) + stack.page + kStackBytes : nullptr;
}

int open_file_limit() {
  static const int limit = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }();
  return limit;
}

// Starts an idle supervisor. The errno when it cannot be started.
std::expected<IdleSupervisor, int> start_supervisor() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(errno);
  UniqueFd link(ends[0]);
  UniqueFd theirs(ends[1]);
  SupervisorStack stack = SupervisorStack::map();
  if (!stack.top()) return std::unexpected(ENOMEM);
  char* top = stack.top() - kSupervisorPlanBytes;
  auto* plan = ::new (top) SupervisorPlan{theirs.get(), open_file_limit()};
  // No handler of ours may run in the supervisor or the command, which share our memory.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &saved, kSigsetBytes);
  const pid_t pid = ::clone(supervisor_main, top, kSupervisorCloneFlags, plan);
  const int clone_error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, nullptr, kSigsetBytes);
  if (pid < 0) return std::unexpected(clone_error);
  return IdleSupervisor{pid, std::move(link), std::move(stack)};
}

// Waits while the descriptor cannot take (POLLOUT) or give (POLLIN) a message; the reactor may
// have left it non-blocking.
void wait_for(int fd, short events) {
  struct pollfd ready {};
  ready.fd = fd;
  ready.events = events;
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// Hands the command to the supervisor. False when it is gone.
bool send_job(int link, const JobMessage& job, const int* fds) {
  struct iovec part {};
  part.iov_base = const_cast<JobMessage*>(&job);
  part.iov_len = sizeof job;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)] = {};
  struct msghdr message {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (job.descriptors > 0) {
    const std::size_t bytes = sizeof(int) * static_cast<std::size_t>(job.descriptors);
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(bytes);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(bytes);
    std::memcpy(CMSG_DATA(header), fds, bytes);
  }
  for (;;) {
    const ssize_t sent = ::sendmsg(link, &message, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(sizeof job)) return true;
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for(link, POLLOUT);
      continue;
    }
    return false;
  }
}

// The supervisor's report on a command it was sent; none when it ended first.
std::optional<LinkMessage> receive_report(int link) {
  LinkMessage report;
  for (;;) {
    const ssize_t got = ::recv(link, &report, sizeof report, 0);
    if (got == static_cast<ssize_t>(sizeof report)) return report;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for(link, POLLIN);
      continue;
    }
    return std::nullopt;
  }
}

struct SpawnedChild {
  IdleSupervisor supervisor;
  Pipe out;  // when captured
  Pipe err;
};

std::expected<SpawnedChild, ProcessError> spawn_child(const ProcessCommand& command) {
  Lingering::all().sweep();
  const std::string program = command.program.string();
  if (program.empty()) return std::unexpected(spawn_error("empty program path"));
  std::vector<std::string> argv_text;
  argv_text.push_back(command.arg0.empty() ? program : command.arg0);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_text = build_environment(command);
  const std::string cwd = command.working_directory ? command.working_directory->string() : std::string();
  if (has_nul(program) || has_nul(cwd) ||
      std::ranges::any_of(argv_text, [](const std::string& a) { return has_nul(a); }) ||
      std::ranges::any_of(env_text, [](const std::string& e) { return has_nul(e); })) {
    return std::unexpected(spawn_error("argument contains a NUL byte"));
  }

  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe out_pipe;
  Pipe err_pipe;
  if (command.stdout_mode == ProcessStreamMode::Capture) {
    auto p = make_pipe();
    if (!p) return std::unexpected(spawn_error(os_text(p.error())));
    out_pipe = std::move(*p);
  }
  if (command.stderr_mode == ProcessStreamMode::Capture) {
    auto p = make_pipe();
    if (!p) return std::unexpected(spawn_error(os_text(p.error())));
    err_pipe = std::move(*p);
  }

  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = cwd.empty() ? nullptr : cwd.c_str();
  UniqueFd input;
  if (command.stdin_bytes) {
    auto file = input_file(*command.stdin_bytes);
    if (!file) return std::unexpected(spawn_error(os_text(file.error())));
    input = std::move(*file);
    plan.sources[0] = input.get();
  }
  auto route = [](ProcessStreamMode mode, const Pipe& pipe, int file_fd) {
    switch (mode) {
      case ProcessStreamMode::Capture:
        return pipe.write.get();
      case ProcessStreamMode::Discard:
        return kDevNull;
      case ProcessStreamMode::File:
        return file_fd < 0 ? kBadSource : file_fd;
    }
    return kBadSource;
  };
  plan.sources[1] = route(command.stdout_mode, out_pipe, command.stdout_file_fd);
  plan.sources[2] = route(command.stderr_mode, err_pipe, command.stderr_file_fd);
  if (plan.sources[1] == kBadSource || plan.sources[2] == kBadSource) {
    return std::unexpected(spawn_error(os_text(EBADF)));
  }
  plan.max_fd = open_file_limit();

  JobMessage job;
  job.child = &plan;
  job.child_stack = child_stack();
  job.linger = command.leftovers == ProcessLeftovers::EndWithApplication;
  if (!job.child_stack) return std::unexpected(spawn_error(os_text(ENOMEM)));
  int fds[3];
  for (int source : plan.sources) {
    if (source >= 0) fds[job.descriptors++] = source;
  }

  // An idle supervisor may have been killed since it was pooled: then the next one. Once one has
  // taken the command it is never sent again, since it may have started.
  for (;;) {
    std::optional<IdleSupervisor> pooled = SupervisorPool::all().take();
    IdleSupervisor supervisor;
    if (pooled) {
      supervisor = std::move(*pooled);
    } else {
      auto started = start_supervisor();
      if (!started) return std::unexpected(spawn_error(os_text(started.error())));
      supervisor = std::move(*started);
    }
    const bool sent = send_job(supervisor.link.get(), job, fds);
    if (!sent && pooled) {
      retire(std::move(supervisor));
      continue;
    }
    // A new supervisor that failed at its start has said why, also when it could not take the
    // command.
    const std::optional<LinkMessage> report = receive_report(supervisor.link.get());
    if (report && report->kind == LinkKind::Started) {
      SpawnedChild child;
      child.supervisor = std::move(supervisor);
      child.out = std::move(out_pipe);
      child.err = std::move(err_pipe);
      return child;
    }
    const bool failed_start = report && report->kind == LinkKind::SpawnFailed;
    if (failed_start && sent) {
      SupervisorPool::all().give(std::move(supervisor));  // idle again
    } else {
      retire(std::move(supervisor));
    }
    return std::unexpected(
        spawn_error(failed_start ? os_text(report->value) : "the command's supervisor ended at its start"));
  }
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

// One pipe of the child's. We keep a copy of its write end while the child runs, so the pipe
// wakes us for data only, never for the child closing it: the child's exit (its pidfd) ends the
// wait, and the rest is drained after our copy is closed.
struct Reader {
  std::optional<asio::posix::stream_descriptor> descriptor;
  UniqueFd write_end;
  // Uninitialised, allocated on the first read: most children write little, and zeroing the
  // chunk costs more than reading it.
  std::unique_ptr<char[]> buffer;
  CapturedStream stream;
  std::size_t cap = 0;
  bool eof = false;
  int error = 0;

  char* chunk() {
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
    return buffer.get();
  }
};

asio::awaitable<void> read_stream(Reader& reader) {
  if (!reader.descriptor) co_return;
  char* buffer = reader.chunk();
  for (;;) {
    auto [ec, n] = co_await reader.descriptor->async_read_some(asio::buffer(buffer, kReadChunk),
                                                               asio::as_tuple(asio::use_awaitable));
    if (n > 0) keep_bytes(reader.stream, buffer, n, reader.cap);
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
  char* buffer = reader.chunk();
  std::size_t budget = std::max<std::size_t>(reader.cap, 1) + 4 * kReadChunk;
  const int fd = reader.descriptor->native_handle();
  while (budget > 0) {
    ssize_t n = ::read(fd, buffer, std::min(kReadChunk, budget));
    if (n > 0) {
      keep_bytes(reader.stream, buffer, static_cast<std::size_t>(n), reader.cap);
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
  // The run ends with the supervisor's report on the command's exit.
  asio::posix::stream_descriptor* link = nullptr;
  std::optional<LinkMessage> report;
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

// Returns when the supervisor has sent the command's status, or has ended without it.
asio::awaitable<void> wait_report(Run& run) {
  co_await wait_until(run, *run.link, [&run] {
    LinkMessage message;
    const ssize_t got = ::recv(run.link->native_handle(), &message, sizeof message, MSG_DONTWAIT);
    if (got == sizeof message) run.report = message;
    if (got >= 0 && got != sizeof message && got != 0) run.wait_error = EPROTO;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) run.wait_error = errno;
    return got >= 0 || run.wait_error != 0;
  });
}

// Returns when the command has ended, or when reading a pipe failed. The pipes end only by an
// error while we hold their write ends.
asio::awaitable<void> collect(Run& run) {
  if (!run.out.descriptor && !run.err.descriptor) {
    co_await wait_report(run);
    co_return;
  }
  auto first = co_await (read_pipes(run) || wait_report(run));
  if (first.index() == 0 && !run.out.error && !run.err.error) co_await wait_report(run);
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
  auto spawned = spawn_child(command);
  if (!spawned) co_return std::unexpected(spawned.error());
  const auto start = Clock::now();

  Run run;
  // Declared after `run`: the tree is ended and the supervisor reaped before the fds close.
  ChildGuard guard(spawned->supervisor.pid, std::move(spawned->supervisor.link), std::move(spawned->supervisor.stack));
  try {
    run.link = &guard.watch(ex);
    attach(run.out, spawned->out, ex);
    attach(run.err, spawned->err, ex);
  } catch (const std::exception& e) {
    co_return std::unexpected(ProcessError{ProcessErrorKind::Io, e.what()});
  }
  run.out.cap = command.stdout_cap;
  run.err.cap = command.stderr_cap;

  bool timed_out = false;
  std::string failure;
  try {
    if (auto deadline = command.timeout ? deadline_after(start, *command.timeout) : std::nullopt) {
      asio::steady_timer timer(ex, *deadline);
      auto winner = co_await (collect(run) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      timed_out = winner.index() == 1 && !std::get<0>(std::get<1>(winner));
    } else {
      co_await collect(run);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }

  // From here on the child is ended and reaped also after a cancellation.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto state = co_await asio::this_coro::cancellation_state;
  std::optional<ProcessError> error;
  if (state.cancelled() != asio::cancellation_type::none) {
    error = ProcessError{ProcessErrorKind::Cancelled, "cancelled"};
  } else if (timed_out) {
    error = ProcessError{ProcessErrorKind::Timeout, "timed out"};
  } else if (run.out.error || run.err.error || run.wait_error) {
    const int err = run.out.error ? run.out.error : (run.err.error ? run.err.error : run.wait_error);
    error = ProcessError{ProcessErrorKind::Io, os_text(err)};
  } else if (!failure.empty()) {
    error = ProcessError{ProcessErrorKind::Io, failure};
  } else if (!run.report || run.report->kind != LinkKind::Exited) {
    // Without its status the run's outcome is unknown: never reported as a success.
    error = ProcessError{ProcessErrorKind::Io, "the command's supervisor ended without its status"};
  }
  if (error) {
    (void)co_await close_and_reap(guard);
    co_return std::unexpected(std::move(*error));
  }

  // The command has ended: its tree is gone (or kept by the lingering supervisor), and what it
  // wrote is in the pipes.
  drain_stream(run.out);
  drain_stream(run.err);
  const LinkMessage report = *run.report;
  if (command.leftovers == ProcessLeftovers::EndWithApplication) {
    if (auto now = guard.try_reap(); now && !*now) guard.hand_over();
  } else if (report.idle) {
    guard.give_back();
  } else {
    (void)co_await close_and_reap(guard);
  }
  co_return output_of(std::move(run), report.value, Clock::now() - start);
}

}  // namespace

asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(ProcessCommand command) {
  try {
    auto ex = co_await asio::this_coro::executor;
    // The pipe readers, the exit wait and the timer of one child share a strand, so their
    // completions and cancellations never run at the same time on a multi-threaded runtime.
    co_return co_await run_on(asio::make_strand(ex), run_on_strand(std::move(command)));
  } catch (const std::exception& e) {
    co_return std::unexpected(ProcessError{ProcessErrorKind::Cancelled, e.what()});
  }
}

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

std::vector<std::pair<std::string, std::string>> current_environment() {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    vars.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return vars;
}

std::optional<std::chrono::nanoseconds> saturating_millis(std::uint64_t millis) noexcept {
  constexpr std::uint64_t max_millis =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max()) / 1'000'000;
  if (millis > max_millis) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

}  // namespace vessamond
