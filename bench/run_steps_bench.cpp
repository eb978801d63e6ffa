// What a step costs as a run grows: one case of 1,000 operation steps in a chain, run through
// the headless harness from `execute_case` to its final state, once with cheap reads
// (`path.exists` on the host) and once with host commands that write evidence (`echo`). The
// progress events are timed as they arrive: printed are the cost per step in the first and in
// the last fifth of the run, their ratio (aim: at most 1.5), and the whole run in ms per step
// (aim: at most 2 for the cheap reads). Run by hand.

#include <chrono>
#include <cstdio>
#include <filesystem>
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

constexpr std::size_t kSteps = 1000;

std::string run_fields(const model::CaseDefinition& definition) {
  return "{\"definition\":" + json::to_json(definition) +
         R"(,"deviceSerial":null,"baselineId":null,"baselineVersion":null,"marketOverride":null,)"
         R"("manualFeatureValues":{},"caseInputBindings":{})";
}

void run_case(const char* name, const model::OperationSpec& step) {
  ts::TempDir dir;
  const auto data = dir.path() / "data";
  const auto archive = dir.path() / "archive";
  std::filesystem::create_directories(archive);
  // Events stay text: parsing each growing delta here would time this client, not the run.
  ts::IpcHarness harness({.data_dir = data, .raw_answers = false, .raw_events = true});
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
  for (std::size_t i = 0; i < kSteps; ++i) steps.emplace_back("s" + std::to_string(i), step);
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
  // The events of a step are alike in number along the run: a fifth of the events is a fifth of
  // the steps.
  const std::size_t fifth = arrivals.size() / 5;
  auto span_ms = [&](std::size_t from, std::size_t to) {
    return std::chrono::duration<double, std::milli>(arrivals[to] - arrivals[from]).count();
  };
  const double per_step_first = span_ms(0, fifth) / (static_cast<double>(kSteps) / 5);
  const double per_step_last =
      span_ms(arrivals.size() - 1 - fifth, arrivals.size() - 1) / (static_cast<double>(kSteps) / 5);
  std::printf(
      "%-28s %s, %zu events: first fifth %.2f ms/step, last fifth %.2f ms/step, ratio %.2f (aim 1.5); "
      "whole run %.2f ms/step\n",
      name, status.c_str(), arrivals.size(), per_step_first, per_step_last, per_step_last / per_step_first,
      total_ms / static_cast<double>(kSteps));
  std::fflush(stdout);
  (void)harness.finish(std::chrono::seconds(120));
}

}  // namespace

// `run_steps_bench [cheap|host]` runs one of the two cases; none runs both.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "cheap") {
    run_case("cheap reads (path.exists)",
             ts::operation("path.exists", {{"target", ts::text("host")}, {"path", ts::text("/")}}));
  }
  if (only.empty() || only == "host") run_case("host commands (echo)", ts::host_shell("echo step"));
  return 0;
}
