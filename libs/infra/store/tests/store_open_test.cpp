/*
 * Checks how a workspace database is opened, created, replaced or refused, and what its schema
 * enforces. Most tests use StoreOpenTest, which supplies a temporary folder and a script store,
 * open a path through open_workspace_store and then look at the result through a separate
 * connection. Files with another version number, with none, without tables or without a readable
 * version are prepared by hand to steer the open into each outcome. The later tests cover the
 * shared write connection, whose lock must be taken before a write transaction begins, and the
 * timing line written for store operations.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "test_support.hpp"
#include "vessamond/store/migration.hpp"
#include "vessamond/store/schema.hpp"
#include "vessamond/store/timed.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {
namespace {

namespace fs = std::filesystem;
using testing::query_i64;
using testing::query_text;
using testing::read_all;

// Compared as an exact set with the tables of a fresh database, and walked again to collect
// foreign and unique keys. A table added to the schema has to be added here too.
const std::set<std::string> kTables = {
    "schema_info",
    "execution_evidence",
    "case_operations",
    "case_path_nodes",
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
    "workspace_facts_revision",
    "execution_plans",
    "executions",
    "execution_runtime_states",
    "operation_attempts",
    "case_results",
    "report_jobs",
    "archive_settings",
    "execution_archives",
    "test_sessions",
    "session_rounds",
    "session_events",
    "device_leases",
};
// The tables whose changes raise the workspace facts revision. They are a subset of kTables, and
// each is expected to have an insert, an update and a delete trigger.
const std::set<std::string> kFactsTables = {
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

// Names starting with sqlite_ are left out because SQLite makes such entries itself, for instance
// the automatic indexes behind primary and unique keys.
std::set<std::string> master_names(Connection& conn, std::string_view type) {
  auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind(1, type));
  std::set<std::string> names;
  while (stmt->step().value_or(false)) names.insert(stmt->column_text(0).value());
  return names;
}

// Matches the marker anywhere in the name, so a backup folder left with an extra suffix such as
// ".partial" is found as well. Only direct children of dir are looked at.
std::vector<fs::path> backup_folders(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".schema-backup-") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// A database file written by an older or newer build: the current tables with another
// version number (or none).
void write_database_with_version(const fs::path& path, std::optional<std::int64_t> version) {
  auto conn = Connection::open(path);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->pragma_update("journal_mode", "WAL"));
  ASSERT_TRUE(conn->execute_batch(schema_sql()));
  // The schema text creates the tables but puts no row in schema_info, so an empty optional yields
  // a database with all tables and no version.
  if (version) {
    ASSERT_TRUE(conn->execute("INSERT INTO schema_info (version) VALUES (?1)", *version));
  }
  // Marks the old database: after the open this row must be found in the backup and be missing
  // from the live file.
  ASSERT_TRUE(conn->execute_batch("INSERT INTO archive_settings (id, root_path, updated_at) VALUES (1, '/old', 't')"));
}

class StoreOpenTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto opened = open_script_store(dir() / "scripts");
    ASSERT_TRUE(opened);
    scripts_ = *opened;
  }
  // Only names the path. The file does not exist until a test creates or opens it, which the
  // missing-file checks rely on.
  fs::path db() const { return dir() / "vessamond.sqlite3"; }
  StoreResult<WorkspaceStore> open(const fs::path& path) { return open_workspace_store(path, scripts_); }

  ScriptStore scripts_;
};

TEST_F(StoreOpenTest, FreshOpenCreatesFoldersAndTheWholeSchema) {
  // Neither app nor data exists yet, so the open has to create both levels.
  fs::path path = dir() / "app" / "data" / "vessamond.sqlite3";
  auto store = open(path);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(store->schema_backup_path, std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(path));

  auto conn = open_store_connection(*store);
  ASSERT_TRUE(conn);
  // The journal mode is stored in the file, but foreign key enforcement is a setting of each
  // connection that SQLite leaves off by default in its standard build. The next check therefore
  // tests open_store_connection rather than the file.
  EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_i64(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM schema_info"), 1);
  EXPECT_EQ(query_i64(*conn, "SELECT version FROM schema_info"), kSchemaVersion);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM workspace_facts_revision"), 1);
  // Creating the schema does not count as a change of facts, so the revision starts at 0.
  EXPECT_EQ(query_i64(*conn, "SELECT revision FROM workspace_facts_revision WHERE id=1"), 0);

  EXPECT_EQ(master_names(*conn, "table"), kTables);
  // Columns in order with type, NOT NULL and primary-key position.
  auto columns = [&](std::string_view table) {
    auto stmt = conn->prepare(std::string("PRAGMA table_info(") + std::string(table) + ")");
    std::string out;
    while (stmt->step().value_or(false)) {
      // Fields 1, 2, 3 and 5 of table_info are name, type, NOT NULL flag and position in the
      // primary key, the last being 0 outside the key. A column thus reads like "version INTEGER
      // NN PK; ".
      out += stmt->column_text(1).value() + " " + stmt->column_text(2).value() +
             (stmt->column_i64(3).value() ? " NN" : "") + (stmt->column_i64(5).value() ? " PK" : "") + "; ";
    }
    return out;
  };
  // The id shows PK without NN because SQLite does not imply NOT NULL for a text primary key; the
  // flag appears only where the schema declares it.
  EXPECT_EQ(columns("custom_operation_assets"),
            "id TEXT PK; operation_id TEXT NN; name TEXT NN; description TEXT NN; status TEXT NN; "
            "latest_version INTEGER; draft_json TEXT; created_at TEXT NN; updated_at TEXT NN; ");
  EXPECT_EQ(columns("custom_operation_versions"),
            "asset_id TEXT NN PK; version INTEGER NN PK; snapshot_json TEXT NN; published_at TEXT NN; ");
  EXPECT_EQ(columns("project_baseline_versions"),
            "baseline_id TEXT NN PK; version TEXT NN PK; snapshot_json TEXT NN; published_at TEXT NN; ");
  EXPECT_EQ(columns("scenario_assets"),
            "id TEXT PK; name TEXT NN; description TEXT NN; status TEXT NN; latest_version TEXT; "
            "draft_json TEXT; created_at TEXT NN; updated_at TEXT NN; ");
  EXPECT_EQ(
      master_names(*conn, "index"),
      (std::set<std::string>{"executions_updated_idx", "operation_attempts_started_idx", "test_sessions_updated_idx"}));
  std::set<std::string> expected_triggers;
  for (const auto& table : kFactsTables) {
    // Eleven tables with three events give 33 names, such as case_assets_facts_insert. The exact
    // comparison catches a missing trigger as well as one on a table that should not count.
    for (const char* event : {"_facts_insert", "_facts_update", "_facts_delete"})
      expected_triggers.insert(table + event);
  }
  EXPECT_EQ(master_names(*conn, "trigger"), expected_triggers);
  for (const auto& table : kTables) {
    // These two tables hold one row each from the start, as checked above.
    if (table == "schema_info" || table == "workspace_facts_revision") continue;
    EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM " + table), 0) << table;
  }
}

TEST_F(StoreOpenTest, SecondOpenLeavesTheCurrentVersionAsItIs) {
  // The returned store is a temporary and is gone at the end of this statement, so the second open
  // meets a finished file that nobody in the test holds.
  ASSERT_TRUE(open(db()));
  {
    auto store = open(db());
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(store->schema_backup_path, std::nullopt);
    auto conn = open_store_connection(*store);
    EXPECT_EQ(query_i64(*conn, "SELECT version FROM schema_info"), kSchemaVersion);
  }
  EXPECT_TRUE(backup_folders(dir()).empty());
}

// Two starts at once on a new folder: the second must find the first one's schema, not
// create it again.
TEST_F(StoreOpenTest, ConcurrentFirstOpensShareOneSchema) {
  // Only the first opens of a path can race to create the schema, so each round uses a new folder.
  for (int round = 0; round < 5; ++round) {
    const fs::path path = dir() / ("race-" + std::to_string(round)) / "vessamond.sqlite3";
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&] {
        auto store = open(path);
        if (!store) {
          // The threads share this vector, so adding to it needs the mutex.
          std::lock_guard lock(failures_mutex);
          failures.push_back(store.error().message());
        }
      });
    }
    // All threads must end before failures is read without the lock and before the locals they
    // captured by reference go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    auto store = open(path);
    ASSERT_TRUE(store);
    auto conn = open_store_connection(*store);
    // A schema recorded twice would show as a second version row. A backup folder would mean that
    // one start took another's half-made file for an unsupported one.
    EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM schema_info"), 1);
    EXPECT_TRUE(backup_folders(path.parent_path()).empty());
  }
}

// An empty version stands for a database whose schema_info table has no row.
struct UnsupportedCase {
  const char* name;
  std::optional<std::int64_t> version;
};

// Without this, GoogleTest prints the raw bytes of the struct, which include a pointer that can
// differ between runs. It is found by argument lookup, so it must stay in the namespace of the
// type.
void PrintTo(const UnsupportedCase& c, std::ostream* os) { *os << c.name; }

class UnsupportedSchemaTest : public StoreOpenTest, public ::testing::WithParamInterface<UnsupportedCase> {};

TEST_P(UnsupportedSchemaTest, BacksUpAndReplacesTheDatabase) {
  write_database_with_version(db(), GetParam().version);
  auto before = std::chrono::system_clock::now();
  auto store = open(db());
  ASSERT_TRUE(store) << store.error().message();

  ASSERT_TRUE(store->schema_backup_path);
  const fs::path& backup = *store->schema_backup_path;
  EXPECT_EQ(backup.parent_path(), dir());
  std::smatch m;
  std::string name = backup.filename().string();
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(vessamond\.sqlite3\.schema-backup-(\d{8}T\d{6})Z)"))) << name;
  // Zeroed first because strptime fills only the fields named in the format.
  std::tm tm{};
  ASSERT_NE(strptime(m[1].str().c_str(), "%Y%m%dT%H%M%S", &tm), nullptr);
  // The Z in the folder name marks UTC, hence timegm; mktime would read the fields as local time
  // and shift the stamp by the zone offset.
  auto stamp = std::chrono::system_clock::from_time_t(timegm(&tm));
  // The name has whole seconds only, so the lower bound is floored too. If the test starts at
  // 12:00:05.7 and the backup is made at 12:00:05.9, the stamp is 12:00:05 and would otherwise
  // seem too early. The upper bound needs no rounding, as the stamp is never later than the real
  // time.
  EXPECT_LE(std::chrono::floor<std::chrono::seconds>(before), stamp);
  EXPECT_LE(stamp, std::chrono::system_clock::now());
  EXPECT_EQ(backup_folders(dir()), std::vector<fs::path>{backup});  // no ".partial" left

  // The backup holds the old database; the live file is a new, empty one.
  auto old = Connection::open(backup / "vessamond.sqlite3");
  // The backup is a folder that keeps the database under its original file name, so it can be
  // opened like any other.
  ASSERT_TRUE(old);
  EXPECT_EQ(query_i64(*old, "SELECT count(*) FROM archive_settings"), 1);
  // The case without a version must be backed up with schema_info still empty, not with a version
  // filled in on the way.
  EXPECT_EQ(query_i64(*old, "SELECT count(*) FROM schema_info"), GetParam().version ? 1 : 0);

  auto conn = open_store_connection(*store);
  EXPECT_EQ(query_i64(*conn, "SELECT version FROM schema_info"), kSchemaVersion);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM archive_settings"), 0);
}

// Both numbers must differ from kSchemaVersion; a case equal to it would be opened as it is,
// without a backup, and fail. The names become part of the test names, where GoogleTest accepts
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Versions, UnsupportedSchemaTest,
                         ::testing::Values(UnsupportedCase{"v21", 21}, UnsupportedCase{"v26", 26},
                                           UnsupportedCase{"no_row", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Separates files that cannot be judged from databases with a readable but unsupported version.
// The latter are backed up and replaced; these must fail the open and keep their bytes, since
// their content may belong to something else.
TEST_F(StoreOpenTest, UnreadableFilesFailStartUpAndStayUntouched) {
  struct Case {
    const char* name;
    std::string setup_sql;  // empty: the file is not a database at all
    std::string message;
  };
  const Case cases[] = {
      {"not_a_database", "", "SQLite failed: file is not a database"},
      {"no_schema_info", "CREATE TABLE other (x);", "SQLite failed: no such table: schema_info"},
      {"text_version", "CREATE TABLE schema_info (version); INSERT INTO schema_info VALUES ('23');",
       "SQLite failed: Invalid column type Text at index: 0, name: version"},
  };
  for (const auto& c : cases) {
    fs::path path = dir() / c.name / "vessamond.sqlite3";
    fs::create_directories(path.parent_path());
    // The filler lacks the header that every SQLite database begins with, so SQLite rejects the
    // file on its first read.
    if (c.setup_sql.empty()) {
      ASSERT_TRUE(write_file_atomic(path, std::string(4096, 'x')));
    } else {
      // The connection closes with this block, so the bytes read below are those of a file at
      // rest.
      auto conn = Connection::open(path);
      ASSERT_TRUE(conn->execute_batch(c.setup_sql));
    }
    std::string bytes = read_all(path);

    auto store = open(path);
    ASSERT_FALSE(store) << c.name;
    EXPECT_EQ(store.error().kind(), StoreError::Kind::Sqlite) << c.name;
    EXPECT_EQ(store.error().message(), c.message) << c.name;
    EXPECT_EQ(read_all(path), bytes) << c.name;
    EXPECT_TRUE(backup_folders(path.parent_path()).empty()) << c.name;
    // Together with the unchanged bytes this shows that the file was not switched to write-ahead
    // logging before its version had been checked.
    EXPECT_FALSE(fs::exists(path.string() + "-wal")) << c.name;
  }
}

TEST_F(StoreOpenTest, ReadSchemaVersionReportsMissingFileAndFirstRow) {
  // A missing file is a success with no version, not an error. SQLite's usual open mode would
  // create the file, so the next line checks that merely asking left nothing behind.
  EXPECT_EQ(read_schema_version(db()).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(db()));
  {
    auto conn = Connection::open(db());
    ASSERT_TRUE(
        conn->execute_batch("CREATE TABLE schema_info (version INTEGER NOT NULL);"
                            "INSERT INTO schema_info VALUES (22), (23);"));
  }
  // With the rows 22 and 23 the first one counts, not the highest.
  EXPECT_EQ(read_schema_version(db()).value(), 22);
}

TEST_F(StoreOpenTest, FailedSchemaCreationLeavesNoVersionRow) {
  auto conn = Connection::open(db());
  ASSERT_TRUE(conn);
  // A table that is already there makes the batch fail near its end.
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE device_leases (x);"));
  // The tables before device_leases are created first and the clash comes late, so the whole batch
  // has to be undone in one transaction. Otherwise a later start would find some tables but no
  // version.
  auto created = create_schema(*conn);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "SQLite failed: table device_leases already exists");
  EXPECT_TRUE(conn->is_autocommit());
  // Two tables of the schema serve as samples; a count of 0 means that neither survived the
  // failure.
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM sqlite_master WHERE name IN ('schema_info', 'case_assets')"), 0);
}

TEST_F(StoreOpenTest, SchemaEnforcesSingletonRowsKeysAndCascades) {
  auto store = open(db());
  ASSERT_TRUE(store);
  auto conn = open_store_connection(*store);
  ASSERT_TRUE(conn);

  // An id of 2 breaks the CHECK. An id of 1 passes it but clashes with the row made at creation,
  // so the table stays at exactly one row. The archive settings refuse the id 3 as well.
  auto not_one = conn->execute("INSERT INTO workspace_facts_revision (id, revision) VALUES (2, 0)");
  ASSERT_FALSE(not_one);
  EXPECT_EQ(not_one.error().message(), "SQLite failed: CHECK constraint failed: id = 1");
  EXPECT_FALSE(conn->execute("INSERT INTO workspace_facts_revision (id, revision) VALUES (1, 0)"));
  EXPECT_FALSE(conn->execute("INSERT INTO archive_settings (id, root_path, updated_at) VALUES (3, 'r', 't')"));

  // Facts revision: every row change counts once; an ignored insert counts nothing.
  const char* upsert =
      "INSERT INTO case_assets (id, name, description, status, latest_version, draft_json, created_at, updated_at) "
      "VALUES ('c1', 'n', 'd', 'draft', NULL, '{}', 't', 't') "
      "ON CONFLICT(id) DO UPDATE SET name=excluded.name";
  ASSERT_TRUE(conn->execute(upsert));
  // The second run takes the DO UPDATE branch and sets the name to the value it already has. It
  // still fires the update trigger, so the revision goes from 1 to 2.
  ASSERT_TRUE(conn->execute(upsert));
  EXPECT_EQ(query_i64(*conn, "SELECT revision FROM workspace_facts_revision"), 2);
  ASSERT_TRUE(
      conn->execute("INSERT INTO case_versions (case_id, version, snapshot_json, published_at) "
                    "VALUES ('c1', '1.0.0', '{}', 't')"));
  ASSERT_TRUE(
      conn->execute("INSERT OR IGNORE INTO case_versions (case_id, version, snapshot_json, published_at) "
                    "VALUES ('c1', '1.0.0', '{}', 't')"));
  // The first version insert raised the revision to 3. The repeated one was skipped by OR IGNORE
  // and fired no trigger, so the number stays.
  EXPECT_EQ(query_i64(*conn, "SELECT revision FROM workspace_facts_revision"), 3);
  // c1 still has a published version, and the RESTRICT key from case_versions keeps the asset in
  // place.
  auto restricted = conn->execute("DELETE FROM case_assets WHERE id='c1'");
  ASSERT_FALSE(restricted);
  EXPECT_EQ(restricted.error().message(), "SQLite failed: FOREIGN KEY constraint failed");

  // Parents come before children because foreign keys are enforced at once: the plan before the
  // execution, and the session and the execution before the round that the lease points to.
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO execution_plans (plan_hash, plan_json, created_at) VALUES ('h', '{}', 't');"
      "INSERT INTO executions (id, plan_hash, source_execution_id, scenario_id, scenario_version, status, sequence, "
      "  snapshot_json, started_at, updated_at) VALUES ('e1', 'h', NULL, 's', '1', 'running', 0, '{}', 't', 't');"
      "INSERT INTO execution_runtime_states (execution_id, snapshot_json, updated_at) VALUES ('e1', '{}', 't');"
      "INSERT INTO report_jobs (execution_id, status, attempts, last_error, updated_at) "
      "  VALUES ('e1', 'pending', 0, NULL, 't');"
      "INSERT INTO test_sessions (id, status, revision, snapshot_json, archived_at, created_at, updated_at) "
      "  VALUES ('s1', 'running', 0, '{}', NULL, 't', 't');"
      "INSERT INTO session_rounds (id, session_id, ordinal, execution_id, kind, mode, created_at, completed_at) "
      "  VALUES ('r1', 's1', 1, 'e1', 'initial', 'full', 't', NULL);"
      "INSERT INTO device_leases (device_serial, session_id, round_id, updated_at) VALUES ('d', 's1', 'r1', 't');"
      "INSERT INTO operation_attempts (execution_id, case_instance_id, node_id, attempt, operation_id, "
      "  operation_version, recovery_policy, status, started_at, completed_at, result_json) "
      "  VALUES ('e1', 'c', 'n', 1, 'op', 1, 'replaysafe', 'started', 't', NULL, NULL);"
      "INSERT INTO case_results (execution_id, case_instance_id, public_json, runtime_json, updated_at) "
      "  VALUES ('e1', 'c', '{}', NULL, 't');"
      "INSERT INTO execution_archives (execution_id, root_path, relative_path, created_at) "
      "  VALUES ('e1', '/a', 'e1', 't');"));
  // One round per execution, one execution per archive folder.
  EXPECT_FALSE(conn->execute(
      "INSERT INTO session_rounds (id, session_id, ordinal, execution_id, kind, mode, created_at, completed_at) "
      "VALUES ('r2', 's1', 2, 'e1', 'retest', 'full', 't', NULL)"));
  // A second execution is needed to reach the archive rule: e2 has no archive yet, so the insert
  // below can fail only on the pair '/a' and 'e1', which already belongs to e1.
  ASSERT_TRUE(conn->execute(
      "INSERT INTO executions (id, plan_hash, source_execution_id, scenario_id, scenario_version, status, sequence, "
      "snapshot_json, started_at, updated_at) VALUES ('e2', 'h', NULL, 's', '1', 'running', 0, '{}', 't', 't')"));
  EXPECT_FALSE(
      conn->execute("INSERT INTO execution_archives (execution_id, root_path, relative_path, created_at) VALUES ('e2', "
                    "'/a', 'e1', 't')"));

  // Refused while e1 and e2 still refer to the plan.
  EXPECT_FALSE(conn->execute("DELETE FROM execution_plans WHERE plan_hash='h'"));
  // Most of the tables below lose their row directly through the execution. The lease goes in two
  // steps: deleting e1 removes the round r1, and that in turn removes the lease held by it.
  ASSERT_TRUE(conn->execute("DELETE FROM executions WHERE id='e1'"));
  for (const char* table : {"execution_runtime_states", "report_jobs", "session_rounds", "device_leases",
                            "operation_attempts", "case_results", "execution_archives"}) {
    EXPECT_EQ(query_i64(*conn, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }

  // Deleting a session takes its rounds, events and leases with it.
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO session_rounds (id, session_id, ordinal, execution_id, kind, mode, created_at, completed_at) "
      "  VALUES ('r2', 's1', 1, 'e2', 'initial', 'full', 't', NULL);"
      "INSERT INTO session_events (session_id, sequence, event_json, created_at) VALUES ('s1', 1, '{}', 't');"
      "INSERT INTO device_leases (device_serial, session_id, round_id, updated_at) VALUES ('d', 's1', 'r2', 't');"));
  // The session itself outlived the deletion of e1, and that deletion freed ordinal 1 and device
  // 'd' for the new rows above. Now the cascade starts from the session instead.
  ASSERT_TRUE(conn->execute("DELETE FROM test_sessions WHERE id='s1'"));
  for (const char* table : {"session_rounds", "session_events", "device_leases"}) {
    EXPECT_EQ(query_i64(*conn, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // The remaining execution is e2. Deleting a session removes its rounds but not the executions
  // they refer to.
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM executions"), 1);
}

TEST_F(StoreOpenTest, ForeignKeysAndUniqueKeysAreThoseOfTheSchema) {
  auto store = open(db());
  ASSERT_TRUE(store);
  auto conn = open_store_connection(*store);
  ASSERT_TRUE(conn);
  // "table.column -> parent.column ACTION", and "table(columns)" for each unique key.
  std::set<std::string> foreign_keys;
  std::set<std::string> unique_keys;
  for (const auto& table : kTables) {
    auto fks = conn->prepare("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)");
    ASSERT_TRUE(fks);
    ASSERT_TRUE(fks->bind(1, table));
    while (fks->step().value_or(false)) {
      foreign_keys.insert(table + "." + fks->column_text(0).value() + " -> " + fks->column_text(1).value() + "." +
                          fks->column_text(2).value() + " " + fks->column_text(3).value());
    }
    // Builds one entry per unique index with its columns joined, such as
    // case_versions(case_id,version). Primary keys appear through the automatic index SQLite makes
    // for them. An INTEGER PRIMARY KEY is the rowid itself and has no such index, so a key of that
    // kind does not show up here.
    auto indexes = conn->prepare(
        "SELECT group_concat(i.name, ',') FROM pragma_index_list(?1) l, pragma_index_info(l.name) i "
        "WHERE l.\"unique\" GROUP BY l.name");
    ASSERT_TRUE(indexes);
    ASSERT_TRUE(indexes->bind(1, table));
    while (indexes->step().value_or(false)) unique_keys.insert(table + "(" + indexes->column_text(0).value() + ")");
  }
  // RESTRICT keeps an asset or plan while something refers to it, and CASCADE removes what belongs
  // to an execution, case result, session or round. A changed action fails here even if the column
  // stays the same.
  EXPECT_EQ(foreign_keys, (std::set<std::string>{
                              "case_versions.case_id -> case_assets.id RESTRICT",
                              "scenario_versions.scenario_id -> scenario_assets.id RESTRICT",
                              "project_baseline_versions.baseline_id -> project_baseline_assets.id RESTRICT",
                              "custom_operation_versions.asset_id -> custom_operation_assets.id RESTRICT",
                              "executions.plan_hash -> execution_plans.plan_hash RESTRICT",
                              "execution_runtime_states.execution_id -> executions.id CASCADE",
                              "operation_attempts.execution_id -> executions.id CASCADE",
                              "case_results.execution_id -> executions.id CASCADE",
                              "execution_evidence.execution_id -> executions.id CASCADE",
                              "case_operations.execution_id -> case_results.execution_id CASCADE",
                              "case_operations.case_instance_id -> case_results.case_instance_id CASCADE",
                              "case_path_nodes.execution_id -> case_results.execution_id CASCADE",
                              "case_path_nodes.case_instance_id -> case_results.case_instance_id CASCADE",
                              "report_jobs.execution_id -> executions.id CASCADE",
                              "execution_archives.execution_id -> executions.id CASCADE",
                              "session_rounds.session_id -> test_sessions.id CASCADE",
                              "session_rounds.execution_id -> executions.id CASCADE",
                              "session_events.session_id -> test_sessions.id CASCADE",
                              "device_leases.session_id -> test_sessions.id CASCADE",
                              "device_leases.round_id -> session_rounds.id CASCADE",
                          }));
  EXPECT_EQ(unique_keys, (std::set<std::string>{
                             "case_assets(id)",
                             "case_versions(case_id,version)",
                             "execution_evidence(execution_id,form,position)",
                             "case_operations(execution_id,case_instance_id,form,position)",
                             "case_path_nodes(execution_id,case_instance_id,form,position)",
                             "scenario_assets(id)",
                             "scenario_versions(scenario_id,version)",
                             "project_baseline_assets(id)",
                             "project_baseline_versions(baseline_id,version)",
                             "project_feature_specs(key)",
                             "sf_definitions(sf_id)",
                             "compatibility_rules(id)",
                             "compatibility_rules(relation_key)",
                             "custom_operation_assets(id)",
                             "custom_operation_assets(operation_id)",
                             "custom_operation_versions(asset_id,version)",
                             "execution_plans(plan_hash)",
                             "executions(id)",
                             "execution_runtime_states(execution_id)",
                             "operation_attempts(execution_id,case_instance_id,node_id,attempt)",
                             "case_results(execution_id,case_instance_id)",
                             "report_jobs(execution_id)",
                             "execution_archives(execution_id)",
                             "execution_archives(root_path,relative_path)",
                             "test_sessions(id)",
                             "session_rounds(id)",
                             "session_rounds(execution_id)",
                             "session_rounds(session_id,ordinal)",
                             "session_events(session_id,sequence)",
                             "device_leases(device_serial)",
                         }));
  // The two indexes order by updated_at descending.
  EXPECT_EQ(query_i64(*conn,
                      "SELECT count(*) FROM pragma_index_xinfo('executions_updated_idx') "
                      "WHERE name='updated_at' AND \"desc\"=1"),
            1);
  EXPECT_EQ(query_i64(*conn,
                      "SELECT count(*) FROM pragma_index_xinfo('test_sessions_updated_idx') "
                      "WHERE name='updated_at' AND \"desc\"=1"),
            1);
}

TEST_F(StoreOpenTest, FileWithoutAnySchemaObjectIsCreatedAfresh) {
  // What a first start leaves when it stops before its schema commits: an empty file, or
  // one that the check connection already switched to write-ahead logging.
  struct Case {
    const char* name;
    bool wal;
  };
  for (const Case& c : {Case{"empty_file", false}, Case{"wal_header_only", true}}) {
    fs::path path = dir() / c.name / "vessamond.sqlite3";
    fs::create_directories(path.parent_path());
    if (c.wal) {
      auto conn = Connection::open(path);
      // Switching the mode writes a database header, so the file is no longer empty although it
      // has no tables. A check for zero length alone would miss this state.
      ASSERT_TRUE(conn->pragma_update("journal_mode", "WAL"));
    } else {
      ASSERT_TRUE(write_file_atomic(path, ""));
    }
    // Gives the same answer as for a missing file, which lets the open create the schema without a
    // backup. A database that has the tables but no version row is treated differently and gets
    // one, as the no_row case shows.
    EXPECT_EQ(read_schema_version(path).value(), std::nullopt) << c.name;
    auto store = open(path);
    ASSERT_TRUE(store) << c.name << ": " << store.error().message();
    EXPECT_EQ(store->schema_backup_path, std::nullopt) << c.name;
    EXPECT_TRUE(backup_folders(path.parent_path()).empty()) << c.name;
    auto conn = open_store_connection(*store);
    EXPECT_EQ(query_i64(*conn, "SELECT version FROM schema_info"), kSchemaVersion) << c.name;
    EXPECT_EQ(query_i64(*conn, "SELECT revision FROM workspace_facts_revision WHERE id=1"), 0) << c.name;
  }
}

TEST_F(StoreOpenTest, PoisonedWriteLockFailsEveryLaterHolder) {
  auto store = open(db());
  ASSERT_TRUE(store);
  // Copies share one write connection and its lock, so what happens through one handle has to show
  // through the other.
  WorkspaceStore copy = *store;

  {  // A returned error leaves the lock usable.
    auto guard = lock_write_connection(*store);
    ASSERT_TRUE(guard);
    // The failure comes back as a value and the guard is released in the ordinary way, so the lock
    // can be taken again below, there through the copy.
    EXPECT_FALSE(guard->connection().execute("INSERT INTO nowhere VALUES (1)"));
  }
  ASSERT_TRUE(lock_write_connection(copy));

  try {
    auto guard = lock_write_connection(*store);
    ASSERT_TRUE(guard);
    auto tx = guard->transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(
        guard->connection().execute("INSERT INTO archive_settings (id, root_path, updated_at) VALUES (1, '/r', 't')"));
    // The exception unwinds through both locals in reverse order: tx goes first and rolls the
    // insert back while the lock is still held, then the guard goes and marks the lock as
    // unusable.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }

  for (const WorkspaceStore* s : {&*store, &copy}) {
    auto refused = lock_write_connection(*s);
    ASSERT_FALSE(refused);
    // An unusable write connection is reported with the InvalidId kind and a fixed text, so
    // callers cannot tell it from a bad identifier by kind alone.
    EXPECT_EQ(refused.error().kind(), StoreError::Kind::InvalidId);
    EXPECT_EQ(refused.error().message(), "stored identifier is invalid: SQLite 写连接不可用");
  }
  // Per-call connections go on working, and the abandoned write was rolled back.
  auto conn = open_store_connection(*store);
  ASSERT_TRUE(conn);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM archive_settings"), 0);
  // The row with id 1 can be inserted now, which proves both that the abandoned one is gone and
  // that no write lock was left on the file.
  EXPECT_TRUE(conn->execute("INSERT INTO archive_settings (id, root_path, updated_at) VALUES (1, '/r', 't')"));
}

TEST_F(StoreOpenTest, WriteTransactionThatReadsFirstIsNotOvertaken) {
  auto store = open(db());
  ASSERT_TRUE(store);
  // Atomic because the writer thread sets it while the main thread polls it; writer_result needs
  // no such care, as it is read only after the join.
  std::atomic<bool> read_done{false};
  StoreResult<void> writer_result;

  // The write path reads, waits while another connection tries to commit, then writes.
  std::thread writer([&] {
    auto guard = lock_write_connection(*store);
    auto tx = guard->transaction();
    if (!tx) {
      writer_result = std::unexpected(tx.error());
      return;
    }
    // Reading first is the point of the test. A deferred transaction would hold only a read
    // snapshot here, and a commit by the other connection would make its later write fail as busy.
    // The write lock therefore has to be taken when the transaction begins.
    auto count = query_i64(guard->connection(), "SELECT count(*) FROM report_jobs");
    read_done = true;
    // Gives the other connection time to attempt its insert while this transaction is open. That
    // connection has to wait for the lock instead of failing, so its waiting time must exceed
    // these 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto ok = guard->connection().execute(
        "INSERT INTO archive_settings (id, root_path, updated_at) VALUES (1, ?1, 't')", std::to_string(count));
    writer_result = ok ? tx->commit() : StoreResult<void>(std::unexpected(ok.error()));
  });
  while (!read_done) std::this_thread::yield();
  auto other = open_store_connection(*store);
  ASSERT_TRUE(other);
  ASSERT_TRUE(
      other->execute_batch("INSERT INTO execution_plans (plan_hash, plan_json, created_at) VALUES ('h', '{}', 't')"));
  // The join must come before writer_result is read, and before store and the other locals
  // captured by reference are destroyed.
  writer.join();

  ASSERT_TRUE(writer_result) << writer_result.error().message();
  // One row from each side shows that neither write was lost: the waiting insert went through once
  // the writer had committed.
  EXPECT_EQ(query_i64(*other, "SELECT count(*) FROM archive_settings"), 1);
  EXPECT_EQ(query_i64(*other, "SELECT count(*) FROM execution_plans"), 1);
}

TEST(TimedStoreOperationTest, WritesOneLineOnSuccessOnly) {
  ::setenv("VESSAMOND_PERF", "1", 1);
  ::testing::internal::CaptureStderr();
  // The arguments are the label, the work and a function that counts the items of a successful
  // result, here 3.
  auto ok = timed_store_operation(
      perf_labels::kListCases,
      [] {
        return StoreResult<std::vector<int>>(std::vector<int>{1, 2, 3});
      },
      [](const std::vector<int>& v) { return v.size(); });
  // A failed operation has no value to count and must pass its error on without writing a line.
  auto failed = timed_store_operation(
      perf_labels::kListExecutions,
      [] { return StoreResult<std::vector<int>>(std::unexpected(StoreError::unsupported_schema())); },
      [](const std::vector<int>& v) { return v.size(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VESSAMOND_PERF");
  ASSERT_TRUE(ok);
  ASSERT_FALSE(failed);
  // regex_match has to cover the whole captured text, so a second line from the failed operation
  // would break the match. The duration is given in milliseconds with three decimals, and a dash
  // stands where no payload size is known.
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[PERF\] operation=db\.list_cases duration_ms=\d+\.\d{3} )"
                                               R"(item_count=3 payload_size=-\n)")))
      << err;
}

}  // namespace
}  // namespace vessamond::store
