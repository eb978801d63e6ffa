/*
 * Checks how starting, resuming, stopping, ending and closing a session round takes, moves or
 * releases the lease that ties a device serial to one session. The fixture builds snapshots in
 * memory, its helpers turn them into start requests, and the tests read the tables back with SQL.
 * A conflict over a device or a revision comes back as a successful result whose kind names it,
 * while bad paths, unknown rounds and stale facts come back as errors. That is why the tests check
 * the result before they look at its kind. For refused writes, a dump taken before the call must
 * equal the one taken after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "execution_store_fixture.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::store::testing {
namespace {

// Supplies execution A and a one-round session around it, both only in memory until a test starts
// the round.
class DeviceLeasesTest : public ExecutionStoreTest {
 protected:
  void SetUp() override {
    // GoogleTest calls just this override, so the base set-up runs only because it is called here.
    ExecutionStoreTest::SetUp();
    exec_ = execution(kExecA);
    session_ = session_of({exec_});
  }
  // An empty `relative` falls back to the execution's id, so an empty path cannot be requested
  // through this helper.
  ExecutionArchiveLocation location_of(const model::ExecutionSnapshot& e, std::string relative = "") {
    return {e.id, dir() / "archive", relative.empty() ? e.id.to_string() : relative, "2026-01-01T00:00:00Z"};
  }
  // `session_revision` is the stored revision that `session` was built from. A first start leaves
  // it out; a retest of a session stored at revision 1 passes 1 while the snapshot itself carries
  // 2. Without a serial the round starts without asking for a device.
  StoreResult<RoundWriteOutcome> start(const model::ExecutionSnapshot& e, const model::TestSessionSnapshot& session,
                                       std::optional<std::string> serial,
                                       std::optional<std::string> facts_revision = std::nullopt,
                                       std::optional<std::uint64_t> session_revision = std::nullopt,
                                       std::string relative = "") {
    const auto location = location_of(e, relative);
    const auto draft = event("round_started");
    return save_round_start(store_, RoundStartRequest{e, e, location, session, draft, std::move(serial),
                                                      std::move(facts_revision), session_revision});
  }
  // Returns void because the ASSERT macros need it. A fatal failure here leaves this helper, not
  // the test that called it.
  void started(const model::ExecutionSnapshot& e, const model::TestSessionSnapshot& session,
               std::optional<std::string> serial) {
    auto outcome = start(e, session, std::move(serial));
    ASSERT_TRUE(outcome) << outcome.error().debug_string();
    ASSERT_TRUE(outcome->written());
  }
  // A second session (its own execution) holding "SER1".
  model::TestSessionSnapshot other_holder() {
    // Execution C gives this session the id kExecC, so it never counts as the same holder as
    // session_, whose id is kExecA.
    auto other = session_of({execution(kExecC)});
    started(other.rounds[0].execution, other, "SER1");
    return other;
  }
  // The retest round of session_ on execution B, built from revision `revision`.
  model::TestSessionSnapshot with_retest(std::uint64_t revision) {
    auto s = session_of({exec_, execution(kExecB)}, revision + 1);
    return s;
  }

  // session_ embeds its own copy, so later changes to exec_ do not reach the session's round.
  model::ExecutionSnapshot exec_;
  model::TestSessionSnapshot session_;
};

TEST_F(DeviceLeasesTest, StartTakesTheLeaseAndAppendsOneEvent) {
  started(exec_, session_, "SER1");
  EXPECT_EQ(count("execution_archives"), 1);
  EXPECT_EQ(count("execution_runtime_states"), 1);
  EXPECT_EQ(text("SELECT session_id || round_id FROM device_leases"),
            session_.id.to_string() + session_.rounds[0].id.to_string());
  // The lease takes its time from the execution, not from the event draft.
  EXPECT_EQ(text("SELECT updated_at FROM device_leases"), exec_.updated_at);
  EXPECT_EQ(number("SELECT max(sequence) FROM session_events"), 1);
  EXPECT_EQ(text("SELECT relative_path FROM execution_archives"), exec_.id.to_string());

  // A retest on the device the session already holds moves the lease to the new round.
  auto retest = with_retest(1);
  // The stored session is at revision 1 and the retest carries 2, so the start names 1 as the
  // revision it expects to find.
  auto outcome = start(retest.rounds[1].execution, retest, "SER1", std::nullopt, 1);
  ASSERT_TRUE(outcome) << outcome.error().debug_string();
  EXPECT_TRUE(outcome->written());
  EXPECT_EQ(text("SELECT round_id FROM device_leases"), retest.rounds[1].id.to_string());
  EXPECT_EQ(number("SELECT max(sequence) FROM session_events"), 2);
}

TEST_F(DeviceLeasesTest, DeviceHeldByAnotherSessionLeavesNoTrace) {
  auto other = other_holder();
  const std::string before = dump();
  auto outcome = start(exec_, session_, "SER1");
  // A device in use is not a store error: the result holds a value, and its kind and lease_holder
  // tell who has the device.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, RoundWriteOutcome::Kind::DeviceInUse);
  EXPECT_EQ(outcome->lease_holder, other.id);
  EXPECT_EQ(dump(), before);

  // The result wraps an optional: a filled one names the session that holds the device, an empty
  // one means the caller has the lease.
  auto acquired = acquire_device_lease(store_, "SER1", exec_.id, exec_.id, "t");
  ASSERT_TRUE(acquired && *acquired);
  EXPECT_EQ(**acquired, other.id);
  // The holder may ask again for its own device; that succeeds and only refreshes the lease's
  // time.
  auto held = acquire_device_lease(store_, "SER1", other.id, other.rounds[0].id, "t-again");
  ASSERT_TRUE(held);
  EXPECT_FALSE(*held);
  EXPECT_EQ(text("SELECT updated_at FROM device_leases"), "t-again");
  // Starting without a serial goes through although SER1 is taken, and it puts session_ in the
  // store. The next acquire thus shows that a stored session is refused as well.
  started(exec_, session_, std::nullopt);
  auto refused = acquire_device_lease(store_, "SER1", session_.id, session_.rounds[0].id, "t");
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ(**refused, other.id);

  ASSERT_TRUE(clear_device_leases(store_));
  EXPECT_EQ(count("device_leases"), 0);
}

TEST_F(DeviceLeasesTest, StartChecksComeBeforeAnyWrite) {
  struct Row {
    const char* relative;
    bool passes;
  };
  // A dot between names passes, but a lone or leading dot, a parent step, an absolute path and the
  // backslash paths are refused.
  const Row rows[] = {
      {"one", true}, {"a/b/c", true},   {"a/./b", true}, {".", false},     {"./a", false},
      {"..", false}, {"a/../b", false}, {"/abs", false}, {"C:\\x", false}, {"a\\..\\b", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    auto e = execution(kExecA);
    std::string id = e.id.to_string();
    // Index 35 is the last digit of the UUID text, so the ten rows get ids ending in 0 to 9. Rows
    // that pass stay in the store, and a second start of the same execution would fail for that
    // reason instead of for its path.
    id[35] = static_cast<char>('0' + n++);
    e.id = uuid(id);
    auto s = session_of({e});
    auto outcome = start(e, s, std::nullopt, std::nullopt, std::nullopt, row.relative);
    if (row.passes) {
      EXPECT_TRUE(outcome && outcome->written()) << row.relative;
    } else {
      ASSERT_FALSE(outcome) << row.relative;
      EXPECT_EQ(outcome.error(), StoreError::invalid_archive_path(kArchiveRelativePathNotPlain)) << row.relative;
    }
  }
  // Taken after the loop, so it already contains the three starts that passed.
  const std::string before = dump();
  auto mismatch = location_of(exec_);
  // The location now names execution B while the request starts A; the path itself is still plain.
  mismatch.execution_id = uuid(kExecB);
  const auto draft = event("x");
  auto refused = save_round_start(store_, RoundStartRequest{exec_, exec_, mismatch, session_, draft, {}, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::invalid_archive_path(kArchiveLocationMismatch));
  // The session's only round embeds execution B, so A is not one of its rounds and the error
  // carries A's id.
  auto not_a_round = start(exec_, session_of({execution(kExecB)}), std::nullopt);
  ASSERT_FALSE(not_a_round);
  EXPECT_EQ(not_a_round.error(), StoreError::invalid_id(std::string(kExecA)));
  EXPECT_EQ(dump(), before);
}

TEST_F(DeviceLeasesTest, StaleFactsRevisionOrArchiveRowRefuseTheStart) {
  const std::string current = *get_workspace_facts_revision(store_);
  const std::string before = dump();
  // The facts revision travels as decimal text. One less than the current value, for example 6
  // when it is 7, stands for a preflight made before the facts changed.
  auto stale = start(exec_, session_, "SER1", std::to_string(std::stoll(current) - 1));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), StoreError::Kind::PreflightStale);
  EXPECT_EQ(stale.error().message(), "workspace facts changed after run preflight");
  EXPECT_EQ(dump(), before);

  auto fresh = start(exec_, session_, "SER1", current);
  ASSERT_TRUE(fresh && fresh->written());
  const std::string after = dump();
  // The facts revision is the one just accepted, so what refuses this start is the rows left by
  // the first one. It surfaces as a Sqlite error, not as an outcome kind.
  auto again = start(exec_, session_, "SER1", current);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(dump(), after);
}

TEST_F(DeviceLeasesTest, StopEndAndCloseReleaseAndQueueTheReport) {
  started(exec_, session_, "SER1");
  // With false as the last argument the stop keeps the lease, yet it drops the runtime state and
  // queues the report job.
  auto stopped = save_round_stop(store_, exec_, nullptr, session_, event("session_paused"), false);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->sequence, 2u);
  EXPECT_EQ(count("device_leases"), 1);
  EXPECT_EQ(count("execution_runtime_states"), 0);
  EXPECT_EQ(text("SELECT updated_at FROM report_jobs"), exec_.updated_at);

  // A job being generated stays so when the round ends; the lease goes.
  ASSERT_TRUE(claim_report_job(store_, exec_.id, "t"));
  auto ended = save_round_end(store_, exec_, nullptr, session_, event("round_completed"), "t-end");
  ASSERT_TRUE(ended);
  EXPECT_EQ(count("device_leases"), 0);
  // Status and time are read as one string: the status is still generating, and only the time
  // moved to t-end.
  EXPECT_EQ(text("SELECT status || updated_at FROM report_jobs"), "generatingt-end");

  // The round end released SER1, so a new lease is taken to give the close something to release.
  ASSERT_TRUE(acquire_device_lease(store_, "SER2", session_.id, session_.rounds[0].id, "t"));
  const std::string before = dump();
  // The close names the execution sequence it expects. One too high yields false, not an error,
  // and writes nothing.
  auto stale = save_session_close(store_, exec_, nullptr, session_, event("closed"), exec_.sequence + 1, "t-c", true);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  EXPECT_EQ(dump(), before);
  auto closed = save_session_close(store_, exec_, nullptr, session_, event("closed"), exec_.sequence, "t-c", true);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed);
  EXPECT_EQ(count("device_leases"), 0);
  // Start, stop, end and close took 1 to 4; the refused close used up no number.
  EXPECT_EQ(number("SELECT max(sequence) FROM session_events"), 4);
}

TEST_F(DeviceLeasesTest, RacingResumesOfOneRevisionCommitOnce) {
  started(exec_, session_, std::nullopt);
  auto next = session_;
  // Both resumes carry revision 2 and expect 1. Whichever commits first moves the stored revision
  // on, so the other no longer matches.
  next.revision = 2;
  std::atomic<int> written = 0;
  std::atomic<int> refused = 0;
  auto resume = [&](const char* serial) {
    auto outcome = save_session_resume(store_, exec_, exec_, next, event("resumed"), std::string(serial), 1);
    ASSERT_TRUE(outcome) << outcome.error().debug_string();
    if (outcome->written()) {
      written++;
    } else {
      EXPECT_EQ(outcome->kind, RoundWriteOutcome::Kind::SessionChanged);
      refused++;
    }
  };
  // The serials differ so that the device cannot decide the race; only the revision can. The
  // closure refers to locals of this test, so both threads must be joined before it returns.
  std::thread a(resume, "SER1");
  std::thread b(resume, "SER2");
  a.join();
  b.join();
  EXPECT_EQ(written, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(count("device_leases"), 1);
  // One event from the start and one from the resume that won.
  EXPECT_EQ(number("SELECT count(*) FROM session_events"), 2);

  // Retest starts built from the same revision: only the first commits.
  auto first = with_retest(2);
  auto retest = start(first.rounds[1].execution, first, std::nullopt, std::nullopt, 2);
  ASSERT_TRUE(retest && retest->written());
  // Also built from revision 2, but the retest before it has moved the stored revision to 3, so
  // execution C is never stored.
  auto second = session_of({exec_, execution(kExecC)}, 3);
  auto late = start(second.rounds[1].execution, second, std::nullopt, std::nullopt, 2);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->kind, RoundWriteOutcome::Kind::SessionChanged);
  EXPECT_EQ(count("executions"), 2);
}

TEST_F(DeviceLeasesTest, RefusedResumeLeavesNoTrace) {
  started(exec_, session_, std::nullopt);
  auto other = other_holder();
  auto next = session_;
  next.revision = 2;
  auto paused = exec_;
  // The new sequence and time differ from the stored execution, so a refused resume that still
  // wrote it would show in the dump.
  paused.sequence = exec_.sequence + 1;
  paused.updated_at = "2026-06-01T00:00:00Z";
  const std::string before = dump();

  // SER2 is free and the stored revision is 1, so expecting 0 is the only ground for refusal.
  auto stale = save_session_resume(store_, paused, paused, next, event("resumed"), std::string("SER2"), 0);
  ASSERT_TRUE(stale) << stale.error().debug_string();
  EXPECT_EQ(stale->kind, RoundWriteOutcome::Kind::SessionChanged);
  EXPECT_EQ(dump(), before);

  // Now the revision matches, and the device held by the other session is what refuses.
  auto in_use = save_session_resume(store_, paused, paused, next, event("resumed"), std::string("SER1"), 1);
  ASSERT_TRUE(in_use) << in_use.error().debug_string();
  EXPECT_EQ(in_use->kind, RoundWriteOutcome::Kind::DeviceInUse);
  EXPECT_EQ(in_use->lease_holder, other.id);
  EXPECT_EQ(dump(), before);

  auto resumed = save_session_resume(store_, paused, paused, next, event("resumed"), std::string("SER2"), 1);
  ASSERT_TRUE(resumed && resumed->written());
  EXPECT_EQ(text("SELECT session_id FROM device_leases WHERE device_serial='SER2'"), session_.id.to_string());
  EXPECT_EQ(number("SELECT revision FROM test_sessions WHERE id='" + session_.id.to_string() + "'"), 2);
}

// A resume or retest that carries anything but the next revision would leave the stored one
// where a second writer built from the same revision still matches it.
TEST_F(DeviceLeasesTest, OnlyTheNextRevisionIsAccepted) {
  started(exec_, session_, std::nullopt);
  auto paused = exec_;
  paused.sequence = exec_.sequence + 1;
  const std::string before = dump();
  // The stored revision is 1, so 2 is the only one accepted. These values lie below it, equal it,
  // skip one and reach the top of the range.
  for (const std::uint64_t carried : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, UINT64_MAX}) {
    SCOPED_TRACE(carried);
    auto next = session_;
    next.revision = carried;
    auto resumed = save_session_resume(store_, paused, paused, next, event("resumed"), std::nullopt, 1);
    ASSERT_TRUE(resumed) << resumed.error().debug_string();
    EXPECT_EQ(resumed->kind, RoundWriteOutcome::Kind::SessionChanged);
    auto retest = with_retest(1);
    // with_retest(1) carries 2, which would be accepted, so it is overwritten with the value under
    // test.
    retest.revision = carried;
    auto started_retest = start(retest.rounds[1].execution, retest, std::nullopt, std::nullopt, 1);
    ASSERT_TRUE(started_retest) << started_retest.error().debug_string();
    EXPECT_EQ(started_retest->kind, RoundWriteOutcome::Kind::SessionChanged);
    EXPECT_EQ(dump(), before);
  }
  // Two resumes built from revision 1 that both kept it: neither commits.
  auto same = session_;
  auto first = save_session_resume(store_, paused, paused, same, event("resumed"), std::nullopt, 1);
  auto second = save_session_resume(store_, paused, paused, same, event("resumed"), std::nullopt, 1);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->written() || second->written());
  EXPECT_EQ(dump(), before);
}

TEST_F(DeviceLeasesTest, RacingRetestStartsOfOneRevisionCommitOnce) {
  started(exec_, session_, std::nullopt);
  // Two retest rounds built from revision 1, each on an execution of its own.
  const auto via_b = with_retest(1);
  // Carries revision 2 just like via_b, so each snapshot alone would be a valid successor of
  // revision 1.
  const auto via_c = session_of({exec_, execution(kExecC)}, 2);
  std::atomic<int> written = 0;
  std::atomic<int> refused = 0;
  std::string winner_round;
  std::mutex winner_mutex;
  auto retest = [&](const model::TestSessionSnapshot* s) {
    // Both retests ask for SER1 on behalf of the same session, so the loser must be refused for
    // its revision and not for the device.
    auto outcome = start(s->rounds[1].execution, *s, "SER1", std::nullopt, 1);
    ASSERT_TRUE(outcome) << outcome.error().debug_string();
    if (outcome->written()) {
      written++;
      // Guards the string in case both threads should commit; the read after the joins needs no
      // lock.
      std::lock_guard lock(winner_mutex);
      winner_round = s->rounds[1].id.to_string();
    } else {
      EXPECT_EQ(outcome->kind, RoundWriteOutcome::Kind::SessionChanged);
      refused++;
    }
  };
  std::thread a(retest, &via_b);
  std::thread b(retest, &via_c);
  a.join();
  b.join();
  EXPECT_EQ(written, 1);
  EXPECT_EQ(refused, 1);
  // The loser left no execution, archive row, round or event behind.
  EXPECT_EQ(count("executions"), 2);
  EXPECT_EQ(count("execution_archives"), 2);
  EXPECT_EQ(count("session_rounds"), 2);
  EXPECT_EQ(count("session_events"), 2);
  EXPECT_EQ(text("SELECT round_id FROM device_leases"), winner_round);
}

}  // namespace
}  // namespace vessamond::store::testing
