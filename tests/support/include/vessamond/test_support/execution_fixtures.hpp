/*
 * Builds a filled-in execution snapshot from smaller sample records with fixed contents. The
 * snapshot is paused at a manual step, and its cursor, pending task, cases and evidence point at
 * each other through shared ids and instance names, so a change to one of these in one builder has
 * to be repeated in the others. Two further helpers work on JSON text instead: one edits a single
 * key, the other reads back the order of the outermost keys.
 */
#pragma once

// Sample execution records shared by the model, store and desktop tests.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/execution.hpp"

namespace vessamond::model::testing {

// The text must be a valid UUID, because the parse result is dereferenced without a check.
inline Uuid uuid(std::string_view text) { return *parse_uuid(text); }

inline constexpr std::string_view kExecId = "11111111-1111-4111-8111-111111111111";
inline constexpr std::string_view kCaseId = "22222222-2222-4222-8222-222222222222";
inline constexpr std::string_view kTaskId = "33333333-3333-4333-8333-333333333333";
inline constexpr std::string_view kEvidenceId = "44444444-4444-4444-8444-444444444444";
inline constexpr std::string_view kRoundId = "55555555-5555-4555-8555-555555555555";

inline ConclusionRecord sample_conclusion(ConclusionStatus status = ConclusionStatus::Pass) {
  ConclusionRecord c;
  c.status = status;
  c.summary = "检查通过";
  c.details = "";
  c.actual = RuntimeValue::string("ok");
  c.expected = *RuntimeValue::number(3);
  // The same id as the evidence artifact in sample_execution, so the reference resolves inside
  // that snapshot.
  c.evidence_ids = {uuid(kEvidenceId)};
  c.execution_path = {"start", "op"};
  return c;
}

// With `concluded` false the record has no conclusion but still carries its outputs and one
// operation, like a case that has started and not finished.
inline CaseExecutionRecord sample_case(std::string instance_id, bool concluded = true) {
  CaseExecutionRecord r;
  r.instance_id = std::move(instance_id);
  r.case_id = uuid(kCaseId);
  r.case_version = "1.0.0";
  if (concluded) r.conclusion = sample_conclusion();
  r.outputs.insert_or_assign("b", RuntimeValue::boolean(true));
  r.outputs.insert_or_assign("a", RuntimeValue::null());
  OperationExecutionRecord op;
  // Read from the record, because the parameter was moved from above.
  op.case_instance_id = r.instance_id;
  op.node_id = "op";
  op.operation_id = "device.shell";
  op.attempt = 1;
  op.result.value = RuntimeValue::string("out");
  op.result.exit_code = -1;
  op.result.started_at = "2026-01-01T00:00:00+00:00";
  op.result.completed_at = "2026-01-01T00:00:01.500+00:00";
  r.operations.push_back(op);
  r.execution_path = {"start", "op"};
  return r;
}

inline PendingManualTask sample_task() {
  PendingManualTask t;
  t.id = uuid(kTaskId);
  // This instance and node are also the ones sample_execution puts in its cursor.
  t.case_instance_id = "case-a";
  t.node_id = "manual";
  t.task_type = ManualTaskType::Confirmation;
  t.instructions = "观察屏幕";
  t.criteria = "无闪烁";
  t.evidence_policy = {true, 1, {EvidenceKind::Screenshot, EvidenceKind::File}};
  t.requested_at = "2026-01-01T00:00:05+00:00";
  return t;
}

inline CompatibilityFinding sample_finding(std::string evaluated_at) {
  CompatibilityFinding f;
  f.left_id = "sf-1";
  f.right_id = "sf-2";
  f.evaluated_at = std::move(evaluated_at);
  return f;
}

// An execution whose every run-specific time is set, so that the plan differs from it.
inline ExecutionSnapshot sample_execution(std::string_view started_at = "2026-01-01T00:00:00+00:00") {
  // Times built from `started_at` get a suffix per field, so they differ from each other and
  // change with the argument. Times inside the operations and the manual task are fixed, and stay
  // equal between two snapshots with different start times.
  ExecutionSnapshot s;
  s.id = uuid(kExecId);
  s.scenario.schema_version = 18;
  s.scenario.scenario = new_scenario_definition("场景");
  s.scenario.scenario.id = uuid("66666666-6666-4666-8666-666666666666");
  s.scenario.published_at = std::string(started_at) + "-scenario";
  PublishedCaseSnapshot a;
  a.schema_version = 18;
  a.published_at = std::string(started_at) + "-a";
  // Copied before its own time is set, so the two cases differ in published_at alone.
  PublishedCaseSnapshot b = a;
  b.published_at = std::string(started_at) + "-b";
  s.scenario.cases.emplace("case-b", b);
  s.scenario.cases.emplace("case-a", a);
  s.status = ExecutionStatus::WaitingManual;
  s.cursor = {"call-a", "case-a", "manual"};
  s.scenario_inputs.insert_or_assign("b", RuntimeValue::string("2"));
  s.scenario_inputs.insert_or_assign("a", RuntimeValue::string("1"));
  s.device_context.insert_or_assign("device_serial", RuntimeValue::string("SER1"));
  ResolvedFeatureContext fc;
  fc.values.emplace("nfc", true);
  fc.confirmed_at = std::string(started_at) + "-confirmed";
  s.feature_context = fc;
  s.compatibility_audit.acknowledged_at = std::string(started_at) + "-ack";
  for (int i = 0; i < 3; ++i) {
    // With the default start the first finding gets "2026-01-01T00:00:00+00:00-f0", then -f1 and
    // -f2.
    s.compatibility_audit.findings.push_back(sample_finding(std::string(started_at) + "-f" + std::to_string(i)));
  }
  s.pending_manual_task = sample_task();
  s.scenario_execution_path = {"start", "call-a"};
  s.cases = {sample_case("case-a"), sample_case("case-b", false)};
  EvidenceArtifact e;
  e.id = uuid(kEvidenceId);
  e.execution_id = s.id;
  e.case_instance_id = "case-a";
  e.node_id = "op";
  e.kind = EvidenceKind::Screenshot;
  e.label = "截图";
  e.media_type = "image/png";
  e.relative_path = evidence_relative_path(e.id, "png");
  e.byte_size = 42;
  // Has the length of a SHA-256 digest in hex, but is not computed from any content.
  e.sha256 = std::string(64, 'a');
  e.created_at = std::string(started_at);
  s.evidence.push_back(e);
  s.sequence = 7;
  s.started_at = std::string(started_at);
  s.updated_at = std::string(started_at) + "-updated";
  return s;
}

// The object text with one key set to a JSON value (removed when `value` is empty), written
// back compact.
inline std::string with_key(std::string_view text, const std::string& key, std::string_view value) {
  // `text` must be a valid JSON object, and a non-empty `value` must be valid JSON by itself: a
  // string needs its own quotes, as in "\"x\"".
  auto v = json::parse(text);
  auto& o = v->as_object();
  if (value.empty())
    o.erase(key);
  else
    o.insert_or_assign(key, *json::parse(value));
  return json::to_json(*v);
}

// The keys of the outermost object of a compact JSON text, in text order.
inline std::vector<std::string> top_level_keys(std::string_view text) {
  // Scans characters and tracks nesting depth instead of parsing. For {"a":1,"b":["x"]} the brace
  // and the comma at depth 1 announce "a" and "b", while "x" sits at depth 2 and is passed over,
  // giving a, b. The outermost value must be an object.
  std::vector<std::string> keys;
  int depth = 0;
  bool expect_key = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      std::string s;
      while (j < text.size() && text[j] != '"') {
        // Steps over the backslash, so an escaped quote does not end the string.
        if (text[j] == '\\') ++j;
        s += text[j];
        ++j;
      }
      if (depth == 1 && expect_key) keys.push_back(s);
      // Cleared after each string, so a string value following the colon is not taken for a key.
      expect_key = false;
      // Continues after the closing quote, which keeps braces and commas inside strings out of the
      // depth count.
      i = j;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      expect_key = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
  }
  return keys;
}

}  // namespace vessamond::model::testing
