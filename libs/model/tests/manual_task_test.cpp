/*
 * Pins the JSON form of pending manual tasks, submissions and recovery decisions, then the record
 * built from an answered task. The task and submission tests edit one key of a valid text, or give
 * the fields as an array, and pass rows to expect_rows, which reads each input on the paths in the
 * row's mask and compares the rewritten text or the error. A narrower mask asserts nothing about
 * the other paths. The last test joins the same task and submission into one operation record.
 */
#include "vessamond/model/manual_task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_paths.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"

namespace vessamond::model {
namespace {

using testing::expect_rows;
using testing::kAll;
using testing::kIpc;
using testing::kText;
using testing::sample_task;

// Has to equal the written form of sample_task() byte for byte, so a change to the fixture, the
// key order or the spacing must be made on both sides.
const std::string kTask =
    R"({"id":"33333333-3333-4333-8333-333333333333","case_instance_id":"case-a","node_id":"manual",)"
    R"("task_type":"confirmation","instructions":"观察屏幕","criteria":"无闪烁","response_schema":null,)"
    R"("evidence_policy":{"comment_required":true,"minimum_attachments":1,"allowed_kinds":["screenshot","file"]},)"
    R"("requested_at":"2026-01-01T00:00:05+00:00"})";

// The comment is empty although kTask requires one. Reading it and building the record both
// succeed, so neither step enforces the evidence policy.
const std::string kSubmission =
    R"({"task_id":"33333333-3333-4333-8333-333333333333","outcome":"PASS","value":{"type":"string","value":"ok"},)"
    R"("comment":"","evidence_ids":["44444444-4444-4444-8444-444444444444"],"submitted_at":"2026-01-01T00:01:00+00:00"})";

// The value is spliced in as raw JSON, so strings bring their own quotes. An empty value drops the
// key, which is how the missing-field rows are made.
std::string set(const std::string& text, const std::string& key, const std::string& value) {
  return testing::with_key(text, key, value);
}

// Changes the first match only. The searched text must be present, because a failed find returns
// npos and std::string::replace then throws std::out_of_range.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Back into declaration order, as the writer puts it.
std::string canonical_task(const std::string& text) {
  return json::to_json(*json::from_json_text<PendingManualTask>(text));
}

TEST(PendingManualTask, WritesTheNineKeys) {
  EXPECT_EQ(json::to_json(sample_task()), kTask);
  PendingManualTask t = sample_task();
  // sample_task() carries no schema, so one is filled in to take the optional through the indented
  // writer and back.
  t.response_schema = ValueSchema{};
  t.response_schema->value_type = ValueType::Number;
  EXPECT_EQ(*json::from_json_text<PendingManualTask>(json::to_json_pretty(t)), t);
}

TEST(PendingManualTask, Reading) {
  // An absent response_schema reads as null and unknown keys are skipped. 4294967296 is one past
  // the largest u32, 4294967295. The array form is positional, and its eight elements stop before
  // requested_at.
  std::vector<testing::ReadRow> rows = {
      {set(kTask, "response_schema", ""), kAll, kTask},
      {set(kTask, "extra", "[1]"), kAll, kTask},
      {set(kTask, "evidence_policy", R"({"comment_required":true,"allowed_kinds":[]})"), kAll,
       "error: missing field `minimum_attachments`"},
      {set(kTask, "evidence_policy",
           R"({"comment_required":true,"minimum_attachments":4294967296,"allowed_kinds":[]})"),
       kText, "error: invalid value: integer `4294967296`, expected u32"},
      {set(kTask, "task_type", R"("dataEntry")"), kText,
       "error: unknown variant `dataEntry`, expected one of `action`, `confirmation`, `data_entry`"},
      {R"(["33333333-3333-4333-8333-333333333333","c","n","action","i","k",null,)"
       R"({"comment_required":false,"minimum_attachments":0,"allowed_kinds":[]}])",
       kText, "error: invalid length 8, expected struct PendingManualTask with 9 elements"},
      {R"({"id":"33333333-3333-4333-8333-333333333333","id":"33333333-3333-4333-8333-333333333333"})", kText,
       "error: duplicate field `id`"},
  };
  // These eight keys are required. The ninth, response_schema, is left out because its absence is
  // accepted.
  for (const char* key : {"id", "case_instance_id", "node_id", "task_type", "instructions", "criteria",
                          "evidence_policy", "requested_at"}) {
    rows.push_back({set(kTask, key, ""), kAll, std::string("error: missing field `") + key + "`"});
  }
  expect_rows<PendingManualTask>(rows);
  EXPECT_EQ(canonical_task(set(kTask, "response_schema", "")), kTask);
  EXPECT_EQ(json::to_json(*json::from_json_text<std::optional<PendingManualTask>>("null")), "null");
}

TEST(ManualTaskSubmission, ReadingFromIpcArguments) {
  // The expected text comes from the writer, so later rows test only what their edit changes.
  const std::string canonical = json::to_json(*json::from_json_text<ManualTaskSubmission>(kSubmission));
  // Positional form in field order. The time "t" is kept as plain text, not parsed as a date.
  const std::string six = R"(["33333333-3333-4333-8333-333333333333","FAIL",{"type":"null"},"c",[],"t"])";
  // An outcome may be a string or a one-key map with null, and both write as the string; case
  // matters. Cutting the final bracket from six and adding ",1]" gives the seven-element array
  // that the IPC path refuses.
  expect_rows<ManualTaskSubmission>({
      {kSubmission, kAll, canonical},
      {set(kSubmission, "note", "1"), kAll, canonical},
      {set(kSubmission, "comment", "null"), kAll, "error: invalid type: null, expected a string"},
      {set(kSubmission, "submitted_at", ""), kAll, "error: missing field `submitted_at`"},
      {set(kSubmission, "outcome", R"("pass")"), kAll,
       "error: unknown variant `pass`, expected one of `PASS`, `FAIL`, `BLOCKED`, `NOT_APPLICABLE`"},
      {set(kSubmission, "outcome", R"({"NOT_APPLICABLE":null})"), kAll,
       replace(canonical, R"("outcome":"PASS")", R"("outcome":"NOT_APPLICABLE")")},
      {set(kSubmission, "evidence_ids", R"("x")"), kAll, "error: invalid type: string \"x\", expected a sequence"},
      {set(kSubmission, "value", R"({"type":"nope"})"), kIpc,
       "error: unknown variant `nope`, expected one of `undefined`, `null`, `boolean`, `number`, `string`, `list`, "
       "`object`"},
      {six, kAll,
       R"({"task_id":"33333333-3333-4333-8333-333333333333","outcome":"FAIL","value":{"type":"null"},"comment":"c",)"
       R"("evidence_ids":[],"submitted_at":"t"})"},
      {R"(["33333333-3333-4333-8333-333333333333","FAIL",{"type":"null"},"c",[]])", kAll,
       "error: invalid length 5, expected struct ManualTaskSubmission with 6 elements"},
      {six.substr(0, six.size() - 1) + ",1]", kIpc, "error: invalid length 7, expected fewer elements in array"},
      {R"("x")", kIpc, "error: invalid type: string \"x\", expected struct ManualTaskSubmission"},
  });
}

TEST(RecoveryDecision, Reading) {
  expect_rows<RecoveryDecision>({
      {R"("replay_case")", kAll, R"("replay_case")"},
      {R"({"keep_incomplete":null})", kAll, R"("keep_incomplete")"},
      {R"("replay")", kAll, "error: unknown variant `replay`, expected `replay_case` or `keep_incomplete`"},
  });
}

TEST(ManualTask, AnsweredStepRecord) {
  PendingManualTask task = sample_task();
  ManualTaskSubmission sub = *json::from_json_text<ManualTaskSubmission>(kSubmission);
  // The task supplies the inputs and the start time, the submission supplies the value, the
  // outcome, the evidence and the end time.
  OperationExecutionRecord r = manual_task_operation_record(task, sub);
  EXPECT_EQ(r.operation_id, "manual.task");
  EXPECT_EQ(r.attempt, 1u);
  EXPECT_EQ(r.manual_task_id, task.id);
  EXPECT_EQ(r.case_instance_id, "case-a");
  EXPECT_EQ(r.node_id, "manual");
  // Keys come out in byte order. The attachment minimum 1 is written as 1.0 because runtime
  // numbers are floating point here, and a task without a schema gives responseType "none".
  EXPECT_EQ(json::to_json(r.resolved_inputs),
            R"({"allowedEvidenceKinds":{"type":"list","value":[{"type":"string","value":"screenshot"},)"
            R"({"type":"string","value":"file"}]},"commentRequired":{"type":"boolean","value":true},)"
            R"("criteria":{"type":"string","value":"无闪烁"},"instructions":{"type":"string","value":"观察屏幕"},)"
            R"("minimumAttachments":{"type":"number","value":1.0},"responseType":{"type":"string","value":"none"},)"
            R"("taskType":{"type":"string","value":"confirmation"}})");
  EXPECT_TRUE(r.result.success);
  EXPECT_EQ(r.result.value, RuntimeValue::string("ok"));
  EXPECT_EQ(r.result.display_summary, "人工任务结果：PASS");
  EXPECT_EQ(r.result.outputs.at("outcome"), RuntimeValue::string("PASS"));
  EXPECT_EQ(r.result.outputs.at("submittedAt"), RuntimeValue::string(sub.submitted_at));
  EXPECT_EQ(r.result.outputs.size(), 4u);
  EXPECT_EQ(r.result.evidence_ids, sub.evidence_ids);
  EXPECT_EQ(r.result.started_at, task.requested_at);
  EXPECT_EQ(r.result.completed_at, sub.submitted_at);
  // The duration stays 0 although the two times lie 55 seconds apart (00:00:05 to 00:01:00), so
  // the waiting time is not counted.
  EXPECT_EQ(r.result.duration_ms, 0u);
  EXPECT_FALSE(r.result.error);

  // With a schema present, responseType takes the name of its value type in place of "none".
  task.response_schema = ValueSchema{};
  task.response_schema->value_type = ValueType::String;
  EXPECT_EQ(manual_task_operation_record(task, sub).resolved_inputs.at("responseType"), RuntimeValue::string("string"));
}

}  // namespace
}  // namespace vessamond::model
