#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vessamond/adb/client.hpp"
#include "vessamond/adb/runner.hpp"

namespace vessamond::adb {

inline constexpr std::uint64_t kStderrTailLimit = 1048576;
inline constexpr std::string_view kStderrTruncatedMarker = "[ADB stderr truncated]\n";

// Runs "-s <serial> <arguments>" with `folder` as working directory, stdout discarded and
// stderr in an anonymous temporary file; on a non-zero exit the device is checked again and
// the stderr tail classified.
AdbTask<void> adb_run_in_directory(AdbClient client, std::string serial, std::vector<std::string> arguments,
                                   std::filesystem::path folder, AdbDuration timeout);

// The last 1 MiB of an open file, trimmed, behind the marker when the file is longer; none when
// it cannot be read or is blank.
std::optional<std::string> read_adb_stderr_tail(int fd);

}  // namespace vessamond::adb
