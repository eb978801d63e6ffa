/*
 * Turns a command into one message for a supervisor process, sends it, and looks after that
 * supervisor until the run is over. prepare() packs the strings into a plan and opens the
 * descriptors for the three standard streams, so a failure there is reported before anything is
 * sent. send_to_supervisor() passes both over a supervisor's link; the Prepared must live until
 * then, since it lists descriptors by number and owns those made for this command. ChildGuard then
 * holds the supervisor until one of its methods hands it back to the pool's functions, with owned_
 * telling the destructor whether that is still due.
 */
#include "process_job.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vessamond/base/text.hpp"

extern char** environ;

namespace vessamond::process_detail {

namespace asio = boost::asio;

namespace {

// Both ends blocking: the read end is switched to non-blocking once it has its reactor
// descriptor (one call that the reactor then trusts), the write end is the child's as it is.
std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec, so a program started meanwhile by another thread does not inherit the write end
  // and hold back the reader's end of file.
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
      // Entries with no '=' or with an empty name are left out.
      if (eq == std::string_view::npos || eq == 0) continue;
      out.push_back(text);
    }
  }
  auto erase_name = [&out](std::string_view name) {
    std::erase_if(out, [name](std::string_view var) {
      // The '=' must follow at once: PATH matches "PATH=/bin" but not "PATHEXT=1". The size test
      // comes before the index.
      return var.starts_with(name) && var.size() > name.size() && var[name.size()] == '=';
    });
  };
  for (const auto& name : command.env_remove) erase_name(name);
  made.reserve(command.env.size());  // no reallocation: `out` views its strings
  // Set after the removals, so a name in both lists ends up set; erasing first leaves one entry
  // per name, not the inherited one beside the new one.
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
  // The offset belongs to the open file, which a sent descriptor shares: without this the receiver
  // would start reading at the end.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(errno);
  return fd;
}

// /dev/null for reading and writing, opened once it can be: a failed open (no descriptors left)
// is tried again by the next command. -1 with errno set when it cannot be opened.
int dev_null() {
  static std::atomic<int> opened{-1};
  int fd = opened.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  int none = -1;
  // Two threads may both have opened it. The first to store wins; for the other the exchange fails
  // and puts the winner's descriptor in `none`, so it closes its own and returns that one. The
  // stored descriptor stays open for later commands.
  if (opened.compare_exchange_strong(none, fd, std::memory_order_acq_rel)) return fd;
  ::close(fd);
  return none;
}

// Hands the command to the supervisor without waiting. False when it is gone.
bool send_job(int link, const Prepared& prepared) {
  const iovec parts[2] = {{const_cast<supervisor::JobMessage*>(&prepared.job), sizeof prepared.job},
                          {const_cast<char*>(prepared.plan_text.data()), prepared.plan_text.size()}};
  int fds[supervisor::kMaxJobDescriptors];
  std::size_t count = 0;
  // The plan file goes first when there is one, then stdin, stdout and stderr: four descriptors
  // with it, three without.
  if (prepared.plan) fds[count++] = prepared.plan.get();
  for (const int stream : prepared.streams) fds[count++] = stream;
  const auto size = static_cast<ssize_t>(sizeof prepared.job + prepared.plan_text.size());
  return supervisor::send_datagram(link, parts, std::span<const int>(fds, count), MSG_DONTWAIT) == size;
}

}  // namespace

ProcessError spawn_error(std::string message) {
  return ProcessError{ProcessErrorKind::SpawnFailed, std::move(message)};
}

std::expected<Prepared, ProcessError> prepare(const ProcessCommand& command) {
  const std::string program = command.program.string();
  if (program.empty()) return std::unexpected(spawn_error("empty program path"));
  // Must outlive `env`, which views its strings, until they have been copied into the plan text.
  std::vector<std::string> made;
  const std::vector<std::string_view> env = build_environment(command, made);
  const std::string cwd = command.working_directory ? command.working_directory->string() : std::string();
  const std::string& arg0 = command.arg0.empty() ? program : command.arg0;
  // A NUL ends each part of the plan, so one inside a part would split it and shift all that
  // follow.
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
  // The order is fixed, and an unset directory still adds its terminator to keep its place. For
  // /bin/ls with argument -l and variable A=1 the parts take 8 + 1 + 8 + 3 + 4 = 24 bytes, with
  // args 2 (arg0 counts) and vars 1.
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
  // Input given but empty still gets a file of its own. A file needs nobody to feed it while the
  // command runs.
  if (command.stdin_bytes) {
    auto file = memory_file("vessamond-stdin", *command.stdin_bytes);
    if (!file) return std::unexpected(spawn_error(os_text(file.error())));
    prepared.input = std::move(*file);
    prepared.streams[0] = prepared.input.get();
  }
  // Yields a number, not ownership: a captured stream's pipe stays in `pipe`, a File descriptor
  // remains the caller's, and the null one is shared by all commands.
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

std::expected<Supervisor, ProcessError> send_to_supervisor(const Prepared& prepared) {
  for (;;) {
    std::optional<Supervisor> pooled = take_idle();
    if (!pooled) break;
    if (send_job(pooled->link.get(), prepared)) return std::move(*pooled);
    // A kill time of now gives it no grace; retiring also takes it off the pool's list of serving
    // supervisors. It does not return to the idle ones, so the loop moves on to another.
    retire(std::move(*pooled), Clock::now());
  }
  auto started = start_supervisor();
  if (!started) return std::unexpected(spawn_error(std::move(started.error())));
  // A new supervisor gets one try: its refusal is reported, not answered with another start.
  if (!send_job(started->link.get(), prepared)) {
    retire(std::move(*started), Clock::now());
    return std::unexpected(spawn_error("the supervisor program ended at its start"));
  }
  return std::move(*started);
}

ChildGuard::~ChildGuard() {
  if (owned_) retire();
}

void ChildGuard::retire() noexcept {
  owned_ = false;
  // Empties the link, so the pool's own closing step in retire() finds nothing left to signal or
  // close.
  close_job();
  process_detail::retire(release(), Clock::now() + kGrace);
}

// The descriptor is taken back from the reactor first if watch() had moved it there. The
// supervisor is continued before the link closes, since a stopped one could not react to that. The
// guard still owns it afterwards, and a second call does nothing.
void ChildGuard::close_job() noexcept {
  if (watch_) supervisor_.link = UniqueFd(watch_->release());
  watch_.reset();
  continue_then_close(supervisor_);
}

// Moves the link out of supervisor_ on the first call; later calls return the same descriptor and
// ignore `ex`. close_job() and release() put it back.
asio::posix::stream_descriptor& ChildGuard::watch(const asio::any_io_executor& ex) {
  if (!watch_) watch_.emplace(ex, supervisor_.link.release());
  return *watch_;
}

bool ChildGuard::try_end() noexcept {
  if (!has_exited(supervisor_)) return false;
  owned_ = false;
  forget(release());
  return true;
}

void ChildGuard::kill_now() noexcept {
  owned_ = false;
  // Signalled before release(), which gives away the pidfd the signal needs. Nothing waits for the
  // exit here.
  signal_supervisor(supervisor_, SIGKILL);
  forget(release());
}

void ChildGuard::give_back() noexcept {
  owned_ = false;
  // The pool keeps it only while it has room among the idle ones; otherwise it closes the link and
  // has it watched for its grace.
  process_detail::give_back(release());
}

void ChildGuard::keep() noexcept {
  owned_ = false;
  process_detail::keep(release());
}

// Leaves supervisor_ empty, so callers clear owned_ first: the destructor must not hand it over
// again.
Supervisor ChildGuard::release() noexcept {
  if (watch_) supervisor_.link = UniqueFd(watch_->release());
  watch_.reset();
  return std::move(supervisor_);
}

asio::awaitable<void> close_and_end(ChildGuard& guard) {
  guard.close_job();
  auto ex = co_await asio::this_coro::executor;
  const auto give_up = Clock::now() + kGrace;
  std::chrono::milliseconds pause(1);
  // The exit is checked before the deadline, so one that ended just in time is not killed.
  while (!guard.try_end()) {
    if (Clock::now() >= give_up) {
      guard.kill_now();
      co_return;
    }
    // Pauses grow 1, 2, 4, 8, 16, 32, then 50 ms: a quick exit is seen soon, a slow one costs few
    // wakeups. The last is cut short at give_up.
    asio::steady_timer timer(ex, std::min(Clock::now() + pause, give_up));
    // as_tuple turns a failed or cancelled wait into a result instead of an exception, so the loop
    // goes on.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace vessamond::process_detail
