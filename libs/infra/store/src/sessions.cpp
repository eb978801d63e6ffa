/*
 * Saves, reads, lists and deletes test sessions together with their rounds, events and the
 * executions those rounds name. A session is stored as a row with a JSON document; on reading, the
 * executions are loaded from their own tables and joined to the rounds, with a fallback kept in
 * the round for some cases. Deletes go by UUID for ordinary rows, or by the key a listing shows
 * for rows whose ids cannot be read, and they clear dependent rows explicitly. Executions that
 * belong to no session are folded into sessions of one round. The installed result view is
 * process-wide state behind a mutex.
 */
#include "vessamond/store/sessions.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vessamond/base/utf8.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/timed.hpp"
#include "write_transaction.hpp"

namespace vessamond::store {

using detail::json_column;

namespace {

// Guards installed_view, which one thread may replace while another saves a session.
std::mutex view_mutex;
model::ExecutionResultView installed_view;

// Returns a copy, so the view runs outside the lock and a save in progress keeps the view it began
// with. With none installed, the execution passes through unchanged.
model::ExecutionResultView current_view() {
  std::lock_guard lock(view_mutex);
  if (installed_view) return installed_view;
  return [](const model::ExecutionSnapshot& execution) { return execution; };
}

// The status and updated_at columns travel beside the document because assemble_session hands them
// on separately from what the JSON holds.
struct SessionRow {
  std::string status;
  std::string updated_at;
  std::string snapshot_json;
};

// A missing entry and one that is not a string both give no serial.
std::optional<std::string> device_serial_of(const model::ExecutionSnapshot& execution) {
  auto found = execution.device_context.find("device_serial");
  if (found == execution.device_context.end()) return std::nullopt;
  if (const auto* text = found->second.if_string()) return *text;
  return std::nullopt;
}

// Finds the execution to show for a round: the loaded one where it fits the round, otherwise one
// assembled from the plan and the fallback state kept in the round.
StoreResult<model::ExecutionSnapshot> round_execution(Connection& conn, ExecutionLoader& loader,
                                                      const model::StoredSessionRound& round) {
  auto loaded = VESSAMOND_TRY(loader.load(round.execution_id));
  // The fallback is considered in two cases: no execution was loaded, or the loaded one is final
  // although the round has no completed_at. A running execution in an open round, or a final one
  // in a completed round, is returned as loaded.
  const bool attempt_fallback = !loaded || (!round.completed_at && model::is_final_execution_status(loaded->status));
  if (!attempt_fallback) return std::move(*loaded);
  auto stmt = VESSAMOND_TRY(conn.prepare(
      "SELECT plan_json,source_execution_id FROM executions e JOIN execution_plans p ON p.plan_hash=e.plan_hash "
      "WHERE e.id=?1"));
  VESSAMOND_CHECK(stmt.bind(1, round.execution_id.to_string()));
  // The fallback still needs the execution's plan from the database, so a missing execution or
  // plan row is an error here.
  if (!VESSAMOND_TRY(stmt.step())) return std::unexpected(detail::no_rows_error());
  const std::string plan_text = VESSAMOND_TRY(stmt.column_text(0));
  std::optional<Uuid> source;
  if (auto text = VESSAMOND_TRY(stmt.column_optional_text(1))) source = VESSAMOND_TRY(detail::uuid_column(*text));
  if (!round.fallback_execution_state || !round.fallback_cases) return std::move(*loaded);
  // Parsed this late so that a damaged plan does no harm to a round that carries no fallback.
  auto plan = VESSAMOND_TRY(json_column(model::read_execution_plan(plan_text)));
  return model::assemble_execution_snapshot(round.execution_id, source, std::move(plan),
                                            *round.fallback_execution_state, *round.fallback_cases);
}

// One round that cannot be built fails the whole session; the listing relies on that to pass over
// a session as a unit. Rounds keep the order of the stored document.
StoreResult<model::TestSessionSnapshot> assemble_session(Connection& conn, ExecutionLoader& loader,
                                                         const SessionRow& row) {
  auto stored = VESSAMOND_TRY(json_column(model::read_stored_test_session(row.snapshot_json)));
  auto status = model::parse_test_session_status(row.status);
  if (!status) return std::unexpected(StoreError::invalid_id(status.error()));
  std::vector<model::TestSessionRoundSnapshot> rounds;
  rounds.reserve(stored.rounds.size());
  for (const auto& round : stored.rounds) {
    auto execution = VESSAMOND_TRY(round_execution(conn, loader, round));
    auto snapshot = model::round_snapshot_from_stored(round, std::move(execution));
    // A serial stored with the round wins; the execution's device context fills in where there is
    // none.
    if (!snapshot.device_serial) snapshot.device_serial = device_serial_of(snapshot.execution);
    rounds.push_back(std::move(snapshot));
  }
  return model::assemble_test_session_snapshot(std::move(stored), *status, row.updated_at, std::move(rounds));
}

// Columns are read by position, so a query used with this has to select status, updated_at and
// snapshot_json first and in that order. The listing appends id as a fourth column.
StoreResult<SessionRow> read_session_row(const Statement& stmt) {
  SessionRow row;
  row.status = VESSAMOND_TRY(stmt.column_text(0));
  row.updated_at = VESSAMOND_TRY(stmt.column_text(1));
  row.snapshot_json = VESSAMOND_TRY(stmt.column_text(2));
  return row;
}

}  // namespace

// Takes effect for later saves. Passing an empty function brings back the pass-through of
// current_view.
void set_execution_result_view(model::ExecutionResultView view) {
  std::lock_guard lock(view_mutex);
  installed_view = std::move(view);
}

// Opens no transaction itself, so a caller that needs the session and its rounds to land together
// has to hold one, as migrate_historical_executions does. The executions of the rounds must be
// stored already, because session_rounds refers to them.
StoreResult<void> save_test_session_record(Connection& conn, const model::TestSessionSnapshot& session) {
  const std::string json =
      model::serialize_stored_test_session(model::stored_test_session_from_snapshot(session, current_view()));
  const std::string id = session.id.to_string();
  // The session row comes before the rounds, whose foreign key points at it. On conflict
  // created_at is left out of the update, so a session keeps its first creation time.
  VESSAMOND_CHECK(
      conn.execute("INSERT INTO test_sessions(id,status,revision,snapshot_json,archived_at,created_at,updated_at) "
                   "VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(id) DO UPDATE SET status=excluded.status,"
                   "revision=excluded.revision,snapshot_json=excluded.snapshot_json,archived_at=excluded.archived_at,"
                   "updated_at=excluded.updated_at",
                   id, std::string(model::test_session_status_name(session.status)), session.revision, json,
                   session.archived_at, session.created_at, session.updated_at));
  // Rounds are inserted or updated by id; a stored round that is absent from the snapshot is left
  // in place. An existing round keeps its session_id and created_at.
  for (const auto& round : session.rounds) {
    VESSAMOND_CHECK(conn.execute(
        "INSERT INTO session_rounds(id,session_id,ordinal,execution_id,kind,mode,created_at,completed_at) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(id) DO UPDATE SET ordinal=excluded.ordinal,"
        "execution_id=excluded.execution_id,kind=excluded.kind,mode=excluded.mode,completed_at=excluded.completed_at",
        round.id.to_string(), id, round.ordinal, round.execution.id.to_string(),
        std::string(model::session_round_kind_column_text(round.kind)),
        std::string(model::session_round_mode_column_text(round.mode)), round.execution.started_at,
        round.completed_at));
  }
  return {};
}

StoreResult<std::optional<model::TestSessionSnapshot>> load_stored_test_session(const WorkspaceStore& store,
                                                                                const Uuid& session_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  // The session row and the executions are read in separate statements. The shared transaction
  // makes them see one state of the database, even if a writer commits in between.
  auto tx = VESSAMOND_TRY(conn.transaction());
  std::optional<SessionRow> row;
  {
    auto stmt = VESSAMOND_TRY(conn.prepare("SELECT status,updated_at,snapshot_json FROM test_sessions WHERE id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, session_id.to_string()));
    if (VESSAMOND_TRY(stmt.step())) row = VESSAMOND_TRY(read_session_row(stmt));
  }
  std::optional<model::TestSessionSnapshot> session;
  ExecutionLoader loader(conn, ExecutionForm::Public);
  // An unknown id is no error: the result stays empty.
  if (row) session = VESSAMOND_TRY(assemble_session(conn, loader, *row));
  VESSAMOND_CHECK(tx.commit());
  return session;
}

// With a skipped list, unreadable sessions are noted there and the rest are returned; without one,
// the first such session fails the call. The limit applies to the rows read, so with a limit of 10
// and two unreadable rows at most eight sessions come back.
StoreResult<std::vector<model::TestSessionSnapshot>> list_test_sessions(ReadSource source, std::uint64_t limit,
                                                                        bool include_archived, SkippedRows* skipped) {
  return timed_store_operation(
      perf_labels::kListTestSessions,
      [&]() -> StoreResult<std::vector<model::TestSessionSnapshot>> {
        const auto held = VESSAMOND_TRY(source.connect());
        Connection& conn = *held;
        auto tx = VESSAMOND_TRY(conn.transaction());
        // A session that cannot be read is noted under its id and passed over.
        const auto pass_over = [&](std::string id, StoreError error) {
          // Errors that are not about the row itself, as judged by row_is_unreadable, end the
          // listing even when a skipped list is given.
          if (skipped == nullptr || !row_is_unreadable(error)) return false;
          skipped->push_back(SkippedRow{.id = std::move(id), .version = std::nullopt, .error = std::move(error)});
          return true;
        };
        // The rows are collected before any session is assembled, so the listing statement is
        // finished by the time the loader runs its own queries.
        std::vector<std::pair<std::string, SessionRow>> rows;
        {
          auto stmt = VESSAMOND_TRY(conn.prepare(
              include_archived
                  ? "SELECT status,updated_at,snapshot_json,id FROM test_sessions ORDER BY updated_at DESC LIMIT ?1"
                  : "SELECT status,updated_at,snapshot_json,id FROM test_sessions WHERE archived_at IS NULL "
                    "ORDER BY updated_at DESC LIMIT ?1"));
          VESSAMOND_CHECK(stmt.bind(1, limit));
          while (VESSAMOND_TRY(stmt.step())) {
            // An unreadable id is listed as an empty string. listed_key does the same for
            // sessions, so delete_session_rows_stored_under can find the row by the key shown
            // here.
            std::string id = stmt.column_text(3).value_or(std::string());
            auto row = read_session_row(stmt);
            if (row) {
              rows.emplace_back(std::move(id), std::move(*row));
            } else if (!pass_over(std::move(id), row.error())) {
              return std::unexpected(std::move(row.error()));
            }
          }
        }
        std::vector<model::TestSessionSnapshot> sessions;
        sessions.reserve(rows.size());
        // Held in an optional so that it can be rebuilt in place after a session fails.
        std::optional<ExecutionLoader> loader(std::in_place, conn, ExecutionForm::Public);
        for (const auto& [id, row] : rows) {
          auto session = assemble_session(conn, *loader, row);
          if (session) {
            sessions.push_back(std::move(*session));
            continue;
          }
          if (!pass_over(id, session.error())) return std::unexpected(std::move(session.error()));
          // Its statements may stand inside a row: the next session gets fresh ones.
          loader.emplace(conn, ExecutionForm::Public);
        }
        VESSAMOND_CHECK(tx.commit());
        return sessions;
      },
      [](const auto& list) { return list.size(); });
}

// Numbers events per session, beginning at 1: a session whose highest sequence is 4 gets 5 next.
// The number is read in one statement and used in another, so callers should hold a transaction
// around both; otherwise two writers can pick the same number, and the primary key refuses the
// second insert.
StoreResult<model::SessionEvent> insert_session_event(Connection& conn, const Uuid& session_id,
                                                      const SessionEventDraft& draft) {
  const std::string id = session_id.to_string();
  model::SessionEvent event;
  {
    auto stmt =
        VESSAMOND_TRY(conn.prepare("SELECT COALESCE(MAX(sequence),0)+1 FROM session_events WHERE session_id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (!VESSAMOND_TRY(stmt.step())) return std::unexpected(detail::no_rows_error());
    // Set before the event is serialized, so the JSON and the sequence column carry the same
    // number.
    event.sequence = VESSAMOND_TRY(stmt.column_u64(0));
  }
  event.event_type = draft.event_type;
  event.round_id = draft.round_id;
  event.operator_name = draft.operator_name;
  event.details = draft.details;
  event.created_at = draft.created_at;
  VESSAMOND_CHECK(
      conn.execute("INSERT INTO session_events(session_id,sequence,event_json,created_at) VALUES(?1,?2,?3,?4)", id,
                   event.sequence, json::to_json(event), event.created_at));
  return event;
}

// Strict where the session listing is lenient: one event that cannot be parsed fails the whole
// call. A session without events and an unknown session both give an empty list.
StoreResult<std::vector<model::SessionEvent>> load_session_events(const WorkspaceStore& store, const Uuid& session_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt =
      VESSAMOND_TRY(conn.prepare("SELECT event_json FROM session_events WHERE session_id=?1 ORDER BY sequence ASC"));
  VESSAMOND_CHECK(stmt.bind(1, session_id.to_string()));
  std::vector<model::SessionEvent> events;
  while (VESSAMOND_TRY(stmt.step())) {
    const std::string text = VESSAMOND_TRY(stmt.column_text(0));
    events.push_back(VESSAMOND_TRY(json_column(json::from_json_text<model::SessionEvent>(text))));
  }
  return events;
}

// The UNIQUE constraint on execution_id means there is at most one row to read. An empty result
// says that no round names the execution.
StoreResult<std::optional<Uuid>> find_session_of_execution(const WorkspaceStore& store, const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt = VESSAMOND_TRY(conn.prepare("SELECT session_id FROM session_rounds WHERE execution_id=?1"));
  VESSAMOND_CHECK(stmt.bind(1, execution_id.to_string()));
  if (!VESSAMOND_TRY(stmt.step())) return std::nullopt;
  return VESSAMOND_TRY(detail::uuid_column(VESSAMOND_TRY(stmt.column_text(0))));
}

namespace {

// The rows that belong to one execution, by its id text. An execution row whose id is not
// stored as text (damaged by hand) takes no cascade with it, so the delete clears them itself.
constexpr std::array<std::string_view, 9> kExecutionChildTables = {
    "case_operations",          "case_path_nodes", "execution_evidence", "case_results",  "operation_attempts",
    "execution_runtime_states", "report_jobs",     "execution_archives", "session_rounds"};

// Dependent rows go first, the execution last. The result tells whether an execution row was
// deleted; leftover dependent rows alone still give false.
StoreResult<bool> delete_execution_on(Connection& conn, const Uuid& execution_id) {
  const std::string id = execution_id.to_string();
  for (const std::string_view table : kExecutionChildTables)
    VESSAMOND_CHECK(conn.execute(fmt::format("DELETE FROM {} WHERE execution_id=?1", table), id));
  if (VESSAMOND_TRY(conn.execute("DELETE FROM executions WHERE id=?1", id)) > 0) return true;
  // In SQLite a blob never equals a text value, so the delete above misses an id stored as a blob.
  // The cast compares its bytes as text, and the typeof test keeps this to blob ids.
  return VESSAMOND_TRY(conn.execute("DELETE FROM executions WHERE typeof(id)='blob' AND CAST(id AS TEXT)=?1", id)) > 0;
}

// How a delete names the session it removes: `?1` bound to its key text, or the key of the
// row `?1` (its rowid) when the key cannot be read. Both are fixed texts of ours.
constexpr std::string_view kSessionByKey = "?1";
// The subquery yields the id with its stored type, so comparisons match even where the id is a
// blob that no bound text would equal.
constexpr std::string_view kSessionOfRow = "(SELECT id FROM test_sessions WHERE rowid=?1)";

// Deletes the session whose key is `key_sql` (bound to `bound`), its rounds, events and leases,
// and the executions its rounds name, whatever their ids (a round's execution goes with it, by
// the value it is stored under); how many rows were deleted.
template <class Bound>
StoreResult<std::int64_t> delete_session_on(Connection& conn, std::string_view key_sql, const Bound& bound) {
  // Evaluated afresh inside each delete that uses it, which is why the rows of session_rounds have
  // to outlive the deletes by execution.
  const std::string of_rounds = fmt::format("SELECT execution_id FROM session_rounds WHERE session_id={}", key_sql);
  std::int64_t deleted = 0;
  const auto run = [&](const std::string& sql) -> StoreResult<void> {
    deleted += VESSAMOND_TRY(conn.execute(sql, bound));
    return {};
  };
  // session_rounds is left out of this loop: clearing it here would empty the subquery, and the
  // tables after it as well as the executions would keep their rows.
  for (const std::string_view table : kExecutionChildTables) {
    if (table != "session_rounds")
      VESSAMOND_CHECK(run(fmt::format("DELETE FROM {} WHERE execution_id IN ({})", table, of_rounds)));
  }
  VESSAMOND_CHECK(run(fmt::format("DELETE FROM executions WHERE id IN ({})", of_rounds)));
  // Rows a session row that is gone left behind do not cascade.
  for (const std::string_view table : {"device_leases", "session_events", "session_rounds"})
    VESSAMOND_CHECK(run(fmt::format("DELETE FROM {} WHERE session_id={}", table, key_sql)));
  // The session row goes last because kSessionOfRow looks the key up in it. Deleted earlier, the
  // lookup would give NULL and the comparisons would match nothing.
  VESSAMOND_CHECK(run(fmt::format("DELETE FROM test_sessions WHERE id={}", key_sql)));
  return deleted;
}

// The key a listing names a row by: its id text, or `unreadable` for an id that cannot be read
// as text (the session listing names it empty, the execution listing by its bytes).
std::string listed_key(const Statement& row, int index, bool bytes_when_unreadable) {
  if (auto text = row.column_text(index)) return std::move(*text);
  return bytes_when_unreadable ? utf8_lossy(row.column_bytes(index)) : std::string();
}

// The rowids of the rows of `table` (a fixed name of ours) that a listing names `key`.
StoreResult<std::vector<std::int64_t>> rows_named(Connection& conn, std::string_view table, std::string_view key,
                                                  bool bytes_when_unreadable) {
  // Compares in code rather than in SQL, since the key may be a rendering of bytes that no stored
  // value equals. Several rows can share a key: every session with an unreadable id is named by
  // the empty string. Collecting the rowids first lets callers delete after the scan has ended.
  std::vector<std::int64_t> rowids;
  auto stmt = VESSAMOND_TRY(conn.prepare(fmt::format("SELECT rowid,id FROM {}", table)));
  while (VESSAMOND_TRY(stmt.step())) {
    if (listed_key(stmt, 1, bytes_when_unreadable) == key) rowids.push_back(VESSAMOND_TRY(stmt.column_i64(0)));
  }
  return rowids;
}

}  // namespace

// Deletes a session by UUID with its rounds, events, leases and executions, unless the revision
// has moved on. With a stored revision of 7 and an expected one of 6 the result is Stale and
// nothing is deleted. The last argument to write_transaction singles out Stale for that reason;
// Missing may still have cleared leftover rows.
StoreResult<SessionDelete> delete_session_rows(const WorkspaceStore& store, const Uuid& session_id,
                                               std::optional<std::uint64_t> expected_revision,
                                               const std::vector<Uuid>& execution_ids) {
  const std::string id = session_id.to_string();
  return detail::write_transaction(
      store,
      [&](Connection& conn) -> StoreResult<SessionDelete> {
        bool existed = false;
        {
          // Read in the same transaction as the deletes, so the revision compared belongs to the
          // row that is about to go.
          auto stmt = VESSAMOND_TRY(conn.prepare("SELECT revision FROM test_sessions WHERE id=?1"));
          VESSAMOND_CHECK(stmt.bind(1, id));
          existed = VESSAMOND_TRY(stmt.step());
          // A damaged row is deleted without a revision: its column is not read.
          if (existed && expected_revision && VESSAMOND_TRY(stmt.column_u64(0)) != *expected_revision)
            return SessionDelete::Stale;
        }
        // A round stored since the caller read the session goes too.
        std::vector<Uuid> executions = execution_ids;
        {
          auto stmt = VESSAMOND_TRY(conn.prepare("SELECT execution_id FROM session_rounds WHERE session_id=?1"));
          VESSAMOND_CHECK(stmt.bind(1, id));
          while (VESSAMOND_TRY(stmt.step())) {
            // Text that is unreadable or no UUID is passed over here; delete_session_on reaches
            // those executions through the stored value instead.
            const auto parsed = parse_uuid(stmt.column_text(0).value_or(std::string()));
            if (parsed && std::find(executions.begin(), executions.end(), *parsed) == executions.end())
              executions.push_back(*parsed);
          }
        }
        // Goes through the caller's ids as well, which may include executions that no round names
        // any more. These deletes also catch ids stored as blobs.
        for (const auto& execution_id : executions) VESSAMOND_CHECK(delete_execution_on(conn, execution_id));
        // And those of rounds whose execution is stored under a key that is no UUID.
        VESSAMOND_CHECK(delete_session_on(conn, kSessionByKey, id));
        // Tells about the session row alone, whatever else was removed.
        return existed ? SessionDelete::Deleted : SessionDelete::Missing;
      },
      [](SessionDelete outcome) { return outcome != SessionDelete::Stale; });
}

// Takes the key as the listing shows it. An empty key stands for every session whose id cannot be
// read, so all of those go at once.
StoreResult<bool> delete_session_rows_stored_under(const WorkspaceStore& store, std::string_view key) {
  return detail::write_transaction(store, [&](Connection& conn) -> StoreResult<bool> {
    std::int64_t deleted = 0;
    for (const std::int64_t rowid : VESSAMOND_TRY(rows_named(conn, "test_sessions", key, false)))
      deleted += VESSAMOND_TRY(delete_session_on(conn, kSessionOfRow, rowid));
    // The rows a session row that is gone left behind, under the key as text.
    if (!key.empty()) deleted += VESSAMOND_TRY(delete_session_on(conn, kSessionByKey, std::string(key)));
    return deleted > 0;
  });
}

// Rounds whose execution id is unreadable or no UUID are left out, so the list can be shorter than
// the number of rounds.
StoreResult<std::vector<Uuid>> session_round_execution_ids(const WorkspaceStore& store, const Uuid& session_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt =
      VESSAMOND_TRY(conn.prepare("SELECT execution_id FROM session_rounds WHERE session_id=?1 ORDER BY ordinal"));
  VESSAMOND_CHECK(stmt.bind(1, session_id.to_string()));
  std::vector<Uuid> ids;
  while (VESSAMOND_TRY(stmt.step())) {
    auto text = stmt.column_text(0);
    if (!text) continue;
    if (auto id = parse_uuid(*text)) ids.push_back(*id);
  }
  return ids;
}

// Commits even when the execution row was absent, so that dependent rows left without a parent are
// still cleared.
StoreResult<bool> delete_execution_row(const WorkspaceStore& store, const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto tx = VESSAMOND_TRY(conn.transaction());
  const bool existed = VESSAMOND_TRY(delete_execution_on(conn, execution_id));
  VESSAMOND_CHECK(tx.commit());
  return existed;
}

namespace {

// Serves executions as kSessionOfRow serves sessions: the id is compared in the type it is stored
// in.
constexpr std::string_view kExecutionOfRow = "(SELECT id FROM executions WHERE rowid=?1)";

// The execution whose id is `key_sql` (bound to `bound`) with every row keyed by it; how many
// rows were deleted.
template <class Bound>
StoreResult<std::int64_t> delete_execution_keyed(Connection& conn, std::string_view key_sql, const Bound& bound) {
  // Clears the dependent tables and leaves the executions row to the caller, because
  // kExecutionOfRow has to find that row for each of these statements.
  std::int64_t deleted = 0;
  for (const std::string_view table : kExecutionChildTables)
    deleted += VESSAMOND_TRY(conn.execute(fmt::format("DELETE FROM {} WHERE execution_id={}", table, key_sql), bound));
  return deleted;
}

// Each row `stmt` yields as an execution key (column 0) with its location (columns 1 and 2, when
// not null).
StoreResult<void> collect_executions(Statement& stmt, std::vector<StoredExecutionRows>& out) {
  while (VESSAMOND_TRY(stmt.step())) {
    StoredExecutionRows rows{.key = listed_key(stmt, 0, true), .archive = std::nullopt};
    // A null root_path means there is no archive row, as the left join of
    // session_executions_stored_under yields for such rounds. Both paths are taken as bytes, so
    // one that is not valid text still comes through unaltered.
    if (!stmt.column_is_null(1)) rows.archive = StoredArchiveRow{stmt.column_bytes(1), stmt.column_bytes(2)};
    out.push_back(std::move(rows));
  }
  return {};
}

}  // namespace

// An execution with an unreadable id is named by its bytes here, not by an empty string as a
// session would be, so the flag passed to rows_named has to be true to match the listing.
StoreResult<bool> delete_execution_rows_stored_under(const WorkspaceStore& store, std::string_view key) {
  return detail::write_transaction(store, [&](Connection& conn) -> StoreResult<bool> {
    std::int64_t deleted = 0;
    for (const std::int64_t rowid : VESSAMOND_TRY(rows_named(conn, "executions", key, true))) {
      deleted += VESSAMOND_TRY(delete_execution_keyed(conn, kExecutionOfRow, rowid));
      // Removed by rowid once the dependent deletes no longer need to look its id up.
      deleted += VESSAMOND_TRY(conn.execute("DELETE FROM executions WHERE rowid=?1", rowid));
    }
    // The rows an execution row that is gone left behind, under the key as text.
    if (!key.empty()) deleted += VESSAMOND_TRY(delete_execution_keyed(conn, "?1", std::string(key)));
    return deleted > 0;
  });
}

// Returns the session id as stored text rather than as a UUID, since it may not be one. Executions
// that are listed under the key are tried first, then rounds that name the key although their
// execution row is gone.
StoreResult<std::optional<std::string>> session_of_execution_stored_under(const WorkspaceStore& store,
                                                                          std::string_view key) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  // Keeps the rowids found by rows_named and the later lookups by rowid on one state of the
  // database.
  auto tx = VESSAMOND_TRY(conn.transaction());
  const auto session_of = [&](std::string_view key_sql, const auto& bound) -> StoreResult<std::optional<std::string>> {
    auto stmt = VESSAMOND_TRY(
        conn.prepare(fmt::format("SELECT session_id FROM session_rounds WHERE execution_id={}", key_sql)));
    VESSAMOND_CHECK(stmt.bind(1, bound));
    while (VESSAMOND_TRY(stmt.step())) {
      // A session id that is unreadable or empty cannot name a session, so the search goes on to
      // the next round.
      if (auto text = stmt.column_text(0); text && !text->empty()) return std::optional<std::string>(*text);
    }
    return std::nullopt;
  };
  for (const std::int64_t rowid : VESSAMOND_TRY(rows_named(conn, "executions", key, true))) {
    if (auto found = VESSAMOND_TRY(session_of(kExecutionOfRow, rowid))) return found;
  }
  if (key.empty()) return std::nullopt;
  return session_of("?1", std::string(key));
}

namespace {

// The executions `select` (ours, the key's SQL at {}) yields for each row of `table` named `key`,
// then for `key` as text (rows whose parent row is gone); each as collect_executions reads it.
StoreResult<std::vector<StoredExecutionRows>> executions_of_named(const WorkspaceStore& store, std::string_view table,
                                                                  std::string_view of_row, std::string_view select,
                                                                  std::string_view key, bool bytes_when_unreadable) {
  // A read-only transaction spans the scan for rowids and the queries that use them, so a rowid
  // cannot come to mean another row in between.
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto tx = VESSAMOND_TRY(conn.transaction());
  std::vector<StoredExecutionRows> out;
  const auto of = [&](std::string_view key_sql, const auto& bound) -> StoreResult<void> {
    // fmt checks format strings at compile time, and this one arrives as a parameter, so
    // fmt::runtime is required. It needs one placeholder, in the spot where the key is compared.
    auto stmt = VESSAMOND_TRY(conn.prepare(fmt::format(fmt::runtime(select), key_sql)));
    VESSAMOND_CHECK(stmt.bind(1, bound));
    return collect_executions(stmt, out);
  };
  for (const std::int64_t rowid : VESSAMOND_TRY(rows_named(conn, table, key, bytes_when_unreadable)))
    VESSAMOND_CHECK(of(of_row, rowid));
  if (!key.empty()) VESSAMOND_CHECK(of("?1", std::string(key)));
  return out;
}

}  // namespace

// The left join keeps rounds that have no archive, returned with an empty location. They come in
// the order of their ordinals.
StoreResult<std::vector<StoredExecutionRows>> session_executions_stored_under(const WorkspaceStore& store,
                                                                              std::string_view key) {
  return executions_of_named(
      store, "test_sessions", kSessionOfRow,
      "SELECT r.execution_id,a.root_path,a.relative_path FROM session_rounds r LEFT JOIN execution_archives a "
      "ON a.execution_id=r.execution_id WHERE r.session_id={} ORDER BY r.ordinal",
      key, false);
}

// Reads from execution_archives, so an execution without an archive gives an empty list. That does
// not mean the execution is absent; execution_row_exists answers that for a UUID.
StoreResult<std::vector<StoredExecutionRows>> execution_stored_under(const WorkspaceStore& store,
                                                                     std::string_view key) {
  return executions_of_named(
      store, "executions", kExecutionOfRow,
      "SELECT execution_id,root_path,relative_path FROM execution_archives WHERE execution_id={}", key, true);
}

// Looks for the id both as text and as a blob, the same two forms that delete_execution_on
// removes, so an execution it could delete is also found here.
StoreResult<bool> execution_row_exists(const WorkspaceStore& store, const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt =
      VESSAMOND_TRY(conn.prepare("SELECT 1 FROM executions WHERE id=?1 UNION ALL "
                                 "SELECT 1 FROM executions WHERE typeof(id)='blob' AND CAST(id AS TEXT)=?1 LIMIT 1"));
  VESSAMOND_CHECK(stmt.bind(1, execution_id.to_string()));
  return VESSAMOND_TRY(stmt.step());
}

// --- start-up fold ----------------------------------------------------------------------------

namespace {

// Translates the state of a lone execution into that of the session made from it.
model::TestSessionStatus folded_session_status(model::ExecutionStatus status) {
  using model::ExecutionStatus;
  using model::TestSessionStatus;
  switch (status) {
    case ExecutionStatus::Paused:
      return TestSessionStatus::Paused;
    case ExecutionStatus::WaitingManual:
      return TestSessionStatus::WaitingManual;
    case ExecutionStatus::Completed:
    // A run that ended in an error is over, so its session counts as completed; the failure itself
    // stays visible in the execution.
    case ExecutionStatus::Error:
      return TestSessionStatus::Completed;
    case ExecutionStatus::Cancelled:
      return TestSessionStatus::ClosedIncomplete;
    // Covers whatever is neither paused, waiting nor finished, such as a run that was cut off.
    // Such a session is marked for recovery instead of being shown as active.
    default:
      return TestSessionStatus::RecoveryRequired;
  }
}

// Builds a session of one round around an execution. Session and round both take the execution's
// id, so the same execution always maps to the same session and the migration can recognise its
// earlier work.
model::TestSessionSnapshot folded_session(const model::ExecutionSnapshot& execution) {
  model::TestSessionRoundSnapshot round;
  round.id = execution.id;
  round.ordinal = 1;
  round.kind = model::SessionRoundKind::Initial;
  round.mode = model::SessionRoundMode::Full;
  // The round counts as a full run, so every case call in the scenario graph is selected, whether
  // or not a result exists for it.
  for (const auto& node : execution.scenario.scenario.graph.nodes) {
    if (const auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>()) {
      round.selected_case_instance_ids.push_back(call->instance_id);
    }
  }
  round.device_serial = device_serial_of(execution);
  round.execution = execution;
  // An unfinished execution leaves the round open. For a finished one the last update is taken as
  // the completion time.
  if (model::is_final_execution_status(execution.status)) round.completed_at = execution.updated_at;

  model::TestSessionSnapshot session;
  session.id = execution.id;
  session.status = folded_session_status(execution.status);
  session.scenario = execution.scenario;
  session.scenario_inputs = execution.scenario_inputs;
  session.project_baseline = execution.project_baseline;
  session.feature_context = execution.feature_context;
  session.compatibility_audit = execution.compatibility_audit;
  session.conclusion = execution.conclusion;
  session.default_device_serial = round.device_serial;
  for (const auto& record : execution.cases) {
    // A case without a conclusion has no result to count. Where an instance appears more than once
    // with a conclusion, the last record wins.
    if (!record.conclusion) continue;
    session.effective_results.insert_or_assign(record.instance_id,
                                               model::EffectiveCaseResult{record.instance_id, execution.id, record});
  }
  // The total is the number of selected cases, not of results: five case calls with three
  // concluded cases give a total of five against three results.
  session.coverage = model::session_coverage(static_cast<std::uint32_t>(round.selected_case_instance_ids.size()),
                                             session.effective_results, 0);
  // The revision starts from the execution's sequence but is at least 1: sequence 0 gives 1,
  // sequence 7 gives 7.
  session.revision = execution.sequence == 0 ? 1 : execution.sequence;
  session.created_at = execution.started_at;
  session.updated_at = execution.updated_at;
  // Moved in last, because the default serial and the coverage above still read from the round.
  session.rounds.push_back(std::move(round));
  return session;
}

}  // namespace

// Can run at every start: an execution that has a session of its own id, or that any round names,
// is no longer selected. With nothing to fold it commits an empty transaction.
StoreResult<void> migrate_historical_executions(const WorkspaceStore& store) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  std::vector<std::string> ids;
  {
    // Executions of retest rounds have ids of their own but already belong to a session.
    auto stmt =
        VESSAMOND_TRY(conn.prepare("SELECT e.id FROM executions e\n"
                                   "WHERE NOT EXISTS(SELECT 1 FROM test_sessions s WHERE s.id=e.id)\n"
                                   "AND NOT EXISTS(SELECT 1 FROM session_rounds r WHERE r.execution_id=e.id)\n"
                                   "ORDER BY e.updated_at ASC"));
    // An id that is not text cannot be folded.
    while (VESSAMOND_TRY(stmt.step())) {
      if (auto id = stmt.column_text(0)) ids.push_back(std::move(*id));
    }
  }
  // One that cannot be read stays as it is; the lists name it.
  SkippedRows unreadable;
  // Loaded before the transaction opens, so the parsing of the executions takes no time inside it.
  const auto executions = VESSAMOND_TRY(load_listed_executions(conn, ids, &unreadable));
  // One transaction covers all the sessions, so if one save fails, none of them is kept and the
  // next run selects the same executions again.
  auto tx = VESSAMOND_TRY(conn.transaction());
  for (const auto& execution : executions) {
    const auto session = folded_session(execution);
    // The session has to be saved before its event, as session_events refers to test_sessions.
    VESSAMOND_CHECK(save_test_session_record(conn, session));
    SessionEventDraft event;
    event.event_type = kHistoricalExecutionMigrated;
    event.round_id = execution.id;
    // Dated with the start of the execution, not with the time of the migration, so the event
    // lines up with the session's creation.
    event.created_at = session.created_at;
    VESSAMOND_CHECK(insert_session_event(conn, session.id, event));
  }
  return tx.commit();
}

// Finds the session that holds an execution and applies the caller's execution to the stored
// snapshot. Nothing is written back.
StoreResult<std::optional<model::TestSessionSnapshot>> load_session_of_execution(
    const WorkspaceStore& store, const model::ExecutionSnapshot& execution) {
  auto session_id = find_session_of_execution(store, execution.id);
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  if (!*session_id) return std::nullopt;
  auto session = load_stored_test_session(store, **session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  // The two lookups use separate connections, so the session may have been deleted in between.
  // That is answered like an execution without a session.
  if (!*session) return std::nullopt;
  return model::apply_execution_to_session(**session, execution);
}

}  // namespace vessamond::store
