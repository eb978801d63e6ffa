/*
 * Records the start, resume, stop, end and close of a session's rounds, together with the table
 * that says which session holds a device. Each round write puts its execution state, session
 * record and event in one transaction, with the lease or report job that belongs to it. Writers
 * given an expected revision first move the stored session on by one, and give up when another
 * writer got there before them. Start and resume share the tail that takes a lease; stop, end and
 * close share the one that may release it. A device has at most one lease row, which its holding
 * session may take again.
 */
#include "vessamond/store/device_leases.hpp"

#include <cstdint>
#include <utility>

#include "query_rows.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "write_transaction.hpp"

namespace vessamond::store {

namespace {

using Kind = RoundWriteOutcome::Kind;

// The result points into session.rounds, so it is valid while the caller's snapshot is alive and
// unchanged. Null means no round of the session ran this execution, which the callers turn into an
// invalid-id error.
const model::TestSessionRoundSnapshot* round_of_execution(const model::TestSessionSnapshot& session,
                                                          const Uuid& execution_id) {
  for (const auto& round : session.rounds) {
    if (round.execution.id == execution_id) return &round;
  }
  return nullptr;
}

// Moves the stored session from `expected` to the revision the caller built, in one statement;
// false (nothing changed) when the stored revision is another or the new one is not the next.
StoreResult<bool> claim_session_revision(Connection& conn, const model::TestSessionSnapshot& session,
                                         std::uint64_t expected) {
  // The UINT64_MAX test keeps expected + 1 from wrapping to 0, where a session at revision 0 would
  // pass as the next one. With expected 7, a snapshot at revision 8 goes on to the UPDATE, while
  // one at 7 or 9 is refused without touching the database.
  if (expected == UINT64_MAX || session.revision != expected + 1) return false;
  // Comparison and change are one statement, so of two writers that both expect 7, one changes a
  // row and the other changes none. A session id that is not stored also gives 0 rows and so
  // false.
  return VESSAMOND_TRY(conn.execute("UPDATE test_sessions SET revision=?3 WHERE id=?1 AND revision=?2",
                                    session.id.to_string(), expected, session.revision)) == 1;
}

// Leases are found by session, not by device, so whatever devices the session holds are freed.
// Finding none is no error, since the row count is not looked at.
StoreResult<void> release_session_leases(Connection& conn, const Uuid& session_id) {
  VESSAMOND_CHECK(conn.execute("DELETE FROM device_leases WHERE session_id=?1", session_id.to_string()));
  return {};
}

// The lease of the round, then the event: the common tail of a start and a resume.
StoreResult<RoundWriteOutcome> lease_and_event(Connection& conn, const model::TestSessionSnapshot& session,
                                               const Uuid& round_id, const model::ExecutionSnapshot& runtime,
                                               const SessionEventDraft& event,
                                               const std::optional<std::string>& device_serial) {
  // Without a serial no lease is taken, and one the session already has stays as it is.
  if (device_serial) {
    auto holder = VESSAMOND_TRY(take_device_lease(conn, *device_serial, session.id, round_id, runtime.updated_at));
    // A refusal is a value, not an error, and carries the id of the holding session. By now the
    // caller has written its rows in the same transaction, which is why it passes written() to
    // write_transaction to tell this outcome from a stored one.
    if (holder) return RoundWriteOutcome{Kind::DeviceInUse, holder};
  }
  // The event follows the lease, so a refused device does not get as far as adding one.
  VESSAMOND_CHECK(insert_session_event(conn, session.id, event));
  return RoundWriteOutcome{};
}

// Stop, end and close: the full state, the session, the leases when asked, the report job
// and the event.
StoreResult<model::SessionEvent> stop_body(Connection& conn, const model::ExecutionSnapshot& public_snapshot,
                                           const model::ExecutionSnapshot* runtime,
                                           const model::TestSessionSnapshot& session, const SessionEventDraft& event,
                                           bool release_lease, std::string_view report_stamp) {
  // save_full_execution_state inserts an execution that has no row. Without this test, a stop that
  // arrives after a deletion would bring the execution back.
  VESSAMOND_CHECK(require_execution_row(conn, public_snapshot.id));
  VESSAMOND_CHECK(save_full_execution_state(conn, public_snapshot, runtime));
  VESSAMOND_CHECK(save_test_session_record(conn, session));
  if (release_lease) VESSAMOND_CHECK(release_session_leases(conn, session.id));
  // The stamp is the caller's choice: the two stop functions pass the snapshot's updated_at, while
  // end and close pass a time of their own.
  VESSAMOND_CHECK(enqueue_report_job(conn, public_snapshot.id, report_stamp));
  return insert_session_event(conn, session.id, event);
}

// Runs before the transaction is opened, so a bad request is turned away without any database
// work. The location, the public snapshot and the runtime snapshot must all name one execution.
StoreResult<void> check_archive_location(const RoundStartRequest& request) {
  const auto& location = request.archive_location;
  if (location.execution_id != request.public_snapshot.id ||
      request.runtime_snapshot.id != request.public_snapshot.id) {
    return std::unexpected(StoreError::invalid_archive_path(kArchiveLocationMismatch));
  }
  // Just the verdict counts here; save_round_start calls the same function again to get the path
  // it stores.
  VESSAMOND_CHECK(checked_archive_relative_path(location.relative_path.native()));
  if (!is_valid_utf8(location.root_path.native())) {
    return std::unexpected(StoreError::invalid_archive_path(kArchiveRootNotUnicode));
  }
  if (!is_valid_utf8(location.relative_path.native())) {
    return std::unexpected(StoreError::invalid_archive_path(kArchiveRelativePathNotUnicode));
  }
  return {};
}

}  // namespace

// Gives nullopt once the session has the device, or the id of the other session holding it, in
// which case nothing is written. Look-up and write are separate statements, so the caller must
// hold a transaction that keeps other writers out between them.
StoreResult<LeaseOutcome> take_device_lease(Connection& conn, std::string_view device_serial, const Uuid& session_id,
                                            const Uuid& round_id, std::string_view updated_at) {
  {
    auto stmt = VESSAMOND_TRY(conn.prepare("SELECT session_id FROM device_leases WHERE device_serial=?1"));
    VESSAMOND_CHECK(stmt.bind(1, device_serial));
    if (VESSAMOND_TRY(stmt.step())) {
      const Uuid holder = VESSAMOND_TRY(detail::uuid_column(VESSAMOND_TRY(stmt.column_text(0))));
      if (holder != session_id) return holder;
    }
  }
  // The conflict branch is for the session's own row, since another holder has already led to a
  // return above. A session that holds the device for round 1 and takes it for round 2 ends with
  // the same single row, now naming round 2.
  VESSAMOND_CHECK(
      conn.execute("INSERT INTO device_leases(device_serial,session_id,round_id,updated_at) VALUES(?1,?2,?3,?4) "
                   "ON CONFLICT(device_serial) DO UPDATE SET session_id=excluded.session_id,round_id=excluded.round_id,"
                   "updated_at=excluded.updated_at",
                   device_serial, session_id.to_string(), round_id.to_string(), updated_at));
  return std::nullopt;
}

StoreResult<LeaseOutcome> acquire_device_lease(const WorkspaceStore& store, std::string_view device_serial,
                                               const Uuid& session_id, const Uuid& round_id,
                                               std::string_view updated_at) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  // Immediate takes SQLite's write lock before the look-up, so two callers cannot both find the
  // device free and then both write.
  auto tx = VESSAMOND_TRY(conn.transaction(TransactionKind::Immediate));
  auto holder = VESSAMOND_TRY(take_device_lease(conn, device_serial, session_id, round_id, updated_at));
  // No commit is needed on this way out: take_device_lease writes nothing when it reports a
  // holder.
  if (holder) return holder;
  VESSAMOND_CHECK(tx.commit());
  return std::nullopt;
}

// The DELETE has no condition, so the leases of rounds that are still running go too.
StoreResult<void> clear_device_leases(const WorkspaceStore& store) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  VESSAMOND_CHECK(conn.execute("DELETE FROM device_leases"));
  return {};
}

StoreResult<RoundWriteOutcome> save_round_start(const WorkspaceStore& store, const RoundStartRequest& request) {
  VESSAMOND_CHECK(check_archive_location(request));
  const auto& execution = request.public_snapshot;
  const auto* round = round_of_execution(request.session, execution.id);
  // The session snapshot must already contain the new round, because the lease row needs that
  // round's id.
  if (!round) return std::unexpected(StoreError::invalid_id(execution.id.to_string()));
  return detail::write_transaction(
      store,
      [&](Connection& conn) -> StoreResult<RoundWriteOutcome> {
        VESSAMOND_CHECK(detail::check_facts_revision(conn, request.expected_facts_revision));
        // Without an expected revision the claim is left out and the session is saved as given.
        // With one, the claim comes before the saves, so a stale session ends here.
        if (request.expected_session_revision &&
            !VESSAMOND_TRY(claim_session_revision(conn, request.session, *request.expected_session_revision))) {
          return RoundWriteOutcome{Kind::SessionChanged, std::nullopt};
        }
        VESSAMOND_CHECK(save_execution_record(conn, execution));
        // Public rows go in before save_runtime_state. A runtime save that finds no case row fills
        // the public form from the runtime record, so in the reverse order a new case's public
        // form would be written twice.
        for (const auto& record : execution.cases) {
          VESSAMOND_CHECK(
              save_case_result_row(conn, execution.id, execution.updated_at, record, ExecutionForm::Public));
        }
        VESSAMOND_CHECK(complete_started_attempts(conn, execution));
        const auto& location = request.archive_location;
        VESSAMOND_CHECK(conn.execute(
            "INSERT INTO execution_archives(execution_id,root_path,relative_path,created_at) VALUES(?1,?2,?3,?4)",
            execution.id.to_string(), location.root_path.native(),
            VESSAMOND_TRY(checked_archive_relative_path(location.relative_path.native())).native(),
            location.created_at));
        VESSAMOND_CHECK(save_runtime_state(conn, execution.id, &request.runtime_snapshot));
        VESSAMOND_CHECK(save_test_session_record(conn, request.session));
        return lease_and_event(conn, request.session, round->id, request.runtime_snapshot, request.event,
                               request.device_serial);
      },
      [](const RoundWriteOutcome& outcome) { return outcome.written(); });
}

StoreResult<RoundWriteOutcome> save_session_resume(const WorkspaceStore& store,
                                                   const model::ExecutionSnapshot& public_snapshot,
                                                   const model::ExecutionSnapshot& runtime_snapshot,
                                                   const model::TestSessionSnapshot& session,
                                                   const SessionEventDraft& event,
                                                   const std::optional<std::string>& device_serial,
                                                   std::uint64_t expected_session_revision) {
  // The two snapshots are forms of one execution, so their ids must agree before either is stored.
  if (runtime_snapshot.id != public_snapshot.id) {
    return std::unexpected(StoreError::invalid_id(runtime_snapshot.id.to_string()));
  }
  const auto* round = round_of_execution(session, runtime_snapshot.id);
  if (!round) return std::unexpected(StoreError::invalid_id(runtime_snapshot.id.to_string()));
  return detail::write_transaction(
      store,
      [&](Connection& conn) -> StoreResult<RoundWriteOutcome> {
        if (!VESSAMOND_TRY(claim_session_revision(conn, session, expected_session_revision))) {
          return RoundWriteOutcome{Kind::SessionChanged, std::nullopt};
        }
        // A resume needs an execution that is still stored; the full save below would otherwise
        // insert it anew.
        VESSAMOND_CHECK(require_execution_row(conn, public_snapshot.id));
        VESSAMOND_CHECK(save_full_execution_state(conn, public_snapshot, &runtime_snapshot));
        VESSAMOND_CHECK(save_test_session_record(conn, session));
        return lease_and_event(conn, session, round->id, runtime_snapshot, event, device_serial);
      },
      [](const RoundWriteOutcome& outcome) { return outcome.written(); });
}

// Makes no revision claim of its own. Callers that must not store over a newer session use
// save_round_stop_claimed.
StoreResult<model::SessionEvent> save_round_stop(const WorkspaceStore& store,
                                                 const model::ExecutionSnapshot& public_snapshot,
                                                 const model::ExecutionSnapshot* runtime,
                                                 const model::TestSessionSnapshot& session,
                                                 const SessionEventDraft& event, bool release_lease) {
  return detail::write_transaction(store, [&](Connection& conn) {
    return stop_body(conn, public_snapshot, runtime, session, event, release_lease, public_snapshot.updated_at);
  });
}

StoreResult<bool> save_round_stop_claimed(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                          const model::ExecutionSnapshot* runtime,
                                          const model::TestSessionSnapshot& session, const SessionEventDraft& event,
                                          bool release_lease, std::uint64_t expected_session_revision) {
  return detail::guarded_write(
      store, [&](Connection& conn) { return claim_session_revision(conn, session, expected_session_revision); },
      [&](Connection& conn) -> StoreResult<void> {
        // stop_body's event is dropped, since the caller is told just whether the claim held.
        VESSAMOND_CHECK(
            stop_body(conn, public_snapshot, runtime, session, event, release_lease, public_snapshot.updated_at));
        return {};
      });
}

StoreResult<bool> save_session_event_claimed(const WorkspaceStore& store, const model::TestSessionSnapshot& session,
                                             const SessionEventDraft& event, std::uint64_t expected_session_revision) {
  return detail::guarded_write(
      store, [&](Connection& conn) { return claim_session_revision(conn, session, expected_session_revision); },
      [&](Connection& conn) -> StoreResult<void> {
        VESSAMOND_CHECK(save_test_session_record(conn, session));
        // A session without rounds has no execution to report on, and back() on an empty vector is
        // undefined. Otherwise the job is for the last round's execution.
        if (!session.rounds.empty()) {
          VESSAMOND_CHECK(enqueue_report_job(conn, session.rounds.back().execution.id, session.updated_at));
        }
        VESSAMOND_CHECK(insert_session_event(conn, session.id, event));
        return {};
      });
}

StoreResult<model::SessionEvent> save_round_end(const WorkspaceStore& store,
                                                const model::ExecutionSnapshot& public_snapshot,
                                                const model::ExecutionSnapshot* runtime,
                                                const model::TestSessionSnapshot& session,
                                                const SessionEventDraft& event, std::string_view updated_at) {
  return detail::write_transaction(store, [&](Connection& conn) {
    // The end of a round releases the session's leases in every case, unlike a stop, where the
    // caller decides.
    return stop_body(conn, public_snapshot, runtime, session, event, true, updated_at);
  });
}

StoreResult<bool> save_session_close(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                     const model::ExecutionSnapshot* runtime, const model::TestSessionSnapshot& session,
                                     const SessionEventDraft& event, std::uint64_t expected_sequence,
                                     std::string_view updated_at, bool release_lease,
                                     std::optional<std::uint64_t> expected_session_revision) {
  return detail::guarded_write(
      store,
      [&](Connection& conn) -> StoreResult<bool> {
        // The sequence is tested first because the claim is itself an UPDATE: on a wrong sequence
        // the session row has not been touched.
        if (!VESSAMOND_TRY(execution_sequence_guard(conn, public_snapshot.id, expected_sequence))) return false;
        // Without an expected revision, the sequence alone decides whether the close goes ahead.
        if (!expected_session_revision) return true;
        return claim_session_revision(conn, session, *expected_session_revision);
      },
      [&](Connection& conn) -> StoreResult<void> {
        VESSAMOND_CHECK(stop_body(conn, public_snapshot, runtime, session, event, release_lease, updated_at));
        return {};
      });
}

}  // namespace vessamond::store
