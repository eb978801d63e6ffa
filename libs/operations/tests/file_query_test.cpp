/*
 * Runs the property-file and JSON-file queries against a fake device and checks what they report
 * and which adb commands they cause. Tests seed files under a serial, call an operation by name
 * through the registry, and compare the outcome's value, outputs and failure text. Two helpers are
 * called directly: the folder listing that picks files by pattern, and the matcher that decides
 * whether a JSON document contains an expected object. The fake device holds the state, so
 * changing its device list affects the queries that follow.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "ops_fixtures.hpp"
#include "vessamond/ops/device_files.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;
using model::RuntimeValue;

// Sends property queries to the fake device. The serial defaults to S1; std::nullopt builds an
// invocation without a device, which the operation must refuse.
class PropertyQuery : public FakeDevice {
 protected:
  OperationOutcome query(model::RuntimeValueMap inputs, std::optional<std::string> serial = "S1") {
    return run(registry, "device.property_file.query", invocation_of(std::move(inputs), std::move(serial)));
  }
};

TEST_F(PropertyQuery, SortedProFilesAreSearchedAndTheFirstKeyWins) {
  // Seeded before a.prop and holding the same key, so the expected "1" shows that name order
  // decides which file wins.
  fake.device_file("S1", "/vendor/etc/cfg/b.prop", "ro.x=from-b\n");
  // Lines starting with # or ! must not count as ro.x although they contain "ro.x=". The first
  // real entry is "ro.x = 1", which gives "1" once the spaces and the carriage return are trimmed.
  fake.device_file("S1", "/vendor/etc/cfg/a.prop", "# ro.x=comment\r\n! ro.x=bang\r\nro.x = 1\r\nro.y=1=2\n");
  fake.device_file("S1", "/vendor/etc/cfg/notes.txt", "ro.x=txt\n");
  fake.device_file("S1", "/vendor/etc/cfg/bad name.prop", "ro.x=space\n");
  // The trailing slash must not double up in the file paths, and the padded key must be trimmed
  // before the search.
  auto found = query({{"directory", str("/vendor/etc/cfg/")}, {"key", str(" ro.x ")}, {"expectedValue", str("1")}});
  ASSERT_TRUE(found);
  EXPECT_EQ(failure_text(found), "succeeded");
  EXPECT_EQ(found->value, boolean(true));
  EXPECT_EQ(found->exists, true);
  EXPECT_EQ(found->outputs.at("fieldValue"), str("1"));
  // The content is reported raw, comments and carriage returns included. Sections are joined by
  // one newline, so the newline that already ends a.prop plus the joining one leaves a blank line
  // before the b.prop header.
  EXPECT_EQ(found->outputs.at("fileContent"),
            str("--- /vendor/etc/cfg/a.prop ---\n# ro.x=comment\r\n! ro.x=bang\r\nro.x = 1\r\nro.y=1=2\n\n"
                "--- /vendor/etc/cfg/b.prop ---\nro.x=from-b\n"));
  EXPECT_TRUE(std::ranges::count(argvs(), Argv{"-s", "S1", "shell", "ls", "-1", "/vendor/etc/cfg/"}) == 1);

  // Values are compared as text: "1" and "1.0" differ although they are equal as numbers.
  EXPECT_EQ(query({{"directory", str("/vendor/etc/cfg")}, {"key", str("ro.x")}, {"expectedValue", str("1.0")}})->value,
            boolean(false));
  EXPECT_EQ(query({{"directory", str("/vendor/etc/cfg")}, {"key", str("ro.y")}})->outputs.at("fieldValue"), str("1=2"));
  // A key without an expected value never matches but is still reported.
  auto no_expect = query({{"directory", str("/vendor/etc/cfg")}, {"key", str("ro.x")}});
  EXPECT_EQ(no_expect->outputs.at("matches"), boolean(false));
  EXPECT_EQ(no_expect->outputs.at("fieldExists"), boolean(true));

  // A regular file is read whatever its name.
  auto file =
      query({{"directory", str("/vendor/etc/cfg/notes.txt")}, {"key", str("ro.x")}, {"expectedValue", str("txt")}});
  EXPECT_EQ(file->value, boolean(true));
  EXPECT_EQ(file->outputs.at("fileContent"), str("ro.x=txt\n"));
}

TEST_F(PropertyQuery, MissingFolderIsNoFailureAndInputsAreCheckedFirst) {
  // The outcome still succeeds, with exists false, an undefined value and empty content, so a
  // caller can tell an absent folder from an error.
  auto none = query({{"directory", str("/vendor/etc/none")}, {"key", str("ro.x")}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->success);
  EXPECT_EQ(none->exists, false);
  EXPECT_EQ(none->outputs.at("fieldExists"), boolean(false));
  EXPECT_TRUE(none->outputs.at("fieldValue").is_undefined());
  EXPECT_EQ(none->outputs.at("fileContent"), str(""));

  fake.device_file("S1", "/vendor/etc/e.prop", "ro.empty=\n");
  // A blank expected value matches a key whose value is empty.
  EXPECT_EQ(
      query({{"directory", str("/vendor/etc/e.prop")}, {"key", str("ro.empty")}, {"expectedValue", str("  ")}})->value,
      boolean(true));
  // A blank expectedValue counts as not given, so it needs no key. The first case below pairs a
  // real expectedValue with a blank key and is refused.
  EXPECT_TRUE(query({{"directory", str("/vendor/etc/e.prop")}, {"expectedValue", str("  ")}})->success);

  // Taken before the refused inputs and compared after them: validation must reject them without
  // starting a single adb command.
  const auto before = fake.run_count();
  struct Case {
    model::RuntimeValueMap inputs;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"directory", str("/vendor/etc")}, {"key", str("  ")}, {"expectedValue", str("1")}},
       "expectedValue requires key"},
      {{{"directory", str("vendor/etc")}}, "device path must be an absolute safe path"},
      {{{"directory", str("/vendor/etc")}, {"key", str("ro-x")}}, "property key contains unsupported characters"},
      {{}, "directory must be a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_text(query(c.inputs)), c.text);
  EXPECT_EQ(failure_text(query({{"directory", str("/vendor/etc")}}, std::nullopt)), "必须选择目标设备");
  EXPECT_EQ(fake.run_count(), before);
  // The allow-list is a check of its own. This path is absolute and well formed, so it passes the
  // syntax check and is refused for where it points.
  EXPECT_EQ(failure_text(query({{"directory", str("/etc/passwd")}})),
            "invalid typed ADB argument: device path is outside the allow-list: /etc/passwd");
}

TEST_F(FakeDevice, ListingSkipsUnsafeNamesAndUnlistableFolders) {
  // The scripted listing mixes names to keep with names to drop: one with an inner space, one
  // containing "..", and a blank line. The padded "trimmed.prop" with its carriage return is kept
  // after trimming.
  fake.rules(R"([{"argv": ["-s", "S1", "shell", "ls", "-1", "/sdcard/odd"],
                  "stdout": "ok.prop\n has space.prop\na..b.prop\n\n  trimmed.prop  \r\n", "exit": 0},
                 {"argv": ["-s", "S1", "shell", "ls", "-1", "/sdcard/locked"], "stderr": "denied", "exit": 1}])");
  // The .keep files make both folders exist on the fake device; the rules above supply what
  // listing them returns.
  fake.device_file("S1", "/sdcard/odd/.keep", "");
  fake.device_file("S1", "/sdcard/locked/.keep", "");
  fake.device_file("S1", "/sdcard/x.prop", "");
  // /sdcard/odd is passed twice, with and without a slash, yet its files appear once. The folder
  // whose listing fails adds nothing and does not fail the call, and x.prop is a file that stands
  // for itself.
  auto files = await(list_matching_device_files(
      client, "S1", {"/sdcard/odd/", "/sdcard/locked", "/sdcard/x.prop", "/sdcard/odd"}, {"*.prop"}));
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(*files, (std::vector<std::string>{"/sdcard/odd/ok.prop", "/sdcard/odd/trimmed.prop", "/sdcard/x.prop"}));
  // An offline device is an error, unlike a folder that cannot be listed, so it is not mistaken
  // for an empty result.
  auto gone = await(list_matching_device_files(client, "OFF", {"/sdcard"}, {"*.prop"}));
  EXPECT_EQ(gone.error().message(), "device OFF is offline");
}

json::Value doc(std::string_view text) { return *json::parse(text); }
RuntimeValue obj(model::RuntimeValueMap m) { return RuntimeValue::object(std::move(m)); }

// The expected object may match at any depth, inside arrays too, but a single object has to hold
// all its keys. Extra keys in the document are ignored.
TEST(JsonContainment, MatchingRules) {
  using Map = model::RuntimeValueMap;
  struct Case {
    Map expected;
    std::string_view document;
    bool matches;
  };
  const Map a1{{"a", num(1)}};
  // An empty expected object still needs some object to match, so [1, 2] fails while an object
  // nested in an array passes. Lists must agree in length and order, and types are not converted:
  // "1" is not 1, and true is not 1. The last row needs a comparison that allows for rounding, as
  // the expected double becomes 2^64 while the document holds 2^64 - 1.
  const std::vector<Case> cases = {
      {{}, R"({"x": 1})", true},
      {{}, "{}", true},
      {{}, "[1, 2]", false},
      {{}, R"("s")", false},
      {{}, R"([1, {"deep": []}])", true},
      {a1, R"({"b": [{"a": 1.0, "c": 2}]})", true},
      {a1, R"({"a": "1"})", false},
      {a1, R"({"b": {"c": {"a": 1}}})", true},
      {{{"a", RuntimeValue::list({num(1), num(2)})}}, R"({"a": [1, 2, 3]})", false},
      {{{"a", RuntimeValue::list({num(1), num(2)})}}, R"({"a": [2, 1]})", false},
      {{{"a", RuntimeValue::list({num(1), num(2)})}}, R"({"a": [1, 2]})", true},
      {{{"a", obj({})}}, R"({"a": {"x": 1}})", true},
      {{{"a", obj({})}}, R"({"a": []})", false},
      // Nested expected objects match only in place.
      {{{"a", obj({{"b", num(1)}})}}, R"({"a": {"c": {"b": 1}}})", false},
      {{{"a", RuntimeValue::undefined()}}, R"({"a": null})", false},
      {{{"a", RuntimeValue::null()}}, R"({"a": null})", true},
      {{{"a", RuntimeValue::null()}}, R"({"b": 1})", false},
      {{{"a", boolean(true)}}, R"({"a": 1})", false},
      {{{"a", str("é")}}, R"({"a": "\u00e9"})", true},
      {{{"n", num(18446744073709551615.0)}}, R"({"n": 18446744073709551615})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(json_contains_object(doc(c.document), c.expected), c.matches) << c.document;
}

TEST_F(FakeDevice, JsonQueryReadsTheFileOnceThroughTheCache) {
  fake.device_file("S1", "/vendor/etc/a.json", R"( {"list": [{"id": 7, "on": true}]} )");
  fake.device_file("S1", "/vendor/etc/bad.json", R"({"a": 1} x)");
  // Adds the path to the inputs of each call, so the cases below spell out just the expected
  // object.
  auto query = [&](std::string path, model::RuntimeValueMap inputs, std::string serial = "S1") {
    inputs.emplace("path", str(std::move(path)));
    return run(registry, "device.json_file.query", invocation_of(std::move(inputs), serial));
  };
  auto hit = query("/vendor/etc/a.json", {{"expectedObject", obj({{"id", num(7)}})}});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value, boolean(true));
  // The full map is compared, so an additional output key would fail here.
  EXPECT_EQ(hit->outputs, (model::RuntimeValueMap{{"matches", boolean(true)}}));
  EXPECT_TRUE(hit->evidence_ids.empty());
  EXPECT_EQ(query("/vendor/etc/a.json", {{"expectedObject", obj({{"on", boolean(false)}})}})->value, boolean(false));

  // Cached: answered although the device has gone offline since.
  fake.devices("S1 offline\n");
  EXPECT_EQ(query("/vendor/etc/a.json", {{"expectedObject", obj({})}})->value, boolean(true));
  // bad.json has not been read yet, so its query needs the device online again.
  fake.devices("S1 device\n");

  // The parser's wording is left open; the trailing "x" after a complete value just has to produce
  // some failure.
  EXPECT_FALSE(failure_text(query("/vendor/etc/bad.json", {{"expectedObject", obj({})}})).empty());
  EXPECT_NE(failure_text(query("/vendor/etc/bad.json", {{"expectedObject", obj({})}})), "succeeded");
  // JSON text in a string is not parsed into an object, so "{}" is refused like null. A missing
  // key gives the same message.
  for (auto value : {RuntimeValue::null(), RuntimeValue::undefined(), str("{}")}) {
    EXPECT_EQ(failure_text(query("/vendor/etc/a.json", {{"expectedObject", value}})),
              "expectedObject must be an object");
  }
  EXPECT_EQ(failure_text(query("/vendor/etc/a.json", {})), "expectedObject must be an object");
}

}  // namespace
}  // namespace vessamond::ops
