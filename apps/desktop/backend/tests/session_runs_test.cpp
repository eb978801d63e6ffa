// Sessions carried by the real driver through the headless harness: manual answers and
// deferral across a restart, pause and resume, a selective retest round, and a harness killed
// in the middle of a host step and started again on the same data folder.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session_run_fixtures.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/test_support/command_answers.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"

namespace vessamond::desktop::test {
namespace {

// Deferring A moves it behind the remaining manual steps but ahead of the automatic one: A, B, C,
// D becomes B, C, A, D. The restart falls between the answer to B and the answer to C, so the
// second harness has to know both the new order and the answer already given.
TEST_F(SessionRunTest, ManualStepsAnsweredAndDeferredSurviveARestart) {
  const auto definition = chain_case("人工顺序", {{"A", manual_task("第一步")},
                                                  {"B", manual_task("第二步")},
                                                  {"C", manual_task("第三步")},
                                                  {"D", host_shell("echo automatic-d")}});
  // Declared outside the block because the second harness looks up the same execution by this id.
  std::string id;
  {
    // The block ends this harness before another one opens the same data folder.
    IpcHarness h = harness();
    choose_archive_root(h);
    id = start_case(h, definition);
    ASSERT_FALSE(id.empty());
    const json::Value at_a = wait_task(h, id, "A");
    EXPECT_EQ(session(h, id).find("status")->as_string(), "waiting_manual");
    const HarnessAnswer deferred = h.call("defer_manual_task", task_args(at_a));
    ASSERT_TRUE(deferred.ok) << deferred.line;
    const json::Value at_b = wait_task(h, id, "B");
    const HarnessAnswer answered = h.call("submit_manual_task", submit_args(at_b));
    ASSERT_TRUE(answered.ok) << answered.line;
    EXPECT_EQ(answered.value.find("status")->as_string(), "running");
    // An accepted answer advances the sequence by exactly one. If both members were missing, the
    // right side would wrap from UINT64_MAX to 0 and the check would still fail.
    EXPECT_EQ(u64_of(answered.value.find("sequence")), u64_of(at_b.find("sequence")) + 1);
    // Waiting for C before finishing fixes the point of the restart: B is settled and C is
    // pending.
    wait_task(h, id, "C");
    EXPECT_EQ(h.finish(), 0);
  }
  // The rewritten order comes back from the store after a restart.
  IpcHarness h = harness();
  // No start or resume call is needed here: the pending task is there again for the new harness,
  // and its current sequence is read afresh for the answer.
  const json::Value at_c = wait_task(h, id, "C");
  ASSERT_TRUE(h.call("submit_manual_task", submit_args(at_c)).ok);
  const json::Value at_a = wait_task(h, id, "A");
  ASSERT_TRUE(h.call("submit_manual_task", submit_args(at_a)).ok);
  const json::Value done = wait_status(h, id, "completed");
  const auto& record = done.find("cases")->as_array().at(0);
  // A appears once, at the place where it was answered; the deferral itself leaves no entry in the
  // path.
  EXPECT_EQ(texts(*record.find("execution_path")), (std::vector<std::string>{"start", "B", "C", "A", "D", "end"}));
  EXPECT_EQ(done.find("conclusion")->find("status")->as_string(), "PASS") << done.dump();
  EXPECT_EQ(session(h, id).find("status")->as_string(), "completed");
  EXPECT_EQ(h.finish(), 0);
}

// The gate holds the first step open, so the pause request arrives while a step is running. The
// pause then takes two stages: it is requested at once and takes effect after the gate opens and
// the step can end.
TEST_F(SessionRunTest, PauseAndResumeInTheMiddleOfARun) {
  const fs::path gate = dir_.path() / "gate";
  const auto definition =
      chain_case("暂停继续", {{"wait", gated_step(gate)}, {"after", host_shell("echo after-pause")}});
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  wait_cursor_at(h, id, "wait");
  // Read only once the cursor stands at the gated step, so the revision belongs to the running
  // session.
  const json::Value running = session(h, id);
  const HarnessAnswer paused =
      h.call("pause_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                       running.find("revision")->dump() + R"(,"operator":null})");
  ASSERT_TRUE(paused.ok) << paused.line;
  EXPECT_EQ(paused.value.find("status")->as_string(), "pause_requested");
  open_gate(gate);
  wait_status(h, id, "paused");
  // The execution and the session are waited for separately. Resume takes its revision from this
  // later read, not from the one made before the pause.
  const json::Value stopped = wait_session_event(h, id, "session_paused");
  EXPECT_EQ(stopped.find("status")->as_string(), "paused");
  const HarnessAnswer resumed = h.call(
      "resume_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" + stopped.find("revision")->dump() +
                                 R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
  ASSERT_TRUE(resumed.ok) << resumed.line;
  EXPECT_EQ(resumed.value.find("status")->as_string(), "running");
  const json::Value done = wait_status(h, id, "completed");
  // Two operations for two steps: the step that was running at the pause is not run a second time
  // after the resume.
  EXPECT_EQ(done.find("cases")->as_array().at(0).find("operations")->as_array().size(), 2u);
  const auto events = session_events(id);
  // Searched for anywhere in the list, because later events follow these two.
  EXPECT_NE(std::find(events.begin(), events.end(), "pause_requested"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "session_resumed"), events.end());
  EXPECT_EQ(h.finish(), 0);
}

// A plan is previewed first, and the start must then repeat its revision, selection and hash. The
// test tries an empty selection, a wrong hash, the right hash, and finally the same request once
// more.
TEST_F(SessionRunTest, SelectiveRetestRoundRunsWithItsPlanHash) {
  const auto definition = chain_case("复测核例", {{"op", host_shell("echo retest")}});
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  const json::Value finished = wait_session_completed(h, id);
  ASSERT_EQ(finished.find("status")->as_string(), "completed") << finished.dump();
  // The instance id is taken from the first round, since a retest selects among the case instances
  // that round ran.
  const std::string instance =
      finished.find("rounds")->as_array()[0].find("selected_case_instance_ids")->as_array()[0].as_string();
  test_support::expect_command_error(
      h.call("preview_retest_plan", R"({"sessionId":")" + id + R"(","selectedCaseInstanceIds":[]})"), "retest_empty",
      "请选择至少一个核例", false);
  const HarnessAnswer plan = h.call(
      "preview_retest_plan", R"({"sessionId":")" + id + R"(","selectedCaseInstanceIds":[)" + quoted(instance) + "]}");
  ASSERT_TRUE(plan.ok) << plan.line;
  EXPECT_EQ(plan.value.find("mode")->as_string(), "selective");
  // The request is cut in two around the hash, so the three starts below differ in the hash alone.
  const std::string start = R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                            plan.value.find("session_revision")->dump() + R"(,"selectedCaseInstanceIds":[)" +
                            quoted(instance) + R"(],"expectedPlanHash":)";
  const std::string tail = R"(,"deviceSerial":null,"operator":"李四","deviceChangeReason":null})";
  // The revision is still current here, so the refusal comes from the hash. The refused call must
  // also leave the revision as it was, because the next start sends the same one and is accepted.
  test_support::expect_command_error(h.call("start_retest_round", start + quoted(std::string(64, '0')) + tail),
                                     "retest_plan_stale", "复测范围或会话状态已变化，请重新确认", false);
  const HarnessAnswer round = h.call("start_retest_round", start + plan.value.find("plan_hash")->dump() + tail);
  ASSERT_TRUE(round.ok) << round.line;
  const auto& rounds = round.value.find("rounds")->as_array();
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(rounds[1].find("kind")->as_string(), "retest");
  EXPECT_EQ(rounds[1].find("mode")->as_string(), "selective");
  EXPECT_EQ(u64_of(rounds[1].find("ordinal")), 2u);
  EXPECT_EQ(rounds[1].find("operator")->as_string(), "李四");
  // The round's id also serves as the id of its execution, which is why wait_status can take it
  // below.
  const std::string retest_id = rounds[1].find("id")->as_string();
  // `id` names both the session and its first execution, so the retest points back to the run it
  // repeats.
  EXPECT_EQ(rounds[1].find("execution")->find("source_execution_id")->as_string(), id);
  const json::Value retested = wait_status(h, retest_id, "completed");
  EXPECT_EQ(retested.find("cases")->as_array().size(), 1u);
  const auto events = session_events(id);
  ASSERT_FALSE(events.empty());
  // The execution can report completion before the session records the end of the round, so either
  // event may be last at this moment.
  EXPECT_EQ(events.back() == "round_completed" || events.back() == "retest_round_started", true);
  EXPECT_NE(std::find(events.begin(), events.end(), "retest_round_started"), events.end());
  // The same plan again is stale: the start raised the revision.
  test_support::expect_command_error(h.call("start_retest_round", start + plan.value.find("plan_hash")->dump() + tail),
                                     "session_stale", "测试会话已变化，请刷新后重试", false);
  EXPECT_EQ(h.finish(), 0);
}

// The kill leaves the database saying that a step is running, with no harness alive to finish it.
// The next start has to turn that into a recoverable state, and the operator's decision then leads
// through paused back to running.
TEST_F(SessionRunTest, KilledDuringAHostStepTheRoundIsRecoveredAndReplayed) {
  const fs::path marker = dir_.path() / "started-once";
  const fs::path pid_file = dir_.path() / "step.pid";
  // The first run of the step sleeps; its replay after the restart finishes at once.
  const std::string command = "if [ -f '" + marker.string() + "' ]; then echo replayed; else touch '" +
                              marker.string() + "'; echo $$ > '" + pid_file.string() + "'; sleep 120; fi";
  const auto definition = chain_case("中断恢复", {{"long", host_shell(command)}, {"after", host_shell("echo after")}});
  std::string id;
  {
    IpcHarness h = harness();
    choose_archive_root(h);
    id = start_case(h, definition);
    ASSERT_FALSE(id.empty());
    // The shell creates the file before it writes the pid: wait for a whole line.
    const auto pid_written = [&] { return read_file(pid_file).value_or("").ends_with('\n'); };
    // Waits up to 600 times 100 ms, about 60 seconds. The step sleeps for 120, so it is still in
    // progress when the harness is killed.
    for (int i = 0; i < 600 && !pid_written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(pid_written());
    h.kill_now();
  }
  // The orphaned step ends with its own process group.
  const auto step_pid = std::stol(read_file(pid_file).value_or("0"));
  // The negative pid addresses the whole group, so the sleep started by the shell ends too. This
  // relies on the shell being the leader of its group, with its pid as the group id.
  if (step_pid > 0) ::kill(-static_cast<pid_t>(step_pid), SIGKILL);

  IpcHarness h = harness();
  // The interruption shows under two names: the execution is paused_disconnected while the session
  // is recovery_required.
  wait_status(h, id, "paused_disconnected");
  const json::Value recovering = session(h, id);
  EXPECT_EQ(recovering.find("status")->as_string(), "recovery_required");
  EXPECT_EQ(session_events(id).back(), "application_interrupted");
  {
    // The block closes the statements and the connection before the harness is asked to write
    // again.
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace).value();
    // The two counts are added, so a single 0 proves that neither table has a running row. The
    // cast lets the result be read as text.
    auto stmt = conn.prepare(
                        "SELECT CAST((SELECT COUNT(*) FROM executions WHERE status='running') + "
                        "(SELECT COUNT(*) FROM test_sessions WHERE status='running') AS TEXT)")
                    .value();
    ASSERT_TRUE(stmt.step().value());
    EXPECT_EQ(stmt.column_text(0).value(), "0") << "nothing is left running";
    auto cases = conn.prepare("SELECT CAST(COUNT(*) AS TEXT) FROM case_results WHERE execution_id=?1").value();
    ASSERT_TRUE(cases.bind(1, id));
    ASSERT_TRUE(cases.step().value());
    EXPECT_EQ(cases.column_text(0).value(), "1") << "the case row of the interrupted step stays";
  }
  // The decision alone does not restart the work: it moves the session to paused, and a separate
  // resume carries on with the revision this answer returns.
  const HarnessAnswer replay =
      h.call("resolve_session_recovery", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                             recovering.find("revision")->dump() +
                                             R"(,"decision":"replay_case","operator":"王五"})");
  ASSERT_TRUE(replay.ok) << replay.line;
  EXPECT_EQ(replay.value.find("status")->as_string(), "paused");
  const HarnessAnswer resumed =
      h.call("resume_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                        replay.value.find("revision")->dump() +
                                        R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
  ASSERT_TRUE(resumed.ok) << resumed.line;
  const json::Value done = wait_status(h, id, "completed");
  // The marker file survived the kill, so the replayed command takes its short branch. Reaching
  // `after` as the last operation shows that the run got past the interrupted step.
  const auto& operations = done.find("cases")->as_array().at(0).find("operations")->as_array();
  ASSERT_FALSE(operations.empty());
  EXPECT_EQ(operations.back().find("node_id")->as_string(), "after");
  EXPECT_EQ(h.finish(), 0);
}

// No step is running while a manual task waits, so the pause takes effect in the answer itself,
// without the pause_requested stage of the gated test.
TEST_F(SessionRunTest, PauseAtAManualTaskGivesTheDeviceBack) {
  const auto definition = chain_case("人工暂停", {{"ask", manual_task("确认画面")}});
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  wait_task(h, id, "ask");
  const json::Value waiting = session(h, id);
  const HarnessAnswer paused =
      h.call("pause_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                       waiting.find("revision")->dump() + R"(,"operator":"赵六"})");
  ASSERT_TRUE(paused.ok) << paused.line;
  EXPECT_EQ(paused.value.find("status")->as_string(), "paused");
  EXPECT_EQ(paused.value.find("operator")->as_string(), "赵六");
  EXPECT_EQ(session_events(id).back(), "session_paused_device_released");
  {
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace).value();
    // Counts the leases of the whole table, not just this session's, so one left by anything else
    // would fail the check as well.
    auto leases = conn.prepare("SELECT CAST(COUNT(*) AS TEXT) FROM device_leases").value();
    ASSERT_TRUE(leases.step().value());
    EXPECT_EQ(leases.column_text(0).value(), "0") << "the device is free for another session";
  }
  const json::Value stopped = wait_status(h, id, "paused");
  // The question is withdrawn while the session is paused, so there is no task to answer until it
  // resumes.
  EXPECT_TRUE(stopped.find("pending_manual_task")->is_null());
  const HarnessAnswer resumed =
      h.call("resume_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                        paused.value.find("revision")->dump() +
                                        R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
  ASSERT_TRUE(resumed.ok) << resumed.line;
  // The task is asked again after the resume. The answer is built from this new read, as the
  // pending task and sequence seen before the pause may no longer hold.
  const json::Value again = wait_task(h, id, "ask");
  ASSERT_TRUE(h.call("submit_manual_task", submit_args(again)).ok);
  wait_status(h, id, "completed");
  EXPECT_EQ(h.finish(), 0);
}

// With a condition between the two calls, selecting one call widens the plan to both. A selection
// of `second` alone thus becomes `first` and `second`, in mode full_dependency instead of
// selective.
TEST_F(SessionRunTest, AConditionMakesTheRetestRunTheWholeScenario) {
  IpcHarness h = harness();
  choose_archive_root(h);
  const auto called = chain_case("被调用核例", {{"shell", host_shell("echo dependent")}});
  // Published before the scenario starts, because the scenario calls this case twice.
  publish_case(h, called);

  model::ScenarioDefinition scenario = two_calls_of(called, "条件复测");
  // Both sides are the same text, so the condition holds and the run takes the true edge through
  // `second`.
  scenario.graph.nodes.push_back(
      {"cond", "条件", model::ScenarioNodeKind::Condition{model::RuntimeCondition::Equals{text("a"), text("a")}}});
  scenario.graph.nodes.push_back({"end", "结论",
                                  model::ScenarioNodeKind::Conclusion{model::new_conclusion_spec(),
                                                                      model::ScenarioConclusionMode::AggregateCases}});
  // Replaces the whole edge list. The path taken is start, first, cond, second, end; the false
  // edge would go straight to the end and leave `second` out. Edges with no value do not depend on
  // a condition.
  scenario.graph.edges = {{"start", "first", std::nullopt},
                          {"first", "cond", std::nullopt},
                          {"cond", "second", true},
                          {"cond", "end", false},
                          {"second", "end", std::nullopt}};
  const HarnessAnswer started = start_scenario(h, scenario);
  ASSERT_TRUE(started.ok) << started.line;
  const std::string id = started.value.find("id")->as_string();
  const json::Value finished = wait_session_completed(h, id);
  ASSERT_EQ(finished.find("status")->as_string(), "completed") << finished.dump();

  const HarnessAnswer plan =
      h.call("preview_retest_plan", R"({"sessionId":")" + id + R"(","selectedCaseInstanceIds":["second"]})");
  ASSERT_TRUE(plan.ok) << plan.line;
  EXPECT_EQ(plan.value.find("mode")->as_string(), "full_dependency");
  EXPECT_TRUE(plan.value.find("requires_full_scenario")->as_bool());
  EXPECT_EQ(texts(*plan.value.find("selected_case_instance_ids")), (std::vector<std::string>{"first", "second"}));
  // Selecting the other call must give the same hash, which shows that the hash covers the widened
  // selection and not the one that was asked for.
  const HarnessAnswer same =
      h.call("preview_retest_plan", R"({"sessionId":")" + id + R"(","selectedCaseInstanceIds":["first"]})");
  EXPECT_EQ(same.value.find("plan_hash")->as_string(), plan.value.find("plan_hash")->as_string())
      << "the whole scenario either way";
  // The start repeats the narrow selection from the preview, and the hash still matches: the
  // widening is done again on the backend, not by the caller.
  const HarnessAnswer round =
      h.call("start_retest_round",
             R"({"sessionId":")" + id + R"(","expectedRevision":)" + plan.value.find("session_revision")->dump() +
                 R"(,"selectedCaseInstanceIds":["second"],"expectedPlanHash":)" + plan.value.find("plan_hash")->dump() +
                 R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
  ASSERT_TRUE(round.ok) << round.line;
  const auto& retest = round.value.find("rounds")->as_array().at(1);
  EXPECT_EQ(retest.find("mode")->as_string(), "full_dependency");
  EXPECT_EQ(texts(*retest.find("selected_case_instance_ids")), (std::vector<std::string>{"first", "second"}));
  const json::Value done = wait_status(h, retest.find("id")->as_string(), "completed");
  // Both calls ran again, although only `second` was selected.
  EXPECT_EQ(done.find("cases")->as_array().size(), 2u);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond::desktop::test
