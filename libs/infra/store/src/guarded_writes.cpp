/*
 * Combines the writes of execution state, session records, checkpoints and report jobs so that
 * what belongs together goes into one transaction. The guarded saves pass a condition along with
 * their write: an UPDATE that matches one row only while the stored sequence or revision is the
 * one the caller expects. The others write without comparing anything. Report jobs are queued
 * last, after the state they belong to.
 */
#include "vessamond/store/guarded_writes.hpp"

#include <string>

#include "vessamond/store/executions.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/timed.hpp"
#include "write_transaction.hpp"

namespace vessamond::store {

namespace {

// Runs inside the caller's transaction. A null session leaves the session record alone, while a
// null runtime is handed on to save_full_execution_state.
StoreResult<void> full_state_with_session(Connection& conn, const model::ExecutionSnapshot& public_snapshot,
                                          const model::ExecutionSnapshot* runtime,
                                          const model::TestSessionSnapshot* session) {
  VESSAMOND_CHECK(save_full_execution_state(conn, public_snapshot, runtime));
  if (session) VESSAMOND_CHECK(save_test_session_record(conn, *session));
  return {};
}

auto sequence_guard_of(const model::ExecutionSnapshot& snapshot, std::uint64_t expected) {
  // The snapshot is captured by reference and must outlive the returned guard; the expected
  // sequence is copied.
  return [&snapshot, expected](Connection& conn) { return execution_sequence_guard(conn, snapshot.id, expected); };
}

}  // namespace

StoreResult<bool> execution_sequence_guard(Connection& conn, const Uuid& execution_id,
                                           std::uint64_t expected_sequence) {
  // Assigning the column to itself changes no value, but SQLite still counts the matched row, so
  // the count answers the question. With a stored sequence of 8 and an expected 7 no row matches,
  // the count is 0 and the result is false; a missing execution gives false as well. Being an
  // UPDATE, it also takes SQLite's write lock before the writes that follow.
  return VESSAMOND_TRY(conn.execute("UPDATE executions SET sequence=sequence WHERE id=?1 AND sequence=?2",
                                    execution_id.to_string(), expected_sequence)) == 1;
}

StoreResult<bool> session_status_guard(Connection& conn, const Uuid& session_id, model::TestSessionStatus status,
                                       std::string_view updated_at, std::uint64_t revision, const Uuid& execution_id) {
  // Unlike the other two guards, this one makes a real change: the new status and time are set by
  // the same statement that tests the revision, so there is no gap between check and write. The
  // EXISTS clause also demands a round that ties this execution to the session. The revision
  // itself is not raised here.
  return VESSAMOND_TRY(conn.execute("UPDATE test_sessions SET status=?2,updated_at=?3\n"
                                    "WHERE id=?1 AND revision=?4\n"
                                    "AND EXISTS(SELECT 1 FROM session_rounds WHERE session_id=?1 AND execution_id=?5)",
                                    session_id.to_string(), std::string(model::test_session_status_name(status)),
                                    updated_at, revision, execution_id.to_string())) == 1;
}

StoreResult<bool> session_revision_guard(Connection& conn, const Uuid& session_id, std::uint64_t revision,
                                         const Uuid& execution_id) {
  // Tests the same conditions as session_status_guard but leaves the values as they are, because
  // its caller writes the whole session record afterwards in the same transaction.
  return VESSAMOND_TRY(conn.execute("UPDATE test_sessions SET updated_at=updated_at\n"
                                    "WHERE id=?1 AND revision=?2\n"
                                    "AND EXISTS(SELECT 1 FROM session_rounds WHERE session_id=?1 AND execution_id=?3)",
                                    session_id.to_string(), revision, execution_id.to_string())) == 1;
}

StoreResult<void> save_execution_state(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                       const model::ExecutionSnapshot* runtime) {
  // No sequence is compared, so this write does not notice that the stored execution has moved on
  // since the snapshot was taken.
  return detail::write_transaction(
      store, [&](Connection& conn) { return save_full_execution_state(conn, public_snapshot, runtime); });
}

StoreResult<void> save_execution_state_with_report_job(const WorkspaceStore& store,
                                                       const model::ExecutionSnapshot& public_snapshot,
                                                       const model::ExecutionSnapshot* runtime,
                                                       std::string_view updated_at) {
  return detail::write_transaction(store, [&](Connection& conn) -> StoreResult<void> {
    // Comes first, so a missing execution ends the call with an error before any state or job is
    // written.
    VESSAMOND_CHECK(require_execution_row(conn, public_snapshot.id));
    VESSAMOND_CHECK(save_full_execution_state(conn, public_snapshot, runtime));
    return enqueue_report_job(conn, public_snapshot.id, updated_at);
  });
}

StoreResult<bool> save_report_state(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                    const model::ExecutionSnapshot* runtime, std::uint64_t expected_sequence) {
  return detail::guarded_write(store, sequence_guard_of(public_snapshot, expected_sequence),
                               [&](Connection& conn) -> StoreResult<void> {
                                 // Writes the execution record and the runtime row one by one
                                 // instead of the full state, and queues no report job.
                                 VESSAMOND_CHECK(save_execution_record(conn, public_snapshot, ListWrite::Grown));
                                 // Without a runtime snapshot this call writes no runtime row.
                                 if (runtime) VESSAMOND_CHECK(save_runtime_state_row(conn, *runtime, ListWrite::Grown));
                                 return {};
                               });
}

StoreResult<bool> save_execution_evidence_update(const WorkspaceStore& store,
                                                 const model::ExecutionSnapshot& public_snapshot,
                                                 const model::ExecutionSnapshot* runtime,
                                                 const model::TestSessionSnapshot* session,
                                                 std::uint64_t expected_sequence, std::string_view updated_at) {
  // The guard compares with the sequence passed in, not the one inside the snapshot, so the
  // snapshot may already carry a newer number.
  return detail::guarded_write(store, sequence_guard_of(public_snapshot, expected_sequence),
                               [&](Connection& conn) -> StoreResult<void> {
                                 VESSAMOND_CHECK(full_state_with_session(conn, public_snapshot, runtime, session));
                                 // Queued under the same guard as the evidence, so a stale
                                 // sequence is meant to hold back both the state and the job.
                                 return enqueue_report_job(conn, public_snapshot.id, updated_at);
                               });
}

StoreResult<bool> save_manual_task_state(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                         const model::ExecutionSnapshot* runtime,
                                         const model::TestSessionSnapshot* session, std::uint64_t expected_sequence,
                                         bool own_plan) {
  return detail::guarded_write(store, sequence_guard_of(public_snapshot, expected_sequence),
                               [&](Connection& conn) -> StoreResult<void> {
                                 // The plan is written only on request and ahead of the state. An
                                 // error here returns before the state is touched.
                                 if (own_plan) VESSAMOND_CHECK(save_execution_own_plan(conn, public_snapshot));
                                 return full_state_with_session(conn, public_snapshot, runtime, session);
                               });
}

StoreResult<void> save_standalone_execution_checkpoint(const WorkspaceStore& store,
                                                       const ExecutionCheckpoint& checkpoint) {
  // The boundary after a step: its commit is synced with the next attempt's start (or any
  // other synced write). Losing it to a power cut leaves that step's attempt started, as a
  // process that died within the step leaves it, and recovery treats it by its policy.
  return detail::write_transaction(
      store, [&](Connection& conn) { return write_execution_checkpoint(conn, checkpoint); },
      detail::Durability::Deferred);
}

StoreResult<void> save_standalone_execution_pending_report(const WorkspaceStore& store,
                                                           const ExecutionCheckpoint& checkpoint,
                                                           std::string_view updated_at) {
  // Leaves durability at its default instead of asking for Deferred as the plain checkpoint does,
  // and adds the job to the same transaction. The job's execution id comes from the checkpoint's
  // runtime state.
  return detail::write_transaction(store, [&](Connection& conn) -> StoreResult<void> {
    VESSAMOND_CHECK(write_execution_checkpoint(conn, checkpoint));
    return enqueue_report_job(conn, checkpoint.runtime.id, updated_at);
  });
}

StoreResult<bool> save_execution_checkpoint(const WorkspaceStore& store, const ExecutionCheckpoint& checkpoint,
                                            const Uuid& session_id, std::uint64_t session_revision,
                                            model::TestSessionStatus session_status, std::string_view updated_at) {
  return timed_store_operation(
      perf_labels::kSaveExecutionCheckpoint,
      [&] {
        return detail::guarded_write(
            store,
            [&](Connection& conn) {
              // This guard already sets the session's status, so the write below has only the
              // checkpoint left to store. The execution id is taken from the checkpoint, which
              // ties the session to the very execution being saved.
              return session_status_guard(conn, session_id, session_status, updated_at, session_revision,
                                          checkpoint.runtime.id);
            },
            [&](Connection& conn) { return write_execution_checkpoint(conn, checkpoint); });
      },
      [](bool) { return 1; });
}

StoreResult<bool> save_execution_session_pending_report(const WorkspaceStore& store,
                                                        const ExecutionCheckpoint& checkpoint,
                                                        const model::TestSessionSnapshot& session,
                                                        std::uint64_t session_revision, std::string_view updated_at) {
  return timed_store_operation(
      perf_labels::kSaveExecutionSessionPendingReport,
      [&] {
        return detail::guarded_write(
            store,
            [&](Connection& conn) {
              // The revision to match is a separate argument because the session about to be saved
              // may carry a different one. The guard has to run before that save, which writes the
              // record it tests.
              return session_revision_guard(conn, session.id, session_revision, checkpoint.runtime.id);
            },
            [&](Connection& conn) -> StoreResult<void> {
              // Checkpoint, session and job form one unit: the first failure returns its error and
              // skips the rest.
              VESSAMOND_CHECK(write_execution_checkpoint(conn, checkpoint));
              VESSAMOND_CHECK(save_test_session_record(conn, session));
              return enqueue_report_job(conn, checkpoint.runtime.id, updated_at);
            });
      },
      [&](bool) { return session.rounds.size(); });
}

}  // namespace vessamond::store
