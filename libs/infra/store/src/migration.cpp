/*
 * Upgrades a database file to schema versions 23, 24 and 25, one function and one immediate
 * transaction for each. The first replaces inline scripts in JSON documents with references; the
 * other two move lists out of JSON documents into rows of their own. Each pass collects its
 * documents in memory before it rewrites them, and documents that cannot be parsed stay as they
 * are. None of the functions checks the stored version, so choosing the right step and order is up
 * to the caller.
 */
#include <fmt/format.h>
#include <array>
#include <utility>
#include <vector>

#include "migration_internal.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/store/migration.hpp"
#include "vessamond/store/schema.hpp"
#include "vessamond/store/sqlite.hpp"

namespace vessamond::store {
namespace {

struct JsonColumn {
  std::string_view table;
  std::string_view column;
};

// The columns whose documents may hold inline scripts, in the order they are walked.
constexpr std::array<JsonColumn, 10> kScriptColumns = {{
    {"case_assets", "draft_json"},
    {"case_versions", "snapshot_json"},
    {"scenario_assets", "draft_json"},
    {"scenario_versions", "snapshot_json"},
    {"custom_operation_assets", "draft_json"},
    {"custom_operation_versions", "snapshot_json"},
    {"execution_plans", "plan_json"},
    {"executions", "snapshot_json"},
    {"execution_runtime_states", "snapshot_json"},
    {"test_sessions", "snapshot_json"},
}};

StoreResult<void> externalize_column(Connection& conn, const JsonColumn& col, const ScriptStore& scripts) {
  // Rows are gathered first and the SELECT ends with its block, so no cursor is open on the table
  // while the UPDATE changes it. The price is that all text of one column is held in memory at
  // once.
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    // A value that is not text is left to the readers, which name its row.
    auto select =
        conn.prepare(fmt::format("SELECT rowid, {1} FROM {0} WHERE typeof({1})='text'", col.table, col.column));
    if (!select) return std::unexpected(std::move(select.error()));
    for (;;) {
      auto row = select->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto rowid = select->column_i64(0);
      if (!rowid) return std::unexpected(std::move(rowid.error()));
      auto text = select->column_text(1);
      // A cell whose text cannot be fetched is passed over and does not stop the migration.
      if (!text) continue;
      rows.emplace_back(*rowid, std::move(*text));
    }
  }

  auto update = conn.prepare(fmt::format("UPDATE {0} SET {1}=?1 WHERE rowid=?2", col.table, col.column));
  if (!update) return std::unexpected(std::move(update.error()));
  for (const auto& [rowid, text] : rows) {
    auto rewritten = externalize_document_text(text, scripts);
    if (!rewritten && rewritten.error().kind() == StoreError::Kind::Json) continue;  // the readers name it
    // Any other error, such as a script that could not be stored, ends the whole migration before
    // the commit.
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    if (!*rewritten) continue;  // unchanged documents keep their text byte for byte
    if (auto bound = update->bind_all(**rewritten, rowid); !bound) return bound;
    if (auto ran = update->run(); !ran) return std::unexpected(std::move(ran.error()));
    // The statement is prepared once per column and must be reset before it can be bound and run
    // for the next row.
    if (auto reset = update->reset(); !reset) return reset;
  }
  return {};
}

}  // namespace

StoreResult<void> migrate_schema_to_v23(const std::filesystem::path& database_path, const ScriptStore& scripts) {
  // No pragmas: foreign keys stay off and the journal mode stays the file's own.
  auto conn = Connection::open(database_path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Immediate: the walk reads every column before it writes.
  auto tx = conn->transaction(TransactionKind::Immediate);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const JsonColumn& col : kScriptColumns) {
    if (auto ok = externalize_column(*conn, col, scripts); !ok) return ok;
  }
  // Reached only after every column went through, and committed together with them, so the version
  // never claims a walk that stopped halfway.
  if (auto ok = conn->execute("UPDATE schema_info SET version=23"); !ok) return std::unexpected(std::move(ok.error()));
  return tx->commit();
}

namespace {

// Turns each item into its own JSON text and keeps the order, because the index later becomes the
// row's position.
template <class T>
std::vector<std::string> item_texts(const std::vector<T>& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const auto& item : items) texts.push_back(json::to_json(item));
  return texts;
}

struct MovedDocument {
  // Finds the document again for the UPDATE once the reading is over.
  std::int64_t rowid = 0;
  // Leading column values of each item row: the execution id alone for evidence, or the execution
  // id and the case instance id for case lists.
  std::vector<std::string> key;
  std::string document;            // rewritten without the list
  std::vector<std::string> items;  // the list's items
};

// Each document's new text, then its items as rows: its key, `form`, the position and the text.
StoreResult<void> write_moved(Connection& conn, std::string_view update_sql, std::string_view add_sql,
                              const std::vector<MovedDocument>& moved, std::string_view form) {
  auto update = VESSAMOND_TRY(conn.prepare(update_sql));
  auto add = VESSAMOND_TRY(conn.prepare(add_sql));
  for (const auto& doc : moved) {
    VESSAMOND_CHECK(update.bind_all(doc.document, doc.rowid));
    VESSAMOND_CHECK(update.run());
    VESSAMOND_CHECK(update.reset());
    for (std::size_t i = 0; i < doc.items.size(); ++i) {
      // SQLite parameters count from 1, and the key's length shifts the rest. A key of one part
      // puts form, position and text at ?2, ?3 and ?4; a key of two parts puts them at ?3, ?4 and
      // ?5. The INSERT passed in must list its columns in that order.
      int column = 1;
      for (const auto& part : doc.key) VESSAMOND_CHECK(add.bind(column++, part));
      VESSAMOND_CHECK(add.bind(column++, form));
      // Positions start at 0 for each document.
      VESSAMOND_CHECK(add.bind(column++, static_cast<std::uint64_t>(i)));
      VESSAMOND_CHECK(add.bind(column, doc.items[i]));
      VESSAMOND_CHECK(add.run());
      VESSAMOND_CHECK(add.reset());
    }
  }
  return {};
}

// The evidence of each state document of `table` into its rows of `form`. A document that
// does not read as a state, has no evidence or has a key that is not text keeps its text.
StoreResult<void> move_state_evidence(Connection& conn, std::string_view table, std::string_view id_column,
                                      std::string_view form) {
  std::vector<MovedDocument> moved;
  {
    // Table and column names cannot be bound as parameters, so they are formatted into the SQL;
    // the callers pass literals from this file.
    auto select = VESSAMOND_TRY(conn.prepare(
        fmt::format("SELECT rowid,{1},snapshot_json FROM {0} WHERE typeof(snapshot_json)='text' AND typeof({1})='text'",
                    table, id_column)));
    while (VESSAMOND_TRY(select.step())) {
      auto state = model::read_execution_state(VESSAMOND_TRY(select.column_unchecked_text_view(2)));
      if (!state || state->evidence.empty()) continue;
      MovedDocument doc;
      doc.rowid = VESSAMOND_TRY(select.column_i64(0));
      // Copied into a string, because the view belongs to the current row and does not outlast the
      // next step.
      doc.key.emplace_back(VESSAMOND_TRY(select.column_unchecked_text_view(1)));
      // The order matters: the texts are taken, then the list is cleared, and only then is the
      // document serialized, so the evidence ends up in the rows and no longer in the document.
      doc.items = item_texts(state->evidence);
      state->evidence.clear();
      doc.document = model::serialize_execution_state(*state);
      moved.push_back(std::move(doc));
    }
  }
  return write_moved(conn, fmt::format("UPDATE {0} SET snapshot_json=?1 WHERE rowid=?2", table),
                     "INSERT INTO execution_evidence(execution_id,form,position,artifact_json) VALUES(?1,?2,?3,?4)",
                     moved, form);
}

// One list of each case record in `column` of case_results into its rows of `form`, added by
// `add_sql`: `take` moves the list out of the record as the rows' texts; a record that cannot
// be read, or whose list is empty, keeps its text.
template <class Take>
StoreResult<void> move_case_list(Connection& conn, std::string_view column, std::string_view form,
                                 std::string_view add_sql, Take&& take) {
  std::vector<MovedDocument> moved;
  {
    auto select = VESSAMOND_TRY(conn.prepare(
        fmt::format("SELECT rowid,execution_id,case_instance_id,{0} FROM case_results WHERE typeof({0})='text' "
                    "AND typeof(execution_id)='text' AND typeof(case_instance_id)='text'",
                    column)));
    while (VESSAMOND_TRY(select.step())) {
      auto record = model::deserialize_case_execution_record(VESSAMOND_TRY(select.column_unchecked_text_view(3)));
      if (!record) continue;
      MovedDocument doc;
      // Must run before the record is serialized below, since it also empties the list inside the
      // record.
      doc.items = take(*record);
      if (doc.items.empty()) continue;
      doc.rowid = VESSAMOND_TRY(select.column_i64(0));
      doc.key.emplace_back(VESSAMOND_TRY(select.column_unchecked_text_view(1)));
      doc.key.emplace_back(VESSAMOND_TRY(select.column_unchecked_text_view(2)));
      doc.document = json::to_json(*record);
      moved.push_back(std::move(doc));
    }
  }
  return write_moved(conn, fmt::format("UPDATE case_results SET {0}=?1 WHERE rowid=?2", column), add_sql, moved, form);
}

StoreResult<void> move_case_operations(Connection& conn, std::string_view column, std::string_view form) {
  return move_case_list(conn, column, form,
                        "INSERT INTO case_operations(execution_id,case_instance_id,form,position,record_json) "
                        "VALUES(?1,?2,?3,?4,?5)",
                        [](model::CaseExecutionRecord& record) {
                          std::vector<std::string> texts = item_texts(record.operations);
                          record.operations.clear();
                          return texts;
                        });
}

StoreResult<void> move_case_paths(Connection& conn, std::string_view column, std::string_view form) {
  // Path nodes are strings already, so the list is moved out whole and stored as plain text, not
  // as JSON. The exchange leaves an empty path in the record.
  return move_case_list(conn, column, form,
                        "INSERT INTO case_path_nodes(execution_id,case_instance_id,form,position,node_id) "
                        "VALUES(?1,?2,?3,?4,?5)",
                        [](model::CaseExecutionRecord& record) { return std::exchange(record.execution_path, {}); });
}

}  // namespace

StoreResult<void> migrate_schema_to_v24(const std::filesystem::path& database_path) {
  auto conn = VESSAMOND_TRY(Connection::open(database_path));
  // Declared after the connection and therefore destroyed before it, also when an error returns
  // early.
  auto tx = VESSAMOND_TRY(conn.transaction(TransactionKind::Immediate));
  // Schema statements run first, as the moves below insert into the list tables.
  VESSAMOND_CHECK(conn.execute_batch(execution_list_tables_sql()));
  VESSAMOND_CHECK(move_state_evidence(conn, "executions", "id", "public"));
  VESSAMOND_CHECK(move_state_evidence(conn, "execution_runtime_states", "execution_id", "runtime"));
  // Public and runtime documents share a row of case_results but are moved in separate passes. The
  // form keeps their item rows apart under the same key and position.
  VESSAMOND_CHECK(move_case_operations(conn, "public_json", "public"));
  VESSAMOND_CHECK(move_case_operations(conn, "runtime_json", "runtime"));
  VESSAMOND_CHECK(conn.execute("UPDATE schema_info SET version=24"));
  return tx.commit();
}

StoreResult<void> migrate_schema_to_v25(const std::filesystem::path& database_path) {
  auto conn = VESSAMOND_TRY(Connection::open(database_path));
  auto tx = VESSAMOND_TRY(conn.transaction(TransactionKind::Immediate));
  // Goes ahead of the path moves for the same reason as in the step to 24, and inside the
  // transaction, so schema, rows and version are committed together.
  VESSAMOND_CHECK(conn.execute_batch(step_rows_sql()));
  VESSAMOND_CHECK(move_case_paths(conn, "public_json", "public"));
  VESSAMOND_CHECK(move_case_paths(conn, "runtime_json", "runtime"));
  VESSAMOND_CHECK(conn.execute("UPDATE schema_info SET version=25"));
  return tx.commit();
}

// Matches the exact name only: "python3" gives script.py, while "python", "shell" and an empty
// name all get the default. The inline script walk passes an empty name for a definition without
// an interpreter and "shell" for a script.execute node without one.
std::string_view script_file_name_for_interpreter(std::string_view interpreter) {
  if (interpreter == "python3") return "script.py";
  if (interpreter == "bash") return "script.bash";
  if (interpreter == "node") return "script.js";
  return kDefaultScriptFileName;
}

}  // namespace vessamond::store
