// The report worker and its background tasks, the session state assembly and the reads of
// running executions, in-process on a real workspace and real archive folders.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "no_windows.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/archive/report_worker.hpp"
#include "vessamond/desktop/run/execution_reads.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/session_fixtures.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

namespace fs = std::filesystem;
using model::ConclusionStatus;
using model::ExecutionStatus;
using model::RuntimeValue;
using model::SessionRoundMode;
using model::TestSessionStatus;
using test_support::session_execution_id;

// One row of report_jobs as the tests compare it. A NULL last_error arrives as the text "NULL",
// which keeps it apart from an empty message.
struct Job {
  std::string status;
  std::int64_t attempts = 0;
  std::string last_error;
};

// Gives each test its own workspace and archive root on disk. Nothing runs idle_, so report work
// happens only when a test calls it directly and job states can be checked between the steps.
class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = setup_workspace(dir_.path() / "data", app_, RuntimeHandles{idle_.get_executor(), idle_.get_executor()});
    ASSERT_TRUE(made) << made.error();
    state_ = std::move(*made);
    fs::create_directories(root_);
  }

  // Tests that care about the order of the jobs pass their own time. A failed ASSERT in this
  // helper ends only the helper, and the calling test goes on.
  void enqueue(const Uuid& id, std::string_view at = "2026-01-03T00:00:00Z") {
    auto conn = store::open_store_connection(state_.store);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(store::enqueue_report_job(*conn, id, at));
  }
  void sql(const std::string& statement) {
    auto conn = store::open_store_connection(state_.store);
    ASSERT_TRUE(conn && conn->execute(statement));
  }
  Job job(const Uuid& id) {
    auto conn = store::open_store_connection(state_.store);
    // COALESCE makes the NULL visible as text. The check below is an EXPECT because ASSERT cannot
    // return from a function that has a result.
    auto stmt =
        conn->prepare("SELECT status,attempts,COALESCE(last_error,'NULL') FROM report_jobs WHERE execution_id=?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id.to_string()) && stmt->step().value_or(false));
    return Job{stmt->column_text(0).value_or(""), stmt->column_i64(1).value_or(-1), stmt->column_text(2).value_or("")};
  }
  // Reads the store again on each call, so a check sees what was written and not a copy loaded
  // earlier.
  model::ExecutionSnapshot stored(const Uuid& id) { return store::load_stored_execution(state_.store, id)->value(); }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    // The coroutine runs on the calling thread until io_ has no work left. restart() is needed
    // because a finished run() leaves the context stopped, and the next run() would return at
    // once. get() hands over the result or rethrows what the coroutine threw.
    auto future = boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
    io_.restart();
    io_.run();
    return future.get();
  }

  // The order of these members matters: root_ is built from dir_, and state_ comes after app_ and
  // both contexts, so it is destroyed before the things it was set up with.
  test_support::TempDir dir_{"vessamond-reports"};
  fs::path root_ = dir_.path() / "root";
  test::NoWindows app_;
  boost::asio::io_context idle_;  // the tasks setup spawns never run here
  boost::asio::io_context io_;
  AppState state_;
};

TEST_F(ReportsTest, WorkerWritesTheExecutionAndSessionFilesWithRelativeRoundPaths) {
  // Both rounds archive below the same root, in folders a and b. Reporting round 2 first shows
  // what the session page holds while round 1 still has no report.
  const auto s = test_support::store_session(state_.store, {{root_, "a"}, {root_, "b"}});
  const Uuid first = session_execution_id(1), second = session_execution_id(2);
  enqueue(second);
  ASSERT_TRUE(write_execution_report(state_.store, second));
  EXPECT_EQ(job(second).status, "completed");
  // Claiming the job is what counts an attempt, so one pass takes it from 0 to 1.
  EXPECT_EQ(job(second).attempts, 1);
  EXPECT_EQ(job(second).last_error, "NULL");
  EXPECT_TRUE(fs::is_regular_file(root_ / "b" / "result.json"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "b" / "report.html"));
  EXPECT_TRUE(stored(second).report.generated_at.has_value());
  // The session's files go to the first round's folder and point at round 2 relatively.
  std::string page = read_file(root_ / "a" / "session-report.html").value_or("");
  EXPECT_NE(page.find("href=\"../b/report.html\""), std::string::npos);
  EXPECT_EQ(page.find("href=\"report.html\""), std::string::npos);  // round 1 has no report yet

  // A completed job is not generated again; a new enqueue makes it pending.
  ASSERT_TRUE(write_execution_report(state_.store, second));
  // The second call succeeds without claiming anything, which is why the count stays at 1.
  EXPECT_EQ(job(second).attempts, 1);
  enqueue(first);
  auto retried = retry_execution_report(first, state_);
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_TRUE(retried->report.generated_at.has_value());
  page = read_file(root_ / "a" / "session-report.html").value_or("");
  // The page lies in round 1's own folder, so that link is the bare file name, while round 2 is
  // still reached through "../b".
  EXPECT_NE(page.find("href=\"report.html\""), std::string::npos);
  EXPECT_NE(page.find("href=\"../b/report.html\""), std::string::npos);
  EXPECT_EQ(retry_execution_report(*parse_uuid("0f000000-0000-4000-8000-00000000000f"), state_).error(),
            (CommandError{"execution", "找不到执行记录", false}));
}

// A run stopped at a manual task whose sequence moves on under the worker (an operator's
// commands do so): the worker keeps to the job until a pass renders a state that holds. Left
// pending, nothing would claim it again, and the stopped run would keep the report of an
// earlier state.
TEST_F(ReportsTest, AStoppedRunsJobIsNotLeftPendingWhileItsSequenceMoves) {
  test_support::store_session(state_.store, {{root_, "a"}});
  const Uuid id = session_execution_id(1);
  // The case under test depends on this state, so a change to the fixture must fail here and not
  // pass unnoticed.
  ASSERT_EQ(stored(id).status, ExecutionStatus::WaitingManual);
  enqueue(id);
  constexpr std::int64_t kMoves = 10;  // more passes than a running run is given
  std::atomic<bool> finished{false};
  std::thread mover([&] {
    // The sequence moved once after each of the first claims, before that pass stores.
    model::ExecutionSnapshot moved = stored(id);
    for (std::int64_t seen = 0; seen < kMoves && !finished;) {
      const std::int64_t attempts = job(id).attempts;
      // A higher attempt count tells that the worker has claimed the job again. When it goes from
      // 0 to 1, the sequence is moved by one, so the state that pass loaded may be out of date
      // when it wants to store. `seen` jumps to the current count, so claims missed between two
      // polls cause one move, not several.
      if (attempts > seen) {
        seen = attempts;
        moved.sequence += 1;
        EXPECT_TRUE(store::save_execution_state(state_.store, moved, nullptr));
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
  });
  const auto written = write_execution_report(state_.store, id);
  // Set before join(): if the job ends after fewer than kMoves claims, the count stops rising and
  // the mover would otherwise loop forever.
  finished = true;
  mover.join();
  // Asserted only after the join. Leaving the test with a joinable std::thread would end the whole
  // process through std::terminate.
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(job(id).status, "completed");
  const auto result = json::parse(read_file(root_ / "a" / "result.json").value_or(""));
  ASSERT_TRUE(result);
  // The file has to match the state that is stored at the end, after the last move, and not the
  // one the first pass rendered.
  EXPECT_EQ(result->find("sequence")->dump(), std::to_string(stored(id).sequence));
}

TEST_F(ReportsTest, UnavailableArchiveRootFailsClearlyAndKeepsTheJobForARetry) {
  test_support::store_session(state_.store, {{root_, "a"}});
  const Uuid id = session_execution_id(1);
  fs::remove_all(root_);  // the drive was unplugged
  enqueue(id);
  const std::string text = "execution archive I/O failed: configured evidence root is unavailable";
  auto failed = write_execution_report(state_.store, id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (CommandError{"archive", text, true}));
  // A failed pass puts the job back to pending and keeps the reason with it, so a later pass can
  // claim it again.
  EXPECT_EQ(job(id).status, "pending");
  EXPECT_EQ(job(id).last_error, text);
  EXPECT_EQ(stored(id).report.error, text);
  // The same text must be in the runtime record as well as in the stored execution, since the two
  // are loaded separately.
  EXPECT_EQ(store::load_stored_execution_runtime(state_.store, id)->value().report.error, text);
  EXPECT_FALSE(fs::exists(root_));  // the root is never recreated

  // The drive is back: the start-up task generates the kept job.
  fs::create_directories(root_);
  std::ostringstream errors;
  retry_pending_reports(state_.store, errors);
  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(job(id).status, "completed");
  // One attempt failed and one succeeded: a retry adds to the count and does not start it again.
  EXPECT_EQ(job(id).attempts, 2);
  // Success also clears the error that the failed pass had left on the execution.
  EXPECT_EQ(stored(id).report.error, std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(root_ / "a" / "session-result.json"));
}

TEST_F(ReportsTest, StartUpReturnsInterruptedJobsAndWorksOffPendingOnesOldestFirst) {
  const fs::path gone = dir_.path() / "gone";
  fs::create_directories(gone);
  test_support::store_session(state_.store, {{root_, "a"}, {gone, "b"}, {root_, "c"}});
  const Uuid e1 = session_execution_id(1), e2 = session_execution_id(2), e3 = session_execution_id(3);
  // The times run against the round order: e3 is oldest, then e2, then e1. The job that must fail
  // is therefore in the middle, and e1 can only complete if the failure of e2 does not stop the
  // loop.
  enqueue(e1, "2026-01-03T00:00:03Z");
  enqueue(e2, "2026-01-03T00:00:02Z");
  enqueue(e3, "2026-01-03T00:00:01Z");
  // Set by hand to look like a worker that died in the middle of a report. Only the reset below
  // makes such a job pending again, with the interruption as its last error.
  sql("UPDATE report_jobs SET status='generating' WHERE execution_id='" + e3.to_string() + "'");
  fs::remove_all(gone);
  ASSERT_TRUE(store::reset_interrupted_report_jobs(state_.store));
  EXPECT_EQ(job(e3).status, "pending");
  EXPECT_EQ(job(e3).last_error, store::kReportInterrupted);

  std::ostringstream errors;
  retry_pending_reports(state_.store, errors);
  // Exactly one line for three jobs: the two that succeed print nothing.
  EXPECT_EQ(errors.str(), "执行报告仍待重试：execution archive I/O failed: configured evidence root is unavailable\n");
  EXPECT_EQ(job(e1).status, "completed");
  EXPECT_EQ(job(e2).status, "pending");
  EXPECT_EQ(job(e3).status, "completed");

  // Nothing pending but the failed one; a report task writes its own prefix.
  std::ostringstream task_errors;
  report_retry_task(state_.store, e2, kManualWaitReportPrefix, task_errors);
  EXPECT_EQ(
      task_errors.str(),
      "人工等待已保存，阶段报告仍待重试：execution archive I/O failed: configured evidence root is unavailable\n");
  // The first attempt was made by retry_pending_reports, the second by this task, which works on
  // the one execution it is given.
  EXPECT_EQ(job(e2).attempts, 2);
  std::ostringstream none;
  // e1 is already completed, so the task has nothing to generate and its prefix must not be
  // printed either.
  report_retry_task(state_.store, e1, kRunEndedReportPrefix, none);
  EXPECT_EQ(none.str(), "");
}

TEST_F(ReportsTest, SessionEventWithoutRoundsQueuesNoReport) {
  model::TestSessionSnapshot empty;
  empty.id = *parse_uuid("5e000000-0000-4000-8000-0000000000aa");
  empty.created_at = empty.updated_at = "2026-01-01T00:00:00Z";
  // The test never stores this session itself, yet its events can be listed afterwards, while an
  // id that was never appended gives the not-found error below. With no round there is no
  // execution to queue a report for.
  ASSERT_TRUE(append_session_event(state_, empty, "session_archived", std::nullopt, "张三", {}));
  auto events = list_session_events(empty.id, state_);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->at(0).event_type, "session_archived");
  EXPECT_EQ(events->at(0).operator_name, "张三");
  EXPECT_TRUE(store::list_pending_report_jobs(state_.store)->empty());
  EXPECT_EQ(list_session_events(*parse_uuid("5e000000-0000-4000-8000-0000000000bb"), state_).error(),
            (CommandError{"test_session", "找不到测试会话", false}));
}

TEST_F(ReportsTest, RunningExecutionsAreReadFromMemoryWithSecretsHidden) {
  test_support::store_session(state_.store, {{root_, "a"}});
  auto runtime = model::testing::sample_execution();
  // Takes the id of the stored round, so that the execution in memory and the archive row belong
  // together.
  runtime.id = session_execution_id(1);
  model::ValueSchema secret;
  secret.secret = true;
  // The schema marks the input as secret; its value is then expected to be hidden in the outputs
  // too, not just under its own name.
  runtime.scenario.scenario.inputs.insert_or_assign("token", secret);
  runtime.scenario_inputs.insert_or_assign("token", RuntimeValue::string("tok-s3cr3t"));
  runtime.cases.at(0).operations.at(0).result.stdout_text = "login tok-s3cr3t ok";
  // Set on the copy in memory only, so reading 42 back shows that the answer did not come from the
  // store.
  runtime.sequence = 42;
  auto entry = std::make_shared<RunningExecution>(io_.get_executor(), runtime);
  // The guard is a temporary and is released at the end of this statement. Kept across run(), it
  // could block the reads, which use the same thread.
  state_.run.execution_states.lock().value()->emplace(runtime.id, entry);

  auto progress = run(get_execution_progress(runtime.id, state_));
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->sequence, 42u);
  // The progress view keeps operation output and masks just the secret part of it; values without
  // the secret, such as "out", come through unchanged.
  EXPECT_EQ(progress->cases.at(0).operations.at(0).result.stdout_text, "login [已脱敏] ok");
  EXPECT_EQ(progress->cases.at(0).operations.at(0).result.value, RuntimeValue::string("out"));
  auto execution = run(get_execution(runtime.id, state_));
  ASSERT_TRUE(execution);
  EXPECT_EQ(execution->sequence, 42u);
  // The full view replaces the secret input by undefined and leaves the output text out
  // altogether, where progress masks it.
  EXPECT_EQ(execution->scenario_inputs.at("token"), RuntimeValue::undefined());
  EXPECT_EQ(execution->cases.at(0).operations.at(0).result.stdout_text, std::nullopt);

  // A running execution without an archive row: only get_execution needs one.
  auto orphan = runtime;
  orphan.id = *parse_uuid("0a000000-0000-4000-8000-00000000000a");
  state_.run.execution_states.lock().value()->emplace(orphan.id,
                                                      std::make_shared<RunningExecution>(io_.get_executor(), orphan));
  EXPECT_EQ(run(get_execution(orphan.id, state_)).error(),
            (CommandError{"archive_location", "该执行记录没有可用的证据目录定位信息", false}));
  EXPECT_TRUE(run(get_execution_progress(orphan.id, state_)));

  // The session takes the running state of its last round.
  auto session = run(get_test_session(*parse_uuid(test_support::kSessionId), state_));
  ASSERT_TRUE(session);
  // The store holds this round too, but the running copy takes precedence, hence 42 again.
  EXPECT_EQ(session->rounds.at(0).execution.sequence, 42u);
  EXPECT_EQ(session->status, TestSessionStatus::WaitingManual);
  EXPECT_EQ(session->rounds.at(0).device_serial, "SER1");
}

TEST_F(ReportsTest, ReadsWaitForTheRunningExecutionsLock) {
  auto runtime = model::testing::sample_execution();
  auto entry = std::make_shared<RunningExecution>(io_.get_executor(), runtime);
  state_.run.execution_states.lock().value()->emplace(runtime.id, entry);
  // An optional, so that the test can give the lock back at a chosen moment with reset().
  std::optional<AsyncMutex::Guard> held;
  // The lock can only be awaited inside a coroutine. The lambda is passed uncalled so that
  // co_spawn keeps it, and with it the captures, alive as long as the coroutine runs.
  boost::asio::co_spawn(
      io_, [&]() -> boost::asio::awaitable<void> { held.emplace(co_await entry->lock.lock()); }, boost::asio::detached);
  io_.restart();
  io_.run();
  ASSERT_TRUE(held.has_value());

  auto read = boost::asio::co_spawn(io_, get_execution_progress(runtime.id, state_), boost::asio::use_future);
  io_.restart();
  // poll() runs what is ready and returns. run() could block here, because the read cannot finish
  // while the test itself holds the lock.
  io_.poll();
  EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // waits, holding no thread
  entry->snapshot.sequence = 99;  // the holder's change is what the read then sees
  // Releasing the guard lets the waiting read go on, but it needs the context to run again before
  // it can finish.
  held.reset();
  io_.restart();
  io_.run();
  auto progress = read.get();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->sequence, 99u);
}

// --- apply_execution_to_session -------------------------------------------------------------

model::ScenarioNode case_call(std::string node, std::string instance) {
  model::ScenarioNode n;
  n.id = std::move(node);
  model::ScenarioNodeKind::CaseCall call;
  // Node and instance ids are kept different on purpose of lookup: the execution path lists nodes
  // such as "n1", while results and selections use instances such as "a".
  call.instance_id = std::move(instance);
  n.kind = call;
  return n;
}

model::CaseExecutionRecord concluded(std::string instance, ConclusionStatus status) {
  auto r = model::testing::sample_case(std::move(instance));
  r.conclusion->status = status;
  // The summary carries the instance id, so a test can tell which case a session's conclusion came
  // from. It is read from the record because the parameter has been moved from.
  r.conclusion->summary = r.instance_id;
  return r;
}

// A session over case calls a, b and c whose round `mode` runs `execution`.
struct SessionCase {
  model::TestSessionSnapshot session;
  model::ExecutionSnapshot execution;
};

// Builds a session with one round around an execution that went through all three calls. The
// statuses, cases and mode are the caller's; the path can be shortened afterwards to leave calls
// unreached.
SessionCase three_calls(SessionRoundMode mode, ExecutionStatus status, std::vector<model::CaseExecutionRecord> cases) {
  SessionCase c;
  c.execution = model::testing::sample_execution();
  c.execution.scenario.scenario.graph.nodes = {case_call("n1", "a"), case_call("n2", "b"), case_call("n3", "c")};
  c.execution.scenario_execution_path = {"n1", "n2", "n3"};
  c.execution.status = status;
  c.execution.cases = std::move(cases);
  c.execution.conclusion = model::testing::sample_conclusion(ConclusionStatus::Pass);
  // No case uses this summary, so taking the execution's own conclusion in place of a case's would
  // show up in the comparison.
  c.execution.conclusion->summary = "execution";
  // Copied only after the graph has been replaced, otherwise the session would hold the sample's
  // nodes and not the three calls.
  c.session.scenario = c.execution.scenario;
  model::TestSessionRoundSnapshot round;
  round.id = test_support::session_round_id(1);
  round.mode = mode;
  // The id is the link between round and execution; without a match the update is refused.
  round.execution.id = c.execution.id;
  c.session.rounds = {round};
  return c;
}

TEST(SessionStateAssembly, StatusCoverageAndConclusionFollowTheRoundsExecution) {
  using R = std::vector<model::CaseExecutionRecord>;
  // Equal severities: the last in key order is the conclusion.
  const R all = {concluded("a", ConclusionStatus::Pass), concluded("b", ConclusionStatus::NotApplicable),
                 concluded("c", ConclusionStatus::Pass)};
  struct Row {
    SessionRoundMode mode;
    ExecutionStatus status;
    R cases;
    std::vector<std::string> selection;
    TestSessionStatus expected;
    std::uint32_t completed;
    std::string conclusion;  // summary, "" for none
  };
  // Results count once a round has ended in Completed, or in Error unless its mode is
  // FullDependency; Running, PausedDisconnected and Cancelled give 0. A Selective round counts
  // only selected calls: in the last row c has a result but is not selected and b is selected but
  // has none, which leaves a alone, 1 of 3.
  const std::vector<Row> rows = {
      {SessionRoundMode::Full, ExecutionStatus::Completed, all, {}, TestSessionStatus::Completed, 3, "c"},
      {SessionRoundMode::Full, ExecutionStatus::Completed, {all[0]}, {}, TestSessionStatus::ClosedIncomplete, 1, "a"},
      {SessionRoundMode::Full, ExecutionStatus::Running, all, {}, TestSessionStatus::Running, 0, ""},
      {SessionRoundMode::Full,
       ExecutionStatus::PausedDisconnected,
       all,
       {},
       TestSessionStatus::RecoveryRequired,
       0,
       ""},
      {SessionRoundMode::Full, ExecutionStatus::Cancelled, all, {}, TestSessionStatus::ClosedIncomplete, 0, ""},
      {SessionRoundMode::Full, ExecutionStatus::Error, all, {}, TestSessionStatus::Completed, 3, "c"},
      {SessionRoundMode::FullDependency, ExecutionStatus::Error, all, {}, TestSessionStatus::ClosedIncomplete, 0, ""},
      {SessionRoundMode::Selective,
       ExecutionStatus::Completed,
       all,
       {"a"},
       TestSessionStatus::ClosedIncomplete,
       1,
       "a"},
      {SessionRoundMode::Selective,
       ExecutionStatus::Completed,
       {concluded("a", ConclusionStatus::Fail), concluded("c", ConclusionStatus::Warning)},
       {"a", "b"},
       TestSessionStatus::ClosedIncomplete,
       1,
       "a"},
  };
  for (const auto& row : rows) {
    // Names the row in failure messages, since all rows share the same assertions.
    SCOPED_TRACE(std::string(model::execution_status_name(row.status)) + " " +
                 std::string(model::session_round_mode_name(row.mode)));
    auto c = three_calls(row.mode, row.status, row.cases);
    c.session.rounds[0].selected_case_instance_ids = row.selection;
    auto applied = apply_execution_to_session(c.session, c.execution);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->status, row.expected);
    EXPECT_EQ(applied->coverage.completed, row.completed);
    EXPECT_EQ(applied->coverage.total, 3u);
    EXPECT_EQ(applied->conclusion ? applied->conclusion->summary : "", row.conclusion);
    EXPECT_EQ(applied->updated_at, c.execution.updated_at);
    // The round gets its end time even in the FullDependency row with an Error, where the session
    // itself is left incomplete and no result is counted.
    const bool ended = row.status == ExecutionStatus::Completed || row.status == ExecutionStatus::Error;
    EXPECT_EQ(applied->rounds[0].completed_at.has_value(), ended);
  }
}

TEST(SessionStateAssembly, EffectiveResultsUnreachedCallsAndDevice) {
  // Worst conclusion wins, the later key among equals.
  auto c = three_calls(SessionRoundMode::Full, ExecutionStatus::Completed,
                       {concluded("a", ConclusionStatus::Blocked), concluded("b", ConclusionStatus::Fail),
                        concluded("c", ConclusionStatus::Blocked)});
  // Blocked outranks Fail, so b is out, and of the two Blocked cases c has the later key.
  EXPECT_EQ(apply_execution_to_session(c.session, c.execution)->conclusion->summary, "c");

  // Case call n3 was never reached: it leaves the total; the session is complete without it.
  c = three_calls(SessionRoundMode::Full, ExecutionStatus::Completed,
                  {concluded("a", ConclusionStatus::Pass), concluded("b", ConclusionStatus::Pass)});
  c.execution.scenario_execution_path = {"n1", "n2"};
  // A number where a serial text is expected. The round must then end up without a serial, and the
  // "OLD" set below must not survive.
  c.execution.device_context.insert_or_assign("device_serial", *RuntimeValue::number(7));
  c.session.rounds[0].device_serial = "OLD";
  auto applied = apply_execution_to_session(c.session, c.execution);
  EXPECT_EQ(applied->coverage, (model::SessionCoverage{2, 2, 0, 1, 0}));
  // With n3 out of the total, two results out of two are enough for Completed; the same two
  // against three calls would not be.
  EXPECT_EQ(applied->status, TestSessionStatus::Completed);
  EXPECT_EQ(applied->rounds[0].device_serial, std::nullopt);

  // A later errored full_dependency round keeps the earlier results; a selective retest lays
  // its selected results over them.
  auto before = applied->effective_results;
  auto retest = c.execution;
  // The copy needs an id of its own, as it would otherwise be matched with the first round.
  retest.id = *parse_uuid("0b000000-0000-4000-8000-00000000000b");
  retest.status = ExecutionStatus::Error;
  retest.cases = {concluded("a", ConclusionStatus::Fail)};
  model::TestSessionRoundSnapshot round;
  round.id = test_support::session_round_id(2);
  round.mode = SessionRoundMode::FullDependency;
  round.execution.id = retest.id;
  c.session.rounds.push_back(round);
  // The test never copies `applied` back, so the earlier results are found only because the first
  // call updated c.session itself.
  EXPECT_EQ(apply_execution_to_session(c.session, retest)->effective_results, before);
  // Only the mode and the selection change; the same errored execution now counts, because Error
  // excludes the results of a FullDependency round but not those of a Selective one.
  c.session.rounds[1].mode = SessionRoundMode::Selective;
  c.session.rounds[1].selected_case_instance_ids = {"a"};
  applied = apply_execution_to_session(c.session, retest);
  EXPECT_EQ(applied->effective_results.at("a").round_id, test_support::session_round_id(2));
  EXPECT_EQ(applied->effective_results.at("b").round_id, test_support::session_round_id(1));
  // a is now Fail and b still Pass, so the worst result decides. If both were Pass, the later key
  // b would be the conclusion.
  EXPECT_EQ(applied->conclusion->summary, "a");

  // An execution no round holds leaves the session untouched.
  auto untouched = c.session;
  auto stranger = c.execution;
  stranger.id = *parse_uuid("0c000000-0000-4000-8000-00000000000c");
  // The id matches neither round, so there is no result, and the copy taken before shows that
  // nothing was changed on the way.
  EXPECT_EQ(apply_execution_to_session(c.session, stranger), std::nullopt);
  EXPECT_EQ(c.session, untouched);
}

}  // namespace
}  // namespace vessamond::desktop
