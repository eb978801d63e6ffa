// Validates a 10,000-step case (decisions, parallel groups, conditions reading earlier steps)
// and a 10,000-step scenario, against a deep copy of the same case as the baseline, in the
// same run. Prints the milliseconds of each and the ratio to the copy (aim: the case well
// under 100 ms).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vessamond/validation/case_validation.hpp"
#include "vessamond/validation/scenario_validation.hpp"

namespace {

using namespace vessamond;
using model::CaseNode;
using model::CaseNodeKind;
using model::RuntimeCondition;
using model::RuntimeValueRef;
using model::WorkflowEdge;

// Two large graphs are built once, then only read: the validators run over them, and the copy of
// the case gives the yardstick. With these blocks the case has 1111 * 9 + 2 = 10,001 steps and
// 1111 * 12 + 1 = 13,333 edges. A validator that reports an issue marks its benchmark as failed,
// so a figure stands for a graph found valid. TimeReporter keeps the times while the benchmarks
// run, and main turns them into ratios afterwards.
constexpr int kBlocks = 1111;  // nine steps each, plus start and end

CaseNode step(std::string id, CaseNodeKind kind) { return {id, id, std::move(kind)}; }
// Apart from the id, these steps are identical, so the size of the case depends on the number of
// blocks alone.
CaseNode operation(std::string id) {
  model::OperationSpec spec;
  spec.operation_id = "device.shell";
  spec.version = 1;
  spec.inputs.emplace("command", RuntimeValueRef::Constant{model::RuntimeValue::string("getprop")});
  return step(std::move(id), CaseNodeKind::Operation{std::move(spec)});
}
// The result holds only if the "value" output of every listed step equals "1"; the ids are moved
// out of the by-value parameter.
RuntimeCondition reads(std::vector<std::string> ids) {
  RuntimeCondition::All all;
  for (auto& id : ids) {
    all.conditions.emplace_back(RuntimeCondition::Equals{RuntimeValueRef::OperationOutput{std::move(id), "value"},
                                                         RuntimeValueRef::Constant{model::RuntimeValue::string("1")}});
  }
  return all;
}

// Per block: P, a decision C reading P and the previous join, branches A and B meeting at M,
// M forking to X, Y and Z which join at J.
model::CaseDefinition make_case() {
  model::CaseDefinition definition;
  auto& nodes = definition.graph.nodes;
  auto& edges = definition.graph.edges;
  nodes.push_back(step("start", CaseNodeKind::Start{}));
  std::string previous = "start";
  // Block 1, for example, runs J0 to P1 to C1, then to A1 or B1, on to M1, out to X1, Y1 and Z1,
  // and together again at J1.
  for (int i = 0; i < kBlocks; ++i) {
    const std::string n = std::to_string(i);
    // The block number as a suffix keeps the ids unique across blocks, since edges and conditions
    // find steps by id alone.
    auto id = [&](const char* name) { return name + n; };
    nodes.push_back(operation(id("P")));
    nodes.push_back(step(id("C"), CaseNodeKind::Condition{reads({id("P"), previous})}));
    for (const char* name : {"A", "B", "M", "X", "Y", "Z", "J"}) nodes.push_back(operation(id(name)));
    edges.push_back({previous, id("P"), std::nullopt});
    edges.push_back({id("P"), id("C"), std::nullopt});
    // The third field names the decision's result that takes this edge; edges that do not leave a
    // decision carry nullopt.
    edges.push_back({id("C"), id("A"), true});
    edges.push_back({id("C"), id("B"), false});
    edges.push_back({id("A"), id("M"), std::nullopt});
    edges.push_back({id("B"), id("M"), std::nullopt});
    for (const char* branch : {"X", "Y", "Z"}) {
      edges.push_back({id("M"), id(branch), std::nullopt});
      edges.push_back({id(branch), id("J"), std::nullopt});
    }
    // The join is where the next block attaches, and after the last block J1110 is what leads to
    // the end.
    previous = id("J");
  }
  nodes.push_back(step("end", CaseNodeKind::Conclusion{model::new_conclusion_spec()}));
  edges.push_back({previous, "end", std::nullopt});
  definition.sf_coverage.push_back({"SF-000001-000001", model::SfCheckTarget::RuntimeExpected});
  return definition;
}

// A chain of case calls, each followed by a decision reading the call's conclusion.
model::ScenarioDefinition make_scenario() {
  model::ScenarioDefinition scenario;
  auto& nodes = scenario.graph.nodes;
  auto& edges = scenario.graph.edges;
  nodes.push_back({"start", "开始", model::ScenarioNodeKind::Start{}});
  std::string previous = "start";
  for (int i = 0; i < 5000; ++i) {
    const std::string call = "call" + std::to_string(i);
    const std::string decide = "decide" + std::to_string(i);
    model::ScenarioNodeKind::CaseCall kind;
    kind.instance_id = "i" + std::to_string(i);
    // The condition must be built before the node below moves kind away, since it copies the
    // instance id out of it.
    RuntimeCondition condition =
        RuntimeCondition::Equals{RuntimeValueRef::CaseConclusion{kind.instance_id, "status"},
                                 RuntimeValueRef::Constant{model::RuntimeValue::string("PASS")}};
    nodes.push_back({call, call, std::move(kind)});
    nodes.push_back({decide, decide, model::ScenarioNodeKind::Condition{std::move(condition)}});
    // Only the first call follows the start, which decides nothing; each later call hangs on the
    // true edge of the decision before it.
    edges.push_back({previous, call, i == 0 ? std::nullopt : std::optional<bool>(true)});
    edges.push_back({call, decide, std::nullopt});
    // All 5,000 decisions share this one failure node, which therefore has 5,000 incoming edges.
    // It is added after the loop, as edges name their ends by id.
    edges.push_back({decide, "fail", false});
    previous = decide;
  }
  nodes.push_back({"end", "结束", model::ScenarioNodeKind::Conclusion{}});
  nodes.push_back({"fail", "失败", model::ScenarioNodeKind::Conclusion{}});
  edges.push_back({previous, "end", true});
  return scenario;
}

// The case is built on the first call and kept, so the benchmarks share one object.
const model::CaseDefinition& big_case() {
  static const model::CaseDefinition definition = make_case();
  return definition;
}
const model::ScenarioDefinition& big_scenario() {
  static const model::ScenarioDefinition scenario = make_scenario();
  return scenario;
}

void BM_ValidateCase(benchmark::State& state) {
  for (auto _ : state) {
    auto issues = validation::validate_case_definition(big_case());
    if (!issues.empty()) state.SkipWithError(issues.front().message.c_str());
    benchmark::DoNotOptimize(issues);
  }
}

void BM_ValidateScenario(benchmark::State& state) {
  for (auto _ : state) {
    auto issues = validation::validate_scenario_graph(big_scenario());
    if (!issues.empty()) state.SkipWithError(issues.front().message.c_str());
    benchmark::DoNotOptimize(issues);
  }
}

// The copy is destroyed at the end of each iteration, so the yardstick includes freeing it as well
// as making it.
void BM_CopyCase(benchmark::State& state) {
  for (auto _ : state) {
    model::CaseDefinition copy = big_case();
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_ValidateCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateScenario)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyCase)->Unit(benchmark::kMillisecond);

// Console output plus the real time of each benchmark in milliseconds, kept for the ratios.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  // The adjusted time is in the unit set at registration, so the values are milliseconds only
  // because each benchmark asks for kMillisecond. The key is the plain function name, and a later
  // run of the same name replaces the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) millis[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> millis;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Printing the sizes also builds both graphs, before any benchmark starts, so their construction
  // stays out of the measured times.
  std::printf("case: %zu steps, %zu edges; scenario: %zu steps\n", big_case().graph.nodes.size(),
              big_case().graph.edges.size(), big_scenario().graph.nodes.size());
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.millis;
  // A filter on the command line can leave the copy out. Zero then means there is no yardstick and
  // the ratios are skipped. Asking count first also keeps the map's [] from adding an empty entry,
  // which the loop below would print.
  const double copy = t.count("BM_CopyCase") ? t["BM_CopyCase"] : 0.0;
  for (const auto& [name, ms] : t) {
    std::printf("%-20s %8.2f ms", name.c_str(), ms);
    // Both validators are divided by the copy of the case, the scenario too: 12 ms against a copy
    // of 8 ms prints 1.5x, and the copy's own line prints 1.0x.
    if (copy > 0) std::printf("  (%.1fx the copy)", ms / copy);
    std::printf("\n");
  }
  if (t.count("BM_ValidateCase"))
    std::printf("case validation: %.2f ms (aim well under 100 ms)\n", t["BM_ValidateCase"]);
  benchmark::Shutdown();
  return 0;
}
