// bootstrap_workspace through the headless harness on a generated workspace (1,000 cases, 100
// scenarios, 200 published custom operations, 10,000 executions), against the sqlite3 shell
// reading the JSON columns of the same rows. Aim: at most twice the raw read.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "vessamond/json/value.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace {

using namespace vessamond;

constexpr int kCases = 1000;
constexpr int kScenarios = 100;
constexpr int kCustomOperations = 200;
constexpr int kExecutions = 10000;

std::string stamp(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-01-01T%02d:%02d:%02d.%03dZ", i / 360000 % 24, i / 6000 % 60, i / 100 % 60,
                i % 100);
  return text;
}

Uuid numbered_uuid(int kind, int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, i);
  return *parse_uuid(text);
}

// Fills the data folder's database through the store, as the application would have.
void generate(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  const auto scripts = store::open_script_store(data / "scripts");
  const store::WorkspaceStore db = *store::open_workspace_store(data / store::kDatabaseFileName, *scripts);
  for (int i = 0; i < kCases; ++i) {
    model::CaseDefinition definition = model::new_case_definition("核例 " + std::to_string(i));
    definition.description = std::string(200, 'x');
    (void)store::save_case_draft(db, definition, stamp(i));
  }
  for (int i = 0; i < kScenarios; ++i) {
    (void)store::save_scenario_draft(db, model::new_scenario_definition("场景 " + std::to_string(i)), stamp(i));
  }
  for (int i = 0; i < kCustomOperations; ++i) {
    model::CustomOperationDefinition definition = model::new_custom_operation_definition("能力 " + std::to_string(i));
    definition.interpreter = model::ScriptInterpreter::Bash;
    definition.script = "echo " + std::to_string(i);
    (void)store::save_custom_operation_draft(db, definition, stamp(i));
    model::PublishedCustomOperationSnapshot snapshot;
    snapshot.schema_version = model::kCustomOperationSchemaVersion;
    snapshot.content_hash = std::string(64, 'a');
    snapshot.definition = definition;
    snapshot.published_at = stamp(i);
    (void)store::publish_custom_operation_version(db, snapshot);
  }
  auto conn = store::open_store_connection(db);
  (void)conn->execute_batch("BEGIN");
  for (int i = 0; i < kExecutions; ++i) {
    model::ExecutionSnapshot execution = model::testing::sample_execution();
    execution.id = numbered_uuid(1, i);
    execution.updated_at = stamp(i);
    (void)store::save_execution_record(*conn, execution);
  }
  (void)conn->execute_batch("COMMIT");
  // The application folds executions without a session into sessions at its first start;
  // done here so that every benchmark sees the same rows.
  (void)store::migrate_historical_executions(db);
}

struct Workspace {
  test_support::TempDir dir{"vessamond-bootstrap-bench"};
  std::filesystem::path data = dir.path() / "com.zarn.vessamond";
  Workspace() { generate(data); }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

std::string& answer_line() {
  static std::string line;
  return line;
}

void BM_Bootstrap(benchmark::State& state) {
  // No adb anywhere: discovery costs nothing here, the store reads are what is measured.
  test_support::IpcHarness harness(
      {.data_dir = workspace().data, .env = {{"PATH", "/nonexistent"}, {"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}}});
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

// The same rows' JSON columns, read by the sqlite3 shell in a new process.
void BM_Sqlite3Read(benchmark::State& state) {
  const std::string command =
      "sqlite3 '" + (workspace().data / store::kDatabaseFileName).string() +
      "' \"SELECT draft_json FROM case_assets; SELECT snapshot_json FROM case_versions;"
      " SELECT draft_json FROM scenario_assets; SELECT snapshot_json FROM scenario_versions;"
      " SELECT draft_json FROM custom_operation_assets; SELECT snapshot_json FROM custom_operation_versions;"
      " SELECT draft_json FROM project_baseline_assets; SELECT snapshot_json FROM project_baseline_versions;"
      " SELECT definition_json FROM sf_definitions; SELECT definition_json FROM project_feature_specs;"
      " SELECT definition_json FROM compatibility_rules;"
      " SELECT e.snapshot_json, (SELECT group_concat(public_json) FROM case_results c WHERE c.execution_id = e.id)"
      " FROM executions e ORDER BY e.updated_at DESC LIMIT 100;"
      " SELECT snapshot_json FROM test_sessions ORDER BY updated_at DESC LIMIT 100;\"";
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
    const double served = reporter.bootstrap - reporter.parse;
    std::printf("without the client's parse of the answer (%.2f ms): %.2f ms, ratio %.2f\n", reporter.parse, served,
                served / reporter.raw);
  }
  benchmark::Shutdown();
  return 0;
}
