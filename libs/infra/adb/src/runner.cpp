/*
 * Runs adb as a child process inside a coroutine and turns the outcome into a value or an
 * AdbError. The layers get stricter as they stack: run_adb_process gives raw bytes with the exit
 * code, run_adb_checked turns a non-zero exit into an error, and run_adb_text also converts the
 * bytes to UTF-8. The two device functions put the serial in front of the arguments and enter at
 * different layers. adb_device_command uses the strict text path and classifies errors, while
 * adb_device_output hands a non-zero exit back as an ordinary result.
 */
#include "vessamond/adb/runner.hpp"

#include <limits>
#include <utility>

#include "vessamond/base/perf.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"

namespace vessamond::adb {

std::uint64_t AdbDuration::as_millis() const noexcept {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t extra = nanos / 1'000'000;
  // Tested before multiplying, so the sum saturates at the maximum and cannot wrap. Part
  // milliseconds are dropped: 1 s and 1'999'999 ns give 1001.
  if (secs > (max - extra) / 1000) return max;
  return secs * 1000 + extra;
}

std::optional<std::chrono::nanoseconds> AdbDuration::as_chrono() const noexcept {
  // One second is held back from the largest whole count, 9223372036, so that adding a nanosecond
  // part below one second cannot overflow the signed total.
  constexpr auto max_secs =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 1'000'000'000) - 1;
  if (secs > max_secs) return std::nullopt;
  return std::chrono::seconds(static_cast<std::int64_t>(secs)) + std::chrono::nanoseconds(nanos);
}

ProcessCommand new_adb_command(const std::filesystem::path& executable) {
  ProcessCommand command;
  command.program = executable;
  command.stdout_cap = kAdbOutputLimit;
  command.stderr_cap = kAdbOutputLimit;
  // The adb server that a command starts when none runs leaves the command's group: it serves
  // the commands after it and ends with the application.
  command.leftovers = ProcessLeftovers::EndWithApplication;
  return command;
}

AdbError adb_error_from_process(const ProcessError& error, AdbDuration timeout) {
  // The message carries the limit that was asked for, not the time that passed. Every other kind
  // of process error becomes spawn_failed with its own text.
  if (error.kind == ProcessErrorKind::Timeout) return AdbError::timeout(timeout.as_millis());
  return AdbError::spawn_failed(error.message);
}

std::int32_t adb_exit_code(const ProcessOutput& output) noexcept { return static_cast<std::int32_t>(output.exit_code); }

AdbTask<AdbOutput> run_adb_process(AdbCommand command) {
  const PerfSpan span = perf_span_start("adb.command");
  ProcessCommand process = new_adb_command(command.executable);
  // Only the arguments are moved out of the command; its timeout is read again below when an error
  // is built.
  process.args = std::move(command.arguments);
  process.timeout = command.timeout.as_chrono();
  auto result = co_await run_process(std::move(process));
  if (!result) {
    perf_span_finish(span, std::nullopt, std::nullopt);
    co_return std::unexpected(adb_error_from_process(result.error(), command.timeout));
  }
  perf_span_finish(span, std::nullopt, result->out.total + result->err.total);
  // One stream over its cap fails the whole run, even with exit code 0, so cut-off output does not
  // reach a caller as if it were complete.
  if (result->out.exceeded || result->err.exceeded) {
    co_return std::unexpected(AdbError::output_too_large(kAdbOutputLimit));
  }
  AdbOutput output;
  output.stdout_bytes = std::move(result->out.bytes);
  output.stderr_bytes = std::move(result->err.bytes);
  output.exit_code = adb_exit_code(*result);
  co_return output;
}

AdbTask<std::string> run_adb_checked(AdbCommand command) {
  auto output = co_await run_adb_process(std::move(command));
  if (!output) co_return std::unexpected(std::move(output.error()));
  // From here on only stderr explains the failure and stdout is dropped. With exit code 1 and "
  // rm: busy \n" on stderr, the error holds 1 and "rm: busy".
  if (output->exit_code != 0) {
    const std::string text = utf8_lossy(output->stderr_bytes);
    co_return std::unexpected(AdbError::command_failed(output->exit_code, std::string(trim_white_space(text))));
  }
  co_return std::move(output->stdout_bytes);
}

AdbTask<std::string> run_adb_text(AdbCommand command) {
  auto bytes = co_await run_adb_checked(std::move(command));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return utf8_lossy(*bytes);
}

namespace {

AdbCommand device_command(const AdbClient& client, const std::string& serial, std::vector<std::string> arguments,
                          AdbDuration timeout) {
  AdbCommand command;
  command.executable = client.executable();
  command.arguments.reserve(arguments.size() + 2);
  // The serial option belongs to adb itself, so it has to come before the subcommand in the
  // arguments.
  command.arguments.push_back("-s");
  command.arguments.push_back(serial);
  for (auto& a : arguments) command.arguments.push_back(std::move(a));
  command.timeout = timeout;
  return command;
}

}  // namespace

AdbTask<std::string> adb_device_command(AdbClient client, std::string serial, std::vector<std::string> arguments,
                                        AdbDuration timeout) {
  AdbCommand command = device_command(client, serial, std::move(arguments), timeout);
  auto text = co_await run_adb_text(std::move(command));
  if (!text) co_return std::unexpected(classify_adb_error(serial, std::move(text.error())));
  co_return std::move(*text);
}

AdbTask<AdbTextOutput> adb_device_output(AdbClient client, std::string serial, std::vector<std::string> arguments,
                                         AdbDuration timeout) {
  AdbCommand command = device_command(client, serial, std::move(arguments), timeout);
  auto output = co_await run_adb_process(std::move(command));
  // Process errors pass through unclassified here, unlike in adb_device_command.
  if (!output) co_return std::unexpected(std::move(output.error()));
  co_return AdbTextOutput{utf8_lossy(output->stdout_bytes), utf8_lossy(output->stderr_bytes), output->exit_code};
}

}  // namespace vessamond::adb
