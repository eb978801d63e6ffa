#include <chrono>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/inputs.hpp"

namespace vessamond::ops {

void forget_device_caches(const adb::AdbClient& client, std::string_view serial) {
  adb::adb_invalidate_device(client, serial);
}

namespace {

// The body's outcome as the operation's. A command on the device first drops what is known of
// it; then the attempt's times are stamped, and a failure text becomes a failed result, or a call
// error when it is the archive's.
OperationOutcome finished_outcome(const BuiltinOperation& operation, const OperationInvocation& invocation,
                                  BuiltinBodyOutcome outcome, std::chrono::system_clock::time_point started_wall,
                                  std::chrono::steady_clock::time_point started) {
  if (operation.row().changes_device && operation.adb() && invocation.device_serial) {
    auto target = read_target_input(invocation.inputs);
    if (target && *target == OperationTarget::Device) forget_device_caches(*operation.adb(), *invocation.device_serial);
  }
  const auto completed_wall = std::chrono::system_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  if (!outcome) {
    std::string text = std::move(outcome.error());
    if (text.starts_with(kExecutionArchiveFailurePrefix)) {
      return std::unexpected(OperationCallError::failed(text.substr(kExecutionArchiveFailurePrefix.size())));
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
  return std::move(result);
}

}  // namespace

// The rest is done by `finished_outcome`, outside the coroutine: what a coroutine holds lives in
// its frame, allocated anew on every call.
OperationTask BuiltinOperation::execute(OperationInvocation invocation) const {
  if (row_->check) {
    if (auto refused = row_->check(invocation)) co_return std::unexpected(std::move(*refused));
  }
  const auto started_wall = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  BuiltinBodyOutcome outcome = co_await row_->body(*this, invocation);
  co_return finished_outcome(*this, invocation, std::move(outcome), started_wall, started);
}

}  // namespace vessamond::ops
