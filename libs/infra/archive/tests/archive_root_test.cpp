#include <gtest/gtest.h>

#include "archive_fixture.hpp"
#include "vessamond/archive/archive_root.hpp"

namespace vessamond::archive {
namespace {

using namespace testing;

TEST_F(ArchiveTest, UsableRootPassesAndKeepsNothing) {
  // A probe-like file left by an earlier crash does not get in the way.
  write(root() / ".vessamond-write-test-00000000-0000-4000-8000-000000000000", "old");
  ASSERT_TRUE(verify_archive_root(root()));
  EXPECT_EQ(tree(root()), (std::set<std::string>{".vessamond-write-test-00000000-0000-4000-8000-000000000000"}));
}

TEST_F(ArchiveTest, RootThatIsNoFolderIsMissing) {
  write(base() / "file", "x");
  for (const fs::path& folder : {base() / "absent", base() / "file", base() / "file/below"}) {
    SCOPED_TRACE(folder);
    auto refused = verify_archive_root(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), IoError::not_found("目录不存在或存储设备未连接"));
  }
}

TEST_F(ArchiveTest, ProbeThatCannotBeWrittenIsRemoved) {
  auto refused = [&] {
    FileSizeLimit limit(10);
    return verify_archive_root(root());
  }();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "File too large");
  EXPECT_TRUE(tree(root()).empty());
}

TEST_F(ArchiveTest, SettingsViewTestsTheStoredRoot) {
  EXPECT_EQ(json::to_json(archive_settings_view(std::nullopt)), R"({"configured":false,"root_path":null})");
  const std::string absent = (base() / "absent").string();
  EXPECT_EQ(archive_settings_view(absent), (ArchiveSettingsView{false, absent}));
  EXPECT_EQ(json::to_json(archive_settings_view(root().string())),
            R"({"configured":true,"root_path":")" + root().string() + R"("})");
}

}  // namespace
}  // namespace vessamond::archive
