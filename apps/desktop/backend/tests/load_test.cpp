// Many asynchronous calls at once through the harness: every call is answered exactly once,
// and the events that carry a sequence number carry each number once, without gaps.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "vessamond/base/file.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/test_support/fake_adb.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

constexpr int kCalls = 200;

// The answer without what differs from one call to the next.
std::string stable_part(json::Value value) {
  if (value.is_object()) {
    value.as_object().erase("request_id");
  }
  return value.dump();
}

TEST(LoadTest, TwoHundredConcurrentPreviewsAndBootstrapsAreEachAnsweredOnce) {
  test_support::TempDir dir("vessamond-load");
  const fs::path data = dir.path() / "data";
  test_support::FakeAdb adb;
  adb.devices("SER1\tdevice product:p model:M transport_id:3\n");
  const auto env = std::vector<std::pair<std::string, std::string>>{{"PATH", adb.tools().string() + ":/usr/bin:/bin"},
                                                                    {"ANDROID_HOME", ""},
                                                                    {"ANDROID_SDK_ROOT", ""},
                                                                    {"HOME", dir.path().string()}};
  {
    IpcHarness harness({.data_dir = data, .env = env});
    const std::string package =
        read_file(fs::path(VESSAMOND_SOURCE_DIR) / "tests/fuzz/corpus/transfer_package/workspace.json").value();
    const HarnessAnswer imported = harness.call(
        "import_transfer_package", json::Value(json::Value::Object{{"content", package},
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
  std::map<std::uint64_t, std::string> kind_of;
  for (int i = 0; i < kCalls; ++i) {
    switch (i % 3) {
      case 0: kind_of[harness.send("bootstrap_workspace", "{}")] = "bootstrap"; break;
      case 1: kind_of[harness.send("preview_case_run", case_args)] = "case"; break;
      default: kind_of[harness.send("preview_scenario_run", scenario_args)] = "scenario"; break;
    }
  }
  std::map<std::string, std::vector<std::string>> answers;
  for (const auto& [id, kind] : kind_of) {
    const HarnessAnswer answer = harness.wait(id, std::chrono::seconds(180));
    EXPECT_TRUE(answer.ok) << kind << ": " << answer.line;
    answers[kind].push_back(kind == "bootstrap" ? std::to_string(answer.value.find("devices")->as_array().size())
                                                : stable_part(answer.value));
  }
  ASSERT_EQ(harness.finish(), 0);

  // Exactly once each, and no answer for a call never made.
  EXPECT_EQ(harness.answer_counts().size(), static_cast<std::size_t>(kCalls));
  for (const auto& [id, count] : harness.answer_counts()) EXPECT_EQ(count, 1) << "call " << id;
  EXPECT_TRUE(harness.other_lines().empty());
  // Calls alike got answers alike.
  for (const auto& [kind, texts] : answers) {
    for (const std::string& text : texts) EXPECT_EQ(text, texts.front()) << kind;
  }
  EXPECT_EQ(answers["bootstrap"].front(), "1");

  // Per emitter (an execution or a session), sequence numbers 1, 2, 3... each once.
  std::map<std::string, std::vector<std::int64_t>> sequences;
  for (const auto& event : harness.events()) {
    const json::Value* sequence = event.payload.is_object() ? event.payload.find("sequence") : nullptr;
    if (sequence == nullptr || !sequence->is_number()) continue;
    const json::Value* owner = event.payload.find("execution_id");
    if (owner == nullptr) owner = event.payload.find("session_id");
    sequences[event.name + " " + (owner != nullptr ? owner->dump() : "")].push_back(
        std::visit([](auto n) { return static_cast<std::int64_t>(n); }, sequence->as_number()));
  }
  for (auto& [owner, numbers] : sequences) {
    std::ranges::sort(numbers);
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<std::int64_t>(i + 1)) << owner;
  }
}

}  // namespace
}  // namespace vessamond::desktop
