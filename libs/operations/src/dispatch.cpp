#include <chrono>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/inputs.hpp"

namespace vessamond::ops {

namespace {

bool runs_device_commands(BuiltinOperationKind kind) {
  return kind == BuiltinOperationKind::ShellExecute || kind == BuiltinOperationKind::ScriptExecute;
}

}  // namespace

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
  if (result.display_summary.empty()) result.display_summary = model::operation_summary(result);
  co_return std::move(result);
}

}  // namespace vessamond::ops
