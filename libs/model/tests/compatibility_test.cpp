/*
 * Checks how compatibility relations, rules, findings and audits are read from and written to
 * JSON, then the helpers that build relation keys, order pairs and find repeats. Most tests hand
 * expect_rows a table of input, reader mask and expected text, where the text is the JSON written
 * back or an error message. The fixtures nest: the relation text is part of the rule text, which
 * is part of the finding text, so an edit to an inner one changes the expectations of the outer
 * ones. They are built at start-up in order of definition, so each must stay below those it uses.
 */
#include "vessamond/model/compatibility.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using namespace vessamond::model::testing;

// The lower-case hyphenated spelling is the form written back, whichever accepted spelling was
// read.
const std::string kRuleId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Has the tag first and then the left and right ends, which is the order the text writer gives, so
// it serves as both input and expected output.
const std::string kRelation = R"({"type":"sf_sf","left_sf_id":"A","right_sf_id":"B"})";
// The reason is non-ASCII on purpose: the rows expect it back as raw UTF-8, not as escapes.
const std::string kRule = R"({"schema_version":1,"id":")" + kRuleId + R"(","relation":)" + kRelation +
                          R"(,"reason":"互斥","created_at":"c","updated_at":"u"})";
// Quoted in the unknown-variant messages, so both the names and their order matter.
const std::string kTags = "`sf_sf`, `sf_project_feature`, `project_feature_project_feature`";

// Fixes version, id and relation and appends the given members as raw JSON, which lets a caller
// pass a null, an empty text or a repeated key.
std::string rule_with(const std::string& fields) {
  return R"({"schema_version":1,"id":")" + kRuleId + R"(","relation":)" + kRelation + "," + fields + "}";
}

// The tag decides which fields are looked for, yet it may come after them, so fields seen earlier
// must be kept until the tag is known. In the array form the tag has to be the first element,
// followed by the variant's fields in order.
TEST(CompatibilityRelation, ReadsObjectAndArrayFormsWithTheTagAnywhere) {
  expect_rows<CompatibilityRelation>({
      {R"({"left_sf_id":"A","right_sf_id":"B","type":"sf_sf"})", kAll, kRelation},
      {R"({"left_sf_id":"A","type":"sf_sf","right_sf_id":"B"})", kAll, kRelation},
      {kRelation, kAll, kRelation},
      {R"(["sf_sf","A","B"])", kAll, kRelation},
      {R"(["sf_project_feature","S","F"])", kAll, R"({"type":"sf_project_feature","sf_id":"S","feature_key":"F"})"},
      {R"({"right_feature_key":"y","left_feature_key":"x","type":"project_feature_project_feature"})", kAll,
       R"({"type":"project_feature_project_feature","left_feature_key":"x","right_feature_key":"y"})"},
      // Keys of other variants and unknown keys are ignored.
      {R"({"type":"sf_project_feature","sf_id":"A","feature_key":"F","note":{"x":[1]},"left_sf_id":"Z"})", kAll,
       R"({"type":"sf_project_feature","sf_id":"A","feature_key":"F"})"},
  });
}

// Lengths in the array form count the elements after the tag: ["sf_sf","A"] is reported as length
// 1 and ["sf_sf","A","B","C"] as length 3. An empty array is a missing tag, not a wrong length.
// When several fields are absent the first in field order is named, so an sf_sf relation with
// neither end reports left_sf_id.
TEST(CompatibilityRelation, RefusesBadTagsAndPayloads) {
  expect_rows<CompatibilityRelation>({
      {R"({"type":"sf_sf","sf_id":"A","feature_key":"B"})", kAll, "error: missing field `left_sf_id`"},
      {R"({"type":"sf_project_feature","sf_id":"A"})", kAll, "error: missing field `feature_key`"},
      {R"({"left_sf_id":"A","right_sf_id":"B"})", kAll, "error: missing field `type`"},
      {"[]", kAll, "error: missing field `type`"},
      {R"({"type":"SF_SF","left_sf_id":"A","right_sf_id":"B"})", kAll,
       "error: unknown variant `SF_SF`, expected one of " + kTags},
      {R"(["sf","A","B"])", kAll, "error: unknown variant `sf`, expected one of " + kTags},
      {R"({"type":5})", kNotContent, "error: invalid type: integer `5`, expected variant identifier"},
      {R"({"type":"sf_sf","left_sf_id":1,"right_sf_id":"B"})", kAll,
       "error: invalid type: integer `1`, expected a string"},
      {R"(["sf_project_feature","S"])", kAll,
       "error: invalid length 1, expected struct variant CompatibilityRelation::SfProjectFeature with 2 "
       "elements"},
      {R"(["sf_sf","A"])", kAll,
       "error: invalid length 1, expected struct variant CompatibilityRelation::SfSf with 2 elements"},
      {R"(["sf_sf","A","B","C"])", kAll, "error: invalid length 3, expected 2 elements in sequence"},
      {R"("sf_sf")", kAll,
       "error: invalid type: string \"sf_sf\", expected internally tagged enum CompatibilityRelation"},
      {"null", kAll, "error: invalid type: null, expected internally tagged enum CompatibilityRelation"},
  });
}

// The same input gives different results depending on the reader. Where kParsed applies, the later
// value wins: left_sf_id is "X" and then "A", and the relation comes out with "A". The other masks
// shown refuse the repeat by name.
TEST(CompatibilityRelation, RepeatedKeysAreRefusedInTextOnly) {
  const std::string two_tags = R"({"type":"sf_sf","left_sf_id":"A","right_sf_id":"B","type":"sf_sf"})";
  const std::string two_lefts = R"({"type":"sf_sf","left_sf_id":"X","right_sf_id":"B","left_sf_id":"A"})";
  expect_rows<CompatibilityRelation>({
      {two_tags, kText | kContent, "error: duplicate field `type`"},
      {two_tags, kParsed, kRelation},
      {two_lefts, kText | kContent, "error: duplicate field `left_sf_id`"},
      {two_lefts, kParsed, kRelation},
  });
}

// Input with the tag last must still be written with the tag first, here in the indented layout.
TEST(CompatibilityRelation, IndentedWriterPutsTheTagFirst) {
  auto relation =
      json::from_json_text<CompatibilityRelation>(R"({"feature_key":"F","sf_id":"S","type":"sf_project_feature"})");
  // The assertion ends the test on a failed read, before the result is dereferenced below.
  ASSERT_TRUE(relation) << relation.error().message();
  EXPECT_EQ(relation->tag(), "sf_project_feature");
  EXPECT_EQ(json::to_json_pretty(*relation),
            "{\n  \"type\": \"sf_project_feature\",\n  \"sf_id\": \"S\",\n  \"feature_key\": \"F\"\n}");
  // One relation per variant, so that a writer or reader broken for a single kind is noticed; a
  // new variant needs an entry here.
  for (const CompatibilityRelation& r :
       {CompatibilityRelation{SfSf{"a", "b"}}, CompatibilityRelation{SfProjectFeature{"s", "f"}},
        CompatibilityRelation{ProjectFeatureProjectFeature{"x", "y"}}}) {
    auto back = json::from_json_text<CompatibilityRelation>(json::to_json_pretty(r));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, r);
  }
}

// Different spellings of one rule must all be written back as the same bytes: other key orders, an
// unknown key, the array form, and ids in upper case, in braces or without hyphens. The timestamps
// are plain text, so an empty string and "not a time" pass through unchanged.
TEST(CompatibilityRule, ReadsAndWritesByteStable) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  expect_rows<CompatibilityRule>({
      {kRule, kAll, kRule},
      // Any key order, unknown keys skipped, the relation's tag last.
      {R"({"relation_key":"x","updated_at":"u","reason":"互斥","relation":{"right_sf_id":"B","left_sf_id":"A","type":"sf_sf"},"created_at":"c","id":")" +
           kRuleId + R"(","schema_version":1})",
       kAll, kRule},
      {R"([1,")" + kRuleId + R"(",["sf_sf","A","B"],"互斥","c","u"])", kAll, kRule},
      {R"({"schema_version":1,"id":")" + upper + R"(","relation":)" + kRelation +
           R"(,"reason":"互斥","created_at":"c","updated_at":"u"})",
       kAll, kRule},
      {R"({"schema_version":1,"id":"{)" + kRuleId + R"(}","relation":)" + kRelation +
           R"(,"reason":"互斥","created_at":"c","updated_at":"u"})",
       kAll, kRule},
      {R"({"schema_version":1,"id":"0f8fad5bd9cb469fa16570867728950e","relation":)" + kRelation +
           R"(,"reason":"互斥","created_at":"c","updated_at":"u"})",
       kAll, kRule},
      {rule_with(R"("reason":"","created_at":"","updated_at":"not a time")"), kAll,
       rule_with(R"("reason":"","created_at":"","updated_at":"not a time")")},
  });
}

// Covers absent fields, number ranges, malformed ids and wrong array lengths, with the exact
// message for each.
TEST(CompatibilityRule, RefusesMissingAndMistypedFields) {
  const std::string no_version =
      R"({"id":")" + kRuleId + R"(","relation":)" + kRelation + R"(,"reason":"r","created_at":"c","updated_at":"u"})";
  // The version is spliced in as raw JSON, so a row can give a number that does not fit the field,
  // such as -1 or 1.5.
  auto with_version = [](const std::string& v) {
    return R"({"schema_version":)" + v + R"(,"id":")" + kRuleId + R"(","relation":)" + kRelation +
           R"(,"reason":"r","created_at":"c","updated_at":"u"})";
  };
  // The id is raw JSON as well; a string needs its own quotes, which is why one row passes 5 and
  // another passes "abc" with quotes included.
  auto with_id = [](const std::string& id) {
    return R"({"schema_version":1,"id":)" + id + R"(,"relation":)" + kRelation +
           R"(,"reason":"r","created_at":"c","updated_at":"u"})";
  };
  // Taking the expected message from the UUID parser itself means the row checks that the reader
  // passes it on, without fixing its wording here.
  const std::string abc_message = uuid_parse_message(parse_uuid("abc").error());
  // The version takes the whole u32 range and is not compared with a known version: 0, 7 and
  // 4294967295 are kept, while 4294967296, one past the top, is refused. 1.0 is refused too,
  // because a floating-point literal does not count as an integer even when it is whole. An array
  // with a seventh element fails in both groups of readers, but as trailing characters in text and
  // as a length error once parsed.
  expect_rows<CompatibilityRule>({
      {no_version, kAll, "error: missing field `schema_version`"},
      {R"({"schema_version":1,"relation":)" + kRelation + R"(,"created_at":"c","updated_at":"u"})", kAll,
       "error: missing field `id`"},
      {with_version("0"), kAll, with_version("0")},
      {with_version("7"), kAll, with_version("7")},
      {with_version("4294967295"), kAll, with_version("4294967295")},
      {with_version("-1"), kNotContent, "error: invalid value: integer `-1`, expected u32"},
      {with_version("4294967296"), kNotContent, "error: invalid value: integer `4294967296`, expected u32"},
      {with_version("1.5"), kNotContent, "error: invalid type: floating point `1.5`, expected u32"},
      {with_version("1.0"), kNotContent, "error: invalid type: floating point `1.0`, expected u32"},
      {with_id("5"), kAll, "error: invalid type: integer `5`, expected a formatted UUID string"},
      {with_id(R"("abc")"), kAll, "error: " + abc_message},
      {rule_with(R"("reason":null,"created_at":"c","updated_at":"u")"), kAll,
       "error: invalid type: null, expected a string"},
      {rule_with(R"("reason":"r","created_at":"c","updated_at":"u","reason":"s")"), kText,
       "error: duplicate field `reason`"},
      {R"({"schema_version":1,"id":")" + kRuleId +
           R"(","relation":"sf_sf","reason":"r","created_at":"c","updated_at":"u"})",
       kAll, "error: invalid type: string \"sf_sf\", expected internally tagged enum CompatibilityRelation"},
      {R"([1,")" + kRuleId + R"(",["sf_sf","A","B"],"r","c"])", kAll,
       "error: invalid length 5, expected struct CompatibilityRule with 6 elements"},
      {R"([1,")" + kRuleId + R"(",["sf_sf","A","B"],"r","c","u",7])", kText, "error: trailing characters"},
      {R"([1,")" + kRuleId + R"(",["sf_sf","A","B"],"r","c","u",7])", kParsed,
       "error: invalid length 7, expected fewer elements in array"},
      {"true", kAll, "error: invalid type: boolean `true`, expected struct CompatibilityRule"},
  });
}

// Unlike the text writer, the value tree sorts keys, so created_at leads the rule and type ends up
// last in the relation. Reading the tree back therefore depends on the tag being accepted in any
// position.
TEST(CompatibilityRule, ValueTreeHoldsKeysInByteOrder) {
  auto rule = json::from_json_text<CompatibilityRule>(kRule);
  ASSERT_TRUE(rule) << rule.error().message();
  EXPECT_EQ(
      json::to_json(json::to_json_value(*rule)),
      R"({"created_at":"c","id":")" + kRuleId +
          R"(","reason":"互斥","relation":{"left_sf_id":"A","right_sf_id":"B","type":"sf_sf"},"schema_version":1,"updated_at":"u"})");
  auto back = json::from_json_value<CompatibilityRule>(json::to_json_value(*rule));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *rule);
}

// Both variant keys are written even when there is no variant, as null.
const std::string kFinding =
    R"({"rule":)" + kRule +
    R"(,"variant_id":null,"variant_name":null,"left_id":"A","left_name":"a","left_state":"支持","right_id":"B","right_name":"b","right_state":"支持","evaluated_at":"t"})";

// Builds a finding with its rule but without the named keys. The variant keys are left out as
// well, which is harmless since they are optional.
std::string finding_without(const std::string& key) {
  std::string out = R"({"rule":)" + kRule;
  for (const char* k :
       {"left_id", "left_name", "left_state", "right_id", "right_name", "right_state", "evaluated_at"}) {
    // A name is skipped when it occurs anywhere in the argument, so "left_name right_state" drops
    // two keys at once. This works because no name in the list is part of another.
    if (key.find(k) == std::string::npos) out += std::string(R"(,")") + k + R"(":"x")";
  }
  return out + "}";
}

// Leaving out the variant keys and giving them as null lead to the same finding. The two states
// are free text, so "unsupported" and an empty string are kept as they are.
TEST(CompatibilityFinding, ReadsOptionalVariantAndFreeTexts) {
  // The members from left_id onwards, shared by the rows that differ only in what comes before
  // them.
  const std::string ends =
      R"("left_id":"A","left_name":"a","left_state":"支持","right_id":"B","right_name":"b","right_state":"支持","evaluated_at":"t")";
  const std::string eu = R"({"rule":)" + kRule + R"(,"variant_id":"EU","variant_name":null,)" + ends + "}";
  const std::string free =
      R"({"rule":)" + kRule +
      R"(,"variant_id":null,"variant_name":null,"left_id":"A","left_name":"a","left_state":"unsupported","right_id":"B","right_name":"b","right_state":"","evaluated_at":""})";
  // In the last row the finding, its rule and its relation are all arrays, which shows that the
  // positional form works at every level.
  expect_rows<CompatibilityFinding>({
      {kFinding, kAll, kFinding},
      {R"({"note":{"a":1},"rule":)" + kRule + "," + ends + "}", kAll, kFinding},
      {eu, kAll, eu},
      {free, kAll, free},
      {R"([)" + kRule + R"(,null,null,"A","a","支持","B","b","支持","t"])", kAll, kFinding},
      {R"([[1,")" + kRuleId + R"(",["sf_sf","A","B"],"互斥","c","u"],null,null,"A","a","支持","B","b","支持","t"])",
       kAll, kFinding},
  });
}

// Covers faults in the finding itself and in the rule nested inside it.
TEST(CompatibilityFinding, RefusesMissingDuplicateAndMistypedFields) {
  // One element short and one too many around the 10 that a finding has; the optional variant
  // fields still take up a position each.
  const std::string nine = R"([)" + kRule + R"(,null,null,"A","a","支持","B","b","支持"])";
  const std::string eleven = R"([)" + kRule + R"(,null,null,"A","a","支持","B","b","支持","t",1])";
  // A rule without reason. The fault is found while the nested rule is being read, so the message
  // names reason and not the keys that the surrounding finding also lacks.
  const std::string no_reason_rule = R"({"schema_version":1,"id":")" + kRuleId + R"(","relation":)" + kRelation +
                                     R"(,"created_at":"c","updated_at":"u"})";
  expect_rows<CompatibilityFinding>({
      {finding_without("left_state"), kAll, "error: missing field `left_state`"},
      {finding_without("left_name right_state"), kAll, "error: missing field `left_name`"},
      {R"({"left_id":"A"})", kAll, "error: missing field `rule`"},
      {R"({"rule":)" + kRule +
           R"(,"left_id":"A","left_name":"a","left_state":"s","right_id":"B","right_name":null,"right_state":"s","evaluated_at":"t"})",
       kAll, "error: invalid type: null, expected a string"},
      {R"({"rule":)" + no_reason_rule + R"(,"left_id":"A"})", kAll, "error: missing field `reason`"},
      {R"({"rule":{"schema_version":1,"id":")" + kRuleId +
           R"(","relation":{"type":"sf","left_sf_id":"A","right_sf_id":"B"}}})",
       kAll, "error: unknown variant `sf`, expected one of " + kTags},
      {R"({"rule":"r"})", kAll, "error: invalid type: string \"r\", expected struct CompatibilityRule"},
      {R"({"rule":)" + kRule + R"(,"rule":)" + kRule + "}", kText, "error: duplicate field `rule`"},
      {R"({"variant_id":null,"variant_id":"EU","rule":)" + kRule + "}", kText, "error: duplicate field `variant_id`"},
      {nine, kAll, "error: invalid length 9, expected struct CompatibilityFinding with 10 elements"},
      {eleven, kText, "error: trailing characters"},
      {eleven, kParsed, "error: invalid length 11, expected fewer elements in array"},
      {"7", kAll, "error: invalid type: integer `7`, expected struct CompatibilityFinding"},
  });
}

// One incomplete element makes the whole list an error; the complete finding before it is not
// returned on its own.
TEST(CompatibilityFinding, ListFailsAsAWhole) {
  expect_rows<std::vector<CompatibilityFinding>>({
      {"[]", kAll, "[]"},
      {"[" + kFinding + "," + kFinding + "]", kAll, "[" + kFinding + "," + kFinding + "]"},
      {"[" + kFinding + "," + finding_without("evaluated_at") + "]", kAll, "error: missing field `evaluated_at`"},
  });
}

// The expected output for an audit with nothing in it: the last two keys may be absent on input
// but are written as null.
const std::string kEmptyAudit =
    R"({"status":"complete","rules":[],"findings":[],"unevaluated_rule_categories":[],"unevaluated_reason":null,"acknowledged_at":null})";

// A status given as an object with a null value is written back as the plain name. The categories,
// the reason and acknowledged_at come back as they were given, and "not a time" shows that the
// last is not parsed as a date.
TEST(CompatibilityAudit, ReadsBothFormsAndWritesAllSixKeys) {
  const std::string partial =
      R"({"status":"partial","rules":[],"findings":[],"unevaluated_rule_categories":["sf_sf"],"unevaluated_reason":null,"acknowledged_at":null})";
  const std::string full =
      R"({"status":"complete","rules":[)" + kRule + R"(],"findings":[)" + kFinding +
      R"(],"unevaluated_rule_categories":["sf_sf","sf_project_feature"],"unevaluated_reason":"本次没有可用的项目 SF 支持状态，涉及 SF 的公共兼容性规则未评估","acknowledged_at":"not a time"})";
  expect_rows<CompatibilityAudit>({
      {R"({"status":"complete","rules":[],"findings":[],"unevaluated_rule_categories":[]})", kAll, kEmptyAudit},
      {R"({"unevaluated_reason":null,"x":{"y":[]},"status":"complete","rules":[],"findings":[],"unevaluated_rule_categories":[]})",
       kAll, kEmptyAudit},
      {R"(["partial",[],[],["sf_sf"],null,null])", kAll, partial},
      {R"({"status":{"not_applicable":null},"rules":[],"findings":[],"unevaluated_rule_categories":[]})", kAll,
       R"({"status":"not_applicable","rules":[],"findings":[],"unevaluated_rule_categories":[],"unevaluated_reason":null,"acknowledged_at":null})"},
      {full, kAll, full},
  });
}

// The array form has no optional positions: four elements are refused although the two left off
// could be absent from an object. A rule given as {} fails with schema_version, the first field
// that the nested rule lacks.
TEST(CompatibilityAudit, RefusesMissingFieldsBadStatusAndLengths) {
  const std::string names = "`complete`, `partial`, `not_applicable`";
  expect_rows<CompatibilityAudit>({
      {R"({"status":"complete","rules":[],"findings":[]})", kAll, "error: missing field `unevaluated_rule_categories`"},
      {R"({"findings":[],"unevaluated_rule_categories":[]})", kAll, "error: missing field `status`"},
      {R"({"status":"complete","rules":null,"findings":[],"unevaluated_rule_categories":[]})", kAll,
       "error: invalid type: null, expected a sequence"},
      {R"({"status":"Complete","rules":[],"findings":[],"unevaluated_rule_categories":[]})", kAll,
       "error: unknown variant `Complete`, expected one of " + names},
      {R"({"status":{"complete":null,"partial":null},"rules":[],"findings":[],"unevaluated_rule_categories":[]})",
       kParsed, "error: invalid value: map, expected map with a single key"},
      {R"({"status":{"partial":true},"rules":[],"findings":[],"unevaluated_rule_categories":[]})", kParsed,
       "error: invalid type: boolean `true`, expected unit"},
      {R"({"status":"complete","rules":[],"rules":[],"findings":[],"unevaluated_rule_categories":[]})", kText,
       "error: duplicate field `rules`"},
      {R"(["partial",[],[],["sf_sf"]])", kAll,
       "error: invalid length 4, expected struct CompatibilityAudit with 6 elements"},
      {R"(["partial",[],[],["sf_sf"],null,null,null])", kText, "error: trailing characters"},
      {R"(["partial",[],[],["sf_sf"],null,null,null])", kParsed,
       "error: invalid length 7, expected fewer elements in array"},
      {R"({"status":"complete","rules":[{}],"findings":[],"unevaluated_rule_categories":[]})", kAll,
       "error: missing field `schema_version`"},
  });
}

// Repeats the malformed status objects against the text reader, with two names, no name and a
// value other than null. Just the refusal is checked, since the messages for text are not fixed
// here.
TEST(CompatibilityAudit, StatusObjectFormIsRefusedInTextWhenMalformed) {
  for (const char* status : {R"({"complete":null,"partial":null})", R"({})", R"({"partial":1})"}) {
    auto r = json::from_json_text<CompatibilityAudit>(std::string(R"({"status":)") + status +
                                                      R"(,"rules":[],"findings":[],"unevaluated_rule_categories":[]})");
    EXPECT_FALSE(r) << status;
  }
}

// Goes through the functions named after each type instead of the generic templates, and expects
// the same results from them.
TEST(CompatibilityRule, NamedReadersAndWriter) {
  // Whitespace on either side of the document is accepted; the " x" added further down is real
  // content after the end and must be refused.
  auto rule = deserialize_compatibility_rule(" " + kRule + "\n");
  ASSERT_TRUE(rule) << rule.error().message();
  EXPECT_EQ(write_compatibility_rule_json(*rule), kRule);
  auto trailing = deserialize_compatibility_rule(kRule + " x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().text(), "trailing characters");
  auto value = json::parse(kRule);
  ASSERT_TRUE(value);
  auto from_ipc = compatibility_rule_from_ipc_value(*value);
  ASSERT_TRUE(from_ipc) << from_ipc.error().message();
  EXPECT_EQ(*from_ipc, *rule);
  // The tag is last in this input too, so the reader for values has to find it by name.
  auto relation = json::parse(R"({"sf_id":"S","feature_key":"F","type":"sf_project_feature"})");
  ASSERT_TRUE(relation);
  auto read = compatibility_relation_from_ipc_value(*relation);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (CompatibilityRelation{SfProjectFeature{"S", "F"}}));
  auto finding = deserialize_compatibility_finding(kFinding);
  ASSERT_TRUE(finding) << finding.error().message();
  EXPECT_EQ(finding->rule, *rule);
  auto audit = deserialize_compatibility_audit(kEmptyAudit);
  ASSERT_TRUE(audit) << audit.error().message();
  EXPECT_EQ(json::to_json(*audit), kEmptyAudit);
}

// Builds the pair exactly as given, without ordering it, so the tests below can pass reversed
// ends. The same holds for the next helper.
CompatibilityRelation sf_sf(std::string left, std::string right) { return {SfSf{std::move(left), std::move(right)}}; }
CompatibilityRelation features(std::string left, std::string right) {
  return {ProjectFeatureProjectFeature{std::move(left), std::move(right)}};
}

// A key is a prefix for the kind and the two ends, joined by colons. The ends are not put in
// order, so SF-2 with SF-1 gives a different key from the reversed pair. The prefixes are not
// always the JSON tags: sf_project_feature becomes sf_feature.
TEST(CompatibilityRelationKey, NamesBothEndsAsHeld) {
  EXPECT_EQ(compatibility_relation_key(sf_sf("SF-2", "SF-1")), "sf_sf:SF-2:SF-1");
  EXPECT_EQ(compatibility_relation_key({SfProjectFeature{.sf_id = "SF-1", .feature_key = "nfc"}}),
            "sf_feature:SF-1:nfc");
  EXPECT_EQ(compatibility_relation_key(features("a", "b")), "feature_feature:a:b");
}

// Swaps the ends of a pair whose left side is greater, and leaves equal or already ordered pairs
// as they are.
TEST(NormalizeCompatibilityRelation, OrdersBothPairKindsByBytes) {
  struct Row {
    CompatibilityRelation in;
    CompatibilityRelation out;
  };
  // Bytes compare as unsigned values: 0xc3 is 195 and "z" is 122, so "z" goes first, whereas
  // signed characters would reverse that. Likewise "B" is 66 and "a" is 97, so upper case precedes
  // lower case. The space in " a" is 32 and counts like any other byte.
  const std::vector<Row> rows = {
      {sf_sf("SF-2", "SF-1"), sf_sf("SF-1", "SF-2")},
      {sf_sf("SF-1", "SF-2"), sf_sf("SF-1", "SF-2")},
      {sf_sf("A", "A"), sf_sf("A", "A")},
      // A prefix is the smaller; bytes above 0x7f sort after ASCII; nothing is trimmed or re-cased.
      {sf_sf("SF-10", "SF-1"), sf_sf("SF-1", "SF-10")},
      {sf_sf("\xc3\xa9", "z"), sf_sf("z", "\xc3\xa9")},
      {sf_sf("b", " a"), sf_sf(" a", "b")},
      {sf_sf("a", "B"), sf_sf("B", "a")},
      {features("wifi", "nfc"), features("nfc", "wifi")},
      {features("nfc", "wifi"), features("nfc", "wifi")},
      {{SfProjectFeature{"Z", "a"}}, {SfProjectFeature{"Z", "a"}}},
  };
  // Printing the key of the input tells which row failed, as the rows carry no names.
  for (const auto& row : rows) {
    EXPECT_EQ(normalize_compatibility_relation(row.in), row.out) << compatibility_relation_key(row.in);
  }
}

// Looks for rules whose relation keys are equal and returns the key of each later occurrence.
TEST(FindDuplicateRelationKeys, ListsEveryRepeatAtItsPosition) {
  // Sets just the relation and leaves the other rule fields at their defaults, since the expected
  // results depend on relation keys alone.
  auto rules_of = [](std::vector<CompatibilityRelation> relations) {
    std::vector<CompatibilityRule> rules;
    for (auto& relation : relations) rules.push_back(CompatibilityRule{.relation = std::move(relation)});
    return rules;
  };
  EXPECT_TRUE(find_duplicate_relation_keys({}).empty());
  // A with B and B with A have different keys and so are no repeat. Pairs must be normalized
  // beforehand if reversed ones are to be caught.
  EXPECT_TRUE(find_duplicate_relation_keys(rules_of({sf_sf("A", "B"), sf_sf("B", "A")})).empty());
  // The first two rules are new; the third, fourth and fifth each repeat an earlier key and add an
  // entry in that order. A key that occurs three times is therefore listed twice.
  EXPECT_EQ(find_duplicate_relation_keys(
                rules_of({sf_sf("A", "B"), features("x", "y"), sf_sf("A", "B"), features("x", "y"), sf_sf("A", "B")})),
            (std::vector<std::string>{"sf_sf:A:B", "feature_feature:x:y", "sf_sf:A:B"}));
  // The same text from two kinds is no repeat: the key names the kind.
  EXPECT_TRUE(find_duplicate_relation_keys(rules_of({sf_sf("A", "B"), {SfProjectFeature{"A", "B"}}})).empty());
}

}  // namespace
}  // namespace vessamond::model
