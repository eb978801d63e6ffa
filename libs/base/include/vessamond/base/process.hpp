#pragma once

// Child processes on the asynchronous runtime.
//
// A child starts under a supervisor, the program `vessamond-supervisor`, the counterpart of a
// kill-on-close job: every process the child starts stays below the supervisor, whatever it does
// to its process group or session, and the whole tree ends with the run and with this process.
// A supervisor serves one child at a time and waits idle for the next once its child's tree is
// gone. The supervisors are children of one keeper (the same program, started by
// start_child_processes or the first run), which ends the tree of a supervisor that is killed,
// and everything below it when this process ends, however it ends (kill -9 and crashes
// included). The child starts in a process group of its own, with stdin from /dev/null, every
// other descriptor of ours closed, every signal at its default disposition and none blocked. Its
// output is read while it runs and kept up to a cap (cap + 1 bytes, so a caller can tell
// "exactly the cap" from "more"); the rest is read and dropped, so a flooding child cannot
// exhaust memory. The run ends when the child exits, not when its pipes close: what it wrote is
// drained then. When the child has exited, every process it left behind is killed with SIGKILL
// before the run returns (ProcessLeftovers can keep what left its group until this process
// ends). A time-out, and abandoning the awaiting coroutine (cancellation), kill the child and its
// whole tree. No wait blocks a thread of the runtime but the start of a new supervisor (a
// request to the keeper, which answers within milliseconds; a start ends within 10 s as an error
// however the keeper behaves, and a keeper that stays silent is killed and replaced). The exit
// status comes from the supervisor; a supervisor that ends without it is an Io error, never an
// exit status.
//
// What this layer reaches, and what no other code of the application may do: it signals only
// the keeper and the supervisors it started (through their pidfds, or the keeper by the pid of
// the child it has not reaped yet), and the keeper and the supervisors kill only what is below
// them. This process is no child subreaper and waits for no
// child but the keeper, so a program it starts otherwise (one opened for the user, WebKit's
// processes, a daemon a library launches) is never adopted, killed or left unreaped by it; no
// other code may make this process a subreaper (PR_SET_CHILD_SUBREAPER), wait for any child
// (waitpid(-1)) or signal a process by a pid it read from a list.
//
// The supervisor program is `vessamond-supervisor` beside the running executable, else the one
// the build made (for its tests and benchmarks), unless start_child_processes names another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vessamond {

inline constexpr std::size_t kDefaultProcessOutputCap = 1024 * 1024;

enum class ProcessStreamMode {
  Capture,  // through a pipe into ProcessOutput
  Discard,  // to /dev/null
  File,     // to the descriptor in `*_file_fd` (the caller keeps ownership)
};

// What a child leaves running when it exits.
enum class ProcessLeftovers {
  EndWithRun,  // every process of its tree ends with the run
  // Only its own process group ends with the run; what left the group (a server it started,
  // as adb starts its daemon) lives on until it ends by itself or this process ends.
  EndWithApplication,
};

struct ProcessCommand {
  std::filesystem::path program;  // run as given; no PATH search
  std::vector<std::string> args;  // argv[1...], each passed as one argument
  // argv[0]; the program path when empty.
  std::string arg0;

  // Environment: the parent's (unless inherit_environment is false), then env_remove
  // applied, then env set (a later entry for the same name wins).
  bool inherit_environment = true;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> env_remove;

  std::optional<std::filesystem::path> working_directory;

  // Standard input: /dev/null when none, else these bytes from an anonymous in-memory file
  // (never a command line or an environment string; no pipe a child could stall on).
  std::optional<std::string> stdin_bytes;

  ProcessStreamMode stdout_mode = ProcessStreamMode::Capture;
  ProcessStreamMode stderr_mode = ProcessStreamMode::Capture;
  int stdout_file_fd = -1;
  int stderr_file_fd = -1;
  std::size_t stdout_cap = kDefaultProcessOutputCap;
  std::size_t stderr_cap = kDefaultProcessOutputCap;

  ProcessLeftovers leftovers = ProcessLeftovers::EndWithRun;

  // Measured from the call; none means no limit.
  std::optional<std::chrono::nanoseconds> timeout;
};

struct CapturedStream {
  std::string bytes;        // at most cap + 1 bytes
  std::uint64_t total = 0;  // bytes the child wrote in all
  bool exceeded = false;    // total > cap

  CapturedStream() = default;
};

struct ProcessOutput {
  CapturedStream out;
  CapturedStream err;
  // The exit status when the child exited; 128 + signal number when a signal ended it.
  int exit_code = 0;
  std::optional<int> term_signal;
  std::chrono::nanoseconds elapsed{0};

  bool success() const noexcept { return exit_code == 0 && !term_signal; }
};

enum class ProcessErrorKind {
  SpawnFailed,  // the child could not be started
  Timeout,      // the time-out passed; the child was killed
  Io,           // waiting for the child or reading its pipes failed; the child was killed
  Cancelled,    // the awaiting coroutine was cancelled; the child was killed
};

struct ProcessError {
  ProcessErrorKind kind = ProcessErrorKind::SpawnFailed;
  std::string message;  // the operating system's text, or a short English description

  bool operator==(const ProcessError&) const = default;
};

// Starts the child and awaits its end. Never throws; failures are values.
boost::asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(ProcessCommand command);

// Call once at start-up: starts the keeper and one idle supervisor, and waits for their first
// reports. The text of what is wrong when the supervisor program is missing or cannot run, after
// 10 seconds at most. With `supervisor_program` that program is used instead of the usual one.
// Without this call the first run starts them.
std::expected<void, std::string> start_child_processes(
    std::optional<std::filesystem::path> supervisor_program = std::nullopt);

// Sets SIGCHLD back to its default disposition when this process inherited it ignored (or with
// SA_NOCLDWAIT), under which the kernel reaps every child itself and no child of ours leaves an
// exit status to read. Call once at start-up, before other threads exist.
void restore_child_signal_default() noexcept;

// A deadline duration for an unsigned millisecond count: none when it cannot be represented.
std::optional<std::chrono::nanoseconds> saturating_millis(std::uint64_t millis) noexcept;

}  // namespace vessamond
