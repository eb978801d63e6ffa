/*
 * Runs built-in operations by id against the fake adb and compares both the outcome handed back
 * and the adb commands it took to get there. A test seeds the fake or the client's caches, calls
 * run(), then reads argvs() or the run count; both add up over the whole test, because its calls
 * share one fake. The order of calls therefore matters: an earlier answer may be served from a
 * cache later. gtest builds a new FakeDevice for each test, so nothing cached or counted carries
 * over.
 */
#include <gtest/gtest.h>

#include "ops_fixtures.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;
using model::RuntimeValue;

// The serial is fixed to S1, the default of invocation_of, so this only matches queries that keep
// that default.
Argv pm_path(const std::string& package) { return {"-s", "S1", "shell", "pm", "path", package}; }

TEST_F(FakeDevice, SystemPropertyReadRunsGetpropAfterTheDeviceCheck) {
  // The padding inside the brackets is deliberate: "  user " has to come back as "user".
  fake.props("S1", "[ro.build.type]: [  user ]\n");
  auto outcome = run(registry, "system.property.read", invocation_of({{"name", str("ro.build.type")}}));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->success);
  EXPECT_EQ(outcome->value, str("user"));
  // The summary is the typed value as JSON, so it shows the type next to the trimmed text.
  EXPECT_EQ(outcome->display_summary, R"({"type":"string","value":"user"})");
  EXPECT_EQ(argvs(), (std::vector<Argv>{kDeviceCheck, {"-s", "S1", "shell", "getprop", "ro.build.type"}}));

  // A property the device doesn't list is no call error; it reads as an empty string.
  auto empty = run(registry, "system.property.read", invocation_of({{"name", str("ro.missing")}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, str(""));
}

TEST_F(FakeDevice, PropertyReadsFromACachedListRunNothing) {
  // The cache is keyed by serial, and the list is put under S1 because both calls below run on S1.
  client.caches().property_cache.put("S1", {{"ro.a", "1"}, {"ro.b", "2"}});
  auto one = run(registry, "system.property.read", invocation_of({{"name", str("ro.a")}}));
  // ro.b is asked for twice and out of order; the result is an object keyed by name, so the
  // duplicate folds into one entry.
  auto snapshot = run(registry, "device.snapshot",
                      invocation_of({{"properties", RuntimeValue::list({str("ro.b"), str("ro.a"), str("ro.b")})}}));
  ASSERT_TRUE(one && snapshot);
  EXPECT_EQ(one->value, str("1"));
  EXPECT_EQ(snapshot->value, RuntimeValue::object({{"ro.a", str("1")}, {"ro.b", str("2")}}));
  // The snapshot checks the device once before its reads.
  EXPECT_EQ(argvs(), (std::vector<Argv>{kDeviceCheck}));
}

TEST_F(FakeDevice, SnapshotChecksTheDeviceAndStopsAtTheFirstBadName) {
  // With no names to read there is still one adb run, the device check, and the result is an empty
  // object.
  auto empty = run(registry, "device.snapshot", invocation_of({{"properties", RuntimeValue::list({})}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, RuntimeValue::object({}));
  EXPECT_EQ(argvs(), (std::vector<Argv>{kDeviceCheck}));

  fake.props("S1", "[ro.a]: [1]\n");
  // ro.a is readable, so the failure comes from the second name alone: one bad name fails the
  // whole snapshot and no partial object is returned.
  auto bad = run(registry, "device.snapshot",
                 invocation_of({{"properties", RuntimeValue::list({str("ro.a"), str("bad name")})}}));
  EXPECT_EQ(failure_text(bad), "ADB command failed (-1): invalid property name: bad name");
  // Here the name is fine and the device is not: OFF is listed as offline, and that state becomes
  // the failure text.
  EXPECT_EQ(failure_text(run(registry, "device.snapshot",
                             invocation_of({{"properties", RuntimeValue::list({str("ro.a")})}}, "OFF"))),
            "device OFF is offline");
}

TEST_F(FakeDevice, PackageQueryParsesPmPathAndCachesTheAnswer) {
  // Three answers are scripted: a split install with CRLF line ends, a plain pm failure, and an
  // adb error about the device itself. com.absent.app has no rule, so it gets the fake's default
  // answer.
  fake.rules(R"([
    {"argv": ["-s", "S1", "shell", "pm", "path", "com.split.app"],
     "stdout": "package:/data/app/x/base.apk\r\npackage:/data/app/x/split.apk\r\n", "exit": 0},
    {"argv": ["-s", "S1", "shell", "pm", "path", "com.broken.app"], "stderr": "  Error: boom \n", "exit": 1},
    {"argv": ["-s", "S1", "shell", "pm", "path", "com.gone.app"], "stderr": "error: device 'S1' not found", "exit": 1}
  ])");
  auto split = run(registry, "package.query", invocation_of({{"packageName", str("com.split.app")}}));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->value, boolean(true));
  EXPECT_EQ(split->exists, true);
  // Two paths came back and the first one is reported, without its "package:" prefix and without
  // the carriage return.
  EXPECT_EQ(split->outputs, (model::RuntimeValueMap{{"path", str("/data/app/x/base.apk")}}));
  EXPECT_EQ(argvs(), (std::vector<Argv>{kDeviceCheck, pm_path("com.split.app")}));

  // Not installed is an answer and not a failure: value and exists are false, and path is present
  // but undefined.
  auto absent = run(registry, "package.query", invocation_of({{"packageName", str("com.absent.app")}}));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->value, boolean(false));
  EXPECT_EQ(absent->exists, false);
  EXPECT_EQ(absent->outputs, (model::RuntimeValueMap{{"path", RuntimeValue::undefined()}}));

  // The exit code goes in the parentheses and stderr is trimmed, so "  Error: boom " with exit 1
  // gives "(1): Error: boom".
  EXPECT_EQ(failure_text(run(registry, "package.query", invocation_of({{"packageName", str("com.broken.app")}}))),
            "ADB command failed (1): Error: boom");
  // Same exit code as above, but this stderr says the device is gone, so the text names the device
  // and not the command.
  EXPECT_EQ(failure_text(run(registry, "package.query", invocation_of({{"packageName", str("com.gone.app")}}))),
            "device S1 is missing");

  // Cached answers (also "not installed") run nothing; failures were not cached.
  const auto before = fake.run_count();
  // These two expectations only rule out a call error; the unchanged run count below is what
  // proves the cache was used.
  EXPECT_TRUE(run(registry, "package.query", invocation_of({{"packageName", str("com.split.app")}})));
  EXPECT_TRUE(run(registry, "package.query", invocation_of({{"packageName", str("com.absent.app")}})));
  EXPECT_EQ(fake.run_count(), before);
  EXPECT_FALSE(run(registry, "package.query", invocation_of({{"packageName", str("com.broken.app")}}))->success);
  // Two more runs are the device check and pm path, so the earlier failure left nothing behind to
  // answer from.
  EXPECT_EQ(fake.run_count(), before + 2);

  // A device command empties the caches: the next query asks again.
  EXPECT_TRUE(run(registry, "shell.execute", invocation_of({{"target", str("device")}, {"command", str("true")}})));
  // Counted after the shell command so that its own adb runs stay out of the difference; the two
  // that follow are the device check and pm path.
  const auto after_shell = fake.run_count();
  EXPECT_TRUE(run(registry, "package.query", invocation_of({{"packageName", str("com.split.app")}})));
  EXPECT_EQ(argvs().back(), pm_path("com.split.app"));
  EXPECT_EQ(fake.run_count(), after_shell + 2);
}

TEST_F(FakeDevice, BadInputsAreRefusedBeforeAnyChildRuns) {
  // One refused call: serial is the selected device, or nullopt for none, and expected is the
  // whole failure text.
  struct Case {
    std::string id;
    model::RuntimeValueMap inputs;
    std::optional<std::string> serial;
    std::string expected;
  };
  // Some rows also pin the order of the checks. In the first file.read row both inputs are wrong,
  // and the text is about target, so target is checked before path; "Device" also shows that the
  // match is case-sensitive. A bad property name is worded like a failed adb command with code -1,
  // while bad package names and device paths are reported as invalid typed arguments.
  const Case cases[] = {
      {"system.property.read", {{"name", num(1)}}, "S1", "name must be a string"},
      {"system.property.read", {{"name", str("ro.a")}}, std::nullopt, "必须选择目标设备"},
      {"system.property.read",
       {{"name", str("a;reboot")}},
       "S1",
       "ADB command failed (-1): invalid property name: a;reboot"},
      {"package.query", {}, "S1", "packageName must be a string"},
      {"package.query",
       {{"packageName", str("nodots")}},
       "S1",
       "invalid typed ADB argument: invalid package name: nodots"},
      {"package.query",
       {{"packageName", str("com.a;rm")}},
       "S1",
       "invalid typed ADB argument: invalid package name: com.a;rm"},
      {"device.snapshot", {{"properties", str("ro.a")}}, "S1", "properties must be a list"},
      {"device.snapshot",
       {{"properties", RuntimeValue::list({str("ro.a"), num(2)})}},
       "S1",
       "properties must contain strings"},
      {"file.read",
       {{"target", str("Device")}, {"path", num(1)}},
       "S1",
       "target must be host or device, received Device"},
      {"file.read",
       {{"target", str("device")}, {"path", str("/etc/passwd")}},
       "S1",
       "invalid typed ADB argument: device path is outside the allow-list: /etc/passwd"},
      {"path.exists",
       {{"target", str("device")}, {"path", str("/sdcard/../etc")}},
       "S1",
       "invalid typed ADB argument: device path is outside the allow-list: /sdcard/../etc"},
      {"path.exists", {{"target", str("device")}}, "S1", "path must be a string"},
      {"shell.execute",
       {{"target", str("device")}, {"command", RuntimeValue::null()}},
       "S1",
       "command must be a string"},
      {"shell.execute", {{"target", str("device")}, {"command", str("true")}}, std::nullopt, "必须选择目标设备"},
      {"script.execute",
       {{"target", str("device")}, {"content", str("@vessamond-script:abc:x.sh")}},
       "S1",
       "脚本文件存储未初始化"},
      {"script.execute",
       {{"target", str("host")}, {"content", str("x")}, {"interpreter", str("ruby")}},
       "S1",
       "interpreter must be shell, bash, python3, or node"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + json::to_json(c.inputs));
    // failure_text returns "succeeded" or a "call error: " text when the operation did not fail as
    // a result, so such a row shows up as a plain mismatch with expected.
    EXPECT_EQ(failure_text(run(registry, c.id, invocation_of(c.inputs, c.serial))), c.expected);
  }
  // The fake is shared by all rows, so zero here means that no row got even as far as the device
  // check.
  EXPECT_EQ(fake.run_count(), 0u);
}

}  // namespace
}  // namespace vessamond::ops
