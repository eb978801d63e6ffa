/*
 * Saves executions as SQLite rows and builds snapshots from them again. An execution is spread
 * over a shared plan row, a state document, one row per case, and numbered list rows for evidence,
 * operations and path nodes. Data has a public and a runtime form, and a runtime read falls back
 * to the public one where no runtime form is stored. The savers work on the caller's connection
 * and open no transaction, so the caller must hold one if several saves are to change together.
 * ExecutionLoader reads an execution from a single snapshot with reusable statements, and the
 * listings are built on it.
 */
#include "vessamond/store/executions.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessamond/base/list_growth.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/store/operation_attempts.hpp"
#include "vessamond/store/timed.hpp"
#include "write_transaction.hpp"

namespace vessamond::store {

using detail::json_column;

namespace {

// These words are the stored values of the form columns. save_runtime_state spells 'runtime' out
// in its SQL, so a change here must be made there and in the stored rows as well.
std::string_view form_text(ExecutionForm form) { return form == ExecutionForm::Public ? "public" : "runtime"; }

// The statements of one stored list: a row per item at positions 0, 1, … under its key
// columns, which are bound from ?1 on.
struct ListTable {
  std::string_view last;        // position and text of the last row
  std::string_view rows;        // position and text of every row, in order
  std::string_view erase_from;  // the rows from a position on (bound after the key)
  std::string_view add;         // one row: the key, then position and text
};

// The key has two columns here, so the position is bound at ?3 and the text at ?4.
constexpr ListTable kEvidenceTable{
    "SELECT position,artifact_json FROM execution_evidence WHERE execution_id=?1 AND form=?2 "
    "ORDER BY position DESC LIMIT 1",
    "SELECT position,artifact_json FROM execution_evidence WHERE execution_id=?1 AND form=?2 ORDER BY position",
    "DELETE FROM execution_evidence WHERE execution_id=?1 AND form=?2 AND position>=?3",
    "INSERT INTO execution_evidence(execution_id,form,position,artifact_json) VALUES(?1,?2,?3,?4)"};

// Three key columns move the position to ?4 and the text to ?5. write_list works these numbers out
// from the key's length, so the order and count of the key columns must be the same in all four
// statements.
constexpr ListTable kOperationsTable{
    "SELECT position,record_json FROM case_operations WHERE execution_id=?1 AND case_instance_id=?2 AND form=?3 "
    "ORDER BY position DESC LIMIT 1",
    "SELECT position,record_json FROM case_operations WHERE execution_id=?1 AND case_instance_id=?2 AND form=?3 "
    "ORDER BY position",
    "DELETE FROM case_operations WHERE execution_id=?1 AND case_instance_id=?2 AND form=?3 AND position>=?4",
    "INSERT INTO case_operations(execution_id,case_instance_id,form,position,record_json) VALUES(?1,?2,?3,?4,?5)"};

constexpr ListTable kPathTable{
    "SELECT position,node_id FROM case_path_nodes WHERE execution_id=?1 AND case_instance_id=?2 AND form=?3 "
    "ORDER BY position DESC LIMIT 1",
    "SELECT position,node_id FROM case_path_nodes WHERE execution_id=?1 AND case_instance_id=?2 AND form=?3 "
    "ORDER BY position",
    "DELETE FROM case_path_nodes WHERE execution_id=?1 AND case_instance_id=?2 AND form=?3 AND position>=?4",
    "INSERT INTO case_path_nodes(execution_id,case_instance_id,form,position,node_id) VALUES(?1,?2,?3,?4,?5)"};

// SQLite numbers parameters from 1, hence i + 1. A key of three fills ?1 to ?3 and leaves the
// numbers from ?4 on to the caller.
template <std::size_t N>
StoreResult<void> bind_key(Statement& stmt, const std::array<std::string_view, N>& key) {
  for (std::size_t i = 0; i < N; ++i) VESSAMOND_CHECK(stmt.bind(static_cast<int>(i + 1), key[i]));
  return {};
}

// How many of the stored rows, from the first, are already items 0, 1, … of the list.
template <std::size_t N, class TextOf>
StoreResult<std::size_t> rows_kept(Connection& conn, const ListTable& table, const std::array<std::string_view, N>& key,
                                   std::size_t count, TextOf& text_of) {
  // The result is the length of the common prefix, and write_list erases from that position on.
  // Stored rows a, b, c against a list a, x, c give 1: the walk ends at the first difference, so c
  // is written again although it is equal.
  auto rows = VESSAMOND_TRY(conn.prepare_cached(table.rows));
  VESSAMOND_CHECK(bind_key(rows, key));
  std::size_t same = 0;
  // The count is tested before the step, so text_of is not asked for an item past the end when
  // more rows are stored than the list now has.
  while (same < count && VESSAMOND_TRY(rows.step())) {
    const std::int64_t position = VESSAMOND_TRY(rows.column_i64(0));
    const std::string_view text = VESSAMOND_TRY(rows.column_unchecked_text_view(1));
    // The position is compared too, so a gap ends the prefix. Rows at 0, 1 and 3 give at most 2,
    // and the rewrite from there closes the gap, which append_list_rows would refuse to read.
    if (position != static_cast<std::int64_t>(same) || text != text_of(same)) break;
    ++same;
  }
  return same;
}

// Stores the `count` items of one list, item i as text_of(i). Grown trusts a list whose last
// stored row is still in place to have grown at its end, and adds the rest; otherwise (and
// always for Whole) the stored rows are compared from the first: those that are still the
// list's stay, the rest are erased and written again. So a long run's full save rewrites only
// what changed.
template <std::size_t N, class TextOf>
StoreResult<void> write_list(Connection& conn, const ListTable& table, const std::array<std::string_view, N>& key,
                             std::size_t count, TextOf&& text_of, ListWrite lists) {
  // Stays empty until a start position is settled; if it is still empty after the Grown check, the
  // stored rows are compared one by one.
  std::optional<std::size_t> from;
  // This check reads a single stored row instead of all of them. It cannot notice a change to an
  // item before that row, so a caller that edited earlier items must pass Whole.
  if (lists == ListWrite::Grown) {
    auto last = VESSAMOND_TRY(conn.prepare_cached(table.last));
    VESSAMOND_CHECK(bind_key(last, key));
    if (!VESSAMOND_TRY(last.step())) {
      from = 0;  // nothing stored
    } else {
      const std::int64_t position = VESSAMOND_TRY(last.column_i64(0));
      const std::string_view text = VESSAMOND_TRY(last.column_unchecked_text_view(1));
      // A last row at position 2 means three rows are stored. If its text is still item 2 of a
      // list of five, writing starts at 3 and adds items 3 and 4.
      const auto seen = static_cast<std::size_t>(position) + 1;
      // A negative position cannot belong to a list counted from 0, so it leads to the full
      // comparison.
      if (position >= 0 && grew_at_end(seen, count, [&](std::size_t last) { return text == text_of(last); }))
        from = seen;
    }
  }
  // This path also handles a list that became shorter. With five rows stored and three unchanged
  // items left, rows_kept gives 3, the rows from position 3 on are erased, and nothing is added.
  if (!from) {
    from = VESSAMOND_TRY(rows_kept(conn, table, key, count, text_of));
    auto erase = VESSAMOND_TRY(conn.prepare_cached(table.erase_from));
    VESSAMOND_CHECK(bind_key(erase, key));
    VESSAMOND_CHECK(erase.bind(static_cast<int>(N + 1), static_cast<std::uint64_t>(*from)));
    VESSAMOND_CHECK(erase.run());
  }
  if (*from == count) return {};
  auto add = VESSAMOND_TRY(conn.prepare_cached(table.add));
  for (std::size_t i = *from; i < count; ++i) {
    VESSAMOND_CHECK(bind_key(add, key));
    VESSAMOND_CHECK(add.bind(static_cast<int>(N + 1), static_cast<std::uint64_t>(i)));
    VESSAMOND_CHECK(add.bind(static_cast<int>(N + 2), text_of(i)));
    VESSAMOND_CHECK(add.run());
    // SQLite takes new values on a statement that has been stepped only after a reset, so each
    // pass ends with one.
    VESSAMOND_CHECK(add.reset());
  }
  return {};
}

// The case's operation rows and path rows of one form.
StoreResult<void> save_operation_rows(Connection& conn, const std::string& execution_id, const CaseRecordRows& rows,
                                      ExecutionForm form, ListWrite lists) {
  // The key holds views, so the id string and rows.fields must stay alive until both lists are
  // written.
  const std::array<std::string_view, 3> key{execution_id, rows.fields.instance_id, form_text(form)};
  // rewrite_operations overrides Grown for the operations alone; the path rows still follow the
  // caller's choice.
  VESSAMOND_CHECK(write_list(conn, kOperationsTable, key, rows.operation_count, rows.operation_json,
                             rows.rewrite_operations ? ListWrite::Whole : lists));
  const auto& path = rows.path;
  return write_list(
      conn, kPathTable, key, path.size(), [&](std::size_t i) -> std::string_view { return path[i]; }, lists);
}

// Evidence is left out of the document because it has rows of its own, which the loader appends to
// the state it reads.
std::string state_json_of(const model::ExecutionSnapshot& snapshot) {
  return model::serialize_execution_state(model::execution_state_without_evidence(snapshot));
}

}  // namespace

// The reader captures the record by reference and serializes an operation when write_list asks for
// it. The record must therefore outlive the returned value and keep its operations unchanged.
CaseRecordRows CaseRecordRows::of(const model::CaseExecutionRecord& record) {
  return CaseRecordRows{model::case_record_fields(record), record.operations.size(),
                        [&record](std::size_t i) { return json::to_json(record.operations[i]); },
                        record.execution_path};
}

// Gives a missing row its own error, so a caller can tell a deleted execution from a failed write.
// The answer holds as long as the caller's transaction keeps other writers out.
StoreResult<void> require_execution_row(Connection& conn, const Uuid& execution_id) {
  auto stmt = VESSAMOND_TRY(conn.prepare_cached("SELECT 1 FROM executions WHERE id=?1"));
  VESSAMOND_CHECK(stmt.bind(1, execution_id.to_string()));
  if (!VESSAMOND_TRY(stmt.step())) return std::unexpected(StoreError::execution_deleted(execution_id.to_string()));
  return {};
}

// An execution's plan is fixed by its first save. Later saves change the status, sequence, state
// and update time, and leave the plan, source, scenario and start time as they were.
StoreResult<void> save_execution_row(Connection& conn, const model::ExecutionSnapshot& snapshot,
                                     std::string_view state_json) {
  const std::string id = snapshot.id.to_string();
  std::string plan_hash;
  {
    auto stmt = VESSAMOND_TRY(conn.prepare_cached("SELECT plan_hash FROM executions WHERE id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (VESSAMOND_TRY(stmt.step())) plan_hash = VESSAMOND_TRY(stmt.column_text(0));
  }
  // A hash that was found means the row exists, so the update returns before the plan is
  // serialized and hashed, work that just the first save needs.
  if (!plan_hash.empty()) {
    VESSAMOND_CHECK(
        conn.execute_cached("UPDATE executions SET status=?2,sequence=?3,snapshot_json=?4,updated_at=?5 WHERE id=?1",
                            id, std::string(model::execution_status_column_text(snapshot.status)), snapshot.sequence,
                            state_json, snapshot.updated_at));
    return {};
  }
  const std::string plan_json = model::serialize_execution_plan(model::execution_plan_from_snapshot(snapshot));
  plan_hash = model::execution_plan_hash(plan_json);
  // The hash is taken from the plan's text, so executions with the same plan share one row, and OR
  // IGNORE leaves that row as it is. The plan goes in before the execution because
  // execution_row_sql joins the two, and an execution without its plan row is not found.
  VESSAMOND_CHECK(
      conn.execute_cached("INSERT OR IGNORE INTO execution_plans(plan_hash,plan_json,created_at) VALUES(?1,?2,?3)",
                          plan_hash, plan_json, snapshot.started_at));
  // An empty optional stands for an execution that was not made from another one.
  std::optional<std::string> source;
  if (snapshot.source_execution_id) source = snapshot.source_execution_id->to_string();
  VESSAMOND_CHECK(conn.execute_cached(
      "INSERT INTO executions(id,plan_hash,source_execution_id,scenario_id,scenario_version,status,sequence,"
      "snapshot_json,started_at,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
      id, plan_hash, source, snapshot.scenario.scenario.id.to_string(), snapshot.scenario.scenario.version,
      std::string(model::execution_status_column_text(snapshot.status)), snapshot.sequence, state_json,
      snapshot.started_at, snapshot.updated_at));
  return {};
}

// Covers the execution row and the public evidence. Case rows are saved separately, which is why
// save_round_start and save_full_execution_state walk the cases themselves.
StoreResult<void> save_execution_record(Connection& conn, const model::ExecutionSnapshot& snapshot, ListWrite lists) {
  VESSAMOND_CHECK(save_execution_row(conn, snapshot, state_json_of(snapshot)));
  return save_evidence_rows(conn, snapshot.id, ExecutionForm::Public, snapshot.evidence, lists);
}

// The id string is a named local because the key holds a view of it through the whole of
// write_list.
StoreResult<void> save_evidence_rows(Connection& conn, const Uuid& execution_id, ExecutionForm form,
                                     const std::vector<model::EvidenceArtifact>& evidence, ListWrite lists) {
  const std::string id = execution_id.to_string();
  const std::array<std::string_view, 2> key{id, form_text(form)};
  return write_list(
      conn, kEvidenceTable, key, evidence.size(), [&](std::size_t i) { return json::to_json(evidence[i]); }, lists);
}

// Gives the execution the plan its snapshot now has, which save_execution_row does not do for a
// stored row. The execution must already be stored, since the UPDATE of an unknown id changes
// nothing.
StoreResult<void> save_execution_own_plan(Connection& conn, const model::ExecutionSnapshot& snapshot) {
  const std::string plan_json = model::serialize_execution_plan(model::execution_plan_from_snapshot(snapshot));
  const std::string plan_hash = model::execution_plan_hash(plan_json);
  VESSAMOND_CHECK(conn.execute("INSERT OR IGNORE INTO execution_plans(plan_hash,plan_json,created_at) VALUES(?1,?2,?3)",
                               plan_hash, plan_json, snapshot.updated_at));
  // The former plan row stays, because other executions may share it.
  VESSAMOND_CHECK(conn.execute("UPDATE executions SET plan_hash=?2 WHERE id=?1", snapshot.id.to_string(), plan_hash));
  return {};
}

// Tries the UPDATE of one form first and inserts when no row was there. The other form's JSON is
// left alone by the update, so the two forms can be saved at different times.
StoreResult<void> save_case_result_row(Connection& conn, const Uuid& execution_id, std::string_view updated_at,
                                       const CaseRecordRows& rows, ExecutionForm form, ListWrite lists) {
  const std::string id = execution_id.to_string();
  const std::string json = model::serialize_case_record_without_path(rows.fields);
  const char* update = form == ExecutionForm::Public ? "UPDATE case_results SET public_json=?3,updated_at=?4 "
                                                       "WHERE execution_id=?1 AND case_instance_id=?2"
                                                     : "UPDATE case_results SET runtime_json=?3,updated_at=?4 "
                                                       "WHERE execution_id=?1 AND case_instance_id=?2";
  // A case can have a row without a runtime form. Its first runtime save lands here, finds no
  // runtime list rows, and so writes them all from position 0 even under Grown.
  if (VESSAMOND_TRY(conn.execute_cached(update, id, rows.fields.instance_id, json, updated_at)) > 0) {
    // A runtime form set where there was none has no rows yet: written whole.
    return save_operation_rows(conn, id, rows, form, lists);
  }
  // runtime_json starts as NULL, which the runtime read takes as a sign to use the public form.
  if (form == ExecutionForm::Public) {
    VESSAMOND_CHECK(conn.execute_cached(
        "INSERT INTO case_results(execution_id,case_instance_id,public_json,runtime_json,updated_at) "
        "VALUES(?1,?2,?3,NULL,?4)",
        id, rows.fields.instance_id, json, updated_at));
    // Whole compares whatever may already stand under this key instead of trusting its last row,
    // since a new case row says nothing about the list rows.
    return save_operation_rows(conn, id, rows, ExecutionForm::Public, ListWrite::Whole);
  }
  // ?3 is used twice, so a case first seen in its runtime form gets the same JSON as its public
  // form. The public read takes public_json directly and has no other column to turn to.
  VESSAMOND_CHECK(
      conn.execute_cached("INSERT INTO case_results(execution_id,case_instance_id,public_json,runtime_json,updated_at) "
                          "VALUES(?1,?2,?3,?3,?4)",
                          id, rows.fields.instance_id, json, updated_at));
  // The public lists are written as well, so that they match the public_json just copied.
  VESSAMOND_CHECK(save_operation_rows(conn, id, rows, ExecutionForm::Public, ListWrite::Whole));
  return save_operation_rows(conn, id, rows, ExecutionForm::Runtime, ListWrite::Whole);
}

// Stores both forms of one case with a single write of its row. Both arguments must carry the same
// instance id: the row is keyed by the public one, while the runtime lists use the id in
// runtime_rows.
StoreResult<void> save_case_result_forms(Connection& conn, const Uuid& execution_id, std::string_view updated_at,
                                         const CaseRecordRows& public_rows, const CaseRecordRows& runtime_rows,
                                         ListWrite lists) {
  const std::string id = execution_id.to_string();
  const std::string& instance_id = public_rows.fields.instance_id;
  const std::string public_json = model::serialize_case_record_without_path(public_rows.fields);
  const std::string runtime_json = model::serialize_case_record_without_path(runtime_rows.fields);
  if (VESSAMOND_TRY(conn.execute_cached("UPDATE case_results SET public_json=?3,runtime_json=?4,updated_at=?5 "
                                        "WHERE execution_id=?1 AND case_instance_id=?2",
                                        id, instance_id, public_json, runtime_json, updated_at)) == 0) {
    VESSAMOND_CHECK(conn.execute_cached(
        "INSERT INTO case_results(execution_id,case_instance_id,public_json,runtime_json,updated_at) "
        "VALUES(?1,?2,?3,?4,?5)",
        id, instance_id, public_json, runtime_json, updated_at));
    // A row that was just inserted gives no ground to trust the last list row, so both forms are
    // compared from the start.
    lists = ListWrite::Whole;
  }
  VESSAMOND_CHECK(save_operation_rows(conn, id, public_rows, ExecutionForm::Public, lists));
  return save_operation_rows(conn, id, runtime_rows, ExecutionForm::Runtime, lists);
}

StoreResult<void> save_case_result_row(Connection& conn, const Uuid& execution_id, std::string_view updated_at,
                                       const model::CaseExecutionRecord& record, ExecutionForm form) {
  return save_case_result_row(conn, execution_id, updated_at, CaseRecordRows::of(record), form, ListWrite::Whole);
}

// Unlike save_execution_row this can be one upsert, because the runtime row has no plan to work
// out for a first save. The runtime evidence is kept apart from the public evidence by its form.
StoreResult<void> save_runtime_state_row(Connection& conn, const model::ExecutionSnapshot& runtime, ListWrite lists) {
  VESSAMOND_CHECK(conn.execute_cached(
      "INSERT INTO execution_runtime_states(execution_id,snapshot_json,updated_at) VALUES(?1,?2,?3) "
      "ON CONFLICT(execution_id) DO UPDATE SET snapshot_json=excluded.snapshot_json,updated_at=excluded.updated_at",
      runtime.id.to_string(), state_json_of(runtime), runtime.updated_at));
  return save_evidence_rows(conn, runtime.id, ExecutionForm::Runtime, runtime.evidence, lists);
}

// Either stores a complete runtime form or removes it. With a snapshot, the rows are keyed by the
// snapshot's own id, so execution_id must be the same; without one, execution_id says what to
// clear.
StoreResult<void> save_runtime_state(Connection& conn, const Uuid& execution_id,
                                     const model::ExecutionSnapshot* runtime) {
  if (runtime) {
    VESSAMOND_CHECK(save_runtime_state_row(conn, *runtime));
    for (const auto& record : runtime->cases) {
      VESSAMOND_CHECK(save_case_result_row(conn, runtime->id, runtime->updated_at, record, ExecutionForm::Runtime));
    }
    return complete_started_attempts(conn, *runtime);
  }
  const std::string id = execution_id.to_string();
  // The runtime form has to go from all five tables. A runtime_json left behind would make a
  // runtime read mix the public state with old runtime cases, and leftover list rows could later
  // pass for the start of a new list.
  VESSAMOND_CHECK(conn.execute("DELETE FROM execution_runtime_states WHERE execution_id=?1", id));
  VESSAMOND_CHECK(conn.execute("DELETE FROM execution_evidence WHERE execution_id=?1 AND form='runtime'", id));
  // The case row itself stays, because it also carries the public form.
  VESSAMOND_CHECK(conn.execute("UPDATE case_results SET runtime_json=NULL WHERE execution_id=?1", id));
  VESSAMOND_CHECK(conn.execute("DELETE FROM case_operations WHERE execution_id=?1 AND form='runtime'", id));
  VESSAMOND_CHECK(conn.execute("DELETE FROM case_path_nodes WHERE execution_id=?1 AND form='runtime'", id));
  return {};
}

namespace {

bool holds_case(const model::ExecutionSnapshot& snapshot, std::string_view instance_id) {
  return model::find_case_record(snapshot.cases, instance_id) != nullptr;
}

// Case rows of the execution that neither form holds any more (a record dropped by a pause).
StoreResult<void> delete_dropped_case_rows(Connection& conn, const model::ExecutionSnapshot& public_snapshot,
                                           const model::ExecutionSnapshot* runtime) {
  const std::string id = public_snapshot.id.to_string();
  // The ids are collected first and deleted after the SELECT is closed, so the table does not
  // change under the statement that walks it.
  std::vector<std::string> dropped;
  {
    auto stmt = VESSAMOND_TRY(conn.prepare("SELECT case_instance_id FROM case_results WHERE execution_id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    while (VESSAMOND_TRY(stmt.step())) {
      std::string instance_id = VESSAMOND_TRY(stmt.column_text(0));
      // One form is enough to keep a row. With A, B and C stored, A in the public snapshot and B
      // in the runtime one, C alone is dropped. A null runtime leaves the decision to the public
      // snapshot.
      if (holds_case(public_snapshot, instance_id) || (runtime && holds_case(*runtime, instance_id))) continue;
      dropped.push_back(std::move(instance_id));
    }
  }
  for (const auto& instance_id : dropped) {
    VESSAMOND_CHECK(
        conn.execute("DELETE FROM case_results WHERE execution_id=?1 AND case_instance_id=?2", id, instance_id));
  }
  return {};
}

}  // namespace

// Brings the stored rows in line with both snapshots, including cases that are no longer held. A
// null runtime removes the stored runtime form. An execution without a row is inserted, so callers
// that must not revive a deleted one call require_execution_row first.
StoreResult<void> save_full_execution_state(Connection& conn, const model::ExecutionSnapshot& public_snapshot,
                                            const model::ExecutionSnapshot* runtime) {
  VESSAMOND_CHECK(save_execution_record(conn, public_snapshot));
  VESSAMOND_CHECK(delete_dropped_case_rows(conn, public_snapshot, runtime));
  // The public form is saved before the runtime one, so a case in both snapshots already has its
  // row when the runtime save comes, and that save changes runtime_json alone.
  for (const auto& record : public_snapshot.cases) {
    VESSAMOND_CHECK(
        save_case_result_row(conn, public_snapshot.id, public_snapshot.updated_at, record, ExecutionForm::Public));
  }
  VESSAMOND_CHECK(complete_started_attempts(conn, public_snapshot));
  VESSAMOND_CHECK(save_runtime_state(conn, public_snapshot.id, runtime));
  // Closing comes last, after complete_started_attempts has run for the public snapshot and, where
  // there is one, for the runtime snapshot.
  if (model::is_final_execution_status(public_snapshot.status)) {
    return close_started_attempts(conn, public_snapshot.id, public_snapshot.updated_at);
  }
  return {};
}

namespace {

// Both queries give the same three columns, so read_case_records can read either: the JSON, a flag
// for a runtime form of its own, and the instance id. The order is by rowid, which an UPDATE
// leaves alone, so saving a case again does not move it in the list.
const char* case_records_sql(ExecutionForm form) {
  return form == ExecutionForm::Public
             ? "SELECT public_json,0,case_instance_id FROM case_results WHERE execution_id=?1 ORDER BY rowid"
             : "SELECT COALESCE(runtime_json,public_json),runtime_json IS NOT NULL,case_instance_id FROM case_results "
               "WHERE execution_id=?1 ORDER BY rowid";
}

constexpr std::string_view kOperationRowsSql =
    "SELECT position,record_json FROM case_operations WHERE execution_id=?1 AND case_instance_id=?2 AND form=?3 "
    "ORDER BY position";
constexpr std::string_view kPathRowsSql =
    "SELECT position,node_id FROM case_path_nodes WHERE execution_id=?1 AND case_instance_id=?2 AND form=?3 "
    "ORDER BY position";
constexpr std::string_view kEvidenceRowsSql =
    "SELECT position,artifact_json FROM execution_evidence WHERE execution_id=?1 AND form=?2 ORDER BY position";

// The items of one stored list after those the document held. Its rows stand at 0, 1, …: a
// gap or a stray position means an item is missing, and the list cannot be read.
template <class T, class Read, std::size_t N>
StoreResult<void> append_list_rows(Statement& stmt, std::string_view table, const std::array<std::string_view, N>& key,
                                   std::vector<T>& items, Read&& read) {
  // The key is bound anew for each list, which works because a completed read ends with a reset. A
  // read that fails returns without one, so its statement should not be used again.
  VESSAMOND_CHECK(bind_key(stmt, key));
  for (std::int64_t expected = 0; VESSAMOND_TRY(stmt.step()); ++expected) {
    const auto position = stmt.column_i64(0);
    // Rows at 0, 1 and 3 fail at the third step, where 2 is expected and 3 is found. A position
    // that cannot be read as an integer fails the same way.
    if (!position || *position != expected) {
      // The message quotes the position as text where it is no integer, and falls back to a
      // question mark if even that cannot be read.
      const std::string found = position ? std::to_string(*position) : stmt.column_text(0).value_or("?");
      return std::unexpected(
          StoreError::invalid_id(fmt::format("{} 的第 {} 行位置为 {}，列表不完整", table, expected, found)));
    }
    const std::string_view text = VESSAMOND_TRY(stmt.column_text_view(1));
    // The view belongs to the current row, so read must make its own copy of what it keeps before
    // the next step.
    items.push_back(VESSAMOND_TRY(read(text)));
  }
  return stmt.reset();
}

// A reader of a list row's JSON text.
template <class Parse>
auto json_rows(Parse&& parse) {
  // Turns a JSON failure into a store error, so append_list_rows can handle parsed rows and plain
  // path nodes alike.
  return [parse](std::string_view text) { return json_column(parse(text)); };
}

// The statements that read a case row's lists.
struct CaseListStatements {
  // These are references, so the statements must outlive the call. One pair serves all cases of an
  // execution, since append_list_rows resets each statement after its list.
  Statement& operations;
  Statement& path;
};

// Walks the case rows and, for each, reads the two lists from their own tables before stepping on.
// One damaged case or list fails the whole read instead of giving a shorter result.
StoreResult<std::vector<model::CaseExecutionRecord>> read_case_records(Statement& cases, CaseListStatements lists,
                                                                       const std::string& id, ExecutionForm form) {
  VESSAMOND_CHECK(cases.bind(1, id));
  std::vector<model::CaseExecutionRecord> records;
  while (VESSAMOND_TRY(cases.step())) {
    const std::string_view text = VESSAMOND_TRY(cases.column_text_view(0));
    model::CaseExecutionRecord record = VESSAMOND_TRY(json_column(model::deserialize_case_execution_record(text)));
    // A case without a runtime form of its own has the public one.
    const bool own_runtime = VESSAMOND_TRY(cases.column_i64(1)) != 0;
    // The lists must come from the same form as the JSON. In a runtime read, a case whose
    // runtime_json is NULL has its rows under 'public', and looking under 'runtime' would find
    // none.
    const ExecutionForm rows =
        form == ExecutionForm::Runtime && own_runtime ? ExecutionForm::Runtime : ExecutionForm::Public;
    // The view lasts until the next step of cases, which is after both lists have been read with
    // it.
    const std::string_view instance_id = VESSAMOND_TRY(cases.column_unchecked_text_view(2));
    const std::array<std::string_view, 3> key{id, instance_id, form_text(rows)};
    VESSAMOND_CHECK(append_list_rows(lists.operations, "case_operations", key, record.operations,
                                     json_rows(model::deserialize_operation_execution_record)));
    // A row written before the path had rows of its own keeps it in its text.
    std::vector<std::string> path;
    VESSAMOND_CHECK(
        append_list_rows(lists.path, "case_path_nodes", key, path,
                         [](std::string_view node) -> StoreResult<std::string> { return std::string(node); }));
    // An empty result leaves the path from the document in place instead of clearing it.
    if (!path.empty()) record.execution_path = std::move(path);
    records.push_back(std::move(record));
  }
  VESSAMOND_CHECK(cases.reset());
  return records;
}

// Prepares the statements for a single use, for a caller that wants the cases without the rest of
// the execution.
StoreResult<std::vector<model::CaseExecutionRecord>> load_case_records(Connection& conn, const std::string& id,
                                                                       ExecutionForm form) {
  auto cases = VESSAMOND_TRY(conn.prepare(case_records_sql(form)));
  auto operations = VESSAMOND_TRY(conn.prepare(kOperationRowsSql));
  auto path = VESSAMOND_TRY(conn.prepare(kPathRowsSql));
  return read_case_records(cases, {operations, path}, id, form);
}

// ExecutionLoader::load reads these columns by number: source, plan, state, plan hash and the flag
// for a runtime state of its own. The LEFT JOIN keeps an execution that has no runtime state, and
// COALESCE then gives it the public one.
std::string execution_row_sql(ExecutionForm form) {
  const bool runtime = form == ExecutionForm::Runtime;
  return std::string("SELECT executions.source_execution_id,execution_plans.plan_json,") +
         (runtime ? "COALESCE(execution_runtime_states.snapshot_json,executions.snapshot_json)"
                  : "executions.snapshot_json") +
         ",executions.plan_hash," + (runtime ? "execution_runtime_states.execution_id IS NOT NULL" : "0") +
         "\n  FROM executions\n  JOIN execution_plans ON execution_plans.plan_hash=executions.plan_hash" +
         (runtime ? "\n  LEFT JOIN execution_runtime_states ON "
                    "execution_runtime_states.execution_id=executions.id"
                  : "") +
         "\n  WHERE executions.id=?1";
}

}  // namespace

// Holds a pointer to the connection, which must outlive the loader. With shared_plans, each parsed
// plan is kept by its hash for as long as the loader lives.
ExecutionLoader::ExecutionLoader(Connection& conn, ExecutionForm form, bool shared_plans)
    : conn_(&conn), form_(form), shared_plans_(shared_plans) {}

StoreResult<std::optional<model::ExecutionSnapshot>> ExecutionLoader::load(const Uuid& execution_id) {
  // Statements are prepared on the first load and used again by later ones, so loading many
  // executions pays for this once.
  if (!execution_row_) execution_row_ = VESSAMOND_TRY(conn_->prepare(execution_row_sql(form_)));
  if (!evidence_rows_) evidence_rows_ = VESSAMOND_TRY(conn_->prepare(kEvidenceRowsSql));
  if (!case_rows_) case_rows_ = VESSAMOND_TRY(conn_->prepare(case_records_sql(form_)));
  if (!operation_rows_) operation_rows_ = VESSAMOND_TRY(conn_->prepare(kOperationRowsSql));
  if (!path_rows_) path_rows_ = VESSAMOND_TRY(conn_->prepare(kPathRowsSql));
  // Every row of the execution from one snapshot: a boundary committed between two of the
  // reads would mix two of its states.
  std::optional<Transaction> snapshot;
  // SQLite does not nest BEGIN, so a caller that is already in a transaction keeps its own, and
  // that one provides the single snapshot. Deferred is enough because the load just reads.
  if (conn_->is_autocommit()) snapshot.emplace(VESSAMOND_TRY(conn_->transaction(TransactionKind::Deferred)));
  const std::string id = execution_id.to_string();
  std::optional<Uuid> source;
  model::ExecutionPlanRecord plan;
  model::ExecutionStateRecord state;
  bool own_runtime_state = false;
  {
    Statement& stmt = *execution_row_;
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (!VESSAMOND_TRY(stmt.step())) {
      // The statement is kept for the next load, so it is reset on this way out too.
      VESSAMOND_CHECK(stmt.reset());
      return std::nullopt;
    }
    if (auto text = VESSAMOND_TRY(stmt.column_optional_text_view(0))) {
      source = VESSAMOND_TRY(detail::uuid_column(*text));
    }
    const std::string_view plan_text = VESSAMOND_TRY(stmt.column_text_view(1));
    const std::string_view state_text = VESSAMOND_TRY(stmt.column_text_view(2));
    const std::string_view plan_hash = VESSAMOND_TRY(stmt.column_text_view(3));
    // Executions of one plan row share its record: it is read once.
    if (const auto cached = plans_.find(plan_hash); cached != plans_.end()) {
      // This is a copy, because the plan is moved into the snapshot at the end and the cached
      // record must stay whole for the next execution.
      plan = cached->second;
    } else {
      plan = VESSAMOND_TRY(json_column(model::read_execution_plan(plan_text)));
      // The key gets a string of its own, since plan_hash is a view of the current row and does
      // not last beyond the reset below.
      if (shared_plans_) plans_.emplace(std::string(plan_hash), plan);
    }
    state = VESSAMOND_TRY(json_column(model::read_execution_state(state_text)));
    own_runtime_state = VESSAMOND_TRY(stmt.column_i64(4)) != 0;
    VESSAMOND_CHECK(stmt.reset());
  }
  // Evidence follows the state row, while each case decides for itself in read_case_records. An
  // execution can thus have runtime evidence and still take the public form of a case that has no
  // runtime_json.
  const std::array<std::string_view, 2> evidence_key{
      id, form_text(own_runtime_state ? ExecutionForm::Runtime : ExecutionForm::Public)};
  // The rows are added after any evidence the state document itself held.
  VESSAMOND_CHECK(append_list_rows(*evidence_rows_, "execution_evidence", evidence_key, state.evidence,
                                   json_rows(model::read_evidence_artifact)));
  auto cases = VESSAMOND_TRY(read_case_records(*case_rows_, {*operation_rows_, *path_rows_}, id, form_));
  // Ends the read if it was started here; a caller's own transaction is left open.
  if (snapshot) VESSAMOND_CHECK(snapshot->commit());
  return model::assemble_execution_snapshot(execution_id, source, std::move(plan), std::move(state), std::move(cases));
}

StoreResult<std::optional<model::ExecutionSnapshot>> load_execution_rows(Connection& conn, const Uuid& execution_id,
                                                                         ExecutionForm form) {
  // A loader used for one execution gains nothing from keeping plans, so the cache is off.
  ExecutionLoader loader(conn, form, false);
  return loader.load(execution_id);
}

StoreResult<std::optional<model::ExecutionSnapshot>> load_stored_execution(const WorkspaceStore& store,
                                                                           const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  return load_execution_rows(conn, execution_id, ExecutionForm::Public);
}

// Does not fail for an execution without a runtime form; the public state and cases come back
// instead.
StoreResult<std::optional<model::ExecutionSnapshot>> load_stored_execution_runtime(const WorkspaceStore& store,
                                                                                   const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  return load_execution_rows(conn, execution_id, ExecutionForm::Runtime);
}

// Reads state and cases but neither plan nor evidence rows, so a progress query avoids parsing the
// plan. Since the plan is not joined, an execution whose plan row is missing is still found here.
StoreResult<std::optional<model::ExecutionProgressSnapshot>> load_execution_progress(const WorkspaceStore& store,
                                                                                     const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  const std::string id = execution_id.to_string();
  // State and cases come from separate queries. Without one transaction around them, a save in
  // between could pair an old status and cursor with newer cases.
  auto snapshot = VESSAMOND_TRY(conn.transaction(TransactionKind::Deferred));
  std::string state_text;
  {
    auto stmt =
        VESSAMOND_TRY(conn.prepare("SELECT COALESCE(r.snapshot_json,e.snapshot_json) FROM executions e "
                                   "LEFT JOIN execution_runtime_states r ON r.execution_id=e.id WHERE e.id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (!VESSAMOND_TRY(stmt.step())) return std::nullopt;
    // Copied as a string because the statement is gone by the time the text is parsed.
    state_text = VESSAMOND_TRY(stmt.column_text(0));
  }
  auto state = VESSAMOND_TRY(json_column(model::read_execution_state(state_text)));
  model::ExecutionProgressSnapshot progress;
  progress.execution_id = execution_id;
  progress.cases = VESSAMOND_TRY(load_case_records(conn, id, ExecutionForm::Runtime));
  VESSAMOND_CHECK(snapshot.commit());
  progress.sequence = state.sequence;
  progress.status = state.status;
  progress.cursor = std::move(state.cursor);
  progress.pending_manual_task = std::move(state.pending_manual_task);
  progress.updated_at = std::move(state.updated_at);
  return progress;
}

// Keeps the order of ids. With skipped given, unreadable executions are noted there and left out,
// so the result can be shorter than ids; with null, the first failure ends the listing.
StoreResult<std::vector<model::ExecutionSnapshot>> load_listed_executions(Connection& conn,
                                                                          const std::vector<std::string>& ids,
                                                                          SkippedRows* skipped) {
  std::vector<model::ExecutionSnapshot> executions;
  executions.reserve(ids.size());
  // One loader serves all ids, so they share its prepared statements. It sits in an optional so
  // that it can be replaced after a failure.
  std::optional<ExecutionLoader> loader(std::in_place, conn, ExecutionForm::Public);
  for (const auto& text : ids) {
    // The lambda catches the early return of VESSAMOND_TRY, so a bad id or a failed load ends up
    // in loaded, where it can be skipped, instead of leaving the function.
    auto loaded = [&]() -> StoreResult<std::optional<model::ExecutionSnapshot>> {
      const Uuid id = VESSAMOND_TRY(detail::uuid_column(text));
      return loader->load(id);
    }();
    // Without its plan row an execution is not found: as unreadable as a damaged one.
    if (loaded && !*loaded) loaded = std::unexpected(StoreError::invalid_id(text));
    // Just errors that concern the row itself are skipped. Any other error ends the listing even
    // when skipped is given, since later rows may well fail for the same cause.
    if (!loaded && skipped != nullptr && row_is_unreadable(loaded.error())) {
      skipped->push_back(SkippedRow{.id = text, .version = std::nullopt, .error = std::move(loaded.error())});
      // Its statements may stand inside a row: the next execution gets fresh ones.
      loader.emplace(conn, ExecutionForm::Public);
      continue;
    }
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Two levels are unwrapped, the result and the optional; the checks above have ruled out an
    // error and an empty value.
    executions.push_back(std::move(**loaded));
  }
  return executions;
}

namespace {

// Reads every id first, then loads each: an id that vanished in between fails the listing.
template <class... Args>
StoreResult<std::vector<model::ExecutionSnapshot>> load_listed(Connection& conn, SkippedRows* skipped,
                                                               std::string_view sql, const Args&... args) {
  // The ids are held in memory so that the SELECT is closed before the first load begins.
  std::vector<std::string> ids;
  {
    auto stmt = VESSAMOND_TRY(conn.prepare(sql));
    VESSAMOND_CHECK(stmt.bind_all(args...));
    while (VESSAMOND_TRY(stmt.step())) {
      auto id = stmt.column_text(0);
      if (id) {
        ids.push_back(std::move(*id));
        continue;
      }
      // An id that is not text names no execution that can be read.
      if (skipped == nullptr) return std::unexpected(std::move(id.error()));
      // The id could not be read as text, so its raw bytes are turned into printable text for the
      // report.
      skipped->push_back(
          SkippedRow{.id = utf8_lossy(stmt.column_bytes(0)), .version = std::nullopt, .error = std::move(id.error())});
    }
  }
  return load_listed_executions(conn, ids, skipped);
}

}  // namespace

// Gives the most recently updated executions first, in their public form. The last lambda hands
// the number of loaded executions to the timing.
StoreResult<std::vector<model::ExecutionSnapshot>> list_executions(ReadSource source, std::uint64_t limit,
                                                                   SkippedRows* skipped) {
  return timed_store_operation(
      perf_labels::kListExecutions,
      [&]() -> StoreResult<std::vector<model::ExecutionSnapshot>> {
        // The held connection must live until the load is done, so it is kept in a named local.
        const auto held = VESSAMOND_TRY(source.connect());
        // The limit counts ids, not loaded executions: with a limit of 10 and two unreadable rows
        // that are skipped, eight come back.
        return load_listed(*held, skipped, "SELECT id FROM executions ORDER BY updated_at DESC LIMIT ?1", limit);
      },
      [](const auto& list) { return list.size(); });
}

// Gives whole snapshots, the longest untouched first. The status words in the query must match
// what execution_status_column_text writes, or finished executions would be listed too.
StoreResult<std::vector<model::ExecutionSnapshot>> list_unfinished_execution_ids(const WorkspaceStore& store,
                                                                                 SkippedRows* skipped) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  return load_listed(conn, skipped,
                     "SELECT id FROM executions WHERE status NOT IN ('completed','cancelled','error') "
                     "ORDER BY updated_at ASC");
}

}  // namespace vessamond::store
