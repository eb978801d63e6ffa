// Session commands through the headless harness on a real data folder: sessions written to the
// store as a run leaves them, then start-up recovery, the recovery decision, closing, archiving,
// deleting, manual evidence (uploaded and captured on the fake adb), answers and navigation.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/desktop/run/start.hpp"
#include "vessamond/desktop/sessions/manual_tasks.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/operation_attempts.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/test_support/command_answers.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/fake_adb.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

namespace fs = std::filesystem;
using model::CaseNodeKind;
using model::ExecutionStatus;
using model::ScenarioNodeKind;
using test_support::HarnessAnswer;
using test_support::IpcHarness;
constexpr auto expect_error = test_support::expect_command_error;

std::vector<model::WorkflowEdge> chain(const std::vector<std::string>& ids) {
  std::vector<model::WorkflowEdge> edges;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) edges.push_back({ids[i], ids[i + 1], std::nullopt});
  return edges;
}

model::CaseNode step(const std::string& id, const std::string& operation) {
  model::OperationSpec spec;
  spec.operation_id = operation;
  spec.version = 1;
  return {id, id, CaseNodeKind::Operation{spec}};
}

// One case call "x" whose case runs start -> steps -> end.
model::PublishedScenarioSnapshot one_case_scenario(std::vector<model::CaseNode> steps) {
  model::PublishedCaseSnapshot snapshot;
  snapshot.case_definition = model::new_case_definition("人工核例");
  auto& graph = snapshot.case_definition.graph;
  graph.nodes = {{"start", "开始", CaseNodeKind::Start{}}};
  std::vector<std::string> order{"start"};
  for (auto& s : steps) {
    order.push_back(s.id);
    graph.nodes.push_back(std::move(s));
  }
  graph.nodes.push_back({"end", "结论", CaseNodeKind::Conclusion{model::new_conclusion_spec()}});
  order.push_back("end");
  graph.edges = chain(order);

  model::PublishedScenarioSnapshot scenario;
  scenario.scenario = model::new_scenario_definition("会话场景");
  ScenarioNodeKind::CaseCall call;
  call.instance_id = "x";
  scenario.scenario.graph.nodes = {{"start", "开始", ScenarioNodeKind::Start{}},
                                   {"call-x", "核例", call},
                                   {"end", "结论", ScenarioNodeKind::Conclusion{}}};
  scenario.scenario.graph.edges = chain({"start", "call-x", "end"});
  scenario.cases.emplace("x", std::move(snapshot));
  return scenario;
}

model::PendingManualTask manual_task(std::string node, std::vector<model::EvidenceKind> kinds = {}) {
  model::PendingManualTask task;
  task.id = Uuid::new_v4();
  task.case_instance_id = "x";
  task.node_id = std::move(node);
  task.task_type = model::ManualTaskType::Confirmation;
  task.instructions = "观察屏幕";
  task.evidence_policy.allowed_kinds = std::move(kinds);
  task.requested_at = "2026-01-01T00:00:05Z";
  return task;
}

class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    // The harness made once creates the database; its archive root is then set.
    IpcHarness h = harness();
    ASSERT_EQ(h.finish(), 0);
    ASSERT_TRUE(store::save_archive_root(workspace(), root_, "2026-01-01T00:00:00+00:00"));
  }

  IpcHarness harness(std::string path = "/nonexistent") {
    return IpcHarness({.data_dir = data_,
                       .env = {{"PATH", std::move(path)},
                               {"ANDROID_HOME", ""},
                               {"ANDROID_SDK_ROOT", ""},
                               {"HOME", dir_.path().string()}}});
  }
  store::WorkspaceStore workspace() { return test_support::open_harness_workspace(data_); }

  // A session as a run start writes it, with the execution in the state `adjust` gives it.
  model::ExecutionSnapshot store_run(const std::function<void(model::ExecutionSnapshot&)>& adjust,
                                     std::vector<model::CaseNode> steps = {step("op", "host.shell.execute")}) {
    model::ExecutionSnapshot execution;
    execution.schema_version = model::kExecutionSchemaVersion;
    execution.id = Uuid::new_v4();
    execution.scenario = one_case_scenario(std::move(steps));
    execution.status = ExecutionStatus::Running;
    execution.sequence = 1;
    execution.cursor.scenario_node_id = "start";
    execution.started_at = "2026-01-01T00:00:00Z";
    execution.updated_at = "2026-01-01T00:00:00Z";
    if (adjust) adjust(execution);
    const auto view = archive::build_execution_result_view(execution);
    auto session = desktop::build_initial_test_session(execution, "张三");
    session.rounds.front().execution = view;
    const std::string folder = "run/" + execution.id.to_string().substr(0, 8);
    fs::create_directories(root_ / folder / "evidence");
    const store::ExecutionArchiveLocation location{execution.id, root_, folder, "2026-01-01T00:00:00Z"};
    const store::SessionEventDraft event{"session_started", execution.id, "张三", {}, "2026-01-01T00:00:00Z"};
    const store::RoundStartRequest request{view,   execution, location, session, event, std::nullopt,
                                           std::nullopt, std::nullopt};
    auto saved = store::save_round_start(workspace(), request);
    EXPECT_TRUE(saved && saved->written());
    return execution;
  }

  std::vector<std::string> event_types(const Uuid& session_id) {
    std::vector<std::string> types;
    const auto events = store::load_session_events(workspace(), session_id).value();
    for (const auto& e : events) types.push_back(e.event_type);
    return types;
  }
  model::TestSessionSnapshot session(const Uuid& id) { return *store::load_stored_test_session(workspace(), id).value(); }
  model::ExecutionSnapshot runtime(const Uuid& id) { return *store::load_stored_execution_runtime(workspace(), id).value(); }

  test_support::TempDir dir_{"vessamond-session-commands"};
  fs::path data_ = dir_.path() / "com.zarn.vessamond";
  fs::path root_ = dir_.path() / "archive";
};

std::string revision_args(const Uuid& id, std::uint64_t revision, std::string rest = "") {
  return R"({"sessionId":")" + id.to_string() + R"(","expectedRevision":)" + std::to_string(revision) + rest + "}";
}

std::string waiting_serial(model::ExecutionSnapshot& e, std::string serial) {
  e.status = ExecutionStatus::WaitingManual;
  e.pending_manual_task = manual_task("op");
  e.cursor = {"call-x", "x", "op"};
  e.device_context.insert_or_assign("device_serial", model::RuntimeValue::string(serial));
  e.cases = {model::testing::sample_case("x", false)};
  e.cases[0].operations.clear();
  return serial;
}

TEST_F(SessionCommandsTest, StartUpRepairsInterruptedRoundsAndKeepsWaitingDevices) {
  // Oldest first: the waiting one takes SER1 before the second waiting one asks for it.
  const auto safe = store_run([](auto& e) { e.updated_at = "2026-01-01T00:00:01Z"; }, {step("op", "device.shell.execute")});
  store::StartedOperationAttempt attempt{safe.id.to_string(), "x", "op", 1, "device.shell.execute", 1,
                                         model::RecoveryPolicy::ReplaySafe, "2026-01-01T00:00:01Z"};
  ASSERT_TRUE(store::record_operation_attempt_start(workspace(), attempt, archive::build_execution_result_view(safe),
                                                    safe, {}));
  const auto on_wait = store_run([](auto& e) {
    e.updated_at = "2026-01-01T00:00:02Z";
    e.cursor = {"call-x", "x", "pause"};
  }, {{"pause", "等待", CaseNodeKind::Wait{5}}});
  const auto waiting = store_run([](auto& e) {
    waiting_serial(e, "SER1");
    e.updated_at = "2026-01-01T00:00:03Z";
  });
  const auto conflicting = store_run([](auto& e) {
    waiting_serial(e, "SER1");
    e.updated_at = "2026-01-01T00:00:04Z";
  });
  const auto paused = store_run([](auto& e) {
    e.status = ExecutionStatus::Paused;
    e.updated_at = "2026-01-01T00:00:05Z";
  });

  IpcHarness h = harness();
  ASSERT_TRUE(h.call("get_test_session", R"({"sessionId":")" + safe.id.to_string() + "\"}").ok) << "start-up went on";

  EXPECT_EQ(runtime(safe.id).status, ExecutionStatus::Paused);
  EXPECT_EQ(runtime(safe.id).sequence, 2u);
  EXPECT_EQ(session(safe.id).status, model::TestSessionStatus::Paused);
  const auto safe_events = store::load_session_events(workspace(), safe.id).value();
  ASSERT_EQ(safe_events.size(), 2u);
  EXPECT_EQ(safe_events[1].event_type, "read_only_step_replay_ready");
  EXPECT_EQ(*safe_events[1].details.at("message").if_string(), "只读步骤结果未知，将在继续会话时从最近可靠检查点自动重放。");

  EXPECT_EQ(runtime(on_wait.id).status, ExecutionStatus::PausedDisconnected);
  EXPECT_EQ(session(on_wait.id).status, model::TestSessionStatus::RecoveryRequired);
  EXPECT_EQ(event_types(on_wait.id), (std::vector<std::string>{"session_started", "application_interrupted"}));

  EXPECT_EQ(runtime(waiting.id).status, ExecutionStatus::WaitingManual);
  EXPECT_EQ(runtime(waiting.id).sequence, 1u);
  EXPECT_EQ(event_types(waiting.id), (std::vector<std::string>{"session_started"}));
  // The device conflict is reported and left to the operator; the first session keeps SER1.
  EXPECT_EQ(session(conflicting.id).status, model::TestSessionStatus::RecoveryRequired);
  EXPECT_TRUE(runtime(conflicting.id).pending_manual_task);
  EXPECT_EQ(runtime(paused.id).sequence, 1u);
  EXPECT_EQ(event_types(paused.id), (std::vector<std::string>{"session_started"}));

  // Another session cannot take the device of the waiting one.
  ASSERT_TRUE(h.call("resolve_session_recovery",
                     revision_args(on_wait.id, 1, R"(,"decision":"replay_case","operator":null)")).ok);
  expect_error(h.call("resume_test_session",
                      revision_args(on_wait.id, 2, R"(,"deviceSerial":"SER1","operator":null,"deviceChangeReason":"换机")")),
               "device_in_use", "设备 SER1 正由测试会话 " + waiting.id.to_string() + " 使用", false);
  EXPECT_EQ(session(on_wait.id).status, model::TestSessionStatus::Paused);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond
