#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/adb/client.hpp"
#include "vessamond/adb/error.hpp"
#include "vessamond/base/process.hpp"

namespace vessamond::adb {

inline constexpr std::uint64_t kAdbOutputLimit = 1048576;

// A time-out of whole seconds and nanoseconds.
struct AdbDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr AdbDuration seconds(std::uint64_t s) noexcept { return {s, 0}; }
  static constexpr AdbDuration millis(std::uint64_t ms) noexcept {
    return {ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000)};
  }
  // secs * 1000 + nanos / 1000000, saturating.
  std::uint64_t as_millis() const noexcept;
  // None when it does not fit a deadline.
  std::optional<std::chrono::nanoseconds> as_chrono() const noexcept;

  bool operator==(const AdbDuration&) const = default;
};

struct AdbCommand {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  AdbDuration timeout;
};

struct AdbOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::int32_t exit_code = 0;
};

struct AdbTextOutput {
  std::string stdout_text;  // UTF-8 with replacement, untrimmed
  std::string stderr_text;
  std::int32_t exit_code = 0;
};

template <class T>
using AdbTask = boost::asio::awaitable<std::expected<T, AdbError>>;

// A child-process command for adb; the caller adds arguments, streams and time-out.
ProcessCommand new_adb_command(const std::filesystem::path& executable);

// Runs adb with both streams captured (each at most 1 MiB) under the "adb.command" perf span.
// A non-zero exit code is not an error here.
AdbTask<AdbOutput> run_adb_process(AdbCommand command);

// stdout of a run that exited with 0; else CommandFailed with the trimmed stderr.
AdbTask<std::string> run_adb_checked(AdbCommand command);

// run_adb_checked, stdout decoded as UTF-8 with replacement.
AdbTask<std::string> run_adb_text(AdbCommand command);

// "-s", serial, then `arguments`; errors through classify_adb_error.
AdbTask<std::string> adb_device_command(AdbClient client, std::string serial, std::vector<std::string> arguments,
                                        AdbDuration timeout);

// "-s", serial, then `arguments`, whatever the exit code.
AdbTask<AdbTextOutput> adb_device_output(AdbClient client, std::string serial, std::vector<std::string> arguments,
                                         AdbDuration timeout);

// Process-layer failures as adb errors (Timeout names `timeout`).
AdbError adb_error_from_process(const ProcessError& error, AdbDuration timeout);

// Exit code of a finished child as adb reports it.
std::int32_t adb_exit_code(const ProcessOutput& output) noexcept;

}  // namespace vessamond::adb
