/*
 * Pins down the JSON behaviour of runtime values, of references to them, and of their maps, lists
 * and optional forms. Most tests are tables: check() feeds a row's input through
 * json::probe_outcome once per path letter and compares the resulting string, which holds either
 * the JSON written back or an "error:" message. One string therefore covers reading, writing and
 * failure. The paths differ in duplicate keys, numeric tags, key order and error positions, so an
 * input whose result depends on the path has a separate row for each result. Direct calls cover
 * the pretty writers, the number factory and the text readers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>

#include "vessamond/json/probe.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace json = vessamond::json;
using vessamond::model::RuntimeValue;
using vessamond::model::RuntimeValueMap;
using vessamond::model::RuntimeValueRef;
using vessamond::model::RuntimeValueRefList;
using vessamond::model::RuntimeValueRefMap;

namespace {

// input, paths ("tvic": text, owned value, IPC value, content), expected outcome. Rows that
// name the text path with others compare the message without its position.
struct Row {
  // JSON text given unchanged to the probe, also for the paths that do not read from text
  // directly.
  std::string input;
  // One character per path, so "tc" runs the row twice. The number of letters also decides whether
  // a text error keeps its position in the comparison.
  std::string_view paths;
  // Either the exact JSON written back or a full message starting with "error:". A row naming only
  // "t" must include the " at line L column C" ending; a row naming "t" with other letters must
  // leave it out.
  std::string expected;
};

// T cannot be deduced from the rows, so callers name it. The form goes to the probe unchanged and
// selects how a successfully read value is written back.
template <class T>
void check(std::span<const Row> rows, json::ProbeForm form = json::ProbeForm::Compact) {
  for (const Row& row : rows) {
    for (char p : row.paths) {
      std::string got = json::probe_outcome<T>(row.input, p, form);
      if (p == 't' && row.paths.size() > 1 && got.starts_with("error:")) got = got.substr(0, got.find(" at line "));
      // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; input and path are
      // printed because the failure line is the same for all rows.
      EXPECT_EQ(got, row.expected) << "input: " << row.input << "\npath: " << p;
    }
  }
}

// The order matters twice: the messages list the names in this order, and a numeric tag counts
// through it from zero. Tag 2 is thus `boolean`, and 7 is the first index out of range.
const std::string kSeven = "`undefined`, `null`, `boolean`, `number`, `string`, `list`, `object`";
// Same convention for references: counting from zero, 3 is `variable` and 9 is `case_conclusion`,
// while 10 is refused.
const std::string kTen =
    "`constant`, `scenario_input`, `case_input`, `variable`, `device_context`, `project_sf_state`, "
    "`project_feature`, `operation_output`, `case_output`, `case_conclusion`";

}  // namespace

// Each pair holds a value and its one compact text. The test checks writing directly, writing
// through a generic JSON value, and reading the text back on the four paths, so the compact form
// must survive a round trip unchanged.
TEST(RuntimeValue, WritesEveryVariant) {
  // Filled with "b" before "a" on purpose: the expected text has "a" first, so output follows key
  // order and not insertion order.
  RuntimeValueMap obj;
  obj.emplace("b", RuntimeValue::boolean(false));
  obj.emplace("a", RuntimeValue::string("x"));
  // number() returns a result that may be empty, hence the dereference; the inputs here are
  // finite. Numbers are doubles and keep a mark of that in the text: 3 is written as 3.0, -0.0
  // keeps its sign, and 2 to the power 64 appears in exponent form as 1.8446744073709552e+19.
  const std::pair<RuntimeValue, std::string_view> cases[] = {
      {RuntimeValue::undefined(), R"({"type":"undefined"})"},
      {RuntimeValue::null(), R"({"type":"null"})"},
      {RuntimeValue::boolean(true), R"({"type":"boolean","value":true})"},
      {*RuntimeValue::number(1.5), R"({"type":"number","value":1.5})"},
      {*RuntimeValue::number(3), R"({"type":"number","value":3.0})"},
      {RuntimeValue::string("on"), R"({"type":"string","value":"on"})"},
      {RuntimeValue::list({*RuntimeValue::number(1), RuntimeValue::null()}),
       R"({"type":"list","value":[{"type":"number","value":1.0},{"type":"null"}]})"},
      {RuntimeValue::object(obj),
       R"({"type":"object","value":{"a":{"type":"string","value":"x"},"b":{"type":"boolean","value":false}}})"},
      {RuntimeValue::list({}), R"({"type":"list","value":[]})"},
      {RuntimeValue::object({}), R"({"type":"object","value":{}})"},
      {*RuntimeValue::number(std::pow(2.0, 64)), R"({"type":"number","value":1.8446744073709552e+19})"},
      {*RuntimeValue::number(-0.0), R"({"type":"number","value":-0.0})"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(json::to_json(v), text);
    EXPECT_EQ(json::to_json(json::to_json_value(v)), text);  // "type" sorts before "value"
    for (char p : std::string_view("tvic")) EXPECT_EQ(json::probe_outcome<RuntimeValue>(std::string(text), p), text);
  }
  // Pretty output indents by two spaces per level, and a list element sits two levels below the
  // outer object: one for "value", one for the array.
  EXPECT_EQ(json::to_json_pretty(RuntimeValue::list({RuntimeValue::null()})),
            "{\n  \"type\": \"list\",\n  \"value\": [\n    {\n      \"type\": \"null\"\n    }\n  ]\n}");
}

// JSON has no spelling for NaN or infinity, so the factory yields an empty result for them and a
// number value always has a text form.
TEST(RuntimeValue, RefusesNumbersThatAreNotFinite) {
  EXPECT_FALSE(RuntimeValue::number(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(RuntimeValue::number(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(RuntimeValue::number(-std::numeric_limits<double>::infinity()));
  // A null payload is an error and does not turn into NaN or zero.
  EXPECT_EQ(json::probe_outcome<RuntimeValue>(R"({"type":"number","value":null})", 'v'),
            "error: invalid type: null, expected f64");
}

TEST(RuntimeValue, ReadsObjectAndArrayForms) {
  // Accepted spellings that are rewritten to the compact form: keys in either order, unknown keys
  // ignored, a [tag, payload] array, and a tag written as {"boolean":null}. A repeated key inside
  // an object payload keeps the last entry. Integers become doubles, so 9007199254740993, which is
  // 2 to the power 53 plus 1, comes back as 9007199254740992.0. A numeric tag works on the content
  // path alone: [2,true] is a boolean.
  const Row rows[] = {
      {R"({"type":"null","value":null})", "tvic", R"({"type":"null"})"},
      {R"({"value":null,"type":"null"})", "tvic", R"({"type":"null"})"},
      {R"(["null",null])", "tvic", R"({"type":"null"})"},
      {R"(["undefined",null])", "tvic", R"({"type":"undefined"})"},
      {R"({"value":2,"type":"number"})", "tvic", R"({"type":"number","value":2.0})"},
      {R"({"type":"string","value":"a","note":1})", "tvic", R"({"type":"string","value":"a"})"},
      {R"({"note":[1],"value":"a","type":"string"})", "tvic", R"({"type":"string","value":"a"})"},
      {R"({"type":{"boolean":null},"value":true})", "tvic", R"({"type":"boolean","value":true})"},
      {R"({"value":true,"type":{"boolean":null}})", "tvic", R"({"type":"boolean","value":true})"},
      {R"(["list",[{"type":"number","value":1},{"type":"string","value":"x"}]])", "tvic",
       R"({"type":"list","value":[{"type":"number","value":1.0},{"type":"string","value":"x"}]})"},
      {R"({"type":"object","value":{"b":{"type":"null"},"a":{"type":"undefined"}}})", "tvic",
       R"({"type":"object","value":{"a":{"type":"undefined"},"b":{"type":"null"}}})"},
      {R"({"type":"object","value":{"a":{"type":"null"},"a":{"type":"undefined"}}})", "tvic",
       R"({"type":"object","value":{"a":{"type":"undefined"}}})"},
      {R"({"type":"number","value":9007199254740993})", "tvic", R"({"type":"number","value":9007199254740992.0})"},
      {R"({"type":"number","value":1e16})", "tvic", R"({"type":"number","value":1e+16})"},
      {R"({"type":"number","value":0.000001})", "tvic", R"({"type":"number","value":1e-6})"},
      {R"({"type":"number","value":0.00001})", "tvic", R"({"type":"number","value":0.00001})"},
      {R"({"type":"number","value":-5})", "tvic", R"({"type":"number","value":-5.0})"},
      {R"([2,true])", "c", R"({"type":"boolean","value":true})"},
  };
  check<RuntimeValue>(rows);
}

TEST(RuntimeValue, Errors) {
  // Rows are split where the paths disagree. A repeated "value" is an error on "t" and "c", but on
  // "v" and "i" the later one wins and gives "b". Columns count from one: in
  // {"type":5,"value":true} the 5 stands at column 9, and a duplicate key is reported at its
  // closing quote, column 36 in the "value" row.
  const Row rows[] = {
      {"null", "tvic", "error: invalid type: null, expected adjacently tagged enum RuntimeValue"},
      {"5", "tvic", "error: invalid type: integer `5`, expected adjacently tagged enum RuntimeValue"},
      {R"("x")", "tvic", "error: invalid type: string \"x\", expected adjacently tagged enum RuntimeValue"},
      {R"({"type":"null","value":1})", "tvic",
       "error: invalid type: integer `1`, expected unit variant RuntimeValue::Null"},
      {R"(["undefined",false])", "tvic",
       "error: invalid type: boolean `false`, expected unit variant RuntimeValue::Undefined"},
      {R"(["null"])", "tvic", "error: invalid length 1, expected adjacently tagged enum RuntimeValue"},
      {"[]", "tvic", "error: invalid length 0, expected adjacently tagged enum RuntimeValue"},
      {R"({"type":"boolean"})", "tvic", "error: missing field `value`"},
      {"{}", "tvic", "error: missing field `type`"},
      {R"({"value":true})", "tvic", "error: missing field `type`"},
      {R"({"kind":"boolean","value":true})", "tvic", "error: missing field `type`"},
      {R"({"type":"number","value":"1"})", "tvic", "error: invalid type: string \"1\", expected f64"},
      {R"({"type":"boolean","value":"true"})", "tvic", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"string","value":1})", "tvic", "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"list","value":{}})", "tvic", "error: invalid type: map, expected a sequence"},
      {R"({"type":"object","value":[]})", "tvic", "error: invalid type: sequence, expected a map"},
      {R"({"type":"list","value":[1]})", "tvic",
       "error: invalid type: integer `1`, expected adjacently tagged enum RuntimeValue"},
      {R"({"type":"Number","value":1})", "tvic", "error: unknown variant `Number`, expected one of " + kSeven},
      {R"({"type":{"boolean":1},"value":true})", "tvic", "error: invalid type: integer `1`, expected unit"},
      {R"({"type":{"boolean":{}},"value":true})", "tvic", "error: invalid type: map, expected unit"},
      {R"({"type":{"number":{}},"value":2})", "tvic", "error: invalid type: map, expected unit"},
      {R"({"value":2,"type":{"number":{}}})", "tvic", "error: invalid type: map, expected unit"},
      {R"({"type":5,"value":true})", "vic", "error: invalid type: integer `5`, expected string or map"},
      {R"({"type":5,"value":true})", "t", "error: expected value at line 1 column 9"},
      {R"({"type":{},"value":true})", "vic", "error: invalid value: map, expected map with a single key"},
      {R"({"type":{},"value":true})", "t", "error: expected value at line 1 column 10"},
      {R"({"type":{"a":null,"b":null}})", "vic", "error: invalid value: map, expected map with a single key"},
      {R"([2,true])", "tvi", "error: invalid type: integer `2`, expected variant identifier"},
      {R"([7,true])", "c", "error: invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"([{"boolean":null},true])", "tvic", "error: invalid type: map, expected variant identifier"},
      {R"(["number",1,2])", "t", "error: trailing characters at line 1 column 13"},
      {R"(["number",1,2])", "vi", "error: invalid length 3, expected fewer elements in array"},
      {R"(["number",1,2])", "c", "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"string","value":"a","value":"b"})", "t", "error: duplicate field `value` at line 1 column 36"},
      {R"({"type":"string","value":"a","value":"b"})", "c", "error: duplicate field `value`"},
      {R"({"type":"string","value":"a","value":"b"})", "vi", R"({"type":"string","value":"b"})"},
      {R"({"value":"a","value":"b","type":"string"})", "tc", "error: duplicate field `value`"},
      {R"({"type":"null","type":"null"})", "tc", "error: duplicate field `type`"},
      {R"({"value":1,"type":"number","type":"number"})", "tc", "error: duplicate field `type`"},
      {R"({"type":"number","value":1,"type":"number"})", "tc", "error: duplicate field `type`"},
      {R"({"value":[1],"type":"list"})", "tvic",
       "error: invalid type: integer `1`, expected adjacently tagged enum RuntimeValue"},
      {R"({"value":[2,true],"type":"list"})", "tvi",
       "error: invalid type: integer `2`, expected adjacently tagged enum RuntimeValue"},
  };
  check<RuntimeValue>(rows);
}

// The same nested tag passes or fails by key order on the text path. With "value" first, [2,true]
// is held until the tag is known and then read as boolean by index 2; with "type" first it is read
// straight from the text, where a numeric tag is refused.
TEST(RuntimeValue, BufferedValueKeepsContentRulesForItsPayload) {
  // "value" before "type" is buffered, so a nested array tag may be a variant index there.
  const Row rows[] = {
      {R"({"value":[[2,true]],"type":"list"})", "tc", R"({"type":"list","value":[{"type":"boolean","value":true}]})"},
      // Parsed objects deliver "type" before "value", so nothing is buffered there.
      {R"({"value":[[2,true]],"type":"list"})", "vi", "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"type":"list","value":[[2,true]]})", "tvi", "error: invalid type: integer `2`, expected variant identifier"},
  };
  check<RuntimeValue>(rows);
}

// Each list opens an object and an array, and the innermost number opens one more object. So 63
// lists reach 2 * 63 + 1 = 127 levels and are read, while 64 lists reach 129 and hit the recursion
// limit.
TEST(RuntimeValue, NestingCountsTwoLevelsPerList) {
  auto nested = [](int lists) {
    // Repeats the opening text, puts one number in the middle, then closes as many times, so the
    // result is balanced for any count.
    std::string s;
    for (int i = 0; i < lists; ++i) s += R"({"type":"list","value":[)";
    s += R"({"type":"number","value":1})";
    for (int i = 0; i < lists; ++i) s += "]}";
    return s;
  };
  // The number is read as a double and written as 1.0, so that single digit is swapped in the
  // expected text. "1}" occurs only at the innermost number, because the other closing braces
  // follow a bracket.
  EXPECT_EQ(json::probe_outcome<RuntimeValue>(nested(63), 't'), nested(63).replace(nested(63).find("1}"), 1, "1.0"));
  // Only the start of the message is compared, which leaves the column free.
  EXPECT_TRUE(
      json::probe_outcome<RuntimeValue>(nested(64), 't').starts_with("error: recursion limit exceeded at line 1"));
  // Unknown keys are skipped without counting.
  std::string skipped = R"({"note":)" + std::string(300, '[') + std::string(300, ']') + R"(,"type":"null"})";
  // The 300 brackets go far beyond the depth refused above, yet the value is still read.
  EXPECT_EQ(json::probe_outcome<RuntimeValue>(skipped, 't'), R"({"type":"null"})");
}

// A bare null is the empty optional, while {"type":"null"} is a present value of the null variant.
// The two must stay distinct when written back. A cut-off "nul" is an error and not an empty
// optional.
TEST(RuntimeValue, OptionalForm) {
  const Row rows[] = {
      {"null", "tvic", "null"},
      {" null ", "t", "null"},
      {R"({"type":"null"})", "tvic", R"({"type":"null"})"},
      {R"({"type":"undefined"})", "tvic", R"({"type":"undefined"})"},
      {"nul", "t", "error: EOF while parsing a value at line 1 column 3"},
  };
  check<std::optional<RuntimeValue>>(rows);
}

TEST(RuntimeValue, TextReaderReadsOneValueWhereItStands) {
  // The text has a leading blank and more data after the value, as when a value is one part of a
  // larger text.
  json::TextSource s(R"( {"type":"boolean","value":true} ,1)");
  auto v = vessamond::model::runtime_value_from_json_text(s);
  // ASSERT stops the test here, since the next line dereferences the result.
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, RuntimeValue::boolean(true));
  // The source is left at the rest of the input, so a caller can go on reading from the comma.
  EXPECT_EQ(s.peek_byte(), ',');
  // The document reader, by contrast, requires the value to be the whole text. The object takes
  // columns 1 to 15 and a blank column 16, so the comma is reported at column 17.
  auto doc = vessamond::model::runtime_value_from_json_document(R"({"type":"null"} ,1)");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "trailing characters at line 1 column 17");
}

// The reference writer must use the depth of the sink it is given: its fields are indented by four
// spaces here, and its closing brace by two. If it started its own indentation at zero, nested
// output would be misaligned.
TEST(RuntimeValueRef, PrettyWriterNestsInsideAnEnclosingWriter) {
  std::string out;
  json::PrettySink k(out);
  k.begin_object();
  k.key("operand");
  // The key has to be written first, because this call supplies only the value that belongs to it.
  vessamond::model::write_runtime_value_ref_json_pretty(RuntimeValueRef(RuntimeValueRef::Variable{"count"}), k);
  k.end_object();
  EXPECT_EQ(out, "{\n  \"operand\": {\n    \"source\": \"variable\",\n    \"key\": \"count\"\n  }\n}");
}

TEST(RuntimeValueRef, ReadsEveryForm) {
  // The tag sits beside the fields in one object, and output puts "source" first whatever the
  // input order. In array form the tag is followed by the fields in their written order, so
  // ["case_output","call-1","result"] sets instance_id, then key. An empty key is accepted. A
  // constant may use a numeric tag inside its value on all four paths, but a numeric "source"
  // works on "c" alone.
  const Row rows[] = {
      {R"({"key":"retries","source":"variable"})", "tvic", R"({"source":"variable","key":"retries"})"},
      {R"({"source":"variable","key":"retries","note":"x"})", "tvic", R"({"source":"variable","key":"retries"})"},
      {R"(["case_output","call-1","result"])", "tvic",
       R"({"source":"case_output","instance_id":"call-1","key":"result"})"},
      {R"({"source":"constant","value":{"type":"undefined"}})", "tvic",
       R"({"source":"constant","value":{"type":"undefined"}})"},
      {R"({"source":"constant","value":[2,true]})", "tvic",
       R"({"source":"constant","value":{"type":"boolean","value":true}})"},
      {R"({"source":"project_sf_state","sf_id":"SF-12"})", "tvic", R"({"source":"project_sf_state","sf_id":"SF-12"})"},
      {R"({"key":"value","node_id":"read-prop","source":"operation_output"})", "tvic",
       R"({"source":"operation_output","node_id":"read-prop","key":"value"})"},
      {R"({"source":3,"key":"a"})", "c", R"({"source":"variable","key":"a"})"},
      {R"([9,"c","k"])", "c", R"({"source":"case_conclusion","instance_id":"c","key":"k"})"},
      {R"({"source":"scenario_input","key":""})", "tvic", R"({"source":"scenario_input","key":""})"},
  };
  check<RuntimeValueRef>(rows);
  // The Value form writes the keys in sorted order, so "source" moves from first to last compared
  // with the compact form.
  EXPECT_EQ(json::probe_outcome<RuntimeValueRef>(R"(["case_output","call-1","result"])", 'i', json::ProbeForm::Value),
            R"({"instance_id":"call-1","key":"result","source":"case_output"})");
}

TEST(RuntimeValueRef, Errors) {
  // Array lengths in these messages leave out the tag: ["case_output","call-1"] is reported as
  // length 1. On the text path a repeated "source" is caught at the end of the second key, column
  // 29, but a repeated "key" only at the closing brace, column 43. When both fields of a
  // case_output are absent, instance_id is the one named.
  const Row rows[] = {
      {R"(["case_output","call-1"])", "tvic",
       "error: invalid length 1, expected struct variant RuntimeValueRef::CaseOutput with 2 elements"},
      {R"(["variable","a","b"])", "tvic", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["case_output","a","b","c"])", "tvic", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["constant"])", "tvic",
       "error: invalid length 0, expected struct variant RuntimeValueRef::Constant with 1 element"},
      {R"({"source":"constant"})", "tvic", "error: missing field `value`"},
      {R"({"source":"constant","value":null})", "tvic",
       "error: invalid type: null, expected adjacently tagged enum RuntimeValue"},
      // The constant is read from buffered content on every path; its tag still takes null only.
      {R"({"source":"constant","value":{"type":{"number":{}},"value":2}})", "tvic",
       "error: invalid type: map, expected unit"},
      {R"({"source":"case_output","key":"k"})", "tvic", "error: missing field `instance_id`"},
      {R"({"source":"case_output"})", "tvic", "error: missing field `instance_id`"},
      {R"({"source":"Variable","key":"a"})", "tvic", "error: unknown variant `Variable`, expected one of " + kTen},
      {R"({"source":3,"key":"a"})", "tvi", "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"source":10,"key":"a"})", "c", "error: invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"({"source":-1,"key":"a"})", "tvic", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"source":1.5,"key":"a"})", "tvic", "error: invalid type: floating point `1.5`, expected variant identifier"},
      {R"({"source":true,"key":"a"})", "tvic", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"({"source":null,"key":"a"})", "tvic", "error: invalid type: null, expected variant identifier"},
      {R"({"source":["variable"],"key":"a"})", "tvic", "error: invalid type: sequence, expected variant identifier"},
      {R"({"source":"case_input","key":"a","key":"b"})", "t", "error: duplicate field `key` at line 1 column 43"},
      {R"({"source":"case_input","key":"a","key":"b"})", "c", "error: duplicate field `key`"},
      {R"({"source":"case_input","key":"a","key":"b"})", "vi", R"({"source":"case_input","key":"b"})"},
      {R"({"source":"variable","source":"variable","key":"a"})", "t",
       "error: duplicate field `source` at line 1 column 29"},
      {R"({"source":"project_sf_state","key":"SF-12"})", "tvic", "error: missing field `sf_id`"},
      {R"({"source":"variable","key":1})", "tvic", "error: invalid type: integer `1`, expected a string"},
      {R"("variable")", "tvic",
       "error: invalid type: string \"variable\", expected internally tagged enum RuntimeValueRef"},
      {"null", "tvic", "error: invalid type: null, expected internally tagged enum RuntimeValueRef"},
      {"{}", "tvic", "error: missing field `source`"},
      {"[]", "tvic", "error: missing field `source`"},
  };
  check<RuntimeValueRef>(rows);
}

TEST(NamedMaps, KeyOrderRepeatsAndErrors) {
  // With two bad entries, the path decides which error is seen. "v" and "i" go through keys in
  // sorted order and report "a", while "t" and "c" follow the input and report "z". A repeated
  // name keeps the last entry.
  const Row refs[] = {
      {"{}", "tvic", "{}"},
      {R"({"path":{"source":"operation_output","node_id":"op1","key":"file"},"device":{"source":"scenario_input","key":"serial"}})",
       "tvic",
       R"({"device":{"source":"scenario_input","key":"serial"},"path":{"source":"operation_output","node_id":"op1","key":"file"}})"},
      {R"({"a":{"source":"variable","key":"x"},"a":{"source":"variable","key":"y"}})", "tvic",
       R"({"a":{"source":"variable","key":"y"}})"},
      {R"({"z":{"source":"nope"},"a":{"source":"alsobad"}})", "vi",
       "error: unknown variant `alsobad`, expected one of " + kTen},
      {R"({"z":{"source":"nope"},"a":{"source":"alsobad"}})", "t",
       "error: unknown variant `nope`, expected one of " + kTen + " at line 1 column 21"},
      {R"({"z":{"source":"nope"},"a":{"source":"alsobad"}})", "c",
       "error: unknown variant `nope`, expected one of " + kTen},
      {"null", "tvic", "error: invalid type: null, expected a map"},
      {"[]", "tvic", "error: invalid type: sequence, expected a map"},
      {R"({"a":{"source":3,"key":"x"}})", "tvi", "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"a":{"source":3,"key":"x"}})", "c", R"({"a":{"source":"variable","key":"x"}})"},
  };
  check<RuntimeValueRefMap>(refs);
  // Keys sort by their bytes, with no regard to language or numeric value: the empty key is first,
  // "B" comes before "a", "k10" before "k2", and the two-byte UTF-8 key is last. Ordinary string
  // literals are used because raw ones would not interpret the \x escapes.
  const Row values[] = {
      {"{\"b\":{\"type\":\"null\"},\"a\":{\"type\":\"null\"},\"B\":{\"type\":\"null\"},\"\xc3\xa4\":{\"type\":\"null\"}"
       ",\"\":{\"type\":\"null\"},"
       "\"k10\":{\"type\":\"null\"},\"k2\":{\"type\":\"null\"}}",
       "tvic",
       "{\"\":{\"type\":\"null\"},\"B\":{\"type\":\"null\"},\"a\":{\"type\":\"null\"},\"b\":{\"type\":\"null\"},"
       "\"k10\":{\"type\":\"null\"},\"k2\":{\"type\":\"null\"},\"\xc3\xa4\":{\"type\":\"null\"}}"},
      {R"({"x":1})", "tvic", "error: invalid type: integer `1`, expected adjacently tagged enum RuntimeValue"},
  };
  check<RuntimeValueMap>(values);
  // Unlike the maps, a list keeps equal elements: two identical references go in and two come out.
  const Row lists[] = {
      {"[]", "tvic", "[]"},
      {R"([{"source":"variable","key":"a"},{"source":"variable","key":"a"}])", "tvic",
       R"([{"source":"variable","key":"a"},{"source":"variable","key":"a"}])"},
      {"{}", "tvic", "error: invalid type: map, expected a sequence"},
  };
  check<RuntimeValueRefList>(lists);
  // As with optional values, null stands for no reference, although a plain RuntimeValueRef
  // refuses null with a type error.
  const Row optional[] = {
      {"null", "tvic", "null"},
      {R"({"source":"variable","key":"a"})", "tvic", R"({"source":"variable","key":"a"})"},
  };
  check<std::optional<RuntimeValueRef>>(optional);
}
