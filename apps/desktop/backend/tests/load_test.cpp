// Many asynchronous calls at once through the harness (bootstraps, previews and runs on the
// host and the fake adb): every call is answered exactly once, and every run's progress
// events carry each sequence number once, without gaps, up to its end.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver_fixtures.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/test_support/fake_adb.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/paths.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

constexpr int kCalls = 200;
constexpr int kRuns = 20;  // of the calls

// The answer without what differs from one call to the next.
std::string stable_part(json::Value value) {
  if (value.is_object()) {
    value.as_object().erase("request_id");
  }
  return value.dump();
}

// The devices a bootstrap lists, or "timed out" when it lists none because an adb call (the
// version probe or the device list) passed its time limit, as a starved fake adb can on a loaded
// machine: the answer then names the time-out in adb.errors.
std::string bootstrap_devices(const json::Value& answer) {
  const auto& devices = answer.find("devices")->as_array();
  if (!devices.empty()) return std::to_string(devices.size());
  for (const json::Value& error : answer.find("adb")->find("errors")->as_array()) {
    if (error.as_string().find("ADB command timed out after") != std::string::npos) return "timed out";
  }
  return "0";
}

TEST(LoadTest, TwoHundredConcurrentPreviewsBootstrapsAndRunsAreEachAnsweredOnce) {
  test_support::TempDir dir("vessamond-load");
  const fs::path data = dir.path() / "data";
  test_support::FakeAdb adb;
  // One device per run.
  std::string devices;
  for (int i = 1; i <= kRuns; ++i) {
    devices += "SER" + std::to_string(i) + "\tdevice product:p model:M transport_id:" + std::to_string(i) + "\n";
    adb.props("SER" + std::to_string(i), "[ro.product.model]: [Pixel " + std::to_string(i) + "]\n");
  }
  adb.devices(devices);
  const auto env = std::vector<std::pair<std::string, std::string>>{{"PATH", adb.tools().string() + ":/usr/bin:/bin"},
                                                                    {"ANDROID_HOME", ""},
                                                                    {"ANDROID_SDK_ROOT", ""},
                                                                    {"HOME", dir.path().string()}};
  {
    IpcHarness harness({.data_dir = data, .env = env});
    const std::string package =
        read_file(test_support::source_dir() / "tests/fuzz/corpus/transfer_package/workspace.json").value();
    const HarnessAnswer imported =
        harness.call("import_transfer_package",
                     json::Value(json::Value::Object{{"content", package},
                                                     {"confirmHighRisk", true},
                                                     {"sfConflictResolutions", json::Value::Object{}},
                                                     {"compatibilityRuleResolutions", json::Value::Object{}}})
                         .dump());
    ASSERT_TRUE(imported.ok) << imported.line;
    ASSERT_EQ(harness.finish(), 0);
  }
  const auto workspace = test_support::open_harness_workspace(data);
  const auto cases = store::list_cases(workspace).value();
  const auto scenarios = store::list_scenarios(workspace).value();
  ASSERT_FALSE(cases.empty());
  ASSERT_FALSE(scenarios.empty());
  const std::string case_args = "{\"definition\":" + json::to_json(cases[0].versions.at(0).case_definition) +
                                R"(,"caseInputBindings":{},"deviceSerial":null,"baselineId":null,)"
                                R"("baselineVersion":null,"marketOverride":null,"manualFeatureValues":{}})";
  const std::string scenario_args = R"({"scenarioId":")" + scenarios[0].id.to_string() + R"(","version":")" +
                                    scenarios[0].latest_version.value() +
                                    R"(","deviceSerial":null,"baselineId":null,"baselineVersion":null,)"
                                    R"("marketOverride":null,"manualFeatureValues":{}})";

  IpcHarness harness({.data_dir = data, .env = env});
  ASSERT_TRUE(harness.call("get_archive_settings").ok);
  fs::create_directories(dir.path() / "archive");
  ASSERT_TRUE(store::save_archive_root(test_support::open_harness_workspace(data), dir.path() / "archive",
                                       "2026-01-01T00:00:00Z"));
  // Each run's preview first: its start names the preview's request and plan.
  const auto run_case = test::chain_case(
      "负载运行", {{"shell", test::host_shell("echo load")}, {"model", test::property_read("ro.product.model")}});
  std::vector<std::string> run_args;
  for (int i = 0; i < kRuns; ++i) {
    const std::string run_fields = "{\"definition\":" + json::to_json(run_case) + R"(,"deviceSerial":"SER)" +
                                   std::to_string(i + 1) +
                                   R"(","baselineId":null,"baselineVersion":null,)"
                                   R"("marketOverride":null,"manualFeatureValues":{})";
    const HarnessAnswer preview = harness.call("preview_case_run", run_fields + R"(,"caseInputBindings":{}})");
    ASSERT_TRUE(preview.ok) << preview.line;
    run_args.push_back(run_fields + R"(,"requestId":")" + preview.value.find("request_id")->as_string() +
                       R"(","expectedPlanHash":")" + preview.value.find("plan_hash")->as_string() +
                       R"(","acknowledgeCompatibility":false,"confirmHighRisk":true,"caseInputs":{},)"
                       R"("caseInputBindings":{},"operator":"负载"})");
  }

  std::map<std::uint64_t, std::string> kind_of;
  for (int i = 0; i < kCalls; ++i) {
    if (i % (kCalls / kRuns) == 0) {
      kind_of[harness.send("execute_case", run_args[static_cast<std::size_t>(i / (kCalls / kRuns))])] = "run";
      continue;
    }
    switch (i % 3) {
      case 0:
        kind_of[harness.send("bootstrap_workspace", "{}")] = "bootstrap";
        break;
      case 1:
        kind_of[harness.send("preview_case_run", case_args)] = "case";
        break;
      default:
        kind_of[harness.send("preview_scenario_run", scenario_args)] = "scenario";
        break;
    }
  }
  std::map<std::string, std::vector<std::string>> answers;
  std::set<std::string> runs;
  for (const auto& [id, kind] : kind_of) {
    const HarnessAnswer answer = harness.wait(id, std::chrono::seconds(180));
    EXPECT_TRUE(answer.ok) << kind << ": " << answer.line;
    if (!answer.ok) continue;
    if (kind == "run") {
      runs.insert(answer.value.find("id")->as_string());
    } else {
      answers[kind].push_back(kind == "bootstrap" ? bootstrap_devices(answer.value) : stable_part(answer.value));
    }
  }
  EXPECT_EQ(runs.size(), static_cast<std::size_t>(kRuns));
  // Every run's deltas up to its end.
  std::map<std::string, std::vector<std::uint64_t>> sequences;
  std::set<std::string> ended;
  while (ended.size() < runs.size()) {
    const auto event = harness.wait_event("execution-progress", std::chrono::seconds(180));
    auto delta = json::from_json_value<model::ExecutionProgressDelta>(json::Value(event.payload));
    ASSERT_TRUE(delta) << event.payload.dump();
    const std::string id = delta->execution_id.to_string();
    sequences[id].push_back(delta->sequence);
    if (delta->status == model::ExecutionStatus::Completed) ended.insert(id);
    ASSERT_NE(delta->status, model::ExecutionStatus::Error) << event.payload.dump();
  }
  // Once the load is gone, a bootstrap lists every device.
  const HarnessAnswer calm = harness.call("bootstrap_workspace", "{}", std::chrono::seconds(180));
  ASSERT_TRUE(calm.ok) << calm.line;
  EXPECT_EQ(bootstrap_devices(calm.value), std::to_string(kRuns)) << calm.line;
  ASSERT_EQ(harness.finish(), 0);

  // Exactly once each (the concurrent ones, the runs' previews, the first and the last call),
  // and no answer for a call never made.
  EXPECT_EQ(harness.answer_counts().size(), static_cast<std::size_t>(kCalls + kRuns + 2));
  for (const auto& [id, count] : harness.answer_counts()) EXPECT_EQ(count, 1) << "call " << id;
  EXPECT_TRUE(harness.other_lines().empty());
  // Calls alike got answers alike; a bootstrap under the load lists every device or names its
  // time-out.
  for (const auto& [kind, texts] : answers) {
    if (kind == "bootstrap") continue;
    for (const std::string& text : texts) EXPECT_EQ(text, texts.front()) << kind;
  }
  ASSERT_FALSE(answers["bootstrap"].empty());
  for (const std::string& text : answers["bootstrap"]) {
    if (text != "timed out") {
      EXPECT_EQ(text, std::to_string(kRuns));
    }
  }

  // Per run, the deltas 2, 3, 4... (1 is the start's own state), in order, each once.
  EXPECT_EQ(sequences.size(), runs.size());
  for (const auto& [id, numbers] : sequences) {
    EXPECT_TRUE(runs.contains(id)) << id;
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], 2 + i) << id;
  }
}

}  // namespace
}  // namespace vessamond::desktop
