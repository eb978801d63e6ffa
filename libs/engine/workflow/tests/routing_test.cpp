/*
 * Checks the decisions around a run that can be tested on plain values: which edge to follow, how
 * a conclusion is filled in from its spec, how case records fold into one verdict, and how a
 * manual task is read from its inputs. Each test builds its values, calls one function and
 * compares the result, mostly over tables of rows. Expected messages are written out in full, so a
 * change of wording in the engine breaks these rows.
 */
#include "vessamond/engine/routing.hpp"
#include "vessamond/engine/manual_task.hpp"

#include "engine_fixtures.hpp"

namespace vessamond::engine::testing {
namespace {

using model::ConclusionStatus;
using model::WorkflowEdge;

// A step must leave by exactly one edge; zero and two matches are both errors that report the
// count. Without a branch, every edge leaving the step matches: start has an unconditional edge to
// a and a true edge to b, so it fails with 2. With a branch, the edge has to carry that same
// value: start with true goes to b, and cond with true finds 0 because its one edge is
// unconditional.
TEST(SelectNextStep, ExactlyOneMatchingEdge) {
  const std::vector<WorkflowEdge> edges = {
      {"start", "a", std::nullopt}, {"start", "b", true}, {"cond", "x", std::nullopt}, {"two", "p", true},
      {"two", "q", true},           {"c", "yes", true},   {"c", "no", false},
  };
  struct Row {
    const char* from;
    std::optional<bool> branch;
    std::string expected;  // the next step, or the message
  };
  const std::vector<Row> rows = {
      {"c", true, "yes"},
      {"c", false, "no"},
      {"start", std::nullopt, "核例无效：步骤 start 找到 2 条符合条件的后续连线，应当只有一条"},
      {"start", true, "b"},
      {"cond", true, "核例无效：步骤 cond 找到 0 条符合条件的后续连线，应当只有一条"},
      {"two", true, "核例无效：步骤 two 找到 2 条符合条件的后续连线，应当只有一条"},
      {"two", false, "核例无效：步骤 two 找到 0 条符合条件的后续连线，应当只有一条"},
      {"end", std::nullopt, "核例无效：步骤 end 找到 0 条符合条件的后续连线，应当只有一条"},
  };
  for (const auto& row : rows) {
    auto next = select_next_step(edges, row.from, row.branch);
    EXPECT_EQ(next ? *next : next.error().message(), row.expected) << row.from;
  }
}

// A spec without a reference leaves the optional empty, while a reference to a missing variable
// fills it with an undefined value. The two must stay distinguishable.
TEST(BuildConclusionRecord, ResolvesReferencesAndKeepsNullApartFromUndefined) {
  model::ValueContext values;
  values.variables["v"] = num(3);
  model::ConclusionSpec spec;
  spec.status = ConclusionStatus::Warning;
  spec.summary = "注意";
  spec.details = "细节";
  auto bare = build_conclusion_record(spec, values, {"start", "end"});
  EXPECT_FALSE(bare.actual.has_value());
  EXPECT_FALSE(bare.expected.has_value());
  EXPECT_EQ(bare.execution_path, (std::vector<std::string>{"start", "end"}));
  EXPECT_FALSE(bare.failed_node_id.has_value());
  spec.actual = RuntimeValueRef::Variable{"missing"};
  spec.expected = RuntimeValueRef::Variable{"v"};
  auto resolved = build_conclusion_record(spec, values, {});
  ASSERT_TRUE(resolved.actual.has_value());
  EXPECT_TRUE(resolved.actual->is_undefined());
  EXPECT_EQ(resolved.expected, num(3));
  EXPECT_EQ(resolved.status, ConclusionStatus::Warning);
  EXPECT_EQ(resolved.summary, "注意");
}

model::CaseExecutionRecord concluded(std::string id, ConclusionStatus status, std::string summary,
                                     std::vector<Uuid> evidence = {}) {
  model::CaseExecutionRecord r;
  r.instance_id = std::move(id);
  model::ConclusionRecord c;
  c.status = status;
  c.summary = std::move(summary);
  c.evidence_ids = std::move(evidence);
  r.conclusion = c;
  return r;
}

// The worst status wins wherever it stands in the list: Error beats Blocked, Fail beats Warning.
// For Warning and worse, the summary counts the cases with that status and failed_node_id names
// the first of them, so pass, fail, warning, fail gives 2 and points at b, not d.
TEST(SummarizeCaseResults, AggregatesByWorstStatus) {
  const Uuid e1 = Uuid::new_v4();
  const Uuid e2 = Uuid::new_v4();
  // The spec's own summary is expected in no aggregated row, so using it by mistake would show up.
  model::ConclusionSpec spec;
  spec.status = ConclusionStatus::Blocked;
  spec.summary = "自带结论";
  // Without a conclusion it is left out of the counts: the first row passes four records and
  // expects 3 cases, the not applicable one included.
  model::CaseExecutionRecord unfinished;
  unfinished.instance_id = "open";
  struct Row {
    const char* label;
    std::vector<model::CaseExecutionRecord> results;
    ConclusionStatus status;
    std::string summary;
    std::optional<std::string> failed;
  };
  // The checks after the loop pick rows 0, 1 and 5 by index, so inserting or reordering rows
  // changes what they test. With nothing concluded, status and summary fall back to the spec.
  const std::vector<Row> rows = {
      {"pass pass na",
       {concluded("a", ConclusionStatus::Pass, "好"), concluded("b", ConclusionStatus::Pass, "好"),
        concluded("c", ConclusionStatus::NotApplicable, "不适用", {e1}), unfinished},
       ConclusionStatus::Pass,
       "全部 3 个核例通过",
       std::nullopt},
      {"pass fail warning fail",
       {concluded("a", ConclusionStatus::Pass, "好"), concluded("b", ConclusionStatus::Fail, "坏"),
        concluded("c", ConclusionStatus::Warning, "看"), concluded("d", ConclusionStatus::Fail, "坏")},
       ConclusionStatus::Fail,
       "2 个核例未通过",
       "b"},
      {"blocked error",
       {concluded("a", ConclusionStatus::Blocked, "挡"), concluded("b", ConclusionStatus::Error, "错")},
       ConclusionStatus::Error,
       "1 个核例执行异常",
       "b"},
      {"blocked",
       {concluded("a", ConclusionStatus::Blocked, "挡")},
       ConclusionStatus::Blocked,
       "1 个核例无法执行",
       "a"},
      {"warning",
       {concluded("a", ConclusionStatus::Warning, "看")},
       ConclusionStatus::Warning,
       "1 个核例需要关注",
       "a"},
      {"all not applicable",
       {concluded("a", ConclusionStatus::NotApplicable, "不"), concluded("b", ConclusionStatus::NotApplicable, "不")},
       ConclusionStatus::NotApplicable,
       "全部核例均不适用",
       "a"},
      {"nothing concluded", {unfinished}, ConclusionStatus::Blocked, "自带结论", std::nullopt},
  };
  for (const auto& row : rows) {
    auto c = summarize_case_results(true, spec, row.results, {}, {"s", "end"});
    EXPECT_EQ(c.status, row.status) << row.label;
    EXPECT_EQ(c.summary, row.summary) << row.label;
    EXPECT_EQ(c.failed_node_id, row.failed) << row.label;
    EXPECT_EQ(c.execution_path, (std::vector<std::string>{"s", "end"})) << row.label;
  }
  auto first = summarize_case_results(true, spec, rows[0].results, {}, {});
  // One line per concluded case in list order, with no trailing newline; the unfinished fourth
  // record adds none.
  EXPECT_EQ(first.details, "a: PASS - 好\nb: PASS - 好\nc: NOT_APPLICABLE - 不适用");
  EXPECT_EQ(first.actual, str("PASS"));
  EXPECT_EQ(first.expected, str("PASS"));
  EXPECT_EQ(first.evidence_ids, std::vector<Uuid>{e1});
  auto na = summarize_case_results(true, spec, rows[5].results, {}, {});
  EXPECT_EQ(na.actual, str("NOT_APPLICABLE"));
  auto mixed = summarize_case_results(
      true, spec,
      {concluded("a", ConclusionStatus::Fail, "x", {e2}), concluded("b", ConclusionStatus::Pass, "y", {e1, e2})}, {},
      {});
  // Evidence is joined in case order and repeats are kept: e2 from a, then e1 and e2 from b.
  EXPECT_EQ(mixed.evidence_ids, (std::vector<Uuid>{e2, e1, e2}));
  // With the flag false the spec is used as it stands: row 1 holds two failures, yet the result is
  // Blocked, and actual is unset because the spec has no reference for it.
  auto fixed = summarize_case_results(false, spec, rows[1].results, {}, {"p"});
  EXPECT_EQ(fixed.status, ConclusionStatus::Blocked);
  EXPECT_EQ(fixed.summary, "自带结论");
  EXPECT_FALSE(fixed.actual.has_value());
}

// Wraps each value as a constant reference. The vector is taken by value so its entries can be
// moved from; a repeated key would keep its last value.
model::RuntimeValueRefMap task_inputs(std::vector<std::pair<std::string, RuntimeValue>> entries) {
  model::RuntimeValueRefMap out;
  // Built in place: a moved Constant temporary trips g++ 12's -Wmaybe-uninitialized at -O2.
  for (auto& [k, v] : entries) out[k].value.emplace<RuntimeValueRef::Constant>(std::move(v));
  return out;
}

// The order of the checks shows in which message comes back: the Action row has no instructions
// either, but its task type is reported first. The text "null" is an unknown response type, not a
// missing one. A task type that is not text is passed over rather than refused, so 3 parses.
TEST(ParseManualTaskSpec, ChecksInOrderAndClamps) {
  struct Row {
    const char* label;
    model::RuntimeValueRefMap inputs;
    std::string error;  // empty: parses
  };
  const std::vector<Row> rows = {
      {"no inputs", {}, "核例无效：人工任务必须填写操作说明"},
      {"blank instructions", task_inputs({{"instructions", str(" \n\t ")}}), "核例无效：人工任务必须填写操作说明"},
      {"capital task type first", task_inputs({{"taskType", str("Action")}}), "核例无效：人工任务类型 Action 无效"},
      {"response null", task_inputs({{"instructions", str("做")}, {"responseType", str("null")}}),
       "核例无效：人工任务响应类型 null 无效"},
      {"number task type is confirmation", task_inputs({{"taskType", num(3)}, {"instructions", str("做")}}), ""},
  };
  for (const auto& row : rows) {
    auto task = parse_manual_task_spec("c1", "m", row.inputs, {});
    EXPECT_EQ(task ? std::string() : task.error().message(), row.error) << row.label;
  }

  auto data = parse_manual_task_spec(
      "c1", "m",
      task_inputs({{"taskType", str("data_entry")},
                   {"instructions", str("  按下按钮  ")},
                   {"responseType", str("number")},
                   {"minimumAttachments", num(2.9)},
                   {"allowedEvidenceKinds",
                    RuntimeValue::list({str("file"), str("logcat"), num(3), str("file"), str("screenshot")})},
                   {"commentRequired", boolean(true)},
                   {"criteria", str("亮灯")}}),
      {});
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->task_type, model::ManualTaskType::DataEntry);
  // Blank text is refused above, but accepted instructions keep their outer spaces.
  EXPECT_EQ(data->instructions, "  按下按钮  ");
  ASSERT_TRUE(data->response_schema.has_value());
  EXPECT_EQ(data->response_schema->value_type, model::ValueType::Number);
  // Required because the task is a data entry; the confirmation near the end also names a response
  // type but gets an optional schema.
  EXPECT_TRUE(data->response_schema->required);
  EXPECT_EQ(data->response_schema->title, "人工提交值");
  EXPECT_EQ(data->response_schema->description, "由执行人员在运行时提交");
  // The fraction is dropped, so 2.9 asks for 2.
  EXPECT_EQ(data->evidence_policy.minimum_attachments, 2u);
  EXPECT_TRUE(data->evidence_policy.comment_required);
  // Of the five entries, logcat and the number 3 are dropped without an error; the order and the
  // repeated file are kept.
  EXPECT_EQ(data->evidence_policy.allowed_kinds,
            (std::vector<model::EvidenceKind>{model::EvidenceKind::File, model::EvidenceKind::File,
                                              model::EvidenceKind::Screenshot}));
  EXPECT_EQ(data->criteria, "亮灯");
  EXPECT_EQ(data->case_instance_id, "c1");
  EXPECT_EQ(data->node_id, "m");
  EXPECT_FALSE(data->id.is_nil());
  EXPECT_FALSE(data->requested_at.empty());

  struct Clamp {
    RuntimeValue given;
    std::uint32_t expected;
  };
  // Numbers are held to the range of a 32-bit unsigned count: -1 becomes 0 and 5000000000 becomes
  // 4294967295. The range has to be checked before converting, since converting an out-of-range
  // double to an integer is undefined behaviour in C++. Text is not parsed, so "3" gives 0.
  for (const auto& [given, expected] : std::vector<Clamp>{{num(-1), 0},
                                                          {num(0), 0},
                                                          {num(5000000000.0), 4294967295u},
                                                          {str("3"), 0},
                                                          {num(4294967295.5), 4294967295u}}) {
    auto t =
        parse_manual_task_spec("c", "m", task_inputs({{"instructions", str("x")}, {"minimumAttachments", given}}), {});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->evidence_policy.minimum_attachments, expected) << json::to_json(given);
  }

  // Values of the wrong type count as not given: a single text is not a list of kinds, and the
  // text "true" does not make the comment required. A response type of none leaves out the schema
  // even for a data entry.
  auto plain = parse_manual_task_spec("c", "m",
                                      task_inputs({{"instructions", str("x")},
                                                   {"taskType", str("data_entry")},
                                                   {"responseType", str("none")},
                                                   {"allowedEvidenceKinds", str("file")},
                                                   {"commentRequired", str("true")}}),
                                      {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->response_schema.has_value());
  EXPECT_TRUE(plain->evidence_policy.allowed_kinds.empty());
  EXPECT_FALSE(plain->evidence_policy.comment_required);
  auto confirm = parse_manual_task_spec(
      "c", "m",
      task_inputs({{"instructions", str("x")}, {"taskType", str("confirmation")}, {"responseType", str("string")}}),
      {});
  ASSERT_TRUE(confirm.has_value());
  ASSERT_TRUE(confirm->response_schema.has_value());
  EXPECT_FALSE(confirm->response_schema->required);

  // Inputs resolve against the run's values.
  model::ValueContext values;
  values.case_inputs["how"] = str("按说明操作");
  model::RuntimeValueRefMap from_input;
  from_input["instructions"] = RuntimeValueRef::CaseInput{"how"};
  auto resolved = parse_manual_task_spec("c", "m", from_input, values);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->instructions, "按说明操作");
}

}  // namespace
}  // namespace vessamond::engine::testing
