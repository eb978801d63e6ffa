// The execution driver and its hooks, in-process: published cases run on the fake adb and
// the host shell against a real workspace, archive folder and report worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixtures.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/run/execution_reads.hpp"
#include "vessamond/desktop/run/hooks.hpp"
#include "vessamond/desktop/run/pause_cleanup.hpp"
#include "vessamond/desktop/run/previews.hpp"
#include "vessamond/desktop/run/start.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"
#include "vessamond/store/archive_settings.hpp"

namespace vessamond::desktop::test {
namespace {

using model::ConclusionStatus;
using model::ExecutionStatus;

// The run's end is checked in the returned snapshot, the deltas, the stored rows and the report
// folder, so a change to how a run ends must keep all four in agreement.
TEST_F(DriverTest, CompletedRunIsSavedWithItsLastEventAndReport) {
  const auto definition = chain_case("两次读取", {{"shell", host_shell("echo hello")},
                                                  {"model", property_read("ro.product.model")},
                                                  {"build", property_read("ro.build.id")}});
  const auto execution = store_run(direct_scenario(definition), "SER1");
  const auto ended = drive(execution);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Completed);
  ASSERT_TRUE(ended->conclusion);
  EXPECT_EQ(ended->conclusion->status, ConclusionStatus::Pass) << ended->conclusion->details;

  // One getprop listing of the whole device answers both property reads.
  EXPECT_EQ(getprop_listings(), 1u);

  const auto deltas = app_.deltas();
  // The second argument is the sequence expected of the first delta. A later test passes
  // hook.sequence + 1 for a resumed run in the same way.
  expect_gapless(deltas, 2);
  const auto& last = deltas.back();
  EXPECT_EQ(last.status, ExecutionStatus::Completed);
  EXPECT_EQ(last.cursor, model::ExecutionCursor{});
  ASSERT_TRUE(last.changed_case);
  EXPECT_EQ(last.changed_case->instance_id, kDirectCaseInstanceId);
  EXPECT_EQ(last.sequence, ended->sequence);
  // The condition i + 1 < size leaves out the last delta and also holds for an empty list, where
  // size - 1 would wrap around. Completed may thus appear in the final delta and in no earlier
  // one.
  for (std::size_t i = 0; i + 1 < deltas.size(); ++i) EXPECT_NE(deltas[i].status, ExecutionStatus::Completed);

  const auto saved = stored(execution.id);
  EXPECT_EQ(saved.status, ExecutionStatus::Completed);
  EXPECT_EQ(saved.sequence, last.sequence);
  ASSERT_EQ(saved.cases.size(), 1u);
  EXPECT_EQ(saved.cases[0].operations.size(), 3u);
  // The last delta carries the raw values of the run view.
  const auto& ops = last.changed_case->operations;
  // The count is asserted before the indexing below. Operations stand in chain order: 0 is the
  // shell step, 1 the model read and 2 the build read.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1].result.value, RuntimeValue::string("Pixel"));
  EXPECT_EQ(ops[2].result.value, RuntimeValue::string("B1"));
  EXPECT_EQ(session_events(execution.id), (std::vector<std::string>{"session_started", "round_completed"}));
  EXPECT_EQ(session(execution.id).status, model::TestSessionStatus::Completed);
  // Storing a run for SER1 creates one lease, as the start failure test counts, so zero here means
  // that the drive gave the device back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_leases"), 0);
  // shell.execute is not replay-safe: its attempt row was started and then completed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_attempts WHERE status='completed'"), 1);
  EXPECT_FALSE(registered(execution.id));

  // The report comes from a worker that runs apart from the drive, so its folder is waited for. An
  // empty path means that none came.
  const auto folder = wait_for_report(execution.id);
  ASSERT_FALSE(folder.empty()) << "no report";
  // A missing file becomes an empty string, so it shows up as a failed search below and not as a
  // bad access.
  const auto result = read_file(folder / "result.json").value_or("");
  EXPECT_NE(result.find("\"status\": \"completed\""), std::string::npos);
  EXPECT_NE(read_file(folder / "report.html").value_or("").find("两次读取"), std::string::npos);
}

// The counterpart of the three-step run above: two property reads share one getprop listing, while
// a single read is answered without any, so the count stays at 0.
TEST_F(DriverTest, OnePropertyReadTakesNoDeviceSnapshot) {
  const auto definition = chain_case("一次读取", {{"model", property_read("ro.product.model")}});
  const auto ended = drive(store_run(direct_scenario(definition), "SER1"));
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Completed);
  EXPECT_EQ(getprop_listings(), 0u);
}

TEST_F(DriverTest, ManualWaitStopsTheRunAndTheAnswerFinishesIt) {
  const auto definition =
      chain_case("人工确认", {{"ask", manual_task("请确认屏幕点亮")}, {"after", host_shell("echo done")}});
  // Neither step needs a device, so the run is stored without a serial.
  const auto execution = store_run(direct_scenario(definition), std::nullopt);
  const auto waiting = drive(execution);
  ASSERT_TRUE(waiting) << waiting.error().message;
  EXPECT_EQ(waiting->status, ExecutionStatus::WaitingManual);
  ASSERT_TRUE(waiting->pending_manual_task);
  EXPECT_EQ(waiting->pending_manual_task->node_id, "ask");

  // The driver's own delta repeats the hook's sequence; nothing after the wait is raised.
  const auto deltas = app_.deltas();
  // Two deltas at least are needed, because the code below reads the last one and the one before
  // it.
  ASSERT_GE(deltas.size(), 2u);
  // The last delta is left out because it repeats a sequence. With sequences 2, 3, 4, 4 the check
  // sees 2, 3, 4, whereas the full list would fail it.
  expect_gapless(std::vector(deltas.begin(), deltas.end() - 1), 2);
  const auto& hook = deltas[deltas.size() - 2];
  const auto& end = deltas.back();
  EXPECT_EQ(hook.status, ExecutionStatus::WaitingManual);
  EXPECT_EQ(end.sequence, hook.sequence);
  EXPECT_EQ(end.status, ExecutionStatus::WaitingManual);
  EXPECT_EQ(end.cursor.case_node_id, "ask");
  EXPECT_EQ(waiting->sequence, hook.sequence);
  // A waiting run keeps no entry in the registry. Whatever the continuation needs must therefore
  // come from the stored state, which is what the second half of the test uses.
  EXPECT_FALSE(registered(execution.id));
  EXPECT_EQ(session(execution.id).status, model::TestSessionStatus::WaitingManual);
  // The wait adds no session event; it shows in the session's status alone.
  EXPECT_EQ(session_events(execution.id), (std::vector<std::string>{"session_started"}));

  // The answer, as the submission records it, and the run spawned again from the stored state.
  auto resumed = stored_runtime(execution.id);
  ASSERT_EQ(resumed.cases.size(), 1u);
  model::OperationExecutionRecord answer;
  answer.case_instance_id = std::string(kDirectCaseInstanceId);
  answer.node_id = "ask";
  answer.operation_id = "manual.task";
  answer.attempt = 1;
  // The answer names the pending task by its id as well as by case and node, which ties it to this
  // particular wait.
  answer.manual_task_id = resumed.pending_manual_task->id;
  answer.result.success = true;
  answer.result.value = RuntimeValue::boolean(true);
  // The answer is an ordinary operation record appended to the case. The next drive must take it
  // as the result of "ask" and go on to "after" instead of asking again.
  resumed.cases[0].operations.push_back(answer);
  // The deltas of the first drive are dropped, so the sequence check below sees those of the
  // resumed run alone.
  app_.clear();
  const auto ended = drive(resumed);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Completed);
  EXPECT_FALSE(ended->pending_manual_task);
  // Numbering goes on across the two drives: if the wait was published as 4, the first delta after
  // the answer must be 5.
  expect_gapless(app_.deltas(), hook.sequence + 1);
  // There is still a single session_started: continuing after an answer does not count as a new
  // start.
  EXPECT_EQ(session_events(execution.id), (std::vector<std::string>{"session_started", "round_completed"}));
  EXPECT_FALSE(wait_for_report(execution.id).empty());
}

// The records as a receiver of the deltas holds them: a carried record replaces the one of its
// instance id.
std::vector<model::CaseExecutionRecord> live_cases(const std::vector<model::ExecutionProgressDelta>& deltas) {
  std::vector<model::CaseExecutionRecord> cases;
  for (const auto& delta : deltas) {
    // A delta without a record leaves the list as it stands. The receiver then holds an older
    // record for a while, until a later delta carries the case again.
    if (delta.changed_case) model::upsert_case_record(cases, *delta.changed_case);
  }
  return cases;
}

TEST_F(DriverTest, AReceiverOfPacedDeltasEndsWithTheStoredRecordAndTheTask) {
  struct Row {
    const char* name;
    bool ends_waiting;
  };
  for (const Row row : {Row{"completed", false}, Row{"manual wait", true}}) {
    SCOPED_TRACE(row.name);
    // Both rows use the same recorder, so the first row's deltas must go before the second run
    // starts.
    app_.clear();
    std::vector<std::pair<std::string, model::OperationSpec>> steps;
    // Forty short steps give the driver many chances to leave a record out of a delta. The test
    // does not fix which deltas carry one, just that the receiver ends with the right record.
    for (int i = 0; i < 40; ++i) {
      steps.emplace_back("s" + std::to_string(i),
                         operation("path.exists", {{"target", text("host")}, {"path", text("/")}}));
    }
    if (row.ends_waiting) steps.emplace_back("ask", manual_task("请确认"));
    const auto execution = store_run(direct_scenario(chain_case("许多步骤", std::move(steps))), std::nullopt);
    const auto ended = drive(execution);
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_EQ(ended->status, row.ends_waiting ? ExecutionStatus::WaitingManual : ExecutionStatus::Completed);

    const auto deltas = app_.deltas();
    // In the waiting row the driver's closing delta repeats the hook's sequence and is cut off
    // before the check. A completed run has no such repeat, so its whole list is checked.
    expect_gapless(row.ends_waiting ? std::vector(deltas.begin(), deltas.end() - 1) : deltas, 2);
    const auto live = live_cases(deltas);
    // All the carried records have one instance id, so replacing by id must leave a single entry
    // however many deltas carried it.
    ASSERT_EQ(live.size(), 1u);
    if (row.ends_waiting) {
      // The wait's delta carries the waiting record and the task, as stored.
      const auto& wait = deltas[deltas.size() - 2];
      ASSERT_TRUE(wait.changed_case);
      ASSERT_TRUE(wait.pending_manual_task);
      const auto runtime = stored_runtime(execution.id);
      // The whole record is compared here, so any field that the wait's delta changed or dropped
      // would fail the test.
      EXPECT_EQ(*wait.changed_case, runtime.cases.at(0));
      EXPECT_EQ(live[0], runtime.cases.at(0));
      EXPECT_EQ(wait.pending_manual_task, runtime.pending_manual_task);
    } else {
      ASSERT_EQ(ended->cases.size(), 1u);
      // For the completed run the conclusion, the number of operations and the last node are
      // compared. The steps are s0 to s39, so a receiver left with a held-back record would lack
      // the last ones.
      EXPECT_EQ(live[0].conclusion, ended->cases[0].conclusion);
      ASSERT_EQ(live[0].operations.size(), ended->cases[0].operations.size());
      EXPECT_EQ(live[0].operations.back().node_id, "s39");
    }
  }
}

TEST(RecordPacingTest, ARecordIsCarriedFirstThenOncePerIntervalAndAlwaysWithAConclusion) {
  using Clock = RecordPacing::Clock;
  const Clock::time_point t0{};
  // Time is passed in as offsets from a fixed point, so no step waits and the result does not
  // depend on the machine's speed.
  const auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };
  model::CaseExecutionRecord a;
  a.instance_id = "a";
  model::CaseExecutionRecord b;
  b.instance_id = "b";
  model::CaseExecutionRecord a_ended = a;
  // The copy keeps the instance id "a", so it falls under the same interval as a. The conclusion
  // is the one difference between them.
  a_ended.conclusion = model::ConclusionRecord{};
  struct Step {
    const model::CaseExecutionRecord* record;
    int ms;
    bool carried;
  };
  const int interval = static_cast<int>(RecordPacing::kInterval.count());
  // The rows build on each other, so their order matters. The refused tries at 1 and interval - 1
  // do not restart the interval: a was carried at 0 and is due again at interval exactly. After
  // that it is refused at interval + 3, just 3 ms after its last carrying.
  const Step steps[] = {
      {&a, 0, true},                   // never sent
      {&a, 1, false},                  // within the interval
      {&b, 2, true},                   // another case's first
      {&a, interval - 1, false},       // still within
      {&a, interval, true},            // the interval has passed
      {&b, interval + 2, true},        // b's own interval has passed too
      {&a, interval + 3, false},       //
      {&a_ended, interval + 4, true},  // a conclusion is never held back
      {&a_ended, interval + 5, true},  //
  };
  RecordPacing pacing;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // carry changes the pacing state when it answers true, so it must be called once per step and
    // in this order.
    EXPECT_EQ(pacing.carry(*steps[i].record, at(std::chrono::milliseconds(steps[i].ms))), steps[i].carried)
        << "step " << i;
  }
  // A record sent otherwise (a manual wait's) starts its interval too.
  pacing.sent("b", at(std::chrono::milliseconds(3 * interval)));
  // b was last carried at interval + 2, which is 2 * interval - 1 before this moment, so by that
  // time alone it would be due. The refusal can come only from the sent call 1 ms earlier.
  EXPECT_FALSE(pacing.carry(b, at(std::chrono::milliseconds(3 * interval + 1))));
}

TEST_F(DriverTest, InvalidFrozenScenarioEndsInError) {
  auto scenario = direct_scenario(chain_case("无效", {{"shell", host_shell("echo never")}}));
  scenario.scenario.graph.edges.clear();  // the conclusion can no longer be reached
  const auto execution = store_run(std::move(scenario), std::nullopt);
  const auto ended = drive(execution);
  // An invalid case is an outcome of the run, so drive returns a snapshot with status Error. A run
  // that cannot start, as with a missing archive row further down, returns a CommandError instead.
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Error);
  ASSERT_TRUE(ended->conclusion);
  EXPECT_EQ(ended->conclusion->status, ConclusionStatus::Error);
  EXPECT_EQ(ended->conclusion->summary, "执行异常");
  // Only the prefix is fixed; the text after it is the validation's own and is printed if the
  // check fails.
  EXPECT_TRUE(ended->conclusion->details.starts_with("核例无效：")) << ended->conclusion->details;
  EXPECT_EQ(ended->conclusion->expected, std::nullopt);
  // The run ends before any case record is made, which is also why its one delta carries none.
  EXPECT_TRUE(ended->cases.empty());
  EXPECT_EQ(session_events(execution.id), (std::vector<std::string>{"session_started", "round_error"}));
  // The end's own delta is the only one: no step ran.
  ASSERT_EQ(app_.deltas().size(), 1u);
  EXPECT_FALSE(app_.deltas()[0].changed_case);
}

TEST_F(DriverTest, ScenarioTimeLimitStopsTheOperationInProgress) {
  auto scenario = direct_scenario(chain_case("超时", {{"slow", host_shell("sleep 30")}}));
  // The step would sleep for 30 seconds and the scenario allows 1.5, so the limit falls inside the
  // operation and not between two steps.
  scenario.scenario.total_timeout_ms = 1500;
  const auto execution = store_run(std::move(scenario), std::nullopt);
  const auto ended = drive(execution);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Error);
  ASSERT_TRUE(ended->conclusion);
  EXPECT_EQ(ended->conclusion->details, "核例执行超过 1500 毫秒");
  // The conclusion names the step that was in progress, while the cursor is already reset. After
  // the end, this field is where to look for the place of the failure.
  EXPECT_EQ(ended->conclusion->failed_node_id, "slow");
  EXPECT_EQ(ended->cursor, model::ExecutionCursor{});
  // The attempt row of the abandoned step is closed with the run's end: an ended execution
  // keeps no attempt "started".
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_attempts WHERE status='started'"), 0);
  // The abandoned attempt is marked completed but has no result. A NULL result_json is thus what
  // tells it from an attempt that ran to its end.
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_attempts WHERE status='completed' AND result_json IS NULL"), 1);
}

TEST_F(DriverTest, CancelledHandOverEndsCancelled) {
  auto execution = store_run(direct_scenario(chain_case("取消", {{"shell", host_shell("echo x")}})), std::nullopt);
  execution.status = ExecutionStatus::Cancelled;
  // Status and conclusion are changed in the copy handed to the driver, not in the stored row. The
  // old conclusion is there to show that a cancelled end drops whatever conclusion it was given.
  execution.conclusion = execution_error_conclusion("旧结论", std::nullopt);
  const auto ended = drive(execution);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Cancelled);
  EXPECT_FALSE(ended->conclusion);
  EXPECT_EQ(session_events(execution.id), (std::vector<std::string>{"session_started", "round_cancelled"}));
}

// A delete that commits after the start's commit and after the driver found the archive row,
// but before the driver registered its cancel flag, raises no flag: the driver learns of it
// from the folder fence and runs no step.
TEST_F(DriverTest, ARunWhoseExecutionADeleteTookAsItStartedRunsNoStep) {
  // The step's command would create this file, so its absence shows that the shell was never run,
  // whatever the driver returns.
  const auto marker = dir_.path() / "ran";
  auto execution = store_run(
      direct_scenario(chain_case("删除", {{"shell", host_shell("touch '" + marker.string() + "'")}})), std::nullopt);
  // This stands for the finished delete. It comes before the drive, when no cancel flag exists
  // yet, so the fence is the driver's one source for it.
  state_.store.folder_fence->close({execution.id}).deleted();
  const auto ended = drive(execution);
  // This check does not stop the test, so a step that ran is reported together with a wrong return
  // value.
  EXPECT_FALSE(fs::exists(marker)) << "a step ran";
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, "execution") << ended.error().message;
  EXPECT_FALSE(registered(execution.id));
}

TEST_F(DriverTest, StartFailureIsSettledAsErrorAndFreesTheDevice) {
  const auto execution =
      store_run(direct_scenario(chain_case("无目录", {{"model", property_read("ro.product.model")}})), "SER1");
  // The lease is counted before the failure, so the zero at the end shows that it was released and
  // not that it never existed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_leases"), 1);
  // Without its archive row the run has no place to save to, and the driver must fail before its
  // first step.
  ASSERT_TRUE(store::open_store_connection(state_.store)
                  ->execute("DELETE FROM execution_archives WHERE execution_id='" + execution.id.to_string() + "'"));
  const auto ended = drive(execution);
  ASSERT_FALSE(ended);
  // The failure is told twice: the caller gets this error, and the same text becomes the details
  // of the stored conclusion, so the run does not stay running.
  EXPECT_EQ(ended.error(), (CommandError{"archive_location", kArchiveLocationMissing, false}));
  const auto saved = stored(execution.id);
  EXPECT_EQ(saved.status, ExecutionStatus::Error);
  ASSERT_TRUE(saved.conclusion);
  EXPECT_EQ(saved.conclusion->details, kArchiveLocationMissing);
  EXPECT_NE(session(execution.id).status, model::TestSessionStatus::Running);
  EXPECT_EQ(session_events(execution.id), (std::vector<std::string>{"session_started", "round_error"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_leases"), 0);
  EXPECT_FALSE(registered(execution.id));
}

TEST_F(DriverTest, PauseRequestedDuringACaseEndsPausedAtTheNextStep) {
  const auto gate = dir_.path() / "go";
  const auto definition = chain_case("暂停", {{"hold", gated_step(gate)}});
  const auto execution = store_run(direct_scenario(definition), "SER1");
  // The run is spawned on the runtime and not awaited, because the test has to act while it is in
  // progress.
  auto future = boost::asio::co_spawn(runtime_.executor(), drive_execution(execution, state_), boost::asio::use_future);
  // The pause flag is looked up with at() below, which throws when the entry is missing, so the
  // registration must have happened first.
  ASSERT_TRUE(wait_registered(execution.id));
  // The pause must land inside the case: wait until the case has reached its holding step.
  const auto in_case = [&] {
    const auto sent = app_.deltas();
    return std::any_of(sent.begin(), sent.end(), [](const auto& d) { return d.cursor.case_node_id == "hold"; });
  };
  // 1200 tries of 50 ms give the case about a minute to reach its step. The assertion after the
  // loop tells a timeout from success.
  for (int i = 0; i < 1200 && !in_case(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(in_case()) << "the case never started";
  (*state_.run.execution_pause_flags.lock())->at(execution.id)->store(true);
  // The gate opens after the flag is set. In the other order the one-step case could complete
  // before the driver had a pause to see.
  open_gate(gate);
  // The bounded wait comes before get(), which would block without end if the driver hung.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const auto ended = future.get();
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Paused);
  // A pause is no result, so there is no conclusion, and the cursor stays on the case. Ends such
  // as Completed and Error reset it.
  EXPECT_FALSE(ended->conclusion);
  EXPECT_EQ(ended->cursor.case_instance_id, kDirectCaseInstanceId);  // kept for the resume
  const auto runtime = stored_runtime(execution.id);
  EXPECT_EQ(runtime.status, ExecutionStatus::Paused);
  ASSERT_EQ(runtime.cases.size(), 1u);
  EXPECT_EQ(runtime.cases[0].operations.at(0).result.stdout_text, "");  // the runtime form itself
  EXPECT_EQ(session_events(execution.id), (std::vector<std::string>{"session_started", "session_paused"}));
  // A paused run does not keep its device; the lease is given back as at a final end.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_leases"), 0);
  EXPECT_EQ(app_.deltas().back().status, ExecutionStatus::Paused);
  EXPECT_FALSE(registered(execution.id));
}

TEST_F(DriverTest, TheEndOfARunLeavesTheEntriesOfANewerRun) {
  const auto gate = dir_.path() / "go";
  const auto definition = chain_case("交接", {{"hold", gated_step(gate)}});
  const auto execution = store_run(direct_scenario(definition), std::nullopt);
  auto future = boost::asio::co_spawn(runtime_.executor(), drive_execution(execution, state_), boost::asio::use_future);
  ASSERT_TRUE(wait_registered(execution.id));
  // A resume committed meanwhile has registered a run of its own.
  const auto newer_state = std::make_shared<RunningExecution>(runtime_.executor(), execution);
  // Both entries are replaced while the step is still held at the gate, so the old run is sure to
  // find the newer ones when it ends.
  const auto newer_pause = std::make_shared<std::atomic<bool>>(false);
  (*state_.run.execution_states.lock())->insert_or_assign(execution.id, newer_state);
  (*state_.run.execution_pause_flags.lock())->insert_or_assign(execution.id, newer_pause);
  open_gate(gate);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const auto ended = future.get();
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Completed);
  // The pointers are compared, not their contents: a run that ends may remove an entry only if it
  // is its own. Erasing by execution id alone would take away the newer run's state and pause
  // flag.
  EXPECT_EQ((*state_.run.execution_states.lock())->at(execution.id), newer_state);
  EXPECT_EQ((*state_.run.execution_pause_flags.lock())->at(execution.id), newer_pause);
  EXPECT_FALSE((*state_.run.execution_cancel_flags.lock())->contains(execution.id));  // its own flag went
}

// An end that cannot be stored is not shown: readers see the run as it stood and no last event
// goes out, until a later try stores it; then it is published as any end is.
TEST_F(DriverTest, AFailedEndWriteIsTriedAgainAndPublishedOnceStored) {
  const auto execution =
      store_run(direct_scenario(chain_case("写入失败", {{"shell", host_shell("echo x")}})), std::nullopt);
  // The trigger makes each insert into session_events fail, and with it the write of the end,
  // which adds round_completed. It is created after store_run, so session_started is already in
  // the table.
  ASSERT_TRUE(store::open_store_connection(state_.store)
                  ->execute("CREATE TRIGGER refuse_events BEFORE INSERT ON session_events "
                            "BEGIN SELECT RAISE(ABORT, 'events refused'); END"));
  auto future = boost::asio::co_spawn(runtime_.executor(), drive_execution(execution, state_), boost::asio::use_future);
  ASSERT_TRUE(wait_registered(execution.id));
  // The flags go at the first try of the end.
  for (int i = 0; i < 1200 && (*state_.run.execution_pause_flags.lock())->contains(execution.id); ++i) {
    // A missing pause flag is the sign that the driver has reached its end and tried to store it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The pause leaves time for the driver to give up or to publish too early while the trigger
  // still refuses.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // A wait of zero seconds just asks for the state: timeout means that the drive has not returned.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the driver gave up";
  // The read goes through the command that readers use, so it would also show an end that was set
  // in memory but not stored. The row itself is checked after it.
  auto live = boost::asio::co_spawn(runtime_.executor(), get_execution(execution.id, state_), boost::asio::use_future);
  const auto read = live.get();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->status, ExecutionStatus::Running);
  EXPECT_EQ(stored(execution.id).status, ExecutionStatus::Running);
  EXPECT_EQ(session_events(execution.id), (std::vector<std::string>{"session_started"}));
  for (const auto& delta : app_.deltas()) EXPECT_NE(delta.status, ExecutionStatus::Completed);

  // From here on the inserts pass, and the same drive must store and publish the end without being
  // started again.
  ASSERT_TRUE(store::open_store_connection(state_.store)->execute("DROP TRIGGER refuse_events"));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const auto ended = future.get();
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::Completed);
  EXPECT_EQ(stored(execution.id).status, ExecutionStatus::Completed);
  EXPECT_EQ(session_events(execution.id).back(), "round_completed");
  EXPECT_EQ(app_.deltas().back().status, ExecutionStatus::Completed);
  EXPECT_FALSE(registered(execution.id));
}

TEST_F(DriverTest, SecretsAreHiddenInDeltas) {
  // The secret reaches the deltas by several ways: as a command, as the text that another step
  // prints without using the input, and as the instructions of the manual task. The step "plain"
  // prints something harmless that must stay visible.
  auto definition = chain_case(
      "密钥", {{"use", operation("shell.execute",
                                 {{"target", text("host")}, {"command", RuntimeValueRef::CaseInput{"token"}}})},
               {"echo", host_shell("printf '%s' 'echo TOPSECRET'")},
               {"plain", host_shell("printf 'visible-output'")},
               {"ask", operation("manual.task", {{"taskType", text("action")},
                                                 {"instructions", RuntimeValueRef::CaseInput{"token"}}})}});
  model::ValueSchema token;
  token.value_type = model::ValueType::String;
  token.title = "令牌";
  token.required = true;
  token.secret = true;
  // The input is declared as secret on the definition before the run is stored; its value is
  // passed apart from it, through inputs.
  definition.inputs.insert_or_assign("token", token);
  model::RuntimeValueMap inputs;
  inputs.insert_or_assign("token", RuntimeValue::string("echo TOPSECRET"));
  const auto execution = store_run(direct_scenario(definition), std::nullopt, inputs);
  const auto ended = drive(execution);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, ExecutionStatus::WaitingManual);
  ASSERT_TRUE(app_.deltas().back().pending_manual_task);
  bool raw_output_kept = false;
  // The payloads are searched as raw text, so the value is found in whatever field it stands. The
  // flag gathers over all of them, since the visible output need not be in each one.
  for (const auto& payload : app_.raw_deltas()) {
    EXPECT_EQ(payload.find("echo TOPSECRET"), std::string::npos) << payload;
    raw_output_kept = raw_output_kept || payload.find("visible-output") != std::string::npos;
  }
  EXPECT_TRUE(raw_output_kept);
  // The run itself used the secret.
  ASSERT_TRUE(app_.deltas().back().changed_case);
  // The command "echo TOPSECRET" printed "TOPSECRET", so the real value was used. This output is
  // kept because hiding goes by the full value, and "echo " is not part of it.
  EXPECT_EQ(app_.deltas().back().changed_case->operations.at(0).result.stdout_text, "TOPSECRET\n");
}

// The session checkpoint loop of a saving hook, against the stored session's revision.
class HookRevisionTest : public DriverTest {
 protected:
  // The session is passed in and not read here, so a test can hand over one that is older than the
  // stored row or belongs to another execution.
  DesktopExecutionHooks hooks_for(const model::ExecutionSnapshot& execution, model::TestSessionSnapshot session) {
    auto archive_handle = resolve_execution_archive(state_.store, execution.id);
    EXPECT_TRUE(archive_handle);
    state_entry_ = std::make_shared<RunningExecution>(runtime_.executor(), execution);
    return DesktopExecutionHooks(DesktopExecutionHooks::Parts{
        &app_, state_.store, *archive_handle, state_entry_, std::make_shared<ChangedCaseSet>(runtime_.executor()),
        std::make_shared<RunSession>(runtime_.executor(), std::move(session)), runtime_.handles().blocking});
  }
  // The hook runs on the runtime's executor while the test thread blocks for its result, so
  // everything it wrote can be checked as soon as this returns.
  engine::EngineResult<void> run_hook(engine::HookTask task) {
    auto future = boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future);
    return future.get();
  }
  // Another writer's change of the stored session.
  void bump_revision(const Uuid& id, std::uint64_t revision) {
    // The stored row is read and saved again with nothing but the revision changed, so the hook's
    // guard has just this difference to react to.
    auto changed = session(id);
    changed.revision = revision;
    auto conn = store::open_store_connection(state_.store);
    // A failed ASSERT returns from this helper and not from the test that called it; the test is
    // marked as failed but goes on.
    ASSERT_TRUE(conn && store::save_test_session_record(*conn, changed));
  }
  // The entry shared with the hooks last built, kept so that a test can look at the snapshot in
  // memory after a hook has failed.
  std::shared_ptr<RunningExecution> state_entry_;
};

TEST_F(HookRevisionTest, ARevisionChangedByAnotherWriterIsReloadedOnce) {
  const auto execution =
      store_run(direct_scenario(chain_case("修订", {{"shell", host_shell("echo x")}})), std::nullopt);
  // The copy is taken before the revision is raised, so the hooks start out behind. Their first
  // write is refused, the reload brings revision 5, and the second write goes through.
  const auto loaded = session(execution.id);
  bump_revision(execution.id, 5);
  auto hooks = hooks_for(execution, loaded);
  ASSERT_TRUE(run_hook(hooks.begin_cleanup()));
  EXPECT_EQ(hooks.session()->snapshot.revision, 5u);
  EXPECT_EQ(hooks.session()->snapshot.status, model::TestSessionStatus::Running);
  EXPECT_EQ(session(execution.id).revision, 5u);  // the hooks never raise it
  EXPECT_EQ(stored(execution.id).status, ExecutionStatus::CleaningUp);
  ASSERT_EQ(app_.deltas().size(), 1u);
  // One delta, one above the stored sequence: the refused first write neither published anything
  // nor used up a number.
  EXPECT_EQ(app_.deltas()[0].sequence, execution.sequence + 1);
}

TEST_F(HookRevisionTest, SessionCheckpointFailures) {
  const auto execution = store_run(direct_scenario(chain_case("修订", {{"ask", manual_task("看")}})), std::nullopt);
  const auto loaded = session(execution.id);
  model::PendingManualTask task;
  task.id = Uuid::new_v4();
  task.case_instance_id = std::string(kDirectCaseInstanceId);
  task.node_id = "ask";
  task.instructions = "看";
  model::CaseExecutionRecord record;
  record.instance_id = std::string(kDirectCaseInstanceId);

  // A session whose rounds do not hold the execution: refused before anything is written.
  {
    auto other = loaded;
    // The hooks get a session whose round points to some other execution, while the stored session
    // stays as it was.
    other.rounds.front().execution.id = Uuid::new_v4();
    auto hooks = hooks_for(execution, other);
    const auto failed = run_hook(hooks.await_manual_task(task, record));
    ASSERT_FALSE(failed);
    // Errors are compared by message, with the expected one built through the same constructor, so
    // any prefix it adds is the same on both sides.
    EXPECT_EQ(failed.error().message(), engine::EngineError::invalid(kSessionRoundMissing).message());
    EXPECT_EQ(stored(execution.id).status, ExecutionStatus::Running);
  }
  // A stored session that never holds the execution: the guard refuses, every reload brings the
  // same session back, and the third refusal ends the hook.
  {
    const auto unrelated =
        store_run(direct_scenario(chain_case("别的", {{"shell", host_shell("echo y")}})), std::nullopt);
    auto hooks = hooks_for(execution, session(unrelated.id));
    // The stored revision moves to 4 after the hooks took their copy, so the value checked at the
    // end can only come from a reload.
    bump_revision(unrelated.id, 4);
    const auto failed = run_hook(hooks.begin_cleanup());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), engine::EngineError::invalid(kSessionKeptChanging).message());
    EXPECT_EQ(hooks.session()->snapshot.revision, 4u);  // the last one reloaded
    EXPECT_EQ(stored(execution.id).status, ExecutionStatus::Running);
  }
  // The session deleted meanwhile.
  {
    // hooks_for makes a new state entry from the same execution, so the CleaningUp seen at the end
    // of this block was set here and not by the block before.
    auto hooks = hooks_for(execution, loaded);
    bump_revision(execution.id, 9);
    // With the row gone, the reload after the refused write finds no session, and the hook ends
    // with that error instead of trying again.
    ASSERT_TRUE(store::open_store_connection(state_.store)
                    ->execute("DELETE FROM test_sessions WHERE id='" + execution.id.to_string() + "'"));
    app_.clear();
    const auto failed = run_hook(hooks.begin_cleanup());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), engine::EngineError::invalid("找不到测试会话").message());
    // Deltas follow a stored checkpoint, so a failed one must show nothing to receivers.
    EXPECT_TRUE(app_.deltas().empty());
    // The in-memory change stays; the next checkpoint would write it.
    EXPECT_EQ(state_entry_->snapshot.status, ExecutionStatus::CleaningUp);
  }
}

TEST_F(DriverTest, PauseCleanupRunsTheWaitingCasesCleanupSteps) {
  auto definition = chain_case("暂停清理", {{"ask", manual_task("请确认")}});
  // The cleanup step belongs to the definition and not to the chain, so the wait at "ask" is
  // reached with this step still to run.
  definition.cleanup.push_back({"restore", "恢复设置", host_shell("echo restored")});
  const auto execution = store_run(direct_scenario(definition), std::nullopt);
  const auto waiting = drive(execution);
  ASSERT_TRUE(waiting) << waiting.error().message;
  ASSERT_EQ(waiting->status, ExecutionStatus::WaitingManual);
  // The cleanup works from the stored runtime form of the waiting run, and its sequence is the
  // base for the check on the deltas below.
  const auto parked = stored_runtime(execution.id);
  app_.clear();

  auto run = [&](const model::ExecutionSnapshot& e) {
    auto future = boost::asio::co_spawn(runtime_.executor(), cleanup_waiting_case(state_, e, session(e.id)),
                                        boost::asio::use_future);
    return future.get();
  };
  const auto cleaned = run(parked);
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  // begin_cleanup, then the step's progress: one above the other from the stored sequence.
  const auto deltas = app_.deltas();
  expect_gapless(deltas, parked.sequence + 1);
  EXPECT_EQ(deltas.front().status, ExecutionStatus::CleaningUp);
  // The session was left as WaitingManual by the drive; the cleanup's first checkpoint sets it to
  // Running.
  EXPECT_EQ(session(execution.id).status, model::TestSessionStatus::Running);
  // The attempt is stored under the step's id with the prefix "cleanup::", which keeps it apart
  // from a chain node of the same name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_attempts WHERE node_id='cleanup::restore'"), 1);
}

TEST_F(DriverTest, PauseCleanupFailuresAreReported) {
  struct Row {
    model::CleanupStep step;
    std::vector<std::string> expected_parts;
  };
  auto slow_shell = host_shell("sleep 30");
  // The step gets 300 ms for a sleep of 30 seconds, so it is sure to end by its own time limit.
  slow_shell.timeout_ms = 300;
  const std::vector<Row> rows = {
      {{"fail", "恢复网络", slow_shell}, {"清理步骤 恢复网络 未正常完成"}},
      {{"ask", "人工复原", manual_task("请手动复原")}, {"清理步骤", "人工复原", "因取消而未完成人工处理"}},
  };
  for (const auto& row : rows) {
    auto definition = chain_case("暂停清理", {{"ask", manual_task("请确认")}});
    // Each row stores a new execution with its own cleanup step, so the failure of one row cannot
    // affect the next.
    definition.cleanup.push_back(row.step);
    const auto execution = store_run(direct_scenario(definition), std::nullopt);
    ASSERT_TRUE(drive(execution));
    const auto parked = stored_runtime(execution.id);
    auto future = boost::asio::co_spawn(runtime_.executor(), cleanup_waiting_case(state_, parked, session(parked.id)),
                                        boost::asio::use_future);
    const auto cleaned = future.get();
    ASSERT_FALSE(cleaned) << row.step.id;
    for (const auto& part : row.expected_parts) {
      // Only parts of the message are looked for, so the wording between them may change while the
      // step's title and the reason must stay.
      EXPECT_NE(cleaned.error().message().find(part), std::string::npos) << cleaned.error().message();
    }
  }
}

TEST_F(DriverTest, PrepareAdbClientRegistersOneClient) {
  const Uuid id = Uuid::new_v4();
  // Both calls are under way before either result is read, so they may overlap. Whichever
  // registers first, the other must come back with the same client.
  auto first = boost::asio::co_spawn(runtime_.executor(), prepare_adb_client(state_, id), boost::asio::use_future);
  auto second = boost::asio::co_spawn(runtime_.executor(), prepare_adb_client(state_, id), boost::asio::use_future);
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && *a && b && *b);
  // The results are separate objects, so they are compared by the address of their caches: the
  // same address means one shared client.
  EXPECT_EQ(&(*a)->caches(), &(*b)->caches());
  // The count is taken after both first calls have finished, so the processes they needed are not
  // charged to the third call.
  const auto runs = adb_.run_count();
  auto again =
      boost::asio::co_spawn(runtime_.executor(), prepare_adb_client(state_, id), boost::asio::use_future).get();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(&(*again)->caches(), &(*a)->caches());
  EXPECT_EQ(adb_.run_count(), runs);  // no process for a registered client

  ::setenv("ANDROID_HOME", "", 1);
  ::setenv("PATH", "/nonexistent", 1);
  const Uuid other = Uuid::new_v4();
  auto none =
      boost::asio::co_spawn(runtime_.executor(), prepare_adb_client(state_, other), boost::asio::use_future).get();
  // Finding no adb is not an error: the call succeeds with an empty client, and nothing is
  // registered for the id.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE((*state_.run.execution_adb_clients.lock())->contains(other));
}

TEST_F(DriverTest, ABrokenClientRegistryFailsTheStart) {
  const Uuid probe = Uuid::new_v4();
  auto client =
      boost::asio::co_spawn(runtime_.executor(), prepare_adb_client(state_, probe), boost::asio::use_future).get();
  // The client is made under another id while the registry still works, because the start below
  // needs one to be handed over.
  ASSERT_TRUE(client && *client);
  try {
    auto guard = state_.run.execution_adb_clients.lock();
    ASSERT_TRUE(guard);
    // The exception leaves the block while the guard is held, which marks the registry as broken;
    // later attempts to lock it fail, and the start must report that.
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const auto execution =
      store_run(direct_scenario(chain_case("坏锁", {{"model", property_read("ro.product.model")}})), "SER1");
  const auto started = start_execution_driver(state_, StartedRun{execution, **client});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), (CommandError{"execution_state", "执行状态不可用", true}));
}

// A direct case started on SER1 as the verification screen starts it: its preview, then the
// start with the preview's plan.
CommandResult<model::ExecutionSnapshot> preview_and_execute(AsyncRuntime& runtime, AppState& state,
                                                            const model::CaseDefinition& definition) {
  // The preview comes first because the start needs its request id and plan hash, which tie the
  // start to the plan that was shown.
  auto preview = boost::asio::co_spawn(runtime.executor(),
                                       preview_case_run(definition, {}, std::string("SER1"), std::nullopt, std::nullopt,
                                                        std::nullopt, {}, state),
                                       boost::asio::use_future)
                     .get();
  // A failed preview is returned as the result of the start, so the calling test prints the
  // preview's own error.
  if (!preview) return std::unexpected(std::move(preview.error()));
  return boost::asio::co_spawn(runtime.executor(),
                               execute_case(definition, std::string("SER1"), preview->request_id, preview->plan_hash,
                                            false, true, {}, {}, std::string("张三"), state),
                               boost::asio::use_future)
      .get();
}

// A committed start whose driver cannot start is ended as "error": no session stays running.
TEST_F(DriverTest, AStartWhoseDriverFailsLeavesNoRunningSession) {
  ASSERT_TRUE(store::save_archive_root(state_.store, root_, now_rfc3339()));
  // The replacement refuses every run. It is called with a run that is already committed, so the
  // start has to settle the stored execution itself.
  state_.run.execution_driver = [](const AppState&, StartedRun) -> CommandResult<void> {
    return std::unexpected(CommandError{"execution_state", "执行状态不可用", true});
  };
  const auto definition = chain_case("驱动失败", {{"model", property_read("ro.product.model")}});
  const auto started = preview_and_execute(runtime_, state_, definition);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), (CommandError{"execution_state", "执行状态不可用", true}));
  // One row in all, and that one with status error: the commit is not undone, the run is kept and
  // ended.
  EXPECT_EQ(count("SELECT COUNT(*) FROM executions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM executions WHERE status='error'"), 1);
  // The summary is the one that the invalid scenario test finds in its conclusion, searched here
  // as text inside the stored snapshot.
  EXPECT_EQ(count("SELECT COUNT(*) FROM executions WHERE instr(snapshot_json,'执行异常')>0"), 1)
      << "ended as a run that fails before its walk";
  EXPECT_EQ(count("SELECT COUNT(*) FROM test_sessions WHERE status='running'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_leases"), 0);
}

// Without a driver a committed start ends as "error" at once. Nothing was concluded, so the
// session is closed_incomplete, in its stored row as in what get_test_session answers.
TEST_F(DriverTest, AStartWithoutADriverLeavesItsSessionIncomplete) {
  ASSERT_TRUE(store::save_archive_root(state_.store, root_, now_rfc3339()));
  state_.run.execution_driver = nullptr;
  const auto definition = chain_case("无驱动", {{"model", property_read("ro.product.model")}});
  const auto started = preview_and_execute(runtime_, state_, definition);
  // Unlike a driver that refuses, a missing one does not fail the command: the start succeeds and
  // returns a snapshot that has already ended in error.
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->status, ExecutionStatus::Error);
  const auto row = session(started->id);
  EXPECT_EQ(row.status, model::TestSessionStatus::ClosedIncomplete);
  EXPECT_EQ(count("SELECT COUNT(*) FROM test_sessions WHERE status='closed_incomplete'"), 1);
  ASSERT_EQ(row.rounds.size(), 1u);
  // The round is closed with the same timestamp that the execution was last updated with, so both
  // must come from one reading of the clock.
  EXPECT_EQ(row.rounds[0].completed_at, std::optional<std::string>(started->updated_at));
  // The session is read once more through the command, since an answer worked out on reading could
  // differ from the stored status.
  const auto answered =
      boost::asio::co_spawn(runtime_.executor(), get_test_session(started->id, state_), boost::asio::use_future).get();
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->status, row.status);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_leases"), 0);
}

}  // namespace
}  // namespace vessamond::desktop::test
