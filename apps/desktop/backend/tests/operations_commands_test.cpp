// The custom-operation and script commands through the headless harness: a real data folder,
// database, script store and the recording opener.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vessamond/base/sha256.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/command_answers.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

namespace fs = std::filesystem;
using test_support::expect_command_error;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

// Gives the text as a quoted JSON literal with its escapes, so values holding backslashes, such as
// `..\x`, can be spliced into hand-built argument strings and still parse.
std::string json_text(std::string_view text) { return json::Value(std::string(text)).dump(); }

// Reads in binary so line endings are compared byte for byte. A file that cannot be opened gives
// an empty string, so comparing with non-empty text also shows that the file exists.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Each test drives the commands through a harness on its own temporary data folder, then checks
// the result a second way, by opening the same store or by looking at the files on disk.
class OperationsCommandsTest : public ::testing::Test {
 protected:
  // Opens the database file afresh on each call, beside the running harness, so a test sees what
  // the commands stored and not merely what they answered.
  store::WorkspaceStore workspace() const {
    auto scripts = store::open_script_store(data_ / "scripts");
    auto opened = store::open_workspace_store(data_ / store::kDatabaseFileName, *scripts);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
    return std::move(*opened);
  }
  fs::path workspaces() const { return data_ / "scripts" / "workspaces"; }

  // The definition a command answered, read as the record.
  static model::CustomOperationDefinition definition_of(const HarnessAnswer& answer) {
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and so cannot stand
    // in a function that returns one. The raw answer line is printed when the record does not
    // parse.
    auto definition = json::from_ipc_value<model::CustomOperationDefinition>(answer.value);
    EXPECT_TRUE(definition) << answer.line;
    return std::move(*definition);
  }
  // `extra` is raw JSON text placed before the closing brace, so it has to bring its own leading
  // comma: `,"confirmHighRisk":true` gives `{"definition":{...},"confirmHighRisk":true}`.
  static std::string args_with(const model::CustomOperationDefinition& definition, std::string extra = "") {
    return "{\"definition\":" + json::to_json(definition) + extra + "}";
  }

  // Must stay declared before `data_`, whose initializer calls `dir_.path()`; members are
  // initialized in the order of their declaration.
  test_support::TempDir dir_{"vessamond-operations"};
  // One level below the temporary folder, which leaves room beside it for opener logs and for
  // files that lie outside the application's data.
  fs::path data_ = dir_.path() / "com.zarn.vessamond";
};

// Follows one operation through create, save, publish, a second draft and deletion. The steps
// build on each other: later counts and refusals depend on what the earlier calls left in the
// store.
TEST_F(OperationsCommandsTest, CustomOperationLifecycle) {
  IpcHarness harness({.data_dir = data_});
  // Creating accepts a name of three spaces and trims it to an empty one; the refusal comes at the
  // save. The asset made here stays in the store and is counted further down.
  const HarnessAnswer blank = harness.call("create_custom_operation", R"({"name":"   "})");
  ASSERT_TRUE(blank.ok) << blank.line;
  EXPECT_EQ(definition_of(blank).name, "");
  expect_command_error(harness.call("save_custom_operation", args_with(definition_of(blank))), "operation",
                       "检查能力执行失败：能力名称不能为空", false);

  const HarnessAnswer created = harness.call("create_custom_operation", R"({"name":" 读取版本 "})");
  ASSERT_TRUE(created.ok) << created.line;
  model::CustomOperationDefinition definition = definition_of(created);
  EXPECT_EQ(definition.name, "读取版本");
  EXPECT_EQ(definition.operation_id, model::custom_operation_id_for(definition.id));
  EXPECT_EQ(definition.default_timeout_ms, 60000u);

  // `definition` keeps the plain script text for the rest of the test, while `stored` holds the
  // form that the save answered.
  definition.interpreter = model::ScriptInterpreter::Bash;
  definition.script = "echo 1";
  const HarnessAnswer saved = harness.call("save_custom_operation", args_with(definition));
  ASSERT_TRUE(saved.ok) << saved.line;
  const model::CustomOperationDefinition stored = definition_of(saved);
  // The save swaps the script text for a reference, whose file name part takes its ending from the
  // interpreter, here `.bash`.
  EXPECT_TRUE(stored.script.starts_with("@vessamond-script:") && stored.script.ends_with(":script.bash"))
      << stored.script;

  // The operation id has to match the one derived from `id`, so a single appended digit is enough
  // for a refusal.
  model::CustomOperationDefinition edited = definition;
  edited.operation_id += "0";
  expect_command_error(harness.call("save_custom_operation", args_with(edited)), "operation",
                       "检查能力执行失败：自定义能力标识或版本无效", false);
  // A definition built locally has a matching pair of ids but was not created through the command.
  // Saving updates an existing asset and does not add one.
  model::CustomOperationDefinition stranger = model::new_custom_operation_definition("x");
  expect_command_error(harness.call("save_custom_operation", args_with(stranger)), "not_found", "自定义检查能力不存在",
                       false);

  // Two faults at once fix the order of the checks: with a timeout of 1 ms and no confirmation the
  // answer is about the confirmation, and the timeout is reported once the confirmation is given.
  model::CustomOperationDefinition invalid = definition;
  invalid.default_timeout_ms = 1;
  expect_command_error(harness.call("publish_custom_operation", args_with(invalid, R"(,"confirmHighRisk":false)")),
                       "risk_confirmation_required", "自定义脚本能力固定为高风险，发布前必须明确确认", false);
  expect_command_error(harness.call("publish_custom_operation", args_with(invalid, R"(,"confirmHighRisk":true)")),
                       "operation", "检查能力执行失败：默认超时必须在 1 秒到 10 分钟之间", false);

  const HarnessAnswer published =
      harness.call("publish_custom_operation", args_with(definition, R"(,"confirmHighRisk":true)"));
  ASSERT_TRUE(published.ok) << published.line;
  auto snapshot = json::from_ipc_value<model::PublishedCustomOperationSnapshot>(published.value);
  ASSERT_TRUE(snapshot) << published.line;
  EXPECT_EQ(snapshot->schema_version, 18u);
  // Publishing started from the plain text, yet the result equals what the earlier save stored:
  // the same text and interpreter lead to the same reference.
  EXPECT_EQ(snapshot->definition, stored);
  // The hash covers the JSON of the stored definition, with the reference in place of the script
  // text. Hashing `definition` itself would give another value.
  EXPECT_EQ(snapshot->content_hash, sha256_hex(json::to_json(stored)));

  expect_command_error(harness.call("save_custom_operation", args_with(definition)), "immutable_version",
                       "已发布的检查能力版本不可修改", false);
  // The same version again: the store's refusal, not worth retrying; version 1 stays as it was.
  expect_command_error(harness.call("publish_custom_operation", args_with(definition, R"(,"confirmHighRisk":true)")),
                       "storage", "published version " + definition.id.to_string() + "@1 is immutable", false);
  // Version 1 is closed to saving, but the same asset accepts a draft under a new number. The
  // second space in the script makes its text differ from the published one.
  model::CustomOperationDefinition next = definition;
  next.version = 2;
  next.script = "echo  1";
  ASSERT_TRUE(harness.call("save_custom_operation", args_with(next)).ok);
  {
    auto assets = store::list_custom_operations(workspace());
    ASSERT_TRUE(assets);
    // The blank-named asset from the start of the test is the second one. The listing order is not
    // relied on, so the asset is picked by its id.
    ASSERT_EQ(assets->size(), 2u);
    const auto& asset = assets->front().id == definition.id ? assets->front() : assets->back();
    // An open draft sets the status back to Draft even though version 1 is published; that version
    // stays listed with its hash unchanged.
    EXPECT_EQ(asset.status, model::AssetStatus::Draft);
    ASSERT_EQ(asset.versions.size(), 1u);
    EXPECT_EQ(asset.versions[0].content_hash, snapshot->content_hash);
    ASSERT_TRUE(asset.draft);
    EXPECT_EQ(asset.draft->version, 2u);
  }

  // A cleanup step of a stored case refers to it: it stays.
  model::CaseDefinition user = model::new_case_definition("登录");
  model::CleanupStep step;
  step.id = "cleanup-1";
  step.operation.operation_id = definition.operation_id;
  // No version 7 exists. The deletion is still refused, so a reference counts by its operation id,
  // whatever version it names.
  step.operation.version = 7;
  user.cleanup.push_back(step);
  ASSERT_TRUE(store::save_case_draft(workspace(), user, "2026-01-01T00:00:00+00:00"));
  // The argument is called `operationId` but takes the definition's `id`, a UUID. The derived
  // `operation_id` is turned down while the arguments are parsed, as the next call but one shows.
  const std::string delete_args = "{\"operationId\":" + json_text(definition.id.to_string()) + "}";
  expect_command_error(harness.call("delete_custom_operation", delete_args), "operation_in_use",
                       "该检查能力已被核例引用，不能删除", false);
  const HarnessAnswer by_operation_id =
      harness.call("delete_custom_operation", "{\"operationId\":" + json_text(definition.operation_id) + "}");
  ASSERT_FALSE(by_operation_id.ok);
  EXPECT_TRUE(
      by_operation_id.error_text().starts_with("invalid args `operationId` for command `delete_custom_operation`"))
      << by_operation_id.line;
  // A well-formed UUID that belongs to no asset passes the parsing and gets `not_found` instead.
  expect_command_error(
      harness.call("delete_custom_operation", "{\"operationId\":" + json_text(Uuid::new_v4().to_string()) + "}"),
      "not_found", "自定义检查能力不存在", false);

  // With the referring case gone, the very same delete arguments succeed.
  ASSERT_TRUE(store::delete_case_rows(workspace(), std::vector<Uuid>{user.id}));
  const HarnessAnswer deleted = harness.call("delete_custom_operation", delete_args);
  ASSERT_TRUE(deleted.ok) << deleted.line;
  EXPECT_TRUE(deleted.value.is_null());
  // What remains is the blank-named asset; the deletion took the draft and the published version
  // of the other one together.
  EXPECT_EQ(store::list_custom_operations(workspace())->size(), 1u);
  EXPECT_EQ(harness.finish(), 0);
}

// Takes a script from the store to an editable copy and back. The copy and the stored script are
// separate: edits reach the caller through reload, and the stored content stays as it was.
TEST_F(OperationsCommandsTest, ExternalEditingRoundTripThroughTheOpener) {
  const fs::path log = dir_.path() / "opener.log";
  IpcHarness harness({.data_dir = data_, .opener_log = log});
  // An empty file name falls back to `script.sh`.
  const HarnessAnswer stored = harness.call("store_script", R"({"content":"echo 1\n","fileName":""})");
  ASSERT_TRUE(stored.ok) << stored.line;
  const std::string reference = stored.value.find("reference")->as_string();
  EXPECT_TRUE(reference.ends_with(":script.sh")) << reference;
  EXPECT_EQ(stored.value.find("file_name")->as_string(), "script.sh");

  const HarnessAnswer read = harness.call("read_script", "{\"reference\":" + json_text(reference) + "}");
  ASSERT_TRUE(read.ok) << read.line;
  // Comparing the whole dump also catches a missing or an additional field.
  EXPECT_EQ(
      read.value.dump(),
      json::Value(json::Value::Object{{"content", "echo 1\n"}, {"file_name", "script.sh"}, {"reference", reference}})
          .dump());

  // The reference comes back as sent; its file name part is sanitised.
  const std::string renamed = reference.substr(0, reference.rfind(':')) + ":a:b.sh";
  // Cutting at the last colon swaps just the name part, so `...:script.sh` becomes `...:a:b.sh`.
  // The part that locates the content is untouched, and the colon within the new name turns into
  // an underscore.
  const HarnessAnswer read_renamed = harness.call("read_script", "{\"reference\":" + json_text(renamed) + "}");
  ASSERT_TRUE(read_renamed.ok) << read_renamed.line;
  EXPECT_EQ(read_renamed.value.find("reference")->as_string(), renamed);
  EXPECT_EQ(read_renamed.value.find("file_name")->as_string(), "a_b.sh");

  const HarnessAnswer opened = harness.call("open_script_external", "{\"reference\":" + json_text(reference) + "}");
  ASSERT_TRUE(opened.ok) << opened.line;
  const std::string token = opened.value.find("token")->as_string();
  EXPECT_EQ(opened.value.find("file_name")->as_string(), "script.sh");
  // A copy is named by its token, a dot and the script's file name. The tests rely on this pattern
  // to find it.
  const fs::path copy = workspaces() / (token + ".script.sh");
  // The whole log is compared, so a second request to the opener would fail here as well.
  EXPECT_EQ(read_all(log), "{\"request\":\"open_path\",\"path\":" + json_text(copy.string()) + "}\n");
  EXPECT_EQ(read_all(copy), "echo 1\n");

  { std::ofstream(copy, std::ios::binary | std::ios::trunc) << "echo 2\n"; }
  const std::string token_args = "{\"token\":" + json_text(token) + "}";
  // The stream that wrote the edit was a temporary, flushed and closed at the end of its
  // statement, so the new text is on disk before the reload.
  const HarnessAnswer reloaded = harness.call("reload_script_external", token_args);
  ASSERT_TRUE(reloaded.ok) << reloaded.line;
  // The reference is empty because the edited text has not been stored; the old reference still
  // leads to `echo 1`, as the next check shows.
  EXPECT_EQ(
      reloaded.value.dump(),
      json::Value(json::Value::Object{{"content", "echo 2\n"}, {"file_name", "script.sh"}, {"reference", ""}}).dump());
  EXPECT_EQ(
      harness.call("read_script", "{\"reference\":" + json_text(reference) + "}").value.find("content")->as_string(),
      "echo 1\n");

  const HarnessAnswer closed = harness.call("close_script_external", token_args);
  ASSERT_TRUE(closed.ok) << closed.line;
  EXPECT_TRUE(closed.value.is_null());
  EXPECT_FALSE(fs::exists(copy));
  // Once the copy is gone, its token is answered like a malformed one.
  expect_command_error(harness.call("reload_script_external", token_args), "script_external",
                       "invalid script asset reference", false);
  // Closing again succeeds, so a caller may repeat the call without tracking whether the copy
  // still exists.
  EXPECT_TRUE(harness.call("close_script_external", token_args).ok);
  EXPECT_EQ(harness.finish(), 0);
}

TEST_F(OperationsCommandsTest, TokensAndNamesNeverReachOutsideTheWorkspacesFolder) {
  const fs::path log = dir_.path() / "opener.log";
  IpcHarness harness({.data_dir = data_, .opener_log = log});
  // Placed so that the token `../victim`, joined to the workspaces folder, would point at this
  // file's stem.
  const fs::path victim = data_ / "scripts" / "victim.sh";
  fs::create_directories(victim.parent_path());
  { std::ofstream(victim) << "keep"; }
  // Its absolute path is used as a token and as a name below: joining an absolute path with `/` in
  // std::filesystem drops the left side, so a plain join would end up here.
  const fs::path outside = dir_.path() / "outside.sh";
  { std::ofstream(outside) << "keep"; }

  for (const std::string& token :
       std::vector<std::string>{"..", "../victim", "/", "/etc/passwd", outside.string(), "x", "a.b", "..\\x",
                                "6F1C1F38-8A49-4D6E-9A43-0D8A35E0B7A1", "6f1c1f388a494d6e9a430d8a35e0b7a1"}) {
    // The last two tokens are UUIDs in upper case and without hyphens; neither spelling is
    // accepted. Since closing an already closed token succeeds, the refusal by close is about the
    // form of the token and not about a missing copy.
    const std::string args = "{\"token\":" + json_text(token) + "}";
    expect_command_error(harness.call("reload_script_external", args), "script_external",
                         "invalid script asset reference", false);
    expect_command_error(harness.call("close_script_external", args), "script_external",
                         "invalid script asset reference", false);
  }
  EXPECT_EQ(read_all(victim), "keep");
  EXPECT_EQ(read_all(outside), "keep");

  // Names that would climb out are reduced to plain names; the copy lands in the folder.
  for (const std::string& name :
       std::vector<std::string>{"../../evil.sh", "/etc/passwd", outside.string(), "..", ".", "a\\b"}) {
    // The exact reduced name is left open; what counts is that it holds no slash and that the copy
    // ends up directly in the workspaces folder.
    const HarnessAnswer stored =
        harness.call("store_script", "{\"content\":\"x\",\"fileName\":" + json_text(name) + "}");
    ASSERT_TRUE(stored.ok) << stored.line;
    const std::string file_name = stored.value.find("file_name")->as_string();
    EXPECT_EQ(file_name.find('/'), std::string::npos) << file_name;
    const HarnessAnswer opened = harness.call(
        "open_script_external", "{\"reference\":" + json_text(stored.value.find("reference")->as_string()) + "}");
    ASSERT_TRUE(opened.ok) << opened.line;
    const fs::path copy = workspaces() / (opened.value.find("token")->as_string() + "." + file_name);
    // `canonical` resolves links and `..` on both sides, so a temporary folder reached through a
    // link compares equal. It throws if the path does not exist, which makes this a check that the
    // copy was written too.
    EXPECT_EQ(fs::canonical(copy).parent_path(), fs::canonical(workspaces())) << name;
  }
  // The message is the same for both commands but the code differs: `script` for reading,
  // `script_external` for external editing.
  expect_command_error(
      harness.call("read_script",
                   "{\"reference\":" + json_text("@vessamond-script:" + std::string(64, 'a') + ":a/b.sh") + "}"),
      "script", "invalid script asset reference", false);
  expect_command_error(harness.call("open_script_external", R"({"reference":"@vessamond-script:../../x:y"})"),
                       "script_external", "invalid script asset reference", false);
  EXPECT_EQ(read_all(outside), "keep");
  EXPECT_EQ(harness.finish(), 0);
}

// Versions are the caller's numbers: a lower one published after a higher one is stored, but
// the asset keeps the highest as its latest, with its name, as the catalogue offers it.
TEST_F(OperationsCommandsTest, TheHighestPublishedVersionStaysTheLatest) {
  IpcHarness harness({.data_dir = data_});
  const HarnessAnswer created = harness.call("create_custom_operation", R"({"name":"读取"})");
  ASSERT_TRUE(created.ok) << created.line;
  model::CustomOperationDefinition definition = definition_of(created);
  definition.script = "echo 1";
  // Version 3 goes first and version 1 second, each with its own name, so the name found
  // afterwards tells which of them the asset follows.
  for (auto [version, name] : {std::pair{3u, "第三版"}, std::pair{1u, "第一版"}}) {
    definition.version = version;
    definition.name = name;
    const HarnessAnswer published =
        harness.call("publish_custom_operation", args_with(definition, R"(,"confirmHighRisk":true)"));
    ASSERT_TRUE(published.ok) << published.line;
  }
  const auto assets = store::list_custom_operations(workspace());
  ASSERT_TRUE(assets && assets->size() == 1u);
  EXPECT_EQ(assets->front().latest_version, 3u);
  EXPECT_EQ(assets->front().name, "第三版");
  EXPECT_EQ(assets->front().status, model::AssetStatus::Published);
  EXPECT_FALSE(assets->front().draft);
  // The lower version is kept beside the higher one, although it changes neither the latest number
  // nor the name.
  ASSERT_EQ(assets->front().versions.size(), 2u);
  EXPECT_EQ(harness.finish(), 0);
}

// Blank scripts are refused by the text given, before storing makes them a reference.
TEST_F(OperationsCommandsTest, AScriptOfBlanksIsNotPublished) {
  IpcHarness harness({.data_dir = data_});
  const HarnessAnswer created = harness.call("create_custom_operation", R"({"name":"空脚本"})");
  ASSERT_TRUE(created.ok) << created.line;
  model::CustomOperationDefinition definition = definition_of(created);
  // U+3000 is the ideographic space, so blankness is not limited to ASCII whitespace. The
  // confirmation is given each time, as its absence would be reported instead.
  for (const char* script : {" \n ", "\t", "\u3000"}) {
    definition.script = script;
    expect_command_error(harness.call("publish_custom_operation", args_with(definition, R"(,"confirmHighRisk":true)")),
                         "operation", "检查能力执行失败：能力名称和脚本内容不能为空", false);
  }
  // The asset from the create call is still listed, and the refused attempts added no version to
  // it.
  EXPECT_TRUE(store::list_custom_operations(workspace())->front().versions.empty());
  EXPECT_EQ(harness.finish(), 0);
}

// The copy is read as it was written: a link planted under its name is not followed.
TEST_F(OperationsCommandsTest, ReloadDoesNotFollowALinkAtTheCopysName) {
  const fs::path log = dir_.path() / "opener.log";
  IpcHarness harness({.data_dir = data_, .opener_log = log});
  const fs::path outside = dir_.path() / "outside.txt";
  { std::ofstream(outside) << "secret-outside"; }
  const HarnessAnswer stored = harness.call("store_script", R"({"content":"echo 1\n","fileName":"a.sh"})");
  ASSERT_TRUE(stored.ok) << stored.line;
  const HarnessAnswer opened = harness.call(
      "open_script_external", "{\"reference\":" + json_text(stored.value.find("reference")->as_string()) + "}");
  ASSERT_TRUE(opened.ok) << opened.line;
  const std::string token = opened.value.find("token")->as_string();
  const fs::path copy = workspaces() / (token + ".a.sh");
  // The copy has to go first, because a symlink cannot be created over an existing name. The token
  // stays valid in form, so the failure comes from reading the file.
  fs::remove(copy);
  fs::create_symlink(outside, copy);
  const HarnessAnswer reloaded = harness.call("reload_script_external", "{\"token\":" + json_text(token) + "}");
  ASSERT_FALSE(reloaded.ok) << reloaded.line;
  EXPECT_EQ(reloaded.error_code(), "script_external");
  EXPECT_TRUE(reloaded.error_text().starts_with("script asset I/O failed: ")) << reloaded.line;
  // The content behind the link must not appear anywhere in the answer, the error text included.
  EXPECT_EQ(reloaded.line.find("secret-outside"), std::string::npos) << reloaded.line;
  EXPECT_EQ(harness.finish(), 0);
}

// Nor a link put in the place of the workspaces folder itself: the copies are found beneath
// the store's root only, and reload, close and a new copy all refuse to go through it.
TEST_F(OperationsCommandsTest, ReloadDoesNotFollowALinkInTheFolderPath) {
  const fs::path log = dir_.path() / "opener.log";
  IpcHarness harness({.data_dir = data_, .opener_log = log});
  const HarnessAnswer stored = harness.call("store_script", R"({"content":"echo 1\n","fileName":"a.sh"})");
  ASSERT_TRUE(stored.ok) << stored.line;
  const std::string reference_args = "{\"reference\":" + json_text(stored.value.find("reference")->as_string()) + "}";
  const HarnessAnswer opened = harness.call("open_script_external", reference_args);
  ASSERT_TRUE(opened.ok) << opened.line;
  const std::string token = opened.value.find("token")->as_string();
  const fs::path outside = dir_.path() / "outside";
  // The folder behind the link holds a file under the copy's exact name, so following the link
  // would find something to read or delete and the test would notice.
  fs::create_directories(outside);
  { std::ofstream(outside / (token + ".a.sh")) << "secret-outside"; }
  fs::remove_all(workspaces());
  fs::create_directory_symlink(outside, workspaces());

  const std::string token_args = "{\"token\":" + json_text(token) + "}";
  // Close is tried as well because it deletes: going through the link would remove the file
  // outside.
  for (const char* command : {"reload_script_external", "close_script_external"}) {
    const HarnessAnswer answer = harness.call(command, token_args);
    ASSERT_FALSE(answer.ok) << command << ": " << answer.line;
    EXPECT_EQ(answer.error_code(), "script_external") << command;
    EXPECT_TRUE(answer.error_text().starts_with("script asset I/O failed: ")) << answer.line;
    EXPECT_EQ(answer.line.find("secret-outside"), std::string::npos) << answer.line;
  }
  EXPECT_FALSE(harness.call("open_script_external", reference_args).ok);
  EXPECT_EQ(read_all(outside / (token + ".a.sh")), "secret-outside");
  // Still one entry, so the refused open wrote no new copy through the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(harness.finish(), 0);
}

// Covers an opener that refuses after the script was stored: the error is marked retryable and no
// copy is left behind for a token that the caller did not receive.
TEST_F(OperationsCommandsTest, OpenerRefusalIsRetryableAndLeavesNoCopy) {
  IpcHarness harness({.data_dir = data_, .opener_fail = true});
  // The raw string needs the `j` delimiter because the content `print(1)"` contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  const HarnessAnswer stored = harness.call("store_script", R"j({"content":"print(1)","fileName":"a.py"})j");
  ASSERT_TRUE(stored.ok) << stored.line;
  const HarnessAnswer opened = harness.call(
      "open_script_external", "{\"reference\":" + json_text(stored.value.find("reference")->as_string()) + "}");
  ASSERT_FALSE(opened.ok);
  EXPECT_EQ(opened.error_code(), "script_external");
  EXPECT_TRUE(opened.error_text().starts_with("recording opener told to fail: ")) << opened.line;
  EXPECT_TRUE(opened.value.find("retryable")->as_bool());
  // `is_empty` throws on a missing path, so this also shows that the workspaces folder was created
  // before the refusal.
  EXPECT_TRUE(fs::is_empty(workspaces()));
  EXPECT_EQ(harness.finish(), 0);
}

}  // namespace
}  // namespace vessamond
