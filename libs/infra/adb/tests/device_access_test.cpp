/*
 * Exercises reading, pulling, testing and removing things on a device, run against a fake adb that
 * records each process it starts. The recorded runs serve as evidence: an unchanged count proves a
 * cache hit or an early refusal, and the last argument list proves the exact command. Caches
 * belong to a client and its copies, so tests reuse the same client to see cached answers. A
 * typical operation checks its arguments first, then the device state, and only then runs its own
 * command, which makes two runs for one uncached call.
 */
#include "vessamond/adb/device_access.hpp"

#include <signal.h>

#include <cstdlib>

#include "fake_adb.hpp"
#include "vessamond/adb/devices.hpp"

namespace vessamond::adb {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::FakeAdb;

const std::string S1 = "S1";
const std::string S2 = "S2";

class DeviceAccess : public ::testing::Test {
 protected:
  // Runs after both members are built, so the device list is in place before the first command of
  // a test.
  DeviceAccess() { fake.devices("S1 device\nS2 device\nOFF offline\n"); }
  // Has to be declared before the client, which is created from it; members are built in the order
  // of declaration.
  FakeAdb fake;
  AdbClient client = fake.client();
};

TEST_F(DeviceAccess, GetpropFromCachedListRunsNothing) {
  // Filling the cache by hand stands in for a loaded list. Once a list is there it counts as
  // complete, so a name that is not in it gives an empty text without asking the device.
  client.caches().property_cache.put(S1, {{"ro.product.model", "Phone X"}});
  EXPECT_EQ(*await(adb_getprop(client, S1, "ro.product.model")), "Phone X");
  EXPECT_EQ(*await(adb_getprop(client, S1, "ro.missing")), "");
  EXPECT_EQ(fake.run_count(), 0u);
}

TEST_F(DeviceAccess, GetpropWithoutCacheAsksEveryTime) {
  fake.rules(R"([{"argv": ["-s", "S1", "shell", "getprop", "ro.build.type"], "stdout": "user\r\n", "exit": 0}])");
  EXPECT_EQ(*await(adb_getprop(client, S1, "ro.build.type")), "user");
  EXPECT_EQ(*await(adb_getprop(client, S1, "ro.build.type")), "user");
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 4u);  // device check and getprop, twice
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"devices", "-l"}));
  EXPECT_EQ(runs[1].argv, (std::vector<std::string>{"-s", "S1", "shell", "getprop", "ro.build.type"}));
  // A single read does not fill the cache. If it did, that one property would pass for the
  // complete list and other names would wrongly read as empty.
  EXPECT_EQ(client.caches().property_cache.size(), 0u);
}

TEST_F(DeviceAccess, GetpropRefusesBadNamesAndReportsDeviceState) {
  // A bad character, an empty name and one character over the limit of 128. All are refused before
  // the device check, hence no runs.
  for (const std::string& name : std::vector<std::string>{"a/b", "", std::string(129, 'a')}) {
    auto r = await(adb_getprop(client, S1, name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ADB command failed (-1): invalid property name: " + name);
  }
  EXPECT_EQ(fake.run_count(), 0u);
  EXPECT_TRUE(await(adb_getprop(client, S1, std::string(128, 'a'))));
  auto off = await(adb_getprop(client, "OFF", "ro.a"));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), "device OFF is offline");
}

TEST(GetpropLine, Parses) {
  using Pair = std::pair<std::string, std::string>;
  // The line is split at the first "]: [", so "[x]: [a]: [b]" gives the key "x" and the value "a]:
  // [b". The outer brackets are required, but the key and the value may both be empty.
  const std::pair<std::string, std::optional<Pair>> cases[] = {
      {"[ro.a]: [1]", Pair{"ro.a", "1"}},
      {"[ro.a]: []", Pair{"ro.a", ""}},
      {"[x]: [a]: [b]", Pair{"x", "a]: [b"}},
      {"[]: [v]", Pair{"", "v"}},
      {"[ro.a]: [1", std::nullopt},
      {"ro.a]: [1]", std::nullopt},
      {"[ro.a]: [", std::nullopt},
      {"", std::nullopt},
      {"[ro.a]", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_getprop_line(line), expected) << line;
}

TEST_F(DeviceAccess, LoadPropertiesCachesANonEmptyList) {
  // The key "a" comes twice and the later value wins, so three readable lines make two properties.
  // The warning line is skipped, and the "\r" after "[x]" does not become part of the value.
  fake.props(S1, "[a]: [1]\nwarning line\n[b]: [x]\r\n[a]: [2]\n");
  EXPECT_EQ(*await(adb_load_properties(client, S1)), 2u);
  const std::size_t after_load = fake.run_count();
  EXPECT_EQ(*await(adb_load_properties(client, S1)), 2u);
  EXPECT_EQ(*await(adb_getprop(client, S1, "a")), "2");
  EXPECT_EQ(*await(adb_getprop(client, S1, "b")), "x");
  EXPECT_EQ(fake.run_count(), after_load);

  // A list without properties is not kept, so the second load asks the device again instead of
  // holding on to a bad answer.
  fake.props(S2, "warning: one\nwarning: two\n");
  EXPECT_EQ(*await(adb_load_properties(client, S2)), 0u);
  const std::size_t after_empty = fake.run_count();
  EXPECT_EQ(*await(adb_load_properties(client, S2)), 0u);
  EXPECT_GT(fake.run_count(), after_empty);
}

TEST(ShellQuote, Quotes) {
  EXPECT_EQ(shell_quote("echo hi"), "'echo hi'");
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // is added and the text is opened again: it's becomes 'it'\''s'.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
}

TEST_F(DeviceAccess, ShellScriptArgvAndResults) {
  // Mixes both kinds of quote, a variable, a wildcard and a line break, so a missing layer of
  // quoting would change the output or the exit code.
  const std::string script = "echo 'it'\"'\"'s' \"$HOME\" *\nexit 3";
  auto r = await(adb_shell_script(client, S1, script, AdbDuration::seconds(8)));
  ASSERT_TRUE(r) << r.error().message();
  // The script's own exit code is part of the result; it does not make the call fail.
  EXPECT_EQ(r->exit_code, 3);
  // The fake's shell reads the joined line back: the script arrives whole.
  EXPECT_EQ(r->stdout_text, "it's $HOME *\n");
  auto runs = fake.runs();
  // adb joins the shell arguments with spaces into one line for the device, so the script is
  // quoted to reach sh as the single argument after "-c".
  EXPECT_EQ(runs.back().argv, (std::vector<std::string>{"-s", "S1", "shell", "sh", "-c", shell_quote(script)}));

  // The limit is 1048576 bytes for each stream: one byte more fails on stdout and on stderr alike,
  // and exactly the limit passes.
  auto flood = await(adb_shell_script(client, S1, "flood 1048577", AdbDuration::seconds(8)));
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error().message(), "ADB output exceeded 1048576 bytes");
  auto flood_err = await(adb_shell_script(client, S1, "flood 1048577 stderr", AdbDuration::seconds(8)));
  ASSERT_FALSE(flood_err);
  auto exact = await(adb_shell_script(client, S1, "flood 1048576", AdbDuration::seconds(8)));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->stdout_text.size(), 1048576u);

  const auto start = std::chrono::steady_clock::now();
  auto slow = await(adb_shell_script(client, S1, "sleep 60", AdbDuration::seconds(1)));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "ADB command timed out after 1000ms");
  // The device check runs first; the 60 s script is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that was
  // not yet waited for would still be found, so a failure here shows both steps are done.
  EXPECT_NE(::kill(static_cast<pid_t>(fake.runs().back().pid), 0), 0);  // killed and reaped

  auto gone = await(adb_shell_script(client, "NOPE", "true", AdbDuration::seconds(8)));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "device NOPE is missing");
}

// Points TMPDIR at an empty folder of the test's own, so anything a pull leaves behind can be
// seen. The variable belongs to the whole process, so the destructor removes it before the next
// test runs.
class PullFiles : public DeviceAccess {
 protected:
  PullFiles() {
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~PullFiles() override { ::unsetenv("TMPDIR"); }
  bool tmp_is_empty() const { return std::filesystem::is_empty(tmp); }
  // Built from the base class's fake, which exists by then, and set before the constructor body
  // that creates the folder.
  std::filesystem::path tmp = fake.scratch() / "tmp";
};

TEST_F(PullFiles, SizeLimitAndNoTemporaryFolderLeft) {
  // Two files one byte apart around the limit of 67108864 bytes, which is 64 MiB. The temporary
  // folder is checked after the success, the refusal and the failed pull, since each leaves the
  // function by another way.
  fake.device_file(S1, "/sdcard/exact.bin", std::string(kDeviceFileLimit, 'a'));
  fake.device_file(S1, "/sdcard/over.bin", std::string(kDeviceFileLimit + 1, 'a'));
  auto exact = await(adb_pull_file(client, S1, "/sdcard/exact.bin", AdbDuration::seconds(30)));
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kDeviceFileLimit);
  EXPECT_TRUE(tmp_is_empty());
  auto over = await(adb_pull_file(client, S1, "/sdcard/over.bin", AdbDuration::seconds(30)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "ADB device file exceeded 67108864 bytes");
  EXPECT_TRUE(tmp_is_empty());

  auto missing = await(adb_pull_file(client, S1, "/sdcard/none", AdbDuration::seconds(8)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "ADB command failed (1): adb: error: failed to stat remote object '/sdcard/none': No "
            "such file or directory");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PullFiles, RefusedPathRunsNothing) {
  auto r = await(adb_pull_file(client, S1, "/etc/hosts", AdbDuration::seconds(8)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid typed ADB argument: device path is outside the allow-list: /etc/hosts");
  // Each call is awaited while the list is built, before the loop body runs. The run count below
  // then covers all of them together with the pull above.
  for (auto refused : {await(adb_read_file(client, S1, "/etc/hosts")).has_value(),
                       await(adb_path_exists(client, S1, "/etc/hosts")).has_value(),
                       await(adb_is_file(client, S1, "/etc/hosts")).has_value(),
                       await(adb_remove_remote_file(client, S1, "/etc/hosts")).has_value()}) {
    EXPECT_FALSE(refused);
  }
  EXPECT_EQ(fake.run_count(), 0u);
}

TEST_F(PullFiles, ReadFileIsCachedPerSerialAndPath) {
  fake.device_file(S1, "/sdcard/a.txt", "one");
  fake.device_file(S2, "/sdcard/a.txt", "two");
  auto pulls = [this] {
    std::size_t n = 0;
    // Device commands start with "-s" and the serial, which puts the subcommand at index 2. The
    // size test protects that access, because "devices -l" has only two arguments. The comparison
    // adds 0 or 1.
    for (const auto& run : fake.runs()) n += run.argv.size() > 2 && run.argv[2] == "pull";
    return n;
  };
  EXPECT_EQ(*await(adb_read_file(client, S1, "/sdcard/a.txt")), "one");
  EXPECT_EQ(*await(adb_read_file(client, S1, "/sdcard/a.txt")), "one");
  EXPECT_EQ(pulls(), 1u);
  EXPECT_EQ(*await(adb_read_file(client, S2, "/sdcard/a.txt")), "two");
  EXPECT_EQ(pulls(), 2u);

  // Removal leaves the cache alone; a missing file is no error.
  ASSERT_TRUE(await(adb_remove_remote_file(client, S1, "/sdcard/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(fake.device_root(S1) / "sdcard/a.txt"));
  ASSERT_TRUE(await(adb_remove_remote_file(client, S1, "/sdcard/a.txt")));
  EXPECT_EQ(fake.runs().back().argv, (std::vector<std::string>{"-s", "S1", "shell", "rm", "-f", "/sdcard/a.txt"}));
  // The file is gone by now, yet its cached bytes are still returned. Fresh contents need
  // adb_invalidate_device first.
  EXPECT_EQ(*await(adb_read_file(client, S1, "/sdcard/a.txt")), "one");
}

TEST_F(PullFiles, FailuresAreNotCachedAndPullAndRemoveFailuresAreClassified) {
  // The first read fails and must leave no trace in the cache; otherwise the file created next
  // would go on being reported as missing.
  auto missing = await(adb_read_file(client, S1, "/sdcard/later.txt"));
  ASSERT_FALSE(missing);
  fake.device_file(S1, "/sdcard/later.txt", "here");
  EXPECT_EQ(*await(adb_read_file(client, S1, "/sdcard/later.txt")), "here");

  // Two of these stderr texts speak about the device and must become device errors: "not found"
  // turns into missing and "offline" into offline. The busy text says nothing about the device, so
  // it stays a failed command with its blanks trimmed.
  fake.rules(R"([
    {"prefix": ["-s", "S1", "pull", "/sdcard/gone"], "stderr": "adb: error: device 'S1' not found\n", "exit": 1},
    {"prefix": ["-s", "S1", "shell", "rm", "-f", "/sdcard/busy"], "stderr": " rm: busy \n", "exit": 1},
    {"prefix": ["-s", "S1", "shell", "rm", "-f", "/sdcard/off"], "stderr": "error: device offline", "exit": 1}
  ])");
  auto gone = await(adb_pull_file(client, S1, "/sdcard/gone", AdbDuration::seconds(8)));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "device S1 is missing");
  EXPECT_TRUE(tmp_is_empty());
  auto busy = await(adb_remove_remote_file(client, S1, "/sdcard/busy"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "ADB command failed (1): rm: busy");
  auto off = await(adb_remove_remote_file(client, S1, "/sdcard/off"));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), "device S1 is offline");
}

TEST_F(DeviceAccess, PathExistsIsCachedUntilInvalidated) {
  EXPECT_FALSE(*await(adb_path_exists(client, S1, "/sdcard/x")));
  fake.device_file(S1, "/sdcard/x", "now");
  const std::size_t runs = fake.run_count();
  // A negative answer is cached too, so the new file stays unseen by this client. The new client
  // two lines down has caches of its own and sees it at once.
  EXPECT_FALSE(*await(adb_path_exists(client, S1, "/sdcard/x")));
  EXPECT_EQ(fake.run_count(), runs);
  EXPECT_TRUE(*await(adb_path_exists(fake.client(), S1, "/sdcard/x")));
  adb_invalidate_device(client, S1);
  EXPECT_TRUE(*await(adb_path_exists(client, S1, "/sdcard/x")));
  // The path is quoted for the script, and the whole script is quoted again for the device's
  // shell, so each inner quote appears as '\'' in the argument.
  EXPECT_EQ(fake.runs().back().argv,
            (std::vector<std::string>{"-s", "S1", "shell", "sh", "-c", "'test -e '\\''/sdcard/x'\\'''"}));
}

TEST_F(DeviceAccess, IsFileAsksEveryTime) {
  fake.device_file(S1, "/sdcard/dir/f", "x");
  // The folder exists but is not a regular file, which is where this check differs from
  // adb_path_exists.
  EXPECT_FALSE(*await(adb_is_file(client, S1, "/sdcard/dir")));
  EXPECT_TRUE(*await(adb_is_file(client, S1, "/sdcard/dir/f")));
  const std::size_t runs = fake.run_count();
  EXPECT_TRUE(*await(adb_is_file(client, S1, "/sdcard/dir/f")));
  // The device check and the test itself, both repeated because the answer is not cached.
  EXPECT_EQ(fake.run_count(), runs + 2);
}

TEST(Invalidate, ForgetsOneDeviceInAllCaches) {
  FakeAdb fake;
  AdbClient client = fake.client();
  AdbCaches& c = client.caches();
  for (const std::string& serial : std::vector<std::string>{"S1", "S2"}) {
    c.property_cache.put(serial, {{"a", "1"}});
    c.file_cache.put({serial, "/sdcard/f"}, "bytes");
    // An empty optional is stored as an entry of its own, so it counts in the size check below
    // like a real value.
    c.package_cache.put({serial, "com.x.y"}, std::nullopt);
    c.path_cache.put({serial, "/sdcard/f"}, true);
  }
  // Through a copy: copies share the caches.
  const AdbClient copy = client;
  adb_invalidate_device(copy, "S1");
  // A serial that no cache knows is accepted and removes nothing, so the entries of S2 remain.
  adb_invalidate_device(copy, "S3");
  EXPECT_EQ(c.property_cache.size(), 1u);
  EXPECT_EQ(c.file_cache.size(), 1u);
  EXPECT_EQ(c.package_cache.size(), 1u);
  EXPECT_EQ(c.path_cache.size(), 1u);
  EXPECT_TRUE(c.path_cache.get({"S2", "/sdcard/f"}));
  EXPECT_FALSE(c.path_cache.get({"S1", "/sdcard/f"}));
}

}  // namespace
}  // namespace vessamond::adb
