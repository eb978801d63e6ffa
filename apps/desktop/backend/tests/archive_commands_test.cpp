// The archive commands through the headless harness: a real data folder, database and archive
// folders, and the harness's recording opener.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/command_answers.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/session_fixtures.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

namespace fs = std::filesystem;
using test_support::HarnessAnswer;
using test_support::HarnessOptions;
using test_support::IpcHarness;

// Both the stored record and the archive folder name in the reports test come from this one id, so
// changing it here moves them together.
constexpr std::string_view kExecution = "0e000000-0000-4000-8000-00000000000e";

// Passes text through the JSON serializer, so a tab, a quote or a backslash in a path arrives
// escaped. Plain concatenation would produce broken arguments for such paths.
std::string quoted(const std::string& text) { return json::Value(text).dump(); }

// Holds the state that outlives a harness: the data folder and the opener log sit in one temporary
// folder, so a second harness in the same test meets the settings, records and files the first one
// left behind.
class ArchiveCommandsTest : public ::testing::Test {
 protected:
  // With `fail` set, the recording opener refuses requests. The data folder stays the same, which
  // lets a test set things up with a working opener and then repeat the command with a failing
  // one.
  HarnessOptions options(bool fail = false) const {
    return HarnessOptions{.data_dir = data_, .opener_log = opener_log_, .opener_fail = fail};
  }

  // Opens the store directly on the harness's data folder, so a check reads the stored row itself
  // and not what a command reports about it.
  store::WorkspaceStore workspace() const { return test_support::open_harness_workspace(data_); }

  // An execution placed in `root`/<id>, stored while the harness runs.
  void add_execution(const fs::path& root) const {
    // The ASSERT macros need a void function and leave only this helper when they fail; the
    // calling test carries on and fails at its next check.
    auto ws = workspace();
    auto conn = store::open_store_connection(ws);
    ASSERT_TRUE(conn);
    auto e = model::testing::sample_execution();
    e.id = *parse_uuid(kExecution);
    ASSERT_TRUE(store::save_execution_record(*conn, e));
    // The saved record is never given `root`; it reaches the store only through this call, which
    // is what ties the execution to `root`/<id>.
    ASSERT_TRUE(store::migrate_legacy_archive_root(ws, root, "2026-01-01T00:00:00+00:00"));
  }

  // The opener's requests so far, one {"request","path"} line each.
  std::vector<std::string> opener_requests() const {
    // A log that was never created gives an empty list, because reading from the unopened stream
    // fails at once. Tests use that to show that the opener was not asked.
    std::vector<std::string> lines;
    std::ifstream log(opener_log_);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  // Must match a log line byte for byte, so the key order and the lack of spaces matter as much as
  // the path.
  static std::string request(std::string_view kind, const fs::path& path) {
    return "{\"request\":\"" + std::string(kind) + "\",\"path\":" + quoted(path.string()) + "}";
  }

  // Has to stay the first member: the two paths below are initialised from it.
  test_support::TempDir dir_{"vessamond-archive-cmd"};
  fs::path data_ = dir_.path() / "com.zarn.vessamond";
  fs::path opener_log_ = dir_.path() / "opener.log";
};

using test_support::expect_command_error;

// Both kinds of archive error end up under the single code "archive" with the retry flag set. For
// I/O errors the inner text is kept after a fixed prefix, so the unavailable root reads as
// "execution archive I/O failed: configured evidence root is unavailable".
TEST(ArchiveCommandError, ArchiveErrorsConvertAsRetryableArchive) {
  using archive::ExecutionArchiveError;
  EXPECT_EQ(desktop::command_error_from_archive(ExecutionArchiveError::index_unavailable()),
            (desktop::CommandError{"archive", "execution archive index is unavailable", true}));
  EXPECT_EQ(desktop::command_error_from_archive(
                ExecutionArchiveError::io(archive::IoError::not_found(archive::kEvidenceRootUnavailable))),
            (desktop::CommandError{"archive", "execution archive I/O failed: configured evidence root is unavailable",
                                   true}));
}

TEST_F(ArchiveCommandsTest, SettingTheRootStoresItsCanonicalFormAndTestsItOnEveryRead) {
  IpcHarness harness(options());
  auto none = harness.call("get_archive_settings");
  ASSERT_TRUE(none.ok) << none.line;
  EXPECT_EQ(none.value.dump(), R"({"configured":false,"root_path":null})");

  // The same folder is reached in two ways: `real` goes through the actual directory, the chosen
  // path through a symbolic link. Only "disk" is created here, so the command has to make the two
  // levels below it.
  const fs::path real = dir_.path() / "disk" / "证据";
  fs::create_directories(dir_.path() / "disk");
  fs::create_directory_symlink(dir_.path() / "disk", dir_.path() / "link");
  // Wraps the path in blanks, a tab and an ideographic space, and adds a "." step and the link.
  // The stored form must have lost all of these: link/证据/./deeper becomes disk/证据/deeper.
  const std::string chosen = "  \t" + (dir_.path() / "link" / "证据" / "." / "deeper").string() + "\u3000 ";
  auto set = harness.call("set_archive_root", "{\"rootPath\":" + quoted(chosen) + "}");
  ASSERT_TRUE(set.ok) << set.line;
  // Can only be computed after the command has run, since fs::canonical throws for a path that
  // does not exist.
  const std::string canonical = fs::canonical(real / "deeper").string();
  EXPECT_EQ(set.value.dump(), R"({"configured":true,"root_path":)" + quoted(canonical) + "}");
  EXPECT_TRUE(fs::is_empty(real / "deeper"));  // the probe is gone
  EXPECT_EQ(store::get_archive_root(workspace()).value(), canonical);

  // A root whose drive went away reads as not configured; the stored row stays.
  fs::remove_all(real);
  auto gone = harness.call("get_archive_settings");
  ASSERT_TRUE(gone.ok) << gone.line;
  EXPECT_EQ(gone.value.dump(), R"({"configured":false,"root_path":)" + quoted(canonical) + "}");
  EXPECT_EQ(store::get_archive_root(workspace()).value(), canonical);
  EXPECT_EQ(harness.finish(), 0);
}

TEST_F(ArchiveCommandsTest, RefusedRootsLeaveTheSettingUnchanged) {
  IpcHarness harness(options());
  const fs::path kept = dir_.path() / "kept";
  // A valid root is stored first, so the last check can tell "left unchanged" from "never set".
  ASSERT_TRUE(harness.call("set_archive_root", "{\"rootPath\":" + quoted(kept.string()) + "}").ok);
  const fs::path file = dir_.path() / "file.txt";
  ASSERT_TRUE(write_file_atomic(file, "x"));

  // Empty, blank and relative input share one message and are not retryable, as the same text
  // would be refused again.
  for (const std::string root : {"", "   ", "relative/dir"}) {
    SCOPED_TRACE(root);
    expect_command_error(harness.call("set_archive_root", "{\"rootPath\":" + quoted(root) + "}"), "archive_settings",
                         "请选择一个有效的绝对目录", false);
  }
  // An absolute path passes the check above and fails only when the folder is created, because a
  // file already has that name. That failure is retryable. Only the prefix of the message is
  // compared; the rest is left open.
  auto named_file = harness.call("set_archive_root", "{\"rootPath\":" + quoted(file.string()) + "}");
  ASSERT_FALSE(named_file.ok);
  EXPECT_EQ(named_file.error_code(), "archive_settings");
  EXPECT_TRUE(named_file.error_text().starts_with("无法创建证据目录：")) << named_file.line;
  EXPECT_TRUE(named_file.value.find("retryable")->as_bool());
  // A file in the middle of the path blocks creation just as one at its end does.
  auto below_file = harness.call("set_archive_root", "{\"rootPath\":" + quoted((file / "sub").string()) + "}");
  EXPECT_EQ(below_file.error_code(), "archive_settings") << below_file.line;
  EXPECT_TRUE(below_file.error_text().starts_with("无法创建证据目录：")) << below_file.line;

  // Compared with the path as it was sent, although the command stores the canonical form. This
  // holds only while the temporary folder's own path contains no symbolic links.
  EXPECT_EQ(store::get_archive_root(workspace()).value(), kept.string());
  EXPECT_EQ(harness.finish(), 0);
}

TEST_F(ArchiveCommandsTest, ExportFolderIsMadeBelowAUsableRootAndOpened) {
  {
    IpcHarness harness(options());
    // No root chosen has a code of its own, apart from a chosen root that has gone, and is not
    // retryable: the user has to choose a folder first.
    expect_command_error(harness.call("open_export_directory"), "archive_settings_required",
                         "请先选择证据目录，再打开导出目录", false);
    const fs::path root = dir_.path() / "root";
    ASSERT_TRUE(harness.call("set_archive_root", "{\"rootPath\":" + quoted(root.string()) + "}").ok);
    ASSERT_TRUE(harness.call("open_export_directory").ok);
    // Written between the two opens, so the second one meets an existing folder and must leave its
    // contents alone. The second call also carries an unknown argument, which must not matter.
    ASSERT_TRUE(write_file_atomic(root / "exports" / "old.json", "{}"));
    ASSERT_TRUE(harness.call("open_export_directory", "{\"ignored\":1}").ok);
    EXPECT_EQ(read_file(root / "exports" / "old.json").value_or(""), "{}");
    EXPECT_EQ(opener_requests(), (std::vector<std::string>{request("open_path", root / "exports"),
                                                           request("open_path", root / "exports")}));

    // With the root gone, the command must refuse and not recreate it. Otherwise an empty folder
    // would take the place of a disconnected disk, which is why the root's absence is checked
    // afterwards.
    fs::remove_all(root);
    expect_command_error(harness.call("open_export_directory"), "archive_root_unavailable",
                         "证据目录不可用：" + root.string() + "。请连接磁盘或重新选择目录", true);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(harness.finish(), 0);
  }
  // The first harness has ended with its block, so only one works on the data folder at a time.
  // This one never sets a root: it uses the stored setting, and the folder removed above is
  // created again to make that setting usable.
  IpcHarness failing(options(true));
  const fs::path root = dir_.path() / "root";
  fs::create_directories(root);
  auto refused = failing.call("open_export_directory");
  // The opener's own text is passed on under the code "export", and the path in it shows that the
  // request was for the exports folder.
  expect_command_error(refused, "export", "recording opener told to fail: " + (root / "exports").string(), true);
  EXPECT_EQ(failing.finish(), 0);
}

TEST_F(ArchiveCommandsTest, ReportsAreOpenedAndRevealedOnceWritten) {
  const fs::path root = dir_.path() / "root";
  fs::create_directories(root);
  const fs::path folder = root / std::string(kExecution);
  const std::string id_args = "{\"executionId\":\"" + std::string(kExecution) + "\"}";
  {
    IpcHarness harness(options());
    // A well-formed id without a record is reported as an unknown execution, not as a lost report,
    // and is not retryable.
    expect_command_error(
        harness.call("open_execution_report", "{\"executionId\":\"0f000000-0000-4000-8000-00000000000f\"}"),
        "execution", "找不到执行记录", false);
    add_execution(root);
    // The record exists now but its report does not. Both commands name the folder and use the
    // code "report"; only the wording differs, one speaking of the report and the other of the
    // archive.
    expect_command_error(harness.call("open_execution_report", id_args), "report",
                         "测试报告不可用：" + folder.string() + "。请恢复该目录或检查存储设备", true);
    expect_command_error(harness.call("reveal_execution_archive", id_args), "report",
                         "测试归档不可用：" + folder.string() + "。请恢复该目录或检查存储设备", true);
    // The file check has to come before the opener, so the refused calls must have left no request
    // behind.
    EXPECT_TRUE(opener_requests().empty());

    ASSERT_TRUE(archive::write_file_atomically(folder / "report.html", "<!doctype html>"));
    ASSERT_TRUE(harness.call("open_execution_report", id_args).ok);
    ASSERT_TRUE(harness.call("reveal_execution_archive", id_args).ok);
    // Revealing points at report.html inside the folder, not at the folder itself, so both
    // requests carry the same path and differ only in kind.
    EXPECT_EQ(opener_requests(), (std::vector<std::string>{request("open_path", folder / "report.html"),
                                                           request("reveal_item", folder / "report.html")}));
    EXPECT_EQ(harness.finish(), 0);
  }
  // Record and report are still there from the first harness, so the opener is the only thing left
  // that can fail.
  IpcHarness failing(options(true));
  expect_command_error(failing.call("reveal_execution_archive", id_args), "report",
                       "recording opener told to fail: " + (folder / "report.html").string(), true);
  EXPECT_EQ(failing.finish(), 0);
}

using test_support::store_session;

TEST_F(ArchiveCommandsTest, SessionReportsAreRewrittenThenOpenedWithLinksToEveryRound) {
  const fs::path root = dir_.path() / "root";
  const fs::path other = dir_.path() / "other";
  IpcHarness harness(options());
  expect_command_error(
      harness.call("open_test_session_report", R"({"sessionId":"5e000000-0000-4000-8000-000000000009"})"),
      "test_session", "找不到测试会话", false);
  // Three rounds over two roots: "a" and "b" lie side by side, "c" elsewhere. Together with the
  // reports written next, this covers a round without a report, one that can be linked and one
  // that has a report under a different root.
  const auto s = store_session(workspace(), {{root, "a"}, {root, "b"}, {other, "c"}});
  for (const fs::path& folder : {root / "b", other / "c"})
    ASSERT_TRUE(archive::write_file_atomically(folder / "report.html", "<!doctype html>"));

  const std::string args = R"({"sessionId":"5e000000-0000-4000-8000-000000000000"})";
  auto opened = harness.call("open_test_session_report", args);
  ASSERT_TRUE(opened.ok) << opened.line;
  // The session page is written into the first round's folder, so links are relative to "a" and
  // the second round becomes ../b/report.html. Searches for the first round's own link include the
  // opening quote, so that they do not match this one.
  const std::string page = read_file(root / "a" / "session-report.html").value_or("");
  EXPECT_NE(page.find("<a class=\"round-report-link\" href=\"../b/report.html\">"), std::string::npos);
  // The first round has no report yet, the third lies under another root.
  EXPECT_EQ(page.find("href=\"report.html\""), std::string::npos);
  // Counts the "unavailable" text: once for round "a", which has no report, and once for "c",
  // whose report exists but lies under the other root. An exact 2 also shows that round "b" is not
  // marked.
  std::size_t missing = 0;
  for (std::size_t at = page.find("报告不可用"); at != std::string::npos; at = page.find("报告不可用", at + 1))
    ++missing;
  EXPECT_EQ(missing, 2u);
  auto result = json::parse(read_file(root / "a" / "session-result.json").value_or(""));
  ASSERT_TRUE(result && result->is_array());
  EXPECT_EQ(result->as_array().at(1).as_array().size(), 3u);  // the three round_started events

  // Written again before every open: the first round's report now exists.
  ASSERT_TRUE(archive::write_file_atomically(root / "a" / "report.html", "<!doctype html>"));
  // Revealing rewrites the page just as opening does, so the link to the first round shows up
  // without another open.
  ASSERT_TRUE(harness.call("reveal_test_session_archive", args).ok);
  EXPECT_NE(read_file(root / "a" / "session-report.html").value_or("").find("href=\"report.html\""), std::string::npos);
  EXPECT_EQ(opener_requests(), (std::vector<std::string>{request("open_path", root / "a" / "session-report.html"),
                                                         request("reveal_item", root / "a" / "session-report.html")}));

  // The first round's root has gone: the rewrite fails and nothing is opened.
  fs::remove_all(root);
  expect_command_error(harness.call("open_test_session_report", args), "archive",
                       "execution archive I/O failed: configured evidence root is unavailable", true);
  // Still the two requests from before: the failed rewrite stopped the command ahead of the
  // opener.
  EXPECT_EQ(opener_requests().size(), 2u);
  EXPECT_EQ(harness.finish(), 0);
}

}  // namespace
}  // namespace vessamond
