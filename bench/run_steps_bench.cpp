// What a step costs as a run grows: one case of 1,000 and one of 2,000 operation steps in a
// chain, run through the headless harness from `execute_case` to its final state, with host
// reads (`path.exists`, `file.read` of a small file, each storing its evidence) and with host
// commands (`echo`). The progress events are timed as they arrive: printed are the cost per
// step in the first and in the last fifth of the steps, their ratio (aim: at most 1.5), the
// whole run in ms per step (aim: at most 2 for the host reads) and the run's end (from the last
// step's event to the final one). Run by hand; VESSAMOND_BENCH_HARNESS=PATH runs that
// ipc-harness instead of this tree's. The run's files go to TMPDIR: on ext4 without a journal,
// creating a file there skips every inode deleted in the last minutes, so give each run a fresh
// folder on a disk no test has just emptied.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/graph_builders.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace {

using namespace vessamond;
namespace ts = vessamond::test_support;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kStepCounts[] = {1000, 2000};

std::string run_fields(const model::CaseDefinition& definition) {
  return "{\"definition\":" + json::to_json(definition) +
         R"(,"deviceSerial":null,"baselineId":null,"baselineVersion":null,"marketOverride":null,)"
         R"("manualFeatureValues":{},"caseInputBindings":{})";
}

void run_case(const char* name, const model::OperationSpec& step, std::size_t step_count) {
  ts::TempDir dir;
  const auto data = dir.path() / "data";
  const auto archive = dir.path() / "archive";
  std::filesystem::create_directories(archive);
  // Events stay text: parsing each growing delta here would time this client, not the run.
  ts::HarnessOptions options{.data_dir = data, .raw_answers = false, .raw_events = true};
  // A copy built from another tree, to compare two builds run in turn.
  if (const char* other = std::getenv("VESSAMOND_BENCH_HARNESS"); other != nullptr && *other != '\0')
    options.executable = other;
  ts::IpcHarness harness(std::move(options));
  (void)harness.call("no_such_command");  // start-up done
  {
    auto scripts = store::open_script_store(data / "scripts");
    auto workspace = scripts ? store::open_workspace_store(data / store::kDatabaseFileName, *scripts)
                             : std::unexpected(store::StoreError::access("no script store"));
    if (!workspace || !store::save_archive_root(*workspace, archive, "2026-01-01T00:00:00Z")) {
      std::fprintf(stderr, "cannot set the archive root\n");
      return;
    }
  }
  std::vector<std::pair<std::string, model::OperationSpec>> steps;
  for (std::size_t i = 0; i < step_count; ++i) steps.emplace_back("s" + std::to_string(i), step);
  const model::CaseDefinition definition = ts::chain_case(name, steps);
  const std::string fields = run_fields(definition);
  const auto preview = harness.call("preview_case_run", fields + "}", std::chrono::seconds(120));
  if (!preview.ok) {
    std::fprintf(stderr, "preview failed: %.300s\n", preview.line.c_str());
    return;
  }
  const std::string args = fields + R"(,"requestId":")" + preview.value.find("request_id")->as_string() +
                           R"(","expectedPlanHash":")" + preview.value.find("plan_hash")->as_string() +
                           R"(","acknowledgeCompatibility":false,"confirmHighRisk":true,"caseInputs":{},)"
                           R"("operator":"张三"})";
  const auto start = Clock::now();
  const auto started = harness.call("execute_case", args, std::chrono::seconds(120));
  if (!started.ok) {
    std::fprintf(stderr, "execute_case failed: %.300s\n", started.line.c_str());
    return;
  }
  std::vector<Clock::time_point> arrivals;
  std::string status;
  while (status != "completed" && status != "error" && status != "cancelled") {
    const auto event = harness.wait_event("execution-progress", std::chrono::seconds(600));
    arrivals.push_back(Clock::now());
    status = ts::top_level_string(event.raw_payload, "status").value_or("");
  }
  const double total_ms = std::chrono::duration<double, std::milli>(arrivals.back() - start).count();
  // The last event is the run's end, stored after its last step: timed apart, not as a step.
  // The events of a step are alike in number along the run: a fifth of the events before it is
  // a fifth of the steps.
  const std::size_t last_step = arrivals.size() - 2;
  const std::size_t fifth = (last_step + 1) / 5;
  auto span_ms = [&](std::size_t from, std::size_t to) {
    return std::chrono::duration<double, std::milli>(arrivals[to] - arrivals[from]).count();
  };
  const double per_step_first = span_ms(0, fifth) / (static_cast<double>(step_count) / 5);
  const double per_step_last = span_ms(last_step - fifth, last_step) / (static_cast<double>(step_count) / 5);
  std::printf(
      "%-28s %5zu steps, %s, %zu events: first fifth %.2f ms/step, last fifth %.2f ms/step, ratio %.2f (aim 1.5); "
      "whole run %.2f ms/step, its end %.0f ms\n",
      name, step_count, status.c_str(), arrivals.size(), per_step_first, per_step_last, per_step_last / per_step_first,
      total_ms / static_cast<double>(step_count), span_ms(last_step, last_step + 1));
  std::fflush(stdout);
  (void)harness.finish(std::chrono::seconds(120));
}

}  // namespace

// `run_steps_bench [exists|read|host] [steps]` runs one of the cases (each over 1,000 and 2,000
// steps, or over `steps`); none runs them all.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  std::vector<std::size_t> counts(std::begin(kStepCounts), std::end(kStepCounts));
  if (argc > 2) counts = {static_cast<std::size_t>(std::stoul(argv[2]))};
  ts::TempDir files;
  const auto small_file = files.path() / "small.txt";
  std::ofstream(small_file) << "ro.build.version.release=14\nro.product.model=bench\n";
  for (const std::size_t count : counts) {
    if (only.empty() || only == "exists") {
      run_case("host path.exists",
               ts::operation("path.exists", {{"target", ts::text("host")}, {"path", ts::text("/")}}), count);
    }
    if (only.empty() || only == "read") {
      run_case("host file.read (small file)",
               ts::operation("file.read", {{"target", ts::text("host")}, {"path", ts::text(small_file.string())}}),
               count);
    }
    if (only.empty() || only == "host") run_case("host commands (echo)", ts::host_shell("echo step"), count);
  }
  return 0;
}
