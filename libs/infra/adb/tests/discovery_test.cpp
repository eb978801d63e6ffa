/*
 * Checks how adb programs are found from environment values, probed for their version, and turned
 * into clients. Small shell scripts named adb stand in for real installs, so each candidate can
 * answer, fail or hang as the test needs. Candidate paths keep their search order through probing,
 * and that order decides which one is selected. The last test covers building a client from a path
 * and which clients share caches.
 */
#include "vessamond/adb/discovery.hpp"

#include <sys/stat.h>

#include "fake_adb.hpp"
#include "vessamond/adb/directory.hpp"

namespace vessamond::adb {
namespace {

using testing::await;
using testing::FakeAdb;
using testing::TempDir;
using testing::write_file;

// An executable script named adb in `folder`.
std::filesystem::path script_adb(const std::filesystem::path& folder, const std::string& body) {
  auto path = folder / "adb";
  // The interpreter line lets the script be started directly as a program. Tests pass folders that
  // do not exist yet, so write_file has to create the parents.
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(AdbDiscovery, CandidatePathsInOrderEachOnce) {
  TempDir dir;
  const auto sdk = dir.path() / "sdk";
  script_adb(sdk / "platform-tools", "echo x\n");
  const auto bin = dir.path() / "bin";
  script_adb(bin, "echo x\n");
  std::filesystem::create_directories(dir.path() / "empty");
  std::filesystem::create_directories(dir.path() / "folder" / "adb");  // a folder named adb
  const auto home = dir.path() / "home";
  script_adb(home / "Android/Sdk/platform-tools", "echo x\n");

  AdbEnvironment env;
  env.android_home = sdk.string();
  // Names the same folder as android_home apart from the slash, so it must not add a second entry.
  env.android_sdk_root = sdk.string() + "/";
  // In order: a folder without adb, an empty entry, a folder whose adb is itself a folder, the SDK
  // again, and bin spelled in two ways. Only bin adds a new path.
  env.path = (dir.path() / "empty").string() + "::" + (dir.path() / "folder").string() + ":" +
             (sdk / "platform-tools").string() + ":" + bin.string() + "//:" + bin.string();
  env.home = home.string();
  auto paths = adb_candidate_paths(env);
  // The order is the SDK variables, then PATH, then the default SDK place under the home folder.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], sdk / "platform-tools" / "adb");
  EXPECT_EQ(paths[1], bin / "adb");
  EXPECT_EQ(paths[2], home / "Android/Sdk/platform-tools/adb");

  EXPECT_TRUE(adb_candidate_paths(AdbEnvironment{}).empty());
  // Variables that are set but empty count as unset. They must not lead to a search from the
  // current folder or the root.
  AdbEnvironment empty_values{"", "", "", ""};
  EXPECT_TRUE(adb_candidate_paths(empty_values).empty());
}

// Restores the current folder when it goes.
class InFolder {
 public:
  // The old folder is saved in the initializer list, before the body changes it. The current
  // folder belongs to the whole process, so code on other threads sees the change too.
  explicit InFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// Relative PATH entries are resolved when found, so the program still starts from another
// working folder.
TEST(AdbDiscovery, RelativePathEntriesBecomeAbsolute) {
  FakeAdb fake;
  fake.devices("S1 device\n");
  // The path found from a relative entry is built on the current folder, which the system reports
  // without symbolic links. The expected path has to be resolved the same way to compare equal.
  const auto tools = std::filesystem::canonical(fake.tools());
  std::vector<std::filesystem::path> paths;
  {
    InFolder here(tools.parent_path());
    AdbEnvironment env;
    // The "." entry holds no adb of its own. The other two spellings and android_home all lead to
    // platform-tools/adb, so a single absolute path remains.
    env.path = ".:platform-tools:./platform-tools/";
    env.android_home = ".";
    paths = adb_candidate_paths(env);
  }
  ASSERT_EQ(paths, std::vector<std::filesystem::path>{tools / "adb"});

  auto client = new_adb_client(paths[0], testing::test_blocking_executor());
  ASSERT_TRUE(client);
  const auto out = fake.scratch() / "elsewhere";
  std::filesystem::create_directories(out);
  // The old working folder is restored by now and the child starts in yet another one, so a path
  // left relative would not be found.
  auto ran = await(adb_run_in_directory(*client, "S1", {"bugreport", "r.zip"}, out, AdbDuration::seconds(8)));
  EXPECT_TRUE(ran) << ran.error().message();
}

TEST(AdbDiscovery, VersionSummary) {
  // At most three lines are joined with a middle dot. A blank line uses up one of the three, so
  // "A\n\nB\nC\n" keeps A, the blank and B, and drops C.
  const std::pair<std::string, std::string> cases[] = {
      {"one\r\n", "one"},
      {"1\n2\n3\n4\n5\n", "1 \u00b7 2 \u00b7 3"},
      {"A\n\nB\nC\n", "A \u00b7  \u00b7 B"},
      {"", ""},
      {"no break", "no break"},
  };
  for (const auto& [text, summary] : cases) EXPECT_EQ(adb_version_summary(text), summary) << text;
}

TEST(AdbDiscovery, ProbesEveryCandidateAndRecordsFailures) {
  TempDir dir;
  const auto hang = dir.path() / "hang";
  // With exec the sleep replaces the shell, so killing the child ends the sleep itself and leaves
  // no process behind.
  script_adb(hang, "exec sleep 30\n");
  const auto boom = dir.path() / "boom";
  script_adb(boom, "echo boom >&2; exit 1\n");
  const auto good = dir.path() / "good";
  // The doubled backslashes reach printf as escapes, which then prints a carriage return and line
  // breaks. Four lines come out and the summary keeps three.
  script_adb(good, "printf 'Android Debug Bridge version 1.0.41\\r\\nVersion 35\\nInstalled\\nMore\\n'\n");
  const auto second = dir.path() / "second";
  script_adb(second, "echo second\n");

  AdbEnvironment env;
  env.path = hang.string() + ":" + boom.string() + ":" + good.string() + ":" + second.string();
  const auto start = std::chrono::steady_clock::now();
  AdbDiscovery found = await(discover_adb(env));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The hanging script must use up its full 3 s limit before discovery can finish.
  EXPECT_GE(elapsed, std::chrono::seconds(3));
  EXPECT_LT(elapsed, std::chrono::seconds(25));  // the hanging candidate ends at its limit, not after 30 s

  // A failed probe is recorded with its path and does not stop the others.
  ASSERT_EQ(found.errors.size(), 2u);
  EXPECT_EQ(found.errors[0], (hang / "adb").string() + ": ADB command timed out after 3000ms");
  EXPECT_EQ(found.errors[1], (boom / "adb").string() + ": ADB command failed (1): boom");
  ASSERT_EQ(found.candidates.size(), 2u);
  EXPECT_EQ(found.candidates[0],
            (AdbCandidate{(good / "adb").string(),
                          "Android Debug Bridge version 1.0.41 \u00b7 Version 35 \u00b7 Installed"}));
  EXPECT_EQ(found.candidates[1], (AdbCandidate{(second / "adb").string(), "second"}));
  // The selection is the first candidate that answered, although hang and boom come earlier in
  // PATH.
  EXPECT_EQ(found.selected, found.candidates[0]);
}

TEST(AdbDiscovery, NothingFound) {
  AdbEnvironment env;
  // Folders that do not exist give no candidate and no error, so the result equals an empty one.
  env.path = "/nonexistent-a:/nonexistent-b";
  AdbDiscovery found = await(discover_adb(env));
  EXPECT_EQ(found, AdbDiscovery{});
}

TEST(AdbDiscovery, RealAdbAnswersVersion) {
  // Depends on the machine, so it is skipped where adb is not installed.
  if (!std::filesystem::is_regular_file("/usr/bin/adb")) GTEST_SKIP() << "adb is not installed";
  AdbEnvironment env;
  env.path = "/usr/bin";
  AdbDiscovery found = await(discover_adb(env));
  ASSERT_TRUE(found.selected) << (found.errors.empty() ? "" : found.errors[0]);
  EXPECT_EQ(found.selected->path, "/usr/bin/adb");
  EXPECT_TRUE(found.selected->version.starts_with("Android Debug Bridge version ")) << found.selected->version;
}

TEST(AdbClient, NewClientNeedsARegularFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "adb");
  auto folder = new_adb_client(dir.path() / "adb", testing::test_blocking_executor());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "ADB path is not an executable file: " + (dir.path() / "adb").string());
  EXPECT_FALSE(new_adb_client(dir.path() / "missing", testing::test_blocking_executor()));

  auto file = script_adb(dir.path() / "ok", "true\n");
  auto client = new_adb_client(file, testing::test_blocking_executor());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->executable(), file);
  // Copies share their caches.
  AdbClient copy = *client;
  copy.caches().path_cache.put({"S", "/sdcard/x"}, true);
  EXPECT_EQ(client->caches().path_cache.get({"S", "/sdcard/x"}), true);
  // A second client for the same program starts with its own empty cache. Sharing comes from
  // copying a client, not from an equal path.
  auto other = new_adb_client(file, testing::test_blocking_executor());
  EXPECT_EQ(other->caches().path_cache.size(), 0u);
}

}  // namespace
}  // namespace vessamond::adb
