// The execution and session reads through the headless harness, on executions the test
// stored in the harness's workspace.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "vessamond/store/report_jobs.hpp"
#include "vessamond/test_support/command_answers.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/session_fixtures.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

namespace fs = std::filesystem;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

// Joins the text by hand without escaping, so the key must be plain. `id_args("executionId",
// missing)` gives `{"executionId":"0f000000-0000-4000-8000-00000000000f"}`.
std::string id_args(std::string_view key, const Uuid& id) {
  return "{\"" + std::string(key) + "\":\"" + id.to_string() + "\"}";
}

using test_support::expect_command_error;

// Returns a reference into `cases`, so the parsed answer must outlive it. `at(0)` needs a
// non-empty array, and the result of `find` is dereferenced unchecked, so the first case must have
// an `operations` member.
const json::Value& first_operation(const json::Value& cases) {
  return cases.as_array().at(0).find("operations")->as_array().at(0);
}

TEST(ExecutionReads, StoredExecutionsAndSessionsThroughTheHarness) {
  test_support::TempDir dir{"vessamond-reads"};
  const fs::path data = dir.path() / "com.zarn.vessamond";
  IpcHarness harness({.data_dir = data});
  // A well-formed id that no stored record has, so the four calls below pass argument decoding and
  // fail at the lookup. Executions and sessions differ in error code and message.
  const Uuid missing = *parse_uuid("0f000000-0000-4000-8000-00000000000f");
  expect_command_error(harness.call("get_execution", id_args("executionId", missing)), "execution", "找不到执行记录",
                       false);
  expect_command_error(harness.call("get_execution_progress", id_args("executionId", missing)), "execution",
                       "找不到执行记录", false);
  expect_command_error(harness.call("get_test_session", id_args("sessionId", missing)), "test_session",
                       "找不到测试会话", false);
  expect_command_error(harness.call("list_session_events", id_args("sessionId", missing)), "test_session",
                       "找不到测试会话", false);
  // A malformed id fails earlier, while the arguments are decoded, so the answer is a text naming
  // the argument and the command, not an error record with a code.
  auto refused = harness.call("get_execution", R"({"executionId":"not-a-uuid"})");
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.error_text().starts_with("invalid args `executionId` for command `get_execution`"))
      << refused.line;

  // A stored round whose runtime checkpoint holds a secret input and raw output quoting it.
  test_support::store_session(test_support::open_harness_workspace(data), {{dir.path() / "root", "a"}},
                              [](model::ExecutionSnapshot& e) {
                                // The schema marks the input as secret and the value is stored
                                // under the same key, `token`. The standard output then quotes
                                // that value, which gives the reads below two places where it
                                // could leak.
                                model::ValueSchema secret;
                                secret.secret = true;
                                e.scenario.scenario.inputs.insert_or_assign("token", secret);
                                e.scenario_inputs.insert_or_assign("token", model::RuntimeValue::string("tok-s3cr3t"));
                                e.cases.at(0).operations.at(0).result.stdout_text = "login tok-s3cr3t ok";
                              });
  const Uuid id = test_support::session_execution_id(1);

  // The session was stored after the harness had started, so this read has to find data that was
  // not there at start-up.
  auto execution = harness.call("get_execution", id_args("executionId", id));
  ASSERT_TRUE(execution.ok) << execution.line;
  EXPECT_EQ(execution.value.find("id")->as_string(), id.to_string());
  EXPECT_EQ(execution.value.find("sequence")->dump(), "7");
  const auto& public_op = first_operation(*execution.value.find("cases"));
  // `get_execution` answers null for the output, while `get_execution_progress` below keeps the
  // text and masks only the secret within it.
  EXPECT_TRUE(public_op.find("result")->find("stdout")->is_null());
  // Searches the whole answer line, not one field, so the secret turning up anywhere in the answer
  // fails the test.
  EXPECT_EQ(execution.line.find("tok-s3cr3t"), std::string::npos);

  auto progress = harness.call("get_execution_progress", id_args("executionId", id));
  ASSERT_TRUE(progress.ok) << progress.line;
  EXPECT_EQ(progress.value.find("execution_id")->as_string(), id.to_string());
  EXPECT_EQ(progress.value.find("status")->as_string(), "waiting_manual");
  EXPECT_EQ(progress.value.find("sequence")->dump(), "7");
  const auto& raw_op = first_operation(*progress.value.find("cases"));
  // The raw output stays, without the secret's text.
  EXPECT_EQ(raw_op.find("result")->find("stdout")->as_string(), "login [已脱敏] ok");
  // The operation's ordinary value passes through unchanged; masking touches the secret's text and
  // not the rest of the result.
  EXPECT_EQ(raw_op.find("result")->find("value")->dump(), R"({"type":"string","value":"out"})");
  EXPECT_EQ(progress.line.find("tok-s3cr3t"), std::string::npos);
  EXPECT_EQ(progress.value.find("cases")->as_array().size(), 2u);

  auto session = harness.call("get_test_session", id_args("sessionId", *parse_uuid(test_support::kSessionId)));
  ASSERT_TRUE(session.ok) << session.line;
  EXPECT_EQ(session.value.find("status")->as_string(), "waiting_manual");
  EXPECT_EQ(session.value.find("rounds")->as_array().at(0).find("device_serial")->as_string(), "SER1");
  auto events = harness.call("list_session_events", id_args("sessionId", *parse_uuid(test_support::kSessionId)));
  ASSERT_TRUE(events.ok) << events.line;
  // An ASSERT, because the next line reads element 0 and would throw on an empty list.
  ASSERT_EQ(events.value.as_array().size(), 1u);
  EXPECT_EQ(events.value.as_array().at(0).find("event_type")->as_string(), "round_started");
  EXPECT_EQ(harness.finish(), 0);
}

// Leaves one report job pending and one marked as generating, starts the harness on that
// workspace, and expects both reports to appear without any command being sent.
TEST(ExecutionReads, StartUpGeneratesTheReportsLeftPendingOrInterrupted) {
  test_support::TempDir dir{"vessamond-startup-reports"};
  const fs::path data = dir.path() / "com.zarn.vessamond";
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  {
    // The workspace and its connection live only in this scope, so both are closed before the
    // harness opens the same data directory.
    auto ws = test_support::open_harness_workspace(data);
    test_support::store_session(ws, {{root, "a"}, {root, "b"}});
    auto conn = store::open_store_connection(ws);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(store::enqueue_report_job(*conn, test_support::session_execution_id(1), "2026-01-03T00:00:00Z"));
    ASSERT_TRUE(store::enqueue_report_job(*conn, test_support::session_execution_id(2), "2026-01-03T00:00:01Z"));
    // Enqueueing alone leaves a job pending. Setting the status by hand puts the second job in the
    // state of a run that stopped halfway, so start-up has to pick up both kinds.
    ASSERT_TRUE(conn->execute("UPDATE report_jobs SET status='generating' WHERE execution_id=?1",
                              test_support::session_execution_id(2).to_string()));
  }
  IpcHarness harness({.data_dir = data});
  // The reports are written while this thread waits, so the loop polls every 100 ms and leaves as
  // soon as both files exist. The 60 seconds are only a ceiling, and after them the checks below
  // tell which report is absent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(fs::exists(root / "a" / "report.html") && fs::exists(root / "b" / "report.html")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(fs::exists(root / "a" / "report.html"));
  EXPECT_TRUE(fs::exists(root / "b" / "report.html"));
  // The harness is finished before the workspace is opened again, so the job list is read after
  // its work has ended. An empty list shows that the jobs were also marked as done, not just that
  // files were written.
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_TRUE(store::list_pending_report_jobs(test_support::open_harness_workspace(data))->empty());
  EXPECT_TRUE(fs::exists(root / "a" / "session-report.html"));
}

}  // namespace
}  // namespace vessamond
