#include "vessamond/base/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process_job.hpp"
#include "process_pool.hpp"
#include "supervisor_link.hpp"
#include "vessamond/base/deadline.hpp"
#include "vessamond/base/run_on.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/unique_fd.hpp"

// One run of a command: its pipes read while it runs, the supervisor's reports, the limit and
// cancellation. The job is in process_job.cpp, the supervisors in process_pool.cpp.

namespace vessamond {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using process_detail::ChildGuard;
using process_detail::Clock;
using process_detail::Pipe;
using process_detail::spawn_error;
using supervisor::Report;
using supervisor::ReportKind;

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
  // The supervisor's report: the command's exit, or why it did not start.
  asio::posix::stream_descriptor* link = nullptr;
  std::optional<Report> report;
  bool ready = false;  // its Ready report came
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

// Waits for `work` or for `deadline`, whichever comes first: true when the deadline did.
template <class Work>
asio::awaitable<bool> deadline_came_first(Work work, Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto winner = co_await (std::move(work) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return winner.index() == 1 && !std::get<0>(std::get<1>(winner));
}

// Reads the command's output until the supervisor reports its end (or its failure to start), or
// until reading a pipe fails. The pipes end only by an error while we hold their write ends.
asio::awaitable<void> read_output_until_report(Run& run) {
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
  // The limit counts from the request: a supervisor that never answers is the step's time-out.
  const auto start = Clock::now();
  const std::optional<Clock::time_point> deadline =
      command.timeout ? deadline_after(start, *command.timeout) : std::nullopt;
  auto prepared = process_detail::prepare(command);
  if (!prepared) co_return std::unexpected(prepared.error());
  auto sent = process_detail::send_to_supervisor(*prepared);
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
  std::string failure;
  try {
    if (deadline) {
      timed_out = co_await deadline_came_first(read_output_until_report(run), *deadline);
    } else {
      co_await read_output_until_report(run);
    }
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
    co_await close_and_end(guard);
    co_return std::unexpected(std::move(*error));
  }

  // The command has ended: its tree is gone (or kept by the supervisor), and what it wrote is in
  // the pipes.
  drain_stream(run.out);
  drain_stream(run.err);
  const Report report = *run.report;
  if (command.leftovers == ProcessLeftovers::EndWithApplication) {
    guard.keep();
  } else if (report.left != 0) {
    guard.retire();
  } else {
    guard.give_back();
  }
  co_return output_of(std::move(run), report.value, Clock::now() - start);
}

// The pipe readers, the exit wait and the timer of one child share a strand, so their
// completions and cancellations never run at the same time on a multi-threaded runtime. It sits
// on the io_context beneath the caller's executor: a strand of an io_context's executor fits
// inside an any_io_executor, where a strand of an any_io_executor is allocated each time one is
// made of it (at every wait). Its frame
// holds the run, not the command: under 1 KiB, it stays on malloc's fast path.
asio::awaitable<std::expected<ProcessOutput, ProcessError>> on_own_strand(
    asio::awaitable<std::expected<ProcessOutput, ProcessError>> run) {
  try {
    auto ex = co_await asio::this_coro::executor;
    co_return co_await run_on(strand_beside(ex), std::move(run));
  } catch (const std::exception& e) {
    co_return std::unexpected(ProcessError{ProcessErrorKind::Cancelled, e.what()});
  }
}

}  // namespace

asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(ProcessCommand command) {
  return on_own_strand(run_on_strand(std::move(command)));
}

std::expected<void, std::string> start_child_processes(std::optional<std::filesystem::path> supervisor_program) {
  if (auto keeper = process_detail::start_keeper(std::move(supervisor_program)); !keeper) return keeper;
  // One supervisor, ready for the first command: what is wrong with the program shows here.
  auto started = process_detail::start_supervisor();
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
    process_detail::give_back(std::move(*started));
    return {};
  }
  process_detail::retire(std::move(*started), Clock::now());
  if (got == static_cast<ssize_t>(sizeof report) && report.kind == ReportKind::StartFailed) {
    return std::unexpected("the supervisor cannot keep its command's tree: " + os_text(report.value));
  }
  return std::unexpected(got < 0 ? "the supervisor program did not answer"
                                 : "the supervisor program ended at its start");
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

std::optional<std::chrono::nanoseconds> saturating_millis(std::uint64_t millis) noexcept {
  constexpr std::uint64_t max_millis =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max()) / 1'000'000;
  if (millis > max_millis) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

}  // namespace vessamond
