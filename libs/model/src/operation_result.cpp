/*
 * Describes operation results and execution records for JSON, builds failed results for timeouts
 * and runtime errors, and derives two views of a result. One view is the map of named outputs, the
 * other a short text summary. Both failure builders share one helper, so they leave the same
 * fields unset.
 */
#include "vessamond/model/operation_result.hpp"

#include <fmt/format.h>

#include <utility>

#include "vessamond/base/text.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

constexpr auto json_descriptor(json::tag<OperationError>) {
  return json::record<OperationError>("OperationError", json::required("code", &OperationError::code),
                                      json::required("message", &OperationError::message),
                                      json::required("retryable", &OperationError::retryable));
}

constexpr auto json_descriptor(json::tag<OperationResult>) {
  using R = OperationResult;
  // stdout and stderr are macros in the C library, so the members carry other names while the JSON
  // keys keep the short form.
  return json::record<R>("OperationResult", json::required("success", &R::success), json::required("value", &R::value),
                         json::required("outputs", &R::outputs), json::optional("exists", &R::exists),
                         json::optional("exit_code", &R::exit_code), json::optional("stdout", &R::stdout_text),
                         json::optional("stderr", &R::stderr_text), json::required("duration_ms", &R::duration_ms),
                         json::required("display_summary", &R::display_summary),
                         json::required("evidence_ids", &R::evidence_ids), json::optional("error", &R::error),
                         json::required("started_at", &R::started_at),
                         json::required("completed_at", &R::completed_at));
}

constexpr auto json_descriptor(json::tag<OperationExecutionRecord>) {
  using R = OperationExecutionRecord;
  return json::record<R>("OperationExecutionRecord", json::required("case_instance_id", &R::case_instance_id),
                         json::required("node_id", &R::node_id), json::required("operation_id", &R::operation_id),
                         json::required("resolved_inputs", &R::resolved_inputs), json::required("attempt", &R::attempt),
                         json::optional("manual_task_id", &R::manual_task_id), json::required("result", &R::result));
}

VESSAMOND_JSON_DEFINE(OperationError);
VESSAMOND_JSON_DEFINE(OperationResult);
VESSAMOND_JSON_DEFINE(OperationExecutionRecord);

namespace {

// Leaves exists, exit_code, both text streams, outputs and evidence_ids as default-constructed; a
// failure carries its cause in error and display_summary.
OperationResult failed_result(std::string summary, OperationError error, std::uint64_t duration_ms,
                              std::string started_at, std::string completed_at) {
  OperationResult r;
  r.success = false;
  r.value = RuntimeValue::undefined();
  r.duration_ms = duration_ms;
  r.display_summary = std::move(summary);
  r.error = std::move(error);
  r.started_at = std::move(started_at);
  r.completed_at = std::move(completed_at);
  return r;
}

}  // namespace

OperationResult operation_timeout_result(std::string_view node_id, std::uint64_t timeout_ms, std::string started_at,
                                         std::string completed_at) {
  // The limit itself is used as the duration, so a 5000 ms limit reports 5000 whatever time really
  // passed. The summary omits the node id, which the error message includes, and the error is
  // marked retryable.
  return failed_result(
      fmt::format("步骤执行超过 {} 毫秒", timeout_ms),
      OperationError{std::string(kNodeTimeoutCode), fmt::format("步骤 {} 执行超过 {} 毫秒", node_id, timeout_ms), true},
      timeout_ms, std::move(started_at), std::move(completed_at));
}

OperationResult operation_failure_result(std::string message, std::uint64_t duration_ms, std::string started_at,
                                         std::string completed_at) {
  // message is copied into the error here because the next statement moves it into the summary;
  // reversing the two would leave the error text unspecified.
  OperationError error{std::string(kRuntimeErrorCode), message, true};
  return failed_result(std::move(message), std::move(error), duration_ms, std::move(started_at),
                       std::move(completed_at));
}

RuntimeValueMap collect_operation_outputs(const OperationResult& result) {
  RuntimeValueMap out = result.outputs;
  // The built-in names are written after the operation's own outputs and replace any with the same
  // name. An operation that sets its own "success" output to true still shows false here if the
  // result failed.
  out.insert_or_assign("value", result.value);
  out.insert_or_assign("success", RuntimeValue::boolean(result.success));
  // Tests whether the optional holds something, not what it holds, so a stored false is still
  // published, while an unset one adds no key.
  if (result.exists) out.insert_or_assign("exists", RuntimeValue::boolean(*result.exists));
  if (result.exit_code) {
    // An i32 is always finite.
    out.insert_or_assign("exitCode", *RuntimeValue::number(static_cast<double>(*result.exit_code)));
  }
  if (result.stdout_text) out.insert_or_assign("stdout", RuntimeValue::string(*result.stdout_text));
  if (result.stderr_text) out.insert_or_assign("stderr", RuntimeValue::string(*result.stderr_text));
  return out;
}

std::string operation_summary(const OperationResult& result) {
  constexpr std::size_t kSummaryLimit = 240;
  std::string source;
  // The first source present wins, even if it is empty: an empty stdout next to a filled stderr
  // gives an empty source. The value is written as JSON only when both streams are unset, and an
  // undefined value leaves the source empty.
  if (result.stdout_text) {
    source = *result.stdout_text;
  } else if (result.stderr_text) {
    source = *result.stderr_text;
  } else if (!result.value.is_undefined()) {
    write_runtime_value_json(result.value, source);
  }
  return collapse_and_shorten(source, kSummaryLimit);
}

}  // namespace vessamond::model
