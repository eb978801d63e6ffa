/*
 * Checks what surrounds an operation's own work: the summary text made from a result, the split
 * between call errors and failed results, and the clearing of device caches. Invalid input to the
 * feature read stops the call with an error, while a failure inside a body comes back as a result
 * with failure text. The cache test seeds two devices before each run and counts what is left
 * afterwards.
 */
#include <gtest/gtest.h>

#include "ops_fixtures.hpp"
#include "vessamond/ops/builtin.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;
using model::RuntimeValue;

// Keeps an absent stream (nullopt) apart from an empty one, because the summary treats them
// differently: an empty stdout gives an empty summary, while an absent one falls back to stderr
// and then to the value.
model::OperationResult with_streams(std::optional<std::string> out, std::optional<std::string> err,
                                    RuntimeValue value = {}) {
  model::OperationResult r;
  r.stdout_text = std::move(out);
  r.stderr_text = std::move(err);
  r.value = std::move(value);
  return r;
}

TEST(DisplaySummary, SourceNormalisingAndTheLimit) {
  // Each character takes three bytes in UTF-8, so this is 720 bytes but 240 characters. It passes
  // uncut, which shows that the limit counts characters.
  const std::string cjk240 = [] {
    std::string s;
    for (int i = 0; i < 240; ++i) s += "字";
    return s;
  }();
  struct Case {
    model::OperationResult result;
    std::string expected;
  };
  // Runs of whitespace, Unicode spaces included, collapse to one space and the ends are trimmed
  // before the limit applies. In the last row 239 letters, a space and `b` make 241 characters;
  // the cut keeps 240, so the space stays in front of the ellipsis.
  const Case cases[] = {
      {with_streams("  a\n\tb  ", std::nullopt), "a b"},
      {with_streams(std::nullopt, "  err\u3000text\u2028"), "err text"},
      {with_streams("", "ignored"), ""},
      {with_streams(std::nullopt, std::nullopt, num(3)), R"({"type":"number","value":3.0})"},
      {with_streams(std::nullopt, std::nullopt,
                    RuntimeValue::object({{"k", RuntimeValue::list({str("a b"), RuntimeValue::null()})}})),
       R"({"type":"object","value":{"k":{"type":"list","value":[{"type":"string","value":"a b"},{"type":"null"}]}}})"},
      {with_streams(std::nullopt, std::nullopt), ""},
      {with_streams(cjk240, std::nullopt), cjk240},
      {with_streams(cjk240 + "x", std::nullopt), cjk240 + "…"},
      {with_streams(std::string(239, 'a') + " \n b", std::nullopt), std::string(239, 'a') + " …"},
  };
  for (const auto& c : cases) EXPECT_EQ(model::operation_summary(c.result), c.expected);
}

TEST(BuiltinFrame, FeatureReadNeedsABooleanBeforeTheBodyRuns) {
  // Without an ADB client or an archive, only the input check and the body can decide the outcome.
  auto registry =
      builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, test_support::test_blocking_executor());
  // Three ways to lack a boolean: the input is left out, is present but null, or is the string
  // "true", which is not converted.
  for (auto bad : {std::optional<RuntimeValue>(), std::optional(RuntimeValue::null()), std::optional(str("true"))}) {
    model::RuntimeValueMap inputs;
    if (bad) inputs.emplace("value", *bad);
    auto outcome = run(registry, "project.feature.read", invocation_of(inputs, std::nullopt));
    // The outcome itself is an error here, unlike the body failures in the next test, which arrive
    // as results.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), OperationCallError::invalid_input("value", "项目特性尚未解析，请重新进行运行预检"));
  }
  // Reading false is a success too; the flag tells that the read worked, and the value carries the
  // answer.
  for (bool value : {true, false}) {
    auto outcome = run(registry, "project.feature.read", invocation_of({{"value", boolean(value)}}, std::nullopt));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->success);
    EXPECT_EQ(outcome->value, boolean(value));
    EXPECT_EQ(outcome->display_summary, value ? "项目具备该特性" : "项目不具备该特性");
    EXPECT_TRUE(outcome->evidence_ids.empty());
    EXPECT_FALSE(outcome->started_at.empty());
    EXPECT_FALSE(outcome->completed_at.empty());
  }
}

TEST(BuiltinFrame, BodyFailuresBecomeFailedResults) {
  auto registry =
      builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, test_support::test_blocking_executor());
  auto manual = run(registry, "manual.task",
                    invocation_of({{"taskType", str("confirm")}, {"instructions", str("look")}}, std::nullopt));
  EXPECT_EQ(failure_text(manual), "人工任务必须由执行状态机暂停并等待提交");
  EXPECT_TRUE(manual->value.is_undefined());
  // The streams are tested for presence, so even an empty stdout string would fail here.
  EXPECT_FALSE(manual->exists || manual->exit_code || manual->stdout_text || manual->stderr_text);
  EXPECT_FALSE(manual->started_at.empty());

  EXPECT_EQ(failure_text(run(registry, "system.property.read", invocation_of({{"name", str("ro.a")}}))),
            "尚未配置 ADB 设备连接工具");
  EXPECT_EQ(failure_text(run(registry, "device.screenshot", invocation_of({}))), "尚未配置 ADB 设备连接工具");
  // Only a text that begins with the archive prefix is an archive failure.
  EXPECT_EQ(failure_text(run(registry, "file.read", invocation_of({{"target", str("execution_archive:")}}))),
            "target must be host or device, received execution_archive:");
}

TEST_F(FakeDevice, DeviceCommandsClearThatDevicesCachesWhateverTheirOutcome) {
  // Fills all four caches for both serials. The package entry stores nullopt as its value, a
  // cached answer that the package is absent.
  auto seed = [&] {
    auto& caches = client.caches();
    for (std::string serial : {"S1", "S2"}) {
      caches.property_cache.put(serial, {{"ro.a", "1"}});
      caches.file_cache.put({serial, "/sdcard/a"}, "x");
      caches.package_cache.put({serial, "com.a.b"}, std::nullopt);
      caches.path_cache.put({serial, "/sdcard/a"}, true);
    }
  };
  // Counts from 0 to 4. has_value() asks whether an entry exists, so the package entry counts even
  // though the value it holds is nullopt.
  auto cached_of = [&](const std::string& serial) {
    auto& caches = client.caches();
    return int(caches.property_cache.get(serial).has_value()) +
           int(caches.file_cache.get({serial, "/sdcard/a"}).has_value()) +
           int(caches.package_cache.get({serial, "com.a.b"}).has_value()) +
           int(caches.path_cache.get({serial, "/sdcard/a"}).has_value());
  };
  struct Case {
    std::string id;
    model::RuntimeValueMap inputs;
    std::string serial;
    int s1_left;
  };
  // Clearing depends on the operation, on a target of exactly `device`, and on the invocation's
  // serial. Exit code 3 still clears S1, while a command sent to `OFF`, a host command or the
  // spelling `Device` leaves S1's four entries alone, and so does the read-only path.exists.
  const Case cases[] = {
      {"shell.execute", {{"target", str("device")}, {"command", str("echo hi")}}, "S1", 0},
      {"script.execute", {{"target", str("device")}, {"content", str("exit 3")}}, "S1", 0},
      {"shell.execute", {{"target", str("device")}, {"command", str("echo hi")}}, "OFF", 4},
      {"shell.execute", {{"target", str("host")}, {"command", str("true")}}, "S1", 4},
      {"shell.execute", {{"target", str("Device")}, {"command", str("true")}}, "S1", 4},
      // Fails before reaching the device, yet its target was the device.
      {"script.execute", {{"target", str("device")}, {"content", str("x")}, {"interpreter", str("ruby")}}, "S1", 0},
      {"path.exists", {{"target", str("device")}, {"path", str("/sdcard/a")}}, "S1", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + json::to_json(c.inputs));
    // Seeding is repeated because an earlier row may have emptied S1's caches.
    seed();
    auto outcome = run(registry, c.id, invocation_of(c.inputs, c.serial));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(cached_of("S1"), c.s1_left);
    // S2 is not the serial of any row, so it must keep all four entries even when S1 loses its
    // own.
    EXPECT_EQ(cached_of("S2"), 4);
  }
}

}  // namespace
}  // namespace vessamond::ops
