/*
 * Validates scenario graphs, then published snapshots that pair a scenario with its frozen cases,
 * and finally the synchronisation that rewrites a scenario's inputs from those cases. Builders
 * wrap a few steps into a complete graph, and tables compare the full issue list, so order, path
 * and step id count as much as the message. Snapshot validation also reports graph issues, which
 * is why its tests build on the same line helper. The last test feeds a synchronised scenario back
 * into the snapshot validator to show that the two agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validation_fixtures.hpp"
#include "vessamond/validation/scenario_validation.hpp"

namespace vessamond::validation {
namespace {

using namespace testing;
using model::CaseSfCoverage;
using model::SfCheckTarget;
using model::ValueSchema;
using model::ValueType;

constexpr std::string_view kCaseId = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kOtherCaseId = "33333333-3333-4333-8333-333333333333";
// Both ids are well formed; the graph table uses "SF-1" as the malformed counterpart.
const std::string kSf1 = "SF-000001-000001";
const std::string kSf2 = "SF-000001-000002";

// The parse result is dereferenced unchecked, so the text must be a valid UUID.
Uuid case_id(std::string_view text = kCaseId) { return *parse_uuid(text); }

// start -> the steps in order -> end.
model::ScenarioDefinition line(std::vector<ScenarioNode> steps) {
  // Start takes index 0, so the first given step is nodes[1] and the second nodes[2]. Later tests
  // index the nodes on that basis.
  std::vector<ScenarioNode> nodes{s_start()};
  std::vector<WorkflowEdge> edges;
  const std::string previous = append_in_line(nodes, edges, std::move(steps), "start");
  nodes.push_back(s_end());
  // This edge into the end is the last one in the list. The big graph tests below rely on it when
  // they remove or relabel that edge.
  edges.push_back(edge(previous, "end"));
  return make_scenario(std::move(nodes), std::move(edges));
}

// A condition step C with its two ends, after the given steps and edges.
model::ScenarioDefinition deciding_scenario(std::vector<ScenarioNode> steps, std::vector<WorkflowEdge> edges,
                                            RuntimeCondition expression) {
  // The caller's edges must lead from "start" to "C" by those names; only the two branches out of
  // C are added here. Both branches end in a conclusion, so a row reports nothing about dead ends
  // unless its own steps cause one.
  steps.insert(steps.begin(), s_start());
  steps.push_back(s_cond("C", std::move(expression)));
  steps.push_back(s_end("E1"));
  steps.push_back(s_end("E2"));
  edges.push_back(yes("C", "E1"));
  edges.push_back(no("C", "E2"));
  return make_scenario(std::move(steps), std::move(edges));
}

// One table entry: the rule text labels a failure, and an empty expected list means the scenario
// must pass.
struct ScenarioRow {
  std::string rule;
  model::ScenarioDefinition scenario;
  ValidationIssues expected;
};

// Every row states the complete result, so an extra issue fails as surely as a missing one. Some
// rows exist to show silence: case outputs of unknown instances, or literal text that merely looks
// like a feature reference, must not be reported.
TEST(ScenarioGraph, OneRowPerRule) {
  // Take the row with a call on one path only. C is reached through A or through B, so the steps
  // done before it are {start, D, A} on one way and {start, D, B} on the other. They share start
  // and D but not A, hence reading the conclusion of a is an issue. Unknown instances are sorted
  // by byte value, which puts Z before zz although the condition names zz first.
  const std::vector<ScenarioRow> rows = {
      {"a call read after it ran",
       deciding_scenario({call("A", "a")}, {edge("start", "A"), edge("A", "C")}, equals(conclusion_of("a"))),
       {}},
      {"a call on one path only",
       deciding_scenario({s_cond("D", equals(variable("v"))), call("A", "a"), call("B", "b")},
                         {edge("start", "D"), yes("D", "A"), no("D", "B"), edge("A", "C"), edge("B", "C")},
                         equals(conclusion_of("a"))),
       {{at("C"), "判断条件引用了尚未确定完成的核例 a", "C"}}},
      {"an unknown instance, and references in byte order",
       deciding_scenario({call("A", "a")}, {edge("start", "A"), edge("A", "C")},
                         all_of({equals(conclusion_of("zz")), equals(conclusion_of("Z")), equals(conclusion_of("a"))})),
       {{at("C"), "判断条件引用了不存在的核例调用 Z", "C"}, {at("C"), "判断条件引用了不存在的核例调用 zz", "C"}}},
      {"case outputs of unknown instances are not looked at",
       deciding_scenario({}, {edge("start", "C")}, equals(RuntimeValueRef::CaseOutput{"nobody", "k"})),
       {}},
      {"project data at any depth",
       deciding_scenario({}, {edge("start", "C")},
                         RuntimeCondition::Any{{equals(variable("v")), RuntimeCondition::Not{RuntimeCondition{
                                                                           equals(variable("w"), sf_state(kSf1))}}}}),
       {{at("C", ".condition"), "测试场景判断不能直接读取项目数据；项目 SF 适用性由运行层统一判定", "C"}}},
      {"a starts_with text that looks like a feature",
       deciding_scenario({}, {edge("start", "C")}, RuntimeCondition::StartsWith{variable("v"), "project_feature"}),
       {}},
      {"no start: no reference checks",
       make_scenario({s_cond("C", equals(conclusion_of("zz"))), s_end("E1"), s_end("E2")},
                     {yes("C", "E1"), no("C", "E2")}),
       {{"graph.nodes", "流程必须且只能包含一个开始步骤"}}},
      {"a repeated instance, at the second call",
       line({call("A", "a"), call("B", "a")}),
       {{at("B"), "核例调用标识重复：a", "B"}}},
      {"SF checks: a repeat and a malformed id; other calls keep their own set",
       line({call("A", "a",
                  {{kSf1, SfCheckTarget::Supported},
                   {"SF-1", SfCheckTarget::Supported},
                   {kSf1, SfCheckTarget::Unsupported}}),
             call("B", "b", {{kSf1, SfCheckTarget::Supported}})}),
       {{at("A", ".sf_checks"), "SF 验证目标包含无效或重复的 SF ID", "A"},
        {at("A", ".sf_checks"), "SF 验证目标包含无效或重复的 SF ID", "A"}}},
      {"a step whose id reads like the path of another's list",
       line({call("c", "a", {{"SF-1", SfCheckTarget::Supported}}), call("c.sf_checks", "b")}),
       {{at("c", ".sf_checks"), "SF 验证目标包含无效或重复的 SF ID", "c"}}},
      {"a conclusion with two outgoing edges",
       make_scenario({s_start(), s_end("E"), s_end("F"), s_end("G")},
                     {edge("start", "E"), edge("E", "F"), edge("E", "G")}),
       {{at("E"), "检查结论必须是流程的最后一步", "E"}}},
      {"dead ends in byte order of the ids",
       make_scenario({s_start(), s_wait("w2"), s_wait("W1"), call("A", "a")},
                     {edge("start", "w2"), edge("start", "W1"), edge("start", "A")}),
       {{at("A"), "每条流程路径最终都必须到达检查结论", "A"},
        {at("W1"), "每条流程路径最终都必须到达检查结论", "W1"},
        {at("w2"), "每条流程路径最终都必须到达检查结论", "w2"}}},
      {"a repeated id: the later step decides",
       make_scenario({s_start(), s_end("X"), s_wait("X")}, {edge("start", "X")}),
       {{"graph.nodes", "流程步骤标识不能重复"}, {at("X"), "每条流程路径最终都必须到达检查结论", "X"}}},
      {"a cycle between calls is no issue", line({call("A", "a"), call("B", "b")}), {}},
      {"an empty graph", make_scenario({}, {}), {{"graph.nodes", "流程必须且只能包含一个开始步骤"}}},
  };
  for (const auto& row : rows) {
    // Adds the rule text to any failure inside this iteration.
    SCOPED_TRACE(row.rule);
    EXPECT_EQ(validate_scenario_graph(row.scenario), row.expected);
  }
  auto loop = line({call("A", "a"), call("B", "b")});
  // The way back from B to A closes a cycle, but both calls can still reach the end, so no dead
  // end may be reported.
  loop.graph.edges.push_back(edge("B", "A"));
  EXPECT_EQ(validate_scenario_graph(loop), ValidationIssues{});
}

TEST(ScenarioGraph, FixedPointSetsAndBigGraphs) {
  // The sets follow their fixed point, not reachability: a condition without incoming edges
  // has only itself, while one on a cycle that no path enters keeps every step.
  auto orphan = make_scenario(
      {s_start(), call("A", "a"), s_end("E"), s_cond("C", equals(conclusion_of("a"))), s_end("E1"), s_end("E2")},
      {edge("start", "A"), edge("A", "E"), yes("C", "E1"), no("C", "E2")});
  // C cannot be reached from the start, yet its condition is still checked. Its set is {C}, which
  // lacks A, so the reference to a is reported.
  EXPECT_EQ(validate_scenario_graph(orphan), (ValidationIssues{{at("C"), "判断条件引用了尚未确定完成的核例 a", "C"}}));
  auto cycle = make_scenario(
      {s_start(), call("A", "a"), s_end("E"), s_cond("C", equals(conclusion_of("a"))), s_wait("W"), s_end("E2")},
      {edge("start", "A"), edge("A", "E"), yes("C", "W"), edge("W", "C"), no("C", "E2")});
  // C and W feed only each other. Both begin with the full set of steps and intersecting full sets
  // removes nothing, so A stays in C's set and the reference passes.
  EXPECT_EQ(validate_scenario_graph(cycle), ValidationIssues{});

  std::vector<ScenarioNode> steps;
  // Guards the cost on long graphs. A bit set per step would need 200,000 times 200,000 bits,
  // about 5 GB, and a recursive walk would go 200,000 calls deep.
  for (int i = 0; i < 200'000; ++i) steps.push_back(call("c" + std::to_string(i), "i" + std::to_string(i)));
  // Reads the first and the last call, so both the far and the near end of the chain must count as
  // completed.
  steps.push_back(s_cond("C", all_of({equals(conclusion_of("i0")), equals(conclusion_of("i199999"))})));
  auto chain = line(std::move(steps));
  chain.graph.nodes.push_back(s_end("E2"));
  chain.graph.edges.push_back(no("C", "E2"));
  // The helper's edge from C to the end was last until the edge to E2 was appended, so it is now
  // second from the end. It becomes the yes branch and C has both its outcomes.
  chain.graph.edges[chain.graph.edges.size() - 2].branch = true;
  EXPECT_EQ(validate_scenario_graph(chain), ValidationIssues{});

  // 1,000 calls side by side, meeting at a decision that reads the one before the split.
  auto wide = line({call("first", "f")});
  // Removes the edge from the first call to the end. The call now leads into the split alone, and
  // the end is reached through C.
  wide.graph.edges.pop_back();
  // Each call gets an edge in and an edge out, so C has 1000 predecessors whose sets must be
  // intersected.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "w" + std::to_string(i);
    wide.graph.nodes.push_back(call(id, id));
    wide.graph.edges.push_back(edge("first", id));
    wide.graph.edges.push_back(edge(id, "C"));
  }
  wide.graph.nodes.push_back(s_cond("C", all_of({equals(conclusion_of("f")), equals(conclusion_of("w7"))})));
  wide.graph.nodes.push_back(s_end("E2"));
  wide.graph.edges.push_back(yes("C", "end"));
  wide.graph.edges.push_back(no("C", "E2"));
  // Every path runs through the first call, so f is certain at C. w7 lies on one path of 1000 and
  // is the single reference reported.
  EXPECT_EQ(validate_scenario_graph(wide), (ValidationIssues{{at("C"), "判断条件引用了尚未确定完成的核例 w7", "C"}}));
}

// ---------------------------------------------------------------- snapshots

ValueSchema schema(ValueType type, std::string title, bool required = true,
                   std::optional<RuntimeValue> default_value = std::nullopt) {
  // Description and secret flag are fixed, so two schemas from this helper differ just in the
  // arguments. The synchronisation test relies on that when it compares derived inputs as whole
  // values.
  return ValueSchema{.value_type = type,
                     .title = std::move(title),
                     .description = "说明",
                     .required = required,
                     .default_value = std::move(default_value),
                     .secret = false};
}

// Uses the same case id and version that calling() writes into a call, so the two match unless a
// test changes one of them.
model::PublishedCaseSnapshot frozen(model::ValueSchemaMap inputs = {}, std::vector<CaseSfCoverage> coverage = {},
                                    std::vector<std::string> tags = {}) {
  model::PublishedCaseSnapshot snapshot;
  snapshot.case_definition.id = case_id();
  snapshot.case_definition.version = "1.0.0";
  snapshot.case_definition.inputs = std::move(inputs);
  snapshot.case_definition.sf_coverage = std::move(coverage);
  snapshot.case_definition.tags = std::move(tags);
  return snapshot;
}

ScenarioNode calling(std::string id, std::string instance, model::RuntimeValueRefMap inputs = {},
                     std::vector<CaseSfCoverage> sf_checks = {}) {
  ScenarioNode step = call(std::move(id), std::move(instance), std::move(sf_checks));
  // The pointer refers into the local step, so the writes below change what is returned. It is
  // used unchecked because call() is expected to build a case call.
  auto* kind = step.kind.get_if<ScenarioNodeKind::CaseCall>();
  kind->case_ref = {case_id(), "1.0.0"};
  kind->inputs = std::move(inputs);
  return step;
}

// The cases are keyed by the instance of a call, not by its step id: the call built with ("A",
// "a") is looked up under "a".
model::PublishedScenarioSnapshot snapshot_of(std::vector<ScenarioNode> calls, FrozenCases cases) {
  model::PublishedScenarioSnapshot snapshot;
  snapshot.scenario = line(std::move(calls));
  snapshot.cases = std::move(cases);
  return snapshot;
}

struct SnapshotRow {
  std::string rule;
  model::PublishedScenarioSnapshot snapshot;
  ValidationIssues expected;
};

// Uses a non-fatal check, so the remaining rows still run after one fails.
void expect_snapshot_rows(const std::vector<SnapshotRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    EXPECT_EQ(validate_scenario_snapshot(row.snapshot), row.expected);
  }
}

TEST(ScenarioSnapshot, FrozenCasesAndSfChecks) {
  const std::vector<CaseSfCoverage> f = {{kSf1, SfCheckTarget::Supported}, {kSf2, SfCheckTarget::Unsupported}};
  // Holds the same two entries in the other order. Checks must equal the frozen coverage as a
  // list, and an equal set is not enough.
  const std::vector<CaseSfCoverage> reversed = {f[1], f[0]};
  // This case and the next one each change a single part, the id or the version, to show that
  // either alone breaks the match.
  auto other_case = frozen();
  other_case.case_definition.id = case_id(kOtherCaseId);
  auto other_version = frozen();
  other_version.case_definition.version = "1.0.1";
  // With this tag the call passes with an empty check list although its frozen case covers two
  // SFs. Once a tagged call does carry checks, as in the next snapshot, they are compared with the
  // coverage as usual.
  auto direct = snapshot_of({calling("A", "a")}, {{"a", frozen({}, f)}});
  direct.scenario.tags = {"direct_case_validation"};
  auto direct_with_checks = snapshot_of({calling("A", "a", {}, reversed)}, {{"a", frozen({}, f)}});
  direct_with_checks.scenario.tags = {"direct_case_validation"};
  const std::string no_frozen = "调用的核例没有对应的已冻结版本";
  const std::string sf_disagree = "场景调用的 SF 验证目标与已冻结核例不一致";
  // A call without a matching frozen case yields that one issue: in the first row neither the
  // input x nor the checks are looked at. Graph issues precede all of these, so a repeated
  // instance at B comes before the missing case at A. The template tag lifts the comparison only
  // while the coverage is empty.
  expect_snapshot_rows({
      {"no entry: nothing else is checked",
       snapshot_of({calling("A", "a", {{"x", text("1")}}, f)}, {}),
       {{at("A"), no_frozen, "A"}}},
      {"another case", snapshot_of({calling("A", "a")}, {{"a", other_case}}), {{at("A"), no_frozen, "A"}}},
      {"another version", snapshot_of({calling("A", "a")}, {{"a", other_version}}), {{at("A"), no_frozen, "A"}}},
      {"graph issues come first",
       snapshot_of({calling("A", "a"), calling("B", "a")}, {}),
       {{at("B"), "核例调用标识重复：a", "B"}, {at("A"), no_frozen, "A"}, {at("B"), no_frozen, "B"}}},
      {"checks in another order",
       snapshot_of({calling("A", "a", {}, reversed)}, {{"a", frozen({}, f)}}),
       {{at("A", ".sf_checks"), sf_disagree, "A"}}},
      {"checks equal to the coverage", snapshot_of({calling("A", "a", {}, f)}, {{"a", frozen({}, f)}}), {}},
      {"a different target",
       snapshot_of({calling("A", "a", {}, {{kSf1, SfCheckTarget::Supported}, {kSf2, SfCheckTarget::Supported}})},
                   {{"a", frozen({}, f)}}),
       {{at("A", ".sf_checks"), sf_disagree, "A"}}},
      {"no coverage, no checks", snapshot_of({calling("A", "a")}, {{"a", frozen()}}), {}},
      {"no coverage, checks",
       snapshot_of({calling("A", "a", {}, f)}, {{"a", frozen()}}),
       {{at("A", ".sf_checks"), sf_disagree, "A"}}},
      {"an SPD template without coverage takes any checks",
       snapshot_of({calling("A", "a", {}, f)}, {{"a", frozen({}, {}, {"system_spd_template"})}}),
       {}},
      {"an SPD template with coverage must match",
       snapshot_of({calling("A", "a", {}, reversed)}, {{"a", frozen({}, f, {"system_spd_template"})}}),
       {{at("A", ".sf_checks"), sf_disagree, "A"}}},
      {"a direct validation call without checks", direct, {}},
      {"a direct validation call with checks follows the general rule",
       direct_with_checks,
       {{at("A", ".sf_checks"), sf_disagree, "A"}}},
  });
}

TEST(ScenarioSnapshot, Inputs) {
  // Only "user" is required and has no default, so an empty mapping reports that input alone.
  // "retries" is required too, but its default stands in when nothing is mapped.
  const model::ValueSchemaMap inputs = {
      {"count", schema(ValueType::Number, "次数", false)},
      {"flag", schema(ValueType::Boolean, "开关", false)},
      {"name", schema(ValueType::String, "名称", false)},
      {"retries", schema(ValueType::Number, "重试", true, *RuntimeValue::number(3))},
      {"user", schema(ValueType::String, "账号")},
  };
  // Each row varies just the mapping; the frozen case and the declared scenario inputs stay the
  // same. The inputs cover a matching type, a different type and Any.
  auto snapshot = [&](model::RuntimeValueRefMap mapping) {
    auto s = snapshot_of({calling("A", "a", std::move(mapping))}, {{"a", frozen(inputs)}});
    s.scenario.inputs = {{"any", schema(ValueType::Any, "任意")},
                         {"num", schema(ValueType::Number, "数")},
                         {"str", schema(ValueType::String, "文本")}};
    return s;
  };
  const std::string user = at("A", ".inputs.user");
  const std::string count = at("A", ".inputs.count");
  // Issues follow the input keys, so count precedes user even where a row writes user first. A
  // reference to an undeclared scenario input is reported as a type mismatch, with no message of
  // its own. Variables and step outputs pass for both a string and a number input, while device
  // context, conclusions and SF states count as text and features as booleans.
  expect_snapshot_rows({
      {"an unmapped required input names its title", snapshot({}), {{user, "核例输入“账号”尚未映射", "A"}}},
      {"constants of the declared type",
       snapshot({{"user", text("u")}, {"count", constant(*RuntimeValue::number(2))}}),
       {}},
      {"a string constant for a number",
       snapshot({{"user", text("u")}, {"count", text("2")}}),
       {{count, "核例输入“次数”的数据类型不匹配", "A"}}},
      {"an undefined constant never fits",
       snapshot({{"user", constant(RuntimeValue::undefined())}}),
       {{user, "核例输入“账号”的数据类型不匹配", "A"}}},
      {"scenario inputs of the same type or any",
       snapshot({{"user", RuntimeValueRef::ScenarioInput{"str"}}, {"count", RuntimeValueRef::ScenarioInput{"any"}}}),
       {}},
      {"a scenario input of another type, and an undeclared one",
       snapshot({{"user", RuntimeValueRef::ScenarioInput{"num"}}, {"count", RuntimeValueRef::ScenarioInput{"none"}}}),
       {{count, "核例输入“次数”的数据类型不匹配", "A"}, {user, "核例输入“账号”的数据类型不匹配", "A"}}},
      {"variables and outputs always fit", snapshot({{"user", variable("v")}, {"count", output("n")}}), {}},
      {"text sources",
       snapshot({{"user", RuntimeValueRef::DeviceContext{"device_serial"}},
                 {"name", conclusion_of("b")},
                 {"count", sf_state(kSf1)}}),
       {{count, "核例输入“次数”的数据类型不匹配", "A"}}},
      {"features are booleans",
       snapshot({{"user", feature("f")}, {"flag", feature("g")}}),
       {{user, "核例输入“账号”的数据类型不匹配", "A"}}},
      {"an undeclared key, and nothing more about it",
       snapshot({{"user", text("u")}, {"extra", feature("f")}}),
       {{at("A", ".inputs.extra"), "核例没有名为“extra”的输入", "A"}}},
  });
}

TEST(ScenarioSnapshot, DerivedInputKeysThatCollide) {
  // Builds a case with one required string input and no default, the kind for which a scenario key
  // is derived.
  auto required = [](std::string key) {
    return model::ValueSchemaMap{{std::move(key), schema(ValueType::String, "值")}};
  };
  // A derived key joins instance and input key with two underscores. Instance "a__b" with "c" and
  // instance "a" with "b__c" both give "a__b__c", so two different inputs would share one value.
  // The later call is the one reported.
  auto colliding = snapshot_of({calling("A", "a__b", {{"c", RuntimeValueRef::ScenarioInput{"a__b__c"}}}),
                                calling("B", "a", {{"b__c", RuntimeValueRef::ScenarioInput{"a__b__c"}}})},
                               {{"a__b", frozen(required("c"))}, {"a", frozen(required("b__c"))}});
  // Declares the shared key with the right type, so the collision is the only issue left.
  colliding.scenario.inputs = {{"a__b__c", schema(ValueType::String, "值")}};
  EXPECT_EQ(
      validate_scenario_snapshot(colliding),
      (ValidationIssues{{at("B", ".inputs.b__c"), "核例输入“值”派生的场景输入 a__b__c 与其他核例调用冲突", "B"}}));

  // Inputs with a default derive no key; a shared instance shares its key on purpose.
  auto with_default = colliding;
  with_default.cases["a"] = frozen({{"b__c", schema(ValueType::String, "值", true, RuntimeValue::string("d"))}});
  // Index 2 is call B. Its mapping can be dropped because the default covers the input, which
  // leaves A as the sole user of the key.
  with_default.scenario.graph.nodes[2].kind.get_if<ScenarioNodeKind::CaseCall>()->inputs.clear();
  EXPECT_EQ(validate_scenario_snapshot(with_default), ValidationIssues{});
  auto shared = snapshot_of({calling("A", "a", {{"c", RuntimeValueRef::ScenarioInput{"a__c"}}}),
                             calling("B", "a", {{"c", RuntimeValueRef::ScenarioInput{"a__c"}}})},
                            {{"a", frozen(required("c"))}});
  shared.scenario.inputs = {{"a__c", schema(ValueType::String, "值")}};
  // Both calls derive a__c from the same instance. The repeated instance is reported by the graph
  // rules, with no collision on top.
  EXPECT_EQ(validate_scenario_snapshot(shared), (ValidationIssues{{at("B"), "核例调用标识重复：a", "B"}}));
}

// ---------------------------------------------------------------- synchronisation

TEST(ScenarioInputs, DerivedFromFrozenCases) {
  // The stale mapping names an input that the case does not have, and c9 has no frozen case. The
  // first must disappear, the second must stay untouched.
  model::ScenarioDefinition scenario = line({calling("login", "c1", {{"stale", text("x")}}), calling("other", "c9")});
  scenario.graph.nodes[1].title = "Login";
  // An input added by hand is not kept: the expected map further down holds derived inputs only.
  scenario.inputs = {{"manual", schema(ValueType::String, "手填")}};
  // The four inputs take different routes. "user" is required and becomes a scenario input,
  // "blank" does too but has a title of mere whitespace, "retries" is mapped to its default as a
  // constant, and the optional "note" gets no mapping at all.
  const FrozenCases cases = {
      {"c1", frozen({{"user", schema(ValueType::String, "账号")},
                     {"blank", schema(ValueType::Number, " \t")},
                     {"retries", schema(ValueType::Number, "重试", true, *RuntimeValue::number(5))},
                     {"note", schema(ValueType::String, "备注", false)}},
                    {{kSf1, SfCheckTarget::Supported}})},
  };
  synchronize_scenario_inputs(scenario, cases);
  // A derived title joins the step title and the input title; where the latter is blank, the input
  // key takes its place. Type and description come over unchanged.
  auto user = schema(ValueType::String, "Login · 账号");
  auto blank = schema(ValueType::Number, "Login · blank");
  EXPECT_EQ(scenario.inputs, (model::ValueSchemaMap{{"c1__blank", blank}, {"c1__user", user}}));
  const auto& login = *scenario.graph.nodes[1].kind.get_if<ScenarioNodeKind::CaseCall>();
  EXPECT_EQ(login.inputs, (model::RuntimeValueRefMap{{"blank", RuntimeValueRef::ScenarioInput{"c1__blank"}},
                                                     {"retries", constant(*RuntimeValue::number(5))},
                                                     {"user", RuntimeValueRef::ScenarioInput{"c1__user"}}}));
  // The checks are copied from the coverage in the same order, which the snapshot rules require.
  EXPECT_EQ(login.sf_checks, cases.at("c1").case_definition.sf_coverage);
  // A call without a frozen case is left as it was.
  EXPECT_EQ(*scenario.graph.nodes[2].kind.get_if<ScenarioNodeKind::CaseCall>(),
            *calling("other", "c9").kind.get_if<ScenarioNodeKind::CaseCall>());

  // A second run must change nothing. Titles are built from the case's schema and not from the
  // previous result, so the "Login" prefix is not added twice.
  const auto once = scenario;
  synchronize_scenario_inputs(scenario, cases);
  EXPECT_EQ(scenario, once);

  // Two calls sharing an instance: one input, titled by the later call.
  auto shared = line({calling("A", "c1"), calling("B", "c1")});
  shared.graph.nodes[1].title = "第一";
  shared.graph.nodes[2].title = "第二";
  // Both calls derive c1__user, and the later one overwrites the schema, so its step title ends up
  // in the input.
  synchronize_scenario_inputs(shared, {{"c1", frozen({{"user", schema(ValueType::String, "账号")}})}});
  EXPECT_EQ(shared.inputs, (model::ValueSchemaMap{{"c1__user", schema(ValueType::String, "第二 · 账号")}}));
  // The schema may be overwritten, but each call must still hold its own mapping to the shared
  // input.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(shared.graph.nodes[i].kind.get_if<ScenarioNodeKind::CaseCall>()->inputs,
              (model::RuntimeValueRefMap{{"user", RuntimeValueRef::ScenarioInput{"c1__user"}}}));
  }

  // A synchronised scenario passes the snapshot's input and SF rules.
  model::PublishedScenarioSnapshot snapshot;
  snapshot.scenario = scenario;
  snapshot.cases = cases;
  // The call "other" needs a frozen case here, or the snapshot would report it as missing. An
  // empty one fits, as that call has neither inputs nor checks.
  snapshot.cases.emplace("c9", frozen());
  EXPECT_EQ(validate_scenario_snapshot(snapshot), ValidationIssues{});
}

}  // namespace
}  // namespace vessamond::validation
