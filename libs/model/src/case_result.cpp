/*
 * Writes case execution records as JSON and derives conclusions from them. Two writers reuse the
 * CaseExecutionRecord descriptor but substitute one member, either operations already held as text
 * or an empty execution path. One conclusion builder replaces a case's result after a failed
 * cleanup, and the other sums up a run from its cases. The remaining functions look records up and
 * replace them in a vector, with instance_id as the key.
 */
#include "vessamond/model/case_result.hpp"

#include <fmt/format.h>

#include <utility>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

constexpr auto json_descriptor(json::tag<ConclusionRecord>) {
  using R = ConclusionRecord;
  return json::record<R>(
      "ConclusionRecord", json::required("status", &R::status), json::required("summary", &R::summary),
      json::required("details", &R::details), json::optional("actual", &R::actual),
      json::optional("expected", &R::expected), json::optional("failed_node_id", &R::failed_node_id),
      json::required("evidence_ids", &R::evidence_ids), json::required("execution_path", &R::execution_path));
}

constexpr auto json_descriptor(json::tag<CaseExecutionRecord>) {
  using R = CaseExecutionRecord;
  return json::record<R>(
      "CaseExecutionRecord", json::required("instance_id", &R::instance_id), json::required("case_id", &R::case_id),
      json::required("case_version", &R::case_version), json::optional("conclusion", &R::conclusion),
      json::required("outputs", &R::outputs), json::required("operations", &R::operations),
      json::required("execution_path", &R::execution_path), json::required("cleanup_errors", &R::cleanup_errors));
}

VESSAMOND_JSON_DEFINE(ConclusionRecord);
VESSAMOND_JSON_DEFINE(CaseExecutionRecord);

// Takes the operations key from the given texts rather than from r.operations. Each text must be a
// complete JSON value, as it is copied in without quoting or escaping.
void write_case_execution_record(json::CompactSink& out, const CaseExecutionRecord& r,
                                 std::span<const std::string> operations) {
  static const auto descriptor = json_descriptor(json::tag<CaseExecutionRecord>{});
  json::write_described_with(out, r, descriptor, &CaseExecutionRecord::operations, [&](json::CompactSink& sink) {
    // Asks for the text bytes plus one separator per element before copying, to avoid repeated
    // growth: texts of 10 and 20 bytes request 32.
    std::size_t size = operations.size();
    for (const auto& text : operations) size += text.size();
    sink.reserve_more(size);
    sink.begin_array();
    for (const auto& text : operations) sink.raw_value(text);
    sink.end_array();
  });
}

// Keeps the execution_path key but writes it as an empty array, so records differing only in that
// member serialize alike. The path inside the conclusion is a separate member and is still
// written.
std::string serialize_case_record_without_path(const CaseExecutionRecord& r) {
  static const auto descriptor = json_descriptor(json::tag<CaseExecutionRecord>{});
  std::string text;
  json::CompactSink out(text);
  json::write_described_with(out, r, descriptor, &CaseExecutionRecord::execution_path, [](json::CompactSink& sink) {
    sink.begin_array();
    sink.end_array();
  });
  return text;
}

std::string cleanup_unsuccessful_message(std::string_view title) {
  return fmt::format("清理步骤 {} 未正常完成", title);
}

std::string cleanup_error_message(std::string_view title, std::string_view error_text) {
  return fmt::format("清理步骤 {}：{}", title, error_text);
}

std::string cleanup_cancelled_manual_message(std::string_view title) {
  return fmt::format("清理步骤 {} 因取消而未完成人工处理", title);
}

// Builds a new Error conclusion and leaves the record untouched, so the caller has to store the
// result. The earlier outcome is not lost: its summary opens the details, its status name becomes
// actual, and its evidence ids carry over. The cleanup errors follow in the details, one per line.
// Without an earlier conclusion, actual stays unset.
ConclusionRecord conclusion_after_cleanup_failure(const CaseExecutionRecord& record) {
  const auto& previous = record.conclusion;
  std::string details = fmt::format("原结论：{}", previous ? std::string_view(previous->summary) : "无");
  for (const auto& message : record.cleanup_errors) {
    details += '\n';
    details += message;
  }
  ConclusionRecord out;
  out.status = ConclusionStatus::Error;
  out.summary = "检查完成，但清理失败";
  out.details = std::move(details);
  if (previous) out.actual = RuntimeValue::string(std::string(conclusion_status_name(previous->status)));
  out.expected = RuntimeValue::string("清理成功");
  out.failed_node_id = "cleanup";
  if (previous) out.evidence_ids = previous->evidence_ids;
  out.execution_path = record.execution_path;
  return out;
}

// Uses the status as given and does not work it out from the cases. Evidence ids are joined in
// case order with repeats kept, and cases without a conclusion add nothing.
ConclusionRecord aggregate_execution_conclusion(ConclusionStatus status, std::string summary, std::string details,
                                                const std::vector<CaseExecutionRecord>& cases,
                                                std::vector<std::string> scenario_execution_path) {
  ConclusionRecord out;
  out.status = status;
  out.summary = std::move(summary);
  out.details = std::move(details);
  out.actual = RuntimeValue::string(std::string(conclusion_status_name(status)));
  out.expected = RuntimeValue::string("PASS");
  for (const auto& c : cases) {
    if (!c.conclusion) continue;
    // Names the first case that shares the overall status, by instance id. With cases Pass, Fail,
    // Fail and status Fail it is the second; with status Pass, or when no case matches, it stays
    // unset.
    if (!out.failed_node_id && status != ConclusionStatus::Pass && c.conclusion->status == status) {
      out.failed_node_id = c.instance_id;
    }
    out.evidence_ids.insert(out.evidence_ids.end(), c.conclusion->evidence_ids.begin(),
                            c.conclusion->evidence_ids.end());
  }
  out.execution_path = std::move(scenario_execution_path);
  return out;
}

// Returns the first match, or null. The pointer refers into the vector, so an insertion that
// reallocates leaves it dangling.
const CaseExecutionRecord* find_case_record(const std::vector<CaseExecutionRecord>& records,
                                            std::string_view instance_id) {
  for (const auto& r : records) {
    if (r.instance_id == instance_id) return &r;
  }
  return nullptr;
}

CaseExecutionRecord* find_case_record(std::vector<CaseExecutionRecord>& records, std::string_view instance_id) {
  // Casting const away is valid because the vector came in as non-const; as_const selects the
  // other overload and prevents endless recursion.
  return const_cast<CaseExecutionRecord*>(find_case_record(std::as_const(records), instance_id));
}

// Copies everything except operations and execution_path, which keep their defaults. The list is
// by hand, so a member added to the record must be added here to be carried along.
CaseExecutionRecord case_record_fields(const CaseExecutionRecord& record) {
  CaseExecutionRecord fields;
  fields.instance_id = record.instance_id;
  fields.case_id = record.case_id;
  fields.case_version = record.case_version;
  fields.conclusion = record.conclusion;
  fields.outputs = record.outputs;
  fields.cleanup_errors = record.cleanup_errors;
  return fields;
}

// Replaces the whole record in its place, or appends when the id is new: A, B with a new B stays
// A, B. Nothing is merged, so members empty in the new record end up empty in the stored one.
void upsert_case_record(std::vector<CaseExecutionRecord>& records, CaseExecutionRecord record) {
  if (auto* existing = find_case_record(records, record.instance_id)) {
    *existing = std::move(record);
  } else {
    records.push_back(std::move(record));
  }
}

}  // namespace vessamond::model
