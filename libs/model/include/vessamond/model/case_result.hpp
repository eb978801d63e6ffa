#pragma once

// The result of one case instance within an execution (CaseExecutionRecord) and a verdict
// with the values and evidence behind it (ConclusionRecord), for a case, an execution or a
// test session.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/operation_result.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::model {

struct ConclusionRecord {
  ConclusionStatus status = ConclusionStatus::Pass;
  std::string summary;
  std::string details;
  std::optional<RuntimeValue> actual;
  std::optional<RuntimeValue> expected;
  std::optional<std::string> failed_node_id;
  std::vector<Uuid> evidence_ids;
  std::vector<std::string> execution_path;

  bool operator==(const ConclusionRecord&) const = default;
};

struct CaseExecutionRecord {
  std::string instance_id;
  Uuid case_id;
  std::string case_version;
  std::optional<ConclusionRecord> conclusion;
  RuntimeValueMap outputs;
  std::vector<OperationExecutionRecord> operations;
  std::vector<std::string> execution_path;
  std::vector<std::string> cleanup_errors;

  bool operator==(const CaseExecutionRecord&) const = default;
};

VESSAMOND_JSON_DECLARE(ConclusionRecord);
VESSAMOND_JSON_DECLARE(CaseExecutionRecord);

// The record of the case instance in a run's list, or null.
CaseExecutionRecord* find_case_record(std::vector<CaseExecutionRecord>& records, std::string_view instance_id);
const CaseExecutionRecord* find_case_record(const std::vector<CaseExecutionRecord>& records,
                                            std::string_view instance_id);
// Replaces the record of the same case instance, or appends it.
void upsert_case_record(std::vector<CaseExecutionRecord>& records, CaseExecutionRecord record);
// A copy of every field but the two lists that grow along a run, `operations` and
// `execution_path`, which are left empty.
CaseExecutionRecord case_record_fields(const CaseExecutionRecord& record);

// Messages of cleanup_errors; `title` is the cleanup step's title.
std::string cleanup_unsuccessful_message(std::string_view title);  // "清理步骤 {} 未正常完成"
std::string cleanup_error_message(std::string_view title, std::string_view error_text);  // "清理步骤 {}：{}"
std::string cleanup_cancelled_manual_message(std::string_view title);  // "清理步骤 {} 因取消而未完成人工处理"

// The verdict that replaces a case's verdict when cleanup steps failed: "ERROR", summary
// "检查完成，但清理失败", the previous status name as `actual`, "清理成功" as `expected`,
// failed_node_id "cleanup", the previous verdict's evidence and the record's path.
ConclusionRecord conclusion_after_cleanup_failure(const CaseExecutionRecord& record);

// The verdict of an execution aggregated over its cases: `actual` is the status name,
// `expected` "PASS", failed_node_id the first case whose verdict has that status (none for
// PASS), evidence_ids those of the cases' verdicts in order.
ConclusionRecord aggregate_execution_conclusion(ConclusionStatus status, std::string summary, std::string details,
                                                const std::vector<CaseExecutionRecord>& cases,
                                                std::vector<std::string> scenario_execution_path);

// Named writers: the compact text, or into any sink (compact, pretty, value).
inline std::string serialize_case_execution_record(const CaseExecutionRecord& r) { return json::to_json(r); }
template <class K>
void serialize_case_execution_record(const CaseExecutionRecord& r, K& out) {
  json::Codec<CaseExecutionRecord>::write(out, r);
}
// The text to_json(r) writes, with r's operations given as their compact texts (`operations`,
// one per operation in order) instead of taken from `r`.
void write_case_execution_record(json::CompactSink& out, const CaseExecutionRecord& r,
                                 std::span<const std::string> operations);
// The text to_json(r) writes, with r's execution_path written empty (a case row keeps its path
// in rows of its own).
std::string serialize_case_record_without_path(const CaseExecutionRecord& r);
inline std::string serialize_conclusion_record(const ConclusionRecord& c) { return json::to_json(c); }
template <class K>
void serialize_conclusion_record(const ConclusionRecord& c, K& out) {
  json::Codec<ConclusionRecord>::write(out, c);
}

inline json::Result<CaseExecutionRecord> deserialize_case_execution_record(std::string_view text) {
  return json::from_json_text<CaseExecutionRecord>(text);
}
inline json::Result<ConclusionRecord> deserialize_conclusion_record(std::string_view text) {
  return json::from_json_text<ConclusionRecord>(text);
}
inline json::Result<std::optional<ConclusionRecord>> deserialize_optional_conclusion_record(std::string_view text) {
  return json::from_json_text<std::optional<ConclusionRecord>>(text);
}

}  // namespace vessamond::model
