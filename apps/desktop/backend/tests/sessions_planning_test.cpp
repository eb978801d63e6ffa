// Retest planning and the manual-task navigation on in-memory graphs: the plan's selection,
// mode and hash, the reduced scenario of a selective round, deferring and returning between
// manual steps, the rebuild of a reopened task, and the checks of an answer's value and of an
// evidence file's name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessamond/desktop/sessions/manual_tasks.hpp"
#include "vessamond/desktop/sessions/retest.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"

namespace vessamond::desktop {
namespace {

using model::CaseNodeKind;
using model::RuntimeValue;
using model::RuntimeValueRef;
using model::ScenarioNodeKind;
using model::WorkflowEdge;

// Links each id to the next with an unlabelled edge, so {"start", "op", "end"} gives start->op and
// op->end. The bound is written as i + 1 < size because size() - 1 would wrap around on an empty
// list; no ids or a single id gives no edge.
std::vector<WorkflowEdge> chain(const std::vector<std::string>& ids) {
  std::vector<WorkflowEdge> edges;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) edges.push_back({ids[i], ids[i + 1], std::nullopt});
  return edges;
}

// Walks the graph by repeatedly taking the first edge that leaves the last id reached, so a test
// can compare the path without depending on how the edges are stored. It stops only when nothing
// leaves the last id: a cycle would make it grow without end, and of two edges leaving one node
// only the first counts.
std::vector<std::string> order_of(const std::vector<WorkflowEdge>& edges, std::string from) {
  std::vector<std::string> order{from};
  for (bool more = true; more;) {
    more = false;
    for (const auto& e : edges) {
      if (e.from == order.back()) {
        order.push_back(e.to);
        more = true;
        break;
      }
    }
  }
  return order;
}

// Nodes "start", then one per letter ("m" manual step, "a" automatic step), then "end".
model::PublishedCaseSnapshot case_of(const std::string& steps, const std::vector<std::string>& ids) {
  // `ids` names the letters of `steps` by position and needs at least as many entries. The letters
  // choose only the operation id, which is what makes a step manual or automatic: "mama" gives
  // manual.task, host.shell.execute, manual.task, host.shell.execute.
  model::PublishedCaseSnapshot snapshot;
  auto& graph = snapshot.case_definition.graph;
  graph.nodes.push_back({"start", "开始", CaseNodeKind::Start{}});
  std::vector<std::string> order{"start"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    model::OperationSpec spec;
    spec.operation_id = steps[i] == 'm' ? "manual.task" : "host.shell.execute";
    spec.version = 1;
    graph.nodes.push_back({ids[i], ids[i], CaseNodeKind::Operation{spec}});
    order.push_back(ids[i]);
  }
  graph.nodes.push_back({"end", "结论", CaseNodeKind::Conclusion{model::new_conclusion_spec()}});
  order.push_back("end");
  graph.edges = chain(order);
  return snapshot;
}

// A call has two names: the node id "call-x", used by edges and execution paths, and the instance
// id "x", used by the case map, results and selections. Mixing them up makes a lookup miss.
model::ScenarioNode call(const std::string& instance, model::RuntimeValueRefMap inputs = {}) {
  ScenarioNodeKind::CaseCall c;
  c.instance_id = instance;
  c.inputs = std::move(inputs);
  return {"call-" + instance, instance, c};
}

// start -> calls (and any extra nodes, in the given order) -> end.
model::PublishedScenarioSnapshot scenario_of(std::vector<model::ScenarioNode> middle) {
  model::PublishedScenarioSnapshot s;
  auto& graph = s.scenario.graph;
  graph.nodes.push_back({"start", "开始", ScenarioNodeKind::Start{}});
  std::vector<std::string> order{"start"};
  for (auto& node : middle) {
    // Each call gets a case with one automatic step. Tests that need manual steps replace the
    // entry in `cases` afterwards, under the same instance id.
    if (const auto* c = node.kind.get_if<ScenarioNodeKind::CaseCall>())
      s.cases.emplace(c->instance_id, case_of("a", {"op"}));
    // The id is copied before the node is moved into the graph on the next step; in the other
    // order it would be read from a moved-from node.
    order.push_back(node.id);
    graph.nodes.push_back(std::move(node));
  }
  graph.nodes.push_back({"end", "结论", ScenarioNodeKind::Conclusion{}});
  order.push_back("end");
  graph.edges = chain(order);
  return s;
}

// Id and revision are fixed, so two plans of one session differ only through what the test
// changes. Revision 4 is the starting point for the hash comparison with revision 5.
model::TestSessionSnapshot session_with(model::PublishedScenarioSnapshot scenario) {
  model::TestSessionSnapshot session;
  session.id = model::testing::uuid("5e000000-0000-4000-8000-000000000000");
  session.revision = 4;
  session.scenario = std::move(scenario);
  return session;
}

TEST(RetestPlan, SelectionModeAndHash) {
  // The calls stand in the order b, a and the request is b, a, b. The expected a, b therefore
  // shows that a selective plan both sorts the selection and drops the repeated entry.
  auto session = session_with(scenario_of({call("b"), call("a")}));
  auto plan = plan_retest(session, {"b", "a", "b"});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->selected_case_instance_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plan->mode, model::SessionRoundMode::Selective);
  EXPECT_FALSE(plan->requires_full_scenario);
  EXPECT_EQ(plan->explanation, "所选核例彼此独立，可以只复测关注项。");
  EXPECT_EQ(plan->plan_hash.size(), 64u);
  EXPECT_EQ(plan->session_revision, 4u);

  // The same set in another order gives the same hash, so the hash depends on the normalised
  // selection, while request_id differs for every plan. Code that wants to recognise an equal plan
  // has to compare hashes, not request ids.
  auto again = plan_retest(session, {"a", "b"});
  EXPECT_EQ(again->plan_hash, plan->plan_hash);
  EXPECT_NE(again->request_id, plan->request_id);
  EXPECT_NE(plan_retest(session, {"a"})->plan_hash, plan->plan_hash);
  // The revision goes into the hash: the selection is unchanged here, yet a plan made at revision
  // 4 no longer matches one made at revision 5.
  session.revision = 5;
  EXPECT_NE(plan_retest(session, {"a", "b"})->plan_hash, plan->plan_hash);

  // Both zz and c are unknown, and zz comes first in the request. The error names c, the first
  // unknown id in sorted order, so the message does not depend on the order of the request.
  auto unknown = plan_retest(session, {"a", "zz", "c"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (CommandError{"retest_unknown_case", "测试会话中不存在核例 c", false}));
}

TEST(RetestPlan, CrossCaseInputsAndConditionsNeedTheWholeScenario) {
  // An input that reads an output of case b ties a to b, so a cannot run alone. The next map reads
  // a scenario input instead, which is there without any other case having run.
  model::RuntimeValueRefMap from_other{{"x", RuntimeValueRef::CaseOutput{"b", "out"}}};
  model::RuntimeValueRefMap from_input{{"x", RuntimeValueRef::ScenarioInput{"k"}}};
  model::ScenarioNode condition{"cond", "条件", ScenarioNodeKind::Condition{}};
  // Three scenarios, each planned with only "a" selected. The first has a cross-free input and
  // stays selective; the second has a case output reference and the third a condition node, and
  // either one alone is enough to force the whole scenario.
  const struct {
    std::vector<model::ScenarioNode> middle;
    model::SessionRoundMode mode;
  } cases[] = {
      {{call("b"), call("a", from_input)}, model::SessionRoundMode::Selective},
      {{call("b"), call("a", from_other)}, model::SessionRoundMode::FullDependency},
      {{call("b"), condition, call("a")}, model::SessionRoundMode::FullDependency},
  };
  for (const auto& c : cases) {
    auto plan = plan_retest(session_with(scenario_of(c.middle)), {"a"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->mode, c.mode);
    // A forced full round widens the selection from {"a"} to all the calls and keeps them in graph
    // order: b, a. This differs from the selective plan, which sorts.
    if (c.mode == model::SessionRoundMode::FullDependency) {
      EXPECT_EQ(plan->selected_case_instance_ids, (std::vector<std::string>{"b", "a"})) << "node order, unsorted";
      EXPECT_TRUE(plan->requires_full_scenario);
      EXPECT_EQ(plan->explanation, "测试场景包含条件分支或跨核例引用，本轮必须整场复测。");
    }
  }
}

TEST(RetestPlan, DefaultSelectionSkipsPassedAndUnreachedCases) {
  // Six calls for six situations: p passed, w ended with a warning, f failed, n was not
  // applicable, none was reached but has no result, and skip was neither reached nor given a
  // result.
  auto session = session_with(scenario_of({call("p"), call("w"), call("f"), call("n"), call("none"), call("skip")}));
  // Wraps a sample case record with the wanted conclusion as the effective result of one instance;
  // the status is the only part that the selection is meant to react to.
  const auto result = [&](std::string id, model::ConclusionStatus status) {
    auto record = model::testing::sample_case(id);
    record.conclusion = model::testing::sample_conclusion(status);
    return model::EffectiveCaseResult{id, session.id, record};
  };
  session.effective_results.emplace("p", result("p", model::ConclusionStatus::Pass));
  session.effective_results.emplace("w", result("w", model::ConclusionStatus::Warning));
  session.effective_results.emplace("n", result("n", model::ConclusionStatus::NotApplicable));
  session.effective_results.emplace("f", result("f", model::ConclusionStatus::Fail));
  model::TestSessionRoundSnapshot round;
  round.mode = model::SessionRoundMode::Full;
  round.execution.status = model::ExecutionStatus::Completed;
  round.execution.scenario = session.scenario;
  // The path holds node ids and leaves out call-skip. That is the only difference between "none"
  // and "skip": both lack a result, but only the case that the round reached counts as open, so
  // the default selection becomes f and none.
  round.execution.scenario_execution_path = {"start", "call-p", "call-w", "call-f", "call-n", "call-none", "end"};
  session.rounds.push_back(round);
  auto plan = plan_retest(session, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->selected_case_instance_ids, (std::vector<std::string>{"f", "none"}));

  // The old result has to be erased first because emplace does not replace an existing key:
  // without this the later emplace of f would do nothing and the failure would stay selected.
  session.effective_results.erase("f");
  session.rounds.clear();
  session.effective_results.emplace("none", result("none", model::ConclusionStatus::Pass));
  session.effective_results.emplace("skip", result("skip", model::ConclusionStatus::Pass));
  session.effective_results.emplace("f", result("f", model::ConclusionStatus::Pass));
  // Now each of the six cases has a result that needs no retest, so the default selection comes
  // out empty. That is reported as an error and not as a plan without cases.
  auto empty = plan_retest(session, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), (CommandError{"retest_empty", "请选择至少一个核例", false}));
}

TEST(RetestDependency, ReducesALinearScenarioToTheSelection) {
  // A wait node between the calls shows what the reduction removes: besides call a, the wait goes
  // too, and the remaining nodes are joined again as start, call-b, end. The case map shrinks with
  // the graph to the single entry b.
  model::ScenarioNode wait{"wait", "等待", ScenarioNodeKind::Wait{10}};
  const auto scenario = scenario_of({call("a"), wait, call("b")});
  auto reduced = check_retest_dependency(scenario, {"b"});
  ASSERT_TRUE(reduced) << reduced.error().message;
  std::vector<std::string> ids;
  for (const auto& n : reduced->scenario.graph.nodes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"start", "call-b", "end"}));
  EXPECT_EQ(reduced->scenario.graph.edges, chain({"start", "call-b", "end"}));
  ASSERT_EQ(reduced->cases.size(), 1u);
  EXPECT_TRUE(reduced->cases.contains("b"));

  const CommandError refused{"retest_dependency", "测试场景不是独立线性流程，必须整场复测", false};
  // Each refused graph is a copy of the linear scenario with one change: a node that no edge
  // reaches, an edge back from end to start, a second edge leaving start, and a label on an edge
  // whose path is otherwise unchanged. All of them share one error.
  auto unreachable = scenario;
  unreachable.scenario.graph.nodes.push_back({"lost", "孤立", ScenarioNodeKind::Wait{}});
  auto cycle = scenario;
  cycle.scenario.graph.edges.push_back({"end", "start", std::nullopt});
  auto fork = scenario;
  fork.scenario.graph.edges.push_back({"start", "call-b", std::nullopt});
  auto branch = scenario;
  branch.scenario.graph.edges[0].branch = true;
  for (const auto* bad : {&unreachable, &cycle, &fork, &branch}) {
    auto refused_plan = check_retest_dependency(*bad, {"b"});
    ASSERT_FALSE(refused_plan);
    EXPECT_EQ(refused_plan.error(), refused);
  }
}

// Only the position of the sample task is replaced. The instance id and the node id together say
// where the execution waits, and the deferral and the walk back start from that pair.
model::PendingManualTask task_at(std::string instance, std::string node) {
  model::PendingManualTask task = model::testing::sample_task();
  task.case_instance_id = std::move(instance);
  task.node_id = std::move(node);
  return task;
}

model::ExecutionSnapshot execution_with(model::PublishedScenarioSnapshot scenario, model::PendingManualTask task) {
  model::ExecutionSnapshot execution;
  execution.scenario = std::move(scenario);
  execution.pending_manual_task = std::move(task);
  return execution;
}

TEST(DeferManualTask, MovesTheStepBehindTheManualStepsThatFollow) {
  auto scenario = scenario_of({call("x")});
  // Trace: A waits and is followed by the manual steps B and C, then by the automatic step D. A
  // moves behind the run of manual steps but not past D, which gives B, C, A, D.
  scenario.cases["x"] = case_of("mmma", {"A", "B", "C", "D"});
  auto execution = execution_with(scenario, task_at("x", "A"));
  ASSERT_TRUE(defer_manual_task_step(execution));
  const auto& edges = execution.scenario.cases["x"].case_definition.graph.edges;
  EXPECT_EQ(order_of(edges, "start"), (std::vector<std::string>{"start", "B", "C", "A", "D", "end"}));
  EXPECT_TRUE(std::none_of(edges.begin(), edges.end(), [](const WorkflowEdge& e) { return e.branch.has_value(); }));

  // B automatic: nothing follows A to put first, and the case is not manual only.
  scenario.cases["x"] = case_of("mama", {"A", "B", "C", "D"});
  // The scenario is compared as a whole after the refusal, so a deferral that is not possible must
  // leave the execution exactly as it was, with no half-moved edges.
  auto refused = execution_with(scenario, task_at("x", "A"));
  EXPECT_FALSE(defer_manual_task_step(refused));
  EXPECT_EQ(refused.scenario, scenario);
}

TEST(DeferManualTask, MovesAManualCaseBehindTheManualCasesThatFollow) {
  auto scenario = scenario_of({call("p"), call("q"), call("r"), call("s")});
  scenario.cases["p"] = case_of("mm", {"P1", "P2"});
  scenario.cases["q"] = case_of("m", {"Q1"});
  scenario.cases["r"] = case_of("m", {"R1"});
  scenario.cases["s"] = case_of("ma", {"S1", "S2"});
  // The task waits at P2, the last step of p, so nothing inside the case can go first and the move
  // happens between cases. Cases q and r are manual throughout and are moved ahead; s has an
  // automatic step and stops the run, which gives q, r, p, s.
  auto execution = execution_with(scenario, task_at("p", "P2"));
  ASSERT_TRUE(defer_manual_task_step(execution));
  EXPECT_EQ(order_of(execution.scenario.scenario.graph.edges, "start"),
            (std::vector<std::string>{"start", "call-q", "call-r", "call-p", "call-s", "end"}));
  EXPECT_EQ(execution.scenario.cases, scenario.cases) << "the case graphs stay";

  auto branched = scenario;
  // Edge 1 of this case is P1->P2, the very edge that a deferral of P1 would have to rewrite.
  // Without the label P2 could go first.
  branched.cases["p"].case_definition.graph.edges[1].branch = true;
  auto refused = execution_with(branched, task_at("p", "P1"));
  // The label is optional, so false is a label as much as true is; only an edge without a value
  // counts as plain. This one, start->call-p, blocks the move between cases.
  refused.scenario.scenario.graph.edges[0].branch = false;
  EXPECT_FALSE(defer_manual_task_step(refused)) << "labelled edges allow no deferral at either level";
}

// Builds the record through manual_task_operation_record, so the walk back and the rebuild read
// settings in the form that function writes. The task takes the submission's id, and the
// attachment count and kinds are values that the rebuild is later checked for.
model::OperationExecutionRecord manual_record(const std::string& instance, const std::string& node,
                                              std::string_view task_id) {
  model::ManualTaskSubmission submission;
  submission.task_id = model::testing::uuid(task_id);
  submission.outcome = model::ManualOutcome::Fail;
  submission.submitted_at = "2026-01-01T00:01:00Z";
  auto task = task_at(instance, node);
  task.id = submission.task_id;
  task.evidence_policy.minimum_attachments = 2;
  task.evidence_policy.allowed_kinds = {model::EvidenceKind::File};
  return model::manual_task_operation_record(task, submission);
}

TEST(PreviousManualTask, WalksBackOneRecordedManualStepAtATime) {
  auto scenario = scenario_of({call("p"), call("q")});
  scenario.cases["p"] = case_of("mm", {"P1", "P2"});
  scenario.cases["q"] = case_of("mmm", {"Q1", "Q2", "Q3"});
  auto execution = execution_with(scenario, task_at("q", "Q3"));
  auto p = model::testing::sample_case("p");
  // P2 is recorded before P1, as after a deferral. The order of the records, not the order of the
  // graph, decides which step of p was last.
  p.operations = {manual_record("p", "P2", "a1000000-0000-4000-8000-000000000000"),
                  manual_record("p", "P1", "a2000000-0000-4000-8000-000000000000")};
  auto q = model::testing::sample_case("q");
  q.operations = {manual_record("q", "Q1", "a3000000-0000-4000-8000-000000000000")};
  // The records are copied into the execution, so a later change has to go through
  // execution.cases; the local q would no longer have any effect.
  execution.cases = {p, q};

  // Q2 has no record: the case level gives up, and the scenario level goes to case p, whose
  // last manual record (after a deferral) is P1.
  EXPECT_EQ(go_to_previous_manual_task_step(execution), std::pair(std::string("p"), std::string("P1")));
  // With Q2 recorded, the step right before Q3 can be reopened, and the walk stays inside the case
  // instead of going to p.
  execution.cases[1].operations.push_back(manual_record("q", "Q2", "a4000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(go_to_previous_manual_task_step(execution), std::pair(std::string("q"), std::string("Q2")));
  execution.pending_manual_task = task_at("p", "P1");
  EXPECT_EQ(go_to_previous_manual_task_step(execution), std::nullopt) << "nothing before the first case";

  // Index 1 is the P1 record with the id beginning a2. The rebuilt task keeps that id and its node
  // and policy, and takes requested_at from the start time of the recorded result.
  auto rebuilt = rebuild_previous_manual_task(p.operations[1]);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  EXPECT_EQ(rebuilt->id.to_string(), "a2000000-0000-4000-8000-000000000000");
  EXPECT_EQ(rebuilt->node_id, "P1");
  EXPECT_EQ(rebuilt->evidence_policy.minimum_attachments, 2u);
  EXPECT_EQ(rebuilt->evidence_policy.allowed_kinds, (std::vector<model::EvidenceKind>{model::EvidenceKind::File}));
  EXPECT_EQ(rebuilt->requested_at, p.operations[1].result.started_at);
}

TEST(PreviousManualTask, RebuildReadsTheRecordedSettings) {
  auto record = manual_record("p", "P1", "a1000000-0000-4000-8000-000000000000");
  // The recorded count may be any runtime value and is forced into a 32-bit range: -1 becomes 0,
  // the text "3" is not parsed and becomes 0, 2.9 is cut to 2, and 1e12 is capped at 4294967295.
  for (const auto& [count, expected] :
       std::vector<std::pair<RuntimeValue, std::uint32_t>>{{*RuntimeValue::number(-1), 0},
                                                           {RuntimeValue::string("3"), 0},
                                                           {*RuntimeValue::number(2.9), 2},
                                                           {*RuntimeValue::number(1e12), 4294967295u}}) {
    record.resolved_inputs.insert_or_assign("minimumAttachments", count);
    EXPECT_EQ(rebuild_previous_manual_task(record)->evidence_policy.minimum_attachments, expected);
  }
  record.resolved_inputs.insert_or_assign("taskType", RuntimeValue::string("data_entry"));
  record.resolved_inputs.insert_or_assign("responseType", RuntimeValue::string("number"));
  auto schema = rebuild_previous_manual_task(record)->response_schema;
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->value_type, model::ValueType::Number);
  EXPECT_TRUE(schema->required);
  EXPECT_EQ(schema->title, "人工提交值");

  // Each entry breaks one setting in a fresh copy, so the other stays valid and the message can
  // only come from the broken one. An unknown task type and a null response type are both reported
  // as missing.
  const struct {
    const char* key;
    RuntimeValue value;
    const char* message;
  } broken[] = {{"taskType", RuntimeValue::string("other"), "上一个人工测试项缺少任务类型"},
                {"responseType", RuntimeValue::null(), "上一个人工测试项缺少响应类型"}};
  for (const auto& b : broken) {
    auto copy = record;
    copy.resolved_inputs.insert_or_assign(b.key, b.value);
    EXPECT_EQ(rebuild_previous_manual_task(copy).error(), (CommandError{"manual_previous_invalid", b.message, false}));
  }
  record.manual_task_id.reset();
  EXPECT_EQ(rebuild_previous_manual_task(record).error().message, "上一个人工测试项缺少任务标识");
}

TEST(ManualAnswer, ValueAgainstSchema) {
  model::ValueSchema schema;
  schema.value_type = model::ValueType::Number;
  // An optional value may be left out, but one that is given must have the right type: the text
  // "3" is not converted to a number.
  EXPECT_TRUE(check_manual_value(schema, RuntimeValue::undefined()));
  EXPECT_TRUE(check_manual_value(schema, *RuntimeValue::number(3)));
  EXPECT_EQ(check_manual_value(schema, RuntimeValue::string("3")).error().code, "manual_value_type");
  schema.required = true;
  // For a required value, null counts as not submitted and gives its own code instead of a type
  // error.
  EXPECT_EQ(check_manual_value(schema, RuntimeValue::null()).error(),
            (CommandError{"manual_value_required", "该任务必须提交结果值", false}));
  schema.value_type = model::ValueType::Any;
  // False is a submitted value, so it meets the requirement; `required` is still set from above.
  // Type Any accepts it, while type Null refuses it as a wrong type.
  EXPECT_TRUE(check_manual_value(schema, RuntimeValue::boolean(false)));
  schema.value_type = model::ValueType::Null;
  EXPECT_EQ(check_manual_value(schema, RuntimeValue::boolean(false)).error().code, "manual_value_type");
}

TEST(ManualEvidence, StoredExtensionNeverLeavesTheFileName) {
  // The extension is what follows the last dot of the last path part, with its case kept. A dot
  // that only begins the name does not count, so .profile gives bin, and dir.x/file does not take
  // its extension from the folder. A trailing dot gives an empty text, not bin. A backslash, a
  // colon, a control character or the byte 0xFF in the extension falls back to bin.
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", "JPG"}, {"notes", "bin"},  {".profile", "bin"},   {"archive.tar.gz", "gz"},
      {"ends.", ""},        {"..", "bin"},     {"dir.x/file", "bin"}, {"a/b.png", "png"},
      {"x.p\\ng", "bin"},   {"x.p:ng", "bin"}, {"x.\x01", "bin"},     {"x.\xff", "bin"},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(evidence_extension(name), extension) << name;
}

}  // namespace
}  // namespace vessamond::desktop
