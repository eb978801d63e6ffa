/*
 * Pins the rules that look at single steps and their surroundings: SF coverage, retry policies,
 * manual instructions, use of project data, condition operands, cleanup, outputs and parallel
 * branches. Small builders wrap the piece under test in an otherwise valid graph, so the full case
 * validation reports nothing but the rule in question. The parallel branch rows instead call their
 * own check directly, because it also returns the groups it found and their graphs would break
 * other rules. The last test fixes the accepted form of an SF id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "validation_fixtures.hpp"
#include "vessamond/validation/case_validation.hpp"

namespace vessamond::validation {
namespace {

using namespace testing;

// Shared by step inputs and conditions. Cleanup steps and outputs have texts of their own, because
// no coverage declaration can permit the read there.
constexpr std::string_view kReadsProjectData = "核例不能直接读取项目数据；SF 适用性必须通过 sf_coverage 交给运行层判定";

// start -> the step -> end, with an optional retry policy on it.
model::CaseDefinition around(CaseNode step, std::optional<model::RetryPolicy> retry = std::nullopt) {
  // A policy may be passed only with an operation step, since the result of get_if is used without
  // a check. Manual tasks qualify, being operations themselves; wait and condition steps do not.
  if (retry) step.kind.get_if<CaseNodeKind::Operation>()->operation.retry = retry;
  // The id is copied first because the step is moved into the node list below, while both edges
  // still need its name.
  const std::string id = step.id;
  return make_case({start(), std::move(step), end("E")}, {edge("start", id), edge(id, "E")});
}

// Only the attempts and the multiplier vary between rows; the interval is constant and the stop
// condition stays empty.
model::RetryPolicy retry(std::uint32_t attempts, double multiplier) {
  return model::RetryPolicy{.max_attempts = attempts, .interval_ms = 10, .backoff_multiplier = multiplier, .until = {}};
}

// Takes the definition by value, so a test can derive many rows from one base case without
// changing it.
model::CaseDefinition covering(model::CaseDefinition definition, std::vector<model::CaseSfCoverage> coverage) {
  definition.sf_coverage = std::move(coverage);
  return definition;
}

// A condition step between start and two ends.
model::CaseDefinition deciding(RuntimeCondition expression, std::vector<CaseNode> extra = {},
                               std::vector<WorkflowEdge> extra_edges = {}) {
  std::vector<CaseNode> nodes{start()};
  std::vector<WorkflowEdge> edges;
  // Puts the extra steps in a line after start and yields the id that the edge into C must leave
  // from. They have thus completed before C, which lets a condition read their outputs without
  // breaking the completion rule.
  const std::string previous = append_in_line(nodes, edges, std::move(extra), "start");
  nodes.push_back(cond("C", std::move(expression)));
  nodes.push_back(end("E1"));
  nodes.push_back(end("E2"));
  edges.push_back(edge(previous, "C"));
  edges.push_back(yes("C", "E1"));
  edges.push_back(no("C", "E2"));
  edges.insert(edges.end(), extra_edges.begin(), extra_edges.end());
  return make_case(std::move(nodes), std::move(edges));
}

// Uses the full validation, so a row's graph has to be sound in every other respect or its issue
// list grows.
void expect_step_rows(const std::vector<IssueRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    EXPECT_EQ(validate_case_definition(row.definition), row.expected);
  }
}

TEST(CaseStepRules, SfCoverage) {
  const auto plain = around(op("A"));
  // A repeat is judged by SF id alone, whatever the target, and reported at the later entry's
  // index. An id of invalid form is not recorded as seen: the lower-case id given twice yields two
  // format issues at indexes 0 and 1, not one format issue and one repeat.
  expect_step_rows({
      {"valid and distinct",
       covering(plain, {{"SF-000001-000001", model::SfCheckTarget::Supported},
                        {"SF-000001-000002", model::SfCheckTarget::Supported}}),
       {}},
      {"same SF with another target is a repeat",
       covering(plain, {{"SF-000001-000001", model::SfCheckTarget::Supported},
                        {"SF-000001-000001", model::SfCheckTarget::Unsupported}}),
       {{"sf_coverage.1.sf_id", "SF 覆盖关系重复：SF-000001-000001"}}},
      {"an invalid id is not remembered",
       covering(plain, {{"sf-000001-000001", model::SfCheckTarget::Supported},
                        {"sf-000001-000001", model::SfCheckTarget::Supported}}),
       {{"sf_coverage.0.sf_id", "SF ID 格式无效：sf-000001-000001"},
        {"sf_coverage.1.sf_id", "SF ID 格式无效：sf-000001-000001"}}},
  });
}

TEST(CaseStepRules, RetryPolicies) {
  // NaN compares false with everything, so a test for "less than 1" would let it pass. The rule
  // has to demand a multiplier of at least 1 instead.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity does satisfy "at least 1", so it needs a check of its own, which shares the same
  // message.
  const double inf = std::numeric_limits<double>::infinity();
  // The limits are inclusive: 2 attempts with a multiplier of exactly 1.0 pass, 1 attempt or 0.5
  // does not. The three rules are independent, so one policy on a manual step can break all of
  // them, reported in the order attempts, multiplier, manual task.
  expect_step_rows({
      {"all three, in order, on a manual step",
       around(manual("M"), retry(1, 0.5)),
       {{at("M", ".retry"), "重试次数至少为 2", "M"},
        {at("M", ".retry"), "重试退避倍数必须不小于 1", "M"},
        {at("M", ".retry"), "人工任务不能自动重试", "M"}}},
      {"two attempts, multiplier exactly 1", around(op("A"), retry(2, 1.0)), {}},
      {"no attempts", around(op("A"), retry(0, 2.0)), {{at("A", ".retry"), "重试次数至少为 2", "A"}}},
      {"NaN multiplier", around(op("A"), retry(3, nan)), {{at("A", ".retry"), "重试退避倍数必须不小于 1", "A"}}},
      {"infinite multiplier", around(op("A"), retry(3, inf)), {{at("A", ".retry"), "重试退避倍数必须不小于 1", "A"}}},
      {"no policy on a manual step", around(manual("M")), {}},
  });
}

TEST(CaseStepRules, ManualTaskInstructions) {
  const std::string path = at("M", ".inputs.instructions");
  // Only constants are judged by content. A variable passes without a look at its value, while a
  // constant must be text with something other than blanks, where a full-width space counts as a
  // blank. A number and a missing input get the same issue on the same path. The rule depends on
  // the operation id, so a step named M that runs device.shell needs no instructions.
  expect_step_rows({
      {"a variable", around(manual("M", {{"instructions", variable("how")}})), {}},
      {"a constant text", around(manual("M", {{"instructions", text("按下电源键")}})), {}},
      {"blanks, full-width space included",
       around(manual("M", {{"instructions", text(" \t\u3000")}})),
       {{path, "人工任务必须填写操作说明", "M"}}},
      {"a number",
       around(manual("M", {{"instructions", constant(*RuntimeValue::number(3))}})),
       {{path, "人工任务必须填写操作说明", "M"}}},
      {"missing", around(manual("M", {{"task_type", text("action")}})), {{path, "人工任务必须填写操作说明", "M"}}},
      {"not a manual task", around(op("M", "device.shell", {})), {}},
  });
}

TEST(CaseStepRules, ProjectDataInOperationInputs) {
  const std::string sf = "SF-000001-000001";
  // The step reads the same SF state each time; only the coverage entry changes, which shows that
  // the permission comes from the declared target.
  auto reading = [&](model::SfCheckTarget target, std::string id) {
    return covering(around(op("A", "device.shell", {{"state", sf_state(sf)}})), {{std::move(id), target}});
  };
  // A step may read an SF state only if the coverage lists that SF as RuntimeExpected. A feature
  // may be read only by project.feature.read, through its input named value and with a key that is
  // not blank; missing any one of the three is enough for an issue. A malformed SF id still grants
  // the read, so that row reports the id alone. In byte order the input B comes before b.
  expect_step_rows({
      {"SF declared supported",
       reading(model::SfCheckTarget::Supported, sf),
       {{at("A", ".inputs.state"), std::string(kReadsProjectData), "A"}}},
      {"SF declared runtime_expected", reading(model::SfCheckTarget::RuntimeExpected, sf), {}},
      {"runtime_expected counts even when its id is invalid",
       covering(around(op("A", "device.shell", {{"state", sf_state("bad")}})),
                {{"bad", model::SfCheckTarget::RuntimeExpected}}),
       {{"sf_coverage.0.sf_id", "SF ID 格式无效：bad"}}},
      {"feature read through its operation", around(op("A", "project.feature.read", {{"value", feature("a.b")}})), {}},
      {"feature read with a blank key",
       around(op("A", "project.feature.read", {{"value", feature(" ")}})),
       {{at("A", ".inputs.value"), std::string(kReadsProjectData), "A"}}},
      {"feature read through another input",
       around(op("A", "project.feature.read", {{"key", feature("a.b")}})),
       {{at("A", ".inputs.key"), std::string(kReadsProjectData), "A"}}},
      {"feature read by another operation",
       around(op("A", "device.shell", {{"value", feature("a.b")}})),
       {{at("A", ".inputs.value"), std::string(kReadsProjectData), "A"}}},
      {"inputs in byte order of their names",
       around(op("A", "device.shell", {{"b", feature("x")}, {"B", feature("x")}, {"a", text("ok")}})),
       {{at("A", ".inputs.B"), std::string(kReadsProjectData), "A"},
        {at("A", ".inputs.b"), std::string(kReadsProjectData), "A"}}},
  });
}

TEST(CaseStepRules, ConditionExpressions) {
  constexpr std::string_view kManualValues = "人工任务条件只能引用 outcome 输出，不能引用人工提交值或其他人工输出";
  const std::string path = at("C", ".condition");
  // Buries a feature among the members of a set inside a negation, so the search has to descend
  // through nested conditions and look past the first operand.
  RuntimeCondition nested_feature =
      RuntimeCondition::Not{RuntimeCondition{RuntimeCondition::InSet{variable("v"), {text("a"), feature("f")}}}};
  // The outcome of a manual task may be read, its other outputs may not, while an ordinary step
  // may well have an output called value. Each rule reports once per condition: the combined row
  // has two forbidden manual outputs and two features, yet gives two issues, the manual one first.
  // The text of a starts_with is plain data, so even "project_feature" there is no reference.
  expect_step_rows({
      {"manual outcome", deciding(equals(output("M", "outcome")), {manual("M")}), {}},
      {"manual value",
       deciding(equals(output("M", "value")), {manual("M")}),
       {{path, std::string(kManualValues), "C"}}},
      {"value of an ordinary step", deciding(equals(output("A", "value")), {op("A")}), {}},
      {"feature under not and in_set", deciding(nested_feature), {{path, std::string(kReadsProjectData), "C"}}},
      {"starts_with on a feature",
       deciding(RuntimeCondition::StartsWith{feature("f"), "feature"}),
       {{path, std::string(kReadsProjectData), "C"}}},
      {"starts_with text is no reference",
       deciding(RuntimeCondition::StartsWith{variable("v"), "project_feature"}),
       {}},
      {"both rules, once each however many operands",
       deciding(all_of({equals(output("M", "value"), feature("f")), equals(feature("g"), output("M", "comment"))}),
                {manual("M")}),
       {{path, std::string(kManualValues), "C"}, {path, std::string(kReadsProjectData), "C"}}},
      {"collection operands",
       deciding(RuntimeCondition::CollectionContainsAny{variable("list"), {text("a"), sf_state("SF-000001-000001")}}),
       {{path, std::string(kReadsProjectData), "C"}}},
  });
}

TEST(CaseStepRules, CleanupStepsAndOutputs) {
  auto with_cleanup = [](std::vector<model::CleanupStep> steps) {
    auto definition = around(op("A"));
    definition.cleanup = std::move(steps);
    return definition;
  };
  // The defaults give a cleanup step that breaks no rule, so a row spells out only what it is
  // about.
  auto cleanup = [](std::string id, std::string operation_id = "device.shell", model::RuntimeValueRefMap inputs = {},
                    std::optional<model::RetryPolicy> policy = std::nullopt) {
    model::CleanupStep step{std::move(id), "恢复", {}};
    step.operation.operation_id = std::move(operation_id);
    step.operation.inputs = std::move(inputs);
    step.operation.retry = std::move(policy);
    return step;
  };
  // Takes coverage as well, to show that a RuntimeExpected entry which would permit a step input
  // does not permit an output.
  auto with_outputs = [](model::RuntimeValueRefMap outputs, std::vector<model::CaseSfCoverage> coverage) {
    auto definition = covering(around(op("A")), std::move(coverage));
    definition.outputs = std::move(outputs);
    return definition;
  };
  // Cleanup issues carry no step id, since these steps are not nodes of the graph; the path alone
  // names them. A blank id is reported once per step, even when it also repeats an earlier one,
  // and the step's other rules are still checked under the blank path. Cleanup ids form a name
  // space of their own, so a cleanup step A beside a graph step A is fine.
  expect_step_rows({
      {"repeated ids: the second",
       with_cleanup({cleanup("c"), cleanup("c")}),
       {{"cleanup", "清理步骤标识不能为空或重复"}}},
      {"a blank id keeps its blank path",
       with_cleanup({cleanup(" ", "device.shell", {}, retry(1, 1.0)), cleanup(" ")}),
       {{"cleanup", "清理步骤标识不能为空或重复"},
        {"cleanup. .retry", "重试次数至少为 2"},
        {"cleanup", "清理步骤标识不能为空或重复"}}},
      {"a manual cleanup with a retry policy reports it twice",
       with_cleanup({cleanup("m", "manual.task", {{"instructions", text("复位")}}, retry(3, 2.0))}),
       {{"cleanup.m.retry", "人工任务不能自动重试"}, {"cleanup.m.retry", "人工任务不能自动重试"}}},
      {"a manual cleanup without instructions",
       with_cleanup({cleanup("m", "manual.task")}),
       {{"cleanup.m.inputs.instructions", "人工任务必须填写操作说明"}}},
      {"cleanup reads no project data, not even through the feature read",
       with_cleanup({cleanup("c", "project.feature.read", {{"value", feature("f")}})}),
       {{"cleanup.c.inputs.value", "清理步骤不能直接读取项目数据"}}},
      {"cleanup ids are not compared with step ids", with_cleanup({cleanup("A")}), {}},
      {"outputs read no project data, runtime_expected or not",
       with_outputs({{"b", sf_state("SF-000001-000001")}, {"a", output("A")}},
                    {{"SF-000001-000001", model::SfCheckTarget::RuntimeExpected}}),
       {{"outputs.b", "核例输出不能直接读取项目数据"}}},
  });
}

TEST(ParallelBranchRules, OneRowPerRule) {
  // Holds the expected groups besides the issues, since a branch fault should both be reported and
  // keep its group out of the result.
  struct Row {
    std::string rule;
    model::CaseDefinition definition;
    ValidationIssues expected;
    std::vector<ParallelBranchGroup> groups;
  };
  // start -> F, F -> each target, each branch -> its join, and whatever else the row adds.
  auto fork = [](std::vector<CaseNode> steps, std::vector<WorkflowEdge> edges) {
    // F is an ordinary operation, so its several outgoing edges mean that all targets run, unlike
    // those of a condition.
    std::vector<CaseNode> nodes{start(), op("F")};
    nodes.insert(nodes.end(), steps.begin(), steps.end());
    edges.insert(edges.begin(), edge("start", "F"));
    return make_case(std::move(nodes), std::move(edges));
  };
  // One unsuitable branch target gives one issue, but when no target is an operation there is
  // nothing left to agree on a join, so a third issue joins the two about W1 and W2. A missing
  // target gives neither issue nor group, as the general edge rule already covers it. Groups
  // follow the order of the nodes, so F2 comes before F1 although it runs later, and branches
  // follow the order of the edges, hence B1 before A1.
  const std::vector<Row> rows = {
      {"a group",
       fork({op("A"), op("B"), op("J")}, {edge("F", "A"), edge("F", "B"), edge("A", "J"), edge("B", "J")}),
       {},
       {{"F", {"A", "B"}, "J"}}},
      {"a decision is no fork",
       make_case({start(), cond("C"), op("A"), op("B")}, {edge("start", "C"), yes("C", "A"), no("C", "B")}),
       {},
       {}},
      {"a branch to a wait step",
       fork({op("A"), wait("W"), op("J")}, {edge("F", "A"), edge("F", "W"), edge("A", "J"), edge("W", "J")}),
       {{at("F"), "并行连线 F → W 必须指向执行步骤", "F"}},
       {}},
      {"every branch to a wait step",
       fork({wait("W1"), wait("W2"), op("J")}, {edge("F", "W1"), edge("F", "W2"), edge("W1", "J"), edge("W2", "J")}),
       {{at("F"), "并行连线 F → W1 必须指向执行步骤", "F"},
        {at("F"), "并行连线 F → W2 必须指向执行步骤", "F"},
        {at("F"), "并行执行分支必须重新连接到同一个汇合步骤", "F"}},
       {}},
      {"a branch step entered twice",
       fork({op("A"), op("B"), op("J"), op("W")},
            {edge("F", "A"), edge("F", "B"), edge("A", "J"), edge("B", "J"), edge("W", "A")}),
       {{at("A"), "并行执行步骤必须只有一条进入连线和一条汇合连线", "A"}},
       {}},
      {"branches meeting at two steps",
       fork({op("A"), op("B"), op("J1"), op("J2")}, {edge("F", "A"), edge("F", "B"), edge("A", "J1"), edge("B", "J2")}),
       {{at("F"), "并行执行分支必须重新连接到同一个汇合步骤", "F"}},
       {}},
      {"a join entered from outside",
       fork({op("A"), op("B"), op("J"), op("W")},
            {edge("F", "A"), edge("F", "B"), edge("A", "J"), edge("B", "J"), edge("W", "J")}),
       {{at("J"), "并行汇合步骤只能接收同一组并行执行分支", "J"}},
       {}},
      {"a branch to a missing step",
       fork({op("A"), op("J")}, {edge("F", "A"), edge("F", "X"), edge("A", "J")}),
       {},
       {}},
      {"two forks in node order",
       make_case({start(), op("F2"), op("A2"), op("B2"), op("J2"), op("F1"), op("A1"), op("B1"), op("J1")},
                 {edge("start", "F1"), edge("F1", "B1"), edge("F1", "A1"), edge("A1", "J1"), edge("B1", "J1"),
                  edge("J1", "F2"), edge("F2", "A2"), edge("F2", "B2"), edge("A2", "J2"), edge("B2", "J2")}),
       {},
       {{"F2", {"A2", "B2"}, "J2"}, {"F1", {"B1", "A1"}, "J1"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    // Fresh for each row, because the check writes its findings into the list it is given.
    ValidationIssues issues;
    // The call fills the issue list as well, so it has to come before the comparison of the
    // issues.
    EXPECT_EQ(validate_parallel_branches(row.definition, issues), row.groups);
    EXPECT_EQ(issues, row.expected);
  }
}

TEST(ParallelBranchRules, StepClaimedByTwoForksAndStepIds) {
  // Two steps with the id F make two forks over the same edges: the second claims each branch
  // again and yields no group.
  const auto definition =
      make_case({start(), op("F"), op("F"), op("A"), op("B"), op("J"), end("E")},
                {edge("start", "F"), edge("F", "A"), edge("F", "B"), edge("A", "J"), edge("B", "J"), edge("J", "E")});
  ValidationIssues issues;
  // The first fork keeps its valid group; a later claim on the same branches does not withdraw it.
  EXPECT_EQ(validate_parallel_branches(definition, issues), (std::vector<ParallelBranchGroup>{{"F", {"A", "B"}, "J"}}));
  EXPECT_EQ(issues, (ValidationIssues{{at("A"), "执行步骤同时属于并行分支 F 和 F", "A"},
                                      {at("B"), "执行步骤同时属于并行分支 F 和 F", "B"}}));
  // Contains the branches without the fork or the join, and is still filled when the definition
  // has issues, as this one does.
  EXPECT_EQ(parallel_step_ids(definition), (std::set<std::string, std::less<>>{"A", "B"}));
  EXPECT_TRUE(parallel_step_ids(chain_case(3)).empty());
}

// The form is exact: upper-case SF, then two groups of six ASCII digits, with hyphens between the
// parts. Zeros are allowed throughout.
TEST(SfIds, Forms) {
  EXPECT_TRUE(is_valid_sf_id("SF-123456-654321"));
  EXPECT_TRUE(is_valid_sf_id("SF-000000-000000"));
  // Blanks around an id are not trimmed away, and a digit outside ASCII does not count as one. The
  // last entry has the right length of 16 characters but groups of seven and five digits, so
  // checking length and characters alone would accept it.
  for (const char* bad :
       {"SF-12345-654321", "sf-123456-654321", "SF_123456-654321", " SF-123456-654321", "SF-123456-654321 ",
        "SF-123456-65432\xef\xbc\x91", "SF-123456_654321", "SF-12345a-654321", "", "SF-1234567-65432"}) {
    EXPECT_FALSE(is_valid_sf_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace vessamond::validation
