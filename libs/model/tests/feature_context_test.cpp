/*
 * Checks the reading and writing of feature specs, resolved feature contexts and resolved project
 * baseline contexts. Inputs are put together from shared JSON fragments, since a context embeds a
 * spec and a baseline context embeds a whole snapshot. Each table row gives an input, the reading
 * paths it is checked on, and the text or error expected. Several inputs may lead to one written
 * form, which has fixed keys, nulls for absent values and sorted maps. The named entry points are
 * tested apart from the tables.
 */
#include "vessamond/model/feature_context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using namespace vessamond::model::testing;

const std::string kFeatureId = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

// The empty name and description and a created_at that is no time are deliberate test values: the
// reader takes these strings unchanged and judges only that they are strings.
const std::string kSpec =
    R"({"key":"feature_1","name":"","description":"","created_at":"not a time","updated_at":"u"})";

TEST(ProjectFeatureSpec, ReadsFiveTextsUnchanged) {
  // Objects may come in any key order and with extra keys, and are written in the fixed order.
  // Null is no substitute for a string, even for the description. Of two absent keys, name and
  // updated_at, the one earlier in field order is reported.
  expect_rows<ProjectFeatureSpec>({
      {kSpec, kAll, kSpec},
      {R"({"x":[{}],"updated_at":"u","created_at":"not a time","description":"","name":"","key":"feature_1"})", kAll,
       kSpec},
      {R"(["feature_1","","","not a time","u"])", kAll, kSpec},
      {R"({"key":"k","name":"n","description":null,"created_at":"c","updated_at":"u"})", kAll,
       "error: invalid type: null, expected a string"},
      {R"({"key":"k","name":"n","created_at":"c","updated_at":"u"})", kAll, "error: missing field `description`"},
      {R"({"key":"k","description":"d","created_at":"c"})", kAll, "error: missing field `name`"},
      {R"({"key":"k","key":"l"})", kText, "error: duplicate field `key`"},
      {R"(["k","n","d","c"])", kAll, "error: invalid length 4, expected struct ProjectFeatureSpec with 5 elements"},
      {R"(["k","n","d","c","u","v"])", kText, "error: trailing characters"},
      {R"(["k",1,"d","c","u"])", kNotContent, "error: invalid type: integer `1`, expected a string"},
  });
}

// Closes the object it is appended to, so the text before it must end with a comma. It holds the
// five optional fields as null, the form they take when the input leaves them out.
const std::string kContextTail =
    R"("project_baseline_id":null,"project_baseline_version":null,"variant_id":null,"variant_name":null,"confirmed_at":null})";

TEST(ResolvedFeatureContext, OptionalFieldsDefaultToNullAndMapsAreSorted) {
  // Expected output for three different inputs: keys left out, the source given as a single-key
  // object, and the array form.
  const std::string minimal = R"({"source":"project_market","values":{},"definitions":{},)" + kContextTail;
  const std::string full =
      R"({"source":"manual_confirmation","values":{"B":false,"a":true,"b":true},"definitions":{"a":)" + kSpec +
      R"(},"project_baseline_id":")" + kFeatureId +
      R"(","project_baseline_version":"1.0","variant_id":"eu","variant_name":"EU","confirmed_at":"t"})";
  // Maps come out in byte order, where capitals precede small letters: b, a, B is written as B, a,
  // b. The baseline id is read in capitals and written in small letters, so the text of an id is
  // not kept as it came.
  expect_rows<ResolvedFeatureContext>({
      {R"({"source":"project_market","values":{},"definitions":{}})", kAll, minimal},
      {R"({"source":{"project_market":null},"values":{},"definitions":{},"extra":1})", kAll, minimal},
      {R"(["project_market",{},{},null,null,null,null,null])", kAll, minimal},
      {R"({"source":"manual_confirmation","values":{"b":true,"a":true,"B":false},"definitions":{"a":)" + kSpec +
           R"(},"project_baseline_id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","project_baseline_version":"1.0","variant_id":"eu","variant_name":"EU","confirmed_at":"t"})",
       kAll, full},
  });
}

TEST(ResolvedFeatureContext, RefusesMissingBadSourceAndShapes) {
  // Taken from the id parser itself, so the row below checks that its message is passed on
  // unchanged and does not repeat the wording.
  const std::string abc = uuid_parse_message(parse_uuid("abc").error());
  // A fault in a nested spec is reported by the inner field alone: an empty definition gives
  // `key`, with no hint of the entry it sits in. An array that is too long is a text error about
  // trailing characters, while one that is too short reports its length.
  expect_rows<ResolvedFeatureContext>({
      {"{}", kAll, "error: missing field `source`"},
      {R"({"source":"project_market","values":{}})", kAll, "error: missing field `definitions`"},
      {R"({"source":"Project_market","values":{},"definitions":{}})", kAll,
       "error: unknown variant `Project_market`, expected `project_market` or `manual_confirmation`"},
      {R"({"source":"project_market","values":{"a":1},"definitions":{}})", kNotContent,
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"source":"project_market","values":{},"definitions":{},"project_baseline_id":"abc"})", kAll,
       "error: " + abc},
      {R"({"source":"project_market","values":{},"definitions":{"a":{}}})", kAll, "error: missing field `key`"},
      {R"({"confirmed_at":null,"confirmed_at":"t"})", kText, "error: duplicate field `confirmed_at`"},
      {R"(["project_market",{},{},null,null,null,null])", kAll,
       "error: invalid length 7, expected struct ResolvedFeatureContext with 8 elements"},
      {R"(["project_market",{},{},null,null,null,null,null,null])", kText, "error: trailing characters"},
      {"true", kAll, "error: invalid type: boolean `true`, expected struct ResolvedFeatureContext"},
  });
}

TEST(ResolvedFeatureContext, NullTextMeansNoContext) {
  // The outer result stands for a readable text, the inner optional for a context being there, so
  // null is a success that holds nothing.
  auto none = deserialize_resolved_feature_context(" null ");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);
  auto some =
      deserialize_resolved_feature_context(R"({"source":"project_market","values":{"x":true},"definitions":{}})");
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->values.at("x"), true);
  // Reading the written text and writing it again must give the same bytes, which shows that the
  // written form is stable.
  const std::string compact = json::to_json(**some);
  auto again = deserialize_resolved_feature_context(compact);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(json::to_json(**again), compact);
  // An empty object is not the same as null: it promises a context and then fails on its first
  // required field, with a position in the text.
  auto bad = deserialize_resolved_feature_context("{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "missing field `source`");
  EXPECT_TRUE(bad.error().position().has_value());
}

const std::string kPlainFeatureDefinition =
    R"({"schema_version":18,"id":")" + kFeatureId +
    R"(","name":"P","description":"","version":"1.0","market_property":"ro.qz_build.sw_market","variants":[],"features_by_variant":{},"sf_assignments":{},"import_history":[],"tags":[]})";
// Embeds the definition as an object, not as a quoted string, and is itself embedded the same way
// by the baseline tests.
const std::string kSnapshot =
    R"({"schema_version":18,"baseline":)" + kPlainFeatureDefinition +
    R"(,"sf_definitions":{},"compatibility_review":{"status":"complete","rules":[],"findings":[],"unevaluated_rule_categories":[],"unevaluated_reason":null,"acknowledged_at":null},"published_at":"p"})";

// Builds the object around two gaps. The middle part must end with a comma, because the maps
// follow directly; the maps must not, because the closing brace follows them.
std::string baseline_context(const std::string& middle, const std::string& maps) {
  return R"({"snapshot":)" + kSnapshot +
         R"(,"variant_id":"eu","variant_name":"EU","market_property":"ro.qz_build.sw_market",)" + middle + maps + "}";
}
const std::string kEmptyMaps = R"("effective_features":{},"effective_sf_states":{})";

TEST(ResolvedProjectBaselineContext, ReadsDetectedValueOptionalAndSortsMaps) {
  // Has detected_value as an explicit null, which is also the expected output for inputs that
  // leave the key out.
  const std::string written = baseline_context(R"("detected_value":null,"selection_source":"detected",)", kEmptyMaps);
  const std::string sorted = baseline_context(
      R"("detected_value":"EU","selection_source":"manual_override",)",
      R"("effective_features":{"B":false,"a":true,"b":true},"effective_sf_states":{"SF-1":"unsupported","SF-2":"supported","sf":"not_applicable"})");
  // Both selection_source and the state values inside the map accept the single-key object form,
  // and both are written back as plain strings. Map keys are sorted bytewise again, so SF-1 and
  // SF-2 come before sf.
  expect_rows<ResolvedProjectBaselineContext>({
      {baseline_context(R"("selection_source":"detected",)", kEmptyMaps), kAll, written},
      {written, kAll, written},
      {baseline_context(
           R"("detected_value":"EU","selection_source":{"manual_override":null},)",
           R"("effective_features":{"b":true,"a":true,"B":false},"effective_sf_states":{"sf":"not_applicable","SF-2":"supported","SF-1":{"unsupported":null}})"),
       kAll, sorted},
      {"[" + kSnapshot + R"(,"eu","EU","ro.qz_build.sw_market",null,"detected",{},{}])", kAll, written},
      {baseline_context(R"("selection_source":{"detected":null},)", kEmptyMaps), kAll, written},
  });
}

TEST(ResolvedProjectBaselineContext, RefusesMissingAndBadValues) {
  // Rows build on valid input with one fault, so that the fault named is the one put in. Names are
  // case-sensitive: `Detected` and `Supported` are both refused. With `snapshot` given as an empty
  // object, the error names the snapshot's own first field, so the snapshot is read before the
  // absence of the other fields is noticed.
  expect_rows<ResolvedProjectBaselineContext>({
      {"{}", kAll, "error: missing field `snapshot`"},
      {R"({"snapshot":)" + kSnapshot + R"(,"variant_id":"eu","variant_name":"EU","selection_source":"detected",)" +
           kEmptyMaps + "}",
       kAll, "error: missing field `market_property`"},
      {baseline_context(R"("selection_source":"detected",)", R"("effective_features":{})"), kAll,
       "error: missing field `effective_sf_states`"},
      {baseline_context(R"("selection_source":"Detected",)", kEmptyMaps), kAll,
       "error: unknown variant `Detected`, expected `detected` or `manual_override`"},
      {baseline_context(R"("selection_source":"detected",)",
                        R"("effective_features":{},"effective_sf_states":{"S":"Supported"})"),
       kAll, "error: unknown variant `Supported`, expected one of `supported`, `unsupported`, `not_applicable`"},
      {baseline_context(R"("selection_source":"detected",)",
                        R"("effective_features":{"a":1},"effective_sf_states":{})"),
       kNotContent, "error: invalid type: integer `1`, expected a boolean"},
      {R"({"snapshot":{}})", kAll, "error: missing field `schema_version`"},
      {"[" + kSnapshot + R"(,"eu","EU","ro.qz_build.sw_market",null,"detected",{}])", kAll,
       "error: invalid length 7, expected struct ResolvedProjectBaselineContext with 8 elements"},
      {"[" + kSnapshot + R"(,"eu","EU","ro.qz_build.sw_market",null,"detected",{},{},1])", kParsed,
       "error: invalid length 9, expected fewer elements in array"},
      {R"({"detected_value":null,"detected_value":"x"})", kText, "error: duplicate field `detected_value`"},
  });
}

TEST(ResolvedProjectBaselineContext, NullTextMeansNoContextAndCompactTextIsStable) {
  auto none = deserialize_resolved_project_baseline_context("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const std::string text =
      baseline_context(R"("detected_value":"EU","selection_source":"detected",)",
                       R"("effective_features":{"f":true},"effective_sf_states":{"SF-1":"supported"})");
  auto context = deserialize_resolved_project_baseline_context(text);
  // The text after the check is needed only on failure. It asks for the error only if reading
  // failed, since a successful read of null also fails this check but has no error to show.
  ASSERT_TRUE(context && *context) << (context ? "" : context.error().message());
  EXPECT_EQ((*context)->effective_sf_states.at("SF-1"), SfState::Supported);
  EXPECT_EQ(json::to_json(**context), text);
  // The indented text must read back to an equal record, so the layout carries no meaning.
  auto pretty = json::from_json_text<ResolvedProjectBaselineContext>(json::to_json_pretty(**context));
  ASSERT_TRUE(pretty) << pretty.error().message();
  EXPECT_EQ(*pretty, **context);
}

TEST(ProjectFeatureSpec, NamedReaderAndWriter) {
  auto spec = deserialize_project_feature_spec(kSpec);
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(serialize_project_feature_spec(*spec), kSpec);
  // The array form goes in as a parsed value this time and must give the same spec as the object
  // text above.
  auto value = json::parse(R"(["feature_1","","","not a time","u"])");
  ASSERT_TRUE(value);
  auto from_ipc = project_feature_spec_from_ipc_value(*value);
  ASSERT_TRUE(from_ipc) << from_ipc.error().message();
  EXPECT_EQ(*from_ipc, *spec);
  // A complete object followed by a comma is refused, so the reader must look past the end of the
  // value instead of stopping there.
  EXPECT_FALSE(deserialize_project_feature_spec(kSpec + ","));
}

}  // namespace
}  // namespace vessamond::model
