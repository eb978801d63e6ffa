/*
 * Runs small case graphs against scripted operations and compares the returned record, the hook
 * events and the recorded operation calls with what the walk should leave behind. SetUp()
 * registers the operations, graph() installs a definition, and walk() or instance() runs it as
 * case "c1". The order matters: graph() replaces the whole definition, so outputs, cleanup steps
 * and time limits have to be set after it. Calls, hook events and the clock carry over between
 * runs of one test, so a second run either clears them or allows for the first. Parallel builds
 * fork-and-join graphs on the same base.
 */
#include "vessamond/engine/case_walk.hpp"

#include "engine_fixtures.hpp"
#include "vessamond/test_support/graph_builders.hpp"
#include "vessamond/validation/case_validation.hpp"

namespace vessamond::engine::testing {
namespace {

namespace vt = test_support;
using model::CaseNodeKind;
using model::ConclusionStatus;
using model::EngineErrorKind;
using Strings = std::vector<std::string>;

// Takes a plain operation node and changes only its failure policy, so that a failed result ends
// the walk with an Error conclusion. A plain vt::op() running "bad" lets the walk go on to the
// next step. The unchecked get_if relies on vt::op() building an Operation node.
model::CaseNode stop_op(std::string id, std::string operation, model::RuntimeValueRefMap inputs = {}) {
  auto node = vt::op(std::move(id), std::move(operation), std::move(inputs));
  node.kind.get_if<CaseNodeKind::Operation>()->operation.on_failure = model::OperationFailurePolicy::StopWithError;
  return node;
}

// Builds a cleanup step under its bare id. The walk records and publishes it as "cleanup::" plus
// that id, which is the form that output references and manual answers must use.
model::CleanupStep cleanup_of(std::string id, std::string operation, model::RuntimeValueRefMap inputs = {}) {
  model::CleanupStep s;
  s.id = id;
  s.title = "清理" + id;
  s.operation.operation_id = std::move(operation);
  s.operation.version = 1;
  s.operation.inputs = std::move(inputs);
  // Must follow the assignment of inputs, which would otherwise drop this entry. The id is read
  // from the step because the parameter has already been moved from.
  if (s.operation.operation_id == "manual.task") s.operation.inputs["instructions"] = constant(str("复位"));
  return s;
}

// An answered manual step, as the session commands record it.
model::OperationExecutionRecord answer(std::string node_id, RuntimeValue value) {
  // For a cleanup step the caller passes the prefixed node id, such as "cleanup::m"; with a bare
  // id the answer would not match the step.
  model::OperationExecutionRecord r;
  r.case_instance_id = "c1";
  r.node_id = std::move(node_id);
  r.operation_id = "manual.task";
  r.attempt = 1;
  r.result.success = true;
  r.result.value = std::move(value);
  return r;
}

// Holds the one definition that the helpers share; each test shapes it and then runs it.
class CaseWalk : public EngineTest {
 protected:
  model::CaseDefinition definition;

  void SetUp() override {
    // Returns the "echo" input when there is one and the node's own id otherwise, so a test can
    // tell which step produced a value or what a reference resolved to.
    add(descriptor_of("ok"), [](std::size_t, const ops::OperationInvocation& inv) {
      auto it = inv.inputs.find("echo");
      return Answer{0, ok_result(it == inv.inputs.end() ? str(inv.node_id) : it->second)};
    });
    // Takes 1000 ms on the test clock, which makes overlap, chunk starts and time limits
    // measurable. The single listed answer also serves repeated calls.
    add(descriptor_of("slow"), std::vector<Answer>{{1000, ok_result(str("slow"))}});
    add(descriptor_of("bad"), std::vector<Answer>{{0, failed_result(false)}});
    // The last argument marks the operation as unfit for parallel execution; the fork checks
    // depend on it.
    add(descriptor_of("unsafe", 1, model::RecoveryPolicy::ReplaySafe, 60000, false),
        std::vector<Answer>{{0, ok_result()}});
  }
  void graph(std::vector<model::CaseNode> nodes, std::vector<model::WorkflowEdge> edges) {
    definition = vt::make_case(std::move(nodes), std::move(edges));
  }
  // Runs the graph directly. Without an earlier record the walk starts fresh; with one it resumes
  // from what is recorded there. The context is a local, which is enough because run() returns
  // only the finished result.
  EngineResult<CaseRunResult> walk(std::optional<model::CaseExecutionRecord> earlier = std::nullopt,
                                   model::ValueContext values = {}) {
    auto ctx = context();
    return run(run_case_graph(std::string("S1"), std::move(earlier), ctx, "exec", "c1", definition, std::move(values)));
  }
  // Goes through the instance entry point, always without an earlier record. Tests of definition
  // validation, input and variable binding and total_timeout_ms need this one.
  EngineResult<CaseRunResult> instance(model::ValueContext values = {}, model::RuntimeValueMap inputs = {}) {
    auto ctx = context();
    return run(run_case_instance(std::string("S1"), std::nullopt, ctx, "exec", "c1", definition, std::move(values),
                                 std::move(inputs)));
  }
  // A record of the walk so far, as the hooks last saw it.
  model::CaseExecutionRecord last_published() const { return *hooks.published.back(); }
};

TEST_F(CaseWalk, ConclusionEnding) {
  graph({vt::start(), vt::op("op", "ok"), vt::end()}, {vt::edge("start", "op"), vt::edge("op", "end")});
  definition.outputs["out"] = output_ref("op", "value");
  definition.cleanup.push_back(cleanup_of("z", "ok"));
  auto done = walk();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // The end step is published twice: when it is entered, and again after cleanup, when the record
  // is complete.
  EXPECT_EQ(hooks.events, (Strings{"progress /c1/start", "progress /c1/op", "progress /c1/end", "cleanup",
                                   "progress /c1/cleanup::z", "progress /c1/end"}));
  const auto& record = done->record;
  EXPECT_EQ(record.execution_path, (Strings{"start", "op", "end"}));
  EXPECT_EQ(record.conclusion->execution_path, (Strings{"start", "op", "end"}));
  EXPECT_EQ(record.conclusion->status, ConclusionStatus::Pass);
  EXPECT_EQ(record.outputs.at("out"), str("op"));
  EXPECT_EQ(done->values.case_outputs.at("c1").at("out"), str("op"));
  EXPECT_EQ(done->values.case_conclusions.at("c1"), *record.conclusion);
  // One record is for op and one for cleanup::z. Cleanup steps add operation records but no
  // entries to execution_path.
  EXPECT_EQ(record.operations.size(), 2u);
}

TEST_F(CaseWalk, OperationFailureEndingReachesTheHooks) {
  graph({vt::start(), vt::op("soft", "bad"), stop_op("hard", "bad"), vt::end()},
        {vt::edge("start", "soft"), vt::edge("soft", "hard"), vt::edge("hard", "end")});
  // Even a reference that resolves to nothing leaves an undefined entry under its key, so the
  // empty outputs checked below show that an error ending does not bind outputs at all.
  definition.outputs["out"] = output_ref("soft", "value");
  auto done = walk();
  ASSERT_TRUE(done.has_value());
  const auto& c = *done->record.conclusion;
  EXPECT_EQ(c.status, ConclusionStatus::Error);
  EXPECT_EQ(c.summary, "操作执行失败");
  EXPECT_EQ(c.details, "bad 未正常完成");
  EXPECT_EQ(c.failed_node_id, "hard");
  EXPECT_EQ(c.execution_path, (Strings{"start", "soft", "hard"}));
  EXPECT_TRUE(done->record.outputs.empty());
  // The failure verdict is published, so a later stop cannot lose it.
  EXPECT_EQ(hooks.events.back(), "progress /c1/hard");
  EXPECT_EQ(last_published().conclusion, done->record.conclusion);
  EXPECT_EQ(done->values.case_conclusions.at("c1").summary, "操作执行失败");
}

TEST_F(CaseWalk, FailedCleanupVerdictOfAFailureEndingReachesTheHooks) {
  // The cleanup steps rewrite the verdict after their own last publish: only the closing
  // publish hands it to the execution state before a later stop of the run.
  graph({vt::start(), stop_op("hard", "bad"), vt::end()}, {vt::edge("start", "hard"), vt::edge("hard", "end")});
  definition.cleanup.push_back(cleanup_of("z", "bad"));
  auto done = walk();
  ASSERT_TRUE(done.has_value());
  // The failed cleanup replaces the summary "操作执行失败" that the hard step had produced.
  EXPECT_EQ(done->record.conclusion->summary, "检查完成，但清理失败");
  EXPECT_EQ(hooks.events.back(), "progress /c1/hard");
  EXPECT_EQ(last_published().conclusion, done->record.conclusion);
  EXPECT_EQ(last_published().operations.size(), done->record.operations.size());
}

// The flag is seen before any step is entered, so the path stays empty, while failed_node_id names
// the step that was due next. Cleanup still runs with the flag set.
TEST_F(CaseWalk, CancelledBeforeStartStillCleansUp) {
  graph({vt::start(), vt::op("op", "ok"), vt::end()}, {vt::edge("start", "op"), vt::edge("op", "end")});
  definition.cleanup.push_back(cleanup_of("z", "ok"));
  cancel_flag = true;
  auto done = walk();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, EngineErrorKind::Cancelled);
  EXPECT_EQ(hooks.events, (Strings{"cleanup", "progress /c1/cleanup::z"}));
  // A cancelled walk returns an error without a record, so the verdict has to be read from the
  // last publish. The copy is named because c refers into it.
  const auto published = last_published();
  const auto& c = *published.conclusion;
  EXPECT_EQ(c.status, ConclusionStatus::Blocked);
  EXPECT_EQ(c.summary, "执行已取消");
  EXPECT_EQ(c.details, "使用者取消了当前执行");
  EXPECT_EQ(c.failed_node_id, "start");
  EXPECT_TRUE(c.execution_path.empty());
  EXPECT_EQ(calls->size(), 1u) << "only the cleanup step ran";
}

TEST_F(CaseWalk, CancelDuringBackOffTakesEffectAtTheNextStep) {
  add(descriptor_of("flaky"), [this](std::size_t, const ops::OperationInvocation&) {
    cancel_flag = true;
    return Answer{0, failed_result(true)};
  });
  auto flaky = vt::op("op", "flaky");
  // Three attempts, with a first delay of 1000 ms that doubles. The answers take no time, so the
  // attempts start at 0, 1000 and 1000 + 2000 = 3000. The flag is set during the first attempt,
  // yet all three run.
  flaky.kind.get_if<CaseNodeKind::Operation>()->operation.retry = model::RetryPolicy{3, 1000, 2.0, std::nullopt};
  graph({vt::start(), flaky, vt::end()}, {vt::edge("start", "op"), vt::edge("op", "end")});
  auto done = walk();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, EngineErrorKind::Cancelled);
  std::vector<std::uint64_t> starts;
  for (const auto& c : *calls) starts.push_back(c.started_ms);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 1000, 3000}));
  EXPECT_EQ(hooks.events.back(), "progress /c1/op") << "the walk stops before entering the next step";

  // A time limit, unlike the flag, drops the step in its back-off.
  calls->clear();
  // Has to be cleared, or the second run would end as cancelled before reaching the limit.
  cancel_flag = false;
  // Falls between the second attempt at 1000 and the third at 3000, so two calls are made and the
  // run ends after exactly 1500 ms, inside the back-off.
  definition.total_timeout_ms = 1500;
  add(descriptor_of("failing"), std::vector<Answer>{{0, failed_result(true)}});
  // Changes only the operation id, so the retry policy set above stays in force. Unlike "flaky",
  // "failing" leaves the cancel flag alone.
  definition.graph.nodes[1].kind.get_if<CaseNodeKind::Operation>()->operation.operation_id = "failing";
  const auto before = clock.elapsed_ms();
  auto limited = instance();
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().message(), "核例执行超过 1500 毫秒");
  EXPECT_EQ(calls->size(), 2u);
  EXPECT_EQ(clock.elapsed_ms() - before, 1500u);
}

TEST_F(CaseWalk, ManualTaskStopsAndResumesFromTheAnswer) {
  graph({vt::start(), vt::manual("ask"),
         vt::cond("check", model::RuntimeCondition::Equals{output_ref("ask", "value"), constant(str("亮"))}),
         vt::op("yes", "ok"), vt::end("end"), vt::end("other")},
        {vt::edge("start", "ask"), vt::edge("ask", "check"), vt::yes("check", "yes"), vt::no("check", "other"),
         vt::edge("yes", "end")});
  // Present so that the zero cleanup count below means something: waiting for a person is a pause,
  // not an ending, and must not trigger cleanup.
  definition.cleanup.push_back(cleanup_of("z", "ok"));
  auto stopped = walk();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, EngineErrorKind::WaitingManual);
  ASSERT_EQ(hooks.tasks.size(), 1u);
  EXPECT_EQ(hooks.tasks[0].node_id, "ask");
  EXPECT_EQ(hooks.tasks[0].instructions, "按下电源键");
  EXPECT_EQ(hooks.waiting_records[0].execution_path, (Strings{"start", "ask"}));
  EXPECT_EQ(hooks.count("cleanup"), 0u);

  // Plays the part of the session: it takes the record handed to the hooks, appends the answer and
  // walks again. The answer "亮" satisfies the condition, so the yes edge is taken.
  auto answered = hooks.waiting_records[0];
  answered.operations.push_back(answer("ask", str("亮")));
  hooks.events.clear();
  auto done = walk(answered);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->record.execution_path, (Strings{"start", "ask", "check", "yes", "end"}));
  // Still the one task from the first walk; an answered step does not raise another.
  EXPECT_EQ(hooks.tasks.size(), 1u);
}

TEST_F(CaseWalk, ResumeSkipsRecordedStepsAndPassedWaits) {
  graph(
      {vt::start(), vt::op("first", "ok"), model::CaseNode{"pause", "pause", CaseNodeKind::Wait{5000}},
       vt::op("second", "ok"), vt::end()},
      {vt::edge("start", "first"), vt::edge("first", "pause"), vt::edge("pause", "second"), vt::edge("second", "end")});
  definition.outputs["first"] = output_ref("first", "value");
  model::CaseExecutionRecord stopped;
  stopped.instance_id = "c1";
  // "pause" is in the path, which marks its wait as already entered. "second" is not, so it still
  // has to run.
  stopped.execution_path = {"start", "first", "pause"};
  model::OperationExecutionRecord old;
  old.node_id = "first";
  old.result = failed_result(false);  // its success is not looked at again
  // Differs from "first", the value a real call would return, so the output check proves that the
  // recorded result was used.
  old.result.value = str("recorded");
  stopped.operations.push_back(old);
  auto done = walk(stopped);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(clock.elapsed_ms(), 0u) << "the wait entered before the stop is not waited again";
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(calls->at(0).node_id, "second");
  EXPECT_EQ(done->record.outputs.at("first"), str("recorded"));
  // Five steps plus the closing publish at the end step.
  EXPECT_EQ(hooks.count("progress"), 6u) << "every step is entered and published again";

  // A fresh walk waits.
  calls->clear();
  ASSERT_TRUE(walk().has_value());
  EXPECT_EQ(clock.elapsed_ms(), 5000u);
}

// The manual step sits between two automatic ones, so the first walk stops with the conclusion
// made, "a" done and "b" still open. The second walk must run only "b".
TEST_F(CaseWalk, ConcludedRecordOnlyFinishesItsCleanup) {
  graph({vt::start(), vt::op("op", "ok"), vt::end()}, {vt::edge("start", "op"), vt::edge("op", "end")});
  definition.cleanup = {
      cleanup_of("a", "ok"), cleanup_of("m", "manual.task"),
      cleanup_of("b", "ok", {{"echo", output_ref("cleanup::a", "value")}, {"graph", output_ref("op", "value")}})};
  auto stopped = walk();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, EngineErrorKind::WaitingManual);
  auto record = hooks.waiting_records.back();
  ASSERT_TRUE(record.conclusion.has_value());
  // Pending is false while the manual step has no answer, true once it is answered and "b"
  // remains, and false again when cleanup is done.
  EXPECT_FALSE(cleanup_resume_pending(definition, record));
  record.operations.push_back(answer("cleanup::m", boolean(true)));
  EXPECT_TRUE(cleanup_resume_pending(definition, record));

  hooks.events.clear();
  calls->clear();
  model::ValueContext given;
  // Differs from "op", the value in the graph's own record, so the input seen by "b" shows which
  // source was used.
  given.operation_outputs["op"]["value"] = str("given");
  auto done = walk(record, given);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(hooks.events, (Strings{"cleanup", "progress /c1/cleanup::b", "progress /c1/end"}));
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(calls->at(0).inputs.at("echo"), str("cleanup::a")) << "done cleanup steps give their outputs";
  EXPECT_EQ(calls->at(0).inputs.at("graph"), str("given")) << "the graph's records are not put back";
  EXPECT_EQ(done->values.case_conclusions.at("c1").status, ConclusionStatus::Pass);
  EXPECT_FALSE(cleanup_resume_pending(definition, done->record));
}

// Uses walk() because instance() validates the definition first and would report its own message.
// These errors end the walk without a conclusion, so no cleanup follows.
TEST_F(CaseWalk, WalkErrorsDropTheRecord) {
  struct Row {
    const char* label;
    std::vector<model::CaseNode> nodes;
    std::vector<model::WorkflowEdge> edges;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"missing step", {vt::start(), vt::end()}, {vt::edge("start", "ghost")}, "核例无效：找不到步骤 ghost"},
      {"unresolved", {vt::start(), vt::unresolved("u")}, {vt::edge("start", "u")}, "核例无效：存在尚未解决的步骤：?"},
      {"no edge",
       {vt::start(), vt::op("op", "ok")},
       {vt::edge("start", "op")},
       "核例无效：步骤 op 找到 0 条符合条件的后续连线，应当只有一条"},
      {"unregistered", {vt::start(), vt::op("op", "none")}, {vt::edge("start", "op")}, "检查能力 none 尚未注册"},
  };
  for (const auto& row : rows) {
    graph(row.nodes, row.edges);
    // Set again in each round because graph() has just discarded it; without a cleanup step the
    // zero count would prove nothing.
    definition.cleanup = {cleanup_of("z", "ok")};
    hooks.events.clear();
    auto done = walk();
    ASSERT_FALSE(done.has_value()) << row.label;
    EXPECT_EQ(done.error().message(), row.message) << row.label;
    EXPECT_EQ(hooks.count("cleanup"), 0u) << row.label;
  }
}

// ---------------------------------------------------------------- parallel branches

class Parallel : public CaseWalk {
 protected:
  // start forks into `branches`, which meet at join -> end.
  void fork(std::vector<model::CaseNode> branches) {
    // Branches follow start in the given order, so graph.nodes[1] is the first branch; a later
    // test relies on this to swap its operation.
    std::vector<model::CaseNode> nodes = {vt::start()};
    std::vector<model::WorkflowEdge> edges;
    for (auto& b : branches) {
      edges.push_back(vt::edge("start", b.id));
      edges.push_back(vt::edge(b.id, "join"));
      // The node is moved only after both edges have copied its id.
      nodes.push_back(std::move(b));
    }
    nodes.push_back(vt::op("join", "ok"));
    nodes.push_back(vt::end());
    edges.push_back(vt::edge("join", "end"));
    graph(std::move(nodes), std::move(edges));
    validation::ValidationIssues issues;
    // Makes sure the validator recognises the graph as exactly one parallel group before it is
    // run.
    ASSERT_EQ(validation::validate_parallel_branches(definition, issues).size(), 1u);
  }
  Strings progress() const {
    Strings out;
    for (const auto& e : hooks.events) {
      // The prefix is 13 characters long, so "progress /c1/start" becomes "start". Other events,
      // such as "cleanup", are left out.
      if (e.starts_with("progress /c1/")) out.push_back(e.substr(13));
    }
    return out;
  }
};

TEST_F(Parallel, MergedByPositionNotByFinishingOrder) {
  fork({vt::op("A", "slow"), vt::op("B", "ok")});
  auto done = walk();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  ASSERT_EQ(calls->size(), 3u);
  EXPECT_EQ((*calls)[1].node_id, "B");
  EXPECT_LT((*calls)[1].ended_ms, (*calls)[0].ended_ms) << "B finishes first";
  // A is published before B although B finishes 1000 ms earlier; publishing, path and operation
  // records all follow branch position.
  EXPECT_EQ(progress(), (Strings{"start", "A", "B", "join", "end", "end"}));
  EXPECT_EQ(done->record.execution_path, (Strings{"start", "A", "B", "join", "end"}));
  Strings order;
  for (const auto& op : done->record.operations) order.push_back(op.node_id);
  EXPECT_EQ(order, (Strings{"A", "B", "join"}));
}

TEST_F(Parallel, ChunksOfThreeSeeEarlierChunks) {
  std::vector<model::CaseNode> branches;
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "b" + std::to_string(i);
    // Within the first chunk the peers form a ring: b1 reads b2, b2 reads b3 and b3 reads b1. b4
    // and b5 both read b1, which lies in the earlier chunk.
    const std::string peer = i <= 3 ? "b" + std::to_string(i % 3 + 1) : "b1";
    branches.push_back(vt::op(id, "slow", {{"peer", output_ref(peer, "value")}}));
  }
  fork(branches);
  auto done = walk();
  ASSERT_TRUE(done.has_value());
  std::map<std::string, Call> by_node;
  for (const auto& c : *calls) by_node[c.node_id] = c;
  for (const char* id : {"b1", "b2", "b3"}) {
    EXPECT_EQ(by_node[id].started_ms, 0u) << id;
    EXPECT_TRUE(by_node[id].inputs.at("peer").is_undefined()) << id;
  }
  for (const char* id : {"b4", "b5"}) {
    // The second chunk starts once the first is finished and merged, at 1000 ms, so b1's output is
    // visible to it. Branches of one chunk see each other's outputs as undefined.
    EXPECT_EQ(by_node[id].started_ms, 1000u) << id;
    EXPECT_EQ(by_node[id].inputs.at("peer"), str("slow")) << id;
  }
}

TEST_F(Parallel, StopWithErrorWhileOthersRun) {
  // b2 and b3 fail at once while b1 still has 1000 ms to go. All three are allowed to finish, and
  // the verdict then names b2, the first failure by position.
  fork({vt::op("b1", "slow"), stop_op("b2", "bad"), stop_op("b3", "bad"), vt::op("b4", "ok"), vt::op("b5", "ok")});
  auto done = walk();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(calls->size(), 3u) << "the second chunk never runs";
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE((*calls)[i].finished);
  const auto& c = *done->record.conclusion;
  EXPECT_EQ(c.summary, "并行操作执行失败");
  EXPECT_EQ(c.details, "bad 未正常完成");
  EXPECT_EQ(c.failed_node_id, "b2");
  // All five branches are in the path although b4 and b5 never ran. They are missing from the
  // published progress, whose last entry is the closing publish for the failed step b2.
  EXPECT_EQ(c.execution_path, (Strings{"start", "b1", "b2", "b3", "b4", "b5"}));
  EXPECT_EQ(progress(), (Strings{"start", "b1", "b2", "b3", "b2"}));
  EXPECT_EQ(last_published().conclusion, done->record.conclusion);
}

TEST_F(Parallel, EngineErrorOfABranchAfterTheOthersAreMerged) {
  fork({vt::op("b1", "slow"), vt::op("b2", "ok"), vt::op("b3", "ok")});
  hooks.fail = [](const std::string&) { return std::nullopt; };
  // b1's operation is refused once it has run for a while.
  add(descriptor_of("refused"),
      std::vector<Answer>{{500, std::unexpected(model::OperationCallError::invalid_input("x", "坏"))}});
  definition.graph.nodes[1].kind.get_if<CaseNodeKind::Operation>()->operation.operation_id = "refused";
  auto done = walk();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "输入字段 x 无效：坏");
  // b1 comes first by position, but its error is raised only after b2 and b3 have been merged and
  // published.
  EXPECT_EQ(progress(), (Strings{"start", "b2", "b3"}));
}

TEST_F(Parallel, ChecksBeforeAnyBranchRuns) {
  // The unfit branch comes second on purpose: if branches were checked one at a time as they
  // start, b1 would already have been called.
  fork({vt::op("b1", "ok"), vt::op("b2", "unsafe")});
  auto unsafe = walk();
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().message(), "核例无效：检查能力 unsafe 不支持并行执行");
  EXPECT_TRUE(calls->empty());
  fork({vt::op("b1", "ok"), vt::op("b2", "ghost")});
  auto missing = walk();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "检查能力 ghost 尚未注册");
  EXPECT_TRUE(calls->empty());
}

TEST_F(Parallel, CaseTimeLimitInsideABranch) {
  fork({vt::op("b1", "slow"), vt::op("b2", "ok")});
  // Less than the 1000 ms that b1 needs, so its call is dropped at 400 ms.
  definition.total_timeout_ms = 400;
  auto done = instance();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, EngineErrorKind::CaseTimeout);
  EXPECT_EQ(done.error().message(), "核例执行超过 400 毫秒");
  EXPECT_TRUE((*calls)[0].cancelled);
  EXPECT_EQ(clock.elapsed_ms(), 400u);
  EXPECT_EQ(hooks.count("cleanup"), 0u);
}

// ---------------------------------------------------------------- case instance

TEST_F(CaseWalk, InstanceValidatesBindsInputsAndVariables) {
  graph({vt::start(), vt::op("op", "ok", {{"echo", RuntimeValueRef::Variable{"x"}}}), vt::end()},
        {vt::edge("start", "op"), vt::edge("op", "end")});
  // The case's own value for x wins over the caller's 5. The caller's y is kept because the case
  // does not define it.
  definition.variables = {{"x", num(1)}};
  definition.outputs = {{"x", RuntimeValueRef::Variable{"x"}},
                        {"y", RuntimeValueRef::Variable{"y"}},
                        {"in", RuntimeValueRef::CaseInput{"in"}},
                        {"gone", RuntimeValueRef::CaseInput{"old"}}};
  model::ValueContext values;
  values.variables = {{"x", num(5)}, {"y", num(2)}};
  // Replaced by the inputs passed to the instance, so "old" can no longer be resolved. Its output
  // key remains, with an undefined value.
  values.case_inputs = {{"old", num(9)}};
  auto done = instance(values, {{"in", str("given")}});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(calls->at(0).inputs.at("echo"), num(1));
  EXPECT_EQ(done->record.outputs.at("y"), num(2));
  EXPECT_EQ(done->record.outputs.at("in"), str("given"));
  EXPECT_TRUE(done->record.outputs.at("gone").is_undefined());

  // Two unresolved steps give at least two issues, which shows that only the first one reaches the
  // error message. The empty event list shows that validation comes before any hook.
  graph({vt::start(), vt::unresolved("u"), vt::unresolved("v")}, {vt::edge("start", "u"), vt::edge("u", "v")});
  const auto issues = validation::validate_case_definition(definition);
  ASSERT_GE(issues.size(), 2u);
  hooks.events.clear();
  auto invalid = instance();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "核例无效：" + issues.front().message);
  EXPECT_TRUE(hooks.events.empty());
}

TEST_F(CaseWalk, ZeroTimeLimit) {
  graph({vt::start(), vt::end()}, {vt::edge("start", "end")});
  definition.total_timeout_ms = 0;
  EXPECT_TRUE(instance().has_value()) << "a walk that finishes without waiting wins";
  // The slow operation has to wait, so here the zero limit takes effect and the running call is
  // cancelled.
  graph({vt::start(), vt::op("op", "slow"), vt::end()}, {vt::edge("start", "op"), vt::edge("op", "end")});
  definition.total_timeout_ms = 0;
  auto dropped = instance();
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().message(), "核例执行超过 0 毫秒");
  EXPECT_TRUE(calls->back().cancelled);
  definition.total_timeout_ms = std::numeric_limits<std::uint64_t>::max();
  auto unlimited = instance();
  EXPECT_TRUE(unlimited.has_value()) << "a limit that does not fit the clock is none";
}

}  // namespace
}  // namespace vessamond::engine::testing
