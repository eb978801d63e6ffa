/*
 * Builds the SQL text of a fresh workspace database and runs it in one immediate transaction. The
 * text is joined from fixed blocks, with the versioned asset tables and the revision triggers
 * stamped out from fmt templates, and it is built once per process. create_schema looks for
 * schema_info under the write lock first, then runs the text and records kSchemaVersion, so tables
 * and version row are committed together. The blocks for list tables and step rows use IF NOT
 * EXISTS and are also handed out on their own, so they can be run against a database that already
 * has them.
 */
#include "vessamond/store/schema.hpp"

#include <fmt/format.h>

namespace vessamond::store {

namespace {

// The versioned assets: one row per asset, one immutable row per published version.
// {0} table prefix, {1} owner column, {2} version type, {3} extra column after id.
constexpr std::string_view kVersionedAssetSql = R"SQL(
CREATE TABLE {0}_assets (
  id TEXT PRIMARY KEY,{3}
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  status TEXT NOT NULL,
  latest_version {2},
  draft_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE {0}_versions (
  {1} TEXT NOT NULL REFERENCES {0}_assets(id) ON DELETE RESTRICT,
  version {2} NOT NULL,
  snapshot_json TEXT NOT NULL,
  published_at TEXT NOT NULL,
  PRIMARY KEY ({1}, version)
);
)SQL";

// Unlike the versioned assets, these tables keep one current definition per key and no published
// snapshots. relation_key is unique beside the primary key, so a second rule for the same relation
// is refused even under a new id.
constexpr std::string_view kFactsTablesSql = R"SQL(
CREATE TABLE project_feature_specs (
  key TEXT PRIMARY KEY,
  definition_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE sf_definitions (
  sf_id TEXT PRIMARY KEY,
  definition_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE compatibility_rules (
  id TEXT PRIMARY KEY,
  relation_key TEXT NOT NULL UNIQUE,
  definition_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)SQL";

// The CHECK holds this table to a single row. The row is inserted here at revision 0 because the
// triggers merely update it: without it their UPDATE would match nothing and the revision would
// never move.
constexpr std::string_view kFactsRevisionSql = R"SQL(
CREATE TABLE workspace_facts_revision (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  revision INTEGER NOT NULL
);
INSERT INTO workspace_facts_revision (id, revision) VALUES (1, 0);
)SQL";

// The eleven asset and facts tables whose every row change raises the facts revision.
constexpr std::string_view kFactsTables[] = {
    "case_assets",
    "case_versions",
    "scenario_assets",
    "scenario_versions",
    "project_baseline_assets",
    "project_baseline_versions",
    "project_feature_specs",
    "sf_definitions",
    "compatibility_rules",
    "custom_operation_assets",
    "custom_operation_versions",
};

// A plan cannot be deleted while an execution names it (RESTRICT), whereas rows that hang off an
// execution or a session go with their parent (CASCADE), given that foreign keys are enforced on
// the connection. session_rounds.execution_id is UNIQUE, so an execution belongs to at most one
// round and therefore to one session. device_leases is keyed by the serial, so a device has at
// most one lease at a time.
constexpr std::string_view kExecutionTablesSql = R"SQL(
CREATE TABLE execution_plans (
  plan_hash TEXT PRIMARY KEY,
  plan_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE executions (
  id TEXT PRIMARY KEY,
  plan_hash TEXT NOT NULL REFERENCES execution_plans(plan_hash) ON DELETE RESTRICT,
  source_execution_id TEXT,
  scenario_id TEXT NOT NULL,
  scenario_version TEXT NOT NULL,
  status TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  snapshot_json TEXT NOT NULL,
  started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX executions_updated_idx ON executions(updated_at DESC);
CREATE TABLE execution_runtime_states (
  execution_id TEXT PRIMARY KEY REFERENCES executions(id) ON DELETE CASCADE,
  snapshot_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE operation_attempts (
  execution_id TEXT NOT NULL REFERENCES executions(id) ON DELETE CASCADE,
  case_instance_id TEXT NOT NULL,
  node_id TEXT NOT NULL,
  attempt INTEGER NOT NULL,
  operation_id TEXT NOT NULL,
  operation_version INTEGER NOT NULL,
  recovery_policy TEXT NOT NULL,
  status TEXT NOT NULL,
  started_at TEXT NOT NULL,
  completed_at TEXT,
  result_json TEXT,
  PRIMARY KEY (execution_id, case_instance_id, node_id, attempt)
);
CREATE TABLE case_results (
  execution_id TEXT NOT NULL REFERENCES executions(id) ON DELETE CASCADE,
  case_instance_id TEXT NOT NULL,
  public_json TEXT NOT NULL,
  runtime_json TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (execution_id, case_instance_id)
);
CREATE TABLE report_jobs (
  execution_id TEXT PRIMARY KEY REFERENCES executions(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  last_error TEXT,
  updated_at TEXT NOT NULL
);
CREATE TABLE archive_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  root_path TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE execution_archives (
  execution_id TEXT PRIMARY KEY REFERENCES executions(id) ON DELETE CASCADE,
  root_path TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (root_path, relative_path)
);
CREATE TABLE test_sessions (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  revision INTEGER NOT NULL,
  snapshot_json TEXT NOT NULL,
  archived_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX test_sessions_updated_idx ON test_sessions(updated_at DESC);
CREATE TABLE session_rounds (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES test_sessions(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  execution_id TEXT NOT NULL UNIQUE REFERENCES executions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  mode TEXT NOT NULL,
  created_at TEXT NOT NULL,
  completed_at TEXT,
  UNIQUE (session_id, ordinal)
);
CREATE TABLE session_events (
  session_id TEXT NOT NULL REFERENCES test_sessions(id) ON DELETE CASCADE,
  sequence INTEGER NOT NULL,
  event_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (session_id, sequence)
);
CREATE TABLE device_leases (
  device_serial TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES test_sessions(id) ON DELETE CASCADE,
  round_id TEXT NOT NULL REFERENCES session_rounds(id) ON DELETE CASCADE,
  updated_at TEXT NOT NULL
);
)SQL";

// Lists of an execution stored a row per item (its evidence, each case record's operations), so
// that a step boundary adds rows rather than rewriting documents.
constexpr std::string_view kExecutionListTablesSql = R"SQL(
CREATE TABLE IF NOT EXISTS execution_evidence (
  execution_id TEXT NOT NULL REFERENCES executions(id) ON DELETE CASCADE,
  form TEXT NOT NULL,
  position INTEGER NOT NULL,
  artifact_json TEXT NOT NULL,
  PRIMARY KEY (execution_id, form, position)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS case_operations (
  execution_id TEXT NOT NULL,
  case_instance_id TEXT NOT NULL,
  form TEXT NOT NULL,
  position INTEGER NOT NULL,
  record_json TEXT NOT NULL,
  PRIMARY KEY (execution_id, case_instance_id, form, position),
  FOREIGN KEY (execution_id, case_instance_id) REFERENCES case_results(execution_id, case_instance_id)
    ON DELETE CASCADE
) WITHOUT ROWID;
)SQL";

// Each case record's path a row per node it passed, so that a step adds a row rather than
// rewriting the record; the attempts still started found without reading every attempt.
constexpr std::string_view kStepRowsSql = R"SQL(
CREATE TABLE IF NOT EXISTS case_path_nodes (
  execution_id TEXT NOT NULL,
  case_instance_id TEXT NOT NULL,
  form TEXT NOT NULL,
  position INTEGER NOT NULL,
  node_id TEXT NOT NULL,
  PRIMARY KEY (execution_id, case_instance_id, form, position),
  FOREIGN KEY (execution_id, case_instance_id) REFERENCES case_results(execution_id, case_instance_id)
    ON DELETE CASCADE
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS operation_attempts_started_idx ON operation_attempts(execution_id)
  WHERE status='started';
)SQL";

// Order matters here: SQLite refuses a trigger or an index on a table that does not exist yet, so
// the tables named in kFactsTables come before the trigger loop and operation_attempts before its
// partial index.
std::string build_schema_sql() {
  std::string sql = "CREATE TABLE schema_info (\n  version INTEGER NOT NULL\n);\n";
  // The pair {"case", "case_id"} yields case_assets and case_versions, the latter keyed by
  // (case_id, version) with version as TEXT.
  static constexpr std::pair<std::string_view, std::string_view> kTextVersionedAssets[] = {
      {"case", "case_id"}, {"scenario", "scenario_id"}, {"project_baseline", "baseline_id"}};
  for (auto [prefix, owner] : kTextVersionedAssets) sql += fmt::format(kVersionedAssetSql, prefix, owner, "TEXT", "");
  sql += kFactsTablesSql;
  // Custom operations count versions as INTEGER and carry an extra unique column. The fragment
  // starts with a line break and ends with a comma because {3} sits directly between the id column
  // and the name column.
  sql += fmt::format(kVersionedAssetSql, "custom_operation", "asset_id", "INTEGER",
                     "\n  operation_id TEXT NOT NULL UNIQUE,");
  sql += kFactsRevisionSql;
  static constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
      {"insert", "INSERT"}, {"update", "UPDATE"}, {"delete", "DELETE"}};
  // SQLite triggers fire per row, so a statement that changes five rows raises the revision by
  // five. Eleven tables times three events give 33 triggers; for case_assets and "insert" the name
  // is case_assets_facts_insert. A new facts table has to be added to kFactsTables as well, or its
  // changes leave the revision untouched.
  for (std::string_view table : kFactsTables) {
    for (auto [suffix, event] : kEvents) {
      sql += fmt::format(
          "CREATE TRIGGER {0}_facts_{1} AFTER {2} ON {0} BEGIN "
          "UPDATE workspace_facts_revision SET revision=revision+1 WHERE id=1; END;\n",
          table, suffix, event);
    }
  }
  sql += kExecutionTablesSql;
  // These two blocks refer to executions, case_results and operation_attempts, so they follow the
  // block that creates those.
  sql += kExecutionListTablesSql;
  sql += kStepRowsSql;
  return sql;
}

}  // namespace

// Running this where the tables already exist changes nothing, as both statements carry IF NOT
// EXISTS.
std::string_view execution_list_tables_sql() { return kExecutionListTablesSql; }

// Needs operation_attempts to exist already, since the block ends with an index on it. The index
// covers just the rows with status 'started', so a query has to carry that same condition to use
// it.
std::string_view step_rows_sql() { return kStepRowsSql; }

// The function-local static is built on the first call, with concurrent first calls held back by
// the language, and the returned reference stays valid until static destruction.
const std::string& schema_sql() {
  static const std::string kSql = build_schema_sql();
  return kSql;
}

StoreResult<void> create_schema(Connection& conn) {
  // Immediate takes the write lock before the lookup below. With a deferred transaction two
  // processes could both find no schema_info and both go on to create it.
  auto tx = conn.transaction(TransactionKind::Immediate);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Another process may have created the schema since the caller looked (its one transaction
  // made schema_info too): leave it to the caller's version check.
  {
    auto stmt = conn.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'schema_info'");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // An absent row is read as a count of zero, so creation goes ahead.
    auto count = *row ? stmt->column_i64(0) : StoreResult<std::int64_t>(0);
    if (!count) return std::unexpected(std::move(count.error()));
    // Nothing has been written at this point, so the commit just ends the transaction and releases
    // the lock.
    if (*count != 0) return tx->commit();
  }
  if (auto ok = conn.execute_batch(schema_sql()); !ok) return ok;
  // Inserted in the same transaction as the tables, so whoever finds schema_info also finds a
  // version in it.
  if (auto ok = conn.execute("INSERT INTO schema_info (version) VALUES (?1)", kSchemaVersion); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return tx->commit();
}

}  // namespace vessamond::store
