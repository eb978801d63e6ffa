/*
 * Pins the JSON contract of project baselines: drafts, variants, assignments, import records,
 * published snapshots, assets and the import requests. Small builders splice raw JSON into
 * otherwise valid texts, and larger documents embed the smaller ones, so a definition text is
 * reused inside snapshots and assets. Rows then go through the reader paths named in their mask,
 * comparing either the rewritten text or the exact error. Tests near the end call the named
 * readers and writers directly and expect the same forms.
 */
#include "vessamond/model/project_baseline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using namespace vessamond::model::testing;

// The same id in lower and upper case. Reading accepts both, and writing gives the lower-case
// form, which is why expected texts use this one.
const std::string kBaselineId = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const std::string kUpperId = "6BA7B810-9DAD-41D1-80B4-00C04FD430C8";
// Shared tail of the unknown-variant messages. It has to list the states in the order the reader
// reports them.
const std::string kStates = "`supported`, `unsupported`, `not_applicable`";

TEST(NewProjectBaselineDefinition, WritesTheFreshDraftExactly) {
  // The id differs on each call, so it is taken from the object and spliced into the expected
  // text. Everything else in the literal is fixed.
  ProjectBaselineDefinition definition = new_project_baseline_definition("P");
  EXPECT_EQ(
      json::to_json(definition),
      R"({"schema_version":18,"id":")" + definition.id.to_string() +
          R"(","name":"P","description":"","version":"0.1.0","market_property":"ro.qz_build.sw_market","variants":[],"features_by_variant":{},"sf_assignments":{},"import_history":[],"tags":[]})");
  auto back = json::from_json_text<ProjectBaselineDefinition>(json::to_json(definition));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, definition);

  // Two drafts with the same name differ in id. Copying the id makes them equal, which shows that
  // no other compared field varies between calls.
  ProjectBaselineDefinition other = new_project_baseline_definition("P");
  EXPECT_NE(other.id, definition.id);
  other.id = definition.id;
  EXPECT_EQ(other, definition);
}

TEST(ProjectVariantDefinition, ReadsTextAsGivenAndRefusesMissingOrMistyped) {
  // Spaces in the id, an empty name and repeated or empty match values must all survive: the
  // reader neither trims nor removes duplicates.
  const std::string v = R"({"id":" EU ","name":"","match_values":["eu","eu",""]})";
  // One element too many is worded by path: the text reader reports trailing characters, the
  // parsed-tree readers an invalid length. Bare integers in the wrong place are checked on every
  // path but Content. Unknown keys are skipped, while null never stands in for a required string
  // or an empty list.
  expect_rows<ProjectVariantDefinition>({
      {R"({"match_values":["eu","eu",""],"name":"","id":" EU ","x":null})", kAll, v},
      {R"([" EU ","",["eu","eu",""]])", kAll, v},
      {R"({"id":"CN","name":"China","match_values":[]})", kAll, R"({"id":"CN","name":"China","match_values":[]})"},
      {R"({"id":"CN","name":"China"})", kAll, "error: missing field `match_values`"},
      {R"({"match_values":[]})", kAll, "error: missing field `id`"},
      {R"({"id":"CN","name":"China","match_values":["a",1]})", kNotContent,
       "error: invalid type: integer `1`, expected a string"},
      {R"({"id":"CN","name":"China","match_values":[null]})", kAll, "error: invalid type: null, expected a string"},
      {R"({"id":null,"name":"China","match_values":[]})", kAll, "error: invalid type: null, expected a string"},
      {R"({"id":"a","id":"b","name":"n","match_values":[]})", kText, "error: duplicate field `id`"},
      {R"(["CN","China"])", kAll, "error: invalid length 2, expected struct ProjectVariantDefinition with 3 elements"},
      {R"(["CN","China",[],1])", kText, "error: trailing characters"},
      {R"(["CN","China",[],1])", kParsed, "error: invalid length 4, expected fewer elements in array"},
      {"1", kNotContent, "error: invalid type: integer `1`, expected struct ProjectVariantDefinition"},
  });
}

TEST(ProjectSfAssignment, WritesMapsInByteOrderAndReadsBothStateForms) {
  // Map keys sort by byte value, so upper case precedes lower case and a prefix precedes its
  // extension: the states come out as B, a, ab, ab2, b. The ab2 entry is given as a one-key map
  // with null and is written as the plain string.
  expect_rows<ProjectSfAssignment>({
      {R"({"sf_id":"SF-1","metadata":{"z":"1","B":"","a":"x"},"states":{"b":"supported","ab":"unsupported","a":"not_applicable","B":"supported","ab2":{"supported":null}}})",
       kAll,
       R"({"sf_id":"SF-1","metadata":{"B":"","a":"x","z":"1"},"states":{"B":"supported","a":"not_applicable","ab":"unsupported","ab2":"supported","b":"supported"}})"},
      {R"(["",{},{}])", kAll, R"({"sf_id":"","metadata":{},"states":{}})"},
      // A repeated variant id keeps the later state.
      {R"({"sf_id":"S","metadata":{},"states":{"a":"supported","a":"unsupported"}})", kAll,
       R"({"sf_id":"S","metadata":{},"states":{"a":"unsupported"}})"},
  });
}

TEST(ProjectSfAssignment, RefusesBadStatesAndShapes) {
  // Takes raw JSON, so the same helper can place a quoted name, a number, null or a map where the
  // state belongs.
  auto with_state = [](const std::string& state) {
    return R"({"sf_id":"S","metadata":{},"states":{"a":)" + state + "}}";
  };
  // State names must match exactly: case is significant and a leading space is not trimmed. The
  // null, integer and two-key cases pin their wording on the parsed-tree paths only; the loop
  // below covers the text path.
  expect_rows<ProjectSfAssignment>({
      {with_state(R"("Supported")"), kAll, "error: unknown variant `Supported`, expected one of " + kStates},
      {with_state(R"(" supported")"), kAll, "error: unknown variant ` supported`, expected one of " + kStates},
      {with_state(R"("n/a")"), kAll, "error: unknown variant `n/a`, expected one of " + kStates},
      {with_state("null"), kParsed, "error: invalid type: null, expected string or map"},
      {with_state("1"), kParsed, "error: invalid type: integer `1`, expected string or map"},
      {with_state(R"({"supported":null,"unsupported":null})"), kParsed,
       "error: invalid value: map, expected map with a single key"},
      {R"({"sf_id":"S","states":{}})", kAll, "error: missing field `metadata`"},
      {R"({"sf_id":"S","metadata":{"k":1},"states":{}})", kNotContent,
       "error: invalid type: integer `1`, expected a string"},
      {R"({"sf_id":"S","sf_id":"T","metadata":{},"states":{}})", kText, "error: duplicate field `sf_id`"},
      {R"(["S",{}])", kAll, "error: invalid length 2, expected struct ProjectSfAssignment with 3 elements"},
      {R"(["S",{},{},{}])", kParsed, "error: invalid length 4, expected fewer elements in array"},
  });
  // On the text path only the refusal is asserted, not the message. A one-key map is still refused
  // when its payload is true, because a state carries no data.
  for (const char* state : {"null", "1", R"({"supported":null,"unsupported":null})", R"({"supported":true})", "[]"}) {
    EXPECT_FALSE(json::from_json_text<ProjectSfAssignment>(with_state(state))) << state;
  }
}

// updated holds 4294967295, the largest u32, and added holds 0, so both ends of the range are
// covered. The time "yesterday" and the repeated column EU are kept as given.
const std::string kImport =
    R"({"id":")" + kBaselineId +
    R"(","kind":"spd_csv","file_name":"spd.csv","sha256":"abc","imported_at":"yesterday","market_columns":["EU","EU"],"added":0,"updated":4294967295,"unchanged":2,"skipped":3})";

// Varies the added count alone, as raw JSON, and leaves the other counts at 0, so an error about a
// number can only come from the argument.
std::string import_with_counts(const std::string& added) {
  return R"({"id":")" + kBaselineId +
         R"(","kind":"","file_name":"f","sha256":"s","imported_at":"t","market_columns":[],"added":)" + added +
         R"(,"updated":0,"unchanged":0,"skipped":0})";
}

TEST(ProjectBaselineImportRecord, ReadsAndWritesAllTenFields) {
  // The second row reverses the fields, adds an unknown note and gives the id in braces and upper
  // case, yet ends as the same text. The array row relies on position instead of names and needs
  // all ten elements in declared order.
  expect_rows<ProjectBaselineImportRecord>({
      {kImport, kAll, kImport},
      {R"({"note":[1],"skipped":3,"unchanged":2,"updated":4294967295,"added":0,"market_columns":["EU","EU"],"imported_at":"yesterday","sha256":"abc","file_name":"spd.csv","kind":"spd_csv","id":"{)" +
           kUpperId + R"(}"})",
       kAll, kImport},
      {R"([")" + kBaselineId + R"(","spd_csv","spd.csv","abc","yesterday",["EU","EU"],0,4294967295,2,3])", kAll,
       kImport},
      {import_with_counts("0"), kAll, import_with_counts("0")},
  });
}

TEST(ProjectBaselineImportRecord, RefusesBadCountsAndMissingFields) {
  // 5e0 is a whole number but is still refused: the exponent makes it floating point, and the
  // message prints it as 5.0. -1 and 4294967296 lie just outside the u32 range. When several
  // fields are absent, the error names the first in declared order: with id and file_name present,
  // that is kind. A mistyped field fails before absent ones are looked for, as the null file_name
  // shows.
  expect_rows<ProjectBaselineImportRecord>({
      {import_with_counts("-1"), kNotContent, "error: invalid value: integer `-1`, expected u32"},
      {import_with_counts("4294967296"), kNotContent, "error: invalid value: integer `4294967296`, expected u32"},
      {import_with_counts("1.5"), kNotContent, "error: invalid type: floating point `1.5`, expected u32"},
      {import_with_counts("5e0"), kNotContent, "error: invalid type: floating point `5.0`, expected u32"},
      {import_with_counts(R"("3")"), kAll, "error: invalid type: string \"3\", expected u32"},
      {R"({"id":")" + kBaselineId +
           R"(","kind":"k","file_name":"f","sha256":"s","imported_at":"t","market_columns":[],"added":0,"updated":0,"unchanged":0})",
       kAll, "error: missing field `skipped`"},
      {R"({"id":")" + kBaselineId + R"(","file_name":"f"})", kAll, "error: missing field `kind`"},
      {R"({"id":")" + kBaselineId + R"(","kind":"k","file_name":null})", kAll,
       "error: invalid type: null, expected a string"},
      {R"({"added":0,"added":1})", kText, "error: duplicate field `added`"},
      {R"([")" + kBaselineId + R"(","k","f","s","t",[],0,0,0])", kAll,
       "error: invalid length 9, expected struct ProjectBaselineImportRecord with 10 elements"},
      {R"([")" + kBaselineId + R"(","k","f","s","t",[],0,0,0,0,0])", kText, "error: trailing characters"},
      {"\"x\"", kAll, "error: invalid type: string \"x\", expected struct ProjectBaselineImportRecord"},
  });
}

// The id is raw JSON, so callers add the quotes and can also pass a number such as 18. The rest
// must be a list of members without a trailing comma. Schema version 17 differs from the 18 of a
// fresh draft, so a reader that rewrote the version would be caught.
std::string definition_with(const std::string& id, const std::string& rest) {
  return R"({"schema_version":17,"id":)" + id +
         R"(,"name":"P","description":"d","version":"1.0","market_property":"ro.x",)" + rest + "}";
}
// The five collection members in declared order, all empty. Keeping that order lets the composed
// text serve as both input and expected output.
const std::string kEmptyParts =
    R"("variants":[],"features_by_variant":{},"sf_assignments":{},"import_history":[],"tags":[])";
// Built at start-up from the constants above. Within one source file such objects are initialised
// in order of definition, so kBaselineId and kEmptyParts must stay ahead of it.
const std::string kPlainBaselineDefinition = definition_with("\"" + kBaselineId + "\"", kEmptyParts);

TEST(ProjectBaselineDefinition, SortsMapsAndSetsKeepsListsInOrder) {
  // The maps and one feature list are out of order on purpose, and y, x, x contains a repeat.
  // Features are also given for ab and B, which are not among the listed variants, so this reader
  // does not cross-check the two.
  const std::string input = definition_with(
      "\"" + kBaselineId + "\"",
      R"("variants":[{"id":"b","name":"B","match_values":["b"]},{"id":"a","name":"A","match_values":[]}],"features_by_variant":{"b":["y","x","x"],"a":[],"ab":["z"],"B":["k"]},"sf_assignments":{"SF-2":{"sf_id":"SF-2","metadata":{},"states":{"zz":"supported"}},"SF-1":{"sf_id":"SF-1","metadata":{},"states":{}}},"import_history":[)" +
          kImport + R"(],"tags":["t","t"])");
  // Features are sets, so y, x, x becomes x, y, and map keys are sorted. Variants stay b before a
  // and the tags stay t, t, because those are lists whose order and repeats carry through.
  const std::string written = definition_with(
      "\"" + kBaselineId + "\"",
      R"("variants":[{"id":"b","name":"B","match_values":["b"]},{"id":"a","name":"A","match_values":[]}],"features_by_variant":{"B":["k"],"a":[],"ab":["z"],"b":["x","y"]},"sf_assignments":{"SF-1":{"sf_id":"SF-1","metadata":{},"states":{}},"SF-2":{"sf_id":"SF-2","metadata":{},"states":{"zz":"supported"}}},"import_history":[)" +
          kImport + R"(],"tags":["t","t"])");
  // Hyphenated upper case, the urn:uuid: prefix, bare hex digits and braces all read as one id and
  // are written as lower case with hyphens. Version 19 is read and written unchanged, so the
  // number is not limited to known schemas here. Reading the written text again must change
  // nothing.
  expect_rows<ProjectBaselineDefinition>({
      {input, kAll, written},
      {written, kAll, written},
      {kPlainBaselineDefinition, kAll, kPlainBaselineDefinition},
      {R"([17,")" + kBaselineId + R"(","P","d","1.0","ro.x",[],{},{},[],[]])", kAll, kPlainBaselineDefinition},
      {definition_with("\"" + kUpperId + "\"", kEmptyParts), kAll, kPlainBaselineDefinition},
      {definition_with("\"urn:uuid:" + kBaselineId + "\"", kEmptyParts), kAll, kPlainBaselineDefinition},
      {definition_with("\"6ba7b8109dad41d180b400c04fd430c8\"", kEmptyParts), kAll, kPlainBaselineDefinition},
      {definition_with("\"{" + kBaselineId + "}\"", R"("note":{"a":[1]},)" + kEmptyParts), kAll,
       kPlainBaselineDefinition},
      {R"({"schema_version":19,"id":")" + kBaselineId +
           R"(","name":"","description":"","version":"","market_property":"",)" + kEmptyParts + "}",
       kAll,
       R"({"schema_version":19,"id":")" + kBaselineId +
           R"(","name":"","description":"","version":"","market_property":"",)" + kEmptyParts + "}"},
      // A later variant id replaces the earlier one.
      {definition_with(
           "\"" + kBaselineId + "\"",
           R"("variants":[],"features_by_variant":{"a":["x"],"a":["y"]},"sf_assignments":{},"import_history":[],"tags":[])"),
       kAll,
       definition_with(
           "\"" + kBaselineId + "\"",
           R"("variants":[],"features_by_variant":{"a":["y"]},"sf_assignments":{},"import_history":[],"tags":[])")},
  });
}

TEST(ProjectBaselineDefinition, RefusesMissingDuplicateAndMistypedFields) {
  // The last group has 11 digits where a UUID needs 12. Taking the message from the UUID parser
  // means this test checks that it is passed on unchanged, not how it is worded.
  const std::string bad_id = uuid_parse_message(parse_uuid("6ba7b810-9dad-41d1-80b4-00c04fd430c").error());
  // Leaving out tags alone reports tags, but leaving out import_history as well reports
  // import_history, the earlier of the two. An error inside a nested element appears without its
  // location: an empty import record gives just the missing id. In array form, 10 elements are one
  // short of the required 11 and 12 are one too many.
  expect_rows<ProjectBaselineDefinition>({
      {"{}", kAll, "error: missing field `schema_version`"},
      {definition_with("\"" + kBaselineId + "\"",
                       R"("variants":[],"features_by_variant":{},"sf_assignments":{},"import_history":[])"),
       kAll, "error: missing field `tags`"},
      {definition_with("\"" + kBaselineId + "\"", R"("variants":[],"features_by_variant":{},"sf_assignments":{})"),
       kAll, "error: missing field `import_history`"},
      {definition_with("\"" + kBaselineId + "\"",
                       R"("variants":[],"features_by_variant":{},"sf_assignments":{},"import_history":[],"tags":null)"),
       kAll, "error: invalid type: null, expected a sequence"},
      {definition_with("\"6ba7b810-9dad-41d1-80b4-00c04fd430c\"", kEmptyParts), kAll, "error: " + bad_id},
      {definition_with("18", kEmptyParts), kAll, "error: invalid type: integer `18`, expected a formatted UUID string"},
      {R"({"schema_version":-1})", kNotContent, "error: invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":1.5})", kNotContent, "error: invalid type: floating point `1.5`, expected u32"},
      {R"({"schema_version":18,"name":"a","name":"b"})", kText, "error: duplicate field `name`"},
      {definition_with(
           "\"" + kBaselineId + "\"",
           R"("variants":[],"features_by_variant":{"a":["x",1]},"sf_assignments":{},"import_history":[],"tags":[])"),
       kNotContent, "error: invalid type: integer `1`, expected a string"},
      {definition_with("\"" + kBaselineId + "\"",
                       R"("variants":[],"features_by_variant":{},"sf_assignments":{},"import_history":[{}],"tags":[])"),
       kAll, "error: missing field `id`"},
      {R"([17,")" + kBaselineId + R"(","P","d","1.0","ro.x",[],{},{},[]])", kAll,
       "error: invalid length 10, expected struct ProjectBaselineDefinition with 11 elements"},
      {R"([17,")" + kBaselineId + R"(","P","d","1.0","ro.x",[],{},{},[],[],[]])", kText, "error: trailing characters"},
      {R"([17,")" + kBaselineId + R"(","P","d","1.0","ro.x",[],{},{},[],[],[]])", kParsed,
       "error: invalid length 12, expected fewer elements in array"},
      {"null", kAll, "error: invalid type: null, expected struct ProjectBaselineDefinition"},
  });
}

// A small snapshot: one SF definition stored with schema 1, an empty review.
const std::string kSfDefinition =
    R"({"schema_version":2,"sf_id":"SF-A","name":"a","feature_path":[],"check_metadata":{},"created_at":"c","updated_at":"u"})";
// The smallest complete review: empty lists, with the two nullable fields written as null. It
// appears unchanged in each snapshot's expected text, so it must already be in the writer's form.
const std::string kReview =
    R"({"status":"complete","rules":[],"findings":[],"unevaluated_rule_categories":[],"unevaluated_reason":null,"acknowledged_at":null})";

// All three arguments are raw JSON. The default time carries its own quotes, and a caller can pass
// null to test a mistyped field. The embedded baseline keeps schema version 17 whatever the
// snapshot's version is; the two numbers are independent.
std::string snapshot_with(const std::string& version, const std::string& definitions,
                          const std::string& published_at = R"("2026-01-01T00:00:00+00:00")") {
  return R"({"schema_version":)" + version + R"(,"baseline":)" + kPlainBaselineDefinition + R"(,"sf_definitions":)" +
         definitions + R"(,"compatibility_review":)" + kReview + R"(,"published_at":)" + published_at + "}";
}

TEST(PublishedProjectBaselineSnapshot, WritesDefinitionsInKeyOrderAndNormalizesThem) {
  // A schema 1 definition, which has no check_metadata. Reading upgrades it, so the expected text
  // has version 2 and an empty check_metadata map.
  const std::string v1 =
      R"({"schema_version":1,"sf_id":"SF-A","name":"a","feature_path":[],"created_at":"c","updated_at":"u"})";
  // SF-10 sorts before SF-A because the digit 1 has a lower byte value than the letter A. All
  // three entries hold the sf_id SF-A, so a key that differs from the sf_id inside is accepted.
  const std::string ordered = snapshot_with(
      "18", R"({"SF-10":)" + kSfDefinition + R"(,"SF-A":)" + kSfDefinition + R"(,"SF-B":)" + kSfDefinition + "}");
  // When a definition key is repeated, the later entry replaces the earlier one completely. The
  // publication time is plain text, so "not a time" is kept, and snapshot version 7 is kept too.
  // The array form takes the five parts in declared order.
  expect_rows<PublishedProjectBaselineSnapshot>({
      {snapshot_with("18", R"({"SF-B":)" + kSfDefinition + R"(,"SF-A":)" + v1 + R"(,"SF-10":)" + kSfDefinition + "}"),
       kAll, ordered},
      {snapshot_with("7", "{}", R"("not a time")"), kAll, snapshot_with("7", "{}", R"("not a time")")},
      {snapshot_with(
           "18", R"({"SF-A":{"sf_id":"old","name":"x","feature_path":[],"created_at":"c","updated_at":"u"},"SF-A":)" +
                     kSfDefinition + "}"),
       kAll, snapshot_with("18", R"({"SF-A":)" + kSfDefinition + "}")},
      {"[18," + kPlainBaselineDefinition + ",{}," + kReview + R"(,"p"])", kAll, snapshot_with("18", "{}", R"("p")")},
      {R"({"x":1,"schema_version":18,"baseline":)" + kPlainBaselineDefinition +
           R"(,"sf_definitions":{},"compatibility_review":)" + kReview + R"(,"published_at":"p"})",
       kAll, snapshot_with("18", "{}", R"("p")")},
  });
}

TEST(PublishedProjectBaselineSnapshot, RefusesBadFieldsAndUnsupportedDefinitions) {
  // A single definition with schema 3 fails the whole snapshot, even though the entry before it is
  // valid. An empty array is not taken for an empty map. The duplicate baseline is tested on the
  // text path only, where the repeated field is still visible to the reader.
  expect_rows<PublishedProjectBaselineSnapshot>({
      {snapshot_with(
           "18",
           R"({"SF-A":)" + kSfDefinition +
               R"(,"SF-B":{"schema_version":3,"sf_id":"SF-B","name":"b","feature_path":[],"created_at":"c","updated_at":"u"}})"),
       kAll, "error: unsupported SF definition schema 3"},
      {snapshot_with("18", "{}", "null"), kAll, "error: invalid type: null, expected a string"},
      {R"({"schema_version":18,"baseline":)" + kPlainBaselineDefinition +
           R"(,"sf_definitions":{},"compatibility_review":)" + kReview + "}",
       kAll, "error: missing field `published_at`"},
      {snapshot_with("-1", "{}"), kNotContent, "error: invalid value: integer `-1`, expected u32"},
      {snapshot_with("18.5", "{}"), kNotContent, "error: invalid type: floating point `18.5`, expected u32"},
      {snapshot_with("18", "[]"), kAll, "error: invalid type: sequence, expected a map"},
      {"[18," + kPlainBaselineDefinition + ",{}," + kReview + "]", kAll,
       "error: invalid length 4, expected struct PublishedProjectBaselineSnapshot with 5 elements"},
      {"[18," + kPlainBaselineDefinition + ",{}," + kReview + R"(,"p",1])", kParsed,
       "error: invalid length 6, expected fewer elements in array"},
      {R"({"baseline":)" + kPlainBaselineDefinition + R"(,"baseline":)" + kPlainBaselineDefinition + "}", kText,
       "error: duplicate field `baseline`"},
  });
}

// The head must end with a comma when it holds members, since the versions list follows directly.
// The tail goes between the brackets, so several snapshots are joined by commas and an empty tail
// gives an empty list.
std::string asset_with(const std::string& head, const std::string& tail) {
  return R"({"id":")" + kBaselineId + R"(","name":"P","description":"",)" + head + R"("versions":[)" + tail +
         R"(],"created_at":"","updated_at":""})";
}

TEST(ProjectBaselineAsset, ReadsOptionalDraftAndKeepsVersionOrder) {
  // The written form of an asset without a draft or a latest version. Both are spelled out as
  // null, so inputs that omit them must end up here.
  const std::string nulls = asset_with(R"("status":"draft","latest_version":null,"draft":null,)", "");
  // The first snapshot has the later publication text, "2" before "1". If versions were sorted by
  // that field, the published row would no longer match.
  const std::string s1 = snapshot_with("18", "{}", R"("2")");
  const std::string s2 = snapshot_with("18", "{}", R"("1")");
  const std::string published =
      asset_with(R"("status":"published","latest_version":"1.0","draft":null,)", s1 + "," + s2);
  // Status archived together with a draft is accepted: the reader does not relate the two fields.
  const std::string with_draft =
      asset_with(R"("status":"archived","latest_version":null,"draft":)" + kPlainBaselineDefinition + ",", "");
  // The draft may itself be an array inside an object, and the status a one-key map with null,
  // because each nested value picks its own form. Both are normalised to named members and a plain
  // string when written. In the nine-element array, the optional fields need an explicit null to
  // hold their place.
  expect_rows<ProjectBaselineAsset>({
      {asset_with(R"("status":"draft",)", ""), kAll, nulls},
      {nulls, kAll, nulls},
      {published, kAll, published},
      {asset_with(
           R"("status":{"archived":null},"draft":[17,")" + kBaselineId + R"(","P","d","1.0","ro.x",[],{},{},[],[]],)",
           ""),
       kAll, with_draft},
      {R"([")" + kUpperId + R"(","P","","draft",null,null,[],"",""])", kAll, nulls},
      {R"({"note":{"x":[]},"id":"{)" + kBaselineId +
           R"(}","name":"P","description":"","status":"draft","versions":[],"created_at":"","updated_at":""})",
       kAll, nulls},
      {R"({"id":"6ba7b8109dad41d180b400c04fd430c8","name":"P","description":"","status":"draft","versions":[],"created_at":"","updated_at":""})",
       kAll, nulls},
  });
}

TEST(ProjectBaselineAsset, RefusesBadStatusVersionsAndShapes) {
  // Far too short for a UUID. As above, the wording is borrowed from the parser and only its
  // passing on is tested.
  const std::string bad_id = uuid_parse_message(parse_uuid("abc").error());
  // versions is required and must be a list; unlike draft, it accepts neither absence nor null. A
  // version holding only its schema number fails at the next field, baseline. An empty array is
  // reported as length 0, not as a missing field.
  expect_rows<ProjectBaselineAsset>({
      {R"({"id":")" + kBaselineId +
           R"(","name":"P","description":"","status":"draft","versions":null,"created_at":"","updated_at":""})",
       kAll, "error: invalid type: null, expected a sequence"},
      {R"({"id":")" + kBaselineId +
           R"(","name":"P","description":"","status":"draft","created_at":"","updated_at":""})",
       kAll, "error: missing field `versions`"},
      {R"({"id":")" + kBaselineId + R"(","description":""})", kAll, "error: missing field `name`"},
      {R"({"id":"abc"})", kAll, "error: " + bad_id},
      {R"({"id":5})", kAll, "error: invalid type: integer `5`, expected a formatted UUID string"},
      {asset_with(R"("status":"Draft",)", ""), kAll,
       "error: unknown variant `Draft`, expected one of `draft`, `published`, `archived`"},
      {asset_with(R"("status":"draft",)", R"({"schema_version":18})"), kAll, "error: missing field `baseline`"},
      {R"([")" + kBaselineId + R"(","P","","draft",null,null,[],""])", kAll,
       "error: invalid length 8, expected struct ProjectBaselineAsset with 9 elements"},
      {R"([")" + kBaselineId + R"(","P","","draft",null,null,[],"","",1])", kParsed,
       "error: invalid length 10, expected fewer elements in array"},
      {"[]", kAll, "error: invalid length 0, expected struct ProjectBaselineAsset with 9 elements"},
  });
  // One bad asset fails the whole list.
  expect_rows<std::vector<ProjectBaselineAsset>>({
      {"[" + asset_with(R"("status":"draft",)", "") + "," + asset_with(R"("status":"draft",)", "{}") + "]", kAll,
       "error: missing field `schema_version`"},
  });
}

TEST(ProjectBaselineAsset, ValueTreeRoundTrip) {
  // Draft, latest version and a snapshot with a definition are all filled, so the round trip
  // reaches every nested type of the asset except the empty collections' elements.
  auto asset = json::from_json_text<ProjectBaselineAsset>(
      asset_with(R"("status":"published","latest_version":"1.0","draft":)" + kPlainBaselineDefinition + ",",
                 snapshot_with("18", R"({"SF-A":)" + kSfDefinition + "}")));
  ASSERT_TRUE(asset) << asset.error().message();
  // Goes through a JSON value tree instead of text, so the tree writer and the tree reader have to
  // agree with each other. The objects are compared, not their texts.
  auto back = json::from_json_value<ProjectBaselineAsset>(json::to_json_value(*asset));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *asset);
}

// Inside a raw string literal, \n stays a backslash and an n, which JSON decodes to a line break.
// The writer must escape it the same way for the round-trip row to match.
const std::string kRequest =
    R"({"baseline_id":")" + kBaselineId +
    R"(","file_name":"a.csv","content":"x,y\n","market_columns":[],"replace":false,"skip_invalid":true,"expected_sha256":"00","sf_conflict_resolutions":{}})";

// Id, replace flag and resolutions are raw JSON, so each can be given a wrong type while the
// remaining members stay valid.
std::string request_with(const std::string& id, const std::string& replace, const std::string& resolutions) {
  return R"({"baseline_id":)" + id + R"(,"file_name":"a.csv","content":"x,y\n","market_columns":[],"replace":)" +
         replace + R"(,"skip_invalid":true,"expected_sha256":"00","sf_conflict_resolutions":)" + resolutions + "}";
}

TEST(ConfirmSpdImportRequest, ReadsTheIpcArgument) {
  // The third spelling is built by concatenation and the second is wrapped in std::string because
  // the elements of the braced list must share one type. All four spellings must give the same
  // canonical id.
  for (const std::string& id : {"\"" + kUpperId + "\"", std::string("\"6ba7b8109dad41d180b400c04fd430c8\""),
                                "\"{" + kBaselineId + "}\"", "\"urn:uuid:" + kBaselineId + "\""}) {
    auto value = json::parse(request_with(id, "false", "{}"));
    ASSERT_TRUE(value);
    auto request = deserialize_confirm_spd_import_request(*value);
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->baseline_id.to_string(), kBaselineId);
  }
  // The resolutions arrive with SF-B first, and one uses the one-key map form. The comparison
  // below is with a map, so neither the order nor the form matters.
  auto value = json::parse(
      request_with("\"" + kBaselineId + "\"", "true", R"({"SF-B":{"use_incoming":null},"SF-A":"keep_existing"})"));
  ASSERT_TRUE(value);
  auto request = deserialize_confirm_spd_import_request(*value);
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_TRUE(request->replace);
  // Here \n is a real line break, which shows that the JSON escape in the request was decoded.
  EXPECT_EQ(request->content, "x,y\n");
  EXPECT_EQ(request->sf_conflict_resolutions, (SfConflictResolutionMap{{"SF-A", SfConflictResolution::KeepExisting},
                                                                       {"SF-B", SfConflictResolution::UseIncoming}}));
}

TEST(ConfirmSpdImportRequest, RefusesMissingAndMistypedFields) {
  // The expected message is again taken from the UUID parser, so a change to its wording does not
  // break this test.
  const std::string empty_id = uuid_parse_message(parse_uuid("").error());
  // With two variants the message joins the names with "or"; with three or more it uses an
  // "expected one of" list, as for the states above.
  const std::string names = "`keep_existing` or `use_incoming`";
  // Requests are checked on the two parsed-tree paths only. No field is coerced: null and the
  // string "true" are both refused as booleans, and neither null nor an array passes as a map. A
  // resolution in map form must hold exactly one key, and its payload must be null. The array row
  // has seven of the eight elements and lacks the resolutions.
  expect_rows<ConfirmSpdImportRequest>({
      {kRequest, kParsed, kRequest},
      {R"({"baseline_id":")" + kBaselineId + R"(","file_name":"a","content":"","market_columns":[]})", kParsed,
       "error: missing field `replace`"},
      {request_with("\"" + kBaselineId + "\"", "null", "{}"), kParsed, "error: invalid type: null, expected a boolean"},
      {request_with("\"" + kBaselineId + "\"", R"("true")", "{}"), kParsed,
       "error: invalid type: string \"true\", expected a boolean"},
      {request_with(R"("")", "true", "{}"), kParsed, "error: " + empty_id},
      {request_with("\"" + kBaselineId + "\"", "true", "[]"), kParsed, "error: invalid type: sequence, expected a map"},
      {request_with("\"" + kBaselineId + "\"", "true", "null"), kParsed, "error: invalid type: null, expected a map"},
      {request_with("\"" + kBaselineId + "\"", "true", R"({"S":{"use_incoming":true}})"), kParsed,
       "error: invalid type: boolean `true`, expected unit"},
      {request_with("\"" + kBaselineId + "\"", "true", R"({"S":{"use_incoming":null,"keep_existing":null}})"), kParsed,
       "error: invalid value: map, expected map with a single key"},
      {request_with("\"" + kBaselineId + "\"", "true", R"({"S":"USE_INCOMING"})"), kParsed,
       "error: unknown variant `USE_INCOMING`, expected " + names},
      {request_with("\"" + kBaselineId + "\"", "true", R"({"S":1})"), kParsed,
       "error: invalid type: integer `1`, expected string or map"},
      {R"([")" + kBaselineId + R"(","a","",[],true,true,"00"])", kParsed,
       "error: invalid length 7, expected struct ConfirmSpdImportRequest with 8 elements"},
      {"\"x\"", kParsed, "error: invalid type: string \"x\", expected struct ConfirmSpdImportRequest"},
  });
}

TEST(ConfirmSfCatalogSpdImportRequest, ReadsArrayAndObjectAlike) {
  // Members are in declared order, so the text is both an input and the expected result for the
  // reordered and the array forms.
  const std::string object =
      R"({"content":"c","skip_invalid":false,"expected_sha256":"d","sf_conflict_resolutions":{"S":"use_incoming"}})";
  expect_rows<ConfirmSfCatalogSpdImportRequest>({
      {object, kParsed, object},
      {R"({"extra":{"a":1},"content":"c","skip_invalid":false,"expected_sha256":"d","sf_conflict_resolutions":{"S":"use_incoming"}})",
       kParsed, object},
      {R"(["c",false,"d",{"S":"use_incoming"}])", kParsed, object},
      {R"(["c",false,"d"])", kParsed,
       "error: invalid length 3, expected struct ConfirmSfCatalogSpdImportRequest with 4 elements"},
  });
  // The resolutions map can also be read by itself, outside a request.
  auto value = json::parse(R"({"A":"keep_existing"})");
  ASSERT_TRUE(value);
  auto map = deserialize_sf_conflict_resolutions(*value);
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(map->at("A"), SfConflictResolution::KeepExisting);
  // The named reader must accept the positional form too, so it is given an array here and the
  // second element is checked.
  auto catalog = json::parse(R"(["c",true,"d",{}])");
  ASSERT_TRUE(catalog);
  auto request = deserialize_confirm_sf_catalog_spd_import_request(*catalog);
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_TRUE(request->skip_invalid);
}

TEST(ProjectBaselineDefinition, NamedReadersAndWriters) {
  // The named functions must agree with the generic ones. Text is read and written back first,
  // then the same text is parsed to a tree and read as an IPC argument, and the two definitions
  // are compared.
  auto definition = deserialize_project_baseline_definition(kPlainBaselineDefinition);
  ASSERT_TRUE(definition) << definition.error().message();
  EXPECT_EQ(serialize_project_baseline_definition(*definition), kPlainBaselineDefinition);
  auto value = json::parse(kPlainBaselineDefinition);
  ASSERT_TRUE(value);
  auto from_ipc = project_baseline_definition_from_ipc_value(*value);
  ASSERT_TRUE(from_ipc) << from_ipc.error().message();
  EXPECT_EQ(*from_ipc, *definition);

  // The definition is already at schema 2 and the keys are in order, so the text must come back
  // unchanged.
  const std::string text = snapshot_with("18", R"({"SF-A":)" + kSfDefinition + "}");
  auto snapshot = deserialize_published_project_baseline_snapshot(text);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(serialize_published_project_baseline_snapshot(*snapshot), text);

  const std::string asset_text = asset_with(R"("status":"published","latest_version":"1.0","draft":null,)", text);
  auto asset_value = json::parse(asset_text);
  ASSERT_TRUE(asset_value);
  // The parsed tree is handed over with std::move, so asset_value must not be used afterwards. The
  // snapshot text from above is reused as the only version.
  auto asset = deserialize_project_baseline_asset(std::move(*asset_value));
  ASSERT_TRUE(asset) << asset.error().message();
  EXPECT_EQ(json::to_json(*asset), asset_text);

  // Each pair is an input and what outcome() makes of it: the plain variant name for both accepted
  // forms, or the error text for a wrong case or an array.
  for (const auto& [input, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"("use_incoming")", "\"use_incoming\""},
           {R"({"keep_existing":null})", "\"keep_existing\""},
           {R"("Use_incoming")", "error: unknown variant `Use_incoming`, expected `keep_existing` or `use_incoming`"},
           {"[]", "error: invalid type: sequence, expected string or map"},
       }) {
    // The inputs are all valid JSON, so parsing has to succeed; a refusal can then only come from
    // the resolution reader.
    auto resolution = json::parse(input);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(outcome(deserialize_sf_conflict_resolution(*resolution)), expected) << input;
  }
}

}  // namespace
}  // namespace vessamond::model
