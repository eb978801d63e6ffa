/*
 * Checks the JSON form of stored SF definitions and the schema rule applied on reading. Versions 1
 * and 2, or no version at all, are handed on as version 2, while other numbers are refused with
 * the number in the message. The rule is tested through the table rows, inside maps and lists, on
 * the normalizing function by itself and through the named readers. Expected results are exact
 * texts, so member order, defaults and error wording are all fixed here.
 */
#include "vessamond/model/sf_definition.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using namespace vessamond::model::testing;

// The written form after reading: schema_version is 2 and an empty check_metadata is present, even
// where the input left them out.
const std::string kMinimal =
    R"({"schema_version":2,"sf_id":"SF-1","name":"n","feature_path":[],"check_metadata":{},"created_at":"c","updated_at":"u"})";

// The version is pasted in as raw JSON, which lets callers pass null, -1 or a quoted string.
// check_metadata is missing, so each successful read also exercises its default.
std::string with_version(const std::string& version) {
  return R"({"schema_version":)" + version +
         R"(,"sf_id":"SF-1","name":"n","feature_path":[],"created_at":"c","updated_at":"u"})";
}

TEST(StoredSfDefinition, HandsOnVersionTwoWithDefaults) {
  const std::string full =
      R"({"schema_version":2,"sf_id":"SF-1","name":"","feature_path":["一级特性","二级","二级",""],"check_metadata":{"a":"","b":"2"},"created_at":"no time","updated_at":"u"})";
  // In the long row the unknown member version is ignored and schema_version 1 decides. The
  // repeated metadata key b keeps its last value, 2, whereas feature_path keeps repeats and empty
  // entries in their given order. Times are plain text, so "no time" passes.
  expect_rows<StoredSfDefinition>({
      {R"({"sf_id":"SF-1","name":"n","feature_path":[],"created_at":"c","updated_at":"u"})", kAll, kMinimal},
      {with_version("1"), kAll, kMinimal},
      {with_version("2"), kAll, kMinimal},
      {R"({"version":3,"updated_at":"u","created_at":"no time","check_metadata":{"b":"1","a":"","b":"2"},"feature_path":["一级特性","二级","二级",""],"name":"","sf_id":"SF-1","schema_version":1})",
       kAll, full},
      {R"([1,"SF-1","n",[],{},"c","u"])", kAll, kMinimal},
  });
}

TEST(StoredSfDefinition, RefusesOtherSchemasAndBadValues) {
  // 4294967295 still fits u32 and so reaches the schema check, while 4294967296 fails earlier on
  // its range. Leaving out schema_version or check_metadata selects a default, but an explicit
  // null is refused for either. When name and updated_at are both absent, name is reported.
  expect_rows<StoredSfDefinition>({
      {with_version("0"), kAll, "error: unsupported SF definition schema 0"},
      {with_version("3"), kAll, "error: unsupported SF definition schema 3"},
      {with_version("4294967295"), kAll, "error: unsupported SF definition schema 4294967295"},
      {with_version("null"), kAll, "error: invalid type: null, expected u32"},
      {with_version("-1"), kNotContent, "error: invalid value: integer `-1`, expected u32"},
      {with_version("4294967296"), kNotContent, "error: invalid value: integer `4294967296`, expected u32"},
      {with_version("2.5"), kNotContent, "error: invalid type: floating point `2.5`, expected u32"},
      {with_version(R"("2")"), kAll, "error: invalid type: string \"2\", expected u32"},
      {R"({"sf_id":"S","name":"n","feature_path":[],"check_metadata":null,"created_at":"c","updated_at":"u"})", kAll,
       "error: invalid type: null, expected a map"},
      {R"({"sf_id":"S","name":"n","feature_path":[],"check_metadata":{"k":1},"created_at":"c","updated_at":"u"})",
       kNotContent, "error: invalid type: integer `1`, expected a string"},
      {R"({"sf_id":"S","name":"n","name":"m"})", kText, "error: duplicate field `name`"},
      {R"({"sf_id":"S","name":"n","feature_path":[],"updated_at":"u"})", kAll, "error: missing field `created_at`"},
      {R"({"sf_id":"S","feature_path":[],"created_at":"c"})", kAll, "error: missing field `name`"},
      {"5", kAll, "error: invalid type: integer `5`, expected struct StoredSfDefinition"},
  });
}

TEST(StoredSfDefinition, ShortArraysNameThePositionOfTheMissingField) {
  const std::string expected = ", expected struct StoredSfDefinition with 7 elements";
  // The number is the index of the first required element that is missing, not the count supplied.
  // Index 0 (schema_version) and index 4 (check_metadata) have defaults, so an empty array reports
  // 1, and four elements report 5 because created_at is next. The schema is judged once all seven
  // are present.
  expect_rows<StoredSfDefinition>({
      {"[]", kAll, "error: invalid length 1" + expected},
      {"[2]", kAll, "error: invalid length 1" + expected},
      {R"([2,"S"])", kAll, "error: invalid length 2" + expected},
      {R"([2,"S","n"])", kAll, "error: invalid length 3" + expected},
      {R"([2,"S","n",[]])", kAll, "error: invalid length 5" + expected},
      {R"([2,"S","n",[],{}])", kAll, "error: invalid length 5" + expected},
      {R"([2,"S","n",[],{},"c"])", kAll, "error: invalid length 6" + expected},
      {R"([2,"S","n",[],{},"c","u",1])", kText, "error: trailing characters"},
      {R"([2,"S","n",[],{},"c","u",1])", kParsed, "error: invalid length 8, expected fewer elements in array"},
      {R"([3,"S","n",[],{},"c","u"])", kAll, "error: unsupported SF definition schema 3"},
  });
}

TEST(StoredSfDefinition, MapKeysStayAndOneBadEntryFailsTheMap) {
  // Stored under the key SF-1 below although its own sf_id is SF-2. Reading neither compares the
  // two nor rewrites either of them.
  const std::string other =
      R"({"schema_version":2,"sf_id":"SF-2","name":"n","feature_path":[],"check_metadata":{},"created_at":"c","updated_at":"u"})";
  expect_rows<StoredSfDefinitionMap>({
      {R"({"SF-1":)" + other + "}", kAll, R"({"SF-1":)" + other + "}"},
      {R"({"SF-1":)" + kMinimal + R"(,"SF-2":)" + with_version("3") + "}", kAll,
       "error: unsupported SF definition schema 3"},
  });
  // Each list element is normalized separately: the version 1 entry is upgraded and the version 2
  // entry stays as it is.
  expect_rows<std::vector<StoredSfDefinition>>({
      {"[" + with_version("1") + "," + kMinimal + "]", kAll, "[" + kMinimal + "," + kMinimal + "]"},
  });
}

TEST(NormalizeSfDefinitionSchema, AcceptsOneAndTwoOnly) {
  // Both accepted inputs must end up as version 2 with the other data intact; sf_id stands for
  // that data here.
  for (std::uint32_t version : {1U, 2U}) {
    StoredSfDefinition definition;
    definition.schema_version = version;
    definition.sf_id = "S";
    auto normalized = normalize_sf_definition_schema(definition);
    ASSERT_TRUE(normalized);
    EXPECT_EQ(normalized->schema_version, 2U);
    EXPECT_EQ(normalized->sf_id, "S");
  }
  // The values just outside the accepted range on either side, plus a much larger one. The message
  // must carry the number that was passed in.
  for (std::uint32_t version : {0U, 3U, 18U}) {
    StoredSfDefinition definition;
    definition.schema_version = version;
    auto normalized = normalize_sf_definition_schema(definition);
    ASSERT_FALSE(normalized);
    EXPECT_EQ(normalized.error(), "unsupported SF definition schema " + std::to_string(version));
  }
}

TEST(StoredSfDefinition, NamedReadersCheckTheSchemaAndTheWholeText) {
  // Whitespace after the value is allowed, whereas the second JSON value appended further down is
  // refused.
  auto definition = parse_stored_sf_definition(with_version("1") + " \n");
  ASSERT_TRUE(definition) << definition.error().message();
  EXPECT_EQ(serialize_stored_sf_definition(*definition), kMinimal);
  auto trailing = deserialize_stored_sf_definition(kMinimal + "{}");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().text(), "trailing characters");
  auto value = json::parse(with_version("3"));
  // Version 3 is well-formed JSON, so parsing has to succeed. The refusal that follows then comes
  // from the schema check in the value reader.
  ASSERT_TRUE(value);
  auto refused = stored_sf_definition_from_ipc_value(*value);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsupported SF definition schema 3");
}

}  // namespace
}  // namespace vessamond::model
