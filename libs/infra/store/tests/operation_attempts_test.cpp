/*
 * Checks how attempts at an operation are stored as started and turned to completed by a later
 * write. A start is handed over together with an execution checkpoint, and the operation records
 * in that checkpoint decide which earlier rows get their completion time and result. The base
 * fixture provides the store; the setup here adds the execution, and the tests then record starts,
 * save snapshots and read the rows back by SQL or through the lookup of a started attempt. Refused
 * and failed calls are compared against a dump taken beforehand.
 */
#include <gtest/gtest.h>

#include "execution_store_fixture.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/operation_attempts.hpp"

namespace vessamond::store::testing {
namespace {

// The ids match the records built by with_attempts, so a start and a snapshot record with the same
// number describe the same attempt. The default time is earlier than the times the tests pass for
// later starts.
StartedOperationAttempt attempt_of(std::uint32_t number, std::string started_at = "2026-01-01T00:00:10Z") {
  StartedOperationAttempt a;
  a.execution_id = std::string(kExecA);
  a.case_instance_id = "case-a";
  a.node_id = "op";
  a.attempt = number;
  a.operation_id = "device.shell";
  a.operation_version = 2;
  a.recovery_policy = model::RecoveryPolicy::VerifyThenReplay;
  a.started_at = std::move(started_at);
  return a;
}

class OperationAttemptsTest : public ExecutionStoreTest {
 protected:
  // The run's start made the execution's row; the attempts are written at its boundaries.
  void SetUp() override {
    ExecutionStoreTest::SetUp();
    // Saved without any operation record in case-a, so a test's first start has nothing earlier to
    // complete.
    ASSERT_TRUE(save_execution_state(store_, with_attempts(0), nullptr));
  }
  // The execution with case-a's record holding attempts 1..n of node "op".
  model::ExecutionSnapshot with_attempts(std::uint32_t n) {
    auto e = execution(kExecA);
    // The fixture's first record serves as the template. It has to be a copy: a reference would
    // dangle once the list is cleared.
    auto op = e.cases[0].operations[0];
    e.cases[0].operations.clear();
    for (std::uint32_t i = 1; i <= n; ++i) {
      op.attempt = i;
      // The number in the completion text shows which record filled a row: record 1 carries
      // "done-1".
      op.result.completed_at = "done-" + std::to_string(i);
      e.cases[0].operations.push_back(op);
    }
    return e;
  }
  // Uses one snapshot as both the public and the runtime form of the checkpoint. A failed
  // assertion in here leaves this helper but not the calling test, which runs on with the failure
  // noted.
  void start(const StartedOperationAttempt& a, const model::ExecutionSnapshot& e, const ChangedCases& changed = {}) {
    auto started = record_operation_attempt_start(store_, a, CheckpointOf(e, e, changed));
    ASSERT_TRUE(started) << started.error().debug_string();
  }
  // Selecting by the number alone is enough because the rows in these tests all belong to one
  // execution, case and node.
  std::string status_of(int attempt) {
    return text("SELECT status FROM operation_attempts WHERE attempt=" + std::to_string(attempt));
  }
};

TEST_F(OperationAttemptsTest, NextStartCompletesThePreviousAttemptInOneCommit) {
  start(attempt_of(1), with_attempts(0));
  EXPECT_EQ(status_of(1), "started");
  EXPECT_EQ(text("SELECT recovery_policy FROM operation_attempts"), "verifythenreplay");

  // The snapshot now holds the finished record of attempt 1 and names case-a as changed, so this
  // single call completes row 1 and inserts row 2.
  start(attempt_of(2, "2026-01-01T00:00:20Z"), with_attempts(1), {"case-a"});
  EXPECT_EQ(status_of(1), "completed");
  EXPECT_EQ(text("SELECT completed_at FROM operation_attempts WHERE attempt=1"), "done-1");
  auto stored =
      model::deserialize_operation_execution_record(text("SELECT result_json FROM operation_attempts WHERE attempt=1"));
  ASSERT_TRUE(stored);
  // The whole record is stored, not just its time: reading the JSON back must give an equal
  // record.
  EXPECT_EQ(*stored, with_attempts(1).cases[0].operations[0]);
  EXPECT_EQ(status_of(2), "started");
  EXPECT_EQ(number("SELECT count(*) FROM case_results WHERE runtime_json IS NOT NULL"), 1);

  auto found = find_started_operation_attempt(store_, uuid(kExecA));
  // The lookup returns two layers: the outer one says whether the query worked, the inner one
  // whether a started attempt exists. Both are checked before the double dereference.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, attempt_of(2, "2026-01-01T00:00:20Z"));
}

TEST_F(OperationAttemptsTest, RestartingACompletedKeyMakesItStartedAgain) {
  start(attempt_of(1), with_attempts(0));
  start(attempt_of(2), with_attempts(1), {"case-a"});
  auto again = attempt_of(1, "2026-01-01T00:00:30Z");
  again.operation_version = 3;
  start(again, with_attempts(1));
  EXPECT_EQ(status_of(1), "started");
  // A restart reuses the row of its key. A count of 1 needs the completion time and result cleared
  // and version 3 in place, all on the same row.
  EXPECT_EQ(number("SELECT count(*) FROM operation_attempts WHERE attempt=1 AND completed_at IS NULL AND "
                   "result_json IS NULL AND operation_version=3"),
            1);
  // The newest started attempt wins the lookup.
  auto found = find_started_operation_attempt(store_, uuid(kExecA));
  ASSERT_TRUE(found && *found);
  // Both attempts are started at this point. Attempt 1 began at 00:00:30 and attempt 2 at
  // 00:00:10, so the start time decides and not the higher number.
  EXPECT_EQ((*found)->attempt, 1u);
}

TEST_F(OperationAttemptsTest, MismatchedIdsAndFailedInsertChangeNothing) {
  start(attempt_of(1), with_attempts(0));
  const std::string before = dump();

  auto other = with_attempts(1);
  auto foreign_attempt = attempt_of(2);
  // First mismatch: the attempt names another execution than the checkpoint it comes with.
  foreign_attempt.execution_id = std::string(kExecB);
  auto refused = record_operation_attempt_start(store_, foreign_attempt, CheckpointOf(other, other, {"case-a"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::invalid_id(std::string(kExecB)));
  auto runtime = other;
  // Second mismatch: the attempt agrees with the public form, but the runtime form has another id,
  // so all three ids have to be equal.
  runtime.id = uuid(kExecB);
  refused = record_operation_attempt_start(store_, attempt_of(2), CheckpointOf(other, runtime, {"case-a"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::InvalidId);
  EXPECT_EQ(dump(), before);

  refuse_writes("operation_attempts", "started_at", "refused");
  // This call would also raise the sequence to 99 and complete attempt 1. When the insert of
  // attempt 2 fails, the dump must show neither change.
  other.sequence = 99;
  auto failed =
      record_operation_attempt_start(store_, attempt_of(2, "refused"), CheckpointOf(other, other, {"case-a"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(dump(), before);
}

TEST_F(OperationAttemptsTest, CompletionMatchesOnlyRecordsOfTheSnapshot) {
  start(attempt_of(1), with_attempts(0));
  // The snapshot carries no record of attempt 1, so starting attempt 2 does not complete it and
  // both rows stay started.
  start(attempt_of(2), with_attempts(0));
  // A full save carrying attempt 1 only: attempt 2 stays started.
  ASSERT_TRUE(save_execution_state(store_, with_attempts(1), nullptr));
  EXPECT_EQ(status_of(1), "completed");
  EXPECT_EQ(status_of(2), "started");
  // A completed attempt is not rewritten by a later save that carries another result.
  auto later = with_attempts(1);
  later.cases[0].operations[0].result.completed_at = "rewritten";
  ASSERT_TRUE(save_execution_state(store_, later, nullptr));
  EXPECT_EQ(text("SELECT completed_at FROM operation_attempts WHERE attempt=1"), "done-1");

  // A case only the public form holds writes its public row and completes nothing.
  auto pub = with_attempts(2);
  auto runtime = with_attempts(0);
  // Dropping the first case leaves case-a in the public form alone, although that form has a
  // finished record of attempt 2.
  runtime.cases.erase(runtime.cases.begin());
  auto tx = db().transaction();
  ASSERT_TRUE(tx);
  // This call works on the open transaction, which the test begins and commits itself. The name
  // "missing" is a case neither form holds, and it must pass without an error.
  ASSERT_TRUE(write_execution_checkpoint(db(), CheckpointOf(pub, runtime, {"case-a", "missing"})));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(status_of(2), "started");
}

TEST_F(OperationAttemptsTest, StoredPolicyTexts) {
  struct Row {
    const char* text;
    std::optional<model::RecoveryPolicy> policy;
  };
  // Each policy can be read in two spellings, with and without underscores. Matching is
  // case-sensitive, and an empty text is refused instead of falling back to some policy.
  const Row rows[] = {
      {"replaysafe", model::RecoveryPolicy::ReplaySafe},
      {"replay_safe", model::RecoveryPolicy::ReplaySafe},
      {"verifythenreplay", model::RecoveryPolicy::VerifyThenReplay},
      {"verify_then_replay", model::RecoveryPolicy::VerifyThenReplay},
      {"manualdecision", model::RecoveryPolicy::ManualDecision},
      {"manual_decision", model::RecoveryPolicy::ManualDecision},
      {"VerifyThenReplay", std::nullopt},
      {"", std::nullopt},
  };
  start(attempt_of(1), with_attempts(0));
  for (const auto& row : rows) {
    // There is one attempt row and it stays started throughout, so the update needs no filter and
    // the lookup always reaches the changed text.
    exec(std::string("UPDATE operation_attempts SET recovery_policy='") + row.text + "'");
    auto found = find_started_operation_attempt(store_, uuid(kExecA));
    if (row.policy) {
      ASSERT_TRUE(found && *found) << row.text;
      EXPECT_EQ((*found)->recovery_policy, *row.policy) << row.text;
    } else {
      ASSERT_FALSE(found) << row.text;
      // The error carries the rejected text itself, so a bad row can be recognised from the
      // message.
      EXPECT_EQ(found.error(), StoreError::invalid_id(row.text));
    }
  }
  auto none = find_started_operation_attempt(store_, uuid(kExecB));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace vessamond::store::testing
