// Requests that meet on one round through the headless harness: two pauses, a pause and the
// manual answer, a read right at a round's end, time limits that fire as their step's child
// ends; and secret input values through pauses, resumes, a retest and a restart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "session_run_fixtures.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/test_support/harness_workspace.hpp"

namespace vessamond::desktop::test {
namespace {

class SessionRaceTest : public SessionRunTest {
 protected:
  SessionRaceTest() : SessionRunTest("vessamond-session-races") {}

  std::string stored_status(const char* table, const std::string& id) {
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace).value();
    auto stmt = conn.prepare(std::string("SELECT status FROM ") + table + " WHERE id=?1").value();
    EXPECT_TRUE(stmt.bind(1, id));
    if (!stmt.step().value()) return "none";
    return stmt.column_text(0).value();
  }
  // A case that waits at manual task "m" and whose cleanup logs "T".
  model::CaseDefinition waiting_case(const std::string& name) {
    auto definition = chain_case(name, {{"m", manual_task("确认画面")}});
    definition.cleanup.push_back({"T", "记录", host_shell("echo T >> '" + log_.string() + "'")});
    return definition;
  }
  std::string log() { return read_file(log_).value_or(""); }
  // "ok", else the error's code (or its whole line when it has none).
  static std::string code_of(const HarnessAnswer& answer) {
    if (answer.ok) return "ok";
    const json::Value* code = answer.value.is_object() ? answer.value.find("code") : nullptr;
    return code != nullptr && code->is_string() ? code->as_string() : answer.line;
  }

  // A case that waits at "m1", then at "m2", and whose cleanup logs "T".
  model::CaseDefinition two_task_case(const std::string& name) {
    auto definition =
        chain_case(name, {{"s", host_shell("true")}, {"m1", manual_task("确认画面")}, {"m2", manual_task("确认声音")}});
    definition.cleanup.push_back({"T", "记录", host_shell("echo T >> '" + log_.string() + "'")});
    return definition;
  }
  // Resumes the paused session and pauses it again at its task "m", which frees the device.
  void resume_and_pause_again(IpcHarness& h, const std::string& id, const json::Value& paused) {
    ASSERT_TRUE(resume(h, id, paused).ok) << "the paused session resumes";
    wait_task(h, id, "m");
    ASSERT_TRUE(pause(h, id, session(h, id)).ok);
  }
  static std::string pause_args(const std::string& id, const json::Value& seen) {
    return R"({"sessionId":")" + id + R"(","expectedRevision":)" + seen.find("revision")->dump() +
           R"(,"operator":null})";
  }
  // Starts `runs` runs of `definition` on the host at once; their execution ids.
  std::vector<std::string> start_host_runs(IpcHarness& h, const model::CaseDefinition& definition, int runs) {
    const std::string body = "{\"definition\":" + json::to_json(definition) +
                             R"(,"deviceSerial":null,"baselineId":null,)"
                             R"("baselineVersion":null,"marketOverride":null,"manualFeatureValues":{})";
    std::vector<std::uint64_t> starts;
    for (int i = 0; i < runs; ++i) {
      const HarnessAnswer preview = h.call("preview_case_run", body + R"(,"caseInputBindings":{}})");
      EXPECT_TRUE(preview.ok) << preview.line;
      if (!preview.ok) return {};
      starts.push_back(h.send("execute_case", body + R"(,"requestId":)" + preview.value.find("request_id")->dump() +
                                                  R"(,"expectedPlanHash":)" + preview.value.find("plan_hash")->dump() +
                                                  R"(,"acknowledgeCompatibility":false,"confirmHighRisk":true,)"
                                                  R"("caseInputs":{},"caseInputBindings":{},"operator":null})"));
    }
    std::vector<std::string> ids;
    for (const auto call : starts) {
      const HarnessAnswer started = h.wait(call);
      EXPECT_TRUE(started.ok) << started.line;
      if (started.ok) ids.push_back(started.value.find("id")->as_string());
    }
    return ids;
  }
  json::Value wait_ended(IpcHarness& h, const std::string& id) {
    return wait_execution(h, id, [](const json::Value& e) {
      const std::string status = e.find("status")->as_string();
      return status == "completed" || status == "error";
    });
  }

  // The answer to m1 and `pauses` pauses read at m1, sent back to back, `attempts` times; the
  // sessions and the status each ended in. A round left waiting at m2 is answered to free the
  // device, unless it is the last and `keep_last` holds.
  std::vector<std::pair<std::string, std::string>> answer_and_pauses(IpcHarness& h, int attempts, int pauses,
                                                                     bool keep_last = false);
  // `runs` runs at once of `steps` host steps that outlast their limit, each tried `tries` times.
  void timed_out_steps(IpcHarness& h, int runs, int steps, std::uint32_t tries);

  fs::path log_ = dir_.path() / "cleanup.log";
  fs::path gate_ = dir_.path() / "gate";
};

std::vector<std::pair<std::string, std::string>> SessionRaceTest::answer_and_pauses(IpcHarness& h, int attempts,
                                                                                    int pauses, bool keep_last) {
  std::vector<std::pair<std::string, std::string>> ended;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::filesystem::remove(log_);
    const std::string id = start_case(h, two_task_case("提交与连续暂停"));
    if (id.empty()) return ended;
    const json::Value waiting = wait_task(h, id, "m1");
    const std::string args = pause_args(id, session(h, id));
    const std::uint64_t submit_call = h.send("submit_manual_task", submit_args(waiting));
    std::vector<std::uint64_t> pause_calls;
    for (int i = 0; i < pauses; ++i) pause_calls.push_back(h.send("pause_test_session", args));
    const HarnessAnswer submitted = h.wait(submit_call);
    int paused = 0;
    int requested = 0;
    bool at_boundary = false;
    for (const auto call : pause_calls) {
      const HarnessAnswer answer = h.wait(call);
      if (!answer.ok) {
        EXPECT_THAT(code_of(answer), ::testing::AnyOf("session_stale", "session_not_running"));
        continue;
      }
      const std::string status = answer.value.find("status")->as_string();
      paused += status == "paused";
      requested += status == "pause_requested";
    }
    EXPECT_LE(paused + requested, 1) << "one pause at most is taken";
    std::string status;
    if (submitted.ok) {
      // The answer came first. A pause that read the round at m1 finds it moved on and is
      // stale; one taken meanwhile met the running round and stops it at m2, and so does one
      // that read the round only once it waited at m2 (the revision is the same at both).
      if (paused + requested == 1) {
        // Paused at the walk's next step boundary (the answer kept), or at m2 (its cleanup ran).
        wait_status(h, id, "paused");
        std::vector<std::string> events;
        for (int i = 0; i < 600; ++i) {
          events = session_events(id);
          if (events.back() == "session_paused" || events.back() == "session_paused_device_released") break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        at_boundary = events.back() == "session_paused";
        EXPECT_TRUE(at_boundary || events.back() == "session_paused_device_released") << events.back();
        status = "paused";
      } else {
        const json::Value at_m2 = wait_task(h, id, "m2");
        const auto& operations = at_m2.find("cases")->as_array().at(0).find("operations")->as_array();
        EXPECT_TRUE(std::any_of(operations.begin(), operations.end(), [](const json::Value& op) {
          return op.find("node_id")->as_string() == "m1" && op.find("operation_id")->as_string() == "manual.task";
        })) << "the answer to m1 is kept";
        status = "waiting_manual";
      }
    } else {
      // A pause came first and paused m1: the answer finds its task gone.
      EXPECT_THAT(code_of(submitted), ::testing::AnyOf("execution_stale", "manual_task_stale"));
      EXPECT_EQ(paused, 1);
      status = "paused";
    }
    EXPECT_EQ(log(), status == "paused" && !at_boundary ? "T\n" : "") << "the cleanup ran once, for a pause at a task";
    std::string execution_row = status;  // the executions table writes it without "_"
    std::erase(execution_row, '_');
    EXPECT_EQ(stored_status("executions", id), execution_row);
    EXPECT_EQ(stored_status("test_sessions", id), status);
    EXPECT_EQ(session(h, id).find("status")->as_string(), status);
    if (status == "waiting_manual" && !(keep_last && attempt + 1 == attempts)) {
      // Frees the device for the next attempt.
      EXPECT_TRUE(h.call("submit_manual_task", submit_args(wait_task(h, id, "m2"))).ok);
      wait_session_completed(h, id);
      status = "completed";
    }
    ended.emplace_back(id, status);
  }
  return ended;
}

void SessionRaceTest::timed_out_steps(IpcHarness& h, int runs, int steps, std::uint32_t tries) {
  std::vector<std::pair<std::string, model::OperationSpec>> chain;
  for (int i = 0; i < steps; ++i) {
    auto step = host_shell("sleep 0.2");
    step.timeout_ms = 200;
    step.retry = model::RetryPolicy{tries, 0, 1.0, std::nullopt};
    step.on_failure = model::OperationFailurePolicy::Continue;
    chain.emplace_back("s" + std::to_string(i), std::move(step));
  }
  const auto definition = chain_case("时限重试", chain);
  for (const auto& id : start_host_runs(h, definition, runs)) {
    const json::Value done = wait_ended(h, id);
    const auto& operations = done.find("cases")->as_array().at(0).find("operations")->as_array();
    EXPECT_EQ(operations.size(), static_cast<std::size_t>(steps) * tries) << "every step kept its retries";
    for (const auto& op : operations) {
      const json::Value* error = op.find("result")->find("error");
      ASSERT_TRUE(error->is_object()) << op.dump();
      EXPECT_EQ(error->find("code")->as_string(), "node_timeout") << op.dump();
      EXPECT_TRUE(error->find("retryable")->as_bool()) << op.dump();
    }
  }
}

// Two pauses sent together with the same revision: one pauses, the other is stale, the
// cleanup runs once, and the stored rows and the session view agree on "paused".
TEST_F(SessionRaceTest, TwoPausesAtOnceRunTheCleanupOnceAndOneWins) {
  IpcHarness h = harness();
  choose_archive_root(h);
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::filesystem::remove(log_);
    const std::string id = start_case(h, waiting_case("两次暂停"));
    ASSERT_FALSE(id.empty());
    wait_task(h, id, "m");
    const json::Value seen = session(h, id);
    const std::string args =
        R"({"sessionId":")" + id + R"(","expectedRevision":)" + seen.find("revision")->dump() + R"(,"operator":null})";
    const std::uint64_t first = h.send("pause_test_session", args);
    const std::uint64_t second = h.send("pause_test_session", args);
    const HarnessAnswer a = h.wait(first);
    const HarnessAnswer b = h.wait(second);
    ASSERT_NE(a.ok, b.ok) << code_of(a) << " / " << code_of(b);
    const HarnessAnswer& won = a.ok ? a : b;
    EXPECT_EQ(code_of(a.ok ? b : a), "session_stale");
    EXPECT_EQ(won.value.find("status")->as_string(), "paused");
    EXPECT_EQ(log(), "T\n") << "the cleanup ran once";
    EXPECT_EQ(stored_status("executions", id), "paused");
    EXPECT_EQ(stored_status("test_sessions", id), "paused");
    const json::Value now = session(h, id);
    EXPECT_EQ(now.find("status")->as_string(), "paused");
    EXPECT_EQ(now.find("revision")->dump(), won.value.find("revision")->dump());
    resume_and_pause_again(h, id, now);
  }
  EXPECT_EQ(h.finish(), 0);
}

// A pause and the answer to the task it would drop, sent together: exactly one is taken, and
// the other is refused as stale.
TEST_F(SessionRaceTest, APauseAndTheTasksAnswerAtOnceLeaveOneOutcome) {
  IpcHarness h = harness();
  choose_archive_root(h);
  int paused_first = 0;
  int answered_first = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::filesystem::remove(log_);
    const std::string id = start_case(h, waiting_case("暂停与提交"));
    ASSERT_FALSE(id.empty());
    const json::Value waiting = wait_task(h, id, "m");
    const json::Value seen = session(h, id);
    const std::string pause_args =
        R"({"sessionId":")" + id + R"(","expectedRevision":)" + seen.find("revision")->dump() + R"(,"operator":null})";
    // Alternate the order in which the two are sent.
    std::uint64_t pause_call = 0;
    std::uint64_t submit_call = 0;
    if (attempt % 2 == 0) {
      pause_call = h.send("pause_test_session", pause_args);
      submit_call = h.send("submit_manual_task", submit_args(waiting));
    } else {
      submit_call = h.send("submit_manual_task", submit_args(waiting));
      pause_call = h.send("pause_test_session", pause_args);
    }
    const HarnessAnswer paused = h.wait(pause_call);
    const HarnessAnswer submitted = h.wait(submit_call);
    if (paused.ok && paused.value.find("status")->as_string() == "paused") {
      // The pause came first and dropped the task: the answer finds it gone.
      ++paused_first;
      EXPECT_FALSE(submitted.ok);
      EXPECT_EQ(code_of(submitted), "execution_stale");
      EXPECT_EQ(stored_status("executions", id), "paused");
      EXPECT_EQ(session(h, id).find("status")->as_string(), "paused");
    } else {
      // The answer came first: a pause then meets a running round, which it may only ask to
      // stop at its next step; the round ends paused or completed, never both.
      ++answered_first;
      EXPECT_TRUE(submitted.ok) << code_of(submitted);
      if (paused.ok) {
        EXPECT_EQ(paused.value.find("status")->as_string(), "pause_requested");
      } else {
        EXPECT_THAT(code_of(paused), ::testing::AnyOf("session_stale", "session_not_running"));
      }
      const json::Value ended = wait_execution(h, id, [](const json::Value& e) {
        const std::string status = e.find("status")->as_string();
        return status == "completed" || status == "paused";
      });
      const std::string status = ended.find("status")->as_string();
      wait_session_event(h, id, status == "paused" ? "session_paused" : "round_completed");
      EXPECT_EQ(stored_status("test_sessions", id), status);
      EXPECT_EQ(session(h, id).find("status")->as_string(), status);
    }
    EXPECT_EQ(log(), "T\n") << "the cleanup ran once";
  }
  EXPECT_EQ(paused_first + answered_first, 6);
  EXPECT_EQ(h.finish(), 0);
}

// A read of the session that shows the round paused carries the revision that resumes it.
TEST_F(SessionRaceTest, AReadThatShowsTheRoundEndedCarriesTheRevisionTheNextCommandNeeds) {
  // Steps enough that a pause sent after the first still finds a boundary on a slow machine.
  std::vector<std::pair<std::string, model::OperationSpec>> steps;
  for (int i = 0; i < 6; ++i) steps.emplace_back("s" + std::to_string(i), host_shell("sleep 0.1"));
  const auto definition = chain_case("暂停读取", steps);
  IpcHarness h = harness();
  choose_archive_root(h);
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string id = start_case(h, definition);
    ASSERT_FALSE(id.empty());
    // A run takes pauses once its driver walks: its first step moves the sequence.
    wait_execution(h, id, [](const json::Value& e) { return u64_of(e.find("sequence")) > 1; });
    const HarnessAnswer asked = pause(h, id, session(h, id));
    ASSERT_TRUE(asked.ok) << code_of(asked);
    // Read as fast as the harness answers, so that a read lands right at the round's end.
    json::Value shown;
    for (int i = 0; i < 20000; ++i) {
      shown = session(h, id);
      const std::string status = shown.find("status")->as_string();
      if (status != "pause_requested" && status != "running") break;
    }
    ASSERT_EQ(shown.find("status")->as_string(), "paused");
    const HarnessAnswer again = resume(h, id, shown);
    ASSERT_TRUE(again.ok) << code_of(again);
    wait_session_completed(h, id);
  }
  EXPECT_EQ(h.finish(), 0);
}

// Four runs at once, each a chain of steps whose child ends about when its limit fires: every
// run reaches its end and the back end lives on.
TEST_F(SessionRaceTest, LimitsThatFireAsTheirChildEndsLeaveTheBackEndRunning) {
  constexpr int kRuns = 4;
  constexpr int kSteps = 12;
  std::vector<std::pair<std::string, model::OperationSpec>> steps;
  for (int i = 0; i < kSteps; ++i) {
    auto step = host_shell("sleep 0.3");
    step.timeout_ms = 300;
    step.on_failure = model::OperationFailurePolicy::Continue;
    steps.emplace_back("s" + std::to_string(i), std::move(step));
  }
  const auto definition = chain_case("时限竞争", steps);
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::vector<std::string> ids = start_host_runs(h, definition, kRuns);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRuns));
  for (const auto& id : ids) {
    const json::Value done = wait_ended(h, id);
    EXPECT_EQ(done.find("cases")->as_array().at(0).find("operations")->as_array().size(),
              static_cast<std::size_t>(kSteps))
        << done.dump();
  }
  EXPECT_EQ(h.finish(), 0);
}

// The answer to a task and a double-clicked pause (five, in fact) read at the same wait: the
// answer or one pause wins, an answer taken is kept unless a pause was taken too, and the
// stored rows, the session view and the workspace's list agree, also after a restart.
TEST_F(SessionRaceTest, AnAnswerAndABurstOfPausesAtItsTaskLeaveOneWinner) {
  std::vector<std::pair<std::string, std::string>> ended;
  {
    IpcHarness h = harness();
    choose_archive_root(h);
    ended = answer_and_pauses(h, 8, 5, true);
    EXPECT_EQ(h.finish(), 0);
  }
  IpcHarness again = harness();
  const HarnessAnswer boot = again.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(boot.ok) << boot.line;
  for (const auto& [id, status] : ended) {
    SCOPED_TRACE(id);
    const auto& listed = boot.value.find("sessions")->as_array();
    const auto row = std::find_if(listed.begin(), listed.end(),
                                  [&](const json::Value& s) { return s.find("id")->as_string() == id; });
    ASSERT_NE(row, listed.end());
    EXPECT_EQ(row->find("status")->as_string(), status);
    EXPECT_EQ(session(again, id).find("status")->as_string(), status);
  }
  EXPECT_EQ(again.finish(), 0);
}

// A pause taken while the case runs ("pause_requested") and the case then stopping at a manual
// task: the round pauses there as a pause sent to the wait does (cleanup, device released),
// instead of waiting with the device held.
TEST_F(SessionRaceTest, APauseTakenWhileTheCaseRunsPausesAtItsNextManualTask) {
  auto definition = chain_case("运行中暂停", {{"g", gated_step(gate_)}, {"m", manual_task("确认画面")}});
  definition.cleanup.push_back({"T", "记录", host_shell("echo T >> '" + log_.string() + "'")});
  IpcHarness h = harness();
  choose_archive_root(h);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::filesystem::remove(log_);
    std::filesystem::remove(gate_);
    const std::string id = start_case(h, definition);
    ASSERT_FALSE(id.empty());
    wait_cursor_at(h, id, "g");
    const HarnessAnswer asked = pause(h, id, session(h, id));
    ASSERT_TRUE(asked.ok) << code_of(asked);
    EXPECT_EQ(asked.value.find("status")->as_string(), "pause_requested");
    open_gate(gate_);
    const json::Value now = wait_session_event(h, id, "session_paused_device_released");
    EXPECT_EQ(now.find("status")->as_string(), "paused");
    EXPECT_GT(u64_of(now.find("revision")), u64_of(asked.value.find("revision")));
    EXPECT_EQ(stored_status("executions", id), "paused");
    EXPECT_EQ(stored_status("test_sessions", id), "paused");
    EXPECT_EQ(log(), "T\n");
    const auto events = session_events(id);
    EXPECT_EQ(std::count(events.begin(), events.end(), "pause_requested"), 1);
    EXPECT_EQ(events.back(), "session_paused_device_released");
    EXPECT_TRUE(wait_execution(h, id, [](const json::Value&) { return true; }).find("pending_manual_task")->is_null());
    // The device was given back: another session starts on it, and this one resumes later.
    resume_and_pause_again(h, id, now);
  }
  EXPECT_EQ(h.finish(), 0);
}

// Host steps that outlast their limit, retried, several runs at once: every attempt is the
// engine's time-out, which is retried, never the command's own (not retried).
TEST_F(SessionRaceTest, TimedOutStepsUnderLoadKeepTheirRetries) {
  IpcHarness h = harness();
  choose_archive_root(h);
  timed_out_steps(h, 3, 4, 2);
  EXPECT_EQ(h.finish(), 0);
}

// The loops above with the counts that catch rare orders; run on demand:
//   VESSAMOND_LONG_LOOPS=1 ctest --preset release-tests -L long
class SessionRaceLongLoop : public SessionRaceTest {
 protected:
  void SetUp() override {
    if (std::getenv("VESSAMOND_LONG_LOOPS") == nullptr) GTEST_SKIP() << "VESSAMOND_LONG_LOOPS not set";
    SessionRaceTest::SetUp();
  }
};

TEST_F(SessionRaceLongLoop, AnAnswerAndBurstsOfPauses) {
  IpcHarness h = harness();
  choose_archive_root(h);
  answer_and_pauses(h, 60, 5);
  answer_and_pauses(h, 100, 2);
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(SessionRaceLongLoop, TimedOutStepsUnderLoad) {
  IpcHarness h = harness();
  choose_archive_root(h);
  for (int round = 0; round < 4; ++round) timed_out_steps(h, 6, 12, 3);
  EXPECT_EQ(h.finish(), 0);
}

// A secret case input through pauses at a manual task, resumes, the answer, a retest round and
// a restart: no answer, event or log line of either process holds its value.
TEST_F(SessionRaceTest, SecretInputValuesNeverLeaveTheBackEnd) {
  const std::string secret = "pin-5521-QZ";
  auto definition = chain_case(
      "密钥暂停", {{"use", operation("shell.execute", {{"target", text("host")},
                                                       {"command", model::RuntimeValueRef::CaseInput{"pin"}}})},
                   {"m", manual_task("确认画面")}});
  definition.cleanup.push_back({"T", "记录", host_shell("echo T >> '" + log_.string() + "'")});
  model::ValueSchema pin;
  pin.value_type = model::ValueType::String;
  pin.title = "PIN";
  pin.required = true;
  pin.secret = true;
  definition.inputs.insert_or_assign("pin", pin);
  const fs::path errors = dir_.path() / "harness.stderr";
  std::string transcripts;
  std::string id;
  {
    IpcHarness h = watched_harness(errors);
    choose_archive_root(h);
    const std::string body = "{\"definition\":" + json::to_json(definition) +
                             R"(,"deviceSerial":"SER1","baselineId":null,)"
                             R"("baselineVersion":null,"marketOverride":null,"manualFeatureValues":{})";
    const HarnessAnswer preview = h.call("preview_case_run", body + R"(,"caseInputBindings":{}})");
    ASSERT_TRUE(preview.ok) << preview.line;
    const HarnessAnswer started =
        h.call("execute_case", body + R"(,"requestId":)" + preview.value.find("request_id")->dump() +
                                   R"(,"expectedPlanHash":)" + preview.value.find("plan_hash")->dump() +
                                   R"(,"acknowledgeCompatibility":false,"confirmHighRisk":true,"caseInputs":{"pin":)" +
                                   json::to_json(model::RuntimeValue::string("true " + secret)) +
                                   R"(},"caseInputBindings":{},"operator":null})");
    ASSERT_TRUE(started.ok) << started.line;
    id = started.value.find("id")->as_string();
    for (int pass = 0; pass < 2; ++pass) {
      wait_task(h, id, "m");
      const HarnessAnswer paused = pause(h, id, session(h, id));
      ASSERT_TRUE(paused.ok) << code_of(paused);
      ASSERT_TRUE(h.call("bootstrap_workspace").ok);
      ASSERT_TRUE(h.call("list_session_events", R"({"sessionId":")" + id + "\"}").ok);
      ASSERT_TRUE(resume(h, id, session(h, id)).ok);
    }
    const json::Value waiting = wait_task(h, id, "m");
    ASSERT_TRUE(h.call("submit_manual_task", submit_args(waiting)).ok);
    wait_session_completed(h, id);
    const HarnessAnswer plan =
        h.call("preview_retest_plan", R"({"sessionId":")" + id + R"(","selectedCaseInstanceIds":["direct_case"]})");
    if (plan.ok) {
      const HarnessAnswer round =
          h.call("start_retest_round", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                           plan.value.find("session_revision")->dump() +
                                           R"(,"selectedCaseInstanceIds":["direct_case"],"expectedPlanHash":)" +
                                           plan.value.find("plan_hash")->dump() +
                                           R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
      ASSERT_TRUE(round.ok) << code_of(round);
      const std::string retest = round.value.find("rounds")->as_array().at(1).find("id")->as_string();
      wait_task(h, retest, "m");
      ASSERT_TRUE(pause(h, id, session(h, id)).ok);
    } else {
      ADD_FAILURE() << plan.line;
    }
    EXPECT_EQ(h.finish(), 0);
    transcripts += h.transcript();
  }
  {
    IpcHarness h = watched_harness(errors);
    ASSERT_TRUE(h.call("bootstrap_workspace").ok);
    ASSERT_TRUE(h.call("get_test_session", R"({"sessionId":")" + id + "\"}").ok);
    ASSERT_TRUE(h.call("get_execution_progress", R"({"executionId":")" + id + "\"}").ok);
    ASSERT_TRUE(h.call("get_execution", R"({"executionId":")" + id + "\"}").ok);
    EXPECT_EQ(h.finish(), 0);
    transcripts += h.transcript();
  }
  EXPECT_NE(transcripts.find("\"pin\""), std::string::npos) << "the input itself is named";
  EXPECT_EQ(transcripts.find(secret), std::string::npos) << "answers and events hide the value";
  EXPECT_EQ(read_file(errors).value_or("").find(secret), std::string::npos) << "the log hides the value";
}

}  // namespace
}  // namespace vessamond::desktop::test
