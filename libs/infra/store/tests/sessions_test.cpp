/*
 * Checks how test sessions are stored, loaded, listed and deleted, and how executions that belong
 * to no session are folded into sessions of their own. A session is spread over its own row with a
 * JSON snapshot, a row per round and the executions those rounds point to; loading puts them
 * together again. Most tests save a session through save_all, alter rows by SQL or by a second
 * save, and compare what a load gives. The fold tests save bare executions instead and let the
 * migration create the sessions.
 */
#include <gtest/gtest.h>

#include "execution_store_fixture.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::store::testing {
namespace {

class SessionsTest : public ExecutionStoreTest {
 protected:
  // Executions are written before the session because its rounds refer to them, and one
  // transaction covers both so that no half-saved session remains.
  void save_all(const model::TestSessionSnapshot& session) {
    auto tx = db().transaction();
    ASSERT_TRUE(tx);
    for (const auto& round : session.rounds) ASSERT_TRUE(save_full_execution_state(db(), round.execution, nullptr));
    auto saved = save_test_session_record(db(), session);
    ASSERT_TRUE(saved) << saved.error().debug_string();
    ASSERT_TRUE(tx->commit());
  }
  // Returns a value, so it cannot use the ASSERT macros, which need a void function. On failure it
  // notes the error and hands back an empty snapshot so the test can go on.
  model::TestSessionSnapshot load(const Uuid& id) {
    auto loaded = load_stored_test_session(store_, id);
    EXPECT_TRUE(loaded) << loaded.error().debug_string();
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : model::TestSessionSnapshot{};
  }
  // A completed two-round session with an effective result of each round.
  model::TestSessionSnapshot two_rounds() {
    auto first = execution(kExecA);
    first.status = model::ExecutionStatus::Completed;
    auto retest = execution(kExecB, "2026-01-05T00:00:00Z");
    retest.status = model::ExecutionStatus::Completed;
    auto s = session_of({first, retest}, 5);
    s.rounds[0].completed_at = first.updated_at;
    s.rounds[1].completed_at = retest.updated_at;
    s.rounds[1].mode = model::SessionRoundMode::FullDependency;
    // The retest supplies the result of case-a and the first round that of case-b, so the results
    // point to different rounds and a mix-up would show.
    s.effective_results.emplace("case-a", model::EffectiveCaseResult{"case-a", s.rounds[1].id, retest.cases[0]});
    s.effective_results.emplace("case-b", model::EffectiveCaseResult{"case-b", s.rounds[0].id, first.cases[1]});
    s.conclusion = model::testing::sample_conclusion();
    s.archived_at = std::nullopt;
    return s;
  }
};

TEST_F(SessionsTest, SaveAndLoadRoundTrip) {
  auto s = two_rounds();
  save_all(s);
  // The second save must update the same rows. The counts below would double if it inserted new
  // ones.
  save_all(s);
  EXPECT_EQ(count("test_sessions"), 1);
  EXPECT_EQ(count("session_rounds"), 2);
  // The mode has two spellings: the column holds it without an underscore, the JSON with one. A
  // query has to use the form of the place it reads.
  EXPECT_EQ(text("SELECT mode FROM session_rounds WHERE ordinal=2"), "fulldependency");
  EXPECT_NE(text("SELECT snapshot_json FROM test_sessions").find("\"full_dependency\""), std::string::npos);
  EXPECT_EQ(text("SELECT created_at FROM session_rounds WHERE ordinal=2"), "2026-01-05T00:00:00Z");

  auto loaded = load(s.id);
  // The stored conclusion loses its string `actual`; a number `expected` stays.
  auto expected = s;
  expected.conclusion->actual = model::RuntimeValue::undefined();
  // The serial is not set by the test; loading fills it in from the device context of each round's
  // execution.
  for (auto& round : expected.rounds) round.device_serial = "SER1";
  // Comparing the serialised text covers every serialised field at once and shows readable
  // differences on failure.
  EXPECT_EQ(model::serialize_test_session_snapshot_pretty(loaded),
            model::serialize_test_session_snapshot_pretty(expected));

  // Fewer rounds later: the dropped round's row stays.
  auto shorter = s;
  shorter.rounds.pop_back();
  // The result of case-a points to the round just removed, so it is taken out along with it.
  shorter.effective_results.erase("case-a");
  save_all(shorter);
  EXPECT_EQ(count("session_rounds"), 2);
}

TEST_F(SessionsTest, LoadFailuresAndMissingRows) {
  auto none = load_stored_test_session(store_, uuid(kExecA));
  ASSERT_TRUE(none);
  // An unknown id is a successful load with an empty result, not an error.
  EXPECT_FALSE(*none);

  auto s = two_rounds();
  save_all(s);
  // Changes the column and leaves the JSON alone, which shows that loading takes the status from
  // the column and refuses a text it does not know.
  exec("UPDATE test_sessions SET status='archived'");
  auto bad_status = load_stored_test_session(store_, s.id);
  ASSERT_FALSE(bad_status);
  EXPECT_EQ(bad_status.error(), StoreError::invalid_id("unknown test session status: archived"));

  exec("UPDATE test_sessions SET status='completed'");
  // The snapshot still lists the second round after its row and execution are gone. Loading must
  // fail here and not quietly return a session with one round.
  exec("DELETE FROM session_rounds WHERE ordinal=2");
  exec("DELETE FROM executions WHERE id='" + std::string(kExecB) + "'");
  auto gone = load_stored_test_session(store_, s.id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), StoreError::Kind::Sqlite);
}

TEST_F(SessionsTest, OpenRoundOfAnEndedExecutionUsesItsFallback) {
  auto running = execution(kExecA);
  running.status = model::ExecutionStatus::Running;
  auto s = session_of({running});
  // Cleared so that the "SER1" seen after loading has to come from the execution.
  s.rounds[0].device_serial = std::nullopt;
  save_all(s);  // the round is open: the fallback copy is the running execution
  auto ended = running;
  ended.status = model::ExecutionStatus::Error;
  // Status and sequence both differ from the running copy, so the checks below can tell which of
  // the two was loaded.
  ended.sequence = 50;
  ASSERT_TRUE(save_execution_state(store_, ended, nullptr));

  auto loaded = load(s.id);
  EXPECT_EQ(loaded.rounds[0].execution.status, model::ExecutionStatus::Running);
  EXPECT_EQ(loaded.rounds[0].execution.sequence, running.sequence);
  EXPECT_EQ(loaded.rounds[0].device_serial, "SER1");

  // Without the fallback keys the stored execution is used.
  exec("UPDATE test_sessions SET snapshot_json=json_remove(snapshot_json,'$.rounds[0].fallback_execution_state')");
  // The stored execution has ended with an error, and with the fallback removed that state comes
  // through.
  EXPECT_EQ(load(s.id).rounds[0].execution.status, model::ExecutionStatus::Error);
  // A device serial that is no string shows none.
  exec(
      "UPDATE executions SET snapshot_json=json_set(snapshot_json,'$.device_context.device_serial',"
      "json('{\"type\":\"number\",\"value\":5}'))");
  auto numbered = load(s.id);
  EXPECT_FALSE(numbered.rounds[0].device_serial) << *numbered.rounds[0].device_serial;
}

TEST_F(SessionsTest, EffectiveResultsOfVanishedRoundsAreDropped) {
  auto s = two_rounds();
  // The entry for case-x names a real round but a case with no record in it, and the one for
  // case-y names a round the session does not have. Both are dropped on loading, which leaves two
  // of the four results.
  s.effective_results.emplace("case-x", model::EffectiveCaseResult{"case-x", s.rounds[0].id, {}});
  s.effective_results.emplace("case-y", model::EffectiveCaseResult{"case-y", uuid(kExecC), {}});
  save_all(s);
  auto loaded = load(s.id);
  EXPECT_EQ(loaded.effective_results.size(), 2u);
  EXPECT_FALSE(loaded.effective_results.contains("case-x"));
}

TEST_F(SessionsTest, ListingFiltersArchivedAndCountsAfterTheFilter) {
  auto a = two_rounds();
  save_all(a);
  auto b = session_of({execution(kExecC, "2026-03-01T00:00:00Z")});
  b.archived_at = "2026-03-02T00:00:00Z";
  save_all(b);
  auto all = list_test_sessions(store_, 100, true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // The archived session from March is listed ahead of the older one.
  EXPECT_EQ((*all)[0].id, b.id);
  // With a limit of 1 the archived session would take the only place if the limit were applied
  // first. Getting the active one proves that filtering comes before counting.
  auto active = list_test_sessions(store_, 1, false);
  ASSERT_TRUE(active);
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ((*active)[0].id, a.id);
  // The listing reports its timing under this name, so renaming it in the store breaks this check.
  auto output = perf_output([&] { EXPECT_TRUE(list_test_sessions(store_, 100, true)); });
  EXPECT_NE(output.find("db.list_test_sessions"), std::string::npos);

  // A session without rounds lists with the placeholder scenario.
  auto empty = a;
  empty.id = uuid("d0000000-0000-4000-8000-00000000000d");
  empty.rounds.clear();
  save_all(empty);
  auto placeholder = load(empty.id);
  EXPECT_EQ(placeholder.scenario.scenario.name, model::kPlaceholderScenarioName);
  // The copied session still carried two effective results, but without rounds they have nothing
  // to point to and are dropped.
  EXPECT_TRUE(placeholder.effective_results.empty());
}

TEST_F(SessionsTest, EventsFindAndDelete) {
  auto s = two_rounds();
  save_all(s);
  // A second session with its own event shows that numbering and deletion stay within one session.
  auto other = session_of({execution(kExecC)});
  save_all(other);
  {
    // The block ends the transaction object before the store functions below read the same
    // database.
    auto tx = db().transaction();
    ASSERT_TRUE(tx);
    auto draft = event("paused");
    draft.round_id = s.rounds[0].id;
    draft.operator_name = "张三";
    draft.details.insert_or_assign("reason", model::RuntimeValue::string("午休"));
    auto first = insert_session_event(db(), s.id, draft);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(insert_session_event(db(), s.id, event("resumed"))->sequence, 2u);
    // Sequence numbers count per session: this event gets 1 although two events were inserted
    // before it.
    EXPECT_EQ(insert_session_event(db(), other.id, event("x"))->sequence, 1u);
    ASSERT_TRUE(tx->commit());
  }
  auto events = load_session_events(store_, s.id);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].operator_name, "张三");
  EXPECT_EQ((*events)[1].event_type, "resumed");

  // The retest belongs to the session of the first round, so looking up execution B must give that
  // session's id.
  auto owner = find_session_of_execution(store_, uuid(kExecB));
  ASSERT_TRUE(owner && *owner);
  EXPECT_EQ(**owner, s.id);
  EXPECT_FALSE(*find_session_of_execution(store_, uuid("d0000000-0000-4000-8000-00000000000d")));

  // A session of another revision than the one read stays whole.
  auto deleted = delete_session_rows(store_, s.id, s.revision + 1, {uuid(kExecA), uuid(kExecB)});
  // A stale revision is a normal answer, not an error. Both sessions and all three executions must
  // still be there.
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, SessionDelete::Stale);
  EXPECT_EQ(count("test_sessions"), 2);
  EXPECT_EQ(count("executions"), 3);
  // A round the caller did not name (stored after it read the session) goes with the rest.
  deleted = delete_session_rows(store_, s.id, s.revision, {uuid(kExecA)});
  // Only execution A was named, yet B goes as well: of three executions one is left, together with
  // the other session's single event and plan.
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, SessionDelete::Deleted);
  EXPECT_EQ(count("test_sessions"), 1);
  EXPECT_EQ(count("session_events"), 1);
  EXPECT_EQ(count("executions"), 1);
  EXPECT_EQ(count("execution_plans"), 1);
  // The session is already gone, so the answer is Missing, but the executions named by the caller
  // are deleted all the same and the last one disappears.
  deleted = delete_session_rows(store_, s.id, std::nullopt, {uuid(kExecC)});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, SessionDelete::Missing);
  EXPECT_EQ(count("executions"), 0);
}

// --- start-up fold ---------------------------------------------------------------------------

model::ScenarioNode case_call(std::string instance_id) {
  model::ScenarioNode node;
  // Built before the argument is moved into the call below, because its text is unspecified after
  // the move.
  node.id = "call-" + instance_id;
  model::ScenarioNodeKind::CaseCall call;
  call.instance_id = std::move(instance_id);
  node.kind = call;
  return node;
}

TEST_F(SessionsTest, FoldMakesOneSessionPerHistoricalExecution) {
  auto running = execution(kExecA);
  running.status = model::ExecutionStatus::Running;
  // A sequence of 0 is the edge case for the session's revision, which is checked further down.
  running.sequence = 0;
  running.scenario.scenario.graph.nodes = {case_call("case-a"), case_call("case-b"), case_call("case-c")};
  running.cases[1].conclusion = model::testing::sample_conclusion(model::ConclusionStatus::NotApplicable);
  running.updated_at = "2026-01-01T00:01:00Z";
  auto cancelled = execution(kExecB);
  cancelled.status = model::ExecutionStatus::Cancelled;
  // A serial stored as a number is not usable as text, so the folded session must end up without
  // one.
  cancelled.device_context.insert_or_assign("device_serial", *model::RuntimeValue::number(5));
  cancelled.updated_at = "2026-01-01T00:00:30Z";
  ASSERT_TRUE(save_execution_state(store_, running, nullptr));
  ASSERT_TRUE(save_execution_state(store_, cancelled, nullptr));

  auto folded = migrate_historical_executions(store_);
  ASSERT_TRUE(folded) << folded.error().debug_string();
  // Execution B was last updated at 00:00:30 and A at 00:01:00, so B's session gets the earlier
  // row although A was saved first.
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM test_sessions ORDER BY rowid)"),
            std::string(kExecB) + "," + std::string(kExecA));

  auto a = load(running.id);
  // An execution still marked as running at start-up was cut off, so its session asks for recovery
  // and its round stays open.
  EXPECT_EQ(a.status, model::TestSessionStatus::RecoveryRequired);
  // The revision is taken from the execution's sequence but starts at 1: A's 0 becomes 1, while
  // B's 7 stays 7.
  EXPECT_EQ(a.revision, 1u);
  EXPECT_FALSE(a.rounds[0].completed_at);
  EXPECT_EQ(a.default_device_serial, "SER1");
  EXPECT_EQ(a.rounds[0].selected_case_instance_ids, (std::vector<std::string>{"case-a", "case-b", "case-c"}));
  // The graph has three case calls and two records have a conclusion, one of them NotApplicable,
  // which leaves one call incomplete.
  EXPECT_EQ(a.coverage, (model::SessionCoverage{3, 2, 1, 0, 1}));
  // Each concluded record is an effective result of the one round, whose id is the execution's.
  ASSERT_EQ(a.effective_results.size(), 2u);
  for (const auto& [key, result] : a.effective_results) {
    EXPECT_EQ(result.round_id, running.id) << key;
    EXPECT_EQ(result.case_instance_id, key);
  }
  EXPECT_EQ(a.created_at, running.started_at);

  auto b = load(cancelled.id);
  // A cancelled execution is over, so the session is closed as incomplete and its round takes the
  // execution's last update as its end.
  EXPECT_EQ(b.status, model::TestSessionStatus::ClosedIncomplete);
  EXPECT_EQ(b.revision, 7u);
  EXPECT_EQ(b.rounds[0].completed_at, cancelled.updated_at);
  EXPECT_FALSE(b.default_device_serial);
  EXPECT_FALSE(b.rounds[0].device_serial);
  // More concluded records than case calls: nothing incomplete.
  EXPECT_EQ(b.coverage.incomplete, 0u);

  auto events = load_session_events(store_, running.id);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].event_type, kHistoricalExecutionMigrated);
  EXPECT_EQ((*events)[0].round_id, running.id);
  EXPECT_EQ((*events)[0].sequence, 1u);

  const std::string before = dump();
  // Both executions have a session by now, so a second run must find nothing to do. The fold can
  // therefore run at every start.
  ASSERT_TRUE(migrate_historical_executions(store_));
  EXPECT_EQ(dump(), before);
}

TEST_F(SessionsTest, FoldLeavesRetestExecutionsInTheirSession) {
  // Executions A and B already belong to this session, so only C is left to fold and the total
  // becomes two.
  save_all(two_rounds());
  auto error = execution(kExecC);
  error.status = model::ExecutionStatus::Error;
  ASSERT_TRUE(save_execution_state(store_, error, nullptr));
  auto folded = migrate_historical_executions(store_);
  ASSERT_TRUE(folded) << folded.error().debug_string();
  EXPECT_EQ(count("test_sessions"), 2);
  // An execution that ended in an error still counts as a completed session, unlike a cancelled
  // one.
  EXPECT_EQ(load(error.id).status, model::TestSessionStatus::Completed);
  // The session has the id of its first execution, A, and the retest B must still lead to it.
  EXPECT_EQ(**find_session_of_execution(store_, uuid(kExecB)), uuid(kExecA));
}

// A broken execution must not stop the start: it stays unfolded (the lists name it), the others
// are folded.
TEST_F(SessionsTest, FoldPassesOverABrokenExecution) {
  ASSERT_TRUE(save_execution_state(store_, execution(kExecA), nullptr));
  ASSERT_TRUE(save_execution_state(store_, execution(kExecB), nullptr));
  // A lone bracket is not valid JSON, so the snapshot of B cannot be read while its row still
  // exists.
  exec("UPDATE executions SET snapshot_json='[' WHERE id='" + std::string(kExecB) + "'");
  auto folded = migrate_historical_executions(store_);
  ASSERT_TRUE(folded) << folded.error().debug_string();
  EXPECT_EQ(count("test_sessions"), 1);
  // A folded session takes over the id of its execution, so the lookup returns the id it was asked
  // about.
  EXPECT_EQ(**find_session_of_execution(store_, uuid(kExecA)), uuid(kExecA));
  EXPECT_FALSE(*find_session_of_execution(store_, uuid(kExecB)));
}

}  // namespace
}  // namespace vessamond::store::testing
