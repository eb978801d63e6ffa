#pragma once

// One attempt of one operation step (OperationExecutionRecord), the outcome of the call
// (OperationResult) and why it failed (OperationError), with the records that the engine
// builds for time-outs and failed calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::model {

struct OperationError {
  std::string code;
  std::string message;
  bool retryable = false;

  bool operator==(const OperationError&) const = default;
};

struct OperationResult {
  bool success = false;
  RuntimeValue value;
  RuntimeValueMap outputs;
  std::optional<bool> exists;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> stdout_text;  // key "stdout"
  std::optional<std::string> stderr_text;  // key "stderr"
  std::uint64_t duration_ms = 0;
  std::string display_summary;
  std::vector<Uuid> evidence_ids;
  std::optional<OperationError> error;
  std::string started_at;
  std::string completed_at;

  bool operator==(const OperationResult&) const = default;
};

struct OperationExecutionRecord {
  std::string case_instance_id;
  std::string node_id;
  std::string operation_id;
  RuntimeValueMap resolved_inputs;
  std::uint32_t attempt = 0;
  std::optional<Uuid> manual_task_id;
  OperationResult result;

  bool operator==(const OperationExecutionRecord&) const = default;
};

VESSAMOND_JSON_DECLARE(OperationError);
VESSAMOND_JSON_DECLARE(OperationResult);
VESSAMOND_JSON_DECLARE(OperationExecutionRecord);

inline constexpr std::string_view kNodeTimeoutCode = "node_timeout";
inline constexpr std::string_view kRuntimeErrorCode = "runtime_error";
inline constexpr std::string_view kManualTaskOperationId = "manual.task";
// Node id prefix of a cleanup step's attempts.
inline constexpr std::string_view kCleanupNodePrefix = "cleanup::";

// The step's time limit ran out: duration_ms is the limit, not the time measured.
OperationResult operation_timeout_result(std::string_view node_id, std::uint64_t timeout_ms, std::string started_at,
                                         std::string completed_at);

// The call failed with a message; duration_ms is the time measured by the caller.
OperationResult operation_failure_result(std::string message, std::uint64_t duration_ms, std::string started_at,
                                         std::string completed_at);

// The map that later conditions and references see for a finished step: the outputs, then
// "value", "success", "exists", "exitCode", "stdout", "stderr" (the last four when present),
// each replacing an output of the same key.
RuntimeValueMap collect_operation_outputs(const OperationResult& result);

// The summary of a result without one: stdout when present (even empty), else stderr when
// present, else the tagged JSON of a defined value; white space collapsed, at most 240
// characters then "…".
std::string operation_summary(const OperationResult& result);

// Named writers: the compact text, or into any sink (compact, pretty, value).
inline std::string serialize_operation_execution_record(const OperationExecutionRecord& r) { return json::to_json(r); }
template <class K>
void serialize_operation_execution_record(const OperationExecutionRecord& r, K& out) {
  json::Codec<OperationExecutionRecord>::write(out, r);
}
inline std::string serialize_operation_result(const OperationResult& r) { return json::to_json(r); }
template <class K>
void serialize_operation_result(const OperationResult& r, K& out) {
  json::Codec<OperationResult>::write(out, r);
}
inline std::string serialize_operation_error(const OperationError& e) { return json::to_json(e); }
template <class K>
void serialize_operation_error(const OperationError& e, K& out) {
  json::Codec<OperationError>::write(out, e);
}

// Named entry points.
inline json::Result<OperationExecutionRecord> deserialize_operation_execution_record(std::string_view text) {
  return json::from_json_text<OperationExecutionRecord>(text);
}
inline json::Result<OperationResult> deserialize_operation_result(std::string_view text) {
  return json::from_json_text<OperationResult>(text);
}
inline json::Result<OperationError> deserialize_operation_error(std::string_view text) {
  return json::from_json_text<OperationError>(text);
}
inline json::Result<std::optional<OperationError>> deserialize_optional_operation_error(std::string_view text) {
  return json::from_json_text<std::optional<OperationError>>(text);
}

}  // namespace vessamond::model
