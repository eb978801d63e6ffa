/*
 * Tests how `RuntimeCondition`, a variant told apart by its `type` tag, is read from JSON and
 * written back. The constants and small builders produce texts in the writer's member order, so
 * one string can serve both as input and as the expected output. The larger reading tests are
 * tables: each row gives a text, the set of input paths it holds for, and either the canonical
 * text or `error: ` and a message, and `run_rows` passes them to the shared checker. The order of
 * the alternatives runs through all of it, since `operator_rows`, the list of known tags in the
 * messages and the numeric tags must agree. The remaining tests cover copying and moving, pretty
 * text, the optional forms and the nesting limit.
 */
#include "vessamond/model/runtime_condition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using testing::kAll;
using testing::kAllPaths;
using testing::kContent;
using testing::kNotContent;
using testing::kParsed;
using testing::kText;
using testing::read_outcome;
using testing::Via;
using testing::via_name;

// Operands spelled with `source` before `key`, the order in which the writer emits them. Compact
// output is compared byte for byte with texts built from these, so swapping the two keys would
// break those comparisons.
const std::string L = R"({"source":"variable","key":"l"})";
const std::string R = R"({"source":"case_input","key":"r"})";
const std::string K = R"({"source":"variable","key":"k"})";
// Operands the operand reader refuses, and its messages for them.
const std::string BAD = R"({"source":"nope"})";
const std::string BAD_MSG =
    "unknown variant `nope`, expected one of `constant`, `scenario_input`, `case_input`, "
    "`variable`, `device_context`, `project_sf_state`, `project_feature`, `operation_output`, "
    "`case_output`, `case_conclusion`";
// Fails with a different message from `BAD`, so a row that holds both operands shows which of them
// was read first.
const std::string BAD2 = R"({"key":"x"})";
const std::string BAD2_MSG = "missing field `source`";

// Tail of the unknown tag message. The names stand in variant order, the same as in
// `operator_rows`, so a new alternative has to be added at the same place in both.
const std::string UNKNOWN_LIST =
    "expected one of `all`, `any`, `not`, `equals`, `not_equals`, `greater_than`, "
    "`greater_than_or_equal`, `less_than`, `less_than_or_equal`, `contains`, `not_contains`, "
    "`starts_with`, `ends_with`, `regex`, `regex_not_match`, `in_set`, `collection_contains`, "
    "`collection_contains_all`, `collection_contains_any`, `empty`, `not_empty`, `is_null`, "
    "`is_undefined`, `is_defined`, `boolean`";

// Adds the quotes but escapes nothing, so it suits only text without quotes, backslashes or
// control characters.
std::string q(std::string_view s) { return "\"" + std::string(s) + "\""; }

// ------------------------------------------------------------------ all 25 operators

struct OperatorRow {
  // Tag without quotes; the form builders add them.
  std::string tag;
  // The second string of each pair is raw JSON and is pasted as it is, so a string value must
  // already carry its quotes. The order matters twice: it is the order the writer emits, and in
  // the array form it is the only thing that tells the fields apart.
  std::vector<std::pair<std::string, std::string>> fields;  // key, JSON value, declared order
};

// A row's position is the variant index of its tag: `equals` is 3, `is_null` is 21 and `boolean`
// is 24. The first test compares the position with `index()`, so rows can't be sorted or
// regrouped.
std::vector<OperatorRow> operator_rows() {
  const std::string C = R"({"type":"is_null","value":)" + L + "}";
  // Several payloads are edge cases that must still read: empty lists, an empty `expected` text,
  // and the pattern `(`, which is not a valid regular expression and so shows that reading does
  // not check patterns. The `in_set` row lists the same operand twice, and since the output must
  // match the input, repeated entries have to be kept in their order.
  return {
      {"all", {{"conditions", "[" + C + "]"}}},
      {"any", {{"conditions", "[]"}}},
      {"not", {{"condition", C}}},
      {"equals", {{"left", L}, {"right", R}}},
      {"not_equals", {{"left", L}, {"right", R}}},
      {"greater_than", {{"left", L}, {"right", R}}},
      {"greater_than_or_equal", {{"left", L}, {"right", R}}},
      {"less_than", {{"left", L}, {"right", R}}},
      {"less_than_or_equal", {{"left", L}, {"right", R}}},
      {"contains", {{"value", L}, {"expected", R}}},
      {"not_contains", {{"value", L}, {"expected", R}}},
      {"starts_with", {{"value", L}, {"expected", q("release")}}},
      {"ends_with", {{"value", L}, {"expected", q("")}}},
      {"regex", {{"value", L}, {"pattern", q("^a")}}},
      {"regex_not_match", {{"value", L}, {"pattern", q("(")}}},
      {"in_set", {{"value", L}, {"set", "[" + L + "," + R + "," + L + "]"}}},
      {"collection_contains", {{"collection", K}, {"value", L}}},
      {"collection_contains_all", {{"collection", K}, {"values", "[]"}}},
      {"collection_contains_any", {{"collection", K}, {"values", "[" + R + "]"}}},
      {"empty", {{"value", L}}},
      {"not_empty", {{"value", L}}},
      {"is_null", {{"value", L}}},
      {"is_undefined", {{"value", L}}},
      {"is_defined", {{"value", L}}},
      {"boolean", {{"value", L}, {"expected", "false"}}},
  };
}

// With the tag first this is the canonical text that the compact writer must reproduce. With the
// tag last, as in `{"left":..,"right":..,"type":"equals"}`, the reader meets the whole payload
// before it knows which alternative the payload belongs to.
std::string object_form(const OperatorRow& row, bool tag_last) {
  std::string out = "{";
  if (!tag_last) out += R"("type":)" + q(row.tag);
  for (std::size_t i = 0; i < row.fields.size(); ++i) {
    // After a leading tag every field needs a comma; without one the first field directly follows
    // the brace.
    if (i > 0 || !tag_last) out += ",";
    out += q(row.fields[i].first) + ":" + row.fields[i].second;
  }
  // The fixed leading comma relies on the row having at least one field, which holds for every row
  // in the table.
  if (tag_last) out += R"(,"type":)" + q(row.tag);
  return out + "}";
}

// Drops the field names and keeps only the tag and the values, for example `["equals",L,R]`, so
// each value is assigned by its position.
std::string array_form(const OperatorRow& row) {
  std::string out = "[" + q(row.tag);
  for (const auto& f : row.fields) out += "," + f.second;
  return out + "]";
}

// Runs each row through every input path in three spellings: tag first, tag last and array.
// Whatever the spelling, the result must be the same alternative and must write back as the
// tag-first text.
TEST(RuntimeConditionOperators, EveryOperatorReadsOnEveryPathAndWritesBack) {
  const auto rows = operator_rows();
  // Stops the test if an alternative was added without a row here; the loop below would otherwise
  // pass without ever trying the new one.
  ASSERT_EQ(rows.size(), RuntimeCondition::kVariantCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const std::string canonical = object_form(row, false);
    for (Via via : kAllPaths) {
      for (const std::string& input : {canonical, object_form(row, true), array_form(row)}) {
        // The failing line is the same for all combinations, so the trace names the path and the
        // input text.
        SCOPED_TRACE(std::string(via_name(via)) + " " + input);
        auto r = testing::read_via<RuntimeCondition>(via, input);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->index(), i);
        EXPECT_EQ(runtime_condition_tag(*r), row.tag);
        // Declared inside the loop so that each input is compared against freshly written text.
        std::string compact;
        write_runtime_condition_json(*r, compact);
        EXPECT_EQ(compact, canonical);
      }
    }
  }
}

// The value tree sorts its keys while the text writers keep the declared order. The tree is
// therefore compared with a parse of the canonical text and not with the text itself; both it and
// the pretty text must then read back to an equal condition.
TEST(RuntimeConditionOperators, ValueTreeAndPrettyTextHoldTheSameMembers) {
  for (const auto& row : operator_rows()) {
    const std::string canonical = object_form(row, false);
    SCOPED_TRACE(canonical);
    auto c = runtime_condition_from_json_text(canonical);
    ASSERT_TRUE(c) << c.error().message();

    json::Value tree = runtime_condition_to_json_value(*c);
    ASSERT_TRUE(tree.is_object());
    EXPECT_EQ(tree.dump(), json::parse(canonical)->dump());  // keys in byte order
    // The tree is given away here, so the checks after this use only `c` and the new result.
    auto from_tree = runtime_condition_from_json_value(std::move(tree));
    ASSERT_TRUE(from_tree) << from_tree.error().message();
    EXPECT_EQ(*from_tree, *c);

    std::string pretty;
    write_runtime_condition_json_pretty(*c, pretty);
    auto from_pretty = runtime_condition_from_json_text(pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error().message();
    EXPECT_EQ(*from_pretty, *c);
  }
}

// A `Not` reaches its nested condition through a pointer-like member. If copying shared that
// object, the change made through `copy` would also show up in `original`.
TEST(RuntimeConditionOperators, CopiesAreDeep) {
  auto original = runtime_condition_from_json_text(
      R"({"type":"not","condition":{"type":"all","conditions":[{"type":"is_null","value":)" + L + "}]}}");
  ASSERT_TRUE(original);
  RuntimeCondition copy = *original;
  EXPECT_EQ(copy, *original);
  // The outer `get_if` needs no check of its own, because the text above fixes the outer
  // alternative as `not`. The inner pointer is asserted before it is used.
  auto* inner = copy.get_if<RuntimeCondition::Not>()->condition->get_if<RuntimeCondition::All>();
  ASSERT_NE(inner, nullptr);
  // Empties the list two levels down, inside the `all` within the `not`, so a copy that is deep
  // for just one level would also be caught.
  inner->conditions.clear();
  EXPECT_NE(copy, *original);
  // The inequality above shows only that the two differ. The text shows that it was the original
  // that stayed unchanged.
  std::string text;
  write_runtime_condition_json(*original, text);
  EXPECT_EQ(text, R"({"type":"not","condition":{"type":"all","conditions":[{"type":"is_null","value":)" + L + "}]}}");
  // Copy assignment onto a value that already holds a nested condition must replace the old
  // content, which copy construction does not exercise.
  copy = *original;
  EXPECT_EQ(copy, *original);
}

TEST(RuntimeConditionOperators, MovedFromNotStaysUsable) {
  auto original =
      runtime_condition_from_json_text(R"({"type":"not","condition":{"type":"is_null","value":)" + L + "}}");
  ASSERT_TRUE(original);
  RuntimeCondition moved = std::move(*original);
  // The moved-from `Not` holds no nested condition; it must still copy, compare
  // and write (as a `Not` of the default condition) rather than crash.
  RuntimeCondition copy = *original;  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(copy, *original);
  // `moved` took the nested `is_null` with it, while the copy of the moved-from value has nothing
  // nested, so the two must not compare equal.
  EXPECT_NE(copy, moved);
  std::string text;
  write_runtime_condition_json(copy, text);
  // The default condition shows up here as an `all` with an empty list.
  EXPECT_EQ(text, R"({"type":"not","condition":{"type":"all","conditions":[]}})");
  // The target is a `Not` without a nested condition, so the assignment has to create one and not
  // write through an absent object.
  copy = moved;
  EXPECT_EQ(copy, moved);
}

// ------------------------------------------------------------------ writers

TEST(RuntimeConditionWriters, CompactTextIsByteExact) {
  struct Row {
    RuntimeCondition condition;
    std::string expected;
  };
  // Pastes the key without escaping and dereferences the result unchecked, so it must be given a
  // plain key that forms valid JSON.
  auto var = [](std::string key) {
    return *json::from_json_text<RuntimeValueRef>(R"({"source":"variable","key":")" + key + R"("})");
  };
  const std::vector<Row> rows = {
      {RuntimeCondition::Equals{var("count"),
                                *json::from_json_text<RuntimeValueRef>(R"({"source":"case_input","key":"limit"})")},
       R"({"type":"equals","left":{"source":"variable","key":"count"},"right":{"source":"case_input","key":"limit"}})"},
      {RuntimeCondition::StartsWith{var("model"), "release"},
       R"({"type":"starts_with","value":{"source":"variable","key":"model"},"expected":"release"})"},
      {RuntimeCondition::Any{}, R"({"type":"any","conditions":[]})"},
      {RuntimeCondition::All{}, R"({"type":"all","conditions":[]})"},
      {RuntimeCondition::Not{RuntimeCondition(RuntimeCondition::IsNull{var("token")})},
       R"({"type":"not","condition":{"type":"is_null","value":{"source":"variable","key":"token"}}})"},
      {RuntimeCondition::Boolean{var("enabled"), false},
       R"({"type":"boolean","value":{"source":"variable","key":"enabled"},"expected":false})"},
      {RuntimeCondition::InSet{var("a"), {}}, R"({"type":"in_set","value":{"source":"variable","key":"a"},"set":[]})"},
      {RuntimeCondition::Regex{var("a"), "\"\\\n\x1f\xe4\xb8\xad"},
       R"({"type":"regex","value":{"source":"variable","key":"a"},"pattern":"\"\\\n\u001f中"})"},
  };
  for (const auto& row : rows) {
    std::string out;
    write_runtime_condition_json(row.condition, out);
    EXPECT_EQ(out, row.expected);
  }
}

TEST(RuntimeConditionWriters, ValueTreeListsMembersInKeyOrder) {
  // Each pair is a text in declared order and the same members in byte order of their keys. For
  // `contains` this moves `expected` ahead of `type`, and for `is_null` the two orders are the
  // same.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"type":"contains","value":)" + L + R"(,"expected":)" + R + "}",
       R"({"expected":)" + R + R"(,"type":"contains","value":)" + L + "}"},
      {R"({"type":"collection_contains_all","collection":)" + K + R"(,"values":[]})",
       R"({"collection":)" + K + R"(,"type":"collection_contains_all","values":[]})"},
      {R"({"type":"is_null","value":)" + L + "}", R"({"type":"is_null","value":)" + L + "}"},
      {R"({"type":"boolean","value":)" + L + R"(,"expected":true})",
       R"({"expected":true,"type":"boolean","value":)" + L + "}"},
  };
  for (const auto& [input, expected] : rows) {
    auto c = runtime_condition_from_json_text(input);
    ASSERT_TRUE(c) << c.error().message();
    // Operands are objects of their own and keep "key" before "source" there.
    EXPECT_EQ(runtime_condition_to_json_value(*c).dump(), json::parse(expected)->dump());
    // The comparison above sorts both sides, so it can't show the order by itself. The first 12
    // characters can: `{"expected":` is exactly 12 long and must come first in the dump. The whole
    // string can't be compared, because `expected` spells its operands with `source` first.
    EXPECT_TRUE(runtime_condition_to_json_value(*c).dump().starts_with(expected.substr(0, 12)));
  }
}

// Each level must indent two spaces deeper than the one around it, down to the operand object
// inside the third `not`.
TEST(RuntimeConditionWriters, PrettyTextIndentsNestedConditions) {
  auto c = runtime_condition_from_json_text(
      R"({"type":"not","condition":{"type":"not","condition":{"type":"not","condition":)"
      R"({"type":"is_defined","value":{"source":"variable","key":"x"}}}}})");
  ASSERT_TRUE(c) << c.error().message();
  std::string pretty;
  write_runtime_condition_json_pretty(*c, pretty);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"type\": \"not\",\n"
            "  \"condition\": {\n"
            "    \"type\": \"not\",\n"
            "    \"condition\": {\n"
            "      \"type\": \"not\",\n"
            "      \"condition\": {\n"
            "        \"type\": \"is_defined\",\n"
            "        \"value\": {\n"
            "          \"source\": \"variable\",\n"
            "          \"key\": \"x\"\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");

  // An empty list stays on one line as `[]`, with no line break between the brackets.
  auto any = runtime_condition_from_json_text(R"({"type":"any","conditions":[]})");
  ASSERT_TRUE(any);
  pretty.clear();
  write_runtime_condition_json_pretty(*any, pretty);
  EXPECT_EQ(pretty, "{\n  \"type\": \"any\",\n  \"conditions\": []\n}");

  // Inside an enclosing pretty writer the condition continues at its level.
  std::string enclosing;
  json::PrettySink sink(enclosing);
  sink.begin_object();
  sink.key("until");
  // The sink overload writes exactly one value after the key and leaves the enclosing object open.
  // The caller can go on with `next`, and only the caller closes the object.
  write_runtime_condition_json_pretty(*any, sink);
  sink.key("next");
  sink.null();
  sink.end_object();
  EXPECT_EQ(enclosing,
            "{\n  \"until\": {\n    \"type\": \"any\",\n    \"conditions\": []\n  },\n"
            "  \"next\": null\n}");
  std::string compact;
  json::CompactSink csink(compact);
  csink.begin_array();
  // Neither call writes a separator. The sink tracks the array and puts the comma between the two
  // conditions.
  write_runtime_condition_json(*any, csink);
  write_runtime_condition_json(*any, csink);
  csink.end_array();
  EXPECT_EQ(compact, R"([{"type":"any","conditions":[]},{"type":"any","conditions":[]}])");
}

// ------------------------------------------------------------------ reading: tag split

void run_rows(const std::vector<testing::ReadRow>& rows) { testing::expect_rows<RuntimeCondition>(rows); }

// Canonical text of an `equals` condition. The operands are pasted raw, so a refused operand can
// be put in as well.
std::string eq(const std::string& l, const std::string& r) {
  return R"({"type":"equals","left":)" + l + R"(,"right":)" + r + "}";
}

// Covers finding and decoding the tag, which happens before the payload is interpreted: a bad
// operand next to a missing or unknown tag must not hide the tag's own error.
TEST(RuntimeConditionReading, TagSplit) {
  const std::string E = eq(L, R);
  // The payload without braces or tag, so that a row can place any tag, or none, in front of it.
  const std::string EQ_LR = R"("left":)" + L + R"(,"right":)" + R;
  // A numeric tag counts from zero in `operator_rows` order, so 3 reads as `equals` and 24 as
  // `boolean`, and 25 is the first one out of range. The number is accepted only from buffered
  // content, and there -1 and 3.0 are still type errors. Tags are handled as they are met: `equal`
  // followed by `equals` reports the unknown name, while `equals` followed by 7 reports the
  // duplicate without looking at the 7.
  run_rows({
      {R"({"left":)" + L + R"(,"right":)" + R + R"(,"type":"equals"})", kAll, E},
      {"[\"equals\"," + L + "," + R + "]", kAll, E},
      {R"({"type":"Equals",)" + EQ_LR + "}", kAll, "error: unknown variant `Equals`, " + UNKNOWN_LIST},
      {R"({"type":"equals ",)" + EQ_LR + "}", kAll, "error: unknown variant `equals `, " + UNKNOWN_LIST},
      {R"({"type":"",)" + EQ_LR + "}", kAll, "error: unknown variant ``, " + UNKNOWN_LIST},
      {"{" + EQ_LR + "}", kAll, "error: missing field `type`"},
      {R"({"Type":"equals",)" + EQ_LR + "}", kAll, "error: missing field `type`"},
      {"[]", kAll, "error: missing field `type`"},
      {"{}", kAll, "error: missing field `type`"},
      // A doubled tag is visible only where the source keeps repeated keys.
      {R"({"type":"equals","type":"equals",)" + EQ_LR + "}", kText, "error: duplicate field `type`"},
      {R"({"type":"equals","type":"equals",)" + EQ_LR + "}", kContent, "error: duplicate field `type`"},
      {R"({"type":"equals","type":"equals",)" + EQ_LR + "}", kParsed, E},
      {R"({"type":"equals","type":7})", kText | kContent, "error: duplicate field `type`"},
      {R"({"type":"equal","type":"equals"})", kText | kContent, "error: unknown variant `equal`, " + UNKNOWN_LIST},
      // Variant indices only from buffered content.
      {R"({"type":3,)" + EQ_LR + "}", kNotContent, "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"type":3,)" + EQ_LR + "}", kContent, E},
      {"[3," + L + "," + R + "]", kNotContent, "error: invalid type: integer `3`, expected variant identifier"},
      {"[3," + L + "," + R + "]", kContent, E},
      {R"({"type":24,"value":)" + L + R"(,"expected":true})", kContent,
       R"({"type":"boolean","value":)" + L + R"(,"expected":true})"},
      {R"({"type":0,"conditions":[]})", kContent, R"({"type":"all","conditions":[]})"},
      {R"({"type":25})", kContent, "error: invalid value: integer `25`, expected variant index 0 <= i < 25"},
      {R"({"type":25})", kNotContent, "error: invalid type: integer `25`, expected variant identifier"},
      {R"({"type":-1})", kAll, "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":3.0})", kAll, "error: invalid type: floating point `3.0`, expected variant identifier"},
      {R"({"type":null})", kAll, "error: invalid type: null, expected variant identifier"},
      {R"({"type":["equals"]})", kAll, "error: invalid type: sequence, expected variant identifier"},
      {R"({"type":{}})", kAll, "error: invalid type: map, expected variant identifier"},
      {R"({"type":true})", kAll, "error: invalid type: boolean `true`, expected variant identifier"},
      // Neither object nor array.
      {"null", kAll, "error: invalid type: null, expected internally tagged enum RuntimeCondition"},
      {"true", kAll, "error: invalid type: boolean `true`, expected internally tagged enum RuntimeCondition"},
      {"42", kAll, "error: invalid type: integer `42`, expected internally tagged enum RuntimeCondition"},
      {"1.5", kAll,
       "error: invalid type: floating point `1.5`, expected internally tagged enum "
       "RuntimeCondition"},
      {R"("equals")", kAll,
       "error: invalid type: string \"equals\", expected internally tagged enum "
       "RuntimeCondition"},
      // Tag errors come before any payload error.
      {R"({"left":)" + BAD + R"(,"right":)" + R + "}", kAll, "error: missing field `type`"},
      {R"({"type":"equal","left":)" + BAD + "}", kAll, "error: unknown variant `equal`, " + UNKNOWN_LIST},
      {R"({"left":)" + BAD + R"(,"type":"nope"})", kAll, "error: unknown variant `nope`, " + UNKNOWN_LIST},
      // Escapes are decoded before the tag key and the tag are matched.
      {R"({"\u0074ype":"eq\u0075als",)" + EQ_LR + "}", kAll, E},
  });
}

// A nested condition follows the rules of buffered content whichever path the outer one came by. A
// nested `"type":3` is therefore accepted even from plain text, where the same tag at the top
// level is refused.
TEST(RuntimeConditionReading, NestedConditionsAcceptVariantIndices) {
  run_rows({
      {R"({"type":"not","condition":{"type":3,"left":)" + L + R"(,"right":)" + R + "}}", kAll,
       R"({"type":"not","condition":)" + eq(L, R) + "}"},
      {R"({"type":"not","condition":[3,)" + L + "," + R + "]}", kAll, R"({"type":"not","condition":)" + eq(L, R) + "}"},
      {R"({"type":"all","conditions":[{"type":21,"value":)" + L + "}]}", kAll,
       R"({"type":"all","conditions":[{"type":"is_null","value":)" + L + "}]}"},
      {R"({"type":"not","condition":{"type":25}})", kAll,
       "error: invalid value: integer `25`, expected variant index 0 <= i < 25"},
      {R"({"type":"not","condition":{"type":-1}})", kAll,
       "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":"not","condition":{"type":3.0}})", kAll,
       "error: invalid type: floating point `3.0`, expected variant identifier"},
  });
}

TEST(RuntimeConditionReading, TextErrorsCarryThePosition) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"null", "invalid type: null, expected internally tagged enum RuntimeCondition at line 1 column 4"},
      {R"({"type":"Equals"})", ""},
      {"{\n\"left\":1}", "missing field `type` at line 2 column 9"},
      {R"({"type":"equals","left":)" + L + "}", ""},
      {"{\"type\":\"is_null\",\"value\":1,\"value\":2}", ""},
  };
  for (const auto& [input, expected] : rows) {
    auto r = runtime_condition_from_json_text(input);
    // The error is read below, so the loop must stop if a text unexpectedly succeeds or its error
    // has no position.
    ASSERT_FALSE(r) << input;
    ASSERT_TRUE(r.error().position().has_value()) << input;
    // `text()` is the bare reason and `message()` adds the position to it, so rebuilding the one
    // from the other checks that they agree.
    EXPECT_EQ(r.error().message(), r.error().text() + " at line " + std::to_string(r.error().position()->line) +
                                       " column " + std::to_string(r.error().position()->column));
    if (!expected.empty()) {
      EXPECT_EQ(r.error().message(), expected);
    }
  }
  // Parsed values and buffered content carry none.
  for (Via via : {Via::Value, Via::Ipc, Via::Content}) {
    auto r = testing::read_via<RuntimeCondition>(via, R"({"type":"equals"})");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().position().has_value()) << via_name(via);
    // With no position to add, the message is the bare reason.
    EXPECT_EQ(r.error().message(), "missing field `left`");
  }
}

// ------------------------------------------------------------------ reading: payloads

TEST(RuntimeConditionReading, PayloadFieldsInObjectForm) {
  const std::string V = L;
  // `C1` and `C2` differ in their tag, so the row that lists both also shows that a list keeps its
  // order.
  const std::string C1 = R"({"type":"is_null","value":)" + V + "}";
  const std::string C2 = R"({"type":"is_defined","value":)" + V + "}";
  // Unknown keys are skipped, so a misspelled key such as `Left` surfaces as the missing field it
  // should have filled. Missing fields are reported only once all keys are read, the first in
  // declared order: a bare `equals` names `left`, and a refused `left` without any `right` gives
  // the operand's error. Lists stop at the first bad element, so in the `any` row the incomplete
  // `equals` is reported and the 7 behind it is not.
  run_rows({
      {R"({"type":"equals","right":)" + R + R"(,"left":)" + L + "}", kAll, eq(L, R)},
      {R"({"type":"equals","left":)" + L + R"(,"right":)" + R + R"(,"note":{"x":[1,2]}})", kAll, eq(L, R)},
      {R"({"type":"equals","value":)" + L + R"(,"left":)" + L + R"(,"right":)" + R + "}", kAll, eq(L, R)},
      {R"({"type":"equals","Left":)" + L + R"(,"right":)" + R + "}", kAll, "error: missing field `left`"},
      {R"({"type":"equals","left":)" + L + "}", kAll, "error: missing field `right`"},
      {R"({"type":"equals"})", kAll, "error: missing field `left`"},
      {R"({"type":"equals","left":)" + L + R"(,"left":7,"right":)" + R + "}", kText | kContent,
       "error: duplicate field `left`"},
      {R"({"type":"equals","left":)" + BAD + R"(,"right":)" + R + "}", kAll, "error: " + BAD_MSG},
      {R"({"type":"equals","left":)" + BAD + "}", kAll, "error: " + BAD_MSG},
      // Fields are read in the order their keys come: text keeps it, parsed values sort.
      {R"({"type":"equals","right":)" + BAD + R"(,"left":)" + BAD2 + "}", kText | kContent, "error: " + BAD_MSG},
      {R"({"type":"equals","right":)" + BAD + R"(,"left":)" + BAD2 + "}", kParsed, "error: " + BAD2_MSG},
      // Texts.
      {R"({"type":"regex","value":)" + V + R"(,"pattern":""})", kAll,
       R"({"type":"regex","value":)" + V + R"(,"pattern":""})"},
      {R"({"type":"regex","value":)" + V + R"(,"pattern":5})", kAll,
       "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"regex","value":)" + V + R"(,"pattern":null})", kAll, "error: invalid type: null, expected a string"},
      {R"({"type":"regex","value":)" + V + R"(,"expected":"a"})", kAll, "error: missing field `pattern`"},
      {R"({"type":"starts_with","value":)" + V + R"(,"pattern":"a"})", kAll, "error: missing field `expected`"},
      {R"({"type":"starts_with","value":)" + V + R"(,"expected":)" + R + "}", kAll,
       "error: invalid type: map, expected a string"},
      {R"({"type":"contains","value":)" + V + R"(,"expected":"ab"})", kAll,
       "error: invalid type: string \"ab\", expected internally tagged enum RuntimeValueRef"},
      // Operand lists.
      {R"({"type":"in_set","value":)" + V + R"(,"set":)" + L + "}", kAll,
       "error: invalid type: map, expected a sequence"},
      {R"({"type":"in_set","value":)" + V + R"(,"set":null})", kAll, "error: invalid type: null, expected a sequence"},
      {R"({"type":"in_set","value":)" + V + R"(,"set":[)" + L + "," + BAD + "," + R + "]}", kAll, "error: " + BAD_MSG},
      {R"({"type":"collection_contains","collection":)" + K + R"(,"values":)" + V + "}", kAll,
       "error: missing field `value`"},
      {R"({"type":"collection_contains_all","collection":)" + K + R"(,"value":[)" + L + "]}", kAll,
       "error: missing field `values`"},
      {R"({"type":"collection_contains_any"})", kAll, "error: missing field `collection`"},
      // Bools.
      {R"({"type":"boolean","value":)" + V + R"(,"expected":1})", kAll,
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"boolean","value":)" + V + R"(,"expected":"true"})", kAll,
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"boolean","value":)" + V + R"(,"expected":null})", kAll,
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"empty","values":)" + V + "}", kAll, "error: missing field `value`"},
      // Nested conditions.
      {R"({"type":"not","condition":)" + C1 + "}", kAll, R"({"type":"not","condition":)" + C1 + "}"},
      {R"({"type":"not","condition":["is_null",)" + V + "]}", kAll, R"({"type":"not","condition":)" + C1 + "}"},
      {R"({"type":"not","conditions":[)" + C1 + "]}", kAll, "error: missing field `condition`"},
      {R"({"type":"all","condition":)" + C1 + "}", kAll, "error: missing field `conditions`"},
      {R"({"type":"not","condition":{"type":"equals","left":)" + L + "}}", kAll, "error: missing field `right`"},
      {R"({"type":"not","condition":null})", kAll,
       "error: invalid type: null, expected internally tagged enum RuntimeCondition"},
      {R"({"type":"all","conditions":null})", kAll, "error: invalid type: null, expected a sequence"},
      {R"({"type":"any","conditions":)" + C1 + "}", kAll, "error: invalid type: map, expected a sequence"},
      {R"({"type":"any","conditions":[)" + C1 + R"(,{"type":"equals","left":)" + L + "},7]}", kAll,
       "error: missing field `right`"},
      {R"({"type":"all","conditions":[)" + C1 + "," + C2 + "]}", kAll,
       R"({"type":"all","conditions":[)" + C1 + "," + C2 + "]}"},
      {R"({"type":"all","conditions":[{"type":"not","condition":{"type":"any","conditions":[]}}]})", kAll,
       R"({"type":"all","conditions":[{"type":"not","condition":{"type":"any","conditions":[]}}]})"},
  });
}

TEST(RuntimeConditionReading, PayloadFieldsInArrayForm) {
  const std::string V = L;
  const std::string C1 = R"({"type":"is_null","value":)" + V + "}";
  // Lengths count the payload without the tag: `["equals"]` has length 0, and with two operands
  // and one extra item it is 3. A short array names the struct variant and a long one speaks of
  // the sequence. Elements are read before the count is judged, so `["equals",BAD]` gives the
  // operand's error and not length 1, and `["all",C1,C1]` fails on the first object, which is no
  // list, before the surplus one matters.
  run_rows({
      {R"(["equals"])", kAll,
       "error: invalid length 0, expected struct variant RuntimeCondition::Equals with 2 elements"},
      {"[\"equals\"," + L + "]", kAll,
       "error: invalid length 1, expected struct variant RuntimeCondition::Equals with 2 elements"},
      {"[\"equals\"," + L + "," + R + ",{\"x\":1}]", kAll, "error: invalid length 3, expected 2 elements in sequence"},
      {"[\"equals\"," + BAD + "]", kAll, "error: " + BAD_MSG},
      {"[\"less_than_or_equal\"," + L + "," + R + "]", kAll,
       R"({"type":"less_than_or_equal","left":)" + L + R"(,"right":)" + R + "}"},
      {"[\"greater_than\"," + L + "]", kAll,
       "error: invalid length 1, expected struct variant RuntimeCondition::GreaterThan with 2 "
       "elements"},
      {"[\"regex\"," + V + ",\"a\",\"b\"]", kAll, "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["ends_with",5,"a"])", kAll,
       "error: invalid type: integer `5`, expected internally tagged enum RuntimeValueRef"},
      {"[\"boolean\"," + V + ",true]", kAll, R"({"type":"boolean","value":)" + V + R"(,"expected":true})"},
      {"[\"boolean\"," + V + ",0]", kAll, "error: invalid type: integer `0`, expected a boolean"},
      {R"(["is_defined"])", kAll,
       "error: invalid length 0, expected struct variant RuntimeCondition::IsDefined with 1 "
       "element"},
      {"[\"is_defined\"," + V + ",null]", kAll, "error: invalid length 2, expected 1 element in sequence"},
      {R"(["not"])", kAll, "error: invalid length 0, expected struct variant RuntimeCondition::Not with 1 element"},
      {"[\"not\",[\"is_null\"," + V + "]]", kAll, R"({"type":"not","condition":)" + C1 + "}"},
      {"[\"all\",[" + C1 + ",[\"is_null\"," + V + "]]]", kAll,
       R"({"type":"all","conditions":[)" + C1 + "," + C1 + "]}"},
      {"[\"all\"," + C1 + "," + C1 + "]", kAll, "error: invalid type: map, expected a sequence"},
      {"[\"all\",[" + C1 + "],7]", kAll, "error: invalid length 2, expected 1 element in sequence"},
      {"[\"in_set\"," + V + ",[]]", kAll, R"({"type":"in_set","value":)" + V + R"(,"set":[]})"},
      {"[\"collection_contains\"," + K + "," + V + "]", kAll,
       R"({"type":"collection_contains","collection":)" + K + R"(,"value":)" + V + "}"},
  });
}

// ------------------------------------------------------------------ optional forms

TEST(RuntimeConditionReading, OptionalFormsTakeNullAsNone) {
  const std::string C = R"({"type":"is_null","value":)" + L + "}";
  // The spaces around `null` are accepted too.
  auto t = optional_runtime_condition_from_json_text(" null ");
  ASSERT_TRUE(t);
  // Two layers are checked: the outer result says that reading worked, the inner optional that
  // there was no condition.
  EXPECT_FALSE(t->has_value());
  auto tc = optional_runtime_condition_from_json_text(C);
  ASSERT_TRUE(tc);
  ASSERT_TRUE(tc->has_value());
  EXPECT_EQ((*tc)->index(), 21u);
  // A cut-off `null` is a syntax error with a position and must not pass as none.
  auto bad = optional_runtime_condition_from_json_text("nul");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().position().has_value());

  // A default `json::Value` counts as null.
  auto v = optional_runtime_condition_from_json_value(json::Value());
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->has_value());
  auto vs = optional_runtime_condition_from_json_value(json::Value("x"));
  ASSERT_FALSE(vs);
  // Anything other than null goes by the rules of the required form, down to the same message.
  EXPECT_EQ(vs.error().message(), "invalid type: string \"x\", expected internally tagged enum RuntimeCondition");

  auto c = optional_runtime_condition_from_buffered_content(json::Content());
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->has_value());
  // Needs no check of the intermediate result, because `C` is valid JSON.
  auto cc = optional_runtime_condition_from_buffered_content(std::move(*json::content_from_json_text(C)));
  ASSERT_TRUE(cc);
  EXPECT_TRUE(cc->has_value());

  // From a reader inside a larger text: each read stops just behind its value.
  const std::string stream = " null \n" + C + " [\"is_null\"," + L + "] nul";
  // The four reads below share this one source and each continues where the last one stopped, so
  // their order must match the order of the values in `stream`.
  json::TextSource src(stream);
  auto s1 = optional_runtime_condition_from_json_text(src);
  ASSERT_TRUE(s1);
  EXPECT_FALSE(s1->has_value());
  auto s2 = optional_runtime_condition_from_json_text(src);
  ASSERT_TRUE(s2 && s2->has_value());
  EXPECT_EQ((*s2)->index(), 21u);
  // The required form can follow an optional one on the same source. Its array spelling must give
  // a condition equal to the object spelling read just before.
  auto s3 = runtime_condition_from_json_text(src);
  ASSERT_TRUE(s3) << s3.error().message();
  EXPECT_EQ(*s3, **s2);
  auto s4 = optional_runtime_condition_from_json_text(src);
  ASSERT_FALSE(s4);
  ASSERT_TRUE(s4.error().position().has_value());
  EXPECT_EQ(s4.error().position()->line, 2);

  // The required forms refuse null.
  EXPECT_FALSE(runtime_condition_from_buffered_content(json::Content()));
  EXPECT_FALSE(runtime_condition_from_ipc_value(json::Value()));
}

// ------------------------------------------------------------------ nesting depth

std::string nested_nots(int depth) {
  // Wraps an `is_null` in `depth` conditions of type `not`, in canonical form, so the result can
  // be both the input and the expected output. A depth of 0 gives the bare `is_null`.
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"type":"not","condition":)";
  s += R"({"type":"is_null","value":)" + L + "}";
  for (int i = 0; i < depth; ++i) s += "}";
  return s;
}

TEST(RuntimeConditionNesting, DeepTextFailsCleanly) {
  // Each `not` adds one level; the innermost condition and its operand add two.
  auto ok = runtime_condition_from_json_text(nested_nots(125));  // 127 levels
  // 125 levels of `not` plus two make 127, the deepest text that is accepted. Writing it back must
  // also cope with that depth.
  ASSERT_TRUE(ok) << ok.error().message();
  std::string compact;
  write_runtime_condition_json(*ok, compact);
  EXPECT_EQ(compact, nested_nots(125));

  // 126 is the first depth refused, since 126 + 2 = 128. The 100000 case shows that reading stops
  // at the limit, because recursing to the bottom could exhaust the stack.
  for (int depth : {126, 1000, 100000}) {
    auto r = runtime_condition_from_json_text(nested_nots(depth));
    ASSERT_FALSE(r) << depth;
    // Compares `text()` because `message()` would also carry the position, which this check leaves
    // open.
    EXPECT_EQ(r.error().text(), "recursion limit exceeded") << depth;
    EXPECT_TRUE(r.error().position().has_value());
  }
  // The general parser refuses such depth as well, which is why the next test has to build its
  // deep tree in code.
  auto parsed = json::parse(nested_nots(1000));
  EXPECT_FALSE(parsed);
}

TEST(RuntimeConditionNesting, DeepValueTreeBuiltInCodeFailsCleanly) {
  // A value tree that no parser produced is not bounded by the parser's limit.
  json::Value v = *json::parse(R"({"type":"is_null","value":)" + L + "}");
  // Each pass moves the tree so far into a new `not` object, so nothing already built is copied.
  // The result has 3000 levels around the `is_null`, far beyond what the parser would let through.
  for (int i = 0; i < 3000; ++i) {
    json::Value::Object o;
    o.emplace("type", json::Value("not"));
    o.emplace("condition", std::move(v));
    v = json::Value(std::move(o));
  }
  auto r = runtime_condition_from_ipc_value(v);
  ASSERT_FALSE(r);
  // The condition reader needs a limit of its own for this. The message is the bare reason,
  // because a value tree has no text position to report.
  EXPECT_EQ(r.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace vessamond::model
