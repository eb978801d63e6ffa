// Workspaces with one damaged row, of the current schema or of version 23: start-up and the
// bootstrap answer, the row is named, the page's delete removes it, and a damaged library row
// refuses only the work that needs it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/graph_builders.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/schema_23.hpp"
#include "vessamond/test_support/temp_dir.hpp"
#include "vessamond/test_support/transfer_fixture.hpp"
#include "vessamond/transfer/package.hpp"

namespace vessamond::damaged_rows {
namespace {

namespace fs = std::filesystem;
using test_support::HarnessAnswer;
using test_support::IpcHarness;
using Object = json::Value::Object;
using Array = json::Value::Array;

// The leading digit tells the kinds apart: c for a case, d for a scenario, f for a rule, e for an
// execution. That digit is also the one letter in each id, so SQL's upper(id) changes nothing
// else, and kUpperRule is exactly what it makes of kRule.
constexpr std::string_view kCase = "c0000000-0000-4000-8000-000000000001";
constexpr std::string_view kScenario = "d0000000-0000-4000-8000-000000000001";
constexpr std::string_view kRule = "f0000000-0000-4000-8000-000000000001";
// A second rule id that fill_workspace never stores. Tests give it to an extra damaged row, or
// delete by it where no such row exists.
constexpr std::string_view kCopiedRule = "f0000000-0000-4000-8000-000000000002";
constexpr std::string_view kUpperRule = "F0000000-0000-4000-8000-000000000001";
constexpr std::string_view kExecution = "e0000000-0000-4000-8000-000000000001";
constexpr std::string_view kOtherExecution = "e0000000-0000-4000-8000-000000000002";
constexpr std::string_view kSf1 = "SF-000001-000001";
constexpr std::string_view kSf2 = "SF-000001-000002";
constexpr std::string_view kSf3 = "SF-000001-000003";
// No row of fill_workspace has this id, so a damaged SF row can be added under it while the three
// sound SFs stay as they are.
constexpr std::string_view kStraySf = "SF-000001-000009";

// A string_view neither converts to std::string by itself nor joins to one with +, so the ids pass
// through here wherever SQL, JSON or an expected name is put together.
std::string s(std::string_view text) { return std::string(text); }

// The name is built from the id and the two times are equal and fixed, so repeated calls for one
// id give the same definition. Other fields keep their defaults.
model::StoredSfDefinition sf(std::string_view id) {
  model::StoredSfDefinition out;
  out.sf_id = s(id);
  out.name = "SF " + out.sf_id;
  out.created_at = out.updated_at = "2026-01-01T00:00:00+00:00";
  return out;
}

// A case draft, a scenario draft, a feature, three SFs with a rule between the first and the
// third, and two completed executions with a session each and their case records.
void fill_workspace(const fs::path& data) {
  // The ASSERT macros need a function that returns void, and a failure returns only from here: the
  // calling test runs on with a half-filled workspace. The library rows are written through db
  // first, then a connection of its own writes the executions.
  const store::WorkspaceStore db = test_support::open_harness_workspace(data);
  auto a_case = model::new_case_definition("核例");
  a_case.id = *parse_uuid(kCase);
  ASSERT_TRUE(store::save_case_draft(db, a_case, "2026-01-02T00:00:00Z"));
  auto scenario = model::new_scenario_definition("场景");
  scenario.id = *parse_uuid(kScenario);
  ASSERT_TRUE(store::save_scenario_draft(db, scenario, "2026-01-02T00:00:00Z"));
  ASSERT_TRUE(store::upsert_project_feature(db, {.key = "feature_a",
                                                 .name = "五G",
                                                 .description = "",
                                                 .created_at = "2026-01-01T00:00:00Z",
                                                 .updated_at = "2026-01-01T00:00:00Z"}));
  for (std::string_view id : {kSf1, kSf2, kSf3}) ASSERT_TRUE(store::upsert_sf_definition(db, sf(id)));
  // The rule joins kSf1 and kSf3, which leaves the relations kSf1 with kSf2 and kSf2 with kSf3
  // free. Later tests put a damaged row on the first of these and create a sound rule on the
  // second.
  auto rule = test_support::transfer_fixture::rule({model::SfSf{s(kSf1), s(kSf3)}}, "互斥");
  rule.id = *parse_uuid(kRule);
  ASSERT_TRUE(store::upsert_compatibility_rule(db, rule));
  auto conn = store::open_store_connection(db);
  ASSERT_TRUE(conn);
  int second = 0;
  for (std::string_view id : {kExecution, kOtherExecution}) {
    model::ExecutionSnapshot execution = model::testing::sample_execution();
    execution.id = *parse_uuid(id);
    execution.status = model::ExecutionStatus::Completed;
    // The sample is turned into a finished run, so the manual task and the cursor are cleared
    // along with the change of status.
    execution.pending_manual_task.reset();
    execution.cursor = {};
    // The counter is raised before use: kExecution gets second 01 and kOtherExecution second 02,
    // so their times differ and the second one is the later. With a single digit appended, this
    // form holds for up to nine executions.
    execution.updated_at = "2026-01-03T00:00:0" + std::to_string(++second) + "Z";
    ASSERT_TRUE(store::save_full_execution_state(*conn, execution, nullptr));
  }
  // Runs after both executions are saved, since it works on what is stored. Each session ends up
  // under the same id as its execution, which is why the tests use kExecution for both.
  ASSERT_TRUE(store::migrate_historical_executions(db));
}

// Turns the notice of a bootstrap answer into entries such as "cases case-junk". A set makes the
// order of the rows irrelevant, and an answer without skipped_records counts as naming nothing. A
// row with an empty id gives the list name with a trailing space, as in "cases ", which the
// expected sets below spell the same way.
std::set<std::string> named(const HarnessAnswer& answer) {
  std::set<std::string> out;
  const json::Value* skipped = answer.value.find("skipped_records");
  if (skipped == nullptr) return out;
  for (const json::Value& row : skipped->as_array()) {
    out.insert(row.find("list")->as_string() + " " + row.find("id")->as_string());
  }
  return out;
}

// One delete command with the name and value of its argument. The value is the id just as the
// notice spells it, since the point is that the name shown is enough to remove the row.
struct Removal {
  std::string command;
  std::string argument;
  std::string id;
  std::string list = {};  // the list argument of a delete that takes one
};

// One way to spoil a freshly filled workspace. The SQL runs on the stored file before the harness
// opens it, and named is the whole set the notice must give, not a part of it.
struct Damage {
  std::string name;
  bool version_23;
  std::string sql;
  std::set<std::string> named;
  std::optional<Removal> removal;  // none: the page offers no delete for what is named
};

// Makes an SQL literal by adding the quotes and nothing more, so the text must hold no quote of
// its own. The fixture ids meet this; keys with quotes are written out in SQL by hand.
std::string of(std::string_view text) { return "'" + s(text) + "'"; }

TEST(DamagedRowsTest, EachDamagedRowIsNamedAndTheDeleteItIsOfferedRemovesIt) {
  // Damage in an execution's rows is expected to name two entries, the execution and the session
  // of the same id, while damage in the session row alone names just the session.
  const std::string exec = "executions " + s(kExecution);
  const std::string session = "sessions " + s(kExecution);
  // Shared by the cases that damage an execution. This one delete has to clear both entries,
  // because the answer after it must name nothing.
  const Removal drop_execution{"delete_damaged_execution", "executionId", s(kExecution)};
  // Starts with a space and its own WHERE, so it is appended straight to an UPDATE, and a further
  // condition such as AND position=0 can follow it.
  const std::string of_case_a = " WHERE execution_id=" + of(kExecution) + " AND case_instance_id='case-a'";
  // The workspace holds one case, one scenario, one feature and one rule, so an UPDATE without
  // WHERE hits a single row; SFs and executions need the WHERE. A lone '{' or '[' is JSON cut
  // short, while '{}' for the feature and '[]' for the session parse but lack what a definition or
  // a snapshot needs. Adding 1000 to position leaves the JSON readable and breaks only the
  // numbering, which is damage too.
  const Damage damages[] = {
      {"case draft",
       false,
       "UPDATE case_assets SET draft_json='{'",
       {"cases " + s(kCase)},
       Removal{"delete_case", "caseId", s(kCase)}},
      {"scenario draft",
       false,
       "UPDATE scenario_assets SET draft_json='['",
       {"scenarios " + s(kScenario)},
       Removal{"delete_scenario", "scenarioId", s(kScenario)}},
      // An asset under a key that is no UUID in its own text goes by that key.
      {"case draft under a key that is no UUID",
       false,
       "UPDATE case_assets SET id='case-junk',draft_json='{'",
       {"cases case-junk"},
       Removal{"delete_damaged_asset", "storedKey", "case-junk", "cases"}},
      {"case draft under its id in braces",
       false,
       "UPDATE case_assets SET id='{'||id||'}',draft_json='{'",
       {"cases {" + s(kCase) + "}"},
       Removal{"delete_damaged_asset", "storedKey", "{" + s(kCase) + "}", "cases"}},
      {"case draft under a key that is no UTF-8",
       false,
       "UPDATE case_assets SET id=CAST(X'FF' AS TEXT)",
       {"cases "},
       Removal{"delete_damaged_asset", "storedKey", "", "cases"}},
      {"scenario draft under its id in upper case",
       false,
       "UPDATE scenario_assets SET id=upper(id),draft_json='['",
       {"scenarios D0000000-0000-4000-8000-000000000001"},
       Removal{"delete_damaged_asset", "storedKey", "D0000000-0000-4000-8000-000000000001", "scenarios"}},
      {"scenario draft under a quoting key",
       false,
       "UPDATE scenario_assets SET id='x'' OR ''1''=''1',draft_json='['",
       {"scenarios x' OR '1'='1"},
       Removal{"delete_damaged_asset", "storedKey", "x' OR '1'='1", "scenarios"}},
      {"feature",
       false,
       "UPDATE project_feature_specs SET definition_json='{}'",
       {"project_features feature_a"},
       Removal{"delete_project_feature", "key", "feature_a"}},
      {"sf json",
       false,
       "UPDATE sf_definitions SET definition_json='' WHERE sf_id=" + of(kSf2),
       {"sf_definitions " + s(kSf2)},
       Removal{"delete_sf_definition", "sfId", s(kSf2)}},
      {"sf under another key",
       false,
       "INSERT INTO sf_definitions SELECT " + of(kStraySf) +
           ",definition_json,created_at,updated_at FROM sf_definitions WHERE sf_id=" + of(kSf2),
       {"sf_definitions " + s(kStraySf)},
       Removal{"delete_sf_definition", "sfId", s(kStraySf)}},
      // A key that is no text (or no UTF-8) is named empty, and the empty key removes it.
      {"sf under a key that is no UTF-8",
       false,
       "INSERT INTO sf_definitions SELECT CAST(X'FF00' AS TEXT),definition_json,created_at,updated_at FROM "
       "sf_definitions WHERE sf_id=" +
           of(kSf2),
       {"sf_definitions "},
       Removal{"delete_sf_definition", "sfId", ""}},
      {"rule under a key that is no text",
       false,
       "UPDATE compatibility_rules SET id=CAST(id AS BLOB)",
       {"compatibility_rules "},
       Removal{"delete_damaged_compatibility_rule", "storedKey", ""}},
      {"rule json",
       false,
       "UPDATE compatibility_rules SET definition_json='['",
       {"compatibility_rules " + s(kRule)},
       Removal{"delete_compatibility_rule", "ruleId", s(kRule)}},
      {"rule under another id",
       false,
       "INSERT INTO compatibility_rules SELECT " + of(kCopiedRule) +
           ",'copy',definition_json,created_at,updated_at FROM compatibility_rules",
       {"compatibility_rules " + s(kCopiedRule)},
       Removal{"delete_compatibility_rule", "ruleId", s(kCopiedRule)}},
      // A rule row is reached by its UUID, whatever spelling its key has.
      {"rule under its own id in upper case",
       false,
       "UPDATE compatibility_rules SET id=upper(id)",
       {"compatibility_rules " + s(kUpperRule)},
       Removal{"delete_compatibility_rule", "ruleId", s(kUpperRule)}},
      // The notice's delete names a rule row by the key it is stored under, whatever it is.
      {"rule under a key that is no UUID",
       false,
       "UPDATE compatibility_rules SET id='rule-junk'",
       {"compatibility_rules rule-junk"},
       Removal{"delete_damaged_compatibility_rule", "storedKey", "rule-junk"}},
      {"rule under its id in braces",
       false,
       "UPDATE compatibility_rules SET id='{'||id||'}'",
       {"compatibility_rules {" + s(kRule) + "}"},
       Removal{"delete_damaged_compatibility_rule", "storedKey", "{" + s(kRule) + "}"}},
      {"rule under its id without hyphens",
       false,
       "UPDATE compatibility_rules SET id=replace(id,'-','')",
       {"compatibility_rules f0000000000040008000000000000001"},
       Removal{"delete_damaged_compatibility_rule", "storedKey", "f0000000000040008000000000000001"}},
      {"rule under its own id in upper case, by its stored key",
       false,
       "UPDATE compatibility_rules SET id=upper(id)",
       {"compatibility_rules " + s(kUpperRule)},
       Removal{"delete_damaged_compatibility_rule", "storedKey", s(kUpperRule)}},
      {"rule relation key of another relation",
       false,
       "UPDATE compatibility_rules SET relation_key='sf_sf:" + s(kSf1) + ":" + s(kSf2) + "'",
       {"compatibility_rules " + s(kRule)},
       Removal{"delete_compatibility_rule", "ruleId", s(kRule)}},
      {"execution state",
       false,
       "UPDATE executions SET snapshot_json='{' WHERE id=" + of(kExecution),
       {exec, session},
       drop_execution},
      {"case record", false, "UPDATE case_results SET public_json='['" + of_case_a, {exec, session}, drop_execution},
      {"evidence gap",
       false,
       "UPDATE execution_evidence SET position=position+1000 WHERE execution_id=" + of(kExecution),
       {exec, session},
       drop_execution},
      {"evidence json",
       false,
       "UPDATE execution_evidence SET artifact_json='{' WHERE execution_id=" + of(kExecution),
       {exec, session},
       drop_execution},
      {"operations gap",
       false,
       "UPDATE case_operations SET position=position+1000" + of_case_a,
       {exec, session},
       drop_execution},
      {"operation json",
       false,
       "UPDATE case_operations SET record_json='[' " + of_case_a + " AND position=0",
       {exec, session},
       drop_execution},
      {"session",
       false,
       "UPDATE test_sessions SET snapshot_json='[]' WHERE id=" + of(kExecution),
       {session},
       Removal{"delete_damaged_test_session", "sessionId", s(kExecution)}},
      {"version 23 case instance id",
       true,
       "UPDATE case_results SET case_instance_id=CAST(case_instance_id AS BLOB)" + of_case_a,
       {exec, session},
       drop_execution},
      {"version 23 execution state",
       true,
       "UPDATE executions SET snapshot_json='{' WHERE id=" + of(kExecution),
       {exec, session},
       drop_execution},
      {"version 23 case record",
       true,
       "UPDATE case_results SET public_json='{'" + of_case_a,
       {exec, session},
       drop_execution},
      // An id that is not text names no row a command can reach.
      {"version 23 execution id",
       true,
       "UPDATE executions SET id=NULL WHERE id=" + of(kExecution),
       {"executions ", session},
       std::nullopt},
  };
  // One folder serves the whole table, with a workspace below it for each damage. The damage's
  // name is the folder's name, so two entries of the same name would share a workspace.
  test_support::TempDir dir{"vessamond-damaged"};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const fs::path data = dir.path() / damage.name;
    fill_workspace(data);
    // Comes after the filling and before the damage: the fixture is written by the current store,
    // then taken back, and the SQL meets the tables of version 23. Start-up then finds the damage
    // in an old file.
    if (damage.version_23) test_support::write_back_to_version_23(data / store::kDatabaseFileName);
    {
      // The inner block closes this connection before the harness opens the same database.
      auto conn = store::Connection::open(data / store::kDatabaseFileName);
      ASSERT_TRUE(conn);
      auto damaged = conn->execute_batch(damage.sql);
      ASSERT_TRUE(damaged) << damaged.error().message();
    }
    IpcHarness h(test_support::isolated_harness_options(data, dir.path(), "/nonexistent"));
    // Start-up has to succeed with the damaged row in place, so the answer must be ok first and is
    // searched for names after that.
    const HarnessAnswer before = h.call("bootstrap_workspace", "{}");
    ASSERT_TRUE(before.ok) << before.line.substr(0, 300);
    // Sets are compared whole: a sound row named by mistake fails the test just as a damaged row
    // passed over does.
    EXPECT_EQ(named(before), damage.named);
    // The backup path is a string when the workspace was of version 23 and otherwise present but
    // not a string. The field must be in the answer either way, as the result of find is used
    // without a check.
    EXPECT_EQ(before.value.find("incompatible_backup_path")->is_string(), damage.version_23);
    // The other execution reads whole.
    const HarnessAnswer other = h.call("get_execution", R"({"executionId":")" + s(kOtherExecution) + "\"}");
    ASSERT_TRUE(other.ok) << other.line.substr(0, 300);
    EXPECT_EQ(other.value.find("evidence")->as_array().size(), 1u);
    // Skipped for the execution whose id is NULL, the one entry without a removal. For it the test
    // ends with the notice and the readable second execution.
    if (damage.removal) {
      const Removal& removal = *damage.removal;
      // The list argument is added only for a delete that takes one: the junk case key gives
      // storedKey "case-junk" with list "cases", while delete_case gets caseId alone. Building the
      // arguments as a JSON value also escapes keys that hold quotes or braces.
      Object args{{removal.argument, removal.id}};
      if (!removal.list.empty()) args.emplace("list", removal.list);
      const HarnessAnswer removed = h.call(removal.command, json::Value(std::move(args)).dump());
      ASSERT_TRUE(removed.ok) << removed.line;
      const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
      ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
      // The SF count checked next follows from the damage. "sf json" spoils one of the three
      // fixture SFs, so its delete leaves two. The other SF cases insert a fourth row, so deleting
      // it brings the count back to three, and damage elsewhere leaves three untouched.
      EXPECT_EQ(named(after), std::set<std::string>{});
      // A sound row of the same list stays.
      EXPECT_EQ(after.value.find("sf_definitions")->as_array().size(), damage.name == "sf json" ? 2u : 3u);
      EXPECT_FALSE(after.value.find("executions")->as_array().empty());
    }
    EXPECT_EQ(h.finish(), 0);
  }
}

// The tables that hold a session's or an execution's rows, each with the column of its key.
constexpr std::pair<std::string_view, std::string_view> kHistoryTables[] = {
    {"test_sessions", "id"},
    {"session_rounds", "session_id"},
    {"session_events", "session_id"},
    {"executions", "id"},
    {"execution_runtime_states", "execution_id"},
    {"case_results", "execution_id"},
    {"case_operations", "execution_id"},
    {"execution_evidence", "execution_id"},
    {"operation_attempts", "execution_id"},
    {"report_jobs", "execution_id"},
    {"execution_archives", "execution_id"},
};

// The search goes on behind the inserted text, so a replacement that itself holds the pattern is
// not expanded again: "@" replaced by "x@" turns "a@b" into "ax@b" and stops. The pattern must not
// be empty, as an empty one matches at each position.
std::string replaced(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every history row: table, then how many rows it holds under the other execution's key and
// under any other.
std::vector<std::string> history_rows(const fs::path& data) {
  // EXPECT is used here because ASSERT cannot be used in a function that returns a value.
  auto conn = store::Connection::open(data / store::kDatabaseFileName);
  EXPECT_TRUE(conn);
  std::vector<std::string> out;
  for (const auto& [table, column] : kHistoryTables) {
    // count() skips NULL. For a row of the other execution the comparison is 1, and 1 OR NULL is
    // 1, so it counts; for another key 0 OR NULL is NULL and it does not. A key that is itself
    // NULL is left out of the first number but stays in count(*).
    auto stmt = conn->prepare("SELECT count(" + s(column) + "=?1 OR NULL),count(*) FROM " + s(table));
    EXPECT_TRUE(stmt && stmt->bind(1, kOtherExecution) && stmt->step().value_or(false));
    // Gives lines such as "executions 1 of 2": one row of the other execution among two in all. A
    // column that cannot be read shows as -1. The deletion test below takes these lines apart at "
    // of " and at the last space, so the format must stay in step with it.
    out.push_back(s(table) + " " + std::to_string(stmt->column_i64(0).value_or(-1)) + " of " +
                  std::to_string(stmt->column_i64(1).value_or(-1)));
  }
  return out;
}

// A damaged session or execution stored under a key of each form is named by the notice under
// that key, and the delete the notice offers for that name removes every row stored under it
// and nothing else; a restart names nothing. "@" in a key stands for the row's own id.
TEST(DamagedRowsTest, ADamagedSessionOrExecutionUnderAnyKeyIsDeletedByTheKeyItIsNamedBy) {
  struct Key {
    std::string sql;    // the key the rows are stored under, as an SQL expression
    std::string named;  // the name the notice gives it
  };
  const std::string id = s(kExecution);
  // Between them the keys cover text that is no UUID, the same UUID in other spellings, a key that
  // would change a statement if it were pasted into SQL unquoted, and the empty key. The first
  // member is SQL and the second the plain text it yields, so the doubled quotes of one are single
  // in the other.
  const Key keys[] = {
      {"'hist-junk'", "hist-junk"},
      {"'{'||@||'}'", "{" + id + "}"},
      {"upper(@)", "E0000000-0000-4000-8000-000000000001"},
      {"replace(@,'-','')", "e0000000000040008000000000000001"},
      {"'urn:uuid:'||@", "urn:uuid:" + id},
      {"'x'' OR ''1''=''1'", "x' OR '1'='1"},
      {"''", ""},
  };
  // Keys the execution listing names by their bytes, the session listing with the empty id.
  const Key unreadable[] = {{"CAST(X'FF' AS TEXT)", "\xEF\xBF\xBD"}, {"X'6A756E6B'", "junk"}};
  // A way of re-keying rows, written with two marks: "@@" for the new key and "@" for the id the
  // rows have now. An entry of lists without a space is a list name that gets the key's name
  // added; one with a space is already a full name. Only the command and argument of removal are
  // read, the id comes from the key.
  struct Form {
    std::string name;
    std::string sql;  // re-keys the rows of kExecution (the session, the execution, or both)
    std::vector<std::string> lists;
    Removal removal;
  };
  // Collects the tables whose key column is execution_id. The executions table has its key in id,
  // and session_rounds is listed under session_id though it holds an execution_id too, so the
  // forms below re-key those two themselves.
  std::string execution_tables;
  for (const auto& [table, column] : kHistoryTables) {
    if (column == "execution_id")
      execution_tables += "UPDATE " + s(table) + " SET execution_id=@@ WHERE execution_id=@;";
  }
  // The first form moves a session and its rounds and events. The second moves an execution
  // together with the round that points to it, and the session keeps its id but is still named.
  // The third deletes the session's rows first, so the execution stands alone under its new key
  // and is the only thing named.
  const std::vector<Form> forms = {
      {"session",
       "UPDATE test_sessions SET id=@@,snapshot_json='[]' WHERE id=@;"
       "UPDATE session_rounds SET session_id=@@ WHERE session_id=@;"
       "UPDATE session_events SET session_id=@@ WHERE session_id=@;",
       {"sessions"},
       {"delete_damaged_test_session", "sessionId", ""}},
      {"round's execution",
       execution_tables + "UPDATE session_rounds SET execution_id=@@ WHERE execution_id=@;"
                          "UPDATE executions SET id=@@ WHERE id=@;",
       {"executions", "sessions " + id},
       {"delete_damaged_execution", "executionId", ""}},
      {"execution of no session",
       "DELETE FROM test_sessions WHERE id=@;DELETE FROM session_events WHERE session_id=@;"
       "DELETE FROM session_rounds WHERE session_id=@;" +
           execution_tables + "UPDATE executions SET id=@@ WHERE id=@;",
       {"executions"},
       {"delete_damaged_execution", "executionId", ""}},
  };
  test_support::TempDir dir{"vessamond-damaged-keys"};
  int n = 0;
  // Nine keys for each of three forms make 27 workspaces. They are numbered rather than named,
  // since the keys hold characters that do not suit a folder name.
  for (const Form& form : forms) {
    std::vector<Key> all(std::begin(keys), std::end(keys));
    // The two keys that are not proper text are added per form because the expected name depends
    // on the listing: empty for a session, the text made from the bytes for an execution.
    for (const Key& key : unreadable) all.push_back({key.sql, form.name == "session" ? "" : key.named});
    for (const Key& key : all) {
      SCOPED_TRACE(form.name + " under " + key.sql);
      const fs::path data = dir.path() / std::to_string(++n);
      fill_workspace(data);
      {
        auto conn = store::Connection::open(data / store::kDatabaseFileName);
        ASSERT_TRUE(conn);
        // The order of the replacements matters. The key's own "@" is filled in first, then "@@",
        // and the single "@" last; taken earlier, a single "@" would also match each half of "@@".
        // With the key upper(@), "SET id=@@ WHERE id=@" becomes "SET id=upper('e0…1') WHERE
        // id='e0…1'".
        const std::string sql =
            replaced(replaced(form.sql, "@@", replaced(key.sql, "@", of(kExecution))), "@", of(kExecution));
        auto damaged = conn->execute_batch("PRAGMA foreign_keys=OFF;" + sql);
        ASSERT_TRUE(damaged) << damaged.error().message();
      }
      std::set<std::string> named_rows;
      // For "hist-junk" in the second form this gives "executions hist-junk" and "sessions " with
      // the unchanged id of the session.
      for (const std::string& list : form.lists)
        named_rows.insert(list.find(' ') == std::string::npos ? list + " " + key.named : list);
      {
        IpcHarness h(test_support::isolated_harness_options(data, dir.path(), "/nonexistent"));
        const HarnessAnswer boot = h.call("bootstrap_workspace", "{}");
        ASSERT_TRUE(boot.ok) << boot.line.substr(0, 300);
        // Stops at a wrong notice, since the delete that follows uses the name the notice is
        // expected to have shown.
        ASSERT_EQ(named(boot), named_rows);
        // The start gave each execution its location row.
        const std::vector<std::string> before = history_rows(data);
        // Sends the name, not the SQL key. For a key that is no proper text the two differ, and
        // the delete has to find the row from the name alone.
        const HarnessAnswer removed =
            h.call(form.removal.command, json::Value(Object{{form.removal.argument, key.named}}).dump());
        EXPECT_TRUE(removed.ok) << removed.line;
        EXPECT_EQ(h.finish(), 0);
        // Only the other session's and execution's rows are left, all of them.
        std::vector<std::string> left;
        // The expected state is worked out from the counts before the delete. "case_results 2 of
        // 4" is cut to "case_results 2" and becomes "case_results 2 of 2": the other execution's
        // rows must all be there and be the only ones left.
        for (const std::string& row : before) {
          const std::string table_and_other = row.substr(0, row.find(" of "));
          left.push_back(table_and_other + " of " + table_and_other.substr(table_and_other.rfind(' ') + 1));
        }
        EXPECT_EQ(history_rows(data), left);
      }
      // A second start on the same file shows that the delete is lasting and that the start itself
      // brings no damaged row back. One execution and one session remain, the pair of
      // kOtherExecution.
      IpcHarness restarted(test_support::isolated_harness_options(data, dir.path(), "/nonexistent"));
      const HarnessAnswer after = restarted.call("bootstrap_workspace", "{}");
      ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
      EXPECT_EQ(named(after), std::set<std::string>{});
      EXPECT_EQ(after.value.find("executions")->as_array().size(), 1u);
      EXPECT_EQ(after.value.find("sessions")->as_array().size(), 1u);
      EXPECT_EQ(restarted.finish(), 0);
    }
  }
}

// The folder of an execution deleted by a key that is not its UUID's own text goes only when its
// location row names it below the archive root now set, by plain names, under the name of the
// id the key spells; any other stays, and the answer names it.
TEST(DamagedRowsTest, AFolderOfAnExecutionDeletedByItsStoredKeyGoesOnlyWhenItIsProvedItsOwn) {
  // One execution row under a changed key, with a location row that gives a root and a path below
  // it. The archive root in force is the folder "archive" in each case, so another value of root
  // means the row points outside it.
  struct Case {
    std::string key;  // SQL; "@" is the execution's own id
    std::string named;
    std::string root;  // below the test folder
    std::string relative;
    std::string kept;  // why the folder stays; empty: it goes
  };
  // The part after the underscore is the first eight digits of kExecution, and the part before it
  // agrees with the time fill_workspace gives that execution. The last case ends in f0000000
  // instead and so does not match the id.
  const std::string folder = "20260103-000001_e0000000";
  // In the first two cases the key is another spelling of the execution's UUID and the folder
  // goes. The others each break one condition: the key is no UUID, the path climbs through "..",
  // the recorded root is not the one set, or the folder name carries another id. The Chinese text
  // is the part of the answer that states that reason.
  const Case cases[] = {
      {"upper(@)", "E0000000-0000-4000-8000-000000000001", "archive", folder, ""},
      {"'{'||@||'}'", "{" + s(kExecution) + "}", "archive", "2026/" + folder, ""},
      {"'hist-junk'", "hist-junk", "archive", folder, "执行记录的标识不是 UUID"},
      {"upper(@)", "E0000000-0000-4000-8000-000000000001", "archive", "../outside/" + folder, "上级目录"},
      {"upper(@)", "E0000000-0000-4000-8000-000000000001", "elsewhere", folder, "不在当前证据目录下"},
      {"upper(@)", "E0000000-0000-4000-8000-000000000001", "archive", "20260103-000001_f0000000", "证据目录名称"},
  };
  test_support::TempDir dir{"vessamond-damaged-folders"};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.root + "/" + c.relative);
    // Each case has a base folder of its own, so the search for staged leftovers at the end sees
    // only what this case made.
    const fs::path base = dir.path() / std::to_string(++n);
    const fs::path data = base / "data";
    fill_workspace(data);
    const fs::path root = base / c.root;
    // For the path with ".." this leads out of the archive to base/outside, so the folder really
    // exists there and its survival means something.
    const fs::path victim = root / c.relative;
    fs::create_directories(victim / "evidence");
    std::ofstream(victim / "evidence" / "kept.txt") << "evidence";
    {
      const store::WorkspaceStore db = test_support::open_harness_workspace(data);
      // Set to "archive" whatever the case's root is; the location row written below keeps the
      // case's own root.
      ASSERT_TRUE(store::save_archive_root(db, base / "archive", "2026-01-03T00:00:00Z"));
    }
    {
      auto conn = store::Connection::open(data / store::kDatabaseFileName);
      ASSERT_TRUE(conn);
      // The key is filled in before it is joined into the statements. Since no "@" is left in it,
      // the single replacement at the end is enough and the "@@" mark is not needed here.
      const std::string key = replaced(c.key, "@", of(kExecution));
      std::string sql = "PRAGMA foreign_keys=OFF;";
      for (const auto& [table, column] : kHistoryTables) {
        if (column == "execution_id")
          sql += "UPDATE " + s(table) + " SET execution_id=" + key + " WHERE execution_id=@;";
      }
      sql += "UPDATE session_rounds SET execution_id=" + key + " WHERE execution_id=@;UPDATE executions SET id=" + key +
             " WHERE id=@;";
      sql = replaced(sql, "@", of(kExecution));
      ASSERT_TRUE(conn->execute_batch(sql));
      // Picks the re-keyed row as the one that is not kOtherExecution and copies its id from the
      // table, so the location row has exactly the stored key, in whatever form it is. This must
      // follow the UPDATEs; before them it would copy the old id.
      ASSERT_TRUE(conn->execute(
          "INSERT INTO execution_archives(execution_id,root_path,relative_path,created_at) "
          "SELECT id,?1,?2,'t' FROM executions WHERE rowid=(SELECT max(rowid) FROM executions WHERE id<>?3)",
          root.string(), c.relative, s(kOtherExecution)));
    }
    IpcHarness h(test_support::isolated_harness_options(data, base, "/nonexistent"));
    ASSERT_EQ(named(h.call("bootstrap_workspace", "{}")),
              (std::set<std::string>{"executions " + c.named, "sessions " + s(kExecution)}));
    const HarnessAnswer removed =
        h.call("delete_damaged_execution", json::Value(Object{{"executionId", c.named}}).dump());
    // A kept folder is answered as an error that gives the reason, yet the rows are gone all the
    // same: the bootstrap call after this must name nothing in either branch. The file inside is
    // checked, not just the folder, so a folder that was emptied would fail.
    if (c.kept.empty()) {
      EXPECT_TRUE(removed.ok) << removed.line;
      EXPECT_FALSE(fs::exists(victim));
    } else {
      EXPECT_EQ(removed.error_code(), "archive_folder_kept") << removed.line;
      EXPECT_NE(removed.error_text().find(c.kept), std::string::npos) << removed.line;
      EXPECT_TRUE(fs::exists(victim / "evidence" / "kept.txt"));
    }
    EXPECT_EQ(named(h.call("bootstrap_workspace", "{}")), std::set<std::string>{});
    EXPECT_EQ(h.finish(), 0);
    // Nothing is left staged beside it.
    for (const auto& entry : fs::recursive_directory_iterator(base))
      EXPECT_EQ(entry.path().filename().string().find(".vessamond-deleting-"), std::string::npos) << entry.path();
  }
}

// The id is looked for with a space before it and the words for "cannot be read" behind it, so a
// longer id that merely contains it does not match. The refusal must also be marked as not worth
// retrying, since the same call would meet the same row.
void expect_damaged(const HarnessAnswer& answer, std::string_view id) {
  ASSERT_FALSE(answer.ok) << answer.line;
  EXPECT_EQ(answer.error_code(), "damaged_record") << answer.line;
  EXPECT_NE(answer.error_text().find(" " + s(id) + " 无法读取"), std::string::npos) << answer.line;
  EXPECT_FALSE(answer.value.find("retryable")->as_bool()) << answer.line;
}

// A damaged SF row and a damaged rule row: every piece of work that does not read them goes
// on; work that needs one is refused, naming it, not to be retried.
TEST(DamagedRowsTest, ADamagedLibraryRowRefusesOnlyTheWorkThatNeedsIt) {
  test_support::TempDir dir{"vessamond-damaged-library"};
  const fs::path data = dir.path() / "data";
  fill_workspace(data);
  // The relation of kSf1 and kSf2, which no sound rule holds. The damaged rule's key column gets
  // it, so work on this relation meets that row although its JSON cannot be read.
  const std::string related_key = "sf_sf:" + s(kSf1) + ":" + s(kSf2);
  {
    auto conn = store::Connection::open(data / store::kDatabaseFileName);
    ASSERT_TRUE(conn);
    // Both damaged rows are added beside the sound ones, so a refusal below comes from the added
    // row and not from a fixture row that has gone missing.
    ASSERT_TRUE(conn->execute(
        "INSERT INTO sf_definitions VALUES (?1,'{','2026-01-01T00:00:00Z','2026-01-01T00:00:00Z')", s(kStraySf)));
    ASSERT_TRUE(conn->execute(
        "INSERT INTO compatibility_rules VALUES (?1,?2,'[','2026-01-01T00:00:00Z','2026-01-01T00:00:00Z')",
        s(kCopiedRule), related_key));
  }
  IpcHarness h(test_support::isolated_harness_options(data, dir.path(), "/nonexistent"));
  const auto call = [&](std::string_view cmd, Object args) {
    return h.call(s(cmd), json::Value(std::move(args)).dump());
  };
  const auto expect_ok = [](const HarnessAnswer& answer) { EXPECT_TRUE(answer.ok) << answer.line.substr(0, 400); };
  const HarnessAnswer boot = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(boot.ok) << boot.line.substr(0, 300);
  EXPECT_EQ(named(boot),
            (std::set<std::string>{"sf_definitions " + s(kStraySf), "compatibility_rules " + s(kCopiedRule)}));

  // A package without rules previews and imports; one with a rule between the damaged rule's
  // ends is refused.
  auto package = test_support::transfer_fixture::fixture_package();
  // The workspace already has both SFs, so the import is told to keep them. The rule choices stay
  // empty, as the refusal over the damaged rule is to come before any such choice.
  const auto import_args = [](const std::string& content) {
    return Object{{"content", content},
                  {"confirmHighRisk", true},
                  {"sfConflictResolutions", Object{{s(kSf1), "keep_existing"}, {s(kSf2), "keep_existing"}}},
                  {"compatibilityRuleResolutions", Object{}}};
  };
  // Has to be written out before the rules are cleared, because both texts come from the same
  // package object.
  const std::string with_rules = transfer::serialize_transfer_package(package);
  package.compatibility_rules.clear();
  const std::string without_rules = transfer::serialize_transfer_package(package);
  // The two texts differ only in their rules. That the first goes through shows that the damaged
  // rule row by itself does not stop an import.
  expect_ok(call("preview_transfer_import", {{"content", without_rules}}));
  expect_ok(call("import_transfer_package", import_args(without_rules)));
  expect_damaged(call("preview_transfer_import", {{"content", with_rules}}), kCopiedRule);
  expect_damaged(call("import_transfer_package", import_args(with_rules)), kCopiedRule);

  // The SF library and the rules.
  json::Value sound = json::Value(json::parse(json::to_json(sf(kSf3))).value());
  // Saves a definition over an SF that exists already. The same definition is then given the
  // damaged row's id, so the refusal after it can only come from the stored row.
  expect_ok(call("save_sf_definition", {{"definition", sound}}));
  sound.as_object()["sf_id"] = s(kStraySf);
  expect_damaged(call("save_sf_definition", {{"definition", sound}}), kStraySf);
  // The first relation is free and is accepted. The second is the one the damaged rule's column
  // holds, and the third has the damaged SF as one end, so each refusal names a different row.
  expect_ok(call("create_compatibility_rule",
                 {{"relation", Object{{"type", "sf_sf"}, {"left_sf_id", s(kSf2)}, {"right_sf_id", s(kSf3)}}},
                  {"reason", "互斥"}}));
  expect_damaged(call("create_compatibility_rule",
                      {{"relation", Object{{"type", "sf_sf"}, {"left_sf_id", s(kSf1)}, {"right_sf_id", s(kSf2)}}},
                       {"reason", "互斥"}}),
                 kCopiedRule);
  expect_damaged(call("create_compatibility_rule",
                      {{"relation", Object{{"type", "sf_sf"}, {"left_sf_id", s(kSf1)}, {"right_sf_id", s(kStraySf)}}},
                       {"reason", "互斥"}}),
                 kStraySf);
  // A byte order mark, the header row and one SF row. The id is not in the workspace, so the
  // import has no conflict to resolve and its resolutions can stay empty.
  const std::string sheet = "\xEF\xBB\xBF特性编码,一级特性,OP,IN,配置属性名\r\nSF-000001-000004,NFC,不适用,,\r\n";
  const HarnessAnswer spd = call("preview_sf_catalog_spd_import", {{"content", sheet}});
  expect_ok(spd);
  // The confirm call reads the digest from the preview's answer, which a refused preview does not
  // carry. The content sent must be the same text the digest was made from.
  if (spd.ok) {
    expect_ok(call("confirm_sf_catalog_spd_import",
                   {{"request", Object{{"content", sheet},
                                       {"skip_invalid", false},
                                       {"expected_sha256", spd.value.find("sha256")->as_string()},
                                       {"sf_conflict_resolutions", Object{}}}}}));
  }
  const std::string request = "00000000-0000-4000-8000-000000000001";
  // What matters is that the damaged SF does not get in the way of one that is sound. The
  // generation may still fail with its own error code, and the test accepts that.
  const HarnessAnswer generation =
      call("preview_sf_generation", {{"requestId", request}, {"selectedSfIds", Array{s(kSf1)}}});
  EXPECT_TRUE(generation.ok || generation.error_code() == "sf_generation") << generation.line;
  // The id is sent in lower case and the refusal must give it as stored, in upper case, so the
  // spelling has to be evened out before the row is looked up.
  expect_damaged(call("preview_sf_generation", {{"requestId", request}, {"selectedSfIds", Array{"sf-000001-000009"}}}),
                 kStraySf);

  // A case that names sound SFs saves; one that names the damaged row is refused, naming it.
  const HarnessAnswer created = call("create_case", {{"name", "覆盖"}, {"description", ""}});
  ASSERT_TRUE(created.ok) << created.line;
  // The saved drafts start from what create_case returned, so the coverage is the only part the
  // test changes between the accepted save and the refused one.
  json::Value draft = created.value;
  draft.as_object()["sf_coverage"] = Array{Object{{"sf_id", s(kSf1)}, {"target", "runtime_expected"}}};
  expect_ok(call("save_case", {{"definition", draft}}));
  draft.as_object()["sf_coverage"] = Array{Object{{"sf_id", s(kStraySf)}, {"target", "runtime_expected"}}};
  expect_damaged(call("save_case", {{"definition", draft}}), kStraySf);

  // Both are deleted from the notice.
  expect_ok(call("delete_compatibility_rule", {{"ruleId", s(kCopiedRule)}}));
  expect_ok(call("delete_sf_definition", {{"sfId", s(kStraySf)}}));
  const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
  EXPECT_EQ(named(after), std::set<std::string>{});
  EXPECT_EQ(h.finish(), 0);
}

// A rule row under a key that is no UUID refuses every piece of work that reads all rules or
// its relation, each naming the row and the notice's delete; that delete removes it and the
// work goes on. The ordinary delete still decodes its id as a UUID.
TEST(DamagedRowsTest, ARuleUnderAKeyThatIsNoUuidIsDeletedFromTheNoticeAndTheWorkGoesOn) {
  // The archive folder is made on disk before its path is handed to set_archive_root.
  test_support::TempDir dir{"vessamond-damaged-rule-key"};
  const fs::path data = dir.path() / "data";
  fs::create_directories(dir.path() / "archive");
  fill_workspace(data);
  {
    auto conn = store::Connection::open(data / store::kDatabaseFileName);
    ASSERT_TRUE(conn);
    // The fixture package carries a rule of kSf1 and kSf2.
    ASSERT_TRUE(conn->execute("UPDATE compatibility_rules SET id='rule-junk',relation_key=?1",
                              "sf_sf:" + s(kSf1) + ":" + s(kSf2)));
  }
  IpcHarness h(test_support::isolated_harness_options(data, dir.path(), "/nonexistent"));
  const auto call = [&](std::string_view cmd, Object args) {
    return h.call(s(cmd), json::Value(std::move(args)).dump());
  };
  ASSERT_TRUE(call("set_archive_root", {{"rootPath", (dir.path() / "archive").string()}}).ok);
  const HarnessAnswer boot = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(boot.ok) << boot.line.substr(0, 300);
  EXPECT_EQ(named(boot), std::set<std::string>{"compatibility_rules rule-junk"});

  // The package's rule has the same two ends as the relation key the damaged row now holds, so the
  // preview and both imports meet that row.
  const std::string package = transfer::serialize_transfer_package(test_support::transfer_fixture::fixture_package());
  const Object sf_choices{{s(kSf1), "keep_existing"}, {s(kSf2), "keep_existing"}};
  const auto import_args = [&](Object rules) {
    return Object{{"content", package},
                  {"confirmHighRisk", true},
                  {"sfConflictResolutions", sf_choices},
                  {"compatibilityRuleResolutions", std::move(rules)}};
  };
  // Also serves as the key of a rule choice in an import: the fourth entry of the work list
  // answers the conflict for this relation with use_incoming, and is refused all the same while
  // the damaged row is there.
  const std::string relation_key = "sf_sf:" + s(kSf1) + ":" + s(kSf2);
  const Object relation{{"type", "sf_sf"}, {"left_sf_id", s(kSf1)}, {"right_sf_id", s(kSf2)}};
  const HarnessAnswer baseline = call("create_project_baseline", {{"name", "项目"}, {"description", ""}});
  ASSERT_TRUE(baseline.ok) << baseline.line;
  // The loop after the delete picks these entries by index, so a change of order here has to be
  // made there as well. In the first pass each one is refused, and the same calls are then
  // repeated with the same arguments.
  const std::pair<std::string, Object> work[] = {
      {"export_workspace", {}},
      {"preview_transfer_import", {{"content", package}}},
      {"import_transfer_package", import_args({})},
      {"import_transfer_package", import_args({{relation_key, "use_incoming"}})},
      {"create_compatibility_rule", {{"relation", relation}, {"reason", "互斥"}}},
      {"preview_project_compatibility", {{"definition", baseline.value}}},
  };
  for (const auto& [command, args] : work) {
    SCOPED_TRACE(command);
    const HarnessAnswer refused = call(command, args);
    expect_damaged(refused, "rule-junk");
    // The text asks the user to delete the row from the workspace notice first, which is the way
    // out that the rest of the test takes.
    EXPECT_NE(refused.error_text().find("请先在工作区提示中删除它"), std::string::npos) << refused.line;
  }
  // Fails while decoding its argument, before a row is looked for. The damaged row is therefore
  // still there for the next command, which takes the stored key as plain text.
  const HarnessAnswer undecoded = call("delete_compatibility_rule", {{"ruleId", "rule-junk"}});
  EXPECT_FALSE(undecoded.ok);
  EXPECT_NE(undecoded.line.find("UUID parsing failed"), std::string::npos) << undecoded.line;

  const HarnessAnswer removed = call("delete_damaged_compatibility_rule", {{"storedKey", "rule-junk"}});
  ASSERT_TRUE(removed.ok && removed.value.is_null()) << removed.line;
  const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
  EXPECT_EQ(named(after), std::set<std::string>{});
  // The rule created first has the package's reason: both imports leave the package's rule out.
  for (const std::size_t i : {0, 1, 4, 5, 2, 3}) {
    SCOPED_TRACE(work[i].first);
    const HarnessAnswer answer = call(work[i].first, work[i].second);
    EXPECT_TRUE(answer.ok) << answer.line.substr(0, 400);
  }
  EXPECT_EQ(h.finish(), 0);
}

// These three exist only in the export workspace. kOtherCase is the sound neighbour that must
// still be exported while kCase is damaged.
constexpr std::string_view kOtherCase = "c0000000-0000-4000-8000-000000000002";
constexpr std::string_view kBaseline = "b0000000-0000-4000-8000-000000000001";
constexpr std::string_view kOperation = "a0000000-0000-4000-8000-000000000001";

// The workspace of fill_workspace with its case made whole (a selection's package is checked),
// a second case, a baseline and a custom operation.
void fill_export_workspace(const fs::path& data) {
  // The case saved here under kCase replaces the draft that fill_workspace stored under the same
  // id, so there are two cases afterwards and not three.
  fill_workspace(data);
  const store::WorkspaceStore db = test_support::open_harness_workspace(data);
  for (std::string_view id : {kCase, kOtherCase}) {
    auto whole = test_support::chain_case("核例", {});
    whole.id = *parse_uuid(id);
    ASSERT_TRUE(store::save_case_draft(db, whole, "2026-01-02T00:00:00Z"));
  }
  auto baseline = model::new_project_baseline_definition("项目");
  baseline.id = *parse_uuid(kBaseline);
  ASSERT_TRUE(store::save_project_baseline_draft(db, baseline, "2026-01-02T00:00:00Z"));
  auto operation = model::new_custom_operation_definition("清理");
  operation.id = *parse_uuid(kOperation);
  // Derived from the UUID, so it must be set after the fixed id has replaced the generated one;
  // otherwise the two would not belong together.
  operation.operation_id = model::custom_operation_id_for(operation.id);
  ASSERT_TRUE(store::save_custom_operation_draft(db, operation, "2026-01-02T00:00:00Z"));
}

// A damaged row of each list: every export that would pack it, or picks from the list it lies
// in, is refused naming it, not to be retried; the exports that need only sound rows go on.
TEST(DamagedRowsTest, AnExportThatWouldPackADamagedRowIsRefusedNamingIt) {
  struct Export {
    std::string command;
    Object args;
  };
  // A selection carries all six lists, and just one of them gets an id. The name passed in must be
  // one of the six, as another name would be added as a seventh.
  const auto selection = [](std::string_view list, std::string_view id) {
    Object picked{{"cases", Array{}},
                  {"scenarios", Array{}},
                  {"project_baselines", Array{}},
                  {"project_features", Array{}},
                  {"sf_definitions", Array{}},
                  {"custom_operations", Array{}}};
    picked[s(list)] = Array{s(id)};
    return Export{"export_transfer_selection", {{"selection", picked}}};
  };
  const Export workspace{"export_workspace", {}};
  const Export the_case{"export_case", {{"caseId", s(kCase)}}};
  const Export other_case{"export_case", {{"caseId", s(kOtherCase)}}};
  const Export scenario{"export_scenario", {{"scenarioId", s(kScenario)}}};
  const Export baseline{"export_project_baseline", {{"baselineId", s(kBaseline)}}};
  const Export operation{"export_custom_operation", {{"operationId", s(kOperation)}}};
  // Each entry lists the exports that must fail and those that must go on. Together they show how
  // far a bad row reaches: a damaged case stops its own export and the whole workspace's, while a
  // damaged feature also stops the scenario and the baseline but not the custom operation.
  struct Damage {
    std::string name;
    std::string sql;
    std::string named;  // how the refusal names the row
    std::vector<Export> refused;
    std::vector<Export> exported;
  };
  // The refusal is matched with its kind of record as well as its id. For a damaged version it
  // must also give the number, as in "版本 1.0.0", even though the case's draft is sound. The
  // feature's JSON parses, but its key is a number where a text belongs.
  const Damage damages[] = {
      {"case draft",
       "UPDATE case_assets SET draft_json='[' WHERE id=" + of(kCase),
       "核例 " + s(kCase) + " 无法读取",
       {workspace, the_case, selection("cases", kCase)},
       {other_case, selection("cases", kOtherCase), scenario, baseline, operation}},
      {"case version",
       "INSERT INTO case_versions VALUES (" + of(kCase) + ",'1.0.0','[','2026-01-03T00:00:00Z')",
       "核例 " + s(kCase) + " 版本 1.0.0 无法读取",
       {workspace, the_case, selection("cases", kCase)},
       {other_case, scenario}},
      {"scenario draft",
       "UPDATE scenario_assets SET draft_json='['",
       "测试场景 " + s(kScenario) + " 无法读取",
       {workspace, scenario, selection("scenarios", kScenario)},
       {the_case, selection("cases", kCase), baseline}},
      {"baseline draft",
       "UPDATE project_baseline_assets SET draft_json='{'",
       "项目基线 " + s(kBaseline) + " 无法读取",
       {workspace, baseline, selection("project_baselines", kBaseline)},
       {the_case, scenario, selection("cases", kCase)}},
      {"custom operation draft",
       "UPDATE custom_operation_assets SET draft_json='['",
       "自定义检查能力 " + s(kOperation) + " 无法读取",
       // Case exports carry every custom operation.
       {workspace, operation, the_case, scenario, selection("cases", kCase)},
       {baseline}},
      {"feature",
       R"(UPDATE project_feature_specs SET definition_json='{"key":1}')",
       "项目特性 feature_a 无法读取",
       {workspace, the_case, scenario, baseline, selection("cases", kCase)},
       {operation}},
  };
  test_support::TempDir dir{"vessamond-damaged-exports"};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const fs::path data = dir.path() / damage.name;
    fill_export_workspace(data);
    {
      auto conn = store::Connection::open(data / store::kDatabaseFileName);
      ASSERT_TRUE(conn);
      auto damaged = conn->execute_batch(damage.sql);
      ASSERT_TRUE(damaged) << damaged.error().message();
    }
    fs::create_directories(dir.path() / "archive");
    IpcHarness h(test_support::isolated_harness_options(data, dir.path(), "/nonexistent"));
    ASSERT_TRUE(
        h.call("set_archive_root", json::Value(Object{{"rootPath", (dir.path() / "archive").string()}}).dump()).ok);
    // The refused exports run first on the same harness, so the ones that follow also show that a
    // refusal leaves it able to serve.
    for (const Export& e : damage.refused) {
      SCOPED_TRACE(e.command + " " + json::Value(e.args).dump());
      const HarnessAnswer answer = h.call(e.command, json::Value(e.args).dump());
      ASSERT_FALSE(answer.ok) << answer.line.substr(0, 300);
      EXPECT_EQ(answer.error_code(), "damaged_record") << answer.line;
      EXPECT_NE(answer.error_text().find(damage.named), std::string::npos) << answer.line;
      EXPECT_FALSE(answer.value.find("retryable")->as_bool()) << answer.line;
    }
    for (const Export& e : damage.exported) {
      const HarnessAnswer answer = h.call(e.command, json::Value(e.args).dump());
      EXPECT_TRUE(answer.ok) << e.command << " " << json::Value(e.args).dump() << ": " << answer.line.substr(0, 300);
    }
    EXPECT_EQ(h.finish(), 0);
  }
}

// A rule row whose relation key column is not its JSON's: the relation the column holds cannot
// be written beside it, so the row is damaged and the work that would write that relation is
// refused naming it, not failed as a store error to be retried. A delete that removes nothing
// says so.
TEST(DamagedRowsTest, ARuleRowWhoseKeyIsNotItsRelationsRefusesThatRelationUntilDeleted) {
  // The rule's JSON still reads as kSf1 with kSf3 while its column will say kSf1 with kSf2. Each
  // half is well formed, and only their disagreement makes the row damaged.
  test_support::TempDir dir{"vessamond-damaged-relation"};
  const fs::path data = dir.path() / "data";
  fill_workspace(data);
  {
    auto conn = store::Connection::open(data / store::kDatabaseFileName);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("UPDATE compatibility_rules SET relation_key=?1", "sf_sf:" + s(kSf1) + ":" + s(kSf2)));
  }
  IpcHarness h(test_support::isolated_harness_options(data, dir.path(), "/nonexistent"));
  const auto call = [&](std::string_view cmd, Object args) {
    return h.call(s(cmd), json::Value(std::move(args)).dump());
  };
  const HarnessAnswer boot = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(boot.ok) << boot.line.substr(0, 300);
  EXPECT_EQ(named(boot), std::set<std::string>{"compatibility_rules " + s(kRule)});
  // The workspace has a single rule, so a row left out of the list and named in the notice leaves
  // the list empty.
  EXPECT_TRUE(boot.value.find("compatibility_rules")->as_array().empty());

  const Object relation{{"type", "sf_sf"}, {"left_sf_id", s(kSf1)}, {"right_sf_id", s(kSf2)}};
  expect_damaged(call("create_compatibility_rule", {{"relation", relation}, {"reason", "互斥"}}), kRule);
  // The fixture package carries a rule of the same two SFs.
  const std::string package = transfer::serialize_transfer_package(test_support::transfer_fixture::fixture_package());
  const Object import_args{{"content", package},
                           {"confirmHighRisk", true},
                           {"sfConflictResolutions", Object{{s(kSf1), "keep_existing"}, {s(kSf2), "keep_existing"}}},
                           {"compatibilityRuleResolutions", Object{}}};
  expect_damaged(call("import_transfer_package", import_args), kRule);

  // No row has this id here. The call still answers ok, and the null value is how it says that
  // nothing was removed.
  const HarnessAnswer none = call("delete_compatibility_rule", {{"ruleId", s(kCopiedRule)}});
  EXPECT_TRUE(none.ok && none.value.is_null()) << none.line;
  const HarnessAnswer removed = call("delete_compatibility_rule", {{"ruleId", s(kRule)}});
  EXPECT_TRUE(removed.ok) << removed.line;
  // The relation refused above is accepted once the row is gone. The reason differs on purpose
  // from the one the previous rule test used, where an equal reason let the import pass without a
  // question.
  const HarnessAnswer created = call("create_compatibility_rule", {{"relation", relation}, {"reason", "并存受限"}});
  EXPECT_TRUE(created.ok) << created.line;
  // Now the package's rule meets the sound one and asks which to keep.
  const HarnessAnswer imported = call("import_transfer_package", import_args);
  // The import has the same arguments as before, with no rule choice in them. The error has
  // changed from a damaged record to a choice that is still to be made, so the import now reads
  // the stored rule and compares it.
  EXPECT_EQ(imported.error_code(), "compatibility_rule_resolution_required") << imported.line.substr(0, 300);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond::damaged_rows
