/*
 * Writes through write_file_atomic and reads back through read_file: success must swap the whole
 * content, failure must report an error and leave what was there. Several tests also compare the
 * full listing of the fixture's temporary folder, so a temporary file left beside the target fails
 * them even when the content is right.
 */
#include "vessamond/base/file.hpp"
#include "vessamond/test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

namespace vessamond {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  // Every entry of the folder, so a left-over temporary file shows up.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  test_support::TempDir tmp_{"vessamond-base"};
  // Refers to the path of tmp_, so tmp_ must stay declared above it.
  const fs::path& dir_ = tmp_.path();
};

TEST_F(AtomicWrite, CreatesAndReplaces) {
  const fs::path target = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomic(target, "first").has_value());
  EXPECT_EQ(read_file(target).value(), "first");
  // The explicit length of 7 keeps the zero byte; without it the string would end after "sec".
  ASSERT_TRUE(write_file_atomic(target, std::string("sec\0ond", 7)).has_value());
  EXPECT_EQ(read_file(target).value(), std::string("sec\0ond", 7));
  ASSERT_TRUE(write_file_atomic(target, "").has_value());
  EXPECT_EQ(read_file(target).value(), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWrite, WritesANameOfTheLongestLength) {
  // 255 bytes is the usual Linux limit for one name, so a temporary name made by adding to the
  // target's would be refused.
  const std::string name(255, 'n');
  ASSERT_TRUE(write_file_atomic(dir_ / name, "first").has_value());
  auto again = write_file_atomic(dir_ / name, "second");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(read_file(dir_ / name).value(), "second");
  EXPECT_EQ(entries(), std::vector<std::string>{name});
}

TEST_F(AtomicWrite, KeepsThePermissionsOfTheReplacedFile) {
  const fs::path target = dir_ / "secret";
  ASSERT_TRUE(write_file_atomic(target, "a").has_value());
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(target, "b").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, FailedWriteLeavesTheOldFileWhole) {
  const fs::path target = dir_ / "big.bin";
  const std::string old_content(1000, 'o');
  ASSERT_TRUE(write_file_atomic(target, old_content).has_value());

  // A file-size limit makes the write itself fail part-way (EFBIG).
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // The old 1000 bytes fit under 4096, the new 1 MiB does not. Only the soft limit drops, so it
  // can be raised again without privilege.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = write_file_atomic(target, std::string(1 << 20, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are process-wide and go back before the assertions, since a failing ASSERT
  // leaves the test at once.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::file_too_large);
  EXPECT_EQ(read_file(target).value(), old_content);
  EXPECT_EQ(entries(), std::vector<std::string>{"big.bin"});
}

TEST_F(AtomicWrite, FailedRenameRemovesTheTemporaryFile) {
  const fs::path target = dir_ / "folder";
  // A plain file cannot be renamed over a folder, which forces the failure; the inner folder shows
  // that nothing was cleared to make room.
  fs::create_directory(target);
  fs::create_directory(target / "inside");
  auto result = write_file_atomic(target, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

TEST_F(AtomicWrite, ReportsAMissingFolder) {
  auto result = write_file_atomic(dir_ / "nope" / "f.txt", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);

  auto missing = read_file(dir_ / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // On Linux a folder can be opened for reading and fail only at the read, so any error will do.
  EXPECT_FALSE(read_file(dir_).has_value());
}

}  // namespace
}  // namespace vessamond
