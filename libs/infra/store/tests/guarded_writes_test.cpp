/*
 * These tests cover writes that go through only if the stored state is still what the caller last
 * saw. A result has three outcomes: true when written, false when the expected sequence or
 * revision no longer matches, and an error when the write itself failed or the execution was
 * deleted. Refusals and failures are mostly checked by comparing a dump of the database before and
 * after, since nothing may be left half written. Other tests cover racing writers, report jobs
 * queued with a write, and the sync setting of the write connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "execution_store_fixture.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::store::testing {
namespace {

// Every test starts from one execution stored in both forms and a session at revision 3 that has
// it as a round. The members keep that starting state, so they go on giving the original sequence
// after a test has written a newer one.
class GuardedWritesTest : public ExecutionStoreTest {
 protected:
  void SetUp() override {
    ExecutionStoreTest::SetUp();
    exec_ = execution(kExecA);
    runtime_ = exec_;
    session_ = session_of({exec_}, 3);
    // The record functions take the connection and are grouped into one transaction here. A failed
    // ASSERT in SetUp keeps the test body from running on a half-made state.
    auto tx = db().transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(save_full_execution_state(db(), exec_, &runtime_));
    ASSERT_TRUE(save_test_session_record(db(), session_));
    ASSERT_TRUE(tx->commit());
  }
  // Builds the next state from a copy of the starting execution: paused, with a new update time
  // and the given sequence. Nothing is written until the test passes it to a save.
  model::ExecutionSnapshot moved(std::uint64_t sequence) {
    auto e = exec_;
    e.sequence = sequence;
    e.status = model::ExecutionStatus::Paused;
    e.updated_at = "2026-05-05T00:00:00Z";
    return e;
  }

  model::ExecutionSnapshot exec_;
  model::ExecutionSnapshot runtime_;
  model::TestSessionSnapshot session_;
};

TEST_F(GuardedWritesTest, StaleSequenceWritesNothing) {
  const std::string before = dump();
  auto next = moved(8);
  auto next_session = session_;
  next_session.revision = 4;
  // The last argument is the sequence the caller expects to find. One too low is refused here and
  // one too high below, so the guard asks for equality, not for a minimum.
  auto manual = save_manual_task_state(store_, next, &next, &next_session, exec_.sequence - 1);
  ASSERT_TRUE(manual);
  EXPECT_FALSE(*manual);
  auto evidence = save_execution_evidence_update(store_, next, nullptr, &next_session, exec_.sequence + 1, "t");
  ASSERT_TRUE(evidence);
  EXPECT_FALSE(*evidence);
  EXPECT_EQ(dump(), before);

  // At the stored sequence the same write goes through.
  manual = save_manual_task_state(store_, next, &next, &next_session, exec_.sequence);
  ASSERT_TRUE(manual);
  EXPECT_TRUE(*manual);
  // The execution and the session move together in one guarded write.
  EXPECT_EQ(number("SELECT sequence FROM executions"), 8);
  EXPECT_EQ(number("SELECT revision FROM test_sessions"), 4);
}

TEST_F(GuardedWritesTest, TwoRacingWritesAtOneSequenceCommitOnce) {
  // Both threads count into these, hence atomics; they are read after the joins.
  std::atomic<int> written = 0;
  std::atomic<int> refused = 0;
  auto writer = [&](std::uint64_t next_sequence) {
    auto next = moved(next_sequence);
    // Both writers expect the same starting sequence. Whichever commits first changes it, so the
    // other must get false, not an error or a second write.
    auto result = save_manual_task_state(store_, next, &next, nullptr, exec_.sequence);
    ASSERT_TRUE(result) << result.error().debug_string();
    (*result ? written : refused)++;
  };
  // The two new sequences differ from each other and from the expected one, so the final row shows
  // that one complete write won.
  std::thread a(writer, 100);
  std::thread b(writer, 200);
  a.join();
  b.join();
  EXPECT_EQ(written, 1);
  EXPECT_EQ(refused, 1);
  const auto sequence = number("SELECT sequence FROM executions");
  EXPECT_TRUE(sequence == 100 || sequence == 200) << sequence;
}

TEST_F(GuardedWritesTest, ReportStateAndEvidenceUpdate) {
  // The new state keeps sequence 7, the stored one: a report write is guarded by the sequence but
  // need not raise it. It also leaves the runtime state in place.
  auto report = moved(7);
  report.report.generated_at = "2026-05-05T00:00:01Z";
  auto saved = save_report_state(store_, report, nullptr, 7);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(count("execution_runtime_states"), 1);

  // Without a session the evidence update still queues the report.
  auto evidence = save_execution_evidence_update(store_, moved(8), nullptr, nullptr, 7, "t-evidence");
  ASSERT_TRUE(evidence);
  EXPECT_TRUE(*evidence);
  EXPECT_EQ(text("SELECT updated_at FROM report_jobs"), "t-evidence");
  // The evidence update was given no runtime form, so the stored one is gone, unlike after the
  // report write above.
  EXPECT_EQ(count("execution_runtime_states"), 0);

  // With the execution gone there is no sequence to match, so the write is refused and must not
  // insert the row anew.
  exec("DELETE FROM executions");
  saved = save_report_state(store_, report, nullptr, 8);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);
  EXPECT_EQ(count("executions"), 0);
}

TEST_F(GuardedWritesTest, CheckpointGuardNeedsRevisionAndRound) {
  auto next = moved(8);
  const auto paused = model::TestSessionStatus::Paused;
  // Stale revision, and an execution that is no round of the session.
  const std::string before = dump();
  // The session is at revision 3 and the caller claims 2, so neither the execution nor the
  // session's status may change.
  auto stale = save_execution_checkpoint(store_, CheckpointOf(next, next, {}), session_.id, 2, paused, "t");
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  EXPECT_EQ(dump(), before);
  auto stranger = execution(kExecB);
  ASSERT_TRUE(save_execution_state(store_, stranger, nullptr));
  const std::string with_stranger = dump();
  // The revision is right this time; the refusal comes only from the execution not being among the
  // session's rounds.
  auto foreign = save_execution_checkpoint(store_, CheckpointOf(stranger, stranger, {}), session_.id, 3, paused, "t");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign);
  EXPECT_EQ(dump(), with_stranger);
  EXPECT_EQ(text("SELECT status FROM test_sessions"), "running");

  // A failing execution write after the guard leaves the session row as it was.
  refuse_writes("executions", "updated_at", "2026-05-05T00:00:00Z");
  auto failed = save_execution_checkpoint(store_, CheckpointOf(next, next, {}), session_.id, 3, paused, "t-new");
  ASSERT_FALSE(failed);
  // Status and time are joined into one string, so a change to either shows. The session part must
  // be rolled back along with the refused execution write.
  EXPECT_EQ(text("SELECT status || updated_at FROM test_sessions"), "running" + session_.updated_at);
  // The triggers have to go before the retry, which writes the same update time they refuse.
  exec("DROP TRIGGER refuse_INSERT_executions; DROP TRIGGER refuse_UPDATE_executions;");

  std::string output;
  output = perf_output([&] {
    auto ok = save_execution_checkpoint(store_, CheckpointOf(next, next, {}), session_.id, 3, paused, "t-new");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
  });
  EXPECT_NE(output.find("db.save_execution_checkpoint"), std::string::npos) << output;
  EXPECT_EQ(text("SELECT status || updated_at FROM test_sessions"), "pausedt-new");
  EXPECT_EQ(number("SELECT sequence FROM executions WHERE id='" + std::string(kExecA) + "'"), 8);
}

TEST_F(GuardedWritesTest, SessionPendingReportRefusesAStaleRevision) {
  const std::string before = dump();
  auto next = moved(8);
  auto next_session = session_;
  next_session.revision = 4;
  next_session.status = model::TestSessionStatus::WaitingManual;
  // A refusal is timed too, counted in the session's rounds.
  next_session.rounds.push_back(next_session.rounds[0]);
  const std::string output = perf_output([&] {
    auto stale = save_execution_session_pending_report(store_, CheckpointOf(next, next, {}), next_session, 2, "t-job");
    ASSERT_TRUE(stale);
    EXPECT_FALSE(*stale);
  });
  EXPECT_NE(output.find("operation=db.save_execution_session_pending_report"), std::string::npos) << output;
  // The trailing space keeps a count such as 20 from matching.
  EXPECT_NE(output.find("item_count=2 "), std::string::npos) << output;
  next_session.rounds.pop_back();
  EXPECT_EQ(dump(), before);

  auto ok = save_execution_session_pending_report(store_, CheckpointOf(next, next, {}), next_session, 3, "t-job");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  EXPECT_EQ(text("SELECT status FROM test_sessions"), "waiting_manual");
  EXPECT_EQ(number("SELECT revision FROM test_sessions"), 4);
  EXPECT_EQ(text("SELECT status || updated_at FROM report_jobs"), "pendingt-job");
}

TEST_F(GuardedWritesTest, CheckpointsWriteTheRuntimeStateAndAFullSaveWithoutOneDropsIt) {
  const auto next = moved(8);
  // The standalone writes take no session and no expected revision, so these checkpoints simply
  // follow one another at sequences 8 and 9.
  ASSERT_TRUE(save_standalone_execution_checkpoint(store_, CheckpointOf(next, next, {"case-a"})));
  EXPECT_EQ(number("SELECT sequence FROM executions"), 8);
  EXPECT_EQ(text("SELECT updated_at FROM execution_runtime_states"), next.updated_at);
  const auto later = moved(9);
  ASSERT_TRUE(save_standalone_execution_pending_report(store_, CheckpointOf(later, later, {}), "t-p"));
  EXPECT_EQ(text("SELECT updated_at FROM report_jobs"), "t-p");
  // Without a runtime form the full save must clear all of its traces: the state row and the
  // runtime rows of the evidence and operation lists.
  ASSERT_TRUE(save_execution_state(store_, moved(10), nullptr));
  EXPECT_EQ(count("execution_runtime_states"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM execution_evidence WHERE form='runtime'"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM case_operations WHERE form='runtime'"), 0);
}

// Once a delete took the execution and its session, none of the writes a running driver makes
// at a step boundary or at its end makes a row again.
TEST_F(GuardedWritesTest, WritesOfADeletedExecutionMakeNoRow) {
  const auto next = moved(8);
  // The writes differ in signature and return type, so each is wrapped to return a plain success
  // or error and can be run by the same loop.
  const std::vector<std::pair<const char*, std::function<StoreResult<void>()>>> writes = {
      {"boundary", [&] { return save_standalone_execution_checkpoint(store_, CheckpointOf(next, next, {"case-a"})); }},
      {"manual wait",
       [&] { return save_standalone_execution_pending_report(store_, CheckpointOf(next, next, {"case-a"}), "t"); }},
      {"attempt start",
       [&] {
         const StartedOperationAttempt attempt{
             exec_.id.to_string(), "case-a", "op-2", 1, "host.shell", 1, model::RecoveryPolicy::ReplaySafe, "t"};
         return record_operation_attempt_start(store_, attempt, CheckpointOf(next, next, {"case-a"}));
       }},
      {"standalone end", [&] { return save_execution_state_with_report_job(store_, next, &next, "t"); }},
      {"round end",
       [&]() -> StoreResult<void> {
         // This save returns a value on success, which is dropped here; its error is passed on
         // unchanged.
         auto saved = save_round_end(store_, next, &next, session_, event("round_completed"), "t");
         if (!saved) return std::unexpected(saved.error());
         return {};
       }},
  };
  auto deleted = delete_session_rows(store_, session_.id, session_.revision, {exec_.id});
  ASSERT_TRUE(deleted && *deleted == SessionDelete::Deleted);
  // Taken after the delete, so any row a late write brings back shows up as a difference.
  const std::string gone = dump();
  for (const auto& [name, write] : writes) {
    const auto written = write();
    ASSERT_FALSE(written) << name;
    // A deleted execution is reported as an error of its own kind, so a driver can tell it from a
    // storage failure.
    EXPECT_EQ(written.error().kind(), StoreError::Kind::ExecutionDeleted) << name;
    EXPECT_EQ(dump(), gone) << name;
  }
}

// A step boundary commits without syncing the log; the write connection syncs every other
// commit as before, refused or failed boundaries included.
TEST_F(GuardedWritesTest, BoundaryCommitLeavesTheWriteConnectionSynced) {
  auto synchronous = [&] {
    auto guard = lock_write_connection(store_);
    EXPECT_TRUE(guard);
    auto stmt = guard->connection().prepare("PRAGMA synchronous");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt->column_i64(0).value_or(-1);
  };
  // SQLite reports synchronous=FULL as 2.
  constexpr std::int64_t kFull = 2;
  EXPECT_EQ(synchronous(), kFull);
  const auto next = moved(8);
  ASSERT_TRUE(save_standalone_execution_checkpoint(store_, CheckpointOf(next, next, {"case-a"})));
  EXPECT_EQ(number("SELECT sequence FROM executions"), 8);
  EXPECT_EQ(synchronous(), kFull);
  // A body that fails rolls back and still hands the connection back synced.
  auto refused = moved(9);
  refused.updated_at = "refused";
  refuse_writes("execution_runtime_states", "updated_at", "refused");
  EXPECT_FALSE(save_standalone_execution_checkpoint(store_, CheckpointOf(refused, refused, {"case-a"})));
  EXPECT_EQ(synchronous(), kFull);
  // Still 8, not 9: the trigger refused the runtime state, and the execution row was rolled back
  // with it.
  EXPECT_EQ(number("SELECT sequence FROM executions"), 8);
}

}  // namespace
}  // namespace vessamond::store::testing
