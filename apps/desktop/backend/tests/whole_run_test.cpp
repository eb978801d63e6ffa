// Whole runs through the headless harness: preview, confirmed start, the driver's walk on the
// host shell and the fake adb, the stored execution and session, and the report files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixtures.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"

namespace vessamond::desktop::test {
namespace {

using test_support::HarnessAnswer;
using test_support::IpcHarness;

// A pause counts as an end here, beside the three finished states, so a caller that waits for the
// last delta returns when a run pauses. A test that expects completion must still check which
// status came last.
bool final_status(const std::string& status) {
  return status == "completed" || status == "error" || status == "cancelled" || status == "paused";
}

// The deltas of one execution up to its final one.
std::vector<model::ExecutionProgressDelta> deltas_until_end(IpcHarness& h, const std::string& execution_id) {
  // Deltas are kept in the order they arrive. If a payload does not parse, the test is marked
  // failed and the list ends with what was collected before it.
  std::vector<model::ExecutionProgressDelta> out;
  for (;;) {
    const auto event = h.wait_event("execution-progress");
    auto delta = json::from_json_value<model::ExecutionProgressDelta>(json::Value(event.payload));
    EXPECT_TRUE(delta) << event.payload.dump();
    if (!delta) return out;
    // The event stream is not filtered by run, so deltas of another execution are dropped here and
    // cannot end the wait.
    if (delta->execution_id.to_string() != execution_id) continue;
    out.push_back(std::move(*delta));
    // The check runs after the push, so the final delta is in the list and callers find it with
    // back().
    if (final_status(std::string(model::execution_status_name(out.back().status)))) return out;
  }
}

// The run's folder below `parent` once its report job wrote both files, else empty.
fs::path wait_for_report_files(const fs::path& parent) {
  // 600 rounds with a 100 ms sleep give the report job about 60 seconds before the wait gives up.
  for (int i = 0; i < 600; ++i) {
    // The folder may not exist until the job creates it, and directory_iterator would throw on a
    // missing one.
    if (fs::is_directory(parent)) {
      for (const auto& entry : fs::directory_iterator(parent)) {
        // Both files are required because the job may have written only one of them when this
        // round looks.
        if (fs::is_regular_file(entry.path() / "result.json") && fs::is_regular_file(entry.path() / "report.html")) {
          return entry.path();
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

class WholeRunTest : public HarnessRunTest {
 protected:
  WholeRunTest() : HarnessRunTest("vessamond-whole-run") {}
};

// One step runs on the host and one reads a device property, so a single run covers both kinds.
// The outcome is then checked four ways: in the live deltas, in the stored execution, in the
// report files, and from a second harness.
TEST_F(WholeRunTest, CaseRunWithHostAndDeviceStepsCompletes) {
  IpcHarness h = harness();
  choose_archive_root(h);
  const auto definition =
      chain_case("整机验证", {{"shell", host_shell("echo hello-run")}, {"model", property_read("ro.product.model")}});
  const HarnessAnswer preview =
      h.call("preview_case_run", "{\"definition\":" + json::to_json(definition) +
                                     R"(,"caseInputBindings":{},"deviceSerial":"SER1","baselineId":null,)"
                                     R"("baselineVersion":null,"marketOverride":null,"manualFeatureValues":{}})");
  ASSERT_TRUE(preview.ok) << preview.line;
  // The start repeats the preview's definition, device and baseline choices, and carries back the
  // request_id and plan_hash that the preview answered.
  const HarnessAnswer started = h.call(
      "execute_case", "{\"definition\":" + json::to_json(definition) +
                          R"(,"deviceSerial":"SER1","baselineId":null,"baselineVersion":null,"marketOverride":null,)"
                          R"("manualFeatureValues":{},"requestId":")" +
                          preview.value.find("request_id")->as_string() + R"(","expectedPlanHash":")" +
                          preview.value.find("plan_hash")->as_string() +
                          R"(","acknowledgeCompatibility":false,"confirmHighRisk":true,"caseInputs":{},)"
                          R"("caseInputBindings":{},"operator":"张三"})");
  ASSERT_TRUE(started.ok) << started.line;
  const std::string id = started.value.find("id")->as_string();

  const auto deltas = deltas_until_end(h, id);
  expect_gapless(deltas, 2);
  const auto& last = deltas.back();
  EXPECT_EQ(last.status, model::ExecutionStatus::Completed);
  // A completed run points at no step any more, so its cursor equals a default-constructed one.
  EXPECT_EQ(last.cursor, model::ExecutionCursor{});
  ASSERT_TRUE(last.changed_case);
  // Two operations stand against four nodes in the path checked below: start and end are walked
  // but leave no operation record.
  ASSERT_EQ(last.changed_case->operations.size(), 2u);
  EXPECT_EQ(last.changed_case->operations[0].result.stdout_text, "hello-run\n");
  EXPECT_EQ(last.changed_case->operations[1].result.value, RuntimeValue::string("Pixel"));

  const HarnessAnswer read = h.call("get_execution", R"({"executionId":")" + id + "\"}");
  ASSERT_TRUE(read.ok) << read.line;
  EXPECT_EQ(read.value.find("status")->as_string(), "completed");
  EXPECT_EQ(read.value.find("conclusion")->find("status")->as_string(), "PASS") << read.line;
  // dump() gives the number as JSON text, so a sequence of 7 is compared as "7" without choosing
  // an integer type for it.
  EXPECT_EQ(read.value.find("sequence")->dump(), std::to_string(last.sequence));
  EXPECT_EQ(read.value.find("cases")->as_array().size(), 1u);
  EXPECT_EQ(session_events(id), (std::vector<std::string>{"session_started", "round_completed"}));
  // The case's path holds every step it took, in the live run's last delta and as stored.
  const std::vector<std::string> walked{"start", "shell", "model", "end"};
  EXPECT_EQ(last.changed_case->execution_path, walked);
  const auto path_of = [](const HarnessAnswer& answer) {
    std::vector<std::string> nodes;
    for (const auto& node : answer.value.find("cases")->as_array()[0].find("execution_path")->as_array())
      nodes.push_back(node.as_string());
    return nodes;
  };
  EXPECT_EQ(path_of(read), walked);

  // The final delta does not mean that the report is on disk, so the test polls for it below the
  // folder named after the case.
  const auto folder = wait_for_report_files(root_ / "整机验证");
  ASSERT_FALSE(folder.empty()) << "no report files";
  // An unreadable file becomes an empty text, which fails the searches below instead of
  // dereferencing a missing value.
  const auto result = read_file(folder / "result.json").value_or("");
  EXPECT_NE(result.find(id), std::string::npos);
  // The search text includes the space after the colon, so it also depends on how result.json is
  // laid out.
  EXPECT_NE(result.find("\"status\": \"completed\""), std::string::npos);
  EXPECT_NE(read_file(folder / "report.html").value_or("").find("整机验证"), std::string::npos);
  EXPECT_EQ(h.finish(), 0);

  // The first harness has finished, so this answer can come only from what was stored, not from
  // the memory of the run.
  IpcHarness again = harness();
  const HarnessAnswer reread = again.call("get_execution", R"({"executionId":")" + id + "\"}");
  ASSERT_TRUE(reread.ok) << reread.line;
  EXPECT_EQ(path_of(reread), walked);
  EXPECT_EQ(again.finish(), 0);
}

// The path a boundary stores is the one the run took: read back after the application is
// killed at a manual task, from the rows the steps' boundaries wrote.
TEST_F(WholeRunTest, ARunKilledAtAManualTaskKeepsThePathItTook) {
  // Three host steps come before the manual task, so several boundaries have been written when the
  // run stops there. The step named after is never reached.
  const auto definition = chain_case("路径保存", {{"first", host_shell("echo first")},
                                                  {"second", host_shell("echo second")},
                                                  {"third", host_shell("echo third")},
                                                  {"confirm", manual_task("确认")},
                                                  {"after", host_shell("echo after")}});
  std::string id;
  std::vector<std::string> shown;
  const auto path_of = [](const json::Value& execution) {
    std::vector<std::string> nodes;
    for (const auto& node : execution.find("cases")->as_array().at(0).find("execution_path")->as_array())
      nodes.push_back(node.as_string());
    return nodes;
  };
  {
    IpcHarness h = harness();
    choose_archive_root(h);
    id = start_case(h, definition);
    ASSERT_FALSE(id.empty());
    // The path is copied out before the kill, since it is the value that the stored one is
    // compared with.
    shown = path_of(wait_task(h, id, "confirm"));
    h.kill_now();
  }
  // The size is asserted first because the next check reads up to begin() + 4.
  ASSERT_GE(shown.size(), 4u);
  // Only start and the three shell steps are fixed here. Whether the waiting task is already in
  // the path is left open, but the stored path must agree with the shown one in full.
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 4),
            (std::vector<std::string>{"start", "first", "second", "third"}));
  IpcHarness again = harness();
  const HarnessAnswer read = again.call("get_execution", R"({"executionId":")" + id + "\"}");
  ASSERT_TRUE(read.ok) << read.line;
  EXPECT_EQ(path_of(read.value), shown);
  EXPECT_EQ(again.finish(), 0);
}

TEST_F(WholeRunTest, ScenarioRunCompletesWithBothCaseRecords) {
  IpcHarness h = harness();
  choose_archive_root(h);
  const auto called = chain_case("被调用核例", {{"shell", host_shell("echo scenario-step")}});
  // The called case is published before the scenario that refers to it is started.
  publish_case(h, called);

  model::ScenarioDefinition scenario = two_calls_ending(called, "两次调用");
  const HarnessAnswer started = start_scenario(h, scenario);
  ASSERT_TRUE(started.ok) << started.line;
  const std::string id = started.value.find("id")->as_string();

  const auto deltas = deltas_until_end(h, id);
  expect_gapless(deltas, 2);
  EXPECT_EQ(deltas.back().status, model::ExecutionStatus::Completed);

  const HarnessAnswer read = h.call("get_execution", R"({"executionId":")" + id + "\"}");
  ASSERT_TRUE(read.ok) << read.line;
  EXPECT_EQ(read.value.find("status")->as_string(), "completed");
  EXPECT_EQ(read.value.find("conclusion")->find("status")->as_string(), "PASS") << read.line;
  const auto& cases = read.value.find("cases")->as_array();
  // The same case is called twice and must leave two records, told apart by instance_id.
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0].find("instance_id")->as_string(), "first");
  EXPECT_EQ(cases[1].find("instance_id")->as_string(), "second");
  const auto& path = read.value.find("scenario_execution_path")->as_array();
  // The size is asserted before path[3] is read; index 3 is the last of four entries, so the walk
  // must finish at end.
  ASSERT_EQ(path.size(), 4u);
  EXPECT_EQ(path[3].as_string(), "end");
  EXPECT_EQ(session_events(id), (std::vector<std::string>{"session_started", "round_completed"}));
  EXPECT_FALSE(wait_for_report_files(root_ / "两次调用").empty());
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond::desktop::test
