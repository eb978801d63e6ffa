// bootstrap_workspace through the headless harness on a generated workspace (1,000 cases, 100
// scenarios, 200 published custom operations, 10,000 executions), against the sqlite3 shell
// reading the JSON columns of the same rows. Aim: at most twice the raw read. A call is timed
// until its answer line has arrived; this client's own parse of it is timed apart.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_workspace.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/test_support/ipc_harness.hpp"

namespace {

using namespace vessamond;
using bench::workspace;

std::string& answer_line() {
  static std::string line;
  return line;
}

void BM_Bootstrap(benchmark::State& state) {
  // No adb anywhere: discovery costs nothing here, the store reads are what is measured.
  test_support::IpcHarness harness(
      {.data_dir = workspace().data,
       .env = {{"PATH", "/nonexistent"}, {"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}},
       .raw_answers = true});
  // The harness's start-up and a first call (cold page cache) stay out of the figures.
  if (auto first = harness.call("bootstrap_workspace", "{}"); !first.ok) {
    state.SkipWithError(first.line.substr(0, 200).c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = harness.call("bootstrap_workspace", "{}");
    if (!answer.ok) state.SkipWithError(answer.line.substr(0, 200).c_str());
    bytes = answer.line.size();
    answer_line() = std::move(answer.line);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Bootstrap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The harness client's own share of BM_Bootstrap: parsing the answer line it read.
void BM_ParseAnswer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(answer_line()));
}
BENCHMARK(BM_ParseAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows' JSON columns, read by the sqlite3 shell in a new process: every asset row,
// and for the 100 newest executions and the 100 newest sessions the rows their records are
// assembled from (execution, plan and case results; a session's rounds and their executions).
void BM_Sqlite3Read(benchmark::State& state) {
  const std::string command =
      "sqlite3 '" + (workspace().data / store::kDatabaseFileName).string() +
      "' \"SELECT draft_json FROM case_assets; SELECT snapshot_json FROM case_versions;"
      " SELECT draft_json FROM scenario_assets; SELECT snapshot_json FROM scenario_versions;"
      " SELECT draft_json FROM custom_operation_assets; SELECT snapshot_json FROM custom_operation_versions;"
      " SELECT draft_json FROM project_baseline_assets; SELECT snapshot_json FROM project_baseline_versions;"
      " SELECT definition_json FROM sf_definitions; SELECT definition_json FROM project_feature_specs;"
      " SELECT definition_json FROM compatibility_rules;"
      " SELECT e.source_execution_id, p.plan_json, e.snapshot_json,"
      " (SELECT group_concat(public_json) FROM case_results c WHERE c.execution_id = e.id)"
      " FROM executions e JOIN execution_plans p ON p.plan_hash = e.plan_hash ORDER BY e.updated_at DESC LIMIT 100;"
      " SELECT s.status, s.updated_at, s.snapshot_json,"
      " (SELECT group_concat(p.plan_json || e.snapshot_json ||"
      " COALESCE((SELECT group_concat(public_json) FROM case_results c WHERE c.execution_id = e.id), ''))"
      " FROM session_rounds r JOIN executions e ON e.id = r.execution_id"
      " JOIN execution_plans p ON p.plan_hash = e.plan_hash WHERE r.session_id = s.id)"
      " FROM test_sessions s ORDER BY s.updated_at DESC LIMIT 100;\"";
  std::size_t bytes = 0;
  for (auto _ : state) {
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) state.SkipWithError("popen failed");
    char buffer[65536];
    bytes = 0;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) bytes += n;
    if (::pclose(out) != 0) state.SkipWithError("sqlite3 failed");
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Sqlite3Read)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Ratio : benchmark::ConsoleReporter {
    double bootstrap = 0;
    double raw = 0;
    double parse = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
        if (run.benchmark_name() == "BM_Bootstrap/real_time") bootstrap = run.GetAdjustedRealTime();
        if (run.benchmark_name() == "BM_Sqlite3Read/real_time") raw = run.GetAdjustedRealTime();
        if (run.benchmark_name() == "BM_ParseAnswer/real_time") parse = run.GetAdjustedRealTime();
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.bootstrap > 0 && reporter.raw > 0) {
    std::printf("bootstrap_workspace %.2f ms, sqlite3 read %.2f ms, ratio %.2f\n", reporter.bootstrap, reporter.raw,
                reporter.bootstrap / reporter.raw);
    const double parsed = reporter.bootstrap + reporter.parse;
    std::printf("with this client's parse of the answer (%.2f ms): %.2f ms, ratio %.2f\n", reporter.parse, parsed,
                parsed / reporter.raw);
  }
  benchmark::Shutdown();
  return 0;
}
