/*
 * Builds and runs a script through an interpreter on the host and turns the finished process into
 * text output or an error text. The command builder checks the script's size, picks the program
 * and flag, and sets the output caps; the runner adds the time limit and awaits the process. A
 * non-zero exit code is not an error here but is passed on as the status.
 */
#include "vessamond/ops/host_shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "vessamond/base/process.hpp"
#include "vessamond/base/utf8.hpp"

namespace vessamond::ops {

namespace {

// A directory can also pass the X_OK check, hence the test for a regular file. stat follows links,
// so a link to an executable counts.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable `name` in PATH; empty entries (the current folder) are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is treated like an empty one and finds nothing.
  std::string_view entries = path ? path : "";
  while (!entries.empty()) {
    const auto colon = entries.find(':');
    std::string_view entry = entries.substr(0, colon);
    // Moves on before the checks, so `continue` cannot revisit an entry: "/a::/b" tries /a, then
    // /b.
    entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
    if (entry.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// `flag` is a view, so it must refer to text that lives on, as the string literals used below do.
struct Launch {
  std::filesystem::path program;
  std::string_view flag;
};

std::expected<Launch, std::string> launch_of(model::ScriptInterpreter interpreter) {
  using model::ScriptInterpreter;
  if (interpreter == ScriptInterpreter::Shell) return Launch{"/bin/sh", "-c"};
  // The enum value is the index, so the name table must keep the enum's order.
  const std::string_view name = model::kScriptInterpreterNames[static_cast<std::size_t>(interpreter)];
  auto program = find_on_path(name);
  if (!program) return std::unexpected(std::generic_category().message(ENOENT));
  return Launch{std::move(*program), interpreter == ScriptInterpreter::Node ? "-e" : "-c"};
}

}  // namespace

std::expected<ProcessCommand, std::string> host_interpreter_command(model::ScriptInterpreter interpreter,
                                                                    std::string text) {
  // The script travels as a single argument, so its size is checked before any interpreter is
  // looked up. Exactly the limit is still accepted.
  if (text.size() > kHostArgumentLimit) {
    return std::unexpected(fmt::format("命令或脚本超过 {} 字节，无法作为一个参数交给解释器", kHostArgumentLimit));
  }
  auto launch = launch_of(interpreter);
  if (!launch) return std::unexpected(std::move(launch.error()));
  ProcessCommand command;
  command.program = std::move(launch->program);
  command.args = {std::string(launch->flag), std::move(text)};
  // host_output names this same limit when a cap is exceeded, so both places must change together.
  command.stdout_cap = kHostOutputLimit;
  command.stderr_cap = kHostOutputLimit;
  return command;
}

namespace {

std::expected<HostShellOutput, std::string> host_output(std::expected<ProcessOutput, ProcessError> finished,
                                                        std::uint64_t timeout_ms) {
  if (!finished) {
    if (finished.error().kind == ProcessErrorKind::Timeout) {
      return std::unexpected(fmt::format("命令执行超过 {} 毫秒", timeout_ms));
    }
    return std::unexpected(std::move(finished.error().message));
  }
  // Cut output is refused whole rather than returned as if complete, even when just one stream ran
  // over.
  if (finished->out.exceeded || finished->err.exceeded) {
    return std::unexpected(fmt::format("输出内容超过 {} 字节", kHostOutputLimit));
  }
  HostShellOutput output;
  output.stdout_text = utf8_lossy(finished->out.bytes);
  output.stderr_text = utf8_lossy(finished->err.bytes);
  output.status = static_cast<std::int32_t>(finished->exit_code);
  return output;
}

using HostRun = boost::asio::awaitable<std::expected<HostShellOutput, std::string>>;

// run_host_shell is a plain function, so an early error needs a coroutine to carry it as an
// awaitable.
HostRun refusal(std::string text) { co_return std::unexpected(std::move(text)); }

// The frame holds the run, not its command: under 1 KiB, it stays on malloc's fast path.
HostRun host_run(boost::asio::awaitable<std::expected<ProcessOutput, ProcessError>> run, std::uint64_t timeout_ms) {
  co_return host_output(co_await std::move(run), timeout_ms);
}

}  // namespace

boost::asio::awaitable<std::expected<HostShellOutput, std::string>> run_host_shell(
    std::string text, std::uint64_t timeout_ms, model::ScriptInterpreter interpreter) {
  auto command = host_interpreter_command(interpreter, std::move(text));
  if (!command) return refusal(std::move(command.error()));
  // The builder sets no timeout; `timeout_ms` is also passed on separately for the error text.
  command->timeout = saturating_millis(timeout_ms);
  return host_run(run_process(std::move(*command)), timeout_ms);
}

}  // namespace vessamond::ops
