// bootstrap_workspace through the headless harness, from the request line to the last byte of
// the answer line, against a raw read of the same rows in this process: the SQLite C API
// reading their JSON columns and the JSON layer parsing each one. Two workspaces: the general
// one (1,000 small cases, 100 scenarios, 200 published custom operations, 10,000 executions)
// and two of large documents (1,000 and 5,000 cases of three published versions, ~2 KiB
// descriptions). Aim: at most twice the raw read. This client's own parse of the answer is
// timed apart. Then the harness's peak memory over one answer of each large workspace, against
// the answer's size (aim: at most twice).
// Medians of repeated runs, each workspace answered by one warmed-up harness throughout; the
// ratio of each workspace is printed at the end. The 5,000-case row alone:
//   bootstrap_bench --benchmark_filter='BM_Bootstrap/large:2'
// VESSAMOND_BENCH_ANSWERS=DIR writes the last answer line of each workspace measured to
// DIR/answer-<arg>.json, to compare the bytes of two builds (with VESSAMOND_BENCH_KEEP, so that
// both read the same workspaces).

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_workspace.hpp"
#include "vessamond/base/memory.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/test_support/ipc_harness.hpp"

namespace {

using namespace vessamond;

bench::Workspace& workspace_of(std::int64_t arg) {
  if (arg == 0) return bench::workspace();
  return arg == 1 ? bench::large_document_workspace() : bench::many_large_documents_workspace();
}
bench::Workspace& workspace_of(const benchmark::State& state) { return workspace_of(state.range(0)); }

constexpr std::size_t kWorkspaces = 3;

std::array<std::string, kWorkspaces>& answer_lines() {
  static std::array<std::string, kWorkspaces> lines;
  return lines;
}
std::string& answer_line(const benchmark::State& state) {
  return answer_lines()[static_cast<std::size_t>(state.range(0))];
}

void write_answers(const char* dir) {
  for (std::size_t i = 0; i < kWorkspaces; ++i) {
    const std::string& line = answer_lines()[i];
    if (line.empty()) continue;
    const std::string path = fmt::format("{}/answer-{}.json", dir, i);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
    if (file != nullptr) std::fclose(file);
  }
}

// One harness per workspace for every repetition, as the application keeps one process: its
// start-up, a first call (cold page cache) and the calls in which its heaps first grow stay out
// of the figures, as the raw read's first runs in this process do.
constexpr int kWarmUpCalls = 5;

std::array<std::unique_ptr<test_support::IpcHarness>, kWorkspaces>& harnesses() {
  static std::array<std::unique_ptr<test_support::IpcHarness>, kWorkspaces> all;
  return all;
}

test_support::IpcHarness* harness_of(const benchmark::State& state, std::string& failure) {
  auto& harness = harnesses()[static_cast<std::size_t>(state.range(0))];
  if (harness) return harness.get();
  // No adb anywhere: discovery costs nothing here, the store reads are what is measured.
  harness = std::make_unique<test_support::IpcHarness>(
      test_support::HarnessOptions{.data_dir = workspace_of(state).data,
                                   .env = {{"PATH", "/nonexistent"}, {"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}},
                                   .raw_answers = true});
  for (int i = 0; i < kWarmUpCalls; ++i) {
    if (auto answer = harness->call("bootstrap_workspace", "{}"); !answer.ok) {
      failure = answer.line.substr(0, 200);
      harness.reset();
      return nullptr;
    }
  }
  return harness.get();
}

void BM_Bootstrap(benchmark::State& state) {
  std::string failure;
  test_support::IpcHarness* harness = harness_of(state, failure);
  if (harness == nullptr) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = harness->call("bootstrap_workspace", "{}");
    if (!answer.ok) state.SkipWithError(answer.line.substr(0, 200).c_str());
    bytes = answer.line.size();
    answer_line(state) = std::move(answer.line);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// The harness client's own share of BM_Bootstrap: parsing the answer line it read.
void BM_ParseAnswer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(answer_line(state)));
}

// The JSON columns of the rows the answer is built from: every asset row and version, the
// library rows, and for the 100 newest executions and the 100 newest sessions the rows their
// records are assembled from (execution, plan and case results; a session's rounds and their
// executions). Text columns that are no JSON (names, descriptions) are read, not parsed.
constexpr std::string_view kNewestExecutions = "SELECT id FROM executions ORDER BY updated_at DESC LIMIT 100";
constexpr std::string_view kNewestSessions = "SELECT id FROM test_sessions ORDER BY updated_at DESC LIMIT 100";

std::vector<std::string> raw_queries() {
  std::vector<std::string> queries;
  for (std::string_view kind : {"case", "scenario", "custom_operation", "project_baseline"}) {
    queries.push_back(fmt::format("SELECT name, description, draft_json FROM {}_assets", kind));
    queries.push_back(fmt::format("SELECT snapshot_json FROM {}_versions", kind));
  }
  for (std::string_view table : {"sf_definitions", "project_feature_specs", "compatibility_rules"}) {
    queries.push_back(fmt::format("SELECT definition_json FROM {}", table));
  }
  queries.push_back(
      "SELECT p.plan_json, e.snapshot_json FROM executions e JOIN execution_plans p ON p.plan_hash = e.plan_hash "
      "ORDER BY e.updated_at DESC LIMIT 100");
  queries.push_back(fmt::format("SELECT public_json FROM case_results WHERE execution_id IN ({})", kNewestExecutions));
  queries.push_back(fmt::format("SELECT snapshot_json FROM test_sessions WHERE id IN ({})", kNewestSessions));
  queries.push_back(fmt::format(
      "SELECT p.plan_json, e.snapshot_json FROM session_rounds r JOIN executions e ON e.id = r.execution_id "
      "JOIN execution_plans p ON p.plan_hash = e.plan_hash WHERE r.session_id IN ({})",
      kNewestSessions));
  queries.push_back(
      fmt::format("SELECT c.public_json FROM session_rounds r JOIN case_results c ON c.execution_id = r.execution_id "
                  "WHERE r.session_id IN ({})",
                  kNewestSessions));
  return queries;
}

bool is_json_column(std::string_view name) { return name.ends_with("_json"); }

void BM_RawRead(benchmark::State& state) {
  const std::string path = (workspace_of(state).data / store::kDatabaseFileName).string();
  const std::vector<std::string> queries = raw_queries();
  std::size_t bytes = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      state.SkipWithError("cannot open the database");
      break;
    }
    bytes = 0;
    for (const std::string& sql : queries) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
      const int columns = sqlite3_column_count(stmt);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          if (text == nullptr) continue;
          const std::string_view column(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
          bytes += column.size();
          if (!is_json_column(sqlite3_column_name(stmt, c))) {
            benchmark::DoNotOptimize(std::string(column));
          } else if (auto parsed = json::parse(column); parsed) {
            benchmark::DoNotOptimize(parsed);
          } else {
            state.SkipWithError("a stored column is no JSON");
          }
        }
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
  }
  state.counters["column_bytes"] = static_cast<double>(bytes);
}

void workspaces(benchmark::internal::Benchmark* b) {
  b->ArgName("large")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
  b->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_Bootstrap)->Apply(workspaces);
BENCHMARK(BM_ParseAnswer)->Apply(workspaces);
BENCHMARK(BM_RawRead)->Apply(workspaces);

// Median times by benchmark and workspace argument.
struct Medians : benchmark::ConsoleReporter {
  std::map<std::pair<std::string, std::string>, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      ms[{run.run_name.function_name, run.run_name.args}] = run.GetAdjustedRealTime();
    }
  }
};

double call_ms(test_support::IpcHarness& harness) {
  const auto start = std::chrono::steady_clock::now();
  auto answer = harness.call("bootstrap_workspace", "{}");
  if (!answer.ok) std::fprintf(stderr, "bootstrap_workspace failed: %.200s\n", answer.line.c_str());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The first call of fresh harness processes against the later calls of the same processes, on
// the large-document workspace (the start-up window waits for the first): each process's
// ratio, and the median of them.
void first_call_figures(bool with_path) {
  constexpr int kProcesses = 5;
  constexpr int kLaterCalls = 5;
  const auto& data = bench::large_document_workspace().data;
  std::vector<double> firsts, laters, ratios;
  for (int p = 0; p < kProcesses; ++p) {
    test_support::IpcHarness harness(test_support::HarnessOptions{
        .data_dir = data,
        .env =
            with_path
                ? std::vector<std::pair<std::string, std::string>>{}
                : std::vector<std::pair<std::string, std::string>>{{"PATH", "/nonexistent"},
                                                                   {"ANDROID_HOME", ""},
                                                                   {"ANDROID_SDK_ROOT", ""}},
        .raw_answers = true});
    // Start-up done (setup runs before the first line is read): a name no command has.
    (void)harness.call("no_such_command", "{}");
    const double first = call_ms(harness);
    std::vector<double> later;
    for (int i = 0; i < kLaterCalls; ++i) later.push_back(call_ms(harness));
    const double later_ms = median(later);
    firsts.push_back(first);
    laters.push_back(later_ms);
    ratios.push_back(first / later_ms);
    (void)harness.finish();
  }
  std::printf("large documents, first call of a process (%s):", with_path ? "adb on PATH" : "no adb");
  for (std::size_t i = 0; i < firsts.size(); ++i) std::printf(" %.1f/%.1f ms", firsts[i], laters[i]);
  std::printf("\n  first / later (median of %d processes): %.2f (aim 3.0)\n", kProcesses, median(ratios));
}

// The peak resident size of a process so far (VmHWM), in bytes; 0 when unknown.
double peak_rss_bytes(pid_t pid) {
  std::FILE* status = std::fopen(fmt::format("/proc/{}/status", pid).c_str(), "r");
  if (status == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

// A fresh harness's peak memory before and after its first bootstrap_workspace, of each large
// workspace: the rise is what one answer costs the back end at its height.
void peak_memory_figures() {
  constexpr double kMiB = 1024.0 * 1024.0;
  for (const auto& [arg, label] : {std::pair{1, "large documents, 1,000 cases"}, {2, "large documents, 5,000 cases"}}) {
    test_support::IpcHarness harness(
        test_support::HarnessOptions{.data_dir = workspace_of(arg).data,
                                     .env = {{"PATH", "/nonexistent"}, {"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}},
                                     .raw_answers = true});
    (void)harness.call("no_such_command", "{}");
    const double before = peak_rss_bytes(harness.pid());
    const auto answer = harness.call("bootstrap_workspace", "{}");
    const double after = peak_rss_bytes(harness.pid());
    if (!answer.ok || before <= 0) continue;
    const double bytes = static_cast<double>(answer.line.size());
    std::printf("%s: answer %.1f MB, harness peak %.0f -> %.0f MB, rise / answer %.2f (aim 2.0)\n", label, bytes / kMiB,
                before / kMiB, after / kMiB, (after - before) / bytes);
    (void)harness.finish();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // This client reads answers of megabytes again and again: freed buffers are kept for the next.
  vessamond::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  Medians reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [args, label] : {std::pair{"large:0", "general workspace"},
                                    {"large:1", "large documents, 1,000 cases"},
                                    {"large:2", "large documents, 5,000 cases"}}) {
    const double bootstrap = reporter.ms[{"BM_Bootstrap", args}];
    const double raw = reporter.ms[{"BM_RawRead", args}];
    const double parse = reporter.ms[{"BM_ParseAnswer", args}];
    if (bootstrap <= 0 || raw <= 0) continue;
    std::printf("%s: bootstrap_workspace %.2f ms, raw read %.2f ms, ratio %.2f (aim 2.0)\n", label, bootstrap, raw,
                bootstrap / raw);
    std::printf("  with this client's parse of the answer (%.2f ms): ratio %.2f\n", parse, (bootstrap + parse) / raw);
  }
  if (const char* dir = std::getenv("VESSAMOND_BENCH_ANSWERS"); dir != nullptr && *dir != '\0') write_answers(dir);
  // A data folder is held by one process at a time: the measured harnesses end first.
  for (auto& harness : harnesses()) {
    if (harness) (void)harness->finish();
    harness.reset();
  }
  first_call_figures(false);
  first_call_figures(true);
  peak_memory_figures();
  benchmark::Shutdown();
  return 0;
}
