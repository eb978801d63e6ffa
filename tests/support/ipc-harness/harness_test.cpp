// Whole calls through the headless harness: a real data folder, database and script store.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

namespace fs = std::filesystem;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

// Tests start their own IpcHarness on data_, which the fixture names but does not create. The
// helpers read the database directly, not through the harness, so an answer can be held against
// what was really stored.
class HarnessTest : public ::testing::Test {
 protected:
  // The workspace the harness wrote, opened as the application opens it.
  store::WorkspaceStore workspace() const { return test_support::open_harness_workspace(data_); }
  // The workspace is opened anew for each call, so the list shows the rows as they are at that
  // moment, even while a harness runs.
  std::vector<model::CaseAsset> cases() const { return store::list_cases(workspace()).value(); }
  std::vector<model::ScenarioAsset> scenarios() const { return store::list_scenarios(workspace()).value(); }

  // Must stay above data_, which is built from its path, because members are initialised in
  // declaration order. The folder goes after the test body's own harness objects.
  test_support::TempDir dir_{"vessamond-harness"};
  fs::path data_ = dir_.path() / "com.zarn.vessamond";
};

// Use it only on an answer that holds a record: the result of find() is not checked.
std::string id_of(const HarnessAnswer& answer) { return answer.value.find("id")->as_string(); }

// Gives a quoted JSON string with its escapes, ready to be put into an argument text: a"b becomes
// "a\"b".
std::string json_text(std::string_view text) { return json::Value(std::string(text)).dump(); }

// The answer of a refused argument.
std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view error) {
  // For a missing key the error text names the command and key a second time, so callers pass that
  // whole sentence as `error`.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(error);
}

TEST_F(HarnessTest, SetsUpTheDataFolderAndEndsWithItsInput) {
  IpcHarness harness({.data_dir = data_});
  // No command is sent, so the database and the object folder checked below come from start-up
  // alone.
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_TRUE(fs::is_regular_file(data_ / "vessamond.sqlite3"));
  EXPECT_TRUE(fs::is_directory(data_ / "scripts" / "objects"));
}

TEST_F(HarnessTest, UnknownAndMisCasedNamesAreNoCommands) {
  IpcHarness harness({.data_dir = data_});
  // Names match exactly: letter case, a trailing space and camel case each make a miss. The empty
  // name is looked up like the others and leaves two spaces in "Command  not found".
  for (const std::string name : {"Create_case", "create_case ", "createCase", "no_such_command", ""}) {
    const HarnessAnswer answer = harness.call(name, "{}");
    EXPECT_FALSE(answer.ok) << answer.line;
    EXPECT_EQ(answer.value.as_string(), "Command " + name + " not found") << answer.line;
  }
  // Refused commands are ordinary answers and do not change the exit code.
  EXPECT_EQ(harness.finish(), 0);
}

// Raw answers (for benchmarks) keep "ok" and the whole line, leave "value" unparsed, and still
// file answers of calls that are not waited for and lines that are no answers.
TEST_F(HarnessTest, RawAnswersKeepTheirLineAndOutcome) {
  IpcHarness harness({.data_dir = data_, .raw_answers = true});
  // Sent without waiting, this takes id 1, and create_case gets id 2. The answer to 1 may come in
  // while call() waits for 2, and has to be kept for the later wait().
  const std::uint64_t later = harness.send("no_such_command", "{}");
  const HarnessAnswer created = harness.call("create_case", R"({"name":"登录","description":""})");
  EXPECT_TRUE(created.ok) << created.line;
  // Null here means unparsed: the line checked next does hold an object as its value.
  EXPECT_TRUE(created.value.is_null());
  EXPECT_TRUE(created.line.starts_with("{\"id\":2,\"ok\":true,\"value\":{")) << created.line;
  EXPECT_NE(created.line.find("\"name\":\"登录\""), std::string::npos) << created.line;
  const HarnessAnswer refused = harness.wait(later);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.line, "{\"id\":1,\"ok\":false,\"error\":\"Command no_such_command not found\"}");
  // This line has no id to answer under, so its refusal is fetched with wait_unmatched().
  harness.send_line("no json");
  EXPECT_FALSE(harness.wait_unmatched().ok);
  // Counts are keyed by the id as text; 1 shows that the first call was answered exactly once.
  EXPECT_EQ(harness.answer_counts().at("1"), 1);
  EXPECT_EQ(harness.finish(), 0);
}

// Raw events (for benchmarks) keep the payload's text and leave `payload` null; a line whose
// name holds an escape, and every answer, are filed as before.
TEST_F(HarnessTest, RawEventsKeepThePayloadTextUnparsed) {
  // A shell script is run in place of the harness program and prints three fixed lines, so the
  // exact bytes are known and no command needs to be sent.
  const fs::path script = dir_.path() / "lines.sh";
  {
    std::ofstream out(script);
    // The quotes around EOF keep the shell from expanding the text, so the backslash in a\"b
    // reaches the reader unchanged.
    out << "#!/bin/sh\ncat <<'EOF'\n"
        << R"({"event":"execution-progress","payload":{"sequence":2,"changed_case":{"status":"failed"}}})"
        << "\n"
        << R"({"event":"a\"b","payload":{"k":1}})"
        << "\n"
        << R"({"id":1,"ok":true,"value":5})"
        << "\n"
        << "EOF\n";
  }
  // The script is run directly, so it needs the execute bit.
  fs::permissions(script, fs::perms::owner_all);
  IpcHarness harness({.data_dir = data_, .executable = script, .raw_events = true});
  const auto progress = harness.wait_event("execution-progress");
  // The text runs to the payload's own closing brace, past the one of the nested changed_case.
  EXPECT_EQ(progress.raw_payload, R"({"sequence":2,"changed_case":{"status":"failed"}})");
  EXPECT_TRUE(progress.payload.is_null());
  // The event is filed under its unescaped name, a"b. Here the payload is parsed and the raw text
  // stays empty, the reverse of the event before.
  const auto escaped = harness.wait_event("a\"b");
  EXPECT_TRUE(escaped.raw_payload.empty());
  EXPECT_EQ(escaped.payload.find("k")->dump(), "1");
  // Nothing was sent under id 1, yet the printed answer is filed there and can be waited for.
  const HarnessAnswer answer = harness.wait(1);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value.dump(), "5");
  EXPECT_EQ(harness.finish(), 0);
}

// A key counts only when it belongs to the outermost object and its value is a complete string
// without escapes; otherwise the result is nullopt.
TEST(TopLevelString, OnlyTheObjectsOwnKeysCount) {
  // The first five rows yield a value although "status" also turns up in nested objects, as a list
  // element, as another key's value or inside an escaped string. The last five yield nothing:
  // nested key only, a number, an escape in the value, an array at the top, a string without an
  // end.
  const struct {
    const char* text;
    // The view may point into the row's text, which is a literal and outlives the comparison.
    std::optional<std::string_view> status;
  } rows[] = {
      {R"({"execution_id":"e","sequence":3,"status":"running","changed_case":{"status":"failed"}})", "running"},
      {R"({"changed_case":{"status":"failed","ops":[{"status":"x"}]},"status":"completed"})", "completed"},
      {R"({"list":["status",{"status":"x"}],"k":"status","status":"y"})", "y"},
      {R"({"k":"\"status\":\"no\"","status":"ok"})", "ok"},
      {R"({ "status" : "spaced" })", "spaced"},
      {R"({"changed_case":{"status":"failed"}})", std::nullopt},
      {R"({"status":3})", std::nullopt},
      {R"({"status":"a\"b"})", std::nullopt},
      {R"(["status","x"])", std::nullopt},
      {R"({"status":"unterminated)", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(test_support::top_level_string(row.text, "status"), row.status) << row.text;
  }
}

TEST_F(HarnessTest, MalformedLinesAreAnsweredAndTheHarnessGoesOn) {
  IpcHarness harness({.data_dir = data_});
  harness.send_line("{\"id\":");
  harness.send_line("[1,2]");
  harness.send_line("{\"cmd\":\"create_case\"}");
  harness.send_line("");  // blank lines are skipped
  const auto id = harness.send("Create_case");

  const HarnessAnswer broken = harness.wait_unmatched();
  EXPECT_FALSE(broken.ok);
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(broken.value.as_string().starts_with("malformed input line 1: ")) << broken.line;
  const HarnessAnswer array = harness.wait_unmatched();
  EXPECT_EQ(array.value.as_string(), "malformed input line 2: expected a JSON object {\"id\",\"cmd\",\"args\"}");
  EXPECT_EQ(harness.wait_unmatched().value.as_string(), "malformed input line 3: no \"id\"");

  // A line with an id but no command name is answered under that id.
  harness.send_line(R"({"id":"x7","cmd":5})");
  // The id x7 was written by hand and not given out by send(), so its answer counts as unmatched
  // although it carries an id.
  EXPECT_EQ(harness.wait_unmatched().line,
            R"({"id":"x7","ok":false,"error":"malformed input line 6: \"cmd\" must be a string"})");

  // This call was sent after the faulty lines and is still answered under its own id.
  EXPECT_EQ(harness.wait(id).value.as_string(), "Command Create_case not found");
  EXPECT_EQ(harness.finish(), 0);
}

TEST_F(HarnessTest, CreateCaseStoresATrimmedDraftAndAnswersItsRecord) {
  IpcHarness harness({.data_dir = data_});
  // U+3000 and U+00A0 are white space too.
  const HarnessAnswer created =
      harness.call("create_case", R"({"name":"\u3000 登录检查 ","description":" 首次登录\u00a0","extra":1})");
  // The unknown key "extra" does not make the call fail.
  ASSERT_TRUE(created.ok) << created.line;
  EXPECT_EQ(created.value.find("name")->as_string(), "登录检查");
  EXPECT_EQ(created.value.find("description")->as_string(), "首次登录");
  EXPECT_EQ(created.value.find("version")->as_string(), "0.1.0");
  EXPECT_EQ(created.value.find("schema_version")->dump(), "18");
  // Comparing the line's text also pins the order of fields, schema_version before id, which a
  // comparison of parsed values might miss.
  EXPECT_TRUE(created.line.starts_with(R"({"id":1,"ok":true,"value":{"schema_version":18,"id":")")) << created.line;
  // A new draft holds just the start node, the one that later edges begin from.
  const auto& nodes = created.value.find("graph")->find("nodes")->as_array();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].find("id")->as_string(), "start");
  EXPECT_EQ(nodes[0].find("title")->as_string(), "开始");

  const HarnessAnswer blank = harness.call("create_case", R"({"name":"  ","description":""})");
  ASSERT_TRUE(blank.ok) << "a blank name is accepted here";
  EXPECT_EQ(blank.value.find("name")->as_string(), "");
  EXPECT_EQ(harness.finish(), 0);

  const auto stored = cases();
  ASSERT_EQ(stored.size(), 2u);
  // The order of the list is not relied on: with two rows, the record is the first one if the id
  // fits and otherwise the second.
  const auto& first = stored[0].id.to_string() == id_of(created) ? stored[0] : stored[1];
  EXPECT_EQ(first.name, "登录检查");
  EXPECT_EQ(first.description, "首次登录");
  EXPECT_EQ(first.status, model::AssetStatus::Draft);
  EXPECT_EQ(first.created_at, first.updated_at);
  ASSERT_TRUE(first.draft);
  // Comparing the whole JSON value covers the fields not checked one by one above.
  EXPECT_EQ(json::to_json_value(*first.draft), created.value) << "the answer is the stored draft";
}

TEST_F(HarnessTest, RefusedArgumentsWriteNothing) {
  IpcHarness harness({.data_dir = data_});
  // Each row pairs a call with its exact refusal: a missing key, a wrong type or null. Argument
  // names are camelCase, so case_id leaves caseId missing. The table is called cases_ because a
  // local named cases would hide the fixture's cases(), used at the end.
  const struct {
    const char* cmd;
    const char* args;
    std::string error;
  } cases_[] = {
      {"create_case", R"({"name":"a"})",
       invalid_args("description", "create_case", "command create_case missing required key description")},
      {"create_case", R"({"name":null,"description":""})",
       invalid_args("name", "create_case", "invalid type: null, expected a string")},
      {"create_scenario", R"({"description":"d","name":3})",
       invalid_args("name", "create_scenario", "invalid type: integer `3`, expected a string")},
      {"delete_case", R"({"case_id":"7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10"})",
       invalid_args("caseId", "delete_case", "command delete_case missing required key caseId")},
      {"delete_cases", R"({"caseIds":"7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10"})",
       invalid_args("caseIds", "delete_cases",
                    "invalid type: string \"7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10\", expected a sequence")},
      {"delete_scenario", R"({"scenarioId":null})",
       invalid_args("scenarioId", "delete_scenario", "invalid type: null, expected a formatted UUID string")},
      {"delete_project_baseline", R"({})",
       invalid_args("baselineId", "delete_project_baseline",
                    "command delete_project_baseline missing required key baselineId")},
      {"delete_compatibility_rule", R"({"ruleId":true})",
       invalid_args("ruleId", "delete_compatibility_rule",
                    "invalid type: boolean `true`, expected a formatted UUID string")},
  };
  for (const auto& c : cases_) {
    const HarnessAnswer answer = harness.call(c.cmd, c.args);
    EXPECT_FALSE(answer.ok) << answer.line;
    // Both sides are JSON text, so the error has to be a plain string and nothing else.
    EXPECT_EQ(answer.value.dump(), json_text(c.error)) << answer.line;
  }
  // The list itself is well formed and its element is not; the message still names the key
  // caseIds. Only its start is compared, as the parser's detail follows.
  const HarnessAnswer malformed = harness.call("delete_cases", R"({"caseIds":["not-a-uuid"]})");
  EXPECT_TRUE(malformed.value.as_string().starts_with(
      "invalid args `caseIds` for command `delete_cases`: UUID parsing failed: "))
      << malformed.line;
  EXPECT_EQ(harness.finish(), 0);
  // Three of the refused calls were creates, so a row here would mean that something was written
  // before the arguments were checked.
  EXPECT_TRUE(cases().empty());
  EXPECT_TRUE(scenarios().empty());
}

TEST_F(HarnessTest, DeleteCasesTakesExistingIdsAndPassesOverUnknownOnes) {
  IpcHarness harness({.data_dir = data_});
  std::vector<std::string> ids;
  for (const char* name : {"a", "b", "c"}) {
    const HarnessAnswer created =
        harness.call("create_case", std::string(R"({"description":"","name":")") + name + "\"}");
    ASSERT_TRUE(created.ok) << created.line;
    ids.push_back(id_of(created));
  }
  const std::string unknown = Uuid::new_v4().to_string();
  // The three creates took ids 1 to 3, so this call is 4. An empty list succeeds and deletes
  // nothing.
  EXPECT_EQ(harness.call("delete_cases", R"({"caseIds":[]})").line, R"({"id":4,"ok":true,"value":null})");
  // The unknown id stands between two real ones, which shows that the deletion goes on past it.
  const HarnessAnswer some = harness.call(
      "delete_cases", "{\"caseIds\":[" + json_text(ids[0]) + "," + json_text(unknown) + "," + json_text(ids[1]) + "]}");
  EXPECT_TRUE(some.ok) << some.line;
  EXPECT_TRUE(some.value.is_null());
  {
    // Read while the harness is still running, so the deletion must be stored by the time the call
    // is answered.
    const auto left = cases();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id.to_string(), ids[2]);
  }
  // Letter case does not matter to a UUID argument.
  std::string upper = ids[2];
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values. Digits and hyphens stay as they are.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const HarnessAnswer one = harness.call("delete_case", "{\"caseId\":" + json_text(upper) + "}");
  EXPECT_TRUE(one.ok && one.value.is_null()) << one.line;
  // Deleting a single unknown id succeeds too, as it does in a list.
  EXPECT_TRUE(harness.call("delete_case", "{\"caseId\":" + json_text(unknown) + "}").ok);
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_TRUE(cases().empty());
}

TEST_F(HarnessTest, CreateAndDeleteScenario) {
  IpcHarness harness({.data_dir = data_});
  const HarnessAnswer created = harness.call("create_scenario", R"({"name":" 回归 ","description":" 夜间 "})");
  ASSERT_TRUE(created.ok) << created.line;
  EXPECT_EQ(created.value.find("name")->as_string(), "回归");
  EXPECT_EQ(created.value.find("description")->as_string(), "夜间");
  EXPECT_EQ(created.value.find("version")->as_string(), "0.1.0");
  // The field is present with the value null, not left out; the result of find() is used without a
  // check.
  EXPECT_TRUE(created.value.find("project_baseline_id")->is_null());
  ASSERT_EQ(scenarios().size(), 1u);
  // The answer has to equal the stored draft as a whole, not just in the fields above.
  EXPECT_EQ(json::to_json_value(*scenarios()[0].draft), created.value);

  const std::string unknown = Uuid::new_v4().to_string();
  // An unknown id answers null just like a real deletion, so only the row count below tells the
  // two apart.
  EXPECT_TRUE(harness.call("delete_scenario", "{\"scenarioId\":" + json_text(unknown) + "}").value.is_null());
  EXPECT_EQ(scenarios().size(), 1u) << "an id that names nothing deletes nothing";
  const HarnessAnswer deleted = harness.call("delete_scenario", "{\"scenarioId\":" + json_text(id_of(created)) + "}");
  EXPECT_TRUE(deleted.ok && deleted.value.is_null()) << deleted.line;
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_TRUE(scenarios().empty());
}

TEST_F(HarnessTest, BaselineAndRuleDeletesAreStoreOperations) {
  // Both rows are written through the store before the harness starts, so the test needs no
  // command for creating them.
  const auto baseline = model::new_project_baseline_definition("基线");
  model::CompatibilityRule rule;
  rule.id = Uuid::new_v4();
  rule.relation.value = model::SfSf{"SF-000001-000001", "SF-000001-000002"};
  rule.reason = "互斥";
  rule.created_at = rule.updated_at = "2026-01-01T00:00:00Z";
  {
    // The store lives only in this block and is gone before the harness starts on the same folder.
    const auto store = workspace();
    ASSERT_TRUE(store::save_project_baseline_draft(store, baseline, "2026-01-01T00:00:00Z"));
    ASSERT_TRUE(store::upsert_compatibility_rule(store, rule));
  }
  IpcHarness harness({.data_dir = data_});
  const std::string unknown = Uuid::new_v4().to_string();
  EXPECT_TRUE(harness.call("delete_project_baseline", "{\"baselineId\":" + json_text(unknown) + "}").value.is_null());
  EXPECT_TRUE(harness.call("delete_compatibility_rule", "{\"ruleId\":" + json_text(unknown) + "}").value.is_null());
  // The unknown ids come first: one baseline and one rule must still be there before the real ids
  // are deleted.
  EXPECT_EQ(store::list_project_baselines(workspace())->size(), 1u);
  EXPECT_EQ(store::list_compatibility_rules(workspace())->size(), 1u);

  EXPECT_TRUE(
      harness.call("delete_project_baseline", "{\"baselineId\":" + json_text(baseline.id.to_string()) + "}").ok);
  EXPECT_TRUE(harness.call("delete_compatibility_rule", "{\"ruleId\":" + json_text(rule.id.to_string()) + "}").ok);
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_TRUE(store::list_project_baselines(workspace())->empty());
  EXPECT_TRUE(store::list_compatibility_rules(workspace())->empty());
}

// One process per data folder: a second start is refused with a message and changes nothing;
// the lock goes with the first process, kill -9 too.
TEST_F(HarnessTest, ASecondStartOnAFolderInUseIsRefusedUntilTheFirstEnds) {
  IpcHarness first({.data_dir = data_});
  const std::string kept = id_of(first.call("create_case", R"({"name":"保留","description":""})"));
  // The message goes to a file beside the data folder, so the check adds nothing to the folder
  // under test.
  const fs::path err = data_.parent_path() / "second.err";
  IpcHarness second({.data_dir = data_, .stderr_file = err});
  // The code 101 is the one a failed setup gives. Waiting for the end first means that the error
  // file is complete when it is read.
  EXPECT_EQ(second.finish(), 101);
  std::ifstream in(err);
  const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole text is compared, including the folder's path, so extra output on stderr would fail
  // the test too.
  EXPECT_EQ(message, "Failed to setup app: error encountered during setup hook: Vessamond 已在使用此数据目录（" +
                         data_.string() + "），不能再次启动。请切换到已打开的 Vessamond 窗口。\n");
  // The first process must go on working after the refused start, and this second case is counted
  // at the end.
  EXPECT_TRUE(first.call("create_case", R"({"name":"之后","description":""})").ok);
  // The process is killed with no chance to tidy up, so the third start succeeds only if the lock
  // ended with it.
  first.kill_now();

  IpcHarness third({.data_dir = data_});
  EXPECT_TRUE(third.call("bootstrap_workspace", "{}").ok);
  EXPECT_EQ(third.finish(), 0);
  // The two cases are the first process's: both survived the kill, and the refused start added
  // none.
  ASSERT_EQ(cases().size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(cases(), [&](const auto& c) { return c.id.to_string() == kept; }));
}

// No file of the folder holds the lock: removing or replacing one while the first runs lets no
// second start in.
TEST_F(HarnessTest, ASecondStartIsRefusedWhateverBecameOfTheLockFile) {
  IpcHarness first({.data_dir = data_});
  // An answered call shows that start-up is over, so the test does not touch the lock file too
  // early.
  ASSERT_TRUE(first.call("bootstrap_workspace", "{}").ok);
  const fs::path lock_file = data_ / "vessamond.lock";
  const fs::path other = dir_.path() / "other";
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, which is why both paths are
    // passed as arguments.
    void (*meddle)(const fs::path& lock_file, const fs::path& other);
  };
  const Case cases[] = {
      {"removed", [](const fs::path& lock_file, const fs::path&) { fs::remove(lock_file); }},
      {"replaced",
       [](const fs::path& lock_file, const fs::path& other) {
         // The temporary stream is closed at the end of this statement, before the file is moved.
         std::ofstream(other) << "x";
         // Renaming puts a different file under the same name, where an open handle of the first
         // process would still refer to the old one.
         fs::rename(other, lock_file);
       }},
  };
  // The rows share one running first process, so the second row starts from whatever the first row
  // left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.meddle(lock_file, other);
    // Each row has its own error file, so a message from the row before cannot satisfy the check.
    const fs::path err = dir_.path() / (std::string(c.what) + ".err");
    IpcHarness second({.data_dir = data_, .stderr_file = err});
    EXPECT_EQ(second.finish(), 101);
    std::ifstream in(err);
    const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("Vessamond 已在使用此数据目录（" + data_.string() + "）"), std::string::npos) << message;
  }
  // Meddling with the file must not disturb the process that holds the folder either.
  EXPECT_TRUE(first.call("create_case", R"({"name":"之后","description":""})").ok);
  EXPECT_EQ(first.finish(), 0);
}

TEST_F(HarnessTest, ASecondHarnessOnTheSameFolderSeesTheFirstOnesWrites) {
  // Declared outside the block because the ids are needed after the first harness has gone.
  std::string kept, removed;
  {
    // The block ends the first harness before the second starts; a folder in use would refuse it.
    IpcHarness first({.data_dir = data_});
    kept = id_of(first.call("create_case", R"({"name":"保留","description":""})"));
    removed = id_of(first.call("create_case", R"({"name":"删除","description":""})"));
    EXPECT_EQ(first.finish(), 0);
  }
  IpcHarness second({.data_dir = data_});
  // Two clients of one workspace are two callers of one process.
  EXPECT_TRUE(second.call("delete_case", "{\"caseId\":" + json_text(removed) + "}").ok);
  const HarnessAnswer scenario = second.call("create_scenario", R"({"name":"并行","description":""})");
  ASSERT_TRUE(scenario.ok) << scenario.line;
  EXPECT_EQ(second.finish(), 0);

  // Read after the second harness has ended: the case it was not told to delete is the one left
  // from the first.
  const auto left = cases();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id.to_string(), kept);
  ASSERT_EQ(scenarios().size(), 1u);
  EXPECT_EQ(scenarios()[0].id.to_string(), id_of(scenario));
}

TEST_F(HarnessTest, SetupFailureEndsTheHarnessWithTheFatalCode) {
  // A regular file is put where a parent folder is needed, so <dir>/file/data cannot be created
  // and setup fails.
  std::ofstream(dir_.path() / "file") << "x";
  IpcHarness harness({.data_dir = dir_.path() / "file" / "data"});
  // This is the same code as for a folder already in use, so the exit code alone does not tell the
  // two failures apart.
  EXPECT_EQ(harness.finish(), 101);
}

}  // namespace
}  // namespace vessamond
