/*
 * Fixes how a value schema is written and read as JSON, including the exact text of each refusal
 * tested. Tables run one input through chosen readers, and the same input may be listed twice
 * where JSON text and an already parsed value report different errors. Type names are tested
 * inside a whole schema, so their errors pass through the schema reader as callers would see them.
 * Maps of schemas and optional schemas build on the same rules.
 */
#include "vessamond/model/value_schema.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "asset_fixtures.hpp"
#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using namespace vessamond::model::testing;

// Tail shared by the unknown-variant messages. The list and its order are part of the expected
// text, so adding a value type means changing it here too.
const std::string kValueTypeNames = "expected one of `any`, `null`, `boolean`, `number`, `string`, `list`, `object`";

TEST(ValueSchema, WritesEverySixKeysInOrder) {
  // Members in order: type, title, description, required, default, secret. The array form in the
  // reading tests uses the same order.
  ValueSchema schema{ValueType::String, "标题", "", true, std::nullopt, false};
  // The unset default is still written as null, which is how the text comes to have all six keys.
  EXPECT_EQ(json::to_json(schema), kSchemaText);
  EXPECT_EQ(json::to_json_pretty(schema),
            "{\n  \"value_type\": \"string\",\n  \"title\": \"标题\",\n  \"description\": \"\",\n"
            "  \"required\": true,\n  \"default\": null,\n  \"secret\": false\n}");
  // A parsed value orders the keys by their bytes.
  EXPECT_EQ(json::to_json_value(schema).dump(),
            R"({"default":null,"description":"","required":true,"secret":false,"title":"标题","value_type":"string"})");
  // Covers a schema whose default is set, which the value above leaves out.
  expect_stable<ValueSchema>(kSchemaWithDefaultText);
}

TEST(ValueSchema, ReadsObjectAndArrayForms) {
  // Key order does not matter in an object, and unknown keys are skipped. In the array form
  // position decides, so the null for an unset default cannot be left out. A number schema with a
  // string default is accepted and written back unchanged: reading does not compare the default
  // with value_type. The type may also be a map such as {"number":null}, which is written back as
  // a plain string.
  expect_rows<ValueSchema>({
      // No default and a null default read alike; a null RuntimeValue is a default.
      {R"({"secret":false,"required":true,"description":"","title":"标题","value_type":"string"})", kNotContent,
       kSchemaText},
      {R"({"value_type":"string","title":"标题","description":"","required":true,"default":null,"secret":false,"x":[1,{"y":2}]})",
       kNotContent, kSchemaText},
      {R"({"value_type":"any","title":"t","description":"","required":false,"default":{"type":"null"},"secret":false})",
       kNotContent,
       R"({"value_type":"any","title":"t","description":"","required":false,"default":{"type":"null"},"secret":false})"},
      {R"({"value_type":"number","title":"t","description":"","required":false,"default":{"type":"string","value":"x"},"secret":false})",
       kNotContent,
       R"({"value_type":"number","title":"t","description":"","required":false,"default":{"type":"string","value":"x"},"secret":false})"},
      {R"(["any","t","",false,null,true])", kNotContent,
       R"({"value_type":"any","title":"t","description":"","required":false,"default":null,"secret":true})"},
      {R"({"value_type":{"number":null},"title":"t","description":"","required":false,"secret":false})", kNotContent,
       R"({"value_type":"number","title":"t","description":"","required":false,"default":null,"secret":false})"},
  });
}

TEST(ValueSchema, RefusesWithFixedMessages) {
  const std::string base = kSchemaText;
  // With both `secret` and `title` gone, `title` is reported, as it comes first in member order. A
  // seventh array element gives `trailing characters` from text but a length error from a parsed
  // value. Booleans are not converted from 1, 0 or "true". A default has to be a tagged
  // RuntimeValue, so a bare 5 or true is refused.
  expect_rows<ValueSchema>({
      {without_member(base, "secret"), kNotContent, error("missing field `secret`")},
      {without_member(without_member(base, "secret"), "title"), kNotContent, error("missing field `title`")},
      {R"({"value_type":"string","title":"a","title":"b","description":"","required":true,"secret":false})", kText,
       error("duplicate field `title`")},
      {R"(["any","t","",false,null])", kNotContent,
       error("invalid length 5, expected struct ValueSchema with 6 elements")},
      {R"(["any","t","",false,null,true,1])", kText, error("trailing characters")},
      {R"(["any","t","",false,null,true,1])", kParsed, error("invalid length 7, expected fewer elements in array")},
      {R"(["any","t","",false,true,true])", kNotContent,
       error("invalid type: boolean `true`, expected adjacently tagged enum RuntimeValue")},
      {with_member(base, "default", "5"), kNotContent,
       error("invalid type: integer `5`, expected adjacently tagged enum RuntimeValue")},
      {with_member(base, "required", "1"), kNotContent, error("invalid type: integer `1`, expected a boolean")},
      {with_member(base, "required", R"("true")"), kNotContent,
       error("invalid type: string \"true\", expected a boolean")},
      {with_member(base, "secret", "0"), kNotContent, error("invalid type: integer `0`, expected a boolean")},
      // Parsed values visit keys in byte order: `description` before `title`.
      {R"({"value_type":"string","title":5,"description":7,"required":true,"secret":false})", kParsed,
       error("invalid type: integer `7`, expected a string")},
      {R"({"value_type":"string","title":5,"description":7,"required":true,"secret":false})", kText,
       error("invalid type: integer `5`, expected a string")},
      {"5", kNotContent, error("invalid type: integer `5`, expected struct ValueSchema")},
  });
}

TEST(ValueType, UnitEnumRuleOnEveryPath) {
  // Swaps only the type in an otherwise valid schema, so an error in a row can come from nothing
  // but that member.
  auto schema_with = [](std::string_view type) { return with_member(kSchemaText, "value_type", type); };
  // Names are matched exactly, in the string form and in the map form alike. In the map form the
  // value must be null, and there must be exactly one key: {"list":1} fails on its value, {} and
  // two keys fail on the count.
  expect_rows<ValueSchema>({
      {schema_with(R"("String")"), kNotContent, error("unknown variant `String`, " + kValueTypeNames)},
      {schema_with(R"({"Number":null})"), kNotContent, error("unknown variant `Number`, " + kValueTypeNames)},
      {schema_with(R"({"list":1})"), kNotContent, error("invalid type: integer `1`, expected unit")},
      {schema_with("{}"), kParsed, error("invalid value: map, expected map with a single key")},
      {schema_with(R"({"list":null,"any":null})"), kParsed,
       error("invalid value: map, expected map with a single key")},
      {schema_with("null"), kParsed, error("invalid type: null, expected string or map")},
      {schema_with("1"), kParsed, error("invalid type: integer `1`, expected string or map")},
      {schema_with("[]"), kParsed, error("invalid type: sequence, expected string or map")},
      // JSON text gives the reader's own syntax message for these.
      {schema_with("{}"), kText, error("expected value")},
      {schema_with("null"), kText, error("expected value")},
      {schema_with("1"), kText, error("expected value")},
  });
}

TEST(ValueSchema, MapsAndOptionalSchemas) {
  // Keys are written in byte order; a parsed value visits `a` before `b`.
  expect_rows<ValueSchemaMap>({
      {R"({"b":)" + kSchemaText + R"(,"a":)" + kSchemaText + "}", kNotContent,
       R"({"a":)" + kSchemaText + R"(,"b":)" + kSchemaText + "}"},
      {R"({"b":{},"a":5})", kParsed, error("invalid type: integer `5`, expected struct ValueSchema")},
      {"[]", kNotContent, error("invalid type: sequence, expected a map")},
      {"{}", kNotContent, "{}"},
  });
  // Null stands for no schema at all and is written back as null; anything else is read as an
  // ordinary schema.
  expect_rows<std::optional<ValueSchema>>({
      {"null", kNotContent, "null"},
      {kSchemaText, kNotContent, kSchemaText},
  });
}

}  // namespace
}  // namespace vessamond::model
