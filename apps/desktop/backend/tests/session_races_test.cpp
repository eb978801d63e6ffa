// Requests that meet on one round through the headless harness: two pauses, a pause and the
// manual answer, a read right at a round's end, time limits that fire as their step's child
// ends; and secret input values through pauses, resumes, a retest and a restart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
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

  fs::path log_ = dir_.path() / "cleanup.log";
};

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
    ASSERT_TRUE(resume(h, id, now).ok) << "the paused session resumes";
    wait_task(h, id, "m");
    ASSERT_TRUE(pause(h, id, session(h, id)).ok);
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
  std::vector<std::pair<std::string, model::OperationSpec>> steps;
  for (int i = 0; i < 3; ++i) steps.emplace_back("s" + std::to_string(i), host_shell("sleep 0.1"));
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
  const std::string body = "{\"definition\":" + json::to_json(definition) +
                           R"(,"deviceSerial":null,"baselineId":null,)"
                           R"("baselineVersion":null,"marketOverride":null,"manualFeatureValues":{})";
  std::vector<std::uint64_t> starts;
  for (int i = 0; i < kRuns; ++i) {
    const HarnessAnswer preview = h.call("preview_case_run", body + R"(,"caseInputBindings":{}})");
    ASSERT_TRUE(preview.ok) << preview.line;
    starts.push_back(h.send("execute_case", body + R"(,"requestId":)" + preview.value.find("request_id")->dump() +
                                                R"(,"expectedPlanHash":)" + preview.value.find("plan_hash")->dump() +
                                                R"(,"acknowledgeCompatibility":false,"confirmHighRisk":true,)"
                                                R"("caseInputs":{},"caseInputBindings":{},"operator":null})"));
  }
  std::vector<std::string> ids;
  for (const auto call : starts) {
    const HarnessAnswer started = h.wait(call);
    ASSERT_TRUE(started.ok) << started.line;
    ids.push_back(started.value.find("id")->as_string());
  }
  for (const auto& id : ids) {
    const json::Value done = wait_execution(h, id, [](const json::Value& e) {
      const std::string status = e.find("status")->as_string();
      return status == "completed" || status == "error";
    });
    EXPECT_EQ(done.find("cases")->as_array().at(0).find("operations")->as_array().size(),
              static_cast<std::size_t>(kSteps))
        << done.dump();
  }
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
