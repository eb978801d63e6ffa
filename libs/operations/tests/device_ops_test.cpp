/*
 * Runs the file, path, shell and script operations against a fake ADB device and checks both the
 * results and the exact argument lists that reached it. The helper fills in the device target and
 * serial S1, and the recorded commands then tell whether an answer came from the device or from a
 * cache. Reads are cached per device until a shell command clears them, so the order of calls
 * within a test matters.
 */
#include <gtest/gtest.h>

#include "ops_fixtures.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;

class DeviceOps : public FakeDevice {
 protected:
  // emplace does not overwrite, so a `target` given by the caller would stay in place.
  OperationOutcome device(const std::string& id, model::RuntimeValueMap inputs, std::uint64_t timeout_ms = 20000) {
    inputs.emplace("target", str("device"));
    return run(registry, id, invocation_of(std::move(inputs), "S1", timeout_ms));
  }
  // The subcommand sits at index 2, after `-s` and the serial; the size check guards shorter
  // argument lists.
  std::size_t pulls() const {
    std::size_t n = 0;
    for (const auto& argv : argvs()) n += argv.size() > 2 && argv[2] == "pull";
    return n;
  }
};

TEST_F(DeviceOps, FileReadReplacesInvalidBytesAndIsCachedUntilADeviceCommand) {
  fake.device_file("S1", "/sdcard/a.txt", "one\xff");
  auto first = device("file.read", {{"path", str("/sdcard/a.txt")}});
  ASSERT_TRUE(first);
  EXPECT_EQ(failure_text(first), "succeeded");
  EXPECT_EQ(first->value, str("one\uFFFD"));
  EXPECT_EQ(first->stdout_text, "one\uFFFD");
  EXPECT_EQ(first->exists, true);
  EXPECT_EQ(pulls(), 1u);
  const auto runs = argvs();
  ASSERT_EQ(runs.size(), 2u);  // the device check, then the pull
  EXPECT_EQ(runs[0], kDeviceCheck);
  // Only the first four arguments are compared; what follows the remote path is left open.
  EXPECT_EQ(Argv(runs[1].begin(), runs[1].begin() + 4), (Argv{"-s", "S1", "pull", "/sdcard/a.txt"}));

  // The file changes behind the cache's back, so the old text and an unchanged pull count prove
  // that the device was not asked.
  fake.device_file("S1", "/sdcard/a.txt", "two");
  EXPECT_EQ(device("file.read", {{"path", str("/sdcard/a.txt")}})->value, str("one\uFFFD"));
  EXPECT_EQ(pulls(), 1u);

  // `true` alters no file, yet the cached content is dropped: a device command could have changed
  // anything, so its text is not examined.
  ASSERT_TRUE(device("shell.execute", {{"command", str("true")}}));
  EXPECT_EQ(device("file.read", {{"path", str("/sdcard/a.txt")}})->value, str("two"));
  EXPECT_EQ(pulls(), 2u);

  // rfind with position 0 is a prefix test, leaving the rest of ADB's message free.
  EXPECT_EQ(failure_text(device("file.read", {{"path", str("/sdcard/missing")}})).rfind("ADB command failed (1): ", 0),
            0u);
}

TEST_F(DeviceOps, PathExistsAsksOnceThenAnswersFromTheCache) {
  fake.device_file("S1", "/sdcard/here", "x");
  EXPECT_EQ(device("path.exists", {{"path", str("/sdcard/here")}})->value, boolean(true));
  auto missing = device("path.exists", {{"path", str("/sdcard/gone")}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exists, false);
  const auto runs = fake.run_count();
  EXPECT_EQ(device("path.exists", {{"path", str("/sdcard/here")}})->value, boolean(true));
  EXPECT_EQ(fake.run_count(), runs);
  // The path is quoted first, giving `test -e '/sdcard/gone'`; then the whole command is quoted
  // again, which turns each inner quote into `'\''`. That this is still the last command also
  // confirms the repeated query sent nothing.
  EXPECT_EQ(argvs().back(), (Argv{"-s", "S1", "shell", "sh", "-c", "'test -e '\\''/sdcard/gone'\\'''"}));
}

TEST_F(DeviceOps, CommandsAndScriptsGoThroughTheDeviceShellQuotedTwice) {
  auto shell = device("shell.execute", {{"command", str("echo hi; exit 3")}});
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->stdout_text, "hi\n");
  EXPECT_EQ(shell->exit_code, 3);
  // Exit code 3 is still an ordinary result. Comparing the full list shows one device check and
  // one shell call, with no retry.
  EXPECT_EQ(argvs(), (std::vector<Argv>{kDeviceCheck, {"-s", "S1", "shell", "sh", "-c", "'echo hi; exit 3'"}}));

  auto node = device("script.execute", {{"content", str("console.log(1)")}, {"interpreter", str("node")}});
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->success);
  EXPECT_EQ(argvs().back(), (Argv{"-s", "S1", "shell", "sh", "-c", "'node -e '\\''console.log(1)'\\'''"}));

  // shell.execute reads no interpreter.
  EXPECT_TRUE(device("shell.execute", {{"command", str("true")}, {"interpreter", str("ruby")}})->success);
}

TEST_F(DeviceOps, TheRunnersOwnLimitEndsADeviceCommand) {
  // The fake holds back a command containing `sleep 30`, so the 700 ms limit runs out first and
  // appears in the message.
  fake.rules(R"([{"contains": "sleep 30", "sleep": 30}])");
  EXPECT_EQ(failure_text(device("shell.execute", {{"command", str("sleep 30")}}, 700)),
            "ADB command timed out after 700ms");
}

}  // namespace
}  // namespace vessamond::ops
