/*
 * Keeps one report job per execution and moves it from 'pending' through 'generating' to
 * 'completed'. Claiming a job raises its attempts count and returns it; the caller hands that
 * number back when it finishes or fails the job, so a result from an older claim matches no row. A
 * failed or outdated report returns the job to 'pending', where it can be listed and claimed
 * again.
 */
#include "vessamond/store/report_jobs.hpp"

#include <string>

#include "write_transaction.hpp"

namespace vessamond::store {

// A completed job becomes pending again, while one being generated keeps its status and its claim;
// the sequence check in finish_report_job then notices that the execution moved on. The attempts
// count is kept on conflict.
StoreResult<void> enqueue_report_job(Connection& conn, const Uuid& execution_id, std::string_view updated_at) {
  VESSAMOND_CHECK(conn.execute(
      "INSERT INTO report_jobs(execution_id,status,attempts,last_error,updated_at)\n"
      "VALUES(?1,'pending',0,NULL,?2)\n"
      "ON CONFLICT(execution_id) DO UPDATE SET status=CASE WHEN report_jobs.status='generating' THEN 'generating' "
      "ELSE 'pending' END,last_error=NULL,updated_at=excluded.updated_at",
      execution_id.to_string(), updated_at));
  return {};
}

// The status test and the change are one UPDATE, so a pending job goes to a single claimer. A
// pending job with attempts 2 becomes generating with 3, and 3 is returned. A job that is absent
// or not pending gives none.
StoreResult<std::optional<std::int64_t>> claim_report_job(const WorkspaceStore& store, const Uuid& execution_id,
                                                          std::string_view now) {
  const std::string id = execution_id.to_string();
  return detail::write_transaction(store, [&](Connection& conn) -> StoreResult<std::optional<std::int64_t>> {
    const auto changed =
        VESSAMOND_TRY(conn.execute("UPDATE report_jobs SET status='generating',attempts=attempts+1,updated_at=?2 "
                                   "WHERE execution_id=?1 AND status='pending'",
                                   id, now));
    if (changed != 1) return std::nullopt;
    auto stmt = VESSAMOND_TRY(conn.prepare("SELECT attempts FROM report_jobs WHERE execution_id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (!VESSAMOND_TRY(stmt.step())) return std::unexpected(detail::no_rows_error());
    return VESSAMOND_TRY(stmt.column_i64(0));
  });
}

// True means the job is now completed. With sequence 7 rendered and no error, an execution still
// at 7 completes the job; one at 8 sends it back to pending with a message. False covers that
// case, a passed error and a claim that no longer holds.
StoreResult<bool> finish_report_job(const WorkspaceStore& store, const Uuid& execution_id, std::int64_t attempts,
                                    std::uint64_t rendered_sequence, std::optional<std::string_view> error,
                                    std::string_view now) {
  const std::string id = execution_id.to_string();
  return detail::write_transaction(store, [&](Connection& conn) -> StoreResult<bool> {
    const auto changed = VESSAMOND_TRY(
        conn.execute("UPDATE report_jobs SET\n"
                     "status=CASE WHEN ?3 IS NULL AND EXISTS(SELECT 1 FROM executions WHERE id=?1 AND sequence=?4) "
                     "THEN 'completed' ELSE 'pending' END,\n"
                     "last_error=CASE WHEN ?3 IS NOT NULL THEN ?3 WHEN EXISTS(SELECT 1 FROM executions WHERE id=?1 AND "
                     "sequence=?4) THEN NULL ELSE '执行状态已变化，报告将按最新状态重试' END,\n"
                     "updated_at=?5\n"
                     "WHERE execution_id=?1 AND status='generating' AND attempts=?2",
                     id, attempts, error, rendered_sequence, now));
    if (changed != 1) return false;
    // The update can end in either status, so the row is read back within the same transaction to
    // learn which.
    auto stmt = VESSAMOND_TRY(conn.prepare("SELECT status FROM report_jobs WHERE execution_id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (!VESSAMOND_TRY(stmt.step())) return std::unexpected(detail::no_rows_error());
    return VESSAMOND_TRY(stmt.column_text(0)) == "completed";
  });
}

// Does nothing, and still succeeds, when the claim identified by `attempts` no longer holds. The
// count is not lowered, so the next claim gets a new number.
StoreResult<void> fail_report_job(const WorkspaceStore& store, const Uuid& execution_id, std::int64_t attempts,
                                  std::string_view error, std::string_view now) {
  auto guard = VESSAMOND_TRY(lock_write_connection(store));
  VESSAMOND_CHECK(
      guard.connection().execute("UPDATE report_jobs SET status='pending',last_error=?3,updated_at=?4\n"
                                 "WHERE execution_id=?1 AND status='generating' AND attempts=?2",
                                 execution_id.to_string(), attempts, error, now));
  return {};
}

// Ordered by updated_at, so a job that has just failed queues behind those that have waited
// longer. One unreadable id fails the whole list.
StoreResult<std::vector<Uuid>> list_pending_report_jobs(const WorkspaceStore& store) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt =
      VESSAMOND_TRY(conn.prepare("SELECT execution_id FROM report_jobs WHERE status='pending' ORDER BY updated_at"));
  std::vector<Uuid> ids;
  while (VESSAMOND_TRY(stmt.step()))
    ids.push_back(VESSAMOND_TRY(detail::uuid_column(VESSAMOND_TRY(stmt.column_text(0)))));
  return ids;
}

// Call it before any job is claimed: it cannot tell an abandoned job from a running one, whose
// finish would then match no row. An earlier error text is kept, and updated_at stays, so the job
// keeps its place in the queue.
StoreResult<void> reset_interrupted_report_jobs(const WorkspaceStore& store) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  VESSAMOND_CHECK(
      conn.execute("UPDATE report_jobs SET status='pending',last_error=COALESCE(last_error,'上次生成被应用退出中断') "
                   "WHERE status='generating'"));
  return {};
}

StoreResult<model::SessionEvent> enqueue_session_report_job(const WorkspaceStore& store,
                                                            const model::TestSessionSnapshot& session,
                                                            const SessionEventDraft& event) {
  return detail::write_transaction(store, [&](Connection& conn) -> StoreResult<model::SessionEvent> {
    VESSAMOND_CHECK(save_test_session_record(conn, session));
    // Only the last round's execution gets a job. A session without rounds is still saved and its
    // event inserted, in the same transaction.
    if (!session.rounds.empty()) {
      VESSAMOND_CHECK(enqueue_report_job(conn, session.rounds.back().execution.id, session.updated_at));
    }
    return insert_session_event(conn, session.id, event);
  });
}

}  // namespace vessamond::store
