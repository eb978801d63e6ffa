/*
 * Runs whole scenario graphs against scripted operations and checks the steps, records and errors
 * that come out. A test pins case definitions under instance ids, lays a graph that calls them,
 * then walks it; a continued run is made by handing the walk stored case records and the path
 * reached so far. What happened is read from the hooks and the list of operation calls, which are
 * kept from one walk to the next. A test that walks more than once therefore has to clear what it
 * wants to count and lower a raised flag itself.
 */
#include "vessamond/engine/scenario_walk.hpp"

#include "engine_fixtures.hpp"
#include "vessamond/engine/case_walk.hpp"
#include "vessamond/test_support/graph_builders.hpp"

namespace vessamond::engine::testing {
namespace {

namespace vt = test_support;
using model::ConclusionStatus;
using model::EngineErrorKind;
using Strings = std::vector<std::string>;

constexpr const char* kSf = "SF-000001-000001";

class ScenarioWalk : public EngineTest {
 protected:
  model::PublishedScenarioSnapshot scenario;
  // Empty means a run without a project baseline, which is an error once a case call declares SF
  // coverage.
  std::optional<model::ResolvedProjectBaselineContext> baseline;

  void SetUp() override {
    // Returns its echo input, or the node id when there is none, so results show which values
    // reached an operation.
    add(descriptor_of("ok"), [](std::size_t, const ops::OperationInvocation& inv) {
      auto it = inv.inputs.find("echo");
      return Answer{0, ok_result(it == inv.inputs.end() ? str(inv.node_id) : it->second)};
    });
    add(descriptor_of("slow"), std::vector<Answer>{{1000, ok_result()}});
  }
  // A case start -> op -> end whose output "out" is the value of op.
  static model::CaseDefinition simple_case(std::string operation = "ok", model::RuntimeValueRefMap inputs = {}) {
    auto definition = vt::make_case({vt::start(), vt::op("op", std::move(operation), std::move(inputs)), vt::end()},
                                    {vt::edge("start", "op"), vt::edge("op", "end")});
    definition.outputs["out"] = output_ref("op", "value");
    return definition;
  }
  // The key is the instance id that a call node names. Pinning the same instance again replaces
  // the case.
  void pin(std::string instance, model::CaseDefinition definition) {
    model::PublishedCaseSnapshot snapshot;
    snapshot.case_definition = std::move(definition);
    scenario.cases.insert_or_assign(std::move(instance), std::move(snapshot));
  }
  void graph(std::vector<model::ScenarioNode> nodes, std::vector<model::WorkflowEdge> edges) {
    scenario.scenario = vt::make_scenario(std::move(nodes), std::move(edges));
  }
  // With no arguments this is a fresh run. Stored records and a path of steps already entered make
  // it a continued one.
  EngineResult<ScenarioRunResult> walk(std::vector<model::CaseExecutionRecord> stored = {}, Strings path = {}) {
    auto ctx = context();
    std::optional<model::ResolvedFeatureContext> features;
    return run(run_scenario_graph(ctx, "exec", scenario, {}, {{"device_serial", str("S1")}}, baseline, features,
                                  std::string("S1"), std::move(stored), std::move(path)));
  }
  // Keeps path changes and the scenario's own steps. Progress inside a case has a slash and the
  // instance id in front, as in "progress /a/end", and is dropped.
  Strings walk_events() const {
    Strings out;
    for (const auto& e : hooks.events) {
      if (e.starts_with("path") || (e.starts_with("progress ") && !e.starts_with("progress /"))) out.push_back(e);
    }
    return out;
  }
  // Builds a baseline with the single market cn. The state goes into both the assignment and the
  // effective states, and the two should agree. Each call replaces the whole baseline, so earlier
  // edits to it are lost.
  void with_baseline(model::SfState state) {
    model::ResolvedProjectBaselineContext b;
    model::ProjectVariantDefinition variant;
    variant.id = "cn";
    variant.name = "中国";
    b.snapshot.baseline.variants.push_back(variant);
    model::ProjectSfAssignment assignment;
    assignment.sf_id = kSf;
    assignment.states["cn"] = state;
    b.snapshot.baseline.sf_assignments[kSf] = assignment;
    b.variant_id = "cn";
    b.effective_sf_states[kSf] = state;
    b.effective_features["nfc"] = true;
    baseline = b;
  }
};

// Each step joins the path before its progress is reported, so a stop inside call leaves call as
// the last entry. Continued runs below start from such a path.
TEST_F(ScenarioWalk, StartCaseCallConclusion) {
  pin("a", simple_case());
  graph({vt::s_start(), vt::call("call", "a"), vt::s_end()}, {vt::edge("start", "call"), vt::edge("call", "end")});
  auto done = walk();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(walk_events(), (Strings{"path start", "progress start", "path start,call", "progress call",
                                    "path start,call,end", "progress end"}));
  ASSERT_EQ(done->cases.size(), 1u);
  EXPECT_EQ(done->cases[0].instance_id, "a");
  EXPECT_EQ(done->conclusion.summary, "全部 1 个核例通过");
  EXPECT_EQ(done->conclusion.execution_path, (Strings{"start", "call", "end"}));
}

TEST_F(ScenarioWalk, FreshRunCancelledBeforeItStarts) {
  pin("a", simple_case());
  graph({vt::s_start(), vt::call("call", "a"), vt::s_end()}, {vt::edge("start", "call"), vt::edge("call", "end")});
  cancel_flag = true;
  auto done = walk();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, EngineErrorKind::Cancelled);
  EXPECT_TRUE(hooks.events.empty());
  EXPECT_TRUE(calls->empty());
}

// The flag goes up while the operation inside case a is running. The case still runs to its end;
// the scenario then stops before entering its own end step.
TEST_F(ScenarioWalk, PauseTakesEffectAtTheNextStep) {
  add(descriptor_of("pausing"), [this](std::size_t, const ops::OperationInvocation&) {
    pause_flag = true;
    return Answer{0, ok_result()};
  });
  pin("a", simple_case("pausing"));
  graph({vt::s_start(), vt::call("call", "a"), vt::s_end()}, {vt::edge("start", "call"), vt::edge("call", "end")});
  auto done = walk();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, EngineErrorKind::Paused);
  EXPECT_EQ(walk_events(), (Strings{"path start", "progress start", "path start,call", "progress call"}));
  EXPECT_EQ(hooks.events.back(), "progress /a/end") << "the case run finished first";
}

// The walk goes over the graph from start but skips work already done: ca has a concluded record
// and w1 is in the stored path. Steps passed over this way are not added to the final path a
// second time.
TEST_F(ScenarioWalk, ContinuedRunPassesOverConcludedCallsAndPassedWaits) {
  pin("a", simple_case());
  pin("b", simple_case("ok", {{"echo", RuntimeValueRef::CaseOutput{"a", "out"}}}));
  auto passed = model::ScenarioNode{"w1", "w1", model::ScenarioNodeKind::Wait{5000}};
  auto fresh = model::ScenarioNode{"w2", "w2", model::ScenarioNodeKind::Wait{300}};
  graph({vt::s_start(), vt::call("ca", "a"), passed,
         vt::s_cond("check", model::RuntimeCondition::Equals{RuntimeValueRef::CaseConclusion{"a", "status"},
                                                             constant(str("PASS"))}),
         fresh, vt::call("cb", "b"), vt::s_end(), vt::s_end("other")},
        {vt::edge("start", "ca"), vt::edge("ca", "w1"), vt::edge("w1", "check"), vt::yes("check", "w2"),
         vt::no("check", "other"), vt::edge("w2", "cb"), vt::edge("cb", "end")});
  model::CaseExecutionRecord a;
  a.instance_id = "a";
  // A default conclusion has to read as PASS here, since check leads to w2 on that status alone;
  // otherwise the walk would end at other.
  a.conclusion = model::ConclusionRecord{};
  a.outputs["out"] = str("from a");
  auto done = walk({a}, {"start", "ca", "w1"});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  ASSERT_EQ(calls->size(), 1u) << "a is not run again";
  EXPECT_EQ(calls->at(0).inputs.at("echo"), str("from a"));
  EXPECT_EQ(clock.elapsed_ms(), 300u) << "only the wait not passed before sleeps";
  EXPECT_EQ(hooks.count("progress /a"), 0u);
  EXPECT_EQ(hooks.count("progress ca"), 1u);
  EXPECT_EQ(done->conclusion.execution_path, (Strings{"start", "ca", "w1", "check", "w2", "cb", "end"}));
  ASSERT_EQ(done->cases.size(), 2u);
}

// One graph is walked four times. The call wants kSf to be Supported: no baseline is an error,
// Unsupported skips the case, Supported runs it, and a market the baseline does not have is an
// error again.
TEST_F(ScenarioWalk, ApplicabilityOfCaseCalls) {
  pin("a", simple_case());
  const std::vector<model::CaseSfCoverage> supported = {{kSf, model::SfCheckTarget::Supported}};
  // Tells a skipped case from one that ran: without a run, out is undefined and the walk goes to
  // end; with one, it goes to other.
  graph({vt::s_start(), vt::call("call", "a", supported),
         vt::s_cond("check", model::RuntimeCondition::IsUndefined{RuntimeValueRef::CaseOutput{"a", "out"}}),
         vt::s_end(), vt::s_end("other")},
        {vt::edge("start", "call"), vt::edge("call", "check"), vt::yes("check", "end"), vt::no("check", "other")});

  auto without = walk();
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().message(), "核例无效：核例声明了 SF 验证目标，但本次运行没有项目基线");

  with_baseline(model::SfState::Unsupported);
  hooks.events.clear();
  auto done = walk();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_TRUE(calls->empty());
  // A skipped case still leaves a record with a conclusion, so the scenario verdict can take it
  // in.
  ASSERT_EQ(done->cases.size(), 1u);
  const auto& record = done->cases[0];
  EXPECT_EQ(record.conclusion->status, ConclusionStatus::NotApplicable);
  EXPECT_EQ(record.conclusion->summary, "核例不适用于当前项目 SF 状态");
  EXPECT_TRUE(record.operations.empty());
  EXPECT_EQ(hooks.count("progress call/a"), 1u);
  EXPECT_EQ(done->conclusion.execution_path.back(), "end") << "later references to its outputs are undefined";
  EXPECT_EQ(done->conclusion.summary, "全部核例均不适用");

  with_baseline(model::SfState::Supported);
  calls->clear();
  auto applicable = walk();
  ASSERT_TRUE(applicable.has_value());
  EXPECT_EQ(calls->size(), 1u);
  EXPECT_EQ(applicable->conclusion.execution_path.back(), "other");

  // The effective states still say Supported; the chosen market alone is wrong. It is looked up
  // before the first step is published, hence no events.
  baseline->variant_id = "eu";
  hooks.events.clear();
  auto unknown = walk();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "核例无效：项目基线不存在市场 eu");
  EXPECT_TRUE(hooks.events.empty());
}

// The answer to a manual task is an operation record added to the stored case under the asking
// node's id. The second walk takes it as the result of ask and goes on to op, so there is one
// operation call and still one task.
TEST_F(ScenarioWalk, ResumeAfterAManualTask) {
  auto definition = vt::make_case({vt::start(), vt::manual("ask"), vt::op("op", "ok"), vt::end()},
                                  {vt::edge("start", "ask"), vt::edge("ask", "op"), vt::edge("op", "end")});
  definition.outputs["answer"] = output_ref("ask", "value");
  pin("a", definition);
  graph({vt::s_start(), vt::call("call", "a"), vt::s_end()}, {vt::edge("start", "call"), vt::edge("call", "end")});
  auto stopped = walk();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, EngineErrorKind::WaitingManual);
  auto record = hooks.waiting_records.at(0);
  model::OperationExecutionRecord answer;
  answer.node_id = "ask";
  answer.operation_id = "manual.task";
  answer.attempt = 1;
  answer.result = ok_result(str("按了"));
  record.operations.push_back(answer);
  auto done = walk({record}, {"start", "call"});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->cases.at(0).outputs.at("answer"), str("按了"));
  EXPECT_EQ(calls->size(), 1u);
  EXPECT_EQ(hooks.tasks.size(), 1u);
}

// Unlike a fresh run that is cancelled, a run stopped inside a case still owes that case its
// cleanup. The stored record has no conclusion, so the cancel ends it: cleanup z runs, op does
// not, and the record is published as cancelled.
TEST_F(ScenarioWalk, CancelAfterAStopEndsTheStoppedCase) {
  auto definition = simple_case();
  model::CleanupStep reset;
  reset.id = "z";
  reset.title = "复位";
  reset.operation.operation_id = "ok";
  reset.operation.version = 1;
  definition.cleanup.push_back(reset);
  pin("a", definition);
  graph({vt::s_start(), vt::call("call", "a"), vt::s_end()}, {vt::edge("start", "call"), vt::edge("call", "end")});
  model::CaseExecutionRecord stopped;
  stopped.instance_id = "a";
  stopped.execution_path = {"start"};
  cancel_flag = true;
  auto done = walk({stopped}, {"start", "call"});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, EngineErrorKind::Cancelled);
  EXPECT_EQ(hooks.events, (Strings{"cleanup", "progress /a/cleanup::z"}));
  EXPECT_EQ(hooks.published.back()->conclusion->summary, "执行已取消");
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(calls->at(0).node_id, "cleanup::z");
}

// Cleanup steps run in the order a, m, b, and m is a manual task, so the first walk stops in the
// middle of cleaning up. The resumed walk must do b alone, then go on to case c.
TEST_F(ScenarioWalk, AnsweredManualCleanupFinishesOnResume) {
  auto definition = simple_case();
  for (const char* id : {"a", "m", "b"}) {
    model::CleanupStep s;
    s.id = id;
    s.title = std::string("清理") + id;
    s.operation.version = 1;
    s.operation.operation_id = std::string(id) == "m" ? "manual.task" : "ok";
    if (s.operation.operation_id == "manual.task") s.operation.inputs["instructions"] = constant(str("复位"));
    // Step a is not run again on resume, so its value has to come from the stored record.
    if (std::string(id) == "b") s.operation.inputs["echo"] = output_ref("cleanup::a", "value");
    definition.cleanup.push_back(s);
  }
  pin("a", definition);
  pin("c", simple_case());
  graph({vt::s_start(), vt::call("ca", "a"), vt::call("cc", "c"), vt::s_end()},
        {vt::edge("start", "ca"), vt::edge("ca", "cc"), vt::edge("cc", "end")});
  auto stopped = walk();
  ASSERT_FALSE(stopped.has_value());
  ASSERT_EQ(stopped.error().kind, EngineErrorKind::WaitingManual);
  auto record = hooks.waiting_records.at(0);
  // The graph had finished before cleanup began, so the record is concluded while work remains. A
  // conclusion by itself does not mean that the call can be passed over.
  ASSERT_TRUE(record.conclusion.has_value());
  model::OperationExecutionRecord answer;
  answer.node_id = "cleanup::m";
  answer.operation_id = "manual.task";
  answer.attempt = 1;
  answer.result = ok_result();
  record.operations.push_back(answer);

  calls->clear();
  hooks.events.clear();
  auto done = walk({record}, {"start", "ca"});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  Strings ran;
  for (const auto& c : *calls) ran.push_back(c.node_id);
  // This op belongs to case c; the op of case a ran in the first walk.
  EXPECT_EQ(ran, (Strings{"cleanup::b", "op"}));
  EXPECT_EQ(calls->at(0).inputs.at("echo"), str("cleanup::a"));
  EXPECT_EQ(done->cases.at(0).conclusion->status, ConclusionStatus::Pass);
  EXPECT_EQ(done->cases.size(), 2u);

  // Once finished, the call is passed over like any concluded one.
  calls->clear();
  auto again = walk(done->cases, {"start", "ca", "cc"});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(calls->empty());
}

// An error in one case does not stop the scenario: a concludes as Error and the walk goes on to b,
// which waits for a manual task. The verdict on a then has to survive a cancelled walk and a
// finished one, from its stored record alone.
TEST_F(ScenarioWalk, FailureVerdictSurvivesALaterStop) {
  add(descriptor_of("bad"), std::vector<Answer>{{0, failed_result(false)}});
  auto failing = simple_case("bad");
  // Index 1 is op, as simple_case lists start, op and end in that order.
  failing.graph.nodes[1].kind.get_if<model::CaseNodeKind::Operation>()->operation.on_failure =
      model::OperationFailurePolicy::StopWithError;
  pin("a", failing);
  pin("b",
      vt::make_case({vt::start(), vt::manual("ask"), vt::end()}, {vt::edge("start", "ask"), vt::edge("ask", "end")}));
  graph({vt::s_start(), vt::call("ca", "a"), vt::call("cb", "b"), vt::s_end()},
        {vt::edge("start", "ca"), vt::edge("ca", "cb"), vt::edge("cb", "end")});
  auto stopped = walk();
  ASSERT_FALSE(stopped.has_value());
  ASSERT_EQ(stopped.error().kind, EngineErrorKind::WaitingManual);
  // What the hooks were given is all a resumed run has.
  auto stored = hooks.stored_cases();
  ASSERT_EQ(stored.size(), 2u);
  ASSERT_TRUE(stored[0].conclusion.has_value());
  EXPECT_EQ(stored[0].conclusion->summary, "操作执行失败");
  calls->clear();
  cancel_flag = true;
  auto cancelled = walk(stored, {"start", "ca", "cb"});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);
  EXPECT_TRUE(calls->empty()) << "the failing operation does not run again";
  // The flag stays up between walks and would cancel the next one too.
  cancel_flag = false;
  // Entry 1 is case b, the second one called; this answers its ask node.
  stored[1].operations.push_back([] {
    model::OperationExecutionRecord r;
    r.node_id = "ask";
    r.operation_id = "manual.task";
    r.result = ok_result();
    return r;
  }());
  auto resumed = walk(stored, {"start", "ca", "cb"});
  ASSERT_TRUE(resumed.has_value());
  EXPECT_TRUE(calls->empty());
  // Case b finishes after its answer, but the Error from a is the worse status and a is the case
  // named.
  EXPECT_EQ(resumed->conclusion.status, ConclusionStatus::Error);
  EXPECT_EQ(resumed->conclusion.failed_node_id, "a");
}

// Two broken graphs that fail with a message: a call to an instance that was never pinned, and an
// edge to a step the graph does not have.
TEST_F(ScenarioWalk, WalkErrors) {
  pin("a", simple_case());
  graph({vt::s_start(), vt::call("call", "ghost"), vt::s_end()}, {vt::edge("start", "call"), vt::edge("call", "end")});
  auto missing = walk();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "核例无效：找不到调用标识 ghost 对应的已固定核例");
  graph({vt::s_start()}, {vt::edge("start", "nowhere")});
  auto lost = walk();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message(), "核例无效：找不到步骤 nowhere");
}

// Nothing sets the variable stop, so again keeps sending the walk back to w. Steps are counted per
// visit, not per node: after start, each lap uses two, until the limit ends the run with an error.
// One path event goes out per step, so their count equals the limit.
TEST_F(ScenarioWalk, EndlessLoopIsBounded) {
  graph({vt::s_start(), model::ScenarioNode{"w", "w", model::ScenarioNodeKind::Wait{1}},
         vt::s_cond("again", model::RuntimeCondition::IsUndefined{RuntimeValueRef::Variable{"stop"}}), vt::s_end()},
        {vt::edge("start", "w"), vt::edge("w", "again"), vt::yes("again", "w"), vt::no("again", "end")});
  auto done = walk();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "核例无效：场景执行超过 10000 步仍未结束，场景图中可能存在无法退出的循环");
  EXPECT_EQ(hooks.count("path"), kScenarioStepLimit);
}

}  // namespace
}  // namespace vessamond::engine::testing
