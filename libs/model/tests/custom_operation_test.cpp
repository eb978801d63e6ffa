/*
 * Pins the JSON form of custom operations, from output sources up to definitions, published
 * snapshots and assets, including the exact wording of read errors. Most tests pass a table to
 * `expect_rows`, where a row holds an input text, the read paths it applies to, and either the
 * text expected when the value is written back or an error. Rows usually start from a shared
 * fixture text and change one member, so what is expected is often the fixture itself. Definitions
 * sit inside snapshots and snapshots inside assets, so a change to how a definition is written
 * also shows up in the later tests and in the content hash.
 */
#include "vessamond/model/custom_operation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_fixtures.hpp"
#include "model_test_paths.hpp"
#include "vessamond/base/sha256.hpp"

namespace vessamond::model {
namespace {

using namespace vessamond::model::testing;

// The shared tail of the unknown-variant message. The tags are listed in a fixed order, so adding
// a variant means changing this text too.
const std::string kSourceTags = "expected one of `stdout`, `stderr`, `exit_code`, `success`, `json`, `regex`";
// The order matters: `as_array` uses it to lay a definition out as a positional array, so it has
// to follow the field order the reader expects. The refusal test drops the last key to get an
// array that is one element short.
const std::vector<std::string_view> kDefinitionKeys = {
    "schema_version", "id",      "operation_id", "name",        "description", "version",
    "inputs",         "outputs", "target",       "interpreter", "script",      "default_timeout_ms"};

// ---------------------------------------------------------------- output sources and specs

TEST(CustomOperationOutputSource, ReadsTaggedObjectsAndArrays) {
  // Serves both as an input and as the canonical output, with the tag first and then stream,
  // pattern and group.
  const std::string regex = R"({"type":"regex","stream":"stderr","pattern":"p","group":2})";
  // In the array form the tag comes first and the fields follow by position. A stream may be a
  // plain string or a single-key map whose value is null or an empty object, and it is written
  // back as a string. Unit variants drop stray members, so the stdout row loses its stream and
  // path. Group covers the whole u32 range, from 0 to 4294967295, and empty patterns and paths are
  // kept.
  expect_rows<CustomOperationOutputSource>({
      {R"({"stream":"stderr","pattern":"p","group":2,"type":"regex"})", kAll, regex},
      {R"(["regex","stderr","p",2])", kAll, regex},
      {R"({"type":"regex","stream":{"stderr":null},"pattern":"p","group":2})", kAll, regex},
      {R"({"type":"regex","stream":{"stderr":{}},"pattern":"p","group":2})", kAll, regex},
      {R"({"type":"stdout","stream":"stderr","path":"a.b"})", kAll, R"({"type":"stdout"})"},
      {R"({"type":"exit_code"})", kAll, R"({"type":"exit_code"})"},
      {R"(["success"])", kAll, R"({"type":"success"})"},
      {R"({"path":"","type":"json","stream":"stdout"})", kAll, R"({"type":"json","stream":"stdout","path":""})"},
      {R"({"type":"regex","stream":"stdout","pattern":"","group":0})", kAll,
       R"({"type":"regex","stream":"stdout","pattern":"","group":0})"},
      {R"({"type":"regex","stream":"stdout","pattern":"","group":4294967295})", kAll,
       R"({"type":"regex","stream":"stdout","pattern":"","group":4294967295})"},
  });
  // A parsed value orders the keys, so "type" follows the fields.
  auto source = json::from_json_text<CustomOperationOutputSource>(regex);
  ASSERT_TRUE(source);
  EXPECT_EQ(json::to_json_value(*source).dump(), R"({"group":2,"pattern":"p","stream":"stderr","type":"regex"})");
}

TEST(CustomOperationOutputSource, RefusesWithFixedMessages) {
  // Tags match by exact case and spelling, so `Json` and `exitCode` are unknown. Array lengths in
  // the messages leave out the tag: `["json","stdout"]` has two elements but reports length 1
  // against the 2 fields of the variant. A group of 4294967296 is one past the u32 maximum and is
  // an invalid value, while 1.5 is an invalid type.
  expect_rows<CustomOperationOutputSource>({
      {R"({"type":"Json"})", kAll, error("unknown variant `Json`, " + kSourceTags)},
      {R"({"type":"exitCode"})", kAll, error("unknown variant `exitCode`, " + kSourceTags)},
      {R"({"stream":"stdout"})", kAll, error("missing field `type`")},
      {"[]", kAll, error("missing field `type`")},
      {R"({"type":"json","type":"json","stream":"stdout","path":""})", kText | kContent,
       error("duplicate field `type`")},
      {R"({"type":"json","path":"a"})", kAll, error("missing field `stream`")},
      {R"({"type":"regex","stream":"stdout","pattern":"p"})", kAll, error("missing field `group`")},
      {R"({"type":"regex","stream":"stdout","pattern":"p","group":-1})", kAll,
       error("invalid value: integer `-1`, expected u32")},
      {R"({"type":"regex","stream":"stdout","pattern":"p","group":4294967296})", kAll,
       error("invalid value: integer `4294967296`, expected u32")},
      {R"({"type":"regex","stream":"stdout","pattern":"p","group":1.5})", kAll,
       error("invalid type: floating point `1.5`, expected u32")},
      {R"(["json","stdout"])", kAll,
       error("invalid length 1, expected struct variant CustomOperationOutputSource::Json with 2 elements")},
      {R"(["regex","stdout","p"])", kAll,
       error("invalid length 2, expected struct variant CustomOperationOutputSource::Regex with 3 elements")},
      {R"({"type":"json","stream":"Stdout","path":""})", kAll,
       error("unknown variant `Stdout`, expected `stdout` or `stderr`")},
      {R"({"type":"json","stream":{"stdout":null,"stderr":null},"path":""})", kAll,
       error("invalid value: map, expected map with a single key")},
      {R"({"type":"json","stream":1,"path":""})", kAll, error("invalid type: integer `1`, expected string or map")},
      {R"("stdout")", kAll,
       error("invalid type: string \"stdout\", expected internally tagged enum CustomOperationOutputSource")},
  });
  // A unit variant takes no array elements after its tag.
  for (Via via : kAllPaths) {
    // Only the start of the message is compared here, so the wording after it is not pinned for
    // any path.
    EXPECT_TRUE(read_outcome<CustomOperationOutputSource>(via, R"(["success",1])").starts_with("error: invalid length"))
        << via_name(via);
  }
}

TEST(CustomOperationOutputSpec, ReadsBothFormsAndRefusesGaps) {
  const std::string source = R"({"type":"json","stream":"stdout","path":"a.b"})";
  // Spliced together from raw JSON pieces in canonical order, schema before source, which is the
  // order the rows below expect back.
  const std::string spec = R"({"schema":)" + kSchemaText + R"(,"source":)" + source + "}";
  // The first row gives source ahead of schema with an unknown member between them; the output
  // restores the order and drops the extra. An explicit null source is a type error, which is
  // distinct from the missing-field error for an absent one.
  expect_rows<CustomOperationOutputSpec>({
      {R"({"source":)" + source + R"(,"x":1,"schema":)" + kSchemaText + "}", kNotContent, spec},
      {"[" + kSchemaText + "," + source + "]", kNotContent, spec},
      {"{}", kNotContent, error("missing field `schema`")},
      {R"({"schema":)" + kSchemaText + "}", kNotContent, error("missing field `source`")},
      {R"({"schema":)" + kSchemaText + R"(,"source":null})", kNotContent,
       error("invalid type: null, expected internally tagged enum CustomOperationOutputSource")},
      {"[" + kSchemaText + "]", kNotContent,
       error("invalid length 1, expected struct CustomOperationOutputSpec with 2 elements")},
      {"[" + kSchemaText + "," + source + ",1]", kParsed, error("invalid length 3, expected fewer elements in array")},
      {R"({"schema":1,"source":)" + source + "}", kNotContent,
       error("invalid type: integer `1`, expected struct ValueSchema")},
  });
}

// ---------------------------------------------------------------- definition

TEST(CustomOperationDefinition, WholeDefinitionIsByteStableAndHashed) {
  expect_stable<CustomOperationDefinition>(kCustomOperationText);
  auto definition = json::from_json_text<CustomOperationDefinition>(kCustomOperationText);
  ASSERT_TRUE(definition) << definition.error().message();
  // The hash is compared with a fixed value, so a change in the written bytes, such as a reordered
  // field, fails here even if the definition still reads back correctly.
  EXPECT_EQ(custom_operation_content_hash(*definition), kCustomOperationHash);
  // Each input is a different spelling of the same definition and must come back as the fixture
  // text. The first has its keys reordered by a parse and dump. `Name` differs from `name` in
  // case, so it counts as an unknown member and is dropped. The `urn:uuid:` prefix and upper-case
  // digits of an id are normalised away, and a target given as a single-key map is written in its
  // plain form.
  expect_rows<CustomOperationDefinition>({
      {json::parse(kCustomOperationText)->dump(), kNotContent, kCustomOperationText},
      {with_member(with_member(kCustomOperationText, "Name", "1"), "extra", R"({"a":[null]})"), kNotContent,
       kCustomOperationText},
      {as_array(kCustomOperationText, kDefinitionKeys), kNotContent, kCustomOperationText},
      {with_member(kCustomOperationText, "id", R"("urn:uuid:7C9E6679-7425-40DE-944B-E07FC1F90AE7")"), kNotContent,
       kCustomOperationText},
      {with_member(kCustomOperationText, "target", R"({"device":null})"), kNotContent, kCustomOperationText},
  });
}

TEST(CustomOperationDefinition, MapsAreWrittenInKeyOrder) {
  // The input lists `b` before `a`, so a writer that kept input order would fail the check below.
  const std::string text = with_member(
      with_member(kCustomOperationText, "inputs", R"({"b":)" + kSchemaText + R"(,"a":)" + kSchemaText + "}"), "outputs",
      "{}");
  auto definition = json::from_json_text<CustomOperationDefinition>(text);
  ASSERT_TRUE(definition) << definition.error().message();
  const std::string out = json::to_json(*definition);
  EXPECT_NE(out.find(R"("inputs":{"a":)" + kSchemaText + R"(,"b":)"), std::string::npos) << out;
  // The trailing comma shows that an empty map is written as `{}` in its place, followed by the
  // next field, and not left out.
  EXPECT_NE(out.find(R"("outputs":{},)"), std::string::npos) << out;
}

TEST(CustomOperationDefinition, RefusesWithFixedMessages) {
  // The value is raw JSON text, so a string has to bring its own quotes, as in `R"("python")"`.
  auto set = [](std::string_view key, std::string_view value) { return with_member(kCustomOperationText, key, value); };
  std::vector<std::string_view> eleven = kDefinitionKeys;
  eleven.pop_back();
  // With both `outputs` and `name` absent, the error names `name`, the earlier field. The
  // duplicate `name` is reported even though `schema_version` and others are missing too. One
  // surplus array element gives two different errors depending on the path: a length error for a
  // parsed value and trailing characters for text.
  expect_rows<CustomOperationDefinition>({
      {without_member(kCustomOperationText, "outputs"), kNotContent, error("missing field `outputs`")},
      {without_member(without_member(kCustomOperationText, "outputs"), "name"), kNotContent,
       error("missing field `name`")},
      {R"({"name":"a","name":"b"})", kText, error("duplicate field `name`")},
      {as_array(kCustomOperationText, eleven), kNotContent,
       error("invalid length 11, expected struct CustomOperationDefinition with 12 elements")},
      {as_array(kCustomOperationText, kDefinitionKeys, "1"), kParsed,
       error("invalid length 13, expected fewer elements in array")},
      {as_array(kCustomOperationText, kDefinitionKeys, "1"), kText, error("trailing characters")},
      {set("version", "4294967296"), kNotContent, error("invalid value: integer `4294967296`, expected u32")},
      {set("version", "-1"), kNotContent, error("invalid value: integer `-1`, expected u32")},
      {set("version", "1.5"), kNotContent, error("invalid type: floating point `1.5`, expected u32")},
      {set("default_timeout_ms", R"("60000")"), kNotContent, error("invalid type: string \"60000\", expected u64")},
      {set("target", R"("Host")"), kNotContent, error("unknown variant `Host`, expected `host` or `device`")},
      {set("target", R"({"device":1})"), kNotContent, error("invalid type: integer `1`, expected unit")},
      {set("target", R"({"device":null,"host":null})"), kParsed,
       error("invalid value: map, expected map with a single key")},
      {set("interpreter", R"("python")"), kNotContent,
       error("unknown variant `python`, expected one of `shell`, `bash`, `python3`, `node`")},
      {set("id", "1"), kNotContent, error("invalid type: integer `1`, expected a formatted UUID string")},
      {"true", kNotContent, error("invalid type: boolean `true`, expected struct CustomOperationDefinition")},
  });
  // A zero time limit and a script reference read as any other value.
  auto zero = json::from_json_text<CustomOperationDefinition>(set("default_timeout_ms", "0"));
  ASSERT_TRUE(zero) << zero.error().message();
  // Zero stays zero; it is not replaced by the 60000 that a new definition starts with.
  EXPECT_EQ(zero->default_timeout_ms, 0u);
}

TEST(NewCustomOperationDefinition, DerivesTheOperationIdFromAFreshId) {
  const CustomOperationDefinition a = new_custom_operation_definition(" 名称 ");
  const CustomOperationDefinition b = new_custom_operation_definition(" 名称 ");
  // Both calls pass the same name, so the ids cannot be derived from it.
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.operation_id, b.operation_id);
  // The surrounding spaces survive: the name is neither trimmed nor otherwise changed.
  EXPECT_EQ(a.name, " 名称 ");
  std::string id = a.id.to_string();
  // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, which holds the UUID
  // version; 4 means a random UUID.
  EXPECT_EQ(id[14], '4');
  std::string simple = id;
  // Removing the four hyphens from the 36 characters leaves the 32 hex digits used in the
  // operation id.
  std::erase(simple, '-');
  EXPECT_EQ(a.operation_id, "custom." + simple);
  EXPECT_EQ(
      json::to_json(a),
      R"({"schema_version":18,"id":")" + id + R"(","operation_id":"custom.)" + simple +
          R"(","name":" 名称 ","description":"","version":1,"inputs":{},"outputs":{},"target":"host","interpreter":"shell","script":"","default_timeout_ms":60000})");
}

// ---------------------------------------------------------------- snapshots and assets

TEST(PublishedCustomOperationSnapshot, ReadsWritesAndRefuses) {
  expect_stable<PublishedCustomOperationSnapshot>(kCustomSnapshotText);
  auto snapshot = json::from_json_text<PublishedCustomOperationSnapshot>(kCustomSnapshotText);
  ASSERT_TRUE(snapshot);
  // The stored hash is the SHA-256 of the definition as the writer emits it, which ties the
  // snapshot to the writer's exact field order and formatting.
  EXPECT_EQ(sha256_hex(json::to_json(snapshot->definition)), snapshot->content_hash);

  const std::vector<std::string_view> keys = {"schema_version", "definition", "content_hash", "published_at"};
  // Readers carry a hash that does not match the definition unchanged.
  std::string mismatched = kCustomSnapshotText;
  // `replace` throws if `find` has no match, so the snapshot fixture must contain this exact hash
  // text.
  mismatched.replace(mismatched.find(kCustomOperationHash), kCustomOperationHash.size(), "x");
  // In the duplicate row the second `definition` is the number 1, yet the error is about the
  // duplicate and not the type, so the repeated key is refused before its value is judged. When
  // two fields are missing, the one earlier in field order is named.
  expect_rows<PublishedCustomOperationSnapshot>({
      {with_member(kCustomSnapshotText, "extra", "1"), kNotContent, kCustomSnapshotText},
      {as_array(kCustomSnapshotText, keys), kNotContent, kCustomSnapshotText},
      {mismatched, kNotContent, mismatched},
      {without_member(kCustomSnapshotText, "content_hash"), kNotContent, error("missing field `content_hash`")},
      {without_member(without_member(kCustomSnapshotText, "definition"), "published_at"), kNotContent,
       error("missing field `definition`")},
      {R"({"definition":)" + kCustomOperationText + R"(,"definition":1})", kText,
       error("duplicate field `definition`")},
      {as_array(kCustomSnapshotText, {"schema_version", "definition", "content_hash"}), kNotContent,
       error("invalid length 3, expected struct PublishedCustomOperationSnapshot with 4 elements")},
      {as_array(kCustomSnapshotText, keys, "1"), kParsed, error("invalid length 5, expected fewer elements in array")},
  });
}

// `latest` and `draft` are inserted as raw JSON, so "null" becomes a null and not a string. The
// versions array always holds the one snapshot fixture.
std::string custom_asset_text(std::string_view latest, std::string_view draft) {
  return R"({"id":")" + kCustomOperationId +
         R"(","operation_id":"custom.7c9e6679742540de944be07fc1f90ae7","name":"n","description":"","status":"published","latest_version":)" +
         std::string(latest) + R"(,"draft":)" + std::string(draft) + R"(,"versions":[)" + kCustomSnapshotText +
         R"(],"created_at":"c","updated_at":"u"})";
}

TEST(CustomOperationRecords, NamedReadersAndWritersMatchTheGenericOnes) {
  auto definition = deserialize_custom_operation_definition(kCustomOperationText);
  ASSERT_TRUE(definition) << definition.error().message();
  EXPECT_EQ(serialize_custom_operation_definition(*definition), kCustomOperationText);
  auto snapshot = deserialize_published_custom_operation_snapshot(kCustomSnapshotText);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(serialize_published_custom_operation_snapshot(*snapshot), kCustomSnapshotText);
  auto from_value = published_custom_operation_snapshot_from_json_value(*json::parse(kCustomSnapshotText));
  ASSERT_TRUE(from_value) << from_value.error().message();
  // Reading from text and reading from a parsed value must give equal snapshots.
  EXPECT_EQ(*from_value, *snapshot);
  EXPECT_EQ(published_custom_operation_snapshot_from_json_value(json::Value(nullptr)).error().text(),
            "invalid type: null, expected struct PublishedCustomOperationSnapshot");
}

TEST(CustomOperationAsset, ReadsWritesAndRefuses) {
  // `full` carries a version number and a whole draft definition; `none` has null for both
  // optional fields.
  const std::string full = custom_asset_text("3", kCustomOperationText);
  const std::string none = custom_asset_text("null", "null");
  expect_stable<CustomOperationAsset>(full);
  const std::vector<std::string_view> keys = {"id",         "operation_id",   "name",  "description",
                                              "status",     "latest_version", "draft", "versions",
                                              "created_at", "updated_at"};
  std::vector<std::string_view> nine = keys;
  nine.pop_back();
  // Leaving out `draft` and `latest_version` reads the same as null, and both are written back as
  // explicit nulls. The `system.x` row shows that the operation id is taken as given and not
  // checked against the id or the `custom.` prefix. A bad element in `versions` reports the error
  // of the snapshot reader.
  expect_rows<CustomOperationAsset>({
      {without_member(without_member(none, "draft"), "latest_version"), kNotContent, none},
      {as_array(none, keys), kNotContent, none},
      {with_member(none, "id", R"("7C9E6679-7425-40DE-944B-E07FC1F90AE7")"), kNotContent, none},
      {with_member(none, "operation_id", R"("system.x")"), kNotContent,
       [&] {
         std::string t = none;
         const std::string from = R"("operation_id":"custom.7c9e6679742540de944be07fc1f90ae7","name")";
         // `find` returns the first match, which is the asset's own operation id because that
         // field comes before `versions`; the nested snapshot stays as it was.
         t.replace(t.find(from), from.size(), R"("operation_id":"system.x","name")");
         return t;
       }()},
      {with_member(none, "latest_version", R"("3")"), kNotContent, error("invalid type: string \"3\", expected u32")},
      {as_array(none, nine), kNotContent,
       error("invalid length 9, expected struct CustomOperationAsset with 10 elements")},
      {with_member(none, "status", R"("Draft")"), kNotContent,
       error("unknown variant `Draft`, expected one of `draft`, `published`, `archived`")},
      {with_member(none, "versions", "[1]"), kNotContent,
       error("invalid type: integer `1`, expected struct PublishedCustomOperationSnapshot")},
  });
}

}  // namespace
}  // namespace vessamond::model
