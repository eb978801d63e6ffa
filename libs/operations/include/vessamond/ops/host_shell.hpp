#pragma once

// The host command runner of shell.execute and script.execute.
//
// The interpreter runs with the text as one argument: shell is "/bin/sh -c TEXT" (it stands in
// for PowerShell), bash "-c", python3 "-c" and node "-e", the last three found on PATH. The
// child runs in a process group of its own that is killed when the run ends in any way
// (finished, time-out, abandoned), so nothing it started outlives the run; a background process
// that keeps a pipe open does not delay the result. Each stream is capped at 1 MiB while read.
//
// Failures are texts: "命令执行超过 {} 毫秒", "输出内容超过 1048576 字节", a text longer than the
// kernel takes as one argument, or the operating system's text (e.g. a missing interpreter).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vessamond/base/process.hpp"
#include "vessamond/model/custom_operation.hpp"

namespace vessamond::ops {

inline constexpr std::uint64_t kHostOutputLimit = 1048576;
// Linux refuses a single argument of 32 pages or more (its terminating NUL included).
inline constexpr std::size_t kHostArgumentLimit = 131071;

struct HostShellOutput {
  std::string stdout_text;  // UTF-8, invalid sequences replaced; untrimmed
  std::string stderr_text;
  std::int32_t status = 0;  // the exit code; 128 + signal number when a signal ended it
};

boost::asio::awaitable<std::expected<HostShellOutput, std::string>> run_host_shell(
    std::string text, std::uint64_t timeout_ms, model::ScriptInterpreter interpreter);

// The child-process command of the interpreter with the text as its one last argument, both
// streams capped at kHostOutputLimit, no time limit yet; the same refusals as run_host_shell
// for a text too long for one argument or a missing interpreter.
std::expected<ProcessCommand, std::string> host_interpreter_command(model::ScriptInterpreter interpreter,
                                                                    std::string text);

}  // namespace vessamond::ops
