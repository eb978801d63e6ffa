#include "vessamond/archive/folder_removal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::archive {
namespace {

namespace fs = std::filesystem;

const Uuid kId = *parse_uuid("1234abcd-0000-4000-8000-000000000001");
const std::string kRun = "20260101-120000_1234abcd";

// <tmp>/root/case/<run>/evidence/a.txt, and <tmp>/victims/<names> that no delete may touch.
class FolderRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "case" / kRun / "evidence");
    std::ofstream(root_ / "case" / kRun / "evidence" / "a.txt") << "evidence";
    for (const std::string& name : victim_names()) {
      fs::create_directories(victims_ / name);
      std::ofstream(victims_ / name / "keep.txt") << "victim";
    }
  }
  void expect_victims_whole() const {
    for (const std::string& name : victim_names()) EXPECT_TRUE(fs::exists(victims_ / name / "keep.txt")) << name;
  }
  static std::vector<std::string> victim_names() { return {"x", kRun, kId.to_string(), "sub"}; }
  std::string staging() const { return deletion_staging_name(kId, kId); }

  test_support::TempDir tmp_{"vessamond-removal"};
  fs::path root_ = tmp_.path() / "root";
  fs::path victims_ = tmp_.path() / "victims";
};

TEST_F(FolderRemovalTest, StagesPutsBackAndRemovesAnExecutionFolder) {
  auto stage = stage_execution_folder(root_.native(), "case/" + kRun, kId, staging());
  ASSERT_TRUE(stage) << stage.error().message();
  ASSERT_TRUE(stage->staged);
  EXPECT_FALSE(stage->kept);
  EXPECT_FALSE(fs::exists(root_ / "case" / kRun));
  EXPECT_EQ(stage->staged->staging_path(), root_ / "case" / staging());
  ASSERT_TRUE(stage->staged->put_back());
  EXPECT_TRUE(fs::exists(root_ / "case" / kRun / "evidence" / "a.txt"));

  // A staging name already taken refuses, and moves nothing.
  fs::create_directory(root_ / "case" / staging());
  auto taken = stage_execution_folder(root_.native(), "case/" + kRun, kId, staging());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), std::errc::file_exists);
  EXPECT_TRUE(fs::exists(root_ / "case" / kRun));
  fs::remove(root_ / "case" / staging());

  stage = stage_execution_folder(root_.native(), "case/" + kRun, kId, staging());
  ASSERT_TRUE(stage && stage->staged);
  EXPECT_FALSE(stage->staged->remove());
  EXPECT_TRUE(fs::is_empty(root_ / "case"));

  // Gone, or never there: nothing to stage, nothing kept.
  auto gone = stage_execution_folder(root_.native(), "case/" + kRun, kId, staging());
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->staged || gone->kept);
  auto missing_root = stage_execution_folder((tmp_.path() / "no-root").native(), "case/" + kRun, kId, staging());
  ASSERT_TRUE(missing_root);
  EXPECT_FALSE(missing_root->staged || missing_root->kept);
  // The legacy layout: the folder is the id itself.
  fs::create_directories(root_ / kId.to_string() / "evidence");
  auto legacy = stage_execution_folder(root_.native(), kId.to_string(), kId, staging());
  ASSERT_TRUE(legacy && legacy->staged);
  EXPECT_FALSE(legacy->staged->remove());
  EXPECT_FALSE(fs::exists(root_ / kId.to_string()));
}

// Location rows that must never delete anything: each keeps its folder, says why, and leaves
// every folder outside the root alone.
// A delete that commits between a round start's commit and the rename of its folder finds the
// folder still under the start's staging name; a delete that then fails gives it its own name.
TEST_F(FolderRemovalTest, TakesAStartingRoundsFolderFromItsStagingName) {
  const fs::path starting = root_ / "case" / round_start_staging_name(kId);
  fs::rename(root_ / "case" / kRun, starting);
  const std::string deleting = deletion_staging_name(*parse_uuid("5678abcd-0000-4000-8000-000000000002"), kId);
  auto stage = stage_execution_folder(root_.native(), "case/" + kRun, kId, deleting);
  ASSERT_TRUE(stage) << stage.error().message();
  ASSERT_TRUE(stage->staged) << "the folder under the start's staging name is found";
  EXPECT_FALSE(fs::exists(starting));
  EXPECT_EQ(stage->staged->staging_path(), root_ / "case" / deleting);
  ASSERT_TRUE(stage->staged->put_back());
  EXPECT_TRUE(fs::exists(root_ / "case" / kRun / "evidence" / "a.txt"));
}

TEST_F(FolderRemovalTest, HostileLocationsKeepTheFolderAndTouchNothingOutside) {
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp_.path());
  fs::create_directory_symlink(victims_, root_ / "lk");
  fs::create_directory_symlink(victims_, root_ / "case" / "lk");
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(victims_ / "sub", root_ / "real" / "inner");
  struct Case {
    std::string root;
    std::string relative;
    std::string reason;
  };
  const std::string other_root = victims_.native();
  const std::vector<Case> cases = {
      {"", "victims/x", "证据目录不是绝对路径"},
      {"", "victims/" + kRun, "证据目录不是绝对路径"},
      {"victims", kRun, "证据目录不是绝对路径"},
      {"root/..", "victims/" + kRun, "证据目录不是绝对路径"},
      {"/", "x", "“x”不是这条执行记录的证据目录名称"},
      {other_root, "x", "“x”不是这条执行记录的证据目录名称"},
      {root_.native(), "../victims/" + kRun, "证据相对路径不能包含根目录、当前目录或上级目录"},
      {root_.native(), other_root + "/" + kRun, "证据相对路径不能包含根目录、当前目录或上级目录"},
      {root_.native(), "", "证据相对路径不能包含根目录、当前目录或上级目录"},
      {root_.native(), "./" + kRun, "证据相对路径不能包含根目录、当前目录或上级目录"},
      {root_.native(), "lk/" + kRun, "路径中的“lk”是符号链接"},
      {root_.native(), "case/lk/" + kRun, "路径中的“lk”是符号链接"},
      {root_.native(), "real/inner/" + kRun, "路径中的“inner”是符号链接"},
      {root_.native(), "lk/sub", "“sub”不是这条执行记录的证据目录名称"},
      {root_.native(), "case/20260101-120000_00000000", "“20260101-120000_00000000”不是这条执行记录的证据目录名称"},
      {root_.native(), "case/evidence", "“evidence”不是这条执行记录的证据目录名称"},
      {root_.native() + "/\xff", kRun, "证据目录记录不是有效的 Unicode 路径"},
      {root_.native(), "case/\xfe" + kRun, "证据目录记录不是有效的 Unicode 路径"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.relative);
    auto stage = stage_execution_folder(c.root, c.relative, kId, staging());
    ASSERT_TRUE(stage) << stage.error().message();
    EXPECT_FALSE(stage->staged);
    ASSERT_TRUE(stage->kept);
    EXPECT_EQ(stage->kept->reason, c.reason);
    expect_victims_whole();
  }
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(root_ / "case" / kRun / "evidence" / "a.txt"));
  EXPECT_TRUE(fs::is_symlink(root_ / "lk"));
}

// A link in the folder's own place goes as a link; what it points at stays.
TEST_F(FolderRemovalTest, ALinkInTheFoldersPlaceGoesAsALink) {
  fs::remove_all(root_ / "case" / kRun);
  fs::create_directory_symlink(victims_ / kRun, root_ / "case" / kRun);
  auto stage = stage_execution_folder(root_.native(), "case/" + kRun, kId, staging());
  ASSERT_TRUE(stage && stage->staged);
  EXPECT_FALSE(stage->staged->remove());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "case" / kRun)));
  expect_victims_whole();
}

// A new folder is made under its staging name, folders on the way too; a location no removal
// would touch gets none, and a link on the way makes nothing outside the root.
TEST_F(FolderRemovalTest, MakesANewFolderUnderItsStagingName) {
  const std::string run = "20260101-120002_1234abcd";
  auto made = make_staged_execution_folder(root_, fs::path("new") / run, kId, staging());
  ASSERT_TRUE(made && *made) << (made ? "kept" : made.error().message());
  EXPECT_TRUE(fs::is_directory(root_ / "new" / staging() / "evidence"));
  EXPECT_FALSE(fs::exists(root_ / "new" / run));
  ASSERT_TRUE((*made)->put_back());
  EXPECT_TRUE(fs::is_directory(root_ / "new" / run / "evidence"));

  auto kept = make_staged_execution_folder("relative", fs::path("new") / run, kId, staging());
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  kept = make_staged_execution_folder(root_, "new/not-a-run-name", kId, staging());
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_FALSE(fs::exists(root_ / "new" / "not-a-run-name"));

  fs::create_directory_symlink(victims_, root_ / "lk");
  auto linked = make_staged_execution_folder(root_, fs::path("lk") / run, kId, staging());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind(), ExecutionArchiveError::Kind::InvalidEvidencePath);
  EXPECT_FALSE(fs::exists(victims_ / staging()));
  expect_victims_whole();
}

TEST_F(FolderRemovalTest, FindsTheStagingFoldersAKillLeft) {
  const Uuid session = *parse_uuid("99999999-0000-4000-8000-000000000009");
  fs::create_directories(root_ / deletion_staging_name(session, kId));
  fs::create_directories(root_ / "case" / deletion_staging_name(kId, kId) / "evidence");
  fs::create_directories(root_ / "case" / ".vessamond-deleting-not-a-staging-name");
  fs::create_directories(root_ / "case" / "deeper" / deletion_staging_name(kId, kId));
  fs::create_directory_symlink(victims_, root_ / "lk");
  fs::create_directories(victims_ / deletion_staging_name(kId, kId));
  auto found = find_staged_folders(root_);
  ASSERT_EQ(found.size(), 2u);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.parent < b.parent; });
  EXPECT_EQ(found[0].parent, std::vector<std::string>{});
  EXPECT_EQ(found[0].execution_id, kId);
  EXPECT_EQ(found[1].parent, std::vector<std::string>{"case"});
  ASSERT_TRUE(found[1].folder.put_back_as("20260101-120001_1234abcd"));
  EXPECT_TRUE(fs::is_directory(root_ / "case" / "20260101-120001_1234abcd" / "evidence"));
  EXPECT_FALSE(found[0].folder.remove());
  EXPECT_FALSE(fs::exists(root_ / deletion_staging_name(session, kId)));
  EXPECT_TRUE(fs::exists(victims_ / deletion_staging_name(kId, kId)));
  EXPECT_TRUE(find_staged_folders("relative/root").empty());
}

}  // namespace
}  // namespace vessamond::archive
