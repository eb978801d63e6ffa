#include <chrono>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/inputs.hpp"

namespace vessamond::ops {

namespace {

constexpr std::size_t kSummaryCharacters = 240;

bool runs_device_commands(BuiltinOperationKind kind) {
  return kind == BuiltinOperationKind::ShellExecute || kind == BuiltinOperationKind::ScriptExecute;
}

// The first `count` code points of valid UTF-8 text, or none when it is not longer.
std::optional<std::string_view> first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; seen < count; ++seen) {
    if (pos >= text.size()) return std::nullopt;
    auto decoded = decode_utf8(text, pos);
    pos += decoded ? decoded->length : utf8_invalid_length(text, pos);
  }
  if (pos >= text.size()) return std::nullopt;
  return text.substr(0, pos);
}

}  // namespace

std::string default_display_summary(const model::OperationResult& result) {
  std::string source;
  if (result.stdout_text) {
    source = *result.stdout_text;
  } else if (result.stderr_text) {
    source = *result.stderr_text;
  } else if (!result.value.is_undefined()) {
    source = json::to_json(result.value);
  }
  std::string normalised;
  for (std::string_view piece : split_white_space(source)) {
    if (!normalised.empty()) normalised += ' ';
    normalised += piece;
  }
  if (auto head = first_code_points(normalised, kSummaryCharacters)) return std::string(*head) + "…";
  return normalised;
}

void forget_device_caches(const adb::AdbClient& client, std::string_view serial) {
  adb::adb_invalidate_device(client, serial);
}

OperationTask BuiltinOperation::execute(OperationInvocation invocation) const {
  if (kind_ == BuiltinOperationKind::ProjectFeatureRead) {
    auto it = invocation.inputs.find(std::string_view("value"));
    if (it == invocation.inputs.end() || !it->second.if_boolean()) {
      co_return std::unexpected(OperationCallError::invalid_input("value", "项目特性尚未解析，请重新进行运行预检"));
    }
  }
  const auto started_wall = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();

  auto body = run_device_operation(*this, invocation);
  BuiltinBodyOutcome outcome = co_await std::move(body);

  if (runs_device_commands(kind_) && adb_ && invocation.device_serial) {
    auto target = read_target_input(invocation.inputs);
    if (target && *target == OperationTarget::Device) forget_device_caches(*adb_, *invocation.device_serial);
  }

  const auto completed_wall = std::chrono::system_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  if (!outcome) {
    std::string text = std::move(outcome.error());
    if (text.starts_with(kExecutionArchiveFailurePrefix)) {
      co_return std::unexpected(OperationCallError::failed(text.substr(kExecutionArchiveFailurePrefix.size())));
    }
    model::OperationResult failed;
    failed.success = false;
    failed.display_summary = text;
    failed.error = model::OperationError{"operation_failed", std::move(text), false};
    outcome = std::move(failed);
  }
  model::OperationResult& result = *outcome;
  result.started_at = format_rfc3339(started_wall);
  result.completed_at = format_rfc3339(completed_wall);
  result.duration_ms = duration_ms;
  if (result.display_summary.empty()) result.display_summary = default_display_summary(result);
  co_return std::move(result);
}

}  // namespace vessamond::ops
