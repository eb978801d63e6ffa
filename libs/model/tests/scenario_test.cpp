/*
 * Pins down how scenario records are read from JSON, the exact text they are written back as and
 * the exact wording of refusals. Most tests hand expect_rows a table whose rows hold an input, the
 * reading paths the row applies to and the expected canonical text or error. The tables climb from
 * case references through node kinds and graphs to definitions, published snapshots and assets,
 * and the larger ones are made by editing one member of a shared fixture text. The factories for
 * new and placeholder scenarios are checked separately, by comparing whole records once the
 * differing id has been copied across.
 */
#include "vessamond/model/scenario.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_fixtures.hpp"
#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using namespace vessamond::model::testing;

// The tail of the unknown-variant message lists the tags in a fixed order, so adding, renaming or
// reordering a node kind changes this text too.
const std::string kKindTags = "expected one of `start`, `case_call`, `condition`, `wait`, `conclusion`";
// Serves both as input and as expected output, so it must stay in the written form: lower-case
// hyphenated UUID, case_id before version, no spaces.
const std::string kRef = R"({"case_id":"0f8fad5b-d9cb-469f-a165-70867728950e","version":"1.2.0"})";
// Spliced whole into conclusion nodes on the input and the output side. It must remain a complete
// object in written member order, or the exact comparisons fail.
const std::string kConclusionSpec =
    R"({"status":"PASS","summary":"流程完成","details":"","actual":null,"expected":null})";
// The position of each member in the array form of a definition. as_array lays the fixture out by
// this list, so the order matters as much as the names.
const std::vector<std::string_view> kScenarioKeys = {
    "schema_version", "id",        "name",  "description",      "version", "project_baseline_id",
    "inputs",         "variables", "graph", "total_timeout_ms", "tags"};

// Swaps the first occurrence of a fragment and leaves later ones alone. The text is taken by
// value, so the shared fixture passed in is not changed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // If the fragment is absent, find returns npos and replace throws std::out_of_range. A fixture
  // that has drifted from the literals used here therefore stops the test instead of passing
  // unedited.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// ---------------------------------------------------------------- case version references

TEST(CaseVersionRef, ReadsOnEveryPath) {
  // Member order and unknown members make no difference, and a UUID in upper case without hyphens
  // is written back as kRef. When both fields are absent or wrong the message concerns case_id:
  // the empty object reports it missing, and a case_id of 5 is refused for its type.
  expect_rows<CaseVersionRef>({
      {R"({"version":"1.2.0","case_id":"0F8FAD5BD9CB469FA16570867728950E","x":1})", kAll, kRef},
      {R"(["0f8fad5b-d9cb-469f-a165-70867728950e","1.2.0"])", kAll, kRef},
      {R"({"case_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", kAll, error("missing field `version`")},
      {"{}", kAll, error("missing field `case_id`")},
      {R"(["0f8fad5b-d9cb-469f-a165-70867728950e"])", kAll,
       error("invalid length 1, expected struct CaseVersionRef with 2 elements")},
      {R"({"case_id":5,"version":""})", kAll, error("invalid type: integer `5`, expected a formatted UUID string")},
      {R"({"case_id":"x","version":""})", kAll, error("UUID parsing failed: invalid character: found `x` at 0")},
      {R"({"case_id":"0f8fad5b-d9cb-469f-a165-70867728950e","version":1})", kAll,
       error("invalid type: integer `1`, expected a string")},
      {"1", kAll, error("invalid type: integer `1`, expected struct CaseVersionRef")},
  });
}

// ---------------------------------------------------------------- node kinds

TEST(ScenarioNodeKind, ReadsEveryAlternative) {
  // Shared result of the shuffled object row and the array row. In the array form the tag comes
  // first, then case_ref, instance_id, inputs and sf_checks by position.
  const std::string call =
      R"({"type":"case_call","case_ref":)" + kRef +
      R"(,"instance_id":"c","inputs":{"a":{"source":"variable","key":"x"},"b":{"source":"case_input","key":"y"}},"sf_checks":[{"sf_id":"S","target":"supported"}]})";
  // Members that do not belong to the chosen kind are dropped, so a start node with duration_ms 5
  // is written with its type alone. A conclusion without a mode gets aggregate_cases, and that
  // default is written out. The fixed mode may also arrive as a one-key map holding null or an
  // empty map, and it is always written as a plain string.
  expect_rows<ScenarioNodeKind>({
      {R"({"type":"start","duration_ms":5})", kAll, R"({"type":"start"})"},
      {R"(["start"])", kAll, R"({"type":"start"})"},
      {R"({"duration_ms":0,"type":"wait"})", kAll, R"({"type":"wait","duration_ms":0})"},
      {R"({"type":"wait","duration_ms":1000,"mode":"fixed"})", kAll, R"({"type":"wait","duration_ms":1000})"},
      // Inputs come back in key order; a target given as {"supported":{}} reads in sf_checks.
      {R"({"sf_checks":[{"sf_id":"S","target":{"supported":{}}}],"inputs":{"b":{"source":"case_input","key":"y"},"a":{"key":"x","source":"variable"}},"instance_id":"c","case_ref":)" +
           kRef + R"(,"type":"case_call"})",
       kAll, call},
      {R"(["case_call",)" + kRef +
           R"(,"c",{"a":{"source":"variable","key":"x"},"b":{"source":"case_input","key":"y"}},[["S","supported"]]])",
       kAll, call},
      {R"({"type":"condition","expression":{"type":"is_defined","value":{"source":"variable","key":"f"}},"mode":1})",
       kAll, R"({"type":"condition","expression":{"type":"is_defined","value":{"source":"variable","key":"f"}}})"},
      {R"({"type":"conclusion","conclusion":)" + kConclusionSpec + "}", kAll,
       R"({"type":"conclusion","conclusion":)" + kConclusionSpec + R"(,"mode":"aggregate_cases"})"},
      {R"(["conclusion",)" + kConclusionSpec + "]", kAll,
       R"({"type":"conclusion","conclusion":)" + kConclusionSpec + R"(,"mode":"aggregate_cases"})"},
      {R"({"type":"conclusion","mode":{"fixed":null},"conclusion":)" + kConclusionSpec + "}", kAll,
       R"({"type":"conclusion","conclusion":)" + kConclusionSpec + R"(,"mode":"fixed"})"},
      {R"({"type":"conclusion","mode":{"fixed":{}},"conclusion":)" + kConclusionSpec + "}", kAll,
       R"({"type":"conclusion","conclusion":)" + kConclusionSpec + R"(,"mode":"fixed"})"},
  });
}

TEST(ScenarioNodeKind, RefusesWithFixedMessages) {
  // Stops right after the mode key, so each row that uses it has to add the value and the closing
  // brace.
  const std::string spec_mode = R"({"type":"conclusion","conclusion":)" + kConclusionSpec + R"(,"mode":)";
  // Lengths in the array messages count what follows the tag: a lone "wait" is length 0, and a
  // case_call array of four elements is length 3. Whole-valued floats are still refused for
  // integers, so 1.0 fails and 1e3 is reported as 1000.0. Tags are case-sensitive. An omitted mode
  // has a default, but an explicit null is an error.
  expect_rows<ScenarioNodeKind>({
      {R"({"type":"Wait","duration_ms":1})", kAll, error("unknown variant `Wait`, " + kKindTags)},
      {R"({"type":"case-call"})", kAll, error("unknown variant `case-call`, " + kKindTags)},
      {R"({"type":1})", kNotContent, error("invalid type: integer `1`, expected variant identifier")},
      {R"({"duration_ms":1})", kAll, error("missing field `type`")},
      {"[]", kAll, error("missing field `type`")},
      {R"({"type":"wait","type":"wait","duration_ms":1})", kText | kContent, error("duplicate field `type`")},
      {R"({"type":"wait","duration_ms":1,"duration_ms":2})", kText | kContent, error("duplicate field `duration_ms`")},
      {"5", kAll, error("invalid type: integer `5`, expected internally tagged enum ScenarioNodeKind")},
      {R"("start")", kAll, error("invalid type: string \"start\", expected internally tagged enum ScenarioNodeKind")},
      {spec_mode + "null}", kAll, error("invalid type: null, expected string or map")},
      {spec_mode + R"("Fixed"})", kAll, error("unknown variant `Fixed`, expected `fixed` or `aggregate_cases`")},
      {spec_mode + R"({"fixed":null,"aggregate_cases":null}})", kAll,
       error("invalid value: map, expected map with a single key")},
      {spec_mode + R"({"fixed":1}})", kAll, error("invalid type: integer `1`, expected unit")},
      {R"({"type":"case_call","case_ref":)" + kRef + R"(,"inputs":{}})", kAll, error("missing field `instance_id`")},
      {R"(["case_call",)" + kRef + R"(,"c",{}])", kAll,
       error("invalid length 3, expected struct variant ScenarioNodeKind::CaseCall with 4 elements")},
      {R"(["conclusion"])", kAll,
       error("invalid length 0, expected struct variant ScenarioNodeKind::Conclusion with 2 elements")},
      {R"(["wait"])", kAll, error("invalid length 0, expected struct variant ScenarioNodeKind::Wait with 1 element")},
      {R"(["condition"])", kAll,
       error("invalid length 0, expected struct variant ScenarioNodeKind::Condition with 1 element")},
      {R"({"type":"wait","duration_ms":1.0})", kAll, error("invalid type: floating point `1.0`, expected u64")},
      {R"({"type":"wait","duration_ms":1e3})", kAll, error("invalid type: floating point `1000.0`, expected u64")},
      {R"({"type":"wait","duration_ms":-1})", kAll, error("invalid value: integer `-1`, expected u64")},
      {R"({"type":"wait","duration_ms":null})", kAll, error("invalid type: null, expected u64")},
      {R"({"type":"case_call","case_ref":)" + kRef + R"(,"instance_id":"c","inputs":[],"sf_checks":[]})", kAll,
       error("invalid type: sequence, expected a map")},
      {R"({"type":"case_call","case_ref":)" + kRef + R"(,"instance_id":"c","inputs":{},"sf_checks":{}})", kAll,
       error("invalid type: map, expected a sequence")},
  });
  // Surplus array elements are refused by the reader's length rule.
  for (const std::string& input :
       std::vector<std::string>{R"(["start",1])", R"(["wait",1,2])", R"(["case_call",)" + kRef + R"(,"c",{},[],1])",
                                R"(["conclusion",)" + kConclusionSpec + R"(,"fixed",1])"}) {
    // Each array holds one element more than its kind can take. The comparison stops at the common
    // prefix, which leaves the rest of the message free to differ between paths.
    for (Via via : kAllPaths) {
      EXPECT_TRUE(read_outcome<ScenarioNodeKind>(via, input).starts_with("error: invalid length")) << input;
    }
  }
}

// ---------------------------------------------------------------- graph and nodes

TEST(ScenarioGraph, LayoutIsRequiredUnlikeTheCaseGraph) {
  // Already in written form, so it is the expected output for both the object and the array
  // spelling of an empty graph.
  const std::string empty = R"({"nodes":[],"edges":[],"layout":{}})";
  // Nodes, kinds and positions may each be given as arrays, and the forms can be mixed within one
  // graph. Layout entries come out sorted by key, and whole coordinates gain a decimal, so [3,4]
  // becomes x 3.0 and y 4.0. The nodes in that row are n and m while the layout names b, c2 and
  // start: reading does not match layout keys against node ids.
  expect_rows<ScenarioGraph>({
      {empty, kNotContent, empty},
      {R"([[],[],{}])", kNotContent, empty},
      {R"({"nodes":[],"edges":[]})", kNotContent, error("missing field `layout`")},
      {R"([[],[]])", kNotContent, error("invalid length 2, expected struct ScenarioGraph with 3 elements")},
      {R"([[],[],{},1])", kParsed, error("invalid length 4, expected fewer elements in array")},
      {R"({"nodes":[],"edges":[],"layout":null})", kNotContent, error("invalid type: null, expected a map")},
      {R"({"nodes":[{"id":"a","title":"","kind":{"type":"start"}}],"edges":[],"layout":{}})", kNotContent,
       R"({"nodes":[{"id":"a","title":"","kind":{"type":"start"}}],"edges":[],"layout":{}})"},
      {R"({"nodes":[["n","t",["start"]],{"id":"m","title":"","kind":{"type":"start"},"x":1}],"edges":[],"layout":{"start":{"x":0,"y":0},"c2":{"x":1,"y":2},"b":[3,4]}})",
       kNotContent,
       R"({"nodes":[{"id":"n","title":"t","kind":{"type":"start"}},{"id":"m","title":"","kind":{"type":"start"}}],"edges":[],"layout":{"b":{"x":3.0,"y":4.0},"c2":{"x":1.0,"y":2.0},"start":{"x":0.0,"y":0.0}}})"},
      {"5", kNotContent, error("invalid type: integer `5`, expected struct ScenarioGraph")},
  });
  // The contrast that the test is named for: the text refused above for want of a layout is
  // accepted as a case graph and written with an empty one. Giving both graphs one shared reader
  // would break one side.
  expect_rows<CaseGraph>({{R"({"nodes":[],"edges":[]})", kNotContent, R"({"nodes":[],"edges":[],"layout":{}})"}});
  // A node has no optional members: the two-element array and the object without kind are both
  // refused.
  expect_rows<ScenarioNode>({
      {R"({"id":"a","id":"a","title":"","kind":{"type":"start"}})", kText, error("duplicate field `id`")},
      {R"(["a",""])", kNotContent, error("invalid length 2, expected struct ScenarioNode with 3 elements")},
      {R"({"id":"a","title":""})", kNotContent, error("missing field `kind`")},
      {"null", kNotContent, error("invalid type: null, expected struct ScenarioNode")},
  });
}

// ---------------------------------------------------------------- definition

TEST(ScenarioDefinition, WholeDefinitionIsByteStable) {
  // Establishes that the fixture is already in written form. The rows below rely on this when they
  // use it as the expected output.
  expect_stable<ScenarioDefinition>(kScenarioText);
  // Editing the text, rather than rebuilding the JSON, keeps every other byte the same. The UUID
  // has to match the fixture's own baseline id.
  const std::string without_baseline =
      replaced(kScenarioText, R"("project_baseline_id":"6ba7b810-9dad-41d1-80b4-00c04fd430c8")",
               R"("project_baseline_id":null)");
  // Unknown members vanish, and ids in braces, in upper case or without hyphens come back in the
  // fixture's spelling. An absent project_baseline_id is written as null, just like an explicit
  // one. The row that also drops total_timeout_ms expects no further change, which relies on the
  // fixture having null there.
  expect_rows<ScenarioDefinition>({
      {json::parse(kScenarioText)->dump(), kNotContent, kScenarioText},
      {with_member(kScenarioText, "extra", "{}"), kNotContent, kScenarioText},
      {without_member(without_member(kScenarioText, "project_baseline_id"), "total_timeout_ms"), kNotContent,
       without_baseline},
      {as_array(with_member(kScenarioText, "project_baseline_id", "null"), kScenarioKeys), kNotContent,
       without_baseline},
      {with_member(kScenarioText, "id", R"("{16FD2706-8BAF-433B-82EB-8C7FADA847DA}")"), kNotContent, kScenarioText},
      {with_member(kScenarioText, "id", R"("16fd27068baf433b82eb8c7fada847da")"), kNotContent, kScenarioText},
  });
  // Keys come out in byte order: a before b, B before a.
  auto read = json::from_json_text<ScenarioDefinition>(
      with_member(with_member(kScenarioText, "inputs", R"({"b":)" + kSchemaText + R"(,"a":)" + kSchemaText + "}"),
                  "variables", R"({"a":{"type":"null"},"B":{"type":"null"}})"));
  // A failed read holds no definition to dereference, so the test must stop here and show the
  // reader's message.
  ASSERT_TRUE(read) << read.error().message();
  const std::string out = json::to_json(*read);
  // The input gives b first. Matching just the opening of the map is enough to show that a was
  // moved ahead, without spelling out the schema text.
  EXPECT_NE(out.find(R"("inputs":{"a":)"), std::string::npos);
  // The byte of B is 0x42 and that of a is 0x61, so the upper-case key leads. An ordering that
  // ignored case would reverse them.
  EXPECT_NE(out.find(R"("variables":{"B":{"type":"null"},"a":{"type":"null"}})"), std::string::npos);
}

TEST(ScenarioDefinition, RefusesWithFixedMessages) {
  // Gives the full fixture with one member set to the raw JSON value, so a row fails for that
  // member and not for something missing elsewhere.
  auto set = [](std::string_view key, std::string_view value) { return with_member(kScenarioText, key, value); };
  std::vector<std::string_view> ten = kScenarioKeys;
  // Removes tags, the last position, which leaves ten elements where eleven are required.
  ten.pop_back();
  // With both graph and name gone, name is reported because it comes earlier in the member order.
  // A repeated name is refused as a duplicate even though most other members are absent, so that
  // check comes before the one for missing fields. A twelfth element gives a different message on
  // the text path than on kParsed. The schema bound is that of u32: 4294967296 is one past the
  // largest value.
  expect_rows<ScenarioDefinition>({
      {without_member(kScenarioText, "tags"), kNotContent, error("missing field `tags`")},
      {without_member(without_member(kScenarioText, "graph"), "name"), kNotContent, error("missing field `name`")},
      {R"({"name":"a","name":"b"})", kText, error("duplicate field `name`")},
      {as_array(kScenarioText, ten), kNotContent,
       error("invalid length 10, expected struct ScenarioDefinition with 11 elements")},
      {as_array(kScenarioText, kScenarioKeys, "1"), kParsed,
       error("invalid length 12, expected fewer elements in array")},
      {as_array(kScenarioText, kScenarioKeys, "1"), kText, error("trailing characters")},
      {set("schema_version", "-1"), kNotContent, error("invalid value: integer `-1`, expected u32")},
      {set("schema_version", "4294967296"), kNotContent, error("invalid value: integer `4294967296`, expected u32")},
      {set("schema_version", "18.5"), kNotContent, error("invalid type: floating point `18.5`, expected u32")},
      {set("project_baseline_id", "1"), kNotContent,
       error("invalid type: integer `1`, expected a formatted UUID string")},
      {set("graph", R"({"nodes":[],"edges":[]})"), kNotContent, error("missing field `layout`")},
      {"[]", kNotContent, error("invalid length 0, expected struct ScenarioDefinition with 11 elements")},
      {"false", kNotContent, error("invalid type: boolean `false`, expected struct ScenarioDefinition")},
  });
  // Reading requires schema_version to fit the integer type but does not compare it with the
  // current number, so 0 is accepted although new definitions carry 18.
  auto zero = json::from_json_text<ScenarioDefinition>(set("schema_version", "0"));
  EXPECT_TRUE(zero);
}

TEST(NewScenarioDefinition, WritesTheFixedTextWithAFreshId) {
  const ScenarioDefinition a = new_scenario_definition("X");
  ScenarioDefinition b = new_scenario_definition("X");
  EXPECT_NE(a.id, b.id);
  // The ids are the one expected difference. Copying one across lets the equality below cover all
  // the remaining members.
  b.id = a.id;
  EXPECT_EQ(a, b);
  const std::string id = a.id.to_string();
  // Index 14 of the hyphenated form is the first digit of the third group, which holds the UUID
  // version. A 4 marks a randomly generated id.
  EXPECT_EQ(id[14], '4');
  // Everything but the id and the given name is fixed. The layout entry is keyed by the start
  // node's id, so the two must change together.
  const std::string expected =
      R"({"schema_version":18,"id":")" + id +
      R"(","name":"X","description":"","version":"0.1.0","project_baseline_id":null,"inputs":{},"variables":{},"graph":{"nodes":[{"id":"start","title":"开始","kind":{"type":"start"}}],"edges":[],"layout":{"start":{"x":0.0,"y":0.0}}},"total_timeout_ms":null,"tags":[]})";
  EXPECT_EQ(json::to_json(a), expected);
  auto back = json::from_json_text<ScenarioDefinition>(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  // The name is taken as given: surrounding spaces are neither trimmed nor refused.
  EXPECT_EQ(new_scenario_definition(" s ").name, " s ");
}

TEST(PlaceholderScenario, IdIsStablePerSession) {
  // Two different sessions are needed to show that the derived id depends on its input. A constant
  // id would pass the repeat check by itself.
  const Uuid session = *parse_uuid("16fd2706-8baf-433b-82eb-8c7fada847da");
  const Uuid other = *parse_uuid("6ba7b810-9dad-41d1-80b4-00c04fd430c8");
  const PublishedScenarioSnapshot first = placeholder_scenario_snapshot(session, "2026-01-01T00:00:00+00:00");
  const PublishedScenarioSnapshot again = placeholder_scenario_snapshot(session, "2026-01-01T00:00:00+00:00");
  // Comparing the written text covers the nested scenario as well, so an id generated afresh on
  // each call would show up here.
  EXPECT_EQ(json::to_json(first), json::to_json(again));
  EXPECT_NE(placeholder_scenario_id(session), placeholder_scenario_id(other));
  EXPECT_NE(placeholder_scenario_id(session), session);
  EXPECT_EQ(first.schema_version, 18u);
  EXPECT_TRUE(first.cases.empty());
  EXPECT_EQ(first.published_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(first.scenario.name, "已删除测试场景");
  // Apart from its id, the placeholder's scenario must equal a newly created one of the same name.
  // A change to the defaults of new_scenario_definition therefore has to reach the placeholder
  // too.
  ScenarioDefinition fresh = new_scenario_definition("已删除测试场景");
  fresh.id = first.scenario.id;
  EXPECT_EQ(fresh, first.scenario);
  // A well-formed RFC 4122 variant UUID.
  const std::string text = first.scenario.id.to_string();
  // Index 19 opens the fourth group, whose top two bits are 10 in this variant. That leaves 8, 9,
  // a or b as the digit; the session id above has 8 there.
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
}

// ---------------------------------------------------------------- snapshots and assets

TEST(PublishedScenarioSnapshot, ReadsWritesAndRefuses) {
  expect_stable<PublishedScenarioSnapshot>(kScenarioSnapshotText);
  const std::vector<std::string_view> keys = {"schema_version", "scenario", "cases", "published_at"};
  // Blanks two different publication times, one replacement for each literal. The row using it
  // shows that these are kept as plain text, since an empty string is read and written unchanged.
  const std::string empty_times =
      replaced(replaced(kScenarioSnapshotText, R"("published_at":"2026-01-03T00:00:00+00:00")", R"("published_at":"")"),
               R"("published_at":"2026-01-02T03:04:05.5+00:00")", R"("published_at":"")");
  // Depends on the fixture embedding the case snapshot text byte for byte under call-1. The result
  // is the small base for rows that supply their own cases.
  const std::string no_cases =
      replaced(kScenarioSnapshotText, R"("cases":{"call-1":)" + kCaseSnapshotText + "}", R"("cases":{})");
  // Members are required even when they would be empty, so dropping cases is an error while an
  // empty map is fine. With scenario and published_at both gone, the earlier one is named. A bad
  // entry inside cases is reported with the entry's own message, without its key.
  expect_rows<PublishedScenarioSnapshot>({
      {empty_times, kNotContent, empty_times},
      {with_member(no_cases, "extra", "1"), kNotContent, no_cases},
      {as_array(kScenarioSnapshotText, keys), kNotContent, kScenarioSnapshotText},
      {without_member(kScenarioSnapshotText, "cases"), kNotContent, error("missing field `cases`")},
      {without_member(without_member(kScenarioSnapshotText, "scenario"), "published_at"), kNotContent,
       error("missing field `scenario`")},
      {R"({"cases":{},"cases":{}})", kText, error("duplicate field `cases`")},
      {as_array(kScenarioSnapshotText, {"schema_version", "scenario", "cases"}), kNotContent,
       error("invalid length 3, expected struct PublishedScenarioSnapshot with 4 elements")},
      {as_array(kScenarioSnapshotText, keys, "1"), kParsed,
       error("invalid length 5, expected fewer elements in array")},
      {with_member(kScenarioSnapshotText, "cases", R"({"call-1":1})"), kNotContent,
       error("invalid type: integer `1`, expected struct PublishedCaseSnapshot")},
  });
  // The entries are given as call_b, then call_a, so the order checked below has to come from the
  // record and not from the input.
  auto read = json::from_json_text<PublishedScenarioSnapshot>(
      with_member(no_cases, "cases", R"({"call_b":)" + kCaseSnapshotText + R"(,"call_a":)" + kCaseSnapshotText + "}"));
  ASSERT_TRUE(read) << read.error().message();
  const std::string out = json::to_json(*read);
  EXPECT_LT(out.find(R"("call_a")"), out.find(R"("call_b")"));
}

TEST(ScenarioRecords, NamedReadersAndWritersMatchTheGenericOnes) {
  auto definition = deserialize_scenario_definition(kScenarioText);
  ASSERT_TRUE(definition) << definition.error().message();
  EXPECT_EQ(serialize_scenario_definition(*definition), kScenarioText);
  auto snapshot = deserialize_published_scenario_snapshot(kScenarioSnapshotText);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(serialize_published_scenario_snapshot(*snapshot), kScenarioSnapshotText);
  // A snapshot passed to the definition reader gets past schema_version, which both records have.
  // Its other members are ignored as unknown, so the first gap found is id.
  EXPECT_EQ(deserialize_scenario_definition(kScenarioSnapshotText).error().text(), "missing field `id`");
}

TEST(ScenarioAsset, ReadsWritesAndRefuses) {
  // Both arguments are raw JSON: a version has to bring its own quotes, while null goes in bare.
  // The versions list holds one snapshot in each case.
  auto asset = [](std::string_view latest, std::string_view draft) {
    return R"({"id":")" + kScenarioId + R"(","name":"整机","description":"","status":"draft","latest_version":)" +
           std::string(latest) + R"(,"draft":)" + std::string(draft) + R"(,"versions":[)" + kScenarioSnapshotText +
           R"(],"created_at":"c","updated_at":"u"})";
  };
  // Two variants cover both states of the optional members: this one fills latest_version and
  // draft, the next sets both to null.
  const std::string full = asset(R"("0.2.0")", kScenarioText);
  const std::string none = asset("null", "null");
  expect_stable<ScenarioAsset>(full);
  const std::vector<std::string_view> keys = {"id",    "name",     "description", "status",    "latest_version",
                                              "draft", "versions", "created_at",  "updated_at"};
  std::vector<std::string_view> eight = keys;
  eight.pop_back();
  // latest_version and draft may be left out and come back as null, but versions may not. Status
  // names are case-sensitive, so Archived is refused although archived exists. The array form
  // needs all nine positions, including the optional ones.
  expect_rows<ScenarioAsset>({
      {without_member(without_member(none, "draft"), "latest_version"), kNotContent, none},
      {with_member(none, "id", R"("16FD2706-8BAF-433B-82EB-8C7FADA847DA")"), kNotContent, none},
      {as_array(full, keys), kNotContent, full},
      {without_member(none, "versions"), kNotContent, error("missing field `versions`")},
      {as_array(none, eight), kNotContent, error("invalid length 8, expected struct ScenarioAsset with 9 elements")},
      {with_member(none, "status", R"("Archived")"), kNotContent,
       error("unknown variant `Archived`, expected one of `draft`, `published`, `archived`")},
      {with_member(none, "draft", "1"), kNotContent,
       error("invalid type: integer `1`, expected struct ScenarioDefinition")},
  });
}

}  // namespace
}  // namespace vessamond::model
