/*
 * Pins how a case definition, its published snapshot and the asset that holds both are read from
 * JSON and written back. The tables go to `expect_rows`, where a row gives an input, a mask of the
 * read paths it applies to, and either the compact text written back or the exact error. Where
 * paths disagree, the same input is listed again with a narrower mask. Inputs are largely derived
 * from pinned texts such as `kCaseText` by adding, dropping or replacing a member, so a change to
 * a pinned text or to the declared field order reaches many tables at once. Other tests cover the
 * definition's hash, the content of a new definition and the named read and write functions.
 */
#include "vessamond/model/case_definition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "asset_fixtures.hpp"
#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using namespace vessamond::model::testing;

// Tail of the message for an unknown target. The names are listed in a fixed order, so adding,
// renaming or moving one in the reader changes the rows that use this text.
const std::string kTargetNames = "expected one of `supported`, `unsupported`, `runtime_expected`";
// The same tail for an asset's status. Names match by exact case, which is why `Published` is
// refused further down although `published` is in the list.
const std::string kStatusNames = "expected one of `draft`, `published`, `archived`";
// The case definition's keys in their written order, taken from the one pinned text.
const std::vector<std::string> kCaseKeys = keys_in_written_order(kCaseText);

// ---------------------------------------------------------------- SF coverage

TEST(CaseSfCoverage, ReadsOnEveryPath) {
  // The written form shared by the first rows: keys in declaration order whatever the input order,
  // with unknown keys such as `note` dropped.
  const std::string entry = R"({"sf_id":"SF-9","target":"runtime_expected"})";
  // An object may list its keys in any order, while an array is read by position, `sf_id` and then
  // `target`. A target may also be a map with one key and a unit value, so `{"unsupported":null}`
  // comes back as the plain string. An empty `sf_id` passes, because the reader checks the type
  // and not the content.
  expect_rows<CaseSfCoverage>({
      {R"({"target":"runtime_expected","sf_id":"SF-9"})", kAll, entry},
      {R"({"sf_id":"SF-9","note":[1,{"a":null}],"target":"runtime_expected"})", kAll, entry},
      {R"(["SF-9","runtime_expected"])", kAll, entry},
      {R"({"sf_id":"","target":{"unsupported":null}})", kAll, R"({"sf_id":"","target":"unsupported"})"},
      // Only buffered content (a scenario's sf_checks) takes an empty map as the unit value.
      {R"({"sf_id":"a","target":{"supported":{}}})", kContent, R"({"sf_id":"a","target":"supported"})"},
      {R"({"sf_id":"a","target":{"supported":{}}})", kParsed, error("invalid type: map, expected unit")},
  });
}

// Reading stops at the first problem, so an input with two of them shows which one is met first.
// `{}` lacks both fields and names `sf_id`, the first one declared.
TEST(CaseSfCoverage, RefusesWithFixedMessages) {
  // A third element is reported in three ways. A parsed array and buffered content both know their
  // full length, 3, and differ only in wording. The text reader takes its two elements, then finds
  // something other than the closing bracket and can say no more than `trailing characters`.
  expect_rows<CaseSfCoverage>({
      {R"({"sf_id":"a"})", kAll, error("missing field `target`")},
      {"{}", kAll, error("missing field `sf_id`")},
      {R"({"sf_id":"a","target":"Supported"})", kAll, error("unknown variant `Supported`, " + kTargetNames)},
      {R"({"sf_id":"a","target":"runtime-expected"})", kAll,
       error("unknown variant `runtime-expected`, " + kTargetNames)},
      {R"({"sf_id":"a","target":1})", kParsed | kContent, error("invalid type: integer `1`, expected string or map")},
      {R"({"sf_id":"a","target":null})", kParsed | kContent, error("invalid type: null, expected string or map")},
      {R"({"sf_id":"a","target":{}})", kParsed | kContent, error("invalid value: map, expected map with a single key")},
      {R"({"sf_id":7,"target":"supported"})", kAll, error("invalid type: integer `7`, expected a string")},
      // Parsed values visit `sf_id` first; the text reader meets `target` first here.
      {R"({"target":1,"sf_id":7})", kParsed, error("invalid type: integer `7`, expected a string")},
      {R"({"sf_id":"a","sf_id":"b","target":"supported"})", kText | kContent, error("duplicate field `sf_id`")},
      {"[]", kAll, error("invalid length 0, expected struct CaseSfCoverage with 2 elements")},
      {R"(["a"])", kAll, error("invalid length 1, expected struct CaseSfCoverage with 2 elements")},
      {R"(["a","supported",1])", kParsed, error("invalid length 3, expected fewer elements in array")},
      {R"(["a","supported",1])", kContent, error("invalid length 3, expected 2 elements in sequence")},
      {R"(["a","supported",1])", kText, error("trailing characters")},
      {"5", kAll, error("invalid type: integer `5`, expected struct CaseSfCoverage")},
  });
}

// ---------------------------------------------------------------- documentation

TEST(CaseDocumentation, ReadsBothFormsAndRefusesGaps) {
  // The outcome shared by two different inputs: an array read by position, and an object with the
  // four keys in reverse order plus an unknown `fifth`.
  const std::string doc = R"({"purpose":"p","preparation":"q","method":"m","common_issues":"c"})";
  // All four texts are required, but each may be empty. `{"method":"m"}` lacks three of them and
  // names `purpose`, because missing fields are looked for in declaration order and not in the
  // order of the input.
  expect_rows<CaseDocumentation>({
      {R"(["p","q","m","c"])", kNotContent, doc},
      {R"({"common_issues":"c","method":"m","preparation":"q","purpose":"p","fifth":1})", kNotContent, doc},
      {R"({"purpose":"","preparation":"","method":"","common_issues":""})", kNotContent,
       R"({"purpose":"","preparation":"","method":"","common_issues":""})"},
      {R"(["p","q","m"])", kNotContent, error("invalid length 3, expected struct CaseDocumentation with 4 elements")},
      {R"(["p","q","m","c","e"])", kParsed, error("invalid length 5, expected fewer elements in array")},
      {R"(["p","q",1,"c"])", kNotContent, error("invalid type: integer `1`, expected a string")},
      {R"({"purpose":"p","preparation":"q","common_issues":"c"})", kNotContent, error("missing field `method`")},
      {R"({"method":"m"})", kNotContent, error("missing field `purpose`")},
      {R"({"purpose":"p","purpose":"p","preparation":"q","method":"m","common_issues":"c"})", kText,
       error("duplicate field `purpose`")},
      {"null", kNotContent, error("invalid type: null, expected struct CaseDocumentation")},
  });
}

// ---------------------------------------------------------------- case definition

TEST(CaseDefinition, WholeDefinitionIsByteStableOnEveryPath) {
  // Reading the pinned text and writing it again has to give the same bytes. The risk confirmation
  // hash depends on that text, so a moved key, another number form or another escape would yield a
  // new hash for an unchanged definition.
  expect_stable<CaseDefinition>(kCaseText);
  auto definition = json::from_json_text<CaseDefinition>(kCaseText);
  ASSERT_TRUE(definition) << definition.error().message();
  // Tags are a plain list: the repeated `a` and the given order both survive. Storing them as a
  // set would drop one and change the hash.
  EXPECT_EQ(definition->tags, (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(definition->total_timeout_ms, 60000u);
  // Input keys B and a: upper case sorts first, whatever the input order.
  ASSERT_EQ(definition->inputs.size(), 2u);
  // `B` is byte 0x42 and `a` is 0x61, so a comparison by bytes puts `B` first. A comparison that
  // ignores case would turn them round.
  EXPECT_EQ(definition->inputs.begin()->first, "B");
  // The expected hash is a pinned value, so a change to the hashed form shows up here even while
  // reader and writer still agree with each other.
  EXPECT_EQ(case_risk_confirmation_hash(*definition), kCaseHash);
  // The hash is of the definition, not of the text it was read from.
  auto respaced = json::from_json_text<CaseDefinition>(json::to_json_pretty(*definition));
  ASSERT_TRUE(respaced) << respaced.error().message();
  // The pretty text differs from `kCaseText` in whitespace alone. Equal hashes therefore show that
  // the input's layout leaves no trace in the definition.
  EXPECT_EQ(case_risk_confirmation_hash(*respaced), kCaseHash);
}

// The time limit may be absent or `null`; both read alike, and both are written as an explicit
// `null`. The written object thus has the same keys with and without a limit.
TEST(CaseDefinition, KeyOrderAndOptionalTimeLimit) {
  const std::string no_limit = without_member(kCaseText, "total_timeout_ms");
  const std::string written_no_limit = [] {
    std::string t = kCaseText;
    // 24 is the length of the replaced text: 18 characters for the quoted key, 1 for the colon and
    // 5 for the digits. If that text is not in `kCaseText`, `find` returns npos and `replace`
    // throws `std::out_of_range`.
    t.replace(t.find("\"total_timeout_ms\":60000"), 24, "\"total_timeout_ms\":null");
    return t;
  }();
  // `b` is listed before `a`, so the order check at the end fails if outputs keep the order of the
  // input.
  const std::string reordered_outputs = with_member(
      kCaseText, "outputs", R"({"b":{"source":"variable","key":"x"},"a":{"source":"case_input","key":"y"}})");
  // `Name` is not `name`: keys match by exact case, so it is skipped like any unknown key. The
  // array row has no keys to go by, which makes the order in `kCaseKeys` part of the accepted
  // format.
  expect_rows<CaseDefinition>({
      // A parsed value prints keys in byte order; every reader restores declaration order.
      {json::parse(kCaseText)->dump(), kNotContent, kCaseText},
      {no_limit, kNotContent, written_no_limit},
      {with_member(kCaseText, "total_timeout_ms", "null"), kNotContent, written_no_limit},
      {with_member(kCaseText, "Name", R"("x")"), kNotContent, kCaseText},
      {as_array(kCaseText, kCaseKeys), kNotContent, kCaseText},
  });
  auto read = json::from_json_text<CaseDefinition>(reordered_outputs);
  ASSERT_TRUE(read) << read.error().message();
  const std::string out = json::to_json(*read);
  // The two outputs have different sources, so the searched texts tie each key to its own value.
  // The check thereby also sees that the values moved together with their keys.
  EXPECT_LT(out.find(R"("a":{"source":"case_input")"), out.find(R"("b":{"source":"variable")"));
}

TEST(CaseDefinition, CompactTextEscapesOnlyWhatJsonRequires) {
  // The compact text is hashed: "/" and non-ASCII stay raw, control characters get short or
  // lower-case hexadecimal escapes.
  auto read = json::from_json_text<CaseDefinition>(with_member(kCaseText, "name", R"("\u0001\u001F\/\t\"\\\u00e9亮")"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_NE(json::to_json(*read).find(R"("name":"\u0001\u001f/\t\"\\é亮",)"), std::string::npos)
      << json::to_json(*read);
}

TEST(CaseDefinition, ReadsIdInEveryUuidForm) {
  // Upper case, no hyphens, braces and the `urn:uuid:` prefix all name the same 128 bits. The id
  // is written back in lower case with hyphens, so each form has to yield exactly `kCaseText`, and
  // with it the same hash.
  for (std::string form : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    expect_rows<CaseDefinition>({{with_member(kCaseText, "id", "\"" + form + "\""), kNotContent, kCaseText}});
  }
}

// Two rules decide which error wins when several apply. Members are read before missing ones are
// looked for, so `name` set to 5 with `tags` gone reports the integer. Among missing members the
// declaration order counts: without `id` and `tags` the message names `id`.
TEST(CaseDefinition, RefusesWithFixedMessages) {
  // A sequence that ends before `tags`, the last element without a default.
  const auto tags = std::ranges::find(kCaseKeys, "tags");
  // The copy stops just short of `tags`, so its size is both the index of `tags` and the length in
  // the expected message. If `tags` were not in the list, `find` would return the end and
  // `one_short` would be a complete array.
  const std::vector<std::string> keys(kCaseKeys.begin(), tags);
  const std::size_t n = kCaseKeys.size();
  const std::string one_short = as_array(kCaseText, keys);
  // The third argument appends one more element, which gives the array `n + 1` of them.
  const std::string one_over = as_array(kCaseText, kCaseKeys, "1");
  // The array has no keys, so a map in the place of `sf_coverage` can be caught by its type alone.
  const std::string eighth_is_map = as_array(with_member(kCaseText, "sf_coverage", "{}"), kCaseKeys);
  auto set = [](std::string_view key, std::string_view value) { return with_member(kCaseText, key, value); };
  // The wording separates range from kind. `-1` and `4294967296`, which is 2^32 and one past the
  // largest u32, are integers and so an invalid value. `18.0` is an invalid type, because a number
  // written with a fraction is not taken as an integer even when it is whole. UUID errors count
  // characters when there are no hyphens (`1234` gives 4) and groups when there are (`1234-5678`
  // gives 2 of 5).
  expect_rows<CaseDefinition>({
      {"{}", kNotContent, error("missing field `schema_version`")},
      {without_member(kCaseText, "tags"), kNotContent, error("missing field `tags`")},
      {without_member(without_member(kCaseText, "graph"), "schema_version"), kNotContent,
       error("missing field `schema_version`")},
      {without_member(without_member(kCaseText, "tags"), "id"), kNotContent, error("missing field `id`")},
      {with_member(without_member(kCaseText, "name"), "Name", R"("x")"), kNotContent, error("missing field `name`")},
      {R"({"name":"a","name":"b"})", kText, error("duplicate field `name`")},
      {one_short, kNotContent,
       error(fmt::format("invalid length {}, expected struct CaseDefinition with {} elements", keys.size(), n))},
      {one_over, kParsed, error(fmt::format("invalid length {}, expected fewer elements in array", n + 1))},
      {one_over, kText, error("trailing characters")},
      {eighth_is_map, kNotContent, error("invalid type: map, expected a sequence")},
      {set("id", "5"), kNotContent, error("invalid type: integer `5`, expected a formatted UUID string")},
      {set("id", R"("1234")"), kNotContent, error("UUID parsing failed: invalid length: found 4")},
      {set("id", R"("")"), kNotContent, error("UUID parsing failed: invalid length: found 0")},
      {set("id", R"("1234-5678")"), kNotContent,
       error("UUID parsing failed: invalid group count: expected 5, found 2")},
      {set("schema_version", "-1"), kNotContent, error("invalid value: integer `-1`, expected u32")},
      {set("schema_version", "4294967296"), kNotContent, error("invalid value: integer `4294967296`, expected u32")},
      {set("schema_version", "18.5"), kNotContent, error("invalid type: floating point `18.5`, expected u32")},
      {set("schema_version", "18.0"), kNotContent, error("invalid type: floating point `18.0`, expected u32")},
      {set("schema_version", "null"), kNotContent, error("invalid type: null, expected u32")},
      {set("total_timeout_ms", "-5"), kNotContent, error("invalid value: integer `-5`, expected u64")},
      {set("total_timeout_ms", "1.5"), kNotContent, error("invalid type: floating point `1.5`, expected u64")},
      {set("total_timeout_ms", R"("5")"), kNotContent, error("invalid type: string \"5\", expected u64")},
      {without_member(set("name", "5"), "tags"), kNotContent, error("invalid type: integer `5`, expected a string")},
      {set("tags", R"(["a",1])"), kNotContent, error("invalid type: integer `1`, expected a string")},
      {set("inputs", "[]"), kNotContent, error("invalid type: sequence, expected a map")},
      {set("variables", "[]"), kNotContent, error("invalid type: sequence, expected a map")},
      {set("cleanup", "{}"), kNotContent, error("invalid type: map, expected a sequence")},
      {set("documentation", "1"), kNotContent, error("invalid type: integer `1`, expected struct CaseDocumentation")},
      {set("graph", "7"), kNotContent, error("invalid type: integer `7`, expected struct CaseGraph")},
      {set("sf_coverage", R"([{"sf_id":"a","target":{"unsupported":{}}}])"), kNotContent,
       error("invalid type: map, expected unit")},
      {"5", kNotContent, error("invalid type: integer `5`, expected struct CaseDefinition")},
      {"null", kNotContent, error("invalid type: null, expected struct CaseDefinition")},
  });
}

TEST(CaseDefinition, ParsedValuesReportTheFirstBadKeyInByteOrder) {
  // `graph` sorts before `version`; JSON text meets `version` first here.
  const std::string text = R"({"version":5,"graph":7})";
  // Both members are wrong and reading ends at the first bad one, so the visiting order alone
  // decides the message. By bytes, `g` (0x67) comes before `v` (0x76).
  expect_rows<CaseDefinition>({
      {text, kParsed, error("invalid type: integer `7`, expected struct CaseGraph")},
      {text, kText, error("invalid type: integer `5`, expected a string")},
  });
}

TEST(CaseDefinition, TextErrorsCarryThePosition) {
  // On the second line two spaces, the four characters of `"id"`, a colon and a space fill columns
  // 1 to 8, which puts the `5` at column 9. Lines and columns both count from 1.
  auto r = json::from_json_text<CaseDefinition>("{\n  \"id\": 5}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid type: integer `5`, expected a formatted UUID string at line 2 column 9");
}

TEST(NewCaseDefinition, HoldsTheFixedStartWithAFreshId) {
  const CaseDefinition a = new_case_definition("X");
  const CaseDefinition b = new_case_definition("X");
  // The same name is used twice, so a difference can only come from the id being made anew for
  // each call.
  EXPECT_NE(a.id, b.id);
  const std::string id = a.id.to_string();
  // In the 8-4-4-4-12 text form, index 14 opens the third group and holds the UUID version, 4 for
  // random ids. Index 19 opens the fourth group and holds the variant, whose leading bits `10`
  // leave 8, 9, a or b as the possible digits.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);

  // Every member at its type's empty value but these; the stored form is kCaseText's test.
  CaseDefinition expected;
  expected.schema_version = kCaseSchemaVersion;
  // The id cannot be predicted, so it is copied from the result. Its form was checked just above.
  expected.id = a.id;
  expected.name = "X";
  expected.version = "0.1.0";
  expected.graph.nodes.push_back(CaseNode{"start", "开始", CaseNodeKind::Start{}});
  expected.graph.layout.emplace("start", WorkflowPosition{0.0, 0.0});
  // Comparing whole objects also covers the members not named above. A new member that starts with
  // something other than its empty value has to be added to `expected`.
  EXPECT_EQ(a, expected);
  expected.id = b.id;
  EXPECT_EQ(b, expected);
  // The empty members have to be written in a form that the reader accepts, or a new definition
  // could be stored but not loaded again.
  auto back = json::from_json_text<CaseDefinition>(json::to_json(a));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, a);

  // The name is taken exactly as given, with the surrounding spaces kept.
  EXPECT_EQ(new_case_definition("  名称 ").name, "  名称 ");
}

// ---------------------------------------------------------------- snapshots and assets

TEST(PublishedCaseSnapshot, ReadsAndWritesEveryForm) {
  expect_stable<PublishedCaseSnapshot>(kCaseSnapshotText);
  const std::string without_hash = [] {
    std::string t = kCaseSnapshotText;
    // The quotes around the hash belong to the replaced text, because `null` is written without
    // them. Leaving the closing quote behind would make the JSON invalid.
    const std::string from = R"("risk_confirmation_hash":")" + kCaseHash + "\"";
    t.replace(t.find(from), from.size(), R"("risk_confirmation_hash":null)");
    return t;
  }();
  // An absent hash key reads as no hash and is written as `null`, so the written snapshot has
  // seven keys either way. In the array form the missing hash is a `null` in the sixth place,
  // which keeps `published_at` in the seventh.
  expect_rows<PublishedCaseSnapshot>({
      {without_member(kCaseSnapshotText, "risk_confirmation_hash"), kNotContent, without_hash},
      {with_member(kCaseSnapshotText, "extra", "[1]"), kNotContent, kCaseSnapshotText},
      {as_array(kCaseSnapshotText, {"schema_version", "case_definition", "operation_versions", "custom_operations",
                                    "script_hashes", "risk_confirmation_hash", "published_at"}),
       kNotContent, kCaseSnapshotText},
      {as_array(without_hash, {"schema_version", "case_definition", "operation_versions", "custom_operations",
                               "script_hashes", "risk_confirmation_hash", "published_at"}),
       kNotContent, without_hash},
  });
  // Maps come out in byte order: "B" before "a", "a" before "b".
  const std::string maps =
      with_member(with_member(kCaseSnapshotText, "operation_versions", R"({"b":2,"a":0})"), "custom_operations",
                  R"({"b@1":)" + kCustomSnapshotText + R"(,"B@1":)" + kCustomSnapshotText + "}");
  // Both input maps list `b` first, so the sorted result cannot come from the input order. An
  // operation version of 0 is accepted as well.
  auto read = json::from_json_text<PublishedCaseSnapshot>(maps);
  ASSERT_TRUE(read) << read.error().message();
  const std::string out = json::to_json(*read);
  EXPECT_NE(out.find(R"("operation_versions":{"a":0,"b":2})"), std::string::npos);
  EXPECT_LT(out.find(R"("B@1")"), out.find(R"("b@1")"));
}

TEST(CaseRecords, NamedReadersAndWritersMatchTheGenericOnes) {
  auto definition = case_definition_from_json_text(kCaseText);
  ASSERT_TRUE(definition) << definition.error().message();
  EXPECT_EQ(write_case_definition_json(*definition), kCaseText);
  // Compared as trees and not as text, since a parsed value no longer has the declaration order.
  EXPECT_EQ(case_definition_to_json_value(*definition), *json::parse(kCaseText));
  auto snapshot = published_case_snapshot_from_json_value(*json::parse(kCaseSnapshotText));
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(write_published_case_snapshot_json(*snapshot), kCaseSnapshotText);
  // Written in declaration order with an explicit `null` draft, so that one string can be both the
  // input and the expected output.
  const std::string asset_text =
      R"({"id":")" + kCaseRecordId +
      R"(","name":"n","description":"","status":"published","latest_version":"1.2.0","draft":null,"versions":[)" +
      kCaseSnapshotText + R"(],"created_at":"c","updated_at":"u"})";
  auto asset = case_asset_from_json_value(*json::parse(asset_text));
  ASSERT_TRUE(asset) << asset.error().message();
  EXPECT_EQ(write_case_asset_json(*asset), asset_text);
  EXPECT_EQ(case_asset_from_json_value(json::Value(5)).error().text(),
            "invalid type: integer `5`, expected struct CaseAsset");
}

TEST(PublishedCaseSnapshot, RefusesWithFixedMessages) {
  const std::string base = kCaseSnapshotText;
  auto set = [&](std::string_view key, std::string_view value) { return with_member(base, key, value); };
  // Leaves out `published_at`, the last place, so the array is one short of seven.
  const std::string six = as_array(base, {"schema_version", "case_definition", "operation_versions",
                                          "custom_operations", "script_hashes", "risk_confirmation_hash"});
  // All seven places are filled here, and the last argument appends an eighth element.
  const std::string eight = as_array(base,
                                     {"schema_version", "case_definition", "operation_versions", "custom_operations",
                                      "script_hashes", "risk_confirmation_hash", "published_at"},
                                     "null");
  // Errors inside a map come up without the key or member they belong to: `{"a":-1}` gives the
  // same text as any other u32 out of range. The row with `published_at` twice lacks the other six
  // fields too, yet it reports the duplicate, because the reader stops at the second key before it
  // looks for missing ones.
  expect_rows<PublishedCaseSnapshot>({
      {without_member(base, "script_hashes"), kNotContent, error("missing field `script_hashes`")},
      {without_member(without_member(base, "published_at"), "case_definition"), kNotContent,
       error("missing field `case_definition`")},
      {without_member(without_member(base, "published_at"), "schema_version"), kNotContent,
       error("missing field `schema_version`")},
      {R"({"published_at":"a","published_at":"b"})", kText, error("duplicate field `published_at`")},
      {six, kNotContent, error("invalid length 6, expected struct PublishedCaseSnapshot with 7 elements")},
      {eight, kParsed, error("invalid length 8, expected fewer elements in array")},
      {eight, kText, error("trailing characters")},
      {set("operation_versions", R"({"a":-1})"), kNotContent, error("invalid value: integer `-1`, expected u32")},
      {set("operation_versions", R"({"a":4294967296})"), kNotContent,
       error("invalid value: integer `4294967296`, expected u32")},
      {set("operation_versions", R"({"a":1.5})"), kNotContent,
       error("invalid type: floating point `1.5`, expected u32")},
      {set("operation_versions", R"({"a":"1"})"), kNotContent, error("invalid type: string \"1\", expected u32")},
      {set("operation_versions", "[]"), kNotContent, error("invalid type: sequence, expected a map")},
      {set("script_hashes", R"({"a":1})"), kNotContent, error("invalid type: integer `1`, expected a string")},
      {set("risk_confirmation_hash", "1"), kNotContent, error("invalid type: integer `1`, expected a string")},
      {set("custom_operations", R"({"x@1":5})"), kNotContent,
       error("invalid type: integer `5`, expected struct PublishedCustomOperationSnapshot")},
      {set("schema_version", "18.0"), kNotContent, error("invalid type: floating point `18.0`, expected u32")},
      {"[]", kNotContent, error("invalid length 0, expected struct PublishedCaseSnapshot with 7 elements")},
      {R"("x")", kNotContent, error("invalid type: string \"x\", expected struct PublishedCaseSnapshot")},
  });
}

// `latest` and `draft` are pasted in as raw JSON, so the caller passes `null` or a string with its
// own quotes, while `status` gets its quotes here. The keys stand in written order, which lets the
// result serve as expected output too.
std::string case_asset_text(std::string_view latest, std::string_view draft, std::string_view status = "draft") {
  return R"({"id":")" + kCaseRecordId + R"(","name":"屏幕亮度","description":"","status":")" + std::string(status) +
         R"(","latest_version":)" + std::string(latest) + R"(,"draft":)" + std::string(draft) + R"(,"versions":[)" +
         kCaseSnapshotText + R"(],"created_at":"c","updated_at":"u"})";
}

TEST(CaseAsset, ReadsAndWritesEveryForm) {
  const std::string asset = case_asset_text(R"("1.2.0")", kCaseText, "archived");
  expect_stable<CaseAsset>(asset);
  // Reading does not tie the members to each other. This asset has no latest version although
  // `versions` holds a snapshot, and the archived one above still holds a draft. Code that needs
  // them to agree has to check that itself.
  const std::string none = case_asset_text("null", "null");
  expect_rows<CaseAsset>({
      {without_member(without_member(none, "draft"), "latest_version"), kNotContent, none},
      {with_member(none, "status", R"({"archived":null})"), kNotContent, case_asset_text("null", "null", "archived")},
      {with_member(none, "id", R"("0F8FAD5BD9CB469FA16570867728950E")"), kNotContent, none},
      {with_member(none, "id", R"("{0f8fad5b-d9cb-469f-a165-70867728950e}")"), kNotContent, none},
      {as_array(asset, {"id", "name", "description", "status", "latest_version", "draft", "versions", "created_at",
                        "updated_at"}),
       kNotContent, asset},
  });
}

TEST(CaseAsset, RefusesWithFixedMessages) {
  const std::string none = case_asset_text("null", "null");
  auto set = [&](std::string_view key, std::string_view value) { return with_member(none, key, value); };
  // A bad snapshot within `versions` reports its own message, length 6 of 7, and says nothing of
  // the asset around it. `not-a-uuid` fails at its first character, and the index in that message
  // counts from 0, unlike the columns of text errors.
  expect_rows<CaseAsset>({
      {without_member(none, "versions"), kNotContent, error("missing field `versions`")},
      {as_array(none, {"id", "name", "description", "status", "latest_version", "draft", "versions", "created_at"}),
       kNotContent, error("invalid length 8, expected struct CaseAsset with 9 elements")},
      {set("id", "42"), kNotContent, error("invalid type: integer `42`, expected a formatted UUID string")},
      {set("id", R"("not-a-uuid")"), kNotContent, error("UUID parsing failed: invalid character: found `n` at 0")},
      {set("status", R"("Published")"), kNotContent, error("unknown variant `Published`, " + kStatusNames)},
      {set("status", R"({"draft":null,"published":null})"), kParsed,
       error("invalid value: map, expected map with a single key")},
      {set("status", R"({"draft":"x"})"), kNotContent, error("invalid type: string \"x\", expected unit")},
      {set("status", "1"), kParsed, error("invalid type: integer `1`, expected string or map")},
      {set("versions", "{}"), kNotContent, error("invalid type: map, expected a sequence")},
      {set("versions",
           "[" +
               as_array(kCaseSnapshotText, {"schema_version", "case_definition", "operation_versions",
                                            "custom_operations", "script_hashes", "risk_confirmation_hash"}) +
               "]"),
       kNotContent, error("invalid length 6, expected struct PublishedCaseSnapshot with 7 elements")},
      {set("latest_version", "1"), kNotContent, error("invalid type: integer `1`, expected a string")},
      {set("draft", "1"), kNotContent, error("invalid type: integer `1`, expected struct CaseDefinition")},
  });
  // The case list of a transfer package.
  expect_rows<std::vector<CaseAsset>>({
      {"{}", kNotContent, error("invalid type: map, expected a sequence")},
      {R"(["x"])", kNotContent, error("invalid type: string \"x\", expected struct CaseAsset")},
      {"[]", kNotContent, "[]"},
      {"[" + none + "]", kNotContent, "[" + none + "]"},
  });
}

}  // namespace
}  // namespace vessamond::model
