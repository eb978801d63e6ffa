#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vessamond/adb/client.hpp"
#include "vessamond/adb/runner.hpp"

namespace vessamond::adb {

inline constexpr AdbDuration kDeviceQueryTimeout = AdbDuration::seconds(8);
inline constexpr std::uint64_t kDeviceFileLimit = 67108864;

// One property, trimmed; answered from the client's property list when one is cached.
AdbTask<std::string> adb_getprop(AdbClient client, std::string serial, std::string name);

// Loads the device's whole property list into the client's cache (unless cached) and returns
// its size. An empty list is not cached.
AdbTask<std::uint64_t> adb_load_properties(AdbClient client, std::string serial);

// "[name]: [value]" -> (name, value).
std::optional<std::pair<std::string, std::string>> parse_getprop_line(std::string_view line);

// Runs `sh -c <script>` on the device; any exit code is a result. Both streams capped at 1 MiB.
AdbTask<AdbTextOutput> adb_shell_script(AdbClient client, std::string serial, std::string script, AdbDuration timeout);

// adb_shell_script with `input` fed to the device shell's standard input (adb forwards it),
// for data that must not be part of any command line.
AdbTask<AdbTextOutput> adb_shell_script_with_input(AdbClient client, std::string serial, std::string script,
                                                   std::optional<std::string> input, AdbDuration timeout);

// The text as one single-quoted POSIX shell word.
std::string shell_quote(std::string_view text);

// Pulls a device file (at most 64 MiB) through a temporary host folder.
AdbTask<std::string> adb_pull_file(AdbClient client, std::string serial, std::string device_path, AdbDuration timeout);

// adb_pull_file with an 8 s time-out, cached per (serial, path).
AdbTask<std::string> adb_read_file(AdbClient client, std::string serial, std::string device_path);

// "test -e", cached per (serial, path).
AdbTask<bool> adb_path_exists(AdbClient client, std::string serial, std::string device_path);

// "test -f", never cached.
AdbTask<bool> adb_is_file(AdbClient client, std::string serial, std::string device_path);

// "rm -f"; leaves every cache as it is.
AdbTask<void> adb_remove_remote_file(AdbClient client, std::string serial, std::string device_path);

// Forgets every cached answer about one device.
void adb_invalidate_device(const AdbClient& client, std::string_view serial);

}  // namespace vessamond::adb
