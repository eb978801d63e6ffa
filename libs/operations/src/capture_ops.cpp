/*
 * Captures a screenshot, recent log lines or a service dump from one Android device and keeps the
 * capture as evidence. The three bodies follow the same order: resolve client and serial, settle
 * the inputs, ask adb_require_device about the device, run the capture under a fifteen second
 * limit, store the evidence, then build the result with the evidence ids. A failed step ends the
 * body with an error text. Only device_dumpsys accepts a nonzero exit status, the one left when
 * its output was cut at the cap.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bodies.hpp"
#include "vessamond/adb/checks.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/runner.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/ops/evidence.hpp"

namespace vessamond::ops::detail {

namespace {

constexpr adb::AdbDuration kCaptureTimeout = adb::AdbDuration::seconds(15);
constexpr std::uint32_t kDefaultLogcatLines = 500;
constexpr std::uint32_t kMaxLogcatLines = 5000;
// Exit status of a shell pipeline whose first command was ended by SIGPIPE.
constexpr std::int32_t kSigpipeStatus = 128 + 13;

std::vector<std::string> default_buffers() { return {"main", "system"}; }

std::uint32_t line_count_of(double n) {
  // The range is settled before the cast, because casting NaN or an out-of-range double to an
  // integer is undefined. The fraction is dropped: 500.9 gives 500, while 0.5 gives 0 and is then
  // refused by the limit check in device_logcat.
  if (std::isnan(n) || n <= 0) return 0;
  if (n >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// The device script of one dumpsys: pipefail keeps the dumpsys status visible behind head.
std::string dumpsys_script(std::string_view service) {
  // Without pipefail the status would be that of head, normally 0, and a failing dumpsys would
  // look like success. The service name goes into the script unquoted, so it must have been
  // validated before. The redirect drops the error output of dumpsys itself.
  return fmt::format("set -o pipefail; dumpsys {} 2>/dev/null | head -c {}", service, kDumpsysByteCap);
}

BuiltinBodyTask device_screenshot(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));
  const adb::AdbClient& client = *access->client;
  const std::string& serial = access->serial;
  if (auto ok = co_await adb::adb_require_device(client, serial); !ok) co_return failure(ok.error());

  // A fresh UUID in the name keeps two captures on the same device from writing to, or removing,
  // each other's file.
  const std::string device_file =
      fmt::format("/data/local/tmp/vessamond-screenshot-{}.png", Uuid::new_v4().to_string());
  std::vector<std::string> capture{"shell", "screencap", "-p", device_file};
  auto captured = co_await adb::adb_device_command(client, serial, std::move(capture), kCaptureTimeout);
  // A failed or timed-out screencap may still have left a partial file, so removal is tried
  // anyway. Its own outcome is ignored to keep the capture error as the one reported.
  if (!captured) {
    (void)co_await adb::adb_remove_remote_file(client, serial, device_file);
    co_return failure(captured.error());
  }
  auto bytes = co_await adb::adb_pull_file(client, serial, device_file, kCaptureTimeout);
  // Removal runs before the pull result is looked at, so a failed pull does not leave the file on
  // the device. If both fail, the pull error is reported; if only the removal fails, the operation
  // still fails and no evidence is stored.
  auto removed = co_await adb::adb_remove_remote_file(client, serial, device_file);
  if (!bytes) co_return failure(bytes.error());
  if (!removed) co_return failure(removed.error());

  auto ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::Screenshot, "设备截图", "png",
                                    "image/png", *bytes);
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  const auto length = static_cast<double>(bytes->size());
  // The value of this operation is the size in bytes, repeated under byteLength; the image itself
  // is reachable only through the evidence ids.
  auto result = success_result(*model::RuntimeValue::number(length));
  result.outputs.emplace("byteLength", *model::RuntimeValue::number(length));
  result.display_summary = fmt::format("PNG 截图，{} 字节", bytes->size());
  result.evidence_ids = std::move(*ids);
  co_return result;
}

BuiltinBodyTask device_logcat(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  // Both inputs are lenient: anything unreadable means the default.
  auto listed = required_string_list_input(invocation.inputs, "buffers");
  std::vector<std::string> buffers = listed ? std::move(*listed) : default_buffers();
  auto number = required_number_input(invocation.inputs, "maxLines");
  // The default replaces only a number that could not be read. A readable 0 or -3 becomes 0 and is
  // refused below.
  const std::uint32_t lines = number ? line_count_of(*number) : kDefaultLogcatLines;

  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));
  if (lines < 1 || lines > kMaxLogcatLines) {
    co_return failure(adb::AdbError::invalid_argument(
        fmt::format("logcat line limit must be between 1 and {}: {}", kMaxLogcatLines, lines)));
  }
  // A list that was given but is empty also means main and system.
  if (buffers.empty()) buffers = default_buffers();
  for (const std::string& buffer : buffers) {
    // Every buffer name is checked before the device is contacted, so one bad name stops the whole
    // capture.
    if (auto ok = adb::validate_logcat_buffer(buffer); !ok) co_return failure(ok.error());
  }
  const adb::AdbClient& client = *access->client;
  if (auto ok = co_await adb::adb_require_device(client, access->serial); !ok) co_return failure(ok.error());

  // -d makes logcat dump and exit instead of following the log, and -t keeps the most recent
  // lines. With the defaults the arguments after the serial are: logcat -d -b main -b system -t
  // 500.
  std::vector<std::string> arguments{"-s", access->serial, "logcat", "-d"};
  for (const std::string& buffer : buffers) {
    arguments.push_back("-b");
    arguments.push_back(buffer);
  }
  arguments.push_back("-t");
  arguments.push_back(std::to_string(lines));
  adb::AdbCommand command{client.executable(), std::move(arguments), kCaptureTimeout};
  auto output = co_await adb::run_adb_checked(std::move(command));
  if (!output) co_return failure(adb::classify_adb_error(access->serial, std::move(output.error())));

  auto ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::Logcat, "Android Logcat", "log",
                                    "text/plain; charset=utf-8", *output);
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  // The evidence above holds the bytes as they came; the value and stdout carry this UTF-8 decoded
  // copy, in which invalid bytes are replaced.
  std::string text = utf8_lossy(*output);
  auto result = success_result(model::RuntimeValue::string(text));
  result.stdout_text = std::move(text);
  result.evidence_ids = std::move(*ids);
  co_return result;
}

BuiltinBodyTask device_dumpsys(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto service = required_string_input(invocation.inputs, "service");
  if (!service) co_return std::unexpected(std::move(service.error()));
  // This check has to come before dumpsys_script, which pastes the name into shell text.
  if (auto ok = adb::validate_dumpsys_service(*service); !ok) co_return failure(ok.error());
  const adb::AdbClient& client = *access->client;
  if (auto ok = co_await adb::adb_require_device(client, access->serial); !ok) co_return failure(ok.error());

  auto output = co_await adb::adb_shell_script(client, access->serial, dumpsys_script(*service), kCaptureTimeout);
  if (!output) co_return failure(output.error());
  std::string text = std::move(output->stdout_text);
  const bool at_cap = text.size() >= kDumpsysByteCap;
  // A dumpsys ended by the broken pipe once head had its bytes is a truncated success.
  const bool cut_off = output->exit_code == kSigpipeStatus && at_cap;
  // Status 141 passes only together with a full buffer. 982992 bytes with status 141 is a
  // truncated success; 1000 bytes with status 141 is an error, as is any other nonzero status at
  // whatever size.
  if (output->exit_code != 0 && !cut_off) {
    auto failed = adb::AdbError::command_failed(output->exit_code, std::string(trim_white_space(output->stderr_text)));
    co_return failure(adb::classify_adb_error(access->serial, std::move(failed)));
  }
  // The marker is added before the evidence is stored, so evidence, value and stdout show the same
  // text.
  if (at_cap) text += kDumpsysTruncationMarker;

  auto ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::File, "Dumpsys 原始输出", "txt",
                                    "text/plain; charset=utf-8", text);
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto result = success_result(model::RuntimeValue::string(text));
  result.stdout_text = std::move(text);
  result.evidence_ids = std::move(*ids);
  co_return result;
}

}  // namespace vessamond::ops::detail
