/*
 * Checks the life of a report job as its row moves between pending, generating and completed.
 * Saving an execution with a job queues it, a claim raises the attempts count and hands that
 * number out as a ticket, and finish or fail must present the same ticket to change the row. The
 * setup leaves one pending job for one execution; the tests drive it through the store functions,
 * force some states by SQL and read the columns back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "execution_store_fixture.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/report_jobs.hpp"

namespace vessamond::store::testing {
namespace {

class ReportJobsTest : public ExecutionStoreTest {
 protected:
  void SetUp() override {
    ExecutionStoreTest::SetUp();
    // The run's start made the row; its end queues the job.
    ASSERT_TRUE(save_execution_state(store_, execution(kExecA), nullptr));
    // The time "t0" matters later: the ordering and the unchanged updated_at in the reset test
    // rest on it.
    ASSERT_TRUE(save_execution_state_with_report_job(store_, execution(kExecA), nullptr, "t0"));
  }
  // Has no filter on the execution, so it is meant for tests with a single job row. The test with
  // three jobs uses its own queries.
  std::string job(std::string_view column) { return text("SELECT " + std::string(column) + " FROM report_jobs"); }
  // Gives the ticket, or -1 if the call failed or found nothing to claim. Tickets start at 1, so a
  // miss cannot pass for one.
  std::int64_t claim() {
    auto claimed = claim_report_job(store_, uuid(kExecA), "t-claim");
    EXPECT_TRUE(claimed) << claimed.error().debug_string();
    return claimed && *claimed ? **claimed : -1;
  }
  // Enqueueing takes the database handle and runs inside the caller's transaction, which has to be
  // committed here for the change to stay.
  void enqueue(std::string_view at) {
    auto tx = db().transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(enqueue_report_job(db(), uuid(kExecA), at));
    ASSERT_TRUE(tx->commit());
  }
};

TEST_F(ReportJobsTest, EnqueueFollowsTheJobState) {
  EXPECT_EQ(job("status"), "pending");
  EXPECT_EQ(number("SELECT attempts FROM report_jobs"), 0);
  EXPECT_EQ(claim(), 1);
  // Re-queued while generating: stays generating, error cleared.
  exec("UPDATE report_jobs SET last_error='old'");
  enqueue("t1");
  EXPECT_EQ(job("status"), "generating");
  EXPECT_EQ(job("IFNULL(last_error,'null')"), "null");
  EXPECT_EQ(job("updated_at"), "t1");
  // Ticket 1 is still good after the job was queued again, because queueing did not raise the
  // attempts. The 7 is the sequence of the stored execution.
  auto finished = finish_report_job(store_, uuid(kExecA), 1, 7, std::nullopt, "t2");
  ASSERT_TRUE(finished);
  EXPECT_TRUE(*finished);
  EXPECT_EQ(job("status"), "completed");
  // A completed job becomes pending again, its attempts kept.
  enqueue("t3");
  EXPECT_EQ(job("status"), "pending");
  EXPECT_EQ(number("SELECT attempts FROM report_jobs"), 1);
}

TEST_F(ReportJobsTest, OnlyOneOfTwoRacingClaimsGetsTheJob) {
  std::atomic<int> tickets = 0;
  std::atomic<int> misses = 0;
  // Both outcomes of the race are successful calls; the loser just gets an empty result. The
  // counters are atomic because the two threads update them without a lock.
  auto worker = [&] {
    auto claimed = claim_report_job(store_, uuid(kExecA), "now");
    ASSERT_TRUE(claimed);
    (*claimed ? tickets : misses)++;
  };
  std::thread a(worker);
  std::thread b(worker);
  // Both threads must have ended before the counters and the row are read.
  a.join();
  b.join();
  EXPECT_EQ(tickets, 1);
  EXPECT_EQ(misses, 1);
  EXPECT_EQ(job("status"), "generating");
  // The losing claim must not raise the count, or the winner's ticket would no longer match the
  // row.
  EXPECT_EQ(number("SELECT attempts FROM report_jobs"), 1);
  // A generating or missing job cannot be claimed.
  auto again = claim_report_job(store_, uuid(kExecA), "now");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto none = claim_report_job(store_, uuid(kExecB), "now");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(ReportJobsTest, FinishDecidesByErrorSequenceAndTicket) {
  struct Row {
    const char* name;
    std::int64_t ticket;
    std::uint64_t sequence;
    std::optional<std::string_view> error;
    bool completed;
    const char* status;
    const char* last_error;
  };
  // Each row starts from a claimed job with ticket 1 and a stored sequence of 7. Reporting
  // sequence 6 means the report no longer fits the execution, so the job goes back to pending;
  // ticket 2 does not match and leaves the row as it was.
  const Row rows[] = {
      {"done", 1, 7, std::nullopt, true, "completed", "null"},
      {"sequence moved", 1, 6, std::nullopt, false, "pending", kReportSequenceMoved},
      {"with error", 1, 7, "渲染失败", false, "pending", "渲染失败"},
      {"stale ticket", 2, 7, std::nullopt, false, "generating", "null"},
  };
  for (const auto& row : rows) {
    // Setting attempts back to 0 makes the next claim hand out ticket 1 again, whatever the
    // previous row left behind.
    exec("UPDATE report_jobs SET status='pending',attempts=0,last_error=NULL");
    ASSERT_EQ(claim(), 1) << row.name;
    auto finished = finish_report_job(store_, uuid(kExecA), row.ticket, row.sequence, row.error, "t9");
    // A moved sequence, a reported error or a stale ticket is no failure of the call: the outer
    // result succeeds and the inner value says whether the job was completed.
    ASSERT_TRUE(finished) << row.name;
    EXPECT_EQ(*finished, row.completed) << row.name;
    EXPECT_EQ(job("status"), row.status) << row.name;
    EXPECT_EQ(job("IFNULL(last_error,'null')"), row.last_error) << row.name;
  }
  // Fail with a stale ticket changes nothing; with the claimed one the job is pending again.
  ASSERT_TRUE(fail_report_job(store_, uuid(kExecA), 5, "x", "t10"));
  EXPECT_EQ(job("status"), "generating");
  ASSERT_TRUE(fail_report_job(store_, uuid(kExecA), 1, "磁盘已满", "t11"));
  EXPECT_EQ(job("status"), "pending");
  EXPECT_EQ(job("last_error"), "磁盘已满");
  // Finish after the execution was deleted: no row any more.
  ASSERT_EQ(claim(), 2);
  // Ticket 2 follows from the failed attempt having kept its count of 1. Deleting the execution
  // takes the job row with it, so the late finish answers false without an error.
  exec("DELETE FROM executions");
  auto finished = finish_report_job(store_, uuid(kExecA), 2, 7, std::nullopt, "t12");
  ASSERT_TRUE(finished);
  EXPECT_FALSE(*finished);
  EXPECT_EQ(count("report_jobs"), 0);
}

TEST_F(ReportJobsTest, ResetAndPendingList) {
  for (const std::string_view id : {kExecB, kExecC}) ASSERT_TRUE(save_execution_state(store_, execution(id), nullptr));
  ASSERT_TRUE(save_execution_state_with_report_job(store_, execution(kExecB), nullptr, "t-older"));
  ASSERT_TRUE(save_execution_state_with_report_job(store_, execution(kExecC), nullptr, "t1"));
  auto pending = list_pending_report_jobs(store_);
  ASSERT_TRUE(pending);
  // Sorted by the time as text, not by the order of queueing: "t-older" comes before "t0" because
  // a hyphen sorts before a digit, and "t1" is last.
  EXPECT_EQ(*pending, (std::vector<Uuid>{uuid(kExecB), uuid(kExecA), uuid(kExecC)}));

  exec("UPDATE report_jobs SET status='generating'");
  exec("UPDATE report_jobs SET last_error='earlier' WHERE execution_id='" + std::string(kExecB) + "'");
  // Puts generating jobs back to pending. An error already noted is kept, and a job without one
  // gets the interruption text.
  ASSERT_TRUE(reset_interrupted_report_jobs(store_));
  EXPECT_EQ(number("SELECT count(*) FROM report_jobs WHERE status='pending'"), 3);
  EXPECT_EQ(text("SELECT last_error FROM report_jobs WHERE execution_id='" + std::string(kExecB) + "'"), "earlier");
  EXPECT_EQ(text("SELECT last_error FROM report_jobs WHERE execution_id='" + std::string(kExecA) + "'"),
            kReportInterrupted);
  // The reset leaves the time alone, so an interrupted job keeps its place in the pending list.
  EXPECT_EQ(text("SELECT updated_at FROM report_jobs WHERE execution_id='" + std::string(kExecA) + "'"), "t0");

  exec("DELETE FROM executions");
  auto empty = list_pending_report_jobs(store_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ReportJobsTest, SessionReportJobQueuesTheLastRound) {
  auto e = execution(kExecA);
  auto session = session_of({e});
  // The only round's execution already has a job from the setup, so this renews that row with the
  // session's time and adds no second one.
  auto stored = enqueue_session_report_job(store_, session, event("note"));
  ASSERT_TRUE(stored) << stored.error().debug_string();
  EXPECT_EQ(stored->sequence, 1u);
  EXPECT_EQ(job("updated_at"), session.updated_at);

  auto empty = session;
  empty.id = uuid(kExecB);
  // Without rounds there is no execution to report on. The session is still stored, but the job
  // count and the time of the existing job stay as they were.
  empty.rounds.clear();
  empty.updated_at = "t-empty";
  stored = enqueue_session_report_job(store_, empty, event("note"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(count("test_sessions"), 2);
  EXPECT_EQ(count("report_jobs"), 1);
  EXPECT_EQ(job("updated_at"), session.updated_at);
}

}  // namespace
}  // namespace vessamond::store::testing
