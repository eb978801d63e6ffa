// The run preview commands and the market preview through the headless harness: a real
// data folder and database, with the fake adb (or none) on PATH.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/test_support/command_answers.hpp"
#include "vessamond/test_support/fake_adb.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

using model::CaseNodeKind;
using model::RuntimeValue;
using model::RuntimeValueRef;
using test_support::HarnessAnswer;
using test_support::IpcHarness;
constexpr auto expect_error = test_support::expect_command_error;

model::CaseDefinition property_case() {
  model::CaseDefinition definition = model::new_case_definition("读取型号");
  definition.version = "1.0.0";
  model::OperationSpec spec;
  spec.operation_id = "system.property.read";
  spec.version = 1;
  spec.inputs.insert_or_assign("name", RuntimeValueRef::Constant{RuntimeValue::string("ro.product.model")});
  definition.graph.nodes.push_back({"op", "读取", CaseNodeKind::Operation{std::move(spec)}});
  definition.graph.nodes.push_back({"end", "结论", CaseNodeKind::Conclusion{model::new_conclusion_spec()}});
  definition.graph.edges = {{"start", "op", std::nullopt}, {"op", "end", std::nullopt}};
  return definition;
}

std::string case_preview_args(const model::CaseDefinition& definition, std::string baseline = "null") {
  return "{\"definition\":" + json::to_json(definition) +
         R"(,"caseInputBindings":{},"deviceSerial":null,"baselineId":)" + baseline +
         R"(,"baselineVersion":null,"marketOverride":null,"manualFeatureValues":{}})";
}

// The object keys of an answer line in their written order (top level of "value").
bool keys_in_order(const std::string& line, const std::vector<std::string>& keys) {
  std::size_t at = 0;
  for (const auto& key : keys) {
    at = line.find("\"" + key + "\":", at);
    if (at == std::string::npos) return false;
  }
  return true;
}

class RunCommandsTest : public ::testing::Test {
 protected:
  IpcHarness harness(std::string path = "/nonexistent") {
    return IpcHarness({.data_dir = data_,
                       .env = {{"PATH", std::move(path)},
                               {"ANDROID_HOME", ""},
                               {"ANDROID_SDK_ROOT", ""},
                               {"HOME", dir_.path().string()}}});
  }

  // A published baseline with markets EU ("eu", "europe") and IN ("in").
  model::ProjectBaselineDefinition publish_baseline() {
    model::ProjectBaselineDefinition definition = model::new_project_baseline_definition("项目");
    definition.version = "1.0.0";
    definition.market_property = "ro.market";
    definition.variants = {{"EU", "欧洲", {"eu", "europe"}}, {"IN", "印度", {"in"}}};
    model::PublishedProjectBaselineSnapshot snapshot;
    snapshot.baseline = definition;
    snapshot.published_at = "2026-01-01T00:00:00Z";
    auto workspace = test_support::open_harness_workspace(data_);
    EXPECT_TRUE(store::save_project_baseline_draft(workspace, definition, "2026-01-01T00:00:00Z"));
    EXPECT_TRUE(store::publish_project_baseline_version(workspace, snapshot));
    return definition;
  }

  test_support::TempDir dir_{"vessamond-run-commands"};
  std::filesystem::path data_ = dir_.path() / "com.zarn.vessamond";
};

TEST_F(RunCommandsTest, CasePreviewsGiveEqualHashesAndNewRequestIds) {
  IpcHarness h = harness();
  const auto definition = property_case();
  const HarnessAnswer first = h.call("preview_case_run", case_preview_args(definition));
  ASSERT_TRUE(first.ok) << first.line;
  const HarnessAnswer second = h.call("preview_case_run", case_preview_args(definition));
  ASSERT_TRUE(second.ok) << second.line;
  EXPECT_TRUE(keys_in_order(first.line, {"request_id", "plan_hash", "required_feature_keys", "missing_feature_keys",
                                          "feature_context", "compatibility_audit"}))
      << first.line;
  EXPECT_EQ(first.value.find("plan_hash")->as_string().size(), 64u);
  EXPECT_EQ(first.value.find("plan_hash")->as_string(), second.value.find("plan_hash")->as_string());
  EXPECT_NE(first.value.find("request_id")->as_string(), second.value.find("request_id")->as_string());
  EXPECT_TRUE(first.value.find("feature_context")->is_null());
  EXPECT_EQ(first.value.find("compatibility_audit")->find("status")->as_string(), "not_applicable");

  const std::string id = "\"" + definition.id.to_string() + "\"";
  expect_error(h.call("preview_case_run", case_preview_args(definition, id)), "baseline_version",
               "项目基线 ID 和版本必须同时提供", false);
  expect_error(h.call("preview_scenario_run", R"({"scenarioId":)" + id +
                                                  R"(,"version":"1.0.0","deviceSerial":null,"baselineId":null,)"
                                                  R"("baselineVersion":null,"marketOverride":null,"manualFeatureValues":{}})"),
               "scenario_version", "找不到已发布的测试场景版本", false);
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(RunCommandsTest, MarketResolutionOnTheFakeAdb) {
  const auto baseline = publish_baseline();
  test_support::FakeAdb adb;
  adb.devices("SER1\tdevice product:p model:M transport_id:3\nSER2\tdevice product:p model:M transport_id:4\n");
  adb.props("SER1", "[ro.market]: [EU ]\n");
  adb.props("SER2", "[ro.other]: [x]\n");
  const auto args = [&](std::string serial, std::string version = "1.0.0") {
    return R"({"baselineId":")" + baseline.id.to_string() + R"(","baselineVersion":")" + version +
           R"(","deviceSerial":")" + serial + "\"}";
  };

  // No adb at all, and an unknown version before adb is looked for.
  {
    IpcHarness h = harness();
    expect_error(h.call("preview_market_resolution", args("SER1")), "market_detection",
                 "未找到可用 ADB，无法识别项目市场", true);
    expect_error(h.call("preview_market_resolution", args("SER1", "9.9.9")), "baseline_version",
                 "找不到已发布的项目基线版本", false);
    EXPECT_EQ(h.finish(), 0);
  }
  IpcHarness h = harness(adb.tools().string() + ":/usr/bin:/bin");
  const HarnessAnswer matched = h.call("preview_market_resolution", args("SER1"));
  ASSERT_TRUE(matched.ok) << matched.line;
  EXPECT_EQ(matched.line.substr(matched.line.find("{\"market")),
            R"({"market_property":"ro.market","detected_value":"EU","matched_variant_id":"EU",)"
            R"("matched_variant_name":"欧洲","issue":null}})");
  const HarnessAnswer unset = h.call("preview_market_resolution", args("SER2"));
  ASSERT_TRUE(unset.ok) << unset.line;
  EXPECT_EQ(unset.value.find("issue")->as_string(), "ro.market 为空，请手动选择市场");
  EXPECT_EQ(unset.value.find("detected_value")->as_string(), "");
  const HarnessAnswer missing = h.call("preview_market_resolution", args("SER9"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error_code(), "market_detection");
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond
