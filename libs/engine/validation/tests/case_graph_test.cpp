/*
 * Pins the issues that validation reports for the shape of a case graph: step ids, edges,
 * branches, cycles, reachability and what a condition may read. Small graphs go through the graph
 * check alone, as rows of a table. Tests that mix rule groups call the full case validation, whose
 * passes run in a fixed order that the expected lists spell out. The remaining tests compare the
 * strict check with the one for imported cases and run graphs big enough to expose recursion or
 * slow set handling. Issue lists are compared whole, so an additional issue fails a test just as a
 * missing one does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "validation_fixtures.hpp"
#include "vessamond/validation/case_validation.hpp"

namespace vessamond::validation {
namespace {

using namespace testing;

// Runs only the graph check, so faults in coverage, inputs, cleanup or outputs of a row would go
// unnoticed here.
void expect_graph_rows(const std::vector<IssueRow>& rows, bool lenient = false) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    EXPECT_EQ(validate_case_graph(row.definition, lenient), row.expected);
  }
}

// Without any start step, the passes that walk from it are skipped: A → B → A then yields just the
// start-count issue, with no cycle and no unreachable steps. With two starts the walk begins at
// the first, which leaves S2 unreachable although E is reached.
TEST(CaseGraphStructure, OneRowPerRule) {
  // An empty id is an ordinary id for edge lookup: start → "" resolves to the step with the empty
  // id, while "" → X fails because X is missing. Y → E fails on its source, and as that was the
  // only edge into E, E is reported unreachable too. Duplicate ids give one issue for the whole
  // graph, not one per repeat.
  expect_graph_rows({
      {"a new case needs a way on",
       make_case({start()}, {}),
       {{at("start"), "步骤 start 至少需要一条后续连线", "start"}}},
      {"start, operation, conclusion",
       make_case({start(), op("A"), end("E")}, {edge("start", "A"), edge("A", "E")}),
       {}},
      {"duplicate ids, once however many",
       make_case({start(), op("A"), op("A"), op("A"), end("E")}, {edge("start", "A"), edge("A", "E")}),
       {{"graph.nodes", "流程步骤标识不能重复"}}},
      {"no steps: start count and every edge, nothing of the start-based passes",
       make_case({}, {edge("a", "b"), edge("b", "a")}),
       {{"graph.nodes", "流程必须且只能包含一个开始步骤"},
        {"graph.edges", "连线 a → b 指向了不存在的步骤"},
        {"graph.edges", "连线 b → a 指向了不存在的步骤"}}},
      {"no start: an obvious cycle is not reported",
       make_case({op("A"), op("B")}, {edge("A", "B"), edge("B", "A")}),
       {{"graph.nodes", "流程必须且只能包含一个开始步骤"}}},
      {"a second start is unreachable",
       make_case({start("S1"), start("S2"), end("E")}, {edge("S1", "E"), edge("S2", "E")}),
       {{"graph.nodes", "流程必须且只能包含一个开始步骤"}, {at("S2"), "此步骤无法从开始步骤到达", "S2"}}},
      {"an edge to a missing step, empty ids included",
       make_case({start(), op(""), end("E")}, {edge("start", ""), edge("", "X"), edge("Y", "E")}),
       {{"graph.edges", "连线  → X 指向了不存在的步骤"},
        {"graph.edges", "连线 Y → E 指向了不存在的步骤"},
        {at("E"), "此步骤无法从开始步骤到达", "E"}}},
      {"a cleanup name space id, in both forms",
       make_case({start(), op("cleanup::a"), end("E")}, {edge("start", "cleanup::a"), edge("cleanup::a", "E")}),
       {{at("cleanup::a"), "步骤标识不能以 cleanup:: 开头", "cleanup::a"}}},
      {"the prefix must open the id",
       make_case({start(), op("x_cleanup::a"), end("E")}, {edge("start", "x_cleanup::a"), edge("x_cleanup::a", "E")}),
       {}},
  });
}

// Conditions have their own branch rule in place of the general need for a way on, so one without
// edges gets a single issue. An unlabelled extra edge is reported as an edge fault and leaves the
// branch rule satisfied, as long as one true and one false edge exist.
TEST(CaseGraphStructure, StepAndEdgeRules) {
  // A cycle is reported at the step that the returning edge enters, once per such edge: with C
  // sending both branches back to A, the same issue appears twice. Only steps still on the current
  // path count. In the last row A is reached both from C and from B, and meeting it again after
  // its walk has ended is a join, not a cycle. Labels are judged by the kind of the source step,
  // so an edge from a missing step has no label issue.
  expect_graph_rows({
      {"unresolved step",
       make_case({start(), unresolved("U"), end("E")}, {edge("start", "U"), edge("U", "E")}),
       {{at("U"), "草稿包含尚未解决的导入步骤", "U"}}},
      {"conclusion with two outgoing edges: one issue",
       make_case({start(), end("E"), end("E2"), end("E3")}, {edge("start", "E"), edge("E", "E2"), edge("E", "E3")}),
       {{at("E"), "检查结论必须是流程的最后一步", "E"}}},
      {"condition with an unlabelled third edge",
       make_case({start(), cond("C"), end("E1"), end("E2"), end("E3")},
                 {edge("start", "C"), yes("C", "E1"), no("C", "E2"), edge("C", "E3")}),
       {{"graph.edges", "判断条件的连线必须设置为“条件成立”或“条件不成立”：C → E3"}}},
      {"condition with two true edges",
       make_case({start(), cond("C"), end("E1"), end("E2"), end("E3")},
                 {edge("start", "C"), yes("C", "E1"), yes("C", "E2"), no("C", "E3")}),
       {{at("C"), "判断条件必须各有一条“条件成立”和“条件不成立”连线", "C"}}},
      {"condition without edges: only the branch rule",
       make_case({start(), cond("C")}, {edge("start", "C")}),
       {{at("C"), "判断条件必须各有一条“条件成立”和“条件不成立”连线", "C"}}},
      {"labelled edge of an operation",
       make_case({start(), op("A"), end("E")}, {edge("start", "A"), yes("A", "E")}),
       {{"graph.edges", "只有判断条件的连线可以设置分支：A → E"}}},
      {"labels of edges from missing steps are skipped",
       make_case({start(), end("E")}, {edge("start", "E"), yes("X", "E")}),
       {{"graph.edges", "连线 X → E 指向了不存在的步骤"}}},
      {"wait without way on",
       make_case({start(), wait("W")}, {edge("start", "W")}),
       {{at("W"), "步骤 W 至少需要一条后续连线", "W"}}},
      {"cycle back onto the path",
       make_case({start(), op("A"), op("B")}, {edge("start", "A"), edge("A", "B"), edge("B", "A")}),
       {{at("A"), "流程不能形成循环连线", "A"}}},
      {"self loop",
       make_case({start(), op("A")}, {edge("start", "A"), edge("A", "A")}),
       {{at("A"), "流程不能形成循环连线", "A"}}},
      {"two edges back onto one step: once per edge",
       make_case({start(), op("A"), cond("C")}, {edge("start", "A"), edge("A", "C"), yes("C", "A"), no("C", "A")}),
       {{at("A"), "流程不能形成循环连线", "A"}, {at("A"), "流程不能形成循环连线", "A"}}},
      {"an edge into a finished walk is no cycle",
       make_case({start(), cond("C"), op("A"), op("B"), end("E")},
                 {edge("start", "C"), yes("C", "A"), no("C", "B"), edge("A", "E"), edge("B", "A")}),
       {}},
  });
}

// A condition may read only steps that are certain to have completed when it is evaluated. What is
// certain after a meeting point depends on how the paths split: after a decision only one branch
// has run, after a parallel fork all of them have.
TEST(CaseGraphStructure, CompletedBeforeExamples) {
  // C1 picks A or B, and both lead to C2. Whichever of the two C2 reads may not have run, while P
  // lies before the split and has.
  auto diamond = [](std::string read) {
    return make_case(
        {start(), op("P"), cond("C1"), op("A"), op("B"), cond("C2", equals(output(read))), end("E1"), end("E2")},
        {edge("start", "P"), edge("P", "C1"), yes("C1", "A"), no("C1", "B"), edge("A", "C2"), edge("B", "C2"),
         yes("C2", "E1"), no("C2", "E2")});
  };
  // F is an ordinary operation with two unlabelled edges, so A and B both run and J waits for
  // both. C may therefore read either one, where the diamond above would refuse it.
  auto fork_join = [](std::vector<RuntimeCondition> reads) {
    return make_case({start(), op("F"), op("A"), op("B"), op("J"), cond("C", all_of(std::move(reads))), op("Z"),
                      end("E1"), end("E2")},
                     {edge("start", "F"), edge("F", "A"), edge("F", "B"), edge("A", "J"), edge("B", "J"),
                      edge("J", "C"), yes("C", "E1"), no("C", "E2"), edge("Z", "E1")});
  };
  // A condition reading its own output is not reported by this rule, but one reading a later step
  // is. Nothing is certain for an unreachable condition, so even its reference to start is
  // reported. References come out in string order, A before start, although the condition names
  // start first.
  expect_graph_rows({
      {"diamond: a step on one path only", diamond("A"), {{at("C2"), "判断条件引用了尚未确定完成的执行步骤 A", "C2"}}},
      {"diamond: a step before the split", diamond("P"), {}},
      {"diamond: a missing step", diamond("Q"), {{at("C2"), "判断条件引用了尚未确定完成的执行步骤 Q", "C2"}}},
      // Z lies on no path; it only shows where a reference to it is reported.
      {"fork and join: both branches after the join",
       fork_join({equals(output("A")), equals(output("B"))}),
       {{at("Z"), "此步骤无法从开始步骤到达", "Z"}}},
      {"fork and join: the fork and the join themselves",
       fork_join({equals(output("F")), equals(output("J"))}),
       {{at("Z"), "此步骤无法从开始步骤到达", "Z"}}},
      {"fork and join: a step on no path",
       fork_join({equals(output("Z")), equals(output("A"))}),
       {{at("Z"), "此步骤无法从开始步骤到达", "Z"}, {at("C"), "判断条件引用了尚未确定完成的执行步骤 Z", "C"}}},
      {"the condition itself and a step after it",
       make_case({start(), cond("C", all_of({equals(output("C")), equals(output("E1"))})), end("E1"), end("E2")},
                 {edge("start", "C"), yes("C", "E1"), no("C", "E2")}),
       {{at("C"), "判断条件引用了尚未确定完成的执行步骤 E1", "C"}}},
      {"an unreachable condition: every reference",
       make_case({start(), op("A"), end("E"), cond("C", all_of({equals(output("start")), equals(output("A"))})),
                  end("E2"), end("E3")},
                 {edge("start", "A"), edge("A", "E"), yes("C", "E2"), no("C", "E3")}),
       {{at("C"), "此步骤无法从开始步骤到达", "C"},
        {at("E2"), "此步骤无法从开始步骤到达", "E2"},
        {at("E3"), "此步骤无法从开始步骤到达", "E3"},
        {at("C"), "判断条件引用了尚未确定完成的执行步骤 A", "C"},
        {at("C"), "判断条件引用了尚未确定完成的执行步骤 start", "C"}}},
  });
}

// Parallel groups inside the two branches of a decision: after the decision meets again only
// what lies before it is certain; right after each join its own group is.
TEST(CaseGraphStructure, ParallelGroupsInsideConditionBranches) {
  // D runs either the F1 group or the F2 group. K1 follows J1 and so may read F1, A1 and B1, but
  // not A2 from the other side. The sides meet at M: of K2's three references only P, which lies
  // before D, is certain, while A1 and J2 each belong to one side.
  auto definition = make_case(
      {start(), op("P"), cond("D"), op("F1"), op("A1"), op("B1"), op("J1"), op("F2"), op("A2"), op("B2"), op("J2"),
       cond("K1", all_of({equals(output("A1")), equals(output("B1")), equals(output("F1")), equals(output("A2"))})),
       op("M"), cond("K2", all_of({equals(output("P")), equals(output("A1")), equals(output("J2"))})), end("E1"),
       end("E2")},
      {edge("start", "P"), edge("P", "D"), yes("D", "F1"), no("D", "F2"), edge("F1", "A1"), edge("F1", "B1"),
       edge("A1", "J1"), edge("B1", "J1"), edge("F2", "A2"), edge("F2", "B2"), edge("A2", "J2"), edge("B2", "J2"),
       edge("J1", "K1"), yes("K1", "M"), no("K1", "M"), edge("J2", "M"), edge("M", "K2"), yes("K2", "E1"),
       no("K2", "E2")});
  ValidationIssues scratch;
  // Checked first on its own: both groups must be well formed, so that the issues expected below
  // can only come from what the conditions read.
  const auto groups = validate_parallel_branches(definition, scratch);
  EXPECT_TRUE(scratch.empty());
  EXPECT_EQ(groups, (std::vector<ParallelBranchGroup>{{"F1", {"A1", "B1"}, "J1"}, {"F2", {"A2", "B2"}, "J2"}}));
  EXPECT_EQ(validate_case_definition(definition),
            (ValidationIssues{{at("K1"), "判断条件引用了尚未确定完成的执行步骤 A2", "K1"},
                              {at("K2"), "判断条件引用了尚未确定完成的执行步骤 A1", "K2"},
                              {at("K2"), "判断条件引用了尚未确定完成的执行步骤 J2", "K2"}}));
}

TEST(CaseGraphStructure, PassOrderAcrossRuleGroups) {
  // One issue from each pass but the parallel one, in the fixed pass order.
  model::CaseDefinition definition =
      make_case({start(), op("A", "device.shell", {{"x", feature("nfc")}}), cond("C", equals(output("Q"))),
                 op("cleanup::x"), end("E"), end("E2"), op("B")},
                {edge("start", "A"), yes("A", "C"), yes("C", "E"), no("C", "E2"), edge("cleanup::x", "Z")});
  // The next assignments plant one fault each outside the graph: a malformed SF id, an empty
  // cleanup id and an output that reads a feature.
  definition.sf_coverage = {{"bad", model::SfCheckTarget::Supported}};
  definition.cleanup = {model::CleanupStep{"", "清理", {}}};
  definition.outputs = {{"o", feature("nfc")}};
  // The order is a contract: edge targets, reserved ids, coverage, step inputs, cleanup, outputs,
  // edge labels, ways on, reachability, condition references. Passes do not stop one another, so
  // cleanup::x appears for its dangling edge, its id and being unreachable. The edge A → C still
  // counts for reachability despite its wrong label, which is why C is not listed as unreachable.
  // Within one pass, steps follow node order.
  EXPECT_EQ(validate_case_definition(definition),
            (ValidationIssues{
                {"graph.edges", "连线 cleanup::x → Z 指向了不存在的步骤"},
                {at("cleanup::x"), "步骤标识不能以 cleanup:: 开头", "cleanup::x"},
                {"sf_coverage.0.sf_id", "SF ID 格式无效：bad"},
                {at("A", ".inputs.x"), "核例不能直接读取项目数据；SF 适用性必须通过 sf_coverage 交给运行层判定", "A"},
                {"cleanup", "清理步骤标识不能为空或重复"},
                {"outputs.o", "核例输出不能直接读取项目数据"},
                {"graph.edges", "只有判断条件的连线可以设置分支：A → C"},
                {at("B"), "步骤 B 至少需要一条后续连线", "B"},
                {at("cleanup::x"), "此步骤无法从开始步骤到达", "cleanup::x"},
                {at("B"), "此步骤无法从开始步骤到达", "B"},
                {at("C"), "判断条件引用了尚未确定完成的执行步骤 Q", "C"},
            }));
}

TEST(CaseGraphStructure, StrictAndLenientDifferInExactlyThreeRules) {
  // U and M carry faults that only the strict check reports. A reads a feature through an ordinary
  // operation, which both checks refuse, so the lenient list cannot be empty.
  model::CaseDefinition definition =
      make_case({start(), unresolved("U"), manual("M", {}), op("A", "device.shell", {{"x", feature("f")}}), end("E")},
                {edge("start", "U"), edge("U", "M"), edge("M", "A"), edge("A", "E"), edge("A", "E")});
  model::CleanupStep cleanup{"c1", "恢复", {}};
  cleanup.operation.operation_id = "manual.task";
  // A constant made of blanks counts as missing instructions, for cleanup steps as for graph
  // steps.
  cleanup.operation.inputs = {{"instructions", text("  ")}};
  definition.cleanup = {cleanup};
  const ValidationIssues strict = validate_case_definition(definition);
  const ValidationIssues lenient = validate_imported_case_definition(definition);
  const ValidationIssues only_strict = {
      {at("U"), "草稿包含尚未解决的导入步骤", "U"},
      {at("M", ".inputs.instructions"), "人工任务必须填写操作说明", "M"},
      {"cleanup.c1.inputs.instructions", "人工任务必须填写操作说明"},
  };
  // Takes the three strict-only issues out of the strict list while keeping the order, which gives
  // exactly what the lenient check should return.
  ValidationIssues filtered;
  for (const auto& issue : strict) {
    if (std::find(only_strict.begin(), only_strict.end(), issue) == only_strict.end()) filtered.push_back(issue);
  }
  // Guards the filter: if the strict check reported only two of the three, filtering would hide
  // the gap, but the sizes would then differ by one.
  EXPECT_EQ(strict.size(), filtered.size() + only_strict.size());
  EXPECT_EQ(lenient, filtered);
  EXPECT_FALSE(lenient.empty());  // the shared rules still report
}

TEST(CaseGraphStructure, LongChainsAndWideForksValidate) {
  // A walk that called itself once per step would nest 200,000 deep here and could exhaust the
  // stack, so the graph passes have to keep their own work lists.
  model::CaseDefinition chain = chain_case(200'000);
  auto& nodes = chain.graph.nodes;
  // A condition at the end reading the first step: certain on the only path.
  nodes.back() = cond("C", equals(output("s1")));
  nodes.push_back(end("E1"));
  nodes.push_back(end("E2"));
  chain.graph.edges.push_back(yes("C", "E1"));
  chain.graph.edges.push_back(no("C", "E2"));
  // Two edges were just appended, so the third from the back is the chain's original last edge. It
  // still pointed at the end step that C replaced and has to be led to C.
  chain.graph.edges[chain.graph.edges.size() - 3].to = "C";
  EXPECT_EQ(validate_case_definition(chain), ValidationIssues{});

  // A chain closed into a loop: one cycle at its first step.
  model::CaseDefinition loop = chain_case(200'000);
  // The redirected edge was the only one into the end step, hence the second issue, which reports
  // that step as unreachable.
  loop.graph.edges.back().to = "s1";
  EXPECT_EQ(validate_case_definition(loop), (ValidationIssues{{at("s1"), "流程不能形成循环连线", "s1"},
                                                              {at("end"), "此步骤无法从开始步骤到达", "end"}}));

  // One fork of 1000 branches that meet again at J. The condition behind J reads all of them, so
  // the set of completed steps has to be merged across every branch without becoming too slow.
  std::vector<CaseNode> wide{start(), op("F"), op("J")};
  std::vector<WorkflowEdge> edges{edge("start", "F")};
  std::vector<RuntimeCondition> reads;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "b" + std::to_string(i);
    wide.push_back(op(id));
    edges.push_back(edge("F", id));
    edges.push_back(edge(id, "J"));
    reads.push_back(equals(output(id)));
  }
  wide.push_back(cond("C", all_of(std::move(reads))));
  wide.push_back(end("E1"));
  wide.push_back(end("E2"));
  edges.insert(edges.end(), {edge("J", "C"), yes("C", "E1"), no("C", "E2")});
  const model::CaseDefinition fan = make_case(std::move(wide), std::move(edges));
  EXPECT_EQ(validate_case_definition(fan), ValidationIssues{});
  // Counts the branch steps alone; the fork F and the join J are not part of the set.
  EXPECT_EQ(parallel_step_ids(fan).size(), 1000u);
}

}  // namespace
}  // namespace vessamond::validation
