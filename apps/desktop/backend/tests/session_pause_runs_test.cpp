// Pause, resume, retest and recovery of session rounds through the headless harness, checked
// against what the steps did on the host and what the store keeps.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "session_run_fixtures.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/test_support/harness_workspace.hpp"

namespace vessamond::desktop::test {
namespace {

// Starts runs through an `IpcHarness`, stops several of them midway by a pause or a kill, and
// checks how they go on. A typical test chooses the archive root, starts a case, waits until the
// run stands at a known step, and only then pauses, resumes or kills it. Pause and resume are
// given a session view and depend on its revision, so the tests pass on the view they read last.
// Results are cross-checked in three places: the harness's answers and events, the store under
// `data_`, which the helpers open directly, and `log_`, to which host steps append. The store and
// the log outlive a killed harness, so a second one can pick up the same run.
class SessionPauseTest : public SessionRunTest {
 protected:
  SessionPauseTest() : SessionRunTest("vessamond-session-pause") {}

  // The first column of the first row of `sql`, bound with `id`, as text ("none" without a row).
  std::string stored_text(const std::string& sql, const std::string& id) {
    // Opens its own connection to the store instead of asking the harness, so the text is what was
    // really saved, even while the back end is running.
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace).value();
    auto stmt = conn.prepare(sql).value();
    // GoogleTest's ASSERT macros need a function that returns void, so the helpers that return a
    // value use EXPECT and carry on after a failure.
    EXPECT_TRUE(stmt.bind(1, id));
    if (!stmt.step().value()) return "none";
    return stmt.column_text(0).value();
  }
  std::string started_attempts(const std::string& id) {
    // The count is cast because `stored_text` reads the column as text. COUNT gives a row even
    // when nothing matches, so no open attempt reads as "0", not as "none".
    return stored_text(
        "SELECT CAST(COUNT(*) AS TEXT) FROM operation_attempts WHERE execution_id=?1 AND status='started'", id);
  }
  // "echo TEXT >> the log" on the host, after `before`.
  model::OperationSpec log_line(const std::string& text, const std::string& before = "") {
    // `before` is put in front as it stands, so it must bring its own separator, as in "rm -f 'x';
    // ". The log path is quoted for the shell, while `text` is not and should stay a plain word.
    return host_shell(before + "echo " + text + " >> '" + log_.string() + "'");
  }
  // A log that no step has written yet reads as empty, the same as an empty file.
  std::string log() { return read_file(log_).value_or(""); }

  // The execution-progress payloads of `id` received so far, in their order.
  static std::vector<json::Value> deltas_of(const IpcHarness& h, const std::string& id) {
    std::vector<json::Value> out;
    for (const auto& event : h.events()) {
      // One harness may report several executions, so payloads are filtered by id. The id is read
      // without a null check: a progress event without "execution_id" would crash the test, not
      // fail it.
      if (event.name == "execution-progress" && event.payload.find("execution_id")->as_string() == id) {
        out.push_back(event.payload);
      }
    }
    return out;
  }
  // A report job that loaded the execution at the pause cleanup's first checkpoint writes back
  // what it loaded: true when the store took it.
  bool stale_report_write_taken(const IpcHarness& h, const std::string& id) {
    // 0 means that no cleanup checkpoint was seen, which the expectation below reports. Without
    // that check a refused write would prove nothing about a late report job.
    std::uint64_t cleaning = 0;
    for (const auto& delta : deltas_of(h, id)) {
      if (delta.find("status")->as_string() == "cleaning_up") {
        cleaning = u64_of(delta.find("sequence"));
        // Stops at the first checkpoint, the oldest one a report job could hold. With two cleanup
        // steps the store has then had further saves to move past it.
        break;
      }
    }
    EXPECT_NE(cleaning, 0u) << "the pause's cleanup sent its checkpoint";
    auto workspace = test_support::open_harness_workspace(data_);
    auto loaded = store::load_stored_execution(workspace, *parse_uuid(id)).value().value();
    // The record is read from the store as it is now, then set back to the status and sequence of
    // the checkpoint, which imitates a job that loaded it back then. The store should refuse it,
    // because its own sequence has gone on since.
    loaded.status = model::ExecutionStatus::CleaningUp;
    loaded.sequence = cleaning;
    return store::save_report_state(workspace, loaded, nullptr, cleaning).value();
  }
  std::uint64_t last_sent_sequence(const IpcHarness& h, const std::string& id) {
    std::uint64_t last = 0;
    // Takes the highest sequence, not that of the last event, so the result doesn't depend on the
    // order of arrival. It is 0 if nothing was sent for `id`.
    for (const auto& delta : deltas_of(h, id)) last = std::max(last, u64_of(delta.find("sequence")));
    return last;
  }
  // Every file below `folder` whose text holds `needle`.
  static std::vector<std::string> files_holding(const fs::path& folder, const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      // Only the contents are searched, not the file names. A file that can't be read counts as
      // empty and so is never listed.
      if (read_file(entry.path()).value_or("").find(needle) != std::string::npos) out.push_back(entry.path().string());
    }
    return out;
  }

  // Publishes a custom operation, then edits its stored version so that it no longer passes
  // the publish rules.
  // A published custom operation whose stored version no longer builds, or (`repeated`) two
  // whose versions carry one operation id.
  void damage_a_custom_operation_version(IpcHarness& h, bool repeated) {
    // One operation is enough to break a version, but a repeated id needs a second one to take it
    // from. A failed ASSERT in here leaves only this helper; the calling test goes on.
    for (int i = 0; i < (repeated ? 2 : 1); ++i) {
      const HarnessAnswer created = h.call("create_custom_operation", R"({"name":"损坏能力"})");
      ASSERT_TRUE(created.ok) << created.line;
      json::Value custom = created.value;
      // The new definition from the answer is given a script and sent back whole, so it's
      // published under the id that the back end gave it.
      custom.as_object()["script"] = "echo custom";
      ASSERT_TRUE(h.call("publish_custom_operation",
                         json::Value(json::Value::Object{{"definition", custom}, {"confirmHighRisk", true}}).dump())
                      .ok);
    }
    auto workspace = test_support::open_harness_workspace(data_);
    const auto assets = store::list_custom_operations(workspace).value();
    // Works on a copy of the snapshot; nothing in the store changes until the UPDATE below writes
    // it back.
    auto snapshot = assets.front().versions.front();
    if (repeated) {
      snapshot.definition.operation_id = assets.at(1).operation_id;  // the other one just published
    } else {
      snapshot.definition.default_timeout_ms = 5;
    }
    // Writes straight to the table, past the publish command and its rules. The row is matched by
    // asset id alone, which is enough because each asset made here was published once.
    auto conn = store::open_store_connection(workspace).value();
    ASSERT_TRUE(conn.execute("UPDATE custom_operation_versions SET snapshot_json=?1 WHERE asset_id=?2",
                             json::to_json(snapshot), assets.front().id.to_string()));
  }

  // Lies in the test's own folder and is written by the steps' shells, not by the back end, so its
  // lines survive a kill and show what really ran, in order.
  fs::path log_ = dir_.path() / "steps.log";
};

// The pause ran the case's cleanup steps and drops its record, so resuming runs the case from
// its start and its cleanup steps once more at its end.
TEST_F(SessionPauseTest, APauseAtAManualTaskRunsTheCaseAgainFromItsStart) {
  // The setup step creates this file and cleanup step T removes it. Finding it at the second wait
  // therefore means that setup ran after the pause's cleanup, which a leftover from the first pass
  // could not show.
  const fs::path marker = dir_.path() / "marker";
  auto definition = chain_case(
      "暂停重跑", {{"setup", log_line("run", "touch '" + marker.string() + "'; ")}, {"m", manual_task("确认画面")}});
  definition.cleanup.push_back({"T", "移除标记", log_line("T", "rm -f '" + marker.string() + "'; ")});
  definition.cleanup.push_back({"U", "记录", log_line("U")});
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  wait_task(h, id, "m");
  const HarnessAnswer paused = pause(h, id, session(h, id));
  ASSERT_TRUE(paused.ok) << paused.line;
  EXPECT_EQ(paused.value.find("status")->as_string(), "paused");
  // One line per step so far: "run" from setup, then T and U from the cleanup that the pause set
  // off, in the order they were added.
  EXPECT_EQ(log(), "run\nT\nU\n");
  EXPECT_EQ(stored_text("SELECT CAST(COUNT(*) AS TEXT) FROM case_results WHERE execution_id=?1", id), "0")
      << "the waiting case keeps no record";
  EXPECT_EQ(started_attempts(id), "0") << "the cleanup's attempts are closed";

  // Resumes with the pause's own answer, which already carries the revision needed; no further
  // read of the session is required.
  ASSERT_TRUE(resume(h, id, paused.value).ok);
  const json::Value again = wait_task(h, id, "m");
  EXPECT_TRUE(fs::exists(marker)) << "the setup step ran again";
  // Answers the task from the second wait. The first one was dropped by the pause, so arguments
  // built from it would be stale.
  ASSERT_TRUE(h.call("submit_manual_task", submit_args(again)).ok);
  const json::Value done = wait_status(h, id, "completed");
  // The first "run, T, U" belongs to the pause and the second to the resumed case, whose cleanup
  // runs at its normal end. A missing second "run" would mean that the case went on from the
  // manual task.
  EXPECT_EQ(log(), "run\nT\nU\nrun\nT\nU\n");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(done.find("conclusion")->find("status")->as_string(), "PASS") << done.dump();
  EXPECT_EQ(h.finish(), 0);
}

// The pause's final save comes after every checkpoint of its cleanup: a report job that loaded
// a checkpoint cannot write it back, and the page never saw a sequence above the stored one.
TEST_F(SessionPauseTest, APausedSessionStaysResumableWhateverAReportJobLoadedDuringTheCleanup) {
  // Two cleanup steps follow the pause, so there are saves after the first checkpoint, the one
  // that `stale_report_write_taken` tries to write back.
  auto definition = chain_case("暂停顺序", {{"setup", log_line("run")}, {"m", manual_task("确认画面")}});
  definition.cleanup.push_back({"T", "清理一", log_line("T")});
  definition.cleanup.push_back({"U", "清理二", log_line("U")});
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  wait_task(h, id, "m");
  const HarnessAnswer paused = pause(h, id, session(h, id));
  ASSERT_TRUE(paused.ok) << paused.line;
  const json::Value stopped = wait_status(h, id, "paused");
  // Equal is allowed, since the final save may itself have been sent. A stored sequence below a
  // sent one would leave the page ahead of the store.
  EXPECT_GE(u64_of(stopped.find("sequence")), last_sent_sequence(h, id));
  EXPECT_FALSE(stale_report_write_taken(h, id));
  // Read again after the refused write: had the store taken it, the execution would be back in
  // "cleaning_up" and could not be resumed.
  EXPECT_EQ(session(h, id).find("status")->as_string(), "paused");
  // Resumed against the revision stored with the pause, not the live run's.
  const HarnessAnswer resumed = resume(h, id, wait_session_event(h, id, "session_paused_device_released"));
  ASSERT_TRUE(resumed.ok) << resumed.line;
  ASSERT_TRUE(h.call("submit_manual_task", submit_args(wait_task(h, id, "m"))).ok);
  wait_status(h, id, "completed");
  EXPECT_EQ(h.finish(), 0);
}

// The cleanup itself holds a manual task, so the pause can't finish it and fails with
// `device_release_cleanup_failed`. The run must then still wait at "m" with its status unchanged,
// so that a second pause is judged on its own and gets the same answer, not one about a stale or
// half-paused session.
TEST_F(SessionPauseTest, AFailedPauseCanBeRetried) {
  auto definition = chain_case("清理需人工", {{"m", manual_task("确认画面")}});
  definition.cleanup.push_back({"hand", "人工复位", manual_task("请手动复位")});
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  wait_task(h, id, "m");
  const HarnessAnswer first = pause(h, id, session(h, id));
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.error_code(), "device_release_cleanup_failed") << first.line;
  // A failed pause has sent cleanup checkpoints too. A late report job must not use one to turn
  // the waiting run back into a cleaning one.
  EXPECT_FALSE(stale_report_write_taken(h, id));
  const json::Value waiting = session(h, id);
  EXPECT_EQ(waiting.find("status")->as_string(), "waiting_manual");
  // Uses the view read after the failure, so a revision that the first attempt may have raised
  // can't be the reason for the refusal.
  const HarnessAnswer second = pause(h, id, waiting);
  ASSERT_FALSE(second.ok);
  EXPECT_EQ(second.error_code(), "device_release_cleanup_failed") << second.line;
  EXPECT_EQ(wait_task(h, id, "m").find("status")->as_string(), "waiting_manual");
  EXPECT_EQ(h.finish(), 0);
}

// The round's end (pause_requested to paused) is a change of the session: its revision rises,
// and the session's events end with it.
TEST_F(SessionPauseTest, TheEndOfARoundRaisesTheSessionRevision) {
  // The first step is held until this file appears, which leaves time to take the pause while the
  // step runs. The step after it gives the run a boundary to stop at once the gate opens.
  const fs::path gate = dir_.path() / "gate";
  const auto definition = chain_case("暂停修订", {{"wait", gated_step(gate)}, {"after", host_shell("echo after")}});
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  // Without this wait the pause could arrive before the run has reached its first step, and the
  // test would cover a different case.
  wait_cursor_at(h, id, "wait");
  const HarnessAnswer paused = pause(h, id, session(h, id));
  ASSERT_TRUE(paused.ok) << paused.line;
  // Opened only after the pause was answered. Opened earlier, the run could finish before the
  // request reached it.
  open_gate(gate);
  wait_status(h, id, "paused");
  // The round's end, its revision and its event are stored together.
  const json::Value stopped = wait_session_event(h, id, "session_paused");
  EXPECT_EQ(stopped.find("status")->as_string(), "paused");
  // If the pause was answered with revision 7, the paused session must show 8: the end of the
  // round counts as exactly one change.
  EXPECT_EQ(u64_of(stopped.find("revision")), u64_of(paused.value.find("revision")) + 1);
  const HarnessAnswer events = h.call("list_session_events", R"({"sessionId":")" + id + "\"}");
  ASSERT_TRUE(events.ok) << events.line;
  EXPECT_EQ(events.value.as_array().back().find("event_type")->as_string(), "session_paused");
  // Needs the later view: the pause's answer is one revision behind by now and would be refused as
  // stale.
  ASSERT_TRUE(resume(h, id, stopped).ok);
  wait_status(h, id, "completed");
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(SessionPauseTest, ACaseWhoseVersionHasBlanksStarts) {
  auto definition = chain_case("版本空白", {{"op", host_shell("echo blanks")}});
  definition.version = " 1.2.0 ";
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  const json::Value done = wait_status(h, id, "completed");
  EXPECT_EQ(done.find("cases")->as_array().at(0).find("case_version")->as_string(), "1.2.0");
  EXPECT_EQ(h.finish(), 0);
}

// A time limit of 0: a walk that never waits returns its result, one that waits for a step
// runs out of time, every time.
TEST_F(SessionPauseTest, AZeroTotalTimeoutGivesTheSameVerdictEveryTime) {
  // One kind of walk, the status it must end in, and how often it is repeated. The repeats are
  // there to catch a verdict that depends on timing, so the shortest wait gets 20 runs and the
  // others 5.
  struct Row {
    std::vector<std::pair<std::string, model::OperationSpec>> steps;
    std::string status;
    int runs = 5;
  };
  // A wait of 0 ms is a wait: the walk that holds one never ends within a limit of 0.
  const std::vector<Row> rows = {
      {{}, "completed"}, {{{"slow", host_shell("sleep 2")}}, "error"}, {{{"pause", {}}}, "error", 20}};
  IpcHarness h = harness();
  choose_archive_root(h);
  for (const auto& row : rows) {
    auto definition = chain_case("零时限", row.steps);
    definition.total_timeout_ms = 0;
    // `chain_case` builds operation steps only, so the row's "pause" step starts as an empty
    // operation and is turned into a wait of 0 ms here. The other rows have no node with that id
    // and stay as they are.
    for (auto& node : definition.graph.nodes) {
      if (node.id == "pause") node.kind = model::CaseNodeKind::Wait{0};
    }
    for (int run = 0; run < row.runs; ++run) {
      const std::string id = start_case(h, definition);
      ASSERT_FALSE(id.empty());
      // The stored end, which also gives the device back for the next run.
      std::string stored;
      // Polls up to 600 times, 100 ms apart, so for about 60 s. If the run never ends, the last
      // status read fails the comparison below.
      for (int i = 0; i < 600; ++i) {
        stored = stored_text("SELECT status FROM executions WHERE id=?1", id);
        if (stored == "completed" || stored == "error") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_EQ(stored, row.status) << "run " << run;
      if (row.status == "error") {
        const json::Value done = wait_status(h, id, "error");
        // "error" alone could come from a failing step; the text about 0 ms ties it to the total
        // limit.
        EXPECT_NE(done.find("conclusion")->find("details")->as_string().find("核例执行超过 0 毫秒"), std::string::npos)
            << done.dump();
      }
    }
  }
  EXPECT_EQ(h.finish(), 0);
}

// After a case's cleanup the run is "running" again: the next case's steps say so.
TEST_F(SessionPauseTest, TheStatusIsRunningAgainOnceACleanupEnds) {
  IpcHarness h = harness();
  choose_archive_root(h);
  auto called = chain_case("带清理核例", {{"op", host_shell("echo op")}});
  // The cleanup fails on purpose with exit code 3. The scenario must still go on to its second
  // call, and the failure must not hold the status at "cleaning_up".
  called.cleanup.push_back({"fail", "失败清理", host_shell("exit 3")});
  publish_case(h, called);
  model::ScenarioDefinition scenario = two_calls_ending(called, "清理后继续");
  const HarnessAnswer started = start_scenario(h, scenario);
  ASSERT_TRUE(started.ok) << started.line;
  const std::string id = started.value.find("id")->as_string();
  wait_status(h, id, "completed");
  std::vector<std::string> second_statuses;
  bool cleaned = false;
  for (const auto& delta : deltas_of(h, id)) {
    const std::string status = delta.find("status")->as_string();
    // Stays true once a cleanup was seen. It guards the check on the second call, which would mean
    // nothing if no cleanup had been reported before it.
    cleaned = cleaned || status == "cleaning_up";
    const json::Value* cursor = delta.find("cursor");
    const json::Value* instance = cursor != nullptr ? cursor->find("case_instance_id") : nullptr;
    const json::Value* node = cursor != nullptr ? cursor->find("case_node_id") : nullptr;
    // A cursor can be absent or lack a case or node, so each part is tested before it's read as
    // text. Only events at step "op" of the second call count.
    if (instance != nullptr && instance->is_string() && instance->as_string() == "second" && node != nullptr &&
        node->is_string() && node->as_string() == "op") {
      second_statuses.push_back(status);
    }
  }
  EXPECT_TRUE(cleaned);
  // Exactly one event is expected there. An extra entry, such as a "cleaning_up" left from the
  // first call, would fail the comparison.
  EXPECT_EQ(second_statuses, (std::vector<std::string>{"running"}));
  EXPECT_EQ(h.finish(), 0);
}

// An until-condition that cannot be evaluated ends the run with the attempt it judged closed.
TEST_F(SessionPauseTest, AnUntilConditionThatCannotBeEvaluatedLeavesNoStartedAttempt) {
  auto step = host_shell("echo once");
  model::RetryPolicy retry;
  retry.max_attempts = 2;
  // "(" opens a group that is never closed, so the pattern can't be compiled. The condition is
  // judged once "echo once" has ended, and with two attempts allowed the run must end in an error
  // instead of trying again.
  retry.until = model::RuntimeCondition::Regex{text("x"), "("};
  step.retry = retry;
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, chain_case("条件无效", {{"op", step}}));
  ASSERT_FALSE(id.empty());
  const json::Value done = wait_status(h, id, "error");
  EXPECT_NE(done.find("conclusion")->find("details")->as_string().find("无效的正则表达式"), std::string::npos);
  EXPECT_EQ(started_attempts(id), "0");
  EXPECT_EQ(h.finish(), 0);
}

// Secret scenario inputs: a retest round runs with their values, which never leave the back end.
TEST_F(SessionPauseTest, ARetestRoundKeepsSecretInputValuesInsideTheBackEnd) {
  // The secret is part of the file names, so `file.read` can succeed only if the true value
  // reached the step. The files lie outside the archive folder searched at the end, and their
  // contents don't hold the secret.
  const std::string secret = "pin-7305-XQ";
  const fs::path first_file = dir_.path() / (secret + "-a.txt");
  const fs::path second_file = dir_.path() / (secret + "-b.txt");
  test_support::write_file(first_file, "alpha");
  test_support::write_file(second_file, "beta");
  const fs::path errors = dir_.path() / "harness.stderr";
  IpcHarness h = watched_harness(errors);
  choose_archive_root(h);
  auto called = chain_case(
      "密钥路径",
      {{"read", operation("file.read", {{"target", text("host")}, {"path", RuntimeValueRef::CaseInput{"pin"}}})}});
  model::ValueSchema pin;
  pin.value_type = model::ValueType::String;
  pin.title = "PIN";
  pin.required = true;
  pin.secret = true;
  called.inputs.insert_or_assign("pin", pin);
  publish_case(h, called);
  model::ScenarioDefinition scenario = two_calls_ending(called, "密钥复测");
  for (auto& node : scenario.graph.nodes) {
    if (auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>()) {
      // Each call gets its own scenario input, "first__pin" and "second__pin", so a retest of one
      // call can't pass with the other's value. The same schema is declared for the scenario,
      // which keeps the input secret at that level too.
      call->inputs.insert_or_assign("pin", RuntimeValueRef::ScenarioInput{call->instance_id + "__pin"});
      scenario.inputs.insert_or_assign(call->instance_id + "__pin", pin);
    }
  }
  const std::string body = "{\"definition\":" + json::to_json(scenario) + "}";
  ASSERT_TRUE(h.call("save_scenario", body).ok);
  ASSERT_TRUE(h.call("publish_scenario", body).ok);
  // The closing brace is left off on purpose: the preview adds just "}", while the run adds its
  // further fields first. Both requests thus describe the same target, which the plan hash relies
  // on.
  const std::string target = R"({"scenarioId":")" + scenario.id.to_string() + R"(","version":")" + scenario.version +
                             R"(","deviceSerial":null,"baselineId":null,"baselineVersion":null,"marketOverride":null,)"
                             R"("manualFeatureValues":{})";
  const HarnessAnswer preview = h.call("preview_scenario_run", target + "}");
  ASSERT_TRUE(preview.ok) << preview.line;
  const std::string inputs = R"({"first__pin":)" + json::to_json(RuntimeValue::string(first_file.string())) +
                             R"(,"second__pin":)" + json::to_json(RuntimeValue::string(second_file.string())) + "}";
  // The request id and plan hash come from the preview, so it has to run first. `dump()` keeps
  // them as JSON, quotes included, ready to be pasted into the request.
  const HarnessAnswer started =
      h.call("execute_scenario", target + R"(,"requestId":)" + preview.value.find("request_id")->dump() +
                                     R"(,"expectedPlanHash":)" + preview.value.find("plan_hash")->dump() +
                                     R"(,"acknowledgeCompatibility":false,"scenarioInputs":)" + inputs +
                                     R"(,"operator":null})");
  ASSERT_TRUE(started.ok) << started.line;
  const std::string id = started.value.find("id")->as_string();
  ASSERT_EQ(wait_session_completed(h, id).find("status")->as_string(), "completed");

  const HarnessAnswer plan =
      h.call("preview_retest_plan", R"({"sessionId":")" + id + R"(","selectedCaseInstanceIds":["second"]})");
  ASSERT_TRUE(plan.ok) << plan.line;
  // No input value is sent with this request. The retest can read its file only if the back end
  // kept the value from the first round.
  const HarnessAnswer round =
      h.call("start_retest_round",
             R"({"sessionId":")" + id + R"(","expectedRevision":)" + plan.value.find("session_revision")->dump() +
                 R"(,"selectedCaseInstanceIds":["second"],"expectedPlanHash":)" + plan.value.find("plan_hash")->dump() +
                 R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
  ASSERT_TRUE(round.ok) << round.line;
  // Entry 0 is the original round and entry 1 the retest, which runs as an execution of its own
  // with its own id.
  const std::string retest_id = round.value.find("rounds")->as_array().at(1).find("id")->as_string();
  const json::Value retested = wait_status(h, retest_id, "completed");
  // Only "second" was selected, so it is the first case in this round's record.
  const auto& record = retested.find("cases")->as_array().at(0);
  EXPECT_EQ(record.find("instance_id")->as_string(), "second");
  EXPECT_TRUE(record.find("operations")->as_array().at(0).find("result")->find("success")->as_bool())
      << retested.dump();
  EXPECT_EQ(record.find("conclusion")->find("status")->as_string(), "PASS");
  wait_session_completed(h, id);
  ASSERT_TRUE(h.call("retry_execution_report", R"({"executionId":")" + retest_id + "\"}").ok);
  // Ends the harness before the searches below, so that its transcript, log and files are
  // complete.
  EXPECT_EQ(h.finish(), 0);

  EXPECT_EQ(h.transcript().find(secret), std::string::npos) << "answers and events hide the value";
  EXPECT_EQ(read_file(errors).value_or("").find(secret), std::string::npos) << "the log hides the value";
  // Shows that there is something to search: in an empty archive the next check would pass without
  // proving anything.
  EXPECT_EQ(files_holding(root_, "\"schema_version\"").size() >= 2, true) << "the rounds' result files are written";
  EXPECT_EQ(files_holding(root_, secret), std::vector<std::string>{}) << "the archive hides the value";
}

// A run killed during a wait goes on after that wait, without running its earlier steps again.
TEST_F(SessionPauseTest, ARunKilledDuringAWaitIsNotWaitedAgain) {
  auto definition = chain_case("等待恢复", {{"A", log_line("A")}});
  // `chain_case` puts the "end" node last, so inserting before it gives A, W, B, end. The edges
  // are then replaced as a whole, because the built ones lead from A straight to the end.
  definition.graph.nodes.insert(definition.graph.nodes.end() - 1,
                                model::CaseNode{"W", "等待", model::CaseNodeKind::Wait{120000}});
  definition.graph.nodes.insert(definition.graph.nodes.end() - 1,
                                model::CaseNode{"B", "B", model::CaseNodeKind::Operation{log_line("B")}});
  definition.graph.edges = {
      {"start", "A", std::nullopt}, {"A", "W", std::nullopt}, {"W", "B", std::nullopt}, {"B", "end", std::nullopt}};
  // Declared outside the block, since the second harness needs the id after the first is gone.
  std::string id;
  {
    IpcHarness h = harness();
    choose_archive_root(h);
    id = start_case(h, definition);
    ASSERT_FALSE(id.empty());
    // Reaching W means that A is done and logged, so a second "A" in the log could only come from
    // the recovery.
    wait_cursor_at(h, id, "W");
    h.kill_now();
  }
  IpcHarness h = harness();
  wait_status(h, id, "paused_disconnected");
  const json::Value recovering = session(h, id);
  ASSERT_EQ(recovering.find("status")->as_string(), "recovery_required");
  // A run cut off in a wait needs a decision before it can be resumed, and the answer brings the
  // revision for that resume. Though the decision is "replay_case", the log and path below show
  // that A is kept and the walk goes on at B.
  const HarnessAnswer replay =
      h.call("resolve_session_recovery", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                             recovering.find("revision")->dump() +
                                             R"(,"decision":"replay_case","operator":null})");
  ASSERT_TRUE(replay.ok) << replay.line;
  ASSERT_TRUE(resume(h, id, replay.value).ok);
  // Waiting the whole 120 s again would outlast the 60 s this read waits.
  const json::Value done = wait_status(h, id, "completed");
  EXPECT_EQ(log(), "A\nB\n");
  const auto& record = done.find("cases")->as_array().at(0);
  // The path joins both processes: start and A were walked before the kill, and each node appears
  // once, W included.
  EXPECT_EQ(texts(*record.find("execution_path")), (std::vector<std::string>{"start", "A", "W", "B", "end"}));
  EXPECT_EQ(h.finish(), 0);
}

// A run killed inside a read-only step that may be replayed is paused, ready to replay it; a
// stored custom-operation version that no longer builds, which the run does not use, changes
// nothing of that.
TEST_F(SessionPauseTest, ARunKilledInsideAReadOnlyStepIsReadyToReplayIt) {
  // Written by the adb rule below when the dumpsys call arrives. It tells the test that the step
  // is under way, which the cursor alone would not prove.
  const fs::path started = adb_.fixture() / "dumpsys-started";
  test_support::write_file(adb_.fixture() / "devices" / "SER1" / "dumpsys" / "battery", "level: 80\n");
  const auto definition =
      chain_case("只读重放",
                 {{"first", log_line("first")}, {"dump", operation("device.dumpsys", {{"service", text("battery")}})}});
  enum class Damage { None, Unbuildable, Repeated };
  for (const Damage damage : {Damage::None, Damage::Unbuildable, Damage::Repeated}) {
    SCOPED_TRACE(damage == Damage::None          ? "alone"
                 : damage == Damage::Unbuildable ? "with a custom operation version that no longer builds"
                                                 : "with two custom operation versions of one key");
    // Clears what the previous turn left behind. An old `started` file would end the wait below at
    // once, and the kill could then hit before the step began.
    fs::remove(log_);
    fs::remove(started);
    fs::remove(adb_.fixture() / "rules.state");
    // Holds the first battery call so that the kill lands inside it. The rule applies once, so the
    // replayed call is answered from the battery file written above.
    adb_.rules(R"([{"contains":"dumpsys battery","times":1,"write_files":{"dumpsys-started":"1"},"sleep":30}])");
    std::string id;
    {
      IpcHarness h = harness();
      choose_archive_root(h);
      // Done before the start, so the damaged version is in the store both while the run is going
      // and when the next harness recovers it.
      if (damage != Damage::None) damage_a_custom_operation_version(h, damage == Damage::Repeated);
      id = start_case(h, definition);
      ASSERT_FALSE(id.empty());
      for (int i = 0; i < 600 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_TRUE(fs::exists(started));
      h.kill_now();
    }
    IpcHarness h = harness();
    // Plain "paused", not the "paused_disconnected" of a run killed in a wait: the step only
    // reads, so it can be resumed below without a recovery decision.
    wait_status(h, id, "paused");
    const json::Value stopped = session(h, id);
    EXPECT_EQ(stopped.find("status")->as_string(), "paused");
    EXPECT_EQ(session_events(id).back(), "read_only_step_replay_ready");
    ASSERT_TRUE(resume(h, id, stopped).ok);
    const json::Value done = wait_status(h, id, "completed");
    EXPECT_EQ(log(), "first\n") << "the step before the interrupted one is not run again";
    EXPECT_EQ(done.find("conclusion")->find("status")->as_string(), "PASS") << done.dump();
    // The session ends after its execution does; waiting for it keeps the next turn from starting
    // while this one still closes.
    wait_session_completed(h, id);
    EXPECT_EQ(h.finish(), 0);
  }
}

}  // namespace
}  // namespace vessamond::desktop::test
