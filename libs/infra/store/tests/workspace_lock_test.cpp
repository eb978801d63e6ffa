/*
 * Exercises lock_workspace on real folders: a second lock attempt must be refused as in use while
 * the first holder lives, whatever happens to the folder's files or whichever path leads there. A
 * path that cannot be locked at all must give a different kind of error. The tests work below the
 * fixture's temporary directory, where SetUp creates the data folder.
 */
#include "vessamond/store/workspace_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "test_support.hpp"

namespace vessamond::store::testing {
namespace {

namespace fs = std::filesystem;

class WorkspaceLockTest : public TempDirTest {
 protected:
  void SetUp() override { fs::create_directories(data()); }
  fs::path data() const { return dir() / "data"; }
};

// While one holder runs, nothing done to the files of the folder lets a second one in, and every
// path to the folder meets the same lock.
TEST_F(WorkspaceLockTest, NoFileOperationInTheFolderUndoesTheLock) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& data)> meddle;  // answers the path the second start uses
  };
  const Case cases[] = {
      {"the lock file of an older build removed",
       [](const fs::path& data) {
         std::ofstream(data / "vessamond.lock");
         fs::remove(data / "vessamond.lock");
         return data;
       }},
      {"another file moved over the lock file",
       [](const fs::path& data) {
         std::ofstream(data.parent_path() / "other") << "x";
         fs::rename(data.parent_path() / "other", data / "vessamond.lock");
         return data;
       }},
      {"every file of the folder removed",
       [](const fs::path& data) {
         for (const auto& entry : fs::directory_iterator(data)) fs::remove_all(entry.path());
         return data;
       }},
      {"the folder reached through a link",
       [](const fs::path& data) {
         const fs::path alias = data.parent_path() / "alias";
         fs::create_directory_symlink(data, alias);
         return alias;
       }},
  };
  // The cases share one data folder and run in order, so the lock file moved in by the second is
  // still there for the third to remove.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path second_path;
    {
      // The inner block sets the lifetime of first: it must outlast the second attempt and be gone
      // before the lock is tried again below.
      auto first = lock_workspace(data());
      ASSERT_TRUE(first) << first.error().message;
      second_path = c.meddle(data());
      auto second = lock_workspace(second_path);
      ASSERT_FALSE(second);
      EXPECT_TRUE(second.error().in_use);
      EXPECT_EQ(second.error().message, "Vessamond 已在使用此数据目录（" + second_path.string() +
                                            "），不能再次启动。请切换到已打开的 Vessamond 窗口。");
    }
    // The lock goes with its holder.
    EXPECT_TRUE(lock_workspace(second_path));
    // remove_all deletes the link itself, not the folder behind it, and does nothing when the case
    // made no link.
    fs::remove_all(dir() / "alias");
  }
}

TEST_F(WorkspaceLockTest, AFolderThatCannotBeOpenedIsAFaultNotAnotherHolder) {
  std::ofstream(dir() / "file") << "x";
  // One path does not exist and the other is a regular file; both must fail with in_use false.
  for (const fs::path& path : {dir() / "missing", dir() / "file"}) {
    auto lock = lock_workspace(path);
    ASSERT_FALSE(lock) << path;
    EXPECT_FALSE(lock.error().in_use);
    EXPECT_TRUE(lock.error().message.ends_with(" (" + path.string() + ")")) << lock.error().message;
  }
}

}  // namespace
}  // namespace vessamond::store::testing
