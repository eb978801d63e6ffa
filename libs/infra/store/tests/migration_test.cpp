/*
 * Exercises the upgrade that open_workspace_store runs on older workspace databases, along with
 * the backup and removal of database files it sits beside. The migration tests write a database in
 * an older layout, open it through the store, then compare the upgraded rows, the backup folder
 * and the reloaded executions with what went in. One group covers inline scripts moving out of
 * JSON documents into the script store, others cover evidence, operations and paths moving into
 * rows, and a last one kills the upgrade at successive steps and restarts it. Helper connections
 * are scoped so that they close before the next start opens the same file. The backup tests work
 * on plain byte files and need no real database.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "execution_store_fixture.hpp"
#include "test_support.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/migration.hpp"
#include "vessamond/store/schema.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/schema_23.hpp"

namespace vessamond::store {
namespace {

namespace fs = std::filesystem;
using testing::query_i64;
using testing::query_text;
using testing::read_all;

// Builds the expected reference from the text's own hash, so the expectations do not take the
// reference from the code under test. The hash covers the text alone; the file name is appended
// after it and has no effect on it.
std::string ref(std::string_view text, std::string_view file_name) {
  return "@vessamond-script:" + sha256_hex(text) + ":" + std::string(file_name);
}

// Documents of a version 22 workspace. Keys are deliberately out of order and spaced.
const std::string kCustomOperationDraft = R"({"name":"x", "script":"echo bash","interpreter":"bash","id":"op1"})";
// The interpreter input is an object holding "python3", not a plain string. The upgrade is
// expected not to look inside it, so this content gets the fallback name script.sh, whereas the
// plain string "node" in kSession gives script.js.
const std::string kCaseDraft =
    R"({"graph":{"nodes":[{"id":"n1","kind":{"type":"operation","operation":{"operation_id":"script.execute",)"
    R"("version":1,"inputs":{"interpreter":{"source":"constant","value":{"type":"string","value":"python3"}},)"
    R"("content":{"source":"constant","value":{"type":"string","value":"echo case"}}}}}}]}})";
// Repeats the script texts of the two drafts in another shape, which lets the test show that equal
// texts end up with equal references. The content here has no interpreter beside it, so it too
// falls back to script.sh.
const std::string kCaseSnapshot =
    R"({"case_definition":{"operation_id":"script.execute","inputs":{"content":{"value":{"value":"echo case"}}}},)"
    R"("custom_operations":[{"script":"echo bash","interpreter":"bash"}]})";
// Holds script values that must be left alone: empty, null, an object and an existing reference.
// The uneven spacing, the key order and 1.5e300 would be at risk if the document were parsed and
// written out again, so a byte comparison reveals a needless rewrite.
const std::string kNothingToReplace =
    R"({"z": 1, "a": {"script": ""}, "b": {"script": null}, "c": {"script": {"x": 1}},)"
    R"( "d": {"script": "@vessamond-script:already"}, "e": 1.5e300})";
const std::string kPlan =
    R"({"scenario":{"cases":[{"custom_operations":[{"interpreter":"python3","script":"import sys"}]}]}})";
const std::string kSession = R"({"rounds":[{"step":{"operation_id":"script.execute","inputs":{"interpreter":"node",)"
                             R"("content":{"value":{"value":"process.exit"}}}}}]})";

// The documents a test may swap for a damaged or oversized one before the database is written; the
// rest of the version 22 content is fixed.
struct Fixture {
  std::string case_draft = kCaseDraft;
  std::string session = kSession;
};

// Lays down the tables with the current schema_sql() and marks them as version 22, which is enough
// because the documents are what differ for this upgrade. An ASSERT that fails in here leaves this
// helper but not the calling test.
void write_v22_database(const fs::path& path, const Fixture& f = {}) {
  auto conn = Connection::open(path);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->pragma_update("journal_mode", "WAL"));
  ASSERT_TRUE(conn->execute_batch(schema_sql()));
  // Two version rows are written on purpose: the upgrade has to update both, and the first test
  // counts them afterwards.
  ASSERT_TRUE(conn->execute_batch("INSERT INTO schema_info (version) VALUES (22), (22)"));
  // A table name cannot be a bound SQL parameter, so insert_asset puts it into the text in place
  // of {}. The id and the draft are still bound, and an empty optional gives a NULL draft.
  const char* asset_sql =
      "INSERT INTO {} (id, name, description, status, latest_version, draft_json, created_at, updated_at) "
      "VALUES (?1, 'n', '', 'draft', NULL, ?2, 't', 't')";
  auto insert_asset = [&](std::string_view table, std::string_view id, const std::optional<std::string>& draft) {
    std::string sql(asset_sql);
    sql.replace(sql.find("{}"), 2, table);
    ASSERT_TRUE(conn->execute(sql, id, draft));
  };
  insert_asset("case_assets", "c1", f.case_draft);
  // A NULL draft has to pass through the upgrade without being taken for a document.
  insert_asset("case_assets", "c2", std::nullopt);
  insert_asset("scenario_assets", "s1", kNothingToReplace);
  ASSERT_TRUE(conn->execute(
      "INSERT INTO custom_operation_assets (id, operation_id, name, description, status, latest_version, draft_json, "
      "created_at, updated_at) VALUES ('o1', 'custom.op', 'n', '', 'draft', NULL, ?1, 't', 't')",
      kCustomOperationDraft));
  ASSERT_TRUE(conn->execute(
      "INSERT INTO case_versions (case_id, version, snapshot_json, published_at) VALUES ('c1', '1.0.0', ?1, 't')",
      kCaseSnapshot));
  ASSERT_TRUE(
      conn->execute("INSERT INTO execution_plans (plan_hash, plan_json, created_at) VALUES ('h', ?1, 't')", kPlan));
  // The session row matters to the rollback test, which replaces this document with one whose
  // script the store refuses.
  ASSERT_TRUE(conn->execute(
      "INSERT INTO test_sessions (id, status, revision, snapshot_json, archived_at, created_at, updated_at) "
      "VALUES ('t1', 'running', 0, ?1, NULL, 't', 't')",
      f.session));
}

class MigrationTest : public testing::TempDirTest {
 protected:
  // The base set-up comes first because the script store is opened below dir().
  void SetUp() override {
    TempDirTest::SetUp();
    scripts_ = open_script_store(dir() / "scripts").value();
  }
  fs::path db() const { return dir() / "vessamond.sqlite3"; }
  // Opens a new connection for each query and closes it on return, so it sees what has been
  // committed to the file and holds nothing open when the next start begins.
  std::string column(const std::string& sql) {
    auto conn = Connection::open(db());
    return query_text(*conn, sql);
  }
  ScriptStore scripts_;
};

TEST_F(MigrationTest, Version22IsBackedUpAndItsScriptsMovedIntoTheStore) {
  write_v22_database(db());
  // Read before the upgrade, because the inserts above may have moved the revision already; only
  // the difference is compared at the end.
  std::string revision_before = column("SELECT CAST(revision AS TEXT) FROM workspace_facts_revision");

  auto store = open_workspace_store(db(), scripts_);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->schema_backup_path);
  // The backup is a folder, and the copy inside keeps the database's own file name. It must still
  // hold version 22 and the draft with its original key order and spacing.
  auto backup = Connection::open(*store->schema_backup_path / "vessamond.sqlite3");
  ASSERT_TRUE(backup);
  EXPECT_EQ(query_i64(*backup, "SELECT version FROM schema_info LIMIT 1"), 22);
  EXPECT_EQ(query_text(*backup, "SELECT draft_json FROM custom_operation_assets"), kCustomOperationDraft);

  auto conn = open_store_connection(*store);
  ASSERT_TRUE(conn);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM schema_info WHERE version=" + std::to_string(kSchemaVersion)), 2);

  // Rewritten documents are compact with keys in byte order.
  EXPECT_EQ(query_text(*conn, "SELECT draft_json FROM custom_operation_assets"),
            R"({"id":"op1","interpreter":"bash","name":"x","script":")" + ref("echo bash", "script.bash") + R"("})");
  // The new text sorts the keys at each level, so "inputs" now precedes "operation_id". The
  // content becomes script.sh despite "python3", since that interpreter value sits inside an
  // object.
  EXPECT_EQ(query_text(*conn, "SELECT draft_json FROM case_assets WHERE id='c1'"),
            R"({"graph":{"nodes":[{"id":"n1","kind":{"operation":{"inputs":{"content":{"source":"constant",)"
            R"("value":{"type":"string","value":")" +
                ref("echo case", "script.sh") +
                R"("}},"interpreter":{"source":"constant","value":{"type":"string","value":"python3"}}},)"
                R"("operation_id":"script.execute","version":1},"type":"operation"}}]}})");
  // The same texts give the same references wherever they occur.
  EXPECT_EQ(query_text(*conn, "SELECT snapshot_json FROM case_versions"),
            R"({"case_definition":{"inputs":{"content":{"value":{"value":")" + ref("echo case", "script.sh") +
                R"("}}},"operation_id":"script.execute"},"custom_operations":[{"interpreter":"bash","script":")" +
                ref("echo bash", "script.bash") + R"("}]})");
  EXPECT_EQ(query_text(*conn, "SELECT plan_json FROM execution_plans"),
            R"({"scenario":{"cases":[{"custom_operations":[{"interpreter":"python3","script":")" +
                ref("import sys", "script.py") + R"("}]}]}})");
  // The plan's text has changed but its key has not: rows that refer to a plan by this hash must
  // still find it, so the upgrade must not compute it again.
  EXPECT_EQ(query_text(*conn, "SELECT plan_hash FROM execution_plans"), "h");
  EXPECT_EQ(query_text(*conn, "SELECT snapshot_json FROM test_sessions"),
            R"({"rounds":[{"step":{"inputs":{"content":{"value":{"value":")" + ref("process.exit", "script.js") +
                R"("}},"interpreter":"node"},"operation_id":"script.execute"}}]})");
  // Nothing to replace: the text stays byte for byte.
  EXPECT_EQ(query_text(*conn, "SELECT draft_json FROM scenario_assets"), kNothingToReplace);

  // The references are built with the file name "x", which the upgrade did not use for these
  // texts. Reading them back therefore shows that the lookup goes by the hash and not by the name.
  for (const char* text : {"echo bash", "echo case", "import sys", "process.exit"}) {
    EXPECT_EQ(read_script_asset(scripts_, ref(text, "x")).value_or("<missing>"), text);
  }
  // Three facts-table rows were rewritten (triggers fire on the upgrade too).
  EXPECT_EQ(query_i64(*conn, "SELECT revision FROM workspace_facts_revision"), std::stoll(revision_before) + 3);
}

// The backup folders of the database in `folder`, none of them partial.
std::vector<fs::path> backups_in(const fs::path& folder) {
  // Directory order is unspecified, so comparing two results of this function is meaningful while
  // there is at most one backup. A leftover .partial folder fails the test but is still returned
  // and counted.
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The prefix ends in "schema-backup-", which keeps out the database itself and the
    // schema-upgrade note that lies beside it.
    if (!name.starts_with("vessamond.sqlite3.schema-backup-")) continue;
    EXPECT_FALSE(name.ends_with(".partial")) << name;
    out.push_back(entry.path());
  }
  return out;
}

// An upgrade refused by the script store rolls back; every later start tries again against the
// one backup the first made, and the start that succeeds reports it.
TEST_F(MigrationTest, FailedUpgradeRollsBackAndKeepsItsOneBackup) {
  Fixture too_large;
  // One byte over the limit: the store accepts up to kMaxScriptBytes, so this is the smallest
  // script that must be refused.
  too_large.session = R"({"script":")" + std::string(kMaxScriptBytes + 1, 'x') + R"("})";
  write_v22_database(db(), too_large);
  // Repeated starts show that a failure leaves nothing behind to change the next one: same error,
  // version still 22, drafts unchanged and still a single backup. The two drafts checked contain
  // scripts that could be stored, so finding them inline shows that the whole upgrade was undone
  // and not just the refused row.
  for (int start = 0; start < 3; ++start) {
    auto store = open_workspace_store(db(), scripts_);
    ASSERT_FALSE(store) << start;
    EXPECT_EQ(store.error().kind(), StoreError::Kind::InvalidId) << start;
    EXPECT_EQ(store.error().message(), "stored identifier is invalid: script asset exceeds the 1 MiB limit");
    EXPECT_EQ(read_schema_version(db()).value(), 22) << start;
    EXPECT_EQ(column("SELECT draft_json FROM case_assets WHERE id='c1'"), kCaseDraft) << start;
    EXPECT_EQ(column("SELECT draft_json FROM custom_operation_assets"), kCustomOperationDraft) << start;
    EXPECT_EQ(backups_in(dir()).size(), 1u) << start;
  }
  const std::vector<fs::path> first = backups_in(dir());
  ASSERT_EQ(first.size(), 1u);
  // A backup folder removed by hand since is made again under its name.
  fs::remove_all(first.front());
  ASSERT_FALSE(open_workspace_store(db(), scripts_));
  // The comparison is of full paths, not counts. Getting the same folder name back after the
  // folder was deleted means the name is remembered somewhere outside that folder.
  EXPECT_EQ(backups_in(dir()), first);

  {
    // Replaces the oversized session with one that fits, inside its own block so that the
    // connection is closed before the next start.
    auto conn = Connection::open(db());
    ASSERT_TRUE(conn->execute("UPDATE test_sessions SET snapshot_json=?1", kSession));
  }
  auto store = open_workspace_store(db(), scripts_);
  ASSERT_TRUE(store) << store.error().message();
  // The successful start did not choose this backup's name itself, yet it must report the path,
  // since the earlier starts failed and could not hand it to their callers.
  EXPECT_EQ(store->schema_backup_path, first.front());
  EXPECT_EQ(read_schema_version(db()).value(), kSchemaVersion);
  // The note has to be gone once the upgrade is complete, as a remaining one would tie a later
  // upgrade to this old backup.
  EXPECT_FALSE(fs::exists(dir() / "vessamond.sqlite3.schema-upgrade"));
  auto backup = Connection::open(first.front() / "vessamond.sqlite3");
  EXPECT_EQ(query_i64(*backup, "SELECT version FROM schema_info LIMIT 1"), 22);
}

// A version 22 value that is not text or not JSON stays as it was, for the readers to name;
// the rest is upgraded.
TEST_F(MigrationTest, Version22LeavesValuesItCannotReadToTheReaders) {
  Fixture bad_json;
  // Cut off in the middle of an array, so parsing fails.
  bad_json.session = R"({"rounds": [)";
  write_v22_database(db(), bad_json);
  {
    auto conn = Connection::open(db());
    // The cast keeps the bytes and changes just the storage type. The document would be readable
    // JSON with a script in it, but as a blob it must be left as it is.
    ASSERT_TRUE(conn->execute("UPDATE case_assets SET draft_json=CAST(?1 AS BLOB) WHERE id='c1'", kCaseDraft));
    // The reverse case: the column type is text, but the byte ff cannot occur in UTF-8. The check
    // below uses hex() so that the bytes are compared without passing through text handling.
    ASSERT_TRUE(conn->execute("UPDATE scenario_assets SET draft_json=CAST(x'7bff7d' AS TEXT)"));
  }
  auto store = open_workspace_store(db(), scripts_);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(read_schema_version(db()).value(), kSchemaVersion);
  EXPECT_EQ(backups_in(dir()).size(), 1u);
  EXPECT_EQ(column("SELECT snapshot_json FROM test_sessions"), bad_json.session);
  EXPECT_EQ(column("SELECT typeof(draft_json) FROM case_assets WHERE id='c1'"), "blob");
  EXPECT_EQ(column("SELECT hex(draft_json) FROM scenario_assets"), "7BFF7D");
  EXPECT_EQ(column("SELECT draft_json FROM custom_operation_assets"),
            R"({"id":"op1","interpreter":"bash","name":"x","script":")" + ref("echo bash", "script.bash") + R"("})");
}

// Calls the document walk directly, with no database, to pin down what counts as an inline script.
TEST_F(MigrationTest, WalkLeavesNonScriptsAlone) {
  struct Case {
    std::string document;
    bool changed;
  };
  // The reference prefix alone is enough to leave a value untouched, even if the rest cannot be
  // parsed. The operation id must match exactly ("script.executed" does not), its content must be
  // nested as value.value, and its inputs must be an object. A "script" string is found at any
  // depth tried here, through arrays and unrelated keys, and an interpreter that is not a string
  // does not prevent the move.
  const Case cases[] = {
      {R"({"script":"","interpreter":"bash"})", false},
      {R"({"script":null})", false},
      {R"({"script":["echo"]})", false},
      {R"({"script":"@vessamond-script:not-even-parseable"})", false},
      {R"({"operation_id":"script.executed","inputs":{"content":{"value":{"value":"x"}}}})", false},
      {R"({"operation_id":"script.execute","inputs":{"content":{"value":"x"}}})", false},
      {R"({"operation_id":"script.execute","inputs":[{"content":{"value":{"value":"x"}}}]})", false},
      {R"([[{"wrapper":{"script":"echo deep"}}]])", true},
      {R"({"script":"echo a","interpreter":7})", true},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.document);
    ASSERT_TRUE(value) << c.document;
    // The walk edits the value in place, so a copy is needed to show that a result of false also
    // means nothing was altered.
    json::Value before = *value;
    auto changed = externalize_inline_scripts(*value, scripts_);
    ASSERT_TRUE(changed) << c.document;
    EXPECT_EQ(*changed, c.changed) << c.document;
    if (!c.changed) {
      EXPECT_EQ(*value, before) << c.document;
    }
  }
  // A number as interpreter is handled like an absent one and gives the fallback script.sh.
  auto numeric = json::parse(R"({"script":"echo a","interpreter":7})").value();
  ASSERT_TRUE(externalize_inline_scripts(numeric, scripts_));
  EXPECT_EQ(numeric.find("script")->as_string(), ref("echo a", "script.sh"));
}

// The match is exact and case-sensitive: "Python3" and the empty name both end at script.sh, as
// does "shell".
TEST(ScriptFileNameForInterpreterTest, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"python3", "script.py"}, {"bash", "script.bash"},  {"node", "script.js"},
      {"shell", "script.sh"},   {"Python3", "script.sh"}, {"", "script.sh"},
  };
  for (auto [interpreter, file] : cases) EXPECT_EQ(script_file_name_for_interpreter(interpreter), file) << interpreter;
}

// Before version 24 an execution's evidence and its case records' operations lived inside their
// documents: the upgrade moves them into rows, and the execution reads back as it was.
TEST_F(MigrationTest, Version23MovesEvidenceAndOperationsIntoRowsAndReadsBackTheSame) {
  // An execution is kept in two forms, the public one and a runtime one that may hold more. The
  // two are made to differ in cursor, evidence and operations, so a mix-up of the forms during the
  // upgrade would show when they are loaded again.
  const model::ExecutionSnapshot shown = testing::execution(testing::kExecA);
  model::ExecutionSnapshot runtime = shown;
  runtime.cursor.case_node_id = "runtime-node";
  auto file = runtime.evidence.front();
  // The second evidence item needs an id of its own, being otherwise a copy of the first. This
  // gives one public row against two runtime rows.
  file.id = Uuid::new_v4();
  runtime.evidence.push_back(file);
  runtime.cases[0].operations.push_back(runtime.cases[0].operations.front());
  // The attempt number is what tells the copied operation from the original, so both must survive
  // as separate rows.
  runtime.cases[0].operations.back().attempt = 2;
  {
    auto conn = Connection::open(db());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->pragma_update("journal_mode", "WAL"));
    ASSERT_TRUE(conn->execute_batch(schema_sql()));
    // Removing the tables that later versions added turns the current schema back into a version
    // 23 layout, which forces the upgrade to create them itself.
    ASSERT_TRUE(
        conn->execute_batch("DROP TABLE case_operations; DROP TABLE execution_evidence; DROP TABLE case_path_nodes;"
                            "INSERT INTO schema_info (version) VALUES (23)"));
    // Both states are stored without the plan, which has its own row. The hash is taken from the
    // very text being stored, and the execution rows refer to the plan by it.
    const std::string plan = model::serialize_execution_plan(model::execution_plan_from_snapshot(shown));
    ASSERT_TRUE(
        conn->execute("INSERT INTO execution_plans VALUES (?1, ?2, 't')", model::execution_plan_hash(plan), plan));
    const std::string id = shown.id.to_string();
    ASSERT_TRUE(
        conn->execute("INSERT INTO executions VALUES (?1, ?2, NULL, 's', '1', 'waitingmanual', 7, ?3, 't', 't')", id,
                      model::execution_plan_hash(plan),
                      model::serialize_execution_state(model::execution_state_from_snapshot(shown))));
    ASSERT_TRUE(conn->execute("INSERT INTO execution_runtime_states VALUES (?1, ?2, 't')", id,
                              model::serialize_execution_state(model::execution_state_from_snapshot(runtime))));
    ASSERT_TRUE(conn->execute("INSERT INTO case_results VALUES (?1, ?2, ?3, ?4, 't')", id, shown.cases[0].instance_id,
                              json::to_json(shown.cases[0]), json::to_json(runtime.cases[0])));
    // The second case has no runtime record. The upgrade must accept the NULL and make no runtime
    // rows for it, which is why the runtime count below uses cases[0] alone while the public count
    // adds both cases.
    ASSERT_TRUE(conn->execute("INSERT INTO case_results VALUES (?1, ?2, ?3, NULL, 't')", id, shown.cases[1].instance_id,
                              json::to_json(shown.cases[1])));
    // A document that cannot be read stays as it is.
    ASSERT_TRUE(conn->execute(
        "INSERT INTO executions VALUES (?1, ?2, NULL, 's', '1', 'running', 1, '{\"evidence\":[1', 't', 't')",
        std::string(testing::kExecB), model::execution_plan_hash(plan)));
  }

  auto store = open_workspace_store(db(), scripts_);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->schema_backup_path);
  auto backup = Connection::open(*store->schema_backup_path / "vessamond.sqlite3");
  EXPECT_EQ(query_i64(*backup, "SELECT version FROM schema_info"), 23);

  auto conn = open_store_connection(*store);
  EXPECT_EQ(query_i64(*conn, "SELECT version FROM schema_info"), kSchemaVersion);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM execution_evidence WHERE form='public'"), 1);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM execution_evidence WHERE form='runtime'"), 2);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM case_operations WHERE form='runtime'"),
            static_cast<std::int64_t>(runtime.cases[0].operations.size()));
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM case_operations WHERE form='public'"),
            static_cast<std::int64_t>(shown.cases[0].operations.size() + shown.cases[1].operations.size()));
  EXPECT_EQ(query_text(*conn, "SELECT snapshot_json FROM executions WHERE id='" + std::string(testing::kExecB) + "'"),
            R"({"evidence":[1)");
  auto loaded = load_stored_execution(*store, shown.id);
  // Two things are checked: that the load succeeded, and that it found an execution. A missing
  // execution would be a success holding nothing.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, shown);
  auto loaded_runtime = load_stored_execution_runtime(*store, shown.id);
  ASSERT_TRUE(loaded_runtime && *loaded_runtime);
  EXPECT_EQ(**loaded_runtime, runtime);
}

// A version 23 file with one row the upgrade cannot read: start-up upgrades the rest, and
// the readers name the row as they do in a version 24 file.
TEST_F(MigrationTest, Version23UpgradeLeavesRowsItCannotReadToTheReaders) {
  const std::string a(testing::kExecA);
  // The name doubles as the folder of the case's database, so it must be unique within the table.
  // In named, "" and nullopt differ: "" expects one skipped row whose id is empty, nullopt expects
  // no skipped row.
  struct Case {
    std::string name;
    std::string damage;
    std::optional<std::string> named;  // the listing's skipped row (an id that is not text: ""), if any
  };
  const Case cases[] = {
      {"execution id null", "UPDATE executions SET id=NULL WHERE id='" + a + "'", ""},
      // A blob id is named by its bytes, so its delete can reach it.
      {"execution id blob", "UPDATE executions SET id=CAST(id AS BLOB) WHERE id='" + a + "'", a},
      {"case instance id blob",
       "UPDATE case_results SET case_instance_id=CAST(case_instance_id AS BLOB) WHERE execution_id='" + a + "'", a},
      {"case execution id blob",
       "UPDATE case_results SET execution_id=CAST(execution_id AS BLOB) WHERE execution_id='" + a + "'", std::nullopt},
      {"runtime state key blob",
       "UPDATE execution_runtime_states SET execution_id=CAST(execution_id AS BLOB) WHERE execution_id='" + a + "'",
       std::nullopt},
      {"state not json", "UPDATE executions SET snapshot_json='{' WHERE id='" + a + "'", a},
      {"case record not json", "UPDATE case_results SET public_json='[' WHERE execution_id='" + a + "'", a},
  };
  const model::ExecutionSnapshot shown = testing::execution(testing::kExecA);
  model::ExecutionSnapshot runtime = shown;
  runtime.cursor.case_node_id = "runtime-node";
  const model::ExecutionSnapshot other = testing::execution(testing::kExecB, "2026-01-02T00:00:00Z");
  for (const Case& c : cases) {
    const fs::path path = dir() / c.name / "vessamond.sqlite3";
    fs::create_directories(path.parent_path());
    {
      // Creates the database in the current layout and saves through the normal code. The block
      // then closes it before the file is taken back to version 23.
      auto made = open_workspace_database(path);
      ASSERT_TRUE(made);
      ASSERT_TRUE(save_execution_state(*made, shown, &runtime));
      ASSERT_TRUE(save_execution_state(*made, other, nullptr));
    }
    test_support::write_back_to_version_23(path);
    {
      // The damage comes after the step back to version 23, so that the upgrade is the first to
      // meet it.
      auto conn = Connection::open(path);
      ASSERT_TRUE(conn->execute_batch(c.damage)) << c.name;
    }

    auto store = open_workspace_store(path, scripts_);
    ASSERT_TRUE(store) << c.name << ": " << store.error().message();
    EXPECT_EQ(read_schema_version(path).value(), kSchemaVersion) << c.name;
    EXPECT_EQ(backups_in(path.parent_path()).size(), 1u) << c.name;
    // The undamaged execution must come through whole, whatever happened to its neighbour.
    auto loaded = load_stored_execution(*store, other.id);
    ASSERT_TRUE(loaded && *loaded) << c.name;
    EXPECT_EQ(**loaded, other) << c.name;
    SkippedRows skipped;
    // The limit of 100 is far above the two executions present, so it cannot be the reason for a
    // row being absent from the listing.
    auto listed = list_executions(*store, 100, &skipped);
    ASSERT_TRUE(listed) << c.name << ": " << listed.error().message();
    std::vector<std::string> named;
    for (const auto& row : skipped) named.push_back(row.id);
    // Comparing whole lists also catches a damaged row that is reported twice or a healthy one
    // that is reported at all.
    EXPECT_EQ(named, c.named ? std::vector{*c.named} : std::vector<std::string>{}) << c.name;
    // Nothing is left to upgrade: the next start opens the file as it is.
    auto again = open_workspace_store(path, scripts_);
    ASSERT_TRUE(again) << c.name;
    EXPECT_FALSE(again->schema_backup_path) << c.name;
    EXPECT_EQ(backups_in(path.parent_path()).size(), 1u) << c.name;
  }
}

// Before version 25 a case record's path lived inside its document: the upgrade moves each
// form's path into rows, and the execution reads back as it was.
TEST_F(MigrationTest, Version24MovesCasePathsIntoRowsAndReadsBackTheSame) {
  const model::ExecutionSnapshot shown = testing::execution(testing::kExecA);
  model::ExecutionSnapshot runtime = shown;
  // The extra node exists in the runtime form alone, so the two paths have different lengths and
  // cannot stand in for each other.
  runtime.cases[0].execution_path.push_back("runtime-only");
  const model::ExecutionSnapshot other = testing::execution(testing::kExecB, "2026-01-02T00:00:00Z");
  {
    auto made = open_workspace_database(db());
    ASSERT_TRUE(made);
    ASSERT_TRUE(save_execution_state(*made, shown, &runtime));
    ASSERT_TRUE(save_execution_state(*made, other, nullptr));
  }
  test_support::write_back_to_version_24(db());
  {
    auto conn = Connection::open(db());
    // Confirms that the step back to version 24 really put the path into the document; otherwise
    // the upgrade would have nothing to move and the test would prove little. Index 2 is the third
    // node, the one added above.
    EXPECT_EQ(query_text(*conn, "SELECT runtime_json->>'$.execution_path[2]' FROM case_results WHERE execution_id='" +
                                    std::string(testing::kExecA) + "' AND case_instance_id='case-a'"),
              "runtime-only");
    // A record that cannot be read keeps its text, for the readers to name.
    ASSERT_TRUE(
        conn->execute("UPDATE case_results SET public_json='[' WHERE execution_id=?1 AND case_instance_id='case-b'",
                      std::string(testing::kExecB)));
  }

  auto store = open_workspace_store(db(), scripts_);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->schema_backup_path);
  auto backup = Connection::open(*store->schema_backup_path / "vessamond.sqlite3");
  EXPECT_EQ(query_i64(*backup, "SELECT version FROM schema_info"), 24);
  auto conn = open_store_connection(*store);
  EXPECT_EQ(query_i64(*conn, "SELECT version FROM schema_info"), kSchemaVersion);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM sqlite_master WHERE name='operation_attempts_started_idx'"), 1);
  EXPECT_EQ(query_i64(*conn, "SELECT count(*) FROM case_path_nodes WHERE form='runtime' AND case_instance_id='case-a'"),
            static_cast<std::int64_t>(runtime.cases[0].execution_path.size()));
  // json_valid keeps the damaged record out, because json_array_length raises an error on
  // malformed JSON. For a NULL runtime record or a missing path it gives NULL, which does not
  // count as greater than zero.
  EXPECT_EQ(query_i64(*conn,
                      "SELECT count(*) FROM case_results WHERE json_valid(public_json) AND "
                      "(json_array_length(public_json,'$.execution_path')>0 OR "
                      "json_array_length(runtime_json,'$.execution_path')>0)"),
            0);
  EXPECT_EQ(query_text(*conn, "SELECT public_json FROM case_results WHERE execution_id='" +
                                  std::string(testing::kExecB) + "' AND case_instance_id='case-b'"),
            "[");
  auto loaded = load_stored_execution(*store, shown.id);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, shown);
  auto loaded_runtime = load_stored_execution_runtime(*store, shown.id);
  ASSERT_TRUE(loaded_runtime && *loaded_runtime);
  EXPECT_EQ(**loaded_runtime, runtime);
  // One unreadable case record makes the load of its execution fail, rather than return the
  // execution with that case left out.
  EXPECT_FALSE(load_stored_execution(*store, other.id));
}

// Every table's rows as text, in a fixed order.
std::string table_rows(const fs::path& database) {
  // Gives a text that can be compared between two databases. Rows are sorted because a SELECT
  // without ORDER BY promises no order. Values are quoted and NULL is not, so the row (1, NULL)
  // becomes '1'|NULL| and differs from one holding the text NULL.
  auto conn = Connection::open(database);
  EXPECT_TRUE(conn);
  if (!conn) return {};
  std::vector<std::string> tables;
  {
    auto names = conn->prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    while (names->step().value_or(false)) tables.push_back(names->column_text(0).value_or(""));
  }
  std::string out;
  for (const std::string& table : tables) {
    auto stmt = conn->prepare("SELECT * FROM \"" + table + "\"");
    std::vector<std::string> rows;
    while (stmt->step().value_or(false)) {
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) {
        row += stmt->column_is_null(i) ? std::string("NULL") : "'" + stmt->column_bytes(i) + "'";
        row += '|';
      }
      rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    out += table + ":\n";
    for (const auto& row : rows) out += row + "\n";
  }
  return out;
}

// The hook lambda captures nothing, so its countdown and the path of its note live at namespace
// scope. They are set in the child after the fork, which leaves the parent's copies unchanged.
int steps_before_kill = 0;
fs::path kill_note;

// Runs a start in a child that is killed after the upgrade's `step`-th step to reach the disk
// (from 1), and names that step in "killed-at" beside the database; false when the start ended
// before it.
bool start_killed_at(const fs::path& database, int step) {
  // The start runs in a process of its own because SIGKILL cannot be caught: no destructor or
  // rollback code runs, and the files stay just as the last step left them.
  const pid_t pid = ::fork();
  if (pid == 0) {
    steps_before_kill = step;
    kill_note = database.parent_path() / "killed-at";
    // With step 3 the counter goes to 2 and 1 and returns, then reaches 0 at the third call, where
    // the step's name is written and the process killed. The name has to be written first, as
    // nothing runs after the signal.
    set_upgrade_step_hook([](std::string_view name) {
      if (--steps_before_kill > 0) return;
      (void)write_file_atomic(kill_note, name);
      ::raise(SIGKILL);
    });
    auto scripts = open_script_store(database.parent_path() / "scripts");
    // Exit status 0 is kept for a start that succeeded. _exit skips the exit handlers and static
    // destructors inherited from the parent, so the child does not run the test program's own
    // shutdown.
    const bool opened = scripts && open_workspace_store(database, *scripts).has_value();
    ::_exit(opened ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  // A child that was not killed must have finished its upgrade. Without this check a start that
  // simply failed would look like the end of the steps and stop the loop early.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << step;
  return false;
}

// A start killed at any step of an upgrade from 22, 23 or 24 (each sync, rename, commit and
// unlink), then a start to the end: one backup of the file as it was, no note, and the rows
// of a clean upgrade.
TEST_F(MigrationTest, AStartKilledAtAnyStepOfItsUpgradeIsFinishedByTheNext) {
  const fs::path v22 = dir() / "22" / "vessamond.sqlite3";
  const fs::path v23 = dir() / "23" / "vessamond.sqlite3";
  fs::create_directories(v22.parent_path());
  fs::create_directories(v23.parent_path());
  write_v22_database(v22);
  {
    auto made = open_workspace_database(v23);
    ASSERT_TRUE(made);
    const model::ExecutionSnapshot shown = testing::execution(testing::kExecA);
    model::ExecutionSnapshot runtime = shown;
    runtime.cursor.case_node_id = "runtime-node";
    ASSERT_TRUE(save_execution_state(*made, shown, &runtime));
  }
  const fs::path v24 = dir() / "24" / "vessamond.sqlite3";
  fs::create_directories(v24.parent_path());
  // The order matters: v23 is still in the current layout here, and both files are then taken back
  // separately to their own versions. The block above has released the database first, since this
  // copies the main file alone.
  fs::copy_file(v23, v24);
  test_support::write_back_to_version_24(v24);
  test_support::write_back_to_version_23(v23);

  for (const auto& [source, version] : {std::pair{v22, 22}, std::pair{v23, 23}, std::pair{v24, 24}}) {
    auto copy_into = [&](const std::string& name) {
      const fs::path database = dir() / name / "vessamond.sqlite3";
      fs::create_directories(database.parent_path());
      fs::copy_file(source, database);
      return database;
    };
    // An undisturbed upgrade of the same source provides the rows that the interrupted runs are
    // compared with. The comparison relies on the upgrade being repeatable: a current time or a
    // random id written into a row would make it fail.
    const fs::path clean = copy_into(std::to_string(version) + "-clean");
    ASSERT_TRUE(open_workspace_store(clean, scripts_));
    const std::string upgraded = table_rows(clean);

    // Declared outside the loop because its final value is checked afterwards. Each run starts
    // from a fresh copy, and the loop ends at the first step number the upgrade does not reach.
    int step = 1;
    for (;; ++step) {
      const std::string run = std::to_string(version) + "-killed-at-" + std::to_string(step);
      SCOPED_TRACE(run);
      const fs::path database = copy_into(run);
      if (!start_killed_at(database, step)) break;
      const std::string killed_at = read_all(database.parent_path() / "killed-at");
      SCOPED_TRACE(killed_at);
      // Opens the same script folder the killed child used, so scripts it had already stored are
      // met again by the second start.
      auto scripts = open_script_store(database.parent_path() / "scripts");
      auto store = open_workspace_store(database, *scripts);
      ASSERT_TRUE(store) << store.error().message();
      const auto backups = backups_in(database.parent_path());
      ASSERT_EQ(backups.size(), 1u);
      // The start that finishes the upgrade reports its backup; one killed after that is done.
      EXPECT_EQ(store->schema_backup_path, killed_at == "note removed" ? std::nullopt : std::optional(backups.front()));
      EXPECT_FALSE(fs::exists(database.parent_path() / "vessamond.sqlite3.schema-upgrade"));
      // Covers every table, so a row moved twice, or lost between two commits, would show up here.
      EXPECT_EQ(table_rows(database), upgraded);
      auto backup = Connection::open(backups.front() / "vessamond.sqlite3");
      EXPECT_EQ(query_i64(*backup, "SELECT version FROM schema_info LIMIT 1"), version);
    }
    // The note, the copies, their folder and its rename, the commits and the note's removal.
    EXPECT_GT(step, version == 24 ? 6 : 8) << version;
  }
}

class BackupTest : public testing::TempDirTest {
 protected:
  fs::path db() const { return dir() / "work.db"; }
};

// The content is not a SQLite file, which shows that the backup copies bytes and does not open the
// database.
TEST_F(BackupTest, CopiesTheFilesThatExist) {
  ASSERT_TRUE(write_file_atomic(db(), "main bytes"));
  auto only_main = backup_database_files(db());
  ASSERT_TRUE(only_main && *only_main);
  EXPECT_TRUE((*only_main)->filename().string().starts_with("work.db.schema-backup-"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(**only_main)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"work.db"});
  EXPECT_EQ(read_all(**only_main / "work.db"), "main bytes");
  fs::remove_all(**only_main);

  ASSERT_TRUE(write_file_atomic(dir() / "work.db-wal", "wal bytes"));
  ASSERT_TRUE(write_file_atomic(dir() / "work.db-shm", "shm bytes"));
  auto all = backup_database_files(db());
  ASSERT_TRUE(all && *all);
  EXPECT_EQ(read_all(**all / "work.db-wal"), "wal bytes");
  EXPECT_EQ(read_all(**all / "work.db-shm"), "shm bytes");
  EXPECT_EQ(read_all(db()), "main bytes");
}

TEST_F(BackupTest, MissingDatabaseMakesNoFolder) {
  // A missing database is not an error: the call succeeds and returns no path, and the directory
  // stays empty.
  auto none = backup_database_files(db());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(BackupTest, FailedCopyRemovesThePartialFolder) {
  ASSERT_TRUE(write_file_atomic(db(), "main bytes"));
  // A directory at the log's path exists, so it is not skipped as missing, but copying it as a
  // file fails. The failure is thus produced without depending on file permissions.
  fs::create_directory(dir() / "work.db-wal");  // cannot be copied as a file
  auto failed = backup_database_files(db());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Io);
  // The listing must show just the two inputs, so neither a finished backup folder nor a partial
  // one was left. It is sorted because directory order is unspecified.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"work.db", "work.db-wal"}));
  EXPECT_EQ(read_all(db()), "main bytes");
}

TEST_F(BackupTest, RemoveDeletesDatabaseAndLogs) {
  ASSERT_TRUE(write_file_atomic(db(), "main"));
  ASSERT_TRUE(write_file_atomic(dir() / "work.db-shm", "shm"));
  ASSERT_TRUE(write_file_atomic(dir() / "other", "keep"));
  // There is a -shm file but no -wal, so removal has to accept a missing companion, and it must
  // not touch an unrelated file in the same folder.
  ASSERT_TRUE(remove_database_files(db()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"other"});
  // Removing again, with nothing left to delete, still counts as success, so a caller may repeat
  // the call.
  EXPECT_TRUE(remove_database_files(db()));
}

}  // namespace
}  // namespace vessamond::store
