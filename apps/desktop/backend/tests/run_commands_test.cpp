// The run preview commands and the market preview through the headless harness: a real
// data folder and database, with the fake adb (or none) on PATH.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/sessions.hpp"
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
using test_support::expect_command_error;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

// Builds a graph that runs from "start" through one property read to a conclusion. Only "op" and
// "end" are pushed here, so the first edge relies on a "start" node coming with the new
// definition.
model::CaseDefinition property_case() {
  model::CaseDefinition definition = model::new_case_definition("读取型号");
  definition.version = "1.0.0";
  model::OperationSpec spec;
  spec.operation_id = "system.property.read";
  spec.version = 1;
  // The property name is a constant inside the step, so the case declares no inputs of its own and
  // an empty caseInputBindings object is enough to preview it.
  spec.inputs.insert_or_assign("name", RuntimeValueRef::Constant{RuntimeValue::string("ro.product.model")});
  definition.graph.nodes.push_back({"op", "读取", CaseNodeKind::Operation{std::move(spec)}});
  definition.graph.nodes.push_back({"end", "结论", CaseNodeKind::Conclusion{model::new_conclusion_spec()}});
  // The edge list is assigned, not appended to, so it replaces whatever edges the new definition
  // had. A node added to this case needs its edges written here as well.
  definition.graph.edges = {{"start", "op", std::nullopt}, {"op", "end", std::nullopt}};
  return definition;
}

// `baseline` and `device` are spliced in as raw JSON text: pass null or a string that already
// carries its quotes, such as "\"SER1\"". The baseline version is fixed to null, so passing a
// baseline ID yields the half-filled pair that the command must refuse.
std::string case_preview_args(const model::CaseDefinition& definition, std::string baseline = "null",
                              std::string device = "null") {
  return "{\"definition\":" + json::to_json(definition) + R"(,"caseInputBindings":{},"deviceSerial":)" + device +
         R"(,"baselineId":)" + baseline + R"(,"baselineVersion":null,"marketOverride":null,"manualFeatureValues":{}})";
}

// The object keys of an answer line in their written order (top level of "value").
bool keys_in_order(const std::string& line, const std::vector<std::string>& keys) {
  std::size_t at = 0;
  for (const auto& key : keys) {
    // Each search resumes at the previous match, so a key written earlier in the line than its
    // predecessor is not found. The quote in front and the quote and colon behind keep "id" from
    // matching inside "request_id".
    at = line.find("\"" + key + "\":", at);
    if (at == std::string::npos) return false;
  }
  return true;
}

class RunCommandsTest : public ::testing::Test {
 protected:
  // The default PATH names a folder without adb, so a test that needs a device passes the fake
  // adb's folder. Harnesses made in one test share data_, so what one stores the next one finds.
  IpcHarness harness(std::string path = "/nonexistent") {
    return IpcHarness(test_support::isolated_harness_options(data_, dir_.path(), std::move(path)));
  }

  // A published baseline with markets EU ("eu", "europe") and IN ("in").
  model::ProjectBaselineDefinition publish_baseline() {
    model::ProjectBaselineDefinition definition = model::new_project_baseline_definition("项目");
    definition.version = "1.0.0";
    definition.market_property = "ro.market";
    // Each variant is its ID, its display name and the property values that select it. The values
    // are lower case here, while the fake device reports upper case.
    definition.variants = {{"EU", "欧洲", {"eu", "europe"}}, {"IN", "印度", {"in"}}};
    model::PublishedProjectBaselineSnapshot snapshot;
    snapshot.baseline = definition;
    snapshot.published_at = "2026-01-01T00:00:00Z";
    // Writes straight to the data folder through the store, without a harness command. The draft
    // is saved first and then the same definition is published, so lookups by its ID and version
    // 1.0.0 succeed.
    auto workspace = test_support::open_harness_workspace(data_);
    EXPECT_TRUE(store::save_project_baseline_draft(workspace, definition, "2026-01-01T00:00:00Z"));
    EXPECT_TRUE(store::publish_project_baseline_version(workspace, snapshot));
    return definition;
  }

  test_support::TempDir dir_{"vessamond-run-commands"};
  // Must stay declared after dir_: members are initialised in declaration order, and this path is
  // built from dir_.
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
  // The two previews had identical arguments, so the hash has to depend on the plan alone. If the
  // request ID or a clock value got into it, this comparison would fail.
  EXPECT_EQ(first.value.find("plan_hash")->as_string(), second.value.find("plan_hash")->as_string());
  EXPECT_NE(first.value.find("request_id")->as_string(), second.value.find("request_id")->as_string());
  // Without a baseline there is no market or feature data to resolve, hence a null context and an
  // audit that reports "not_applicable" instead of a pass or a failure.
  EXPECT_TRUE(first.value.find("feature_context")->is_null());
  EXPECT_EQ(first.value.find("compatibility_audit")->find("status")->as_string(), "not_applicable");

  // The case's own ID, quoted for JSON, serves as a well-formed ID under which neither a baseline
  // nor a scenario was published. The first call below fails earlier, on the missing version.
  const std::string id = "\"" + definition.id.to_string() + "\"";
  expect_command_error(h.call("preview_case_run", case_preview_args(definition, id)), "baseline_version",
                       "项目基线 ID 和版本必须同时提供", false);
  expect_command_error(
      h.call("preview_scenario_run", R"({"scenarioId":)" + id +
                                         R"(,"version":"1.0.0","deviceSerial":null,"baselineId":null,)"
                                         R"("baselineVersion":null,"marketOverride":null,"manualFeatureValues":{}})"),
      "scenario_version", "找不到已发布的测试场景版本", false);
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(RunCommandsTest, MarketResolutionOnTheFakeAdb) {
  const auto baseline = publish_baseline();
  test_support::FakeAdb adb;
  adb.devices("SER1\tdevice product:p model:M transport_id:3\nSER2\tdevice product:p model:M transport_id:4\n");
  // The trailing space and the upper case are deliberate: the value must be trimmed to "EU" for
  // display and still match the variant value "eu".
  adb.props("SER1", "[ro.market]: [EU ]\n");
  // SER2 answers but does not list ro.market, which makes it the case of a reachable device with
  // an unset property.
  adb.props("SER2", "[ro.other]: [x]\n");
  const auto args = [&](std::string serial, std::string version = "1.0.0") {
    return R"({"baselineId":")" + baseline.id.to_string() + R"(","baselineVersion":")" + version +
           R"(","deviceSerial":")" + serial + "\"}";
  };

  // No adb at all, and an unknown version before adb is looked for.
  {
    // This harness lives in its own block so that it is finished before the next one opens the
    // same data folder with another PATH.
    IpcHarness h = harness();
    expect_command_error(h.call("preview_market_resolution", args("SER1")), "market_detection",
                         "未找到可用 ADB，无法识别项目市场", true);
    // Adb is still missing here, yet the answer is the version error. That proves the baseline is
    // looked up before the device.
    expect_command_error(h.call("preview_market_resolution", args("SER1", "9.9.9")), "baseline_version",
                         "找不到已发布的项目基线版本", false);
    EXPECT_EQ(h.finish(), 0);
  }
  // The fake's folder comes first on PATH, so its adb is found before one installed on the
  // machine.
  IpcHarness h = harness(adb.tools().string() + ":/usr/bin:/bin");
  const HarnessAnswer matched = h.call("preview_market_resolution", args("SER1"));
  ASSERT_TRUE(matched.ok) << matched.line;
  // Cuts off the answer's envelope and compares the rest as text, which also fixes the key order.
  // The last of the two closing braces belongs to the envelope.
  EXPECT_EQ(matched.line.substr(matched.line.find("{\"market")),
            R"({"market_property":"ro.market","detected_value":"EU","matched_variant_id":"EU",)"
            R"("matched_variant_name":"欧洲","issue":null}})");
  const HarnessAnswer unset = h.call("preview_market_resolution", args("SER2"));
  ASSERT_TRUE(unset.ok) << unset.line;
  // An unset property is a successful answer with an issue text and an empty detected value, so
  // the user can still pick a market. SER9, which adb does not list, is an error instead.
  EXPECT_EQ(unset.value.find("issue")->as_string(), "ro.market 为空，请手动选择市场");
  EXPECT_EQ(unset.value.find("detected_value")->as_string(), "");
  const HarnessAnswer missing = h.call("preview_market_resolution", args("SER9"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error_code(), "market_detection");
  EXPECT_EQ(h.finish(), 0);
}

// Takes the request ID and the plan hash from `preview`, which ties the start to that preview; the
// preview must have succeeded. Inputs, bindings and device are raw JSON and have to agree with
// what was previewed, or the start is refused as stale.
std::string execute_case_args(const model::CaseDefinition& definition, const HarnessAnswer& preview,
                              std::string case_inputs = "{}", std::string bindings = "{}",
                              std::string device = "null") {
  return "{\"definition\":" + json::to_json(definition) + R"(,"deviceSerial":)" + device +
         R"(,"baselineId":null,"baselineVersion":null,"marketOverride":null,"manualFeatureValues":{},"requestId":")" +
         preview.value.find("request_id")->as_string() + R"(","expectedPlanHash":")" +
         preview.value.find("plan_hash")->as_string() +
         R"(","acknowledgeCompatibility":false,"confirmHighRisk":false,"caseInputs":)" + case_inputs +
         R"(,"caseInputBindings":)" + bindings + R"(,"operator":"张三"})";
}

TEST_F(RunCommandsTest, CaseRunIsStoredAndRunToItsEnd) {
  IpcHarness h = harness();
  auto definition = property_case();
  // The colon is there for the folder check further down, where it must come out as an underscore
  // while the space stays.
  definition.name = "读取: 型号";
  const HarnessAnswer preview = h.call("preview_case_run", case_preview_args(definition));
  ASSERT_TRUE(preview.ok) << preview.line;
  // The refusal for a missing archive folder must leave the preview usable: the same preview
  // starts the run a few lines below.
  expect_command_error(h.call("execute_case", execute_case_args(definition, preview)), "archive_settings_required",
                       "请先选择证据目录，再开始运行", false);
  const auto root = dir_.path() / "archive";
  std::filesystem::create_directories(root);
  // Saved through a second handle while the harness is running. The next command has to see it, so
  // the setting is read from the database and not from a copy made at start-up.
  ASSERT_TRUE(store::save_archive_root(test_support::open_harness_workspace(data_), root, "2026-01-01T00:00:00+00:00"));

  const HarnessAnswer started = h.call("execute_case", execute_case_args(definition, preview));
  ASSERT_TRUE(started.ok) << started.line;
  const std::string id = started.value.find("id")->as_string();
  EXPECT_EQ(started.value.find("status")->as_string(), "running");
  // The driver runs it to its end (the property read fails without a device).
  for (;;) {
    const auto delta = h.wait_event("execution-progress");
    // "completed" means that the run has ended, not that it passed. The failed property read
    // reaches it too.
    if (delta.payload.find("status")->as_string() == "completed") break;
  }
  auto workspace = test_support::open_harness_workspace(data_);
  // The ID returned by the start finds the session, and the first round carries the same ID.
  const auto session = store::load_stored_test_session(workspace, *parse_uuid(id)).value();
  ASSERT_TRUE(session);
  // The round's end raised it once.
  EXPECT_EQ(session->revision, 2u);
  ASSERT_EQ(session->rounds.size(), 1u);
  EXPECT_EQ(session->rounds[0].id.to_string(), id);
  EXPECT_EQ(session->rounds[0].operator_name, "张三");
  EXPECT_EQ(session->coverage.total, 1u);
  EXPECT_NE(session->status, model::TestSessionStatus::Running);
  const auto events = store::load_session_events(workspace, session->id).value();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_type, "session_started");
  EXPECT_EQ(events[1].event_type, "round_completed");

  // <root>/<case name, portable>/<local stamp>_<first 8 of the id>/evidence
  const auto run_folder = root / "读取_ 型号";
  ASSERT_TRUE(std::filesystem::is_directory(run_folder));
  // One run has been started under this name, so the first entry is its folder. The order of a
  // directory iterator is unspecified and would not do for several runs.
  const auto entry = *std::filesystem::directory_iterator(run_folder);
  const std::string folder = entry.path().filename().string();
  // 15 characters of local stamp, one separator and 8 of the ID make 24. The ID part therefore
  // starts at index 16, and the dash at index 8 splits the stamp into 8 and 6 characters.
  EXPECT_EQ(folder.size(), 15u + 1u + 8u) << folder;
  EXPECT_EQ(folder.substr(16), id.substr(0, 8));
  EXPECT_EQ(folder[8], '-');
  EXPECT_TRUE(std::filesystem::is_directory(entry.path() / "evidence"));

  // The preview was consumed.
  expect_command_error(h.call("execute_case", execute_case_args(definition, preview)), "preflight_stale",
                       "运行预检已失效，请重新预检", false);
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(RunCommandsTest, RuntimeInputsAndBindingsAreChecked) {
  IpcHarness h = harness();
  auto definition = property_case();
  model::ValueSchema count;
  count.value_type = model::ValueType::Number;
  count.title = "次数";
  // Required and given no default here. The preview still succeeds, because missing values are
  // checked when the run starts.
  count.required = true;
  definition.inputs.insert_or_assign("count", count);
  const HarnessAnswer preview = h.call("preview_case_run", case_preview_args(definition));
  ASSERT_TRUE(preview.ok) << preview.line;
  // No archive folder is set in this test, so getting the input error shows that inputs are
  // checked before the archive setting.
  expect_command_error(h.call("execute_case", execute_case_args(definition, preview)), "runtime_input_invalid",
                       "运行参数“次数”的值无效", false);
  expect_command_error(
      h.call("execute_case", execute_case_args(definition, preview, R"({"count":{"type":"string","value":"x"}})")),
      "runtime_input_invalid", "运行参数“次数”的值无效", false);
  // "count" is missing here too, but the unknown name is what gets reported: unknown names are
  // checked before missing or invalid values.
  expect_command_error(h.call("execute_case", execute_case_args(definition, preview, R"({"other":{"type":"null"}})")),
                       "runtime_input_unknown", "未定义的运行参数：other", false);
  expect_command_error(
      h.call("execute_case",
             execute_case_args(definition, preview, "{}", R"({"zz":{"source":"constant","value":{"type":"null"}}})")),
      "runtime_input_unknown", "核例没有名为“zz”的输入", false);
  // A binding the preview did not have.
  expect_command_error(
      h.call("execute_case",
             execute_case_args(definition, preview, "{}",
                               R"({"count":{"source":"constant","value":{"type":"number","value":2}}})")),
      "preflight_stale", "核例输入绑定在预检后发生变化，请重新预检", false);
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(RunCommandsTest, LeasedDeviceIsRefused) {
  test_support::FakeAdb adb;
  adb.devices("SER1\tdevice product:p model:M transport_id:3\n");
  adb.props("SER1", "[ro.product.model]: [M]\n");
  IpcHarness h = harness(adb.tools().string() + ":/usr/bin:/bin");
  const auto root = dir_.path() / "archive";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(store::save_archive_root(test_support::open_harness_workspace(data_), root, "2026-01-01T00:00:00+00:00"));
  const auto definition = property_case();
  const HarnessAnswer first = h.call("preview_case_run", case_preview_args(definition, "null", "\"SER1\""));
  ASSERT_TRUE(first.ok) << first.line;
  const HarnessAnswer started = h.call("execute_case", execute_case_args(definition, first, "{}", "{}", "\"SER1\""));
  ASSERT_TRUE(started.ok) << started.line;
  // The session's ID, needed below to take the lease in its name and to match the text of the
  // refusal.
  const Uuid holder = *parse_uuid(started.value.find("id")->as_string());
  EXPECT_EQ(started.value.find("device_context")->find("device_serial")->find("value")->as_string(), "SER1")
      << started.line;
  // Once its run has ended and let the device go, that session takes it again (as a paused or
  // running one holds it).
  while (h.wait_event("execution-progress").payload.find("status")->as_string() != "completed") {
  }
  auto workspace = test_support::open_harness_workspace(data_);
  // An empty optional means that the lease was granted. A holder in the result would mean the run
  // had not let the device go, and the refusal below would prove nothing.
  ASSERT_EQ(store::acquire_device_lease(workspace, "SER1", holder, holder, "2026-01-01T00:00:00+00:00").value(),
            std::nullopt);

  // Previewing a leased device is allowed; the lease is what stops the start that follows.
  const HarnessAnswer second = h.call("preview_case_run", case_preview_args(definition, "null", "\"SER1\""));
  ASSERT_TRUE(second.ok) << second.line;
  expect_command_error(h.call("execute_case", execute_case_args(definition, second, "{}", "{}", "\"SER1\"")),
                       "device_in_use", "设备正由测试会话 " + holder.to_string() + " 使用", false);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "读取型号"), {}), 1);  // its folder was removed
  // A start with another device serial than the preview's.
  expect_command_error(h.call("execute_case", execute_case_args(definition, second)), "preflight_stale",
                       "项目、市场、检查资产或公共兼容性规则已变化，请重新预检", false);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond
