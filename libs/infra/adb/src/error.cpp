/*
 * Builds the adb error values, words them for display and recognises device trouble in the stderr
 * of failed commands. One struct serves all kinds: a factory sets the kind and just the fields
 * that kind needs, and message() reads those same fields back. Classification works afterwards on
 * a finished error, replacing a general command failure with a device state where the text gives
 * one away.
 */
#include "vessamond/adb/error.hpp"

#include <utility>

#include <fmt/format.h>

#include "vessamond/base/text.hpp"

namespace vessamond::adb {

// No field is set, so the struct's default values alone decide what this error is.
AdbError AdbError::not_found() { return AdbError{}; }

AdbError AdbError::not_executable(std::string path) {
  AdbError e;
  e.kind = AdbErrorKind::NotExecutable;
  e.text = std::move(path);
  return e;
}

// The amount field changes meaning with the kind: milliseconds here, bytes for the two size
// limits.
AdbError AdbError::timeout(std::uint64_t millis) {
  AdbError e;
  e.kind = AdbErrorKind::Timeout;
  e.amount = millis;
  return e;
}

// The text should be the command's stderr, since classify_adb_error searches it for known phrases.
AdbError AdbError::command_failed(std::int32_t code, std::string stderr_text) {
  AdbError e;
  e.kind = AdbErrorKind::CommandFailed;
  e.code = code;
  e.text = std::move(stderr_text);
  return e;
}

AdbError AdbError::output_too_large(std::uint64_t limit) {
  AdbError e;
  e.kind = AdbErrorKind::OutputTooLarge;
  e.amount = limit;
  return e;
}

AdbError AdbError::device_file_too_large(std::uint64_t limit) {
  AdbError e;
  e.kind = AdbErrorKind::DeviceFileTooLarge;
  e.amount = limit;
  return e;
}

AdbError AdbError::device_state(std::string serial, std::string state) {
  AdbError e;
  e.kind = AdbErrorKind::DeviceState;
  e.serial = std::move(serial);
  e.state = std::move(state);
  return e;
}

AdbError AdbError::spawn_failed(std::string text) {
  AdbError e;
  e.kind = AdbErrorKind::SpawnFailed;
  e.text = std::move(text);
  return e;
}

AdbError AdbError::local_io(std::string text) {
  AdbError e;
  e.kind = AdbErrorKind::LocalIo;
  e.text = std::move(text);
  return e;
}

AdbError AdbError::invalid_argument(std::string text) {
  AdbError e;
  e.kind = AdbErrorKind::InvalidArgument;
  e.text = std::move(text);
  return e;
}

std::string AdbError::message() const {
  // A new kind needs a branch here as well as a factory. There is no default branch, so compilers
  // that warn about unhandled enumerators can point it out; otherwise its message would be empty.
  switch (kind) {
    case AdbErrorKind::NotFound:
      return "ADB executable was not found";
    case AdbErrorKind::NotExecutable:
      return "ADB path is not an executable file: " + text;
    case AdbErrorKind::Timeout:
      return fmt::format("ADB command timed out after {}ms", amount);
    case AdbErrorKind::CommandFailed:
      return fmt::format("ADB command failed ({}): {}", code, text);
    case AdbErrorKind::OutputTooLarge:
      return fmt::format("ADB output exceeded {} bytes", amount);
    case AdbErrorKind::DeviceFileTooLarge:
      return fmt::format("ADB device file exceeded {} bytes", amount);
    case AdbErrorKind::DeviceState:
      return "device " + serial + " is " + state;
    case AdbErrorKind::SpawnFailed:
      return "failed to start ADB: " + text;
    case AdbErrorKind::LocalIo:
      return "local ADB file operation failed: " + text;
    case AdbErrorKind::InvalidArgument:
      return "invalid typed ADB argument: " + text;
  }
  return {};
}

std::string format_adb_error(const AdbError& error) { return error.message(); }

namespace {

// Expects lowercase text, as the phrases are compared as they stand. The result is a string
// literal, or null when no phrase fits.
const char* state_of_stderr(std::string_view lowered) {
  auto has = [lowered](std::string_view needle) { return lowered.find(needle) != std::string_view::npos; };
  // The tests run in order and the first match wins, so text that mentions both authorization and
  // an offline device counts as unauthorized.
  if (has("unauthorized") || has("still authorizing")) return "unauthorized";
  if (has("device offline") || has("transport is closing") || has("transport error")) {
    return "offline";
  }
  // adb may put the serial between the words, as in "device 'abc' not found", so the two halves
  // are looked for separately.
  if (has("no devices/emulators found") || (has("device '") && has("not found")) || has("device not found")) {
    return "missing";
  }
  return nullptr;
}

}  // namespace

// Errors of other kinds pass through unchanged. A failure with the text "error: device offline"
// for serial abc becomes "device abc is offline"; its exit code and original stderr are not
// carried over. Without a known phrase the command failure is kept whole.
AdbError classify_adb_error(std::string_view serial, AdbError error) {
  if (error.kind != AdbErrorKind::CommandFailed) return error;
  const std::string lowered = ascii_lowercase(error.text);
  if (const char* state = state_of_stderr(lowered)) {
    return AdbError::device_state(std::string(serial), state);
  }
  return error;
}

}  // namespace vessamond::adb
