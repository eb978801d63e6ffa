#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vessamond::adb {

enum class AdbErrorKind {
  NotFound,
  NotExecutable,
  Timeout,
  CommandFailed,
  OutputTooLarge,
  DeviceFileTooLarge,
  DeviceState,
  SpawnFailed,
  LocalIo,
  InvalidArgument,
};

// The one error of the device bridge. Which fields carry the payload depends on the kind:
//   NotExecutable: text = path            Timeout: amount = milliseconds
//   CommandFailed: code, text = stderr    OutputTooLarge, DeviceFileTooLarge: amount = limit
//   DeviceState: serial, state            SpawnFailed, LocalIo, InvalidArgument: text
struct AdbError {
  AdbErrorKind kind = AdbErrorKind::NotFound;
  std::string text;
  std::string serial;
  std::string state;  // "unauthorized", "offline", "missing" or "unknown"
  std::int32_t code = 0;
  std::uint64_t amount = 0;

  static AdbError not_found();
  static AdbError not_executable(std::string path);
  static AdbError timeout(std::uint64_t millis);
  static AdbError command_failed(std::int32_t code, std::string stderr_text);
  static AdbError output_too_large(std::uint64_t limit);
  static AdbError device_file_too_large(std::uint64_t limit);
  static AdbError device_state(std::string serial, std::string state);
  static AdbError spawn_failed(std::string text);
  static AdbError local_io(std::string text);
  static AdbError invalid_argument(std::string text);

  // The display text, e.g. "ADB command failed (1): boom".
  std::string message() const;

  bool operator==(const AdbError&) const = default;
};

std::string format_adb_error(const AdbError& error);

// A failed command whose stderr says the device is unauthorized, offline or missing becomes
// DeviceState for `serial`; every other error is returned unchanged.
AdbError classify_adb_error(std::string_view serial, AdbError error);

}  // namespace vessamond::adb
