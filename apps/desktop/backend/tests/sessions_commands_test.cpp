// Session commands through the headless harness on a real data folder: sessions written to the
// store as a run leaves them, then start-up recovery, the recovery decision, closing, archiving,
// deleting, manual evidence (uploaded and captured on the fake adb), answers and navigation.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "no_windows.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/run/start.hpp"
#include "vessamond/desktop/sessions/manual_tasks.hpp"
#include "vessamond/desktop/sessions/pause_resume.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/operation_attempts.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/sqlite.hpp"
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
using test_support::expect_command_error;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

// An execution's folder below the archive root, named as a run start names it.
std::string run_folder(const Uuid& id) { return "run/20260101-000000_" + id.to_string().substr(0, 8); }

// Links each id to the one after it, so {"start", "op", "end"} gives start -> op and op -> end.
// The bound is written as i + 1 < size because size() is unsigned: an empty list then gives no
// edges, where size() - 1 would wrap round.
std::vector<model::WorkflowEdge> chain(const std::vector<std::string>& ids) {
  std::vector<model::WorkflowEdge> edges;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) edges.push_back({ids[i], ids[i + 1], std::nullopt});
  return edges;
}

// The id doubles as the node's second text field, and the operation is pinned to version 1. Tests
// find a step again by this id, in cursors and in the walked order.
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
  // The id is copied into `order` before the node is moved into the graph; after the move it could
  // no longer be relied on. Steps [A, B] leave `order` as start, A, B, end, from which the edges
  // are then built.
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
  // The instance id must equal the key under which the case snapshot is stored below. The cursors
  // in the tests name the same pair: scenario node "call-x", case instance "x".
  call.instance_id = "x";
  scenario.scenario.graph.nodes = {{"start", "开始", ScenarioNodeKind::Start{}},
                                   {"call-x", "核例", call},
                                   {"end", "结论", ScenarioNodeKind::Conclusion{}}};
  scenario.scenario.graph.edges = chain({"start", "call-x", "end"});
  scenario.cases.emplace("x", std::move(snapshot));
  return scenario;
}

// Each call makes a new task id, so a test has to read the id back from the execution it stored.
// An empty `kinds` list puts no limit on evidence: the evidence test both uploads a file and takes
// a screenshot under it.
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

// The fixture works on one data folder from two sides: helpers that read and write the store
// directly, and a harness that runs commands on it. A test stores its sessions first and makes the
// harness afterwards, because start-up recovery runs when the harness comes up and handles what is
// already stored.
class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    // The harness made once creates the database; its archive root is then set.
    IpcHarness h = harness();
    // This harness has to finish cleanly before the archive root is saved, so that a test's own
    // harness is the first to start with that root in place.
    ASSERT_EQ(h.finish(), 0);
    ASSERT_TRUE(store::save_archive_root(workspace(), root_, "2026-01-01T00:00:00+00:00"));
  }

  // The default search path names a folder that does not exist, so no adb is found through it. A
  // test that needs a device passes the folder of the fake adb instead.
  IpcHarness harness(std::string path = "/nonexistent") {
    return IpcHarness(test_support::isolated_harness_options(data_, dir_.path(), std::move(path)));
  }
  store::WorkspaceStore workspace() { return test_support::open_harness_workspace(data_); }

  // A session as a run start writes it, with the execution in the state `adjust` gives it.
  model::ExecutionSnapshot store_run(const std::function<void(model::ExecutionSnapshot&)>& adjust,
                                     std::vector<model::CaseNode> steps = {step("op", "host.shell.execute")}) {
    // The session, its single round and the execution are all addressed by this one id, which is
    // why tests pass execution.id wherever a session id is asked for.
    model::ExecutionSnapshot execution;
    execution.schema_version = model::kExecutionSchemaVersion;
    execution.id = Uuid::new_v4();
    execution.scenario = one_case_scenario(std::move(steps));
    execution.status = ExecutionStatus::Running;
    execution.sequence = 1;
    execution.cursor.scenario_node_id = "start";
    execution.started_at = "2026-01-01T00:00:00Z";
    execution.updated_at = "2026-01-01T00:00:00Z";
    // The adjustment must come before the view and the session are built, since both are derived
    // from the execution. Applied later, the stored session would still describe a running round
    // at sequence 1 with no manual task.
    if (adjust) adjust(execution);
    const auto view = archive::build_execution_result_view(execution);
    auto session = desktop::build_initial_test_session(execution, "张三");
    session.rounds.front().execution = view;
    const std::string folder = run_folder(execution.id);
    // The folder is made on disk under the same relative name that the location record stores, so
    // later commands find the evidence directory where the store says it is.
    fs::create_directories(root_ / folder / "evidence");
    const store::ExecutionArchiveLocation location{execution.id, root_, folder, "2026-01-01T00:00:00Z"};
    const store::SessionEventDraft event{"session_started", execution.id, "张三", {}, "2026-01-01T00:00:00Z"};
    const store::RoundStartRequest request{view,  execution,    location,     session,
                                           event, std::nullopt, std::nullopt, std::nullopt};
    auto saved = store::save_round_start(workspace(), request);
    // EXPECT is used because the function returns a value, and gtest's ASSERT macros need a void
    // function. A failed save is reported here, and the test goes on with an execution that was
    // not stored.
    EXPECT_TRUE(saved && saved->written());
    return execution;
  }

  std::vector<std::string> event_types(const Uuid& session_id) {
    std::vector<std::string> types;
    const auto events = store::load_session_events(workspace(), session_id).value();
    for (const auto& e : events) types.push_back(e.event_type);
    return types;
  }
  // Waits until no report task is due or writing for the execution (detached report tasks
  // write into its folder).
  void wait_reports_idle(const Uuid& id) {
    auto ws = workspace();
    auto conn = store::open_store_connection(ws).value();
    // Polls up to 300 times at 100 ms, about 30 seconds, before the test is failed. The query is
    // prepared anew on each pass, so each pass sees the current count.
    for (int i = 0; i < 300; ++i) {
      auto stmt = conn.prepare(
                          "SELECT CAST(COUNT(*) AS TEXT) FROM report_jobs WHERE execution_id=?1 AND "
                          "status IN ('pending','generating')")
                      .value();
      EXPECT_TRUE(stmt.bind(1, id.to_string()));
      EXPECT_TRUE(stmt.step().value());
      if (stmt.column_text(0).value() == "0") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "report jobs still due";
  }
  model::TestSessionSnapshot session(const Uuid& id) {
    // The result is dereferenced without a check, so the session must exist. The delete test
    // therefore calls the store directly when it expects nothing to be found.
    return *store::load_stored_test_session(workspace(), id).value();
  }
  model::ExecutionSnapshot runtime(const Uuid& id) {
    return *store::load_stored_execution_runtime(workspace(), id).value();
  }

  // dir_ must stay declared before the two paths: members are initialised in declaration order and
  // both paths are built from it.
  test_support::TempDir dir_{"vessamond-session-commands"};
  fs::path data_ = dir_.path() / "com.zarn.vessamond";
  fs::path root_ = dir_.path() / "archive";
};

// A missing field or one that is not an unsigned integer gives UINT64_MAX. A wrong answer then
// fails the comparison with a readable number instead of dereferencing null.
std::uint64_t u64(const json::Value* value) {
  const auto* number = value != nullptr ? value->get_if<std::uint64_t>() : nullptr;
  return number != nullptr ? *number : UINT64_MAX;
}

// `rest` is pasted in before the closing brace, so it must bring its own leading comma. Revision 2
// with R"(,"operator":null)" gives {"sessionId":"...","expectedRevision":2,"operator":null}.
std::string revision_args(const Uuid& id, std::uint64_t revision, std::string rest = "") {
  return R"({"sessionId":")" + id.to_string() + R"(","expectedRevision":)" + std::to_string(revision) + rest + "}";
}

// Puts the execution at manual task "op" on the given device, with the status, task, cursor and
// device context agreeing. Callers that need another task or cursor overwrite those fields after
// this call, as it would replace whatever they had set before.
std::string waiting_serial(model::ExecutionSnapshot& e, std::string serial) {
  e.status = ExecutionStatus::WaitingManual;
  e.pending_manual_task = manual_task("op");
  e.cursor = {"call-x", "x", "op"};
  e.device_context.insert_or_assign("device_serial", model::RuntimeValue::string(serial));
  e.cases = {model::testing::sample_case("x", false)};
  e.cases[0].operations.clear();
  return serial;
}

// Five sessions cover the different outcomes of start-up: a replayable step, an interrupted wait,
// a waiting task, a second waiting task on the same device, and a round already paused. They are
// one second apart in updated_at, which fixes the order in which they are handled.
TEST_F(SessionCommandsTest, StartUpRepairsInterruptedRoundsAndKeepsWaitingDevices) {
  // Oldest first: the waiting one takes SER1 before the second waiting one asks for it.
  const auto safe =
      store_run([](auto& e) { e.updated_at = "2026-01-01T00:00:01Z"; }, {step("op", "device.shell.execute")});
  // The attempt is recorded as started and no result is ever stored for it, which is how a step
  // cut off in the middle looks. Its ReplaySafe policy is what lets start-up pause this session
  // instead of demanding a recovery decision.
  store::StartedOperationAttempt attempt{
      safe.id.to_string(),   "x", "op", 1, "device.shell.execute", 1, model::RecoveryPolicy::ReplaySafe,
      "2026-01-01T00:00:01Z"};
  const archive::PublicExecutionView shown(safe);
  const auto shown_state = shown.state();
  const store::ChangedCases none;
  ASSERT_TRUE(store::record_operation_attempt_start(workspace(), attempt,
                                                    store::ExecutionCheckpoint{safe, shown_state, {}, none}));
  // The cursor rests on a wait node and no attempt is recorded, so there is no step to replay.
  // This round ends up disconnected and its session needs a decision.
  const auto on_wait = store_run(
      [](auto& e) {
        e.updated_at = "2026-01-01T00:00:02Z";
        e.cursor = {"call-x", "x", "pause"};
      },
      {{"pause", "等待", CaseNodeKind::Wait{5}}});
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

  // Made after all five sessions are stored, since its start-up is the recovery under test. The
  // call that follows also shows that the device conflict did not stop the application from
  // starting.
  IpcHarness h = harness();
  ASSERT_TRUE(h.call("get_test_session", R"({"sessionId":")" + safe.id.to_string() + "\"}").ok) << "start-up went on";

  EXPECT_EQ(runtime(safe.id).status, ExecutionStatus::Paused);
  // Stored at sequence 1, the repair writes the round once and leaves it at 2. The waiting and
  // paused rounds below are still at 1, which shows that they were not rewritten.
  EXPECT_EQ(runtime(safe.id).sequence, 2u);
  EXPECT_EQ(session(safe.id).status, model::TestSessionStatus::Paused);
  const auto safe_events = store::load_session_events(workspace(), safe.id).value();
  // ASSERT rather than EXPECT, because the lines below index the second event.
  ASSERT_EQ(safe_events.size(), 2u);
  EXPECT_EQ(safe_events[1].event_type, "read_only_step_replay_ready");
  EXPECT_EQ(*safe_events[1].details.at("message").if_string(),
            "只读步骤结果未知，将在继续会话时从最近可靠检查点自动重放。");

  EXPECT_EQ(runtime(on_wait.id).status, ExecutionStatus::PausedDisconnected);
  EXPECT_EQ(session(on_wait.id).status, model::TestSessionStatus::RecoveryRequired);
  EXPECT_EQ(event_types(on_wait.id), (std::vector<std::string>{"session_started", "application_interrupted"}));

  EXPECT_EQ(runtime(waiting.id).status, ExecutionStatus::WaitingManual);
  EXPECT_EQ(runtime(waiting.id).sequence, 1u);
  EXPECT_EQ(event_types(waiting.id), (std::vector<std::string>{"session_started"}));
  // The device conflict is reported and left to the operator; the first session keeps SER1.
  EXPECT_EQ(session(conflicting.id).status, model::TestSessionStatus::RecoveryRequired);
  // The manual task survives the conflict, so the work is still there once the operator has
  // settled which session gets the device.
  EXPECT_TRUE(runtime(conflicting.id).pending_manual_task);
  EXPECT_EQ(runtime(paused.id).sequence, 1u);
  EXPECT_EQ(event_types(paused.id), (std::vector<std::string>{"session_started"}));

  // Another session cannot take the device of the waiting one.
  ASSERT_TRUE(
      h.call("resolve_session_recovery", revision_args(on_wait.id, 1, R"(,"decision":"replay_case","operator":null)"))
          .ok);
  // The recovery decision above moved the session from revision 1 to 2, so this call carries 2. A
  // stale revision would be refused for that reason, and the device check would not be what is
  // tested.
  expect_command_error(
      h.call("resume_test_session",
             revision_args(on_wait.id, 2, R"(,"deviceSerial":"SER1","operator":null,"deviceChangeReason":"换机")")),
      "device_in_use", "设备 SER1 正由测试会话 " + waiting.id.to_string() + " 使用", false);
  EXPECT_EQ(session(on_wait.id).status, model::TestSessionStatus::Paused);
  EXPECT_EQ(h.finish(), 0);
}

// Follows two sessions through their end. `stuck` is closed by a recovery decision; `paused` goes
// through close, archive, unarchive and delete, and each successful change raises its revision by
// one, which the next call must quote.
TEST_F(SessionCommandsTest, RecoveryDecisionCloseArchiveAndDelete) {
  // The pending task is there to show that keeping the session incomplete also clears it from the
  // runtime state.
  const auto stuck = store_run([](auto& e) {
    e.status = ExecutionStatus::PausedDisconnected;
    e.pending_manual_task = manual_task("op");
  });
  const auto paused = store_run([](auto& e) { e.status = ExecutionStatus::Paused; });
  IpcHarness h = harness();
  // Revision 7 does not match the stored 1, so the decision is refused. The session stays at 1,
  // which the accepted call below relies on.
  expect_command_error(h.call("resolve_session_recovery",
                              revision_args(stuck.id, 7, R"(,"decision":"keep_incomplete","operator":null)")),
                       "session_stale", "测试会话已变化，请刷新后重试", false);
  expect_command_error(
      h.call("resolve_session_recovery", revision_args(paused.id, 1, R"(,"decision":"replay_case","operator":null)")),
      "recovery_not_required", "该测试会话当前不需要恢复处理", false);
  const HarnessAnswer kept = h.call("resolve_session_recovery",
                                    revision_args(stuck.id, 1, R"(,"decision":"keep_incomplete","operator":"李四")"));
  ASSERT_TRUE(kept.ok) << kept.line;
  EXPECT_EQ(kept.value.find("status")->as_string(), "closed_incomplete");
  EXPECT_EQ(u64(kept.value.find("revision")), 2u);
  EXPECT_EQ(kept.value.find("operator")->as_string(), "李四");
  const auto cancelled = runtime(stuck.id);
  EXPECT_EQ(cancelled.status, ExecutionStatus::Cancelled);
  EXPECT_FALSE(cancelled.pending_manual_task);
  // Kept for the end of the test, where this folder must still exist after the other session has
  // been deleted.
  const fs::path folder = root_ / run_folder(stuck.id);
  EXPECT_TRUE(fs::exists(folder / "result.json"));
  EXPECT_TRUE(fs::exists(folder / "report.html"));
  const auto events = store::load_session_events(workspace(), stuck.id).value();
  EXPECT_EQ(events.back().event_type, "recovery_kept_incomplete");
  EXPECT_EQ(events.back().operator_name, "李四");

  // Close a paused session; a closed one cannot be closed again.
  const HarnessAnswer closed = h.call("close_test_session", revision_args(paused.id, 1, R"(,"operator":null)"));
  ASSERT_TRUE(closed.ok) << closed.line;
  EXPECT_EQ(closed.value.find("status")->as_string(), "closed_incomplete");
  // No operator was sent with the close, so the name given at the start of the session stays.
  EXPECT_EQ(closed.value.find("operator")->as_string(), "张三");
  EXPECT_EQ(runtime(paused.id).status, ExecutionStatus::Cancelled);
  EXPECT_EQ(event_types(paused.id).back(), "session_closed_incomplete");
  // Revision 2 is the current one, so the refusal comes from the closed state and not from a stale
  // request.
  expect_command_error(h.call("close_test_session", revision_args(paused.id, 2, R"(,"operator":null)")),
                       "session_not_closable", "只有已暂停或等待恢复的会话可以结束", false);

  // Archive twice, unarchive, and delete only when archived.
  for (std::uint64_t revision : {2u, 3u}) {
    // Archiving an archived session is accepted and still counts as a change: revision 2 becomes
    // 3, then 3 becomes 4, and two session_archived events are logged.
    const HarnessAnswer archived =
        h.call("archive_test_session", revision_args(paused.id, revision, R"(,"archived":true)"));
    ASSERT_TRUE(archived.ok) << archived.line;
    EXPECT_TRUE(archived.value.find("archived_at")->is_string());
  }
  ASSERT_TRUE(h.call("archive_test_session", revision_args(paused.id, 4, R"(,"archived":false)")).ok);
  // The refusal leaves the revision at 5, so the archive call after it quotes 5 as well and brings
  // it to 6.
  expect_command_error(h.call("delete_test_session", revision_args(paused.id, 5)), "session_delete_requires_archive",
                       "永久删除前必须先归档测试会话", false);
  ASSERT_TRUE(h.call("archive_test_session", revision_args(paused.id, 5, R"(,"archived":true)")).ok);
  EXPECT_EQ(event_types(paused.id),
            (std::vector<std::string>{"session_started", "session_closed_incomplete", "session_archived",
                                      "session_archived", "session_unarchived", "session_archived"}));

  const fs::path evidence = root_ / run_folder(paused.id);
  // The staging folder is a sibling of the evidence folder, and its name carries two ids. They are
  // equal here because the session and its execution share one id.
  const fs::path staging =
      evidence.parent_path() / (".vessamond-deleting-" + paused.id.to_string() + "-" + paused.id.to_string());
  wait_reports_idle(paused.id);
  // Occupying the staging name beforehand makes the delete fail before the evidence is moved; the
  // check below finds the evidence directory still in its place.
  fs::create_directories(staging);
  expect_command_error(h.call("delete_test_session", revision_args(paused.id, 6)), "session_delete_staging",
                       "删除暂存目录已存在：" + staging.string(), true);
  EXPECT_TRUE(fs::is_directory(evidence / "evidence"));
  // fs::remove takes away an empty directory but not a filled one, so this also relies on the
  // refused delete having put nothing in staging. Revision 6 then works again, as the failure did
  // not change the session.
  fs::remove(staging);
  const HarnessAnswer deleted = h.call("delete_test_session", revision_args(paused.id, 6));
  ASSERT_TRUE(deleted.ok) << deleted.line;
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_FALSE(fs::exists(evidence));
  EXPECT_FALSE(store::load_stored_test_session(workspace(), paused.id).value());
  EXPECT_FALSE(store::load_stored_execution(workspace(), paused.id).value());
  EXPECT_TRUE(fs::exists(folder)) << "the other session's folder stays";
  EXPECT_EQ(h.finish(), 0);
}

// Unlike revision_args, this quotes the execution's sequence, not the session's revision, together
// with the task the caller believes is waiting. `rest` again needs its leading comma.
std::string task_args(const model::ExecutionSnapshot& e, std::uint64_t sequence, const Uuid& task,
                      std::string rest = "") {
  return R"({"executionId":")" + e.id.to_string() + R"(","expectedSequence":)" + std::to_string(sequence) +
         R"(,"taskId":")" + task.to_string() + "\"" + rest + "}";
}

// The two sessions wait on different devices so that start-up leaves both waiting. One accepts
// evidence of either kind tried here, the other files alone.
TEST_F(SessionCommandsTest, EvidenceIsUploadedAndCapturedOnTheDevice) {
  const auto waiting = store_run([](auto& e) { waiting_serial(e, "SER1"); });
  const auto files_only = store_run([](auto& e) {
    waiting_serial(e, "SER2");
    e.pending_manual_task->evidence_policy.allowed_kinds = {model::EvidenceKind::File};
  });
  const Uuid task = waiting.pending_manual_task->id;
  test_support::FakeAdb adb;
  adb.devices("SER1\tdevice product:p model:M transport_id:3\nSER2\tdevice product:p model:M transport_id:4\n");
  // The fake's folder comes first in the search path, so it is found before an adb installed in
  // the system folders.
  IpcHarness h = harness(adb.tools().string() + ":/usr/bin:/bin");
  // `bytes` is the text of a JSON array, such as "[1,2,3]", and is pasted in unquoted.
  const auto upload = [&](std::uint64_t sequence, const char* bytes, const char* name = "photo.JPG") {
    return h.call("add_manual_evidence", task_args(waiting, sequence, task,
                                                   std::string(R"(,"kind":"file","label":"照片","fileName":")") + name +
                                                       R"(","mediaType":"image/jpeg","bytes":)" + bytes));
  };
  expect_command_error(upload(9, "[1,2,3]"), "execution_stale", "执行状态已变化，请刷新后重新添加证据", false);
  expect_command_error(upload(1, "[]"), "manual_evidence_empty", "证据文件不能为空", false);
  // The byte list is empty here too, yet the answer is about the kind. The kind is thus checked
  // before the content, and this request cannot pass as the empty-file case above.
  expect_command_error(
      h.call("add_manual_evidence",
             task_args(files_only, 1, files_only.pending_manual_task->id,
                       R"(,"kind":"screenshot","label":"","fileName":"a.png","mediaType":"image/png","bytes":[])")),
      "manual_evidence_kind", "该人工任务不接受这种证据类型", false);

  // Sequence 1 is still current because the refused uploads changed nothing. This one is stored
  // and moves the round to 2.
  const HarnessAnswer added = upload(1, "[1,2,3]");
  ASSERT_TRUE(added.ok) << added.line;
  const json::Value& artifact = *added.value.find("artifact");
  const std::string id = artifact.find("id")->as_string();
  // The stored name is the artifact's id plus the extension of the uploaded file, with its
  // capitals kept: photo.JPG becomes <id>.JPG.
  EXPECT_EQ(artifact.find("relative_path")->as_string(), "evidence/" + id + ".JPG");
  EXPECT_EQ(u64(artifact.find("byte_size")), 3u);
  EXPECT_EQ(artifact.find("sha256")->as_string(), sha256_hex(std::string("\x01\x02\x03", 3)));
  EXPECT_EQ(u64(added.value.find("execution")->find("sequence")), 2u);
  const fs::path folder = root_ / run_folder(waiting.id);
  EXPECT_EQ(test_support::read_whole(folder / "evidence" / (id + ".JPG")), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(runtime(waiting.id).evidence.size(), 1u);

  expect_command_error(
      h.call("capture_manual_screenshot", task_args(files_only, 1, files_only.pending_manual_task->id)),
      "manual_evidence_kind", "该人工任务不接受设备截图", false);
  // Quotes sequence 2, left by the upload. The capture adds a second artifact and moves the round
  // to 3, which is checked at the end.
  const HarnessAnswer shot = h.call("capture_manual_screenshot", task_args(waiting, 2, task));
  ASSERT_TRUE(shot.ok) << shot.line;
  const json::Value& png = *shot.value.find("artifact");
  EXPECT_EQ(png.find("kind")->as_string(), "screenshot");
  EXPECT_EQ(png.find("label")->as_string(), "设备截图");
  EXPECT_EQ(png.find("media_type")->as_string(), "image/png");
  const std::string png_path = png.find("relative_path")->as_string();
  EXPECT_EQ(png_path, "evidence/" + png.find("id")->as_string() + ".png");
  EXPECT_EQ(test_support::read_whole(folder / png_path), "\x89PNG\r\n\x1a\nfake");
  bool removed = false;
  for (const auto& run : adb.runs()) {
    const auto& a = run.argv;
    // The size test must come first, as it guards the access to a[5]. The two leading arguments
    // are not compared; what matters is an rm run in the device shell on the screenshot's
    // temporary path.
    if (a.size() >= 6 && a[2] == "shell" && a[3] == "rm" && a[5].starts_with("/data/local/tmp/vessamond-screenshot-"))
      removed = true;
  }
  EXPECT_TRUE(removed) << "the device file is removed after the pull";
  EXPECT_EQ(runtime(waiting.id).sequence, 3u);
  EXPECT_EQ(h.finish(), 0);
}

// Two executions are stored from the same steps A, B, C, D. Deferring A in one must rewrite the
// order in that execution's own copy of the graph and leave the other as it was.
TEST_F(SessionCommandsTest, DeferredOrderIsStoredForItsExecutionAlone) {
  const auto manual = [](std::string id) { return step(std::move(id), "manual.task"); };
  const std::vector<model::CaseNode> steps = {manual("A"), manual("B"), manual("C"), step("D", "host.shell.execute")};
  const auto waiting = store_run(
      [](auto& e) {
        waiting_serial(e, "SER1");
        e.pending_manual_task = manual_task("A");
        // With one attachment required, the submission below with an empty evidence_ids list is
        // refused, and the task stays open for the calls that follow.
        e.pending_manual_task->evidence_policy.minimum_attachments = 1;
        e.cursor = {"call-x", "x", "A"};
      },
      steps);
  const auto sharing = store_run([](auto&) {}, steps);
  const Uuid task = waiting.pending_manual_task->id;
  IpcHarness h = harness();
  expect_command_error(
      h.call("submit_manual_task", R"({"executionId":")" + waiting.id.to_string() +
                                       R"(","expectedSequence":1,"submission":{"task_id":")" + task.to_string() +
                                       R"(","outcome":"PASS","value":{"type":"null"},"comment":"","evidence_ids":[],)"
                                       R"("submitted_at":"2026-01-01T00:02:00Z"}})"),
      "manual_evidence_required", "该任务至少需要 1 个证据附件", false);
  // A is the first manual step, so there is no earlier one to return to.
  expect_command_error(h.call("go_to_previous_manual_task", task_args(waiting, 1, task)), "manual_previous_unavailable",
                       "当前人工项不能返回上一个测试项", false);
  // The task id is right but sequence 2 is ahead of the stored 1, and that alone makes the request
  // stale.
  expect_command_error(h.call("defer_manual_task", task_args(waiting, 2, task)), "manual_task_stale",
                       "人工任务已变化，请刷新后重试", false);
  const HarnessAnswer deferred = h.call("defer_manual_task", task_args(waiting, 1, task));
  ASSERT_TRUE(deferred.ok) << deferred.line;
  EXPECT_EQ(u64(deferred.value.find("sequence")), 2u);
  EXPECT_TRUE(deferred.value.find("pending_manual_task")->is_null());
  ASSERT_EQ(h.finish(), 0);

  // Walks the edges from "start" and appends each target, so the result is the order a run would
  // follow, whatever the order of the edge list. It ends when no edge leaves the last node, so the
  // graph must have no cycle.
  const auto order = [](const model::ExecutionSnapshot& e) {
    std::vector<std::string> ids{"start"};
    const auto& edges = e.scenario.cases.at("x").case_definition.graph.edges;
    for (bool more = true; more;) {
      more = false;
      for (const auto& edge : edges) {
        if (edge.from == ids.back()) {
          ids.push_back(edge.to);
          more = true;
          break;
        }
      }
    }
    return ids;
  };
  // A goes behind the last of the adjoining manual steps and not to the end of the case: start, A,
  // B, C, D, end becomes start, B, C, A, D, end. D, which is not manual, keeps its place.
  EXPECT_EQ(order(runtime(waiting.id)), (std::vector<std::string>{"start", "B", "C", "A", "D", "end"}));
  EXPECT_EQ(order(*store::load_stored_execution(workspace(), waiting.id).value()),
            (std::vector<std::string>{"start", "B", "C", "A", "D", "end"}));
  EXPECT_EQ(order(runtime(sharing.id)), (std::vector<std::string>{"start", "A", "B", "C", "D", "end"}));
}

// A pause read at one task that gets the round's lock only after that task was answered and the
// round went on to wait at the next one: refused as stale, the next task still waits with the
// answer kept. (The pause decides under the lock; the lock is held here while the round moves.)
TEST_F(SessionCommandsTest, APauseSentToOneTaskDoesNotPauseTheNext) {
  // This test calls the pause coroutine directly on its own io context instead of going through
  // the harness, because it has to hold the round's lock itself while the pause is under way.
  const auto manual = [](std::string id) { return step(std::move(id), "manual.task"); };
  const auto waiting = store_run(
      [](auto& e) {
        waiting_serial(e, "SER1");
        e.pending_manual_task = manual_task("m1");
        e.cursor = {"call-x", "x", "m1"};
      },
      {manual("m1"), manual("m2")});
  desktop::test::NoWindows app;
  boost::asio::io_context io;
  // The guard keeps io.run() from returning while no work is queued, for example between the lock
  // being taken and the pause being started.
  auto work = boost::asio::make_work_guard(io);
  boost::asio::thread_pool pool{1};
  // Held in an optional so that the state can be destroyed at a chosen point, while the io context
  // and the pool that it has executors for are still alive.
  std::optional<desktop::AppState> state;
  {
    auto made = desktop::setup_workspace(data_, app, desktop::RuntimeHandles{io.get_executor(), pool.get_executor()});
    ASSERT_TRUE(made) << made.error();
    state.emplace(std::move(*made));
  }
  std::thread runner([&] { io.run(); });
  const std::uint64_t revision = session(waiting.id).revision;

  std::optional<desktop::RoundLocks::Held> held;
  std::promise<void> locked;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        held.emplace(co_await state->run.round_locks.lock(waiting.id, io.get_executor()));
        locked.set_value();
      },
      boost::asio::detached);
  // The pause must not start until the lock is held; otherwise it could take the lock first and
  // pause m1.
  locked.get_future().wait();
  std::promise<desktop::CommandResult<model::TestSessionSnapshot>> paused;
  boost::asio::co_spawn(
      io, desktop::pause_test_session(waiting.id, revision, std::nullopt, *state),
      [&](std::exception_ptr, desktop::CommandResult<model::TestSessionSnapshot> r) { paused.set_value(r); });
  // The pause reads the round at m1, then waits for the lock; meanwhile m1 is answered and the
  // round waits at m2 (the revision stays).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto at_m2 = runtime(waiting.id);
  at_m2.pending_manual_task = manual_task("m2");
  at_m2.cursor = {"call-x", "x", "m2"};
  // Two steps forward, one for the answer and one for the new wait: 1 becomes 3. The checked save
  // is given the old sequence, 1, as the value it must still find in the store.
  at_m2.sequence += 2;
  EXPECT_TRUE(desktop::save_execution_state_checked(workspace(), at_m2, waiting.sequence, false).value());
  // The lock is released on the io thread, where it was taken. The pause can then go on and
  // compare what it read with the round as it is now.
  boost::asio::post(io, [&] { held.reset(); });
  const auto answer = paused.get_future().get();
  // These checks are EXPECT and not ASSERT, because an early return would skip the join below, and
  // destroying a thread that is still joinable ends the whole program.
  EXPECT_FALSE(answer) << "the pause took m2";
  EXPECT_EQ(answer ? "" : answer.error().code, "session_stale");
  const auto now = runtime(waiting.id);
  EXPECT_EQ(now.status, ExecutionStatus::WaitingManual);
  EXPECT_EQ(now.pending_manual_task ? now.pending_manual_task->node_id : "", "m2");
  EXPECT_EQ(session(waiting.id).revision, revision);
  // The state goes first, while its executors still work. Then the guard is dropped and the
  // context stopped, so that run() returns and the thread can be joined; the pool is joined last.
  state.reset();
  work.reset();
  io.stop();
  runner.join();
  pool.join();
}

}  // namespace
}  // namespace vessamond
