/*
 * Checks the readers and writers of the compact case format with tables of JSON texts. Each row
 * names a reader, gives an input and states the exact text expected back, which is either the
 * record written out again or an error message. run parses the input, finds the reader by name in
 * readers() and returns a string, so a single comparison covers success and failure for every
 * record type. A round trip of a whole document and a check of the evidence vocabulary stand
 * beside the tables.
 */
#include "vessamond/ai/compact_case.hpp"

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace vessamond::ai {
namespace {

// Reads a JSON text with the named reader and writes the record back, or gives "error: ...".
using Reader = std::function<std::string(const json::Value&)>;

// Hides the record type behind a function from JSON to text, which lets readers of different types
// share one map. T is given by the caller, while F and W are deduced from the functions passed in.
template <class T, class F, class W>
Reader reader(F read, W write) {
  // Captures by value, because the returned function outlives this call and is kept in the static
  // map.
  return [read, write](const json::Value& v) -> std::string {
    auto r = read(v);
    if (!r) return "error: " + r.error();
    std::string out;
    // The writer appends to the string it is given, so the text has to start out empty.
    write(*r, out);
    return out;
  };
}

// Does the same for records that are written through json::to_json instead of a write function of
// their own.
template <class T, class F>
Reader plain_reader(F read) {
  return [read](const json::Value& v) -> std::string {
    auto r = read(v);
    if (!r) return "error: " + r.error();
    return json::to_json(*r);
  };
}

// Maps the short names in the tables to readers. A new record type needs an entry here before a
// row can use it.
const std::map<std::string, Reader>& readers() {
  // Built on the first call and shared by all tests afterwards; the entries hold no state between
  // rows.
  static const std::map<std::string, Reader> r = {
      {"case", reader<CompactCaseSpec>(deserialize_compact_case_spec, write_compact_case_spec_json)},
      {"docs",
       reader<CompactCaseDocumentation>(deserialize_compact_case_documentation, write_compact_case_documentation_json)},
      {"op", plain_reader<CompactOperationNode>(deserialize_compact_operation_node)},
      {"wait", plain_reader<CompactWaitNode>(deserialize_compact_wait_node)},
      {"cond_node", plain_reader<CompactConditionNode>(deserialize_compact_condition_node)},
      {"conclusion", plain_reader<CompactConclusionNode>(deserialize_compact_conclusion_node)},
      {"cleanup", reader<CompactCleanupStep>(deserialize_compact_cleanup_step, write_compact_cleanup_step_json)},
      {"policy", plain_reader<CompactRetryPolicy>(deserialize_compact_retry_policy)},
      {"node", reader<CompactNode>(deserialize_compact_node, write_compact_node_json)},
      {"link", reader<CompactLink>(deserialize_compact_link, write_compact_link_json)},
      {"retry", reader<CompactRetry>(deserialize_compact_retry, write_compact_retry_json)},
      {"until", plain_reader<CompactRetryUntil>(deserialize_compact_retry_until)},
      {"cond", reader<CompactCondition>(deserialize_compact_condition, write_compact_condition_json)},
  };
  return r;
}

// One row of a table. The pointers refer to string literals, so rows can be copied and kept
// freely.
struct Case {
  const char* reader;
  const char* input;
  // Compared as a whole, so key order, number format and the wording of messages are all part of
  // the expectation.
  const char* expected;  // written form, or "error: <message>"
};

std::string run(const Case& c) {
  auto v = json::parse(c.input);
  // Has a prefix of its own, so a typing mistake in a row's JSON can't pass for the reader's
  // "error: ..." message.
  if (!v) return "parse error: " + v.error().message();
  // at() throws for a name that is not in the map, so a misspelt reader name fails the test
  // instead of skipping the row.
  return readers().at(c.reader)(*v);
}

// Records may be written as objects or as arrays in field order: ["o_a","x"] is an operation with
// the defaults for "in" and "retry" filled in. Written output has a fixed field order, while the
// keys inside "in" are sorted, and 1E2 comes back as 100.0 because it stays a floating-point
// number. Limits are probed one step outside: 4294967296 is 2^32, one more than u32 holds. The
// same bad policy gives a precise message through "policy" but only the general "did not match any
// variant" through "retry", which tries several forms.
const Case kRecordCases[] = {
    // links: alternatives by keys
    {"link", R"({"f":"start","t":"o_a"})", R"({"f":"start","t":"o_a"})"},
    {"link", R"({"t":"o_b","f":"c_a","b":"t"})", R"({"f":"c_a","t":"o_b","b":"t"})"},
    {"link", R"({"f":"c_a","t":"o_b","b":"x"})", "error: data did not match any variant of untagged enum CompactLink"},
    {"link", R"({"f":"c_a","t":"o_b","b":true})", "error: data did not match any variant of untagged enum CompactLink"},
    {"link", R"({"f":"start"})", "error: data did not match any variant of untagged enum CompactLink"},
    {"link", R"(["start","o_a"])", R"({"f":"start","t":"o_a"})"},
    {"link", R"(["c_a","o_a","f"])", R"({"f":"c_a","t":"o_a","b":"f"})"},
    {"link", R"({"f":"c_a","t":"o_b","b":{"t":null}})", R"({"f":"c_a","t":"o_b","b":"t"})"},
    // operation nodes and their defaults
    {"op", R"({"id":"o_a","op":"shell.execute"})", R"({"id":"o_a","op":"shell.execute","in":{},"retry":"none"})"},
    {"op", R"(["o_a","x"])", R"({"id":"o_a","op":"x","in":{},"retry":"none"})"},
    {"op", R"(["o_a"])", "error: invalid length 1, expected struct CompactOperationNode with 4 elements"},
    {"op", R"(["o_a","x",{},"none",1])", "error: invalid length 5, expected fewer elements in array"},
    {"op", R"({"id":"o_a","op":"x","wait":1})",
     "error: unknown field `wait`, expected one of `id`, `op`, `in`, `retry`"},
    {"op", R"({"id":"o_a","op":"x","retry":null})",
     "error: data did not match any variant of untagged enum CompactRetry"},
    {"op", R"({"id":"o_a","op":"x","retry":"None"})",
     "error: data did not match any variant of untagged enum CompactRetry"},
    {"op", R"({"id":"o_a","op":"x","retry":{"none":null}})", R"({"id":"o_a","op":"x","in":{},"retry":"none"})"},
    {"op", R"({"id":"o_a","op":"x","retry":{"none":{}}})",
     "error: data did not match any variant of untagged enum CompactRetry"},
    {"op", R"({"id":"o_a","op":"x","in":null})", "error: invalid type: unit value, expected a map"},
    {"op", R"({"id":"o_a","op":"x","in":{"z":1E2,"a":100,"m":{"y":[1,-2,"\u0001/é"],"b":null}}})",
     R"({"id":"o_a","op":"x","in":{"a":100,"m":{"b":null,"y":[1,-2,"\u0001/é"]},"z":100.0},"retry":"none"})"},
    {"op", R"({"op":"x","id":"o_a","op":"y"})", R"({"id":"o_a","op":"y","in":{},"retry":"none"})"},
    {"op", R"({"op":"x"})", "error: missing field `id`"},
    {"op", R"("o_a")", "error: invalid type: string \"o_a\", expected struct CompactOperationNode"},
    {"op", R"({"id":5,"op":"x"})", "error: invalid type: integer `5`, expected a string"},
    // retry policies
    {"policy", R"({"max_attempts":3,"interval_ms":10,"backoff_multiplier":2,"until":"success"})",
     R"({"max_attempts":3,"interval_ms":10,"backoff_multiplier":2.0,"until":"success"})"},
    {"policy", R"({"max_attempts":4294967296,"interval_ms":10,"backoff_multiplier":2,"until":"success"})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"policy", R"({"max_attempts":2.0,"interval_ms":10,"backoff_multiplier":2,"until":"success"})",
     "error: invalid type: floating point `2.0`, expected u32"},
    {"policy", R"({"max_attempts":3,"interval_ms":10,"backoff_multiplier":2})", "error: missing field `until`"},
    {"policy", R"({"max_attempts":3,"interval_ms":-1,"backoff_multiplier":2,"until":"success"})",
     "error: invalid value: integer `-1`, expected u64"},
    {"retry", R"({"max_attempts":4294967296,"interval_ms":10,"backoff_multiplier":2,"until":"success"})",
     "error: data did not match any variant of untagged enum CompactRetry"},
    {"retry", R"({"max_attempts":3,"interval_ms":10,"backoff_multiplier":2})",
     "error: data did not match any variant of untagged enum CompactRetry"},
    {"retry", R"({"max_attempts":3,"interval_ms":10,"backoff_multiplier":1.5,"until":{"op":"defined","a":"$o_a.x"}})",
     R"({"max_attempts":3,"interval_ms":10,"backoff_multiplier":1.5,"until":{"op":"defined","a":"$o_a.x"}})"},
    {"until", R"("success")", R"("success")"},
    {"until", R"("failure")", "error: data did not match any variant of untagged enum CompactRetryUntil"},
    {"until", R"([19,"$o_a.x"])", R"({"op":"empty","a":"$o_a.x"})"},
    // waits
    {"wait", R"({"id":"w_a","wait":1000.0})", "error: invalid type: floating point `1000.0`, expected u64"},
    {"wait", R"({"id":"w_a","wait":-5})", "error: invalid value: integer `-5`, expected u64"},
    {"wait", R"({"id":"w_a","wait":0})", R"({"id":"w_a","wait":0})"},
    {"wait", R"(["w_a"])", "error: invalid length 1, expected struct CompactWaitNode with 2 elements"},
    // conclusions: names
    {"conclusion", R"({"id":"r_a","result":"pass","summary":"s"})",
     "error: unknown variant `pass`, expected one of `PASS`, `FAIL`, `BLOCKED`, `NOT_APPLICABLE`, `ERROR`, `WARNING`"},
    {"conclusion", R"({"id":"r_a","result":{"PASS":null},"summary":"s"})",
     R"({"id":"r_a","result":"PASS","summary":"s"})"},
    {"conclusion", R"({"id":"r_a","result":{"PASS":null,"FAIL":null},"summary":"s"})",
     "error: invalid value: map, expected map with a single key"},
    {"conclusion", R"({"id":"r_a","result":5,"summary":"s"})",
     "error: invalid type: integer `5`, expected string or map"},
    {"conclusion", R"({"id":"r_a","result":{"PASS":{}},"summary":"s"})", "error: invalid type: map, expected unit"},
    {"conclusion", R"(["r_a","FAIL"])",
     "error: invalid length 2, expected struct CompactConclusionNode with 3 elements"},
    // documentation
    {"docs", R"(["p","q","m","c"])", R"({"purpose":"p","preparation":"q","method":"m","common_issues":"c"})"},
    {"docs", R"({"purpose":"p"})", "error: missing field `preparation`"},
    // condition nodes
    {"cond_node", R"({"id":"c_a","if":{"op":3,"a":1,"b":1}})",
     "error: invalid type: integer `3`, expected variant identifier"},
    {"cond_node", R"({"id":"c_a","if":"success"})",
     "error: invalid type: string \"success\", expected internally tagged enum CompactCondition"},
    {"cond_node", R"({"id":"c_a","if":{"op":"eq","a":1,"b":2},"result":"PASS"})",
     "error: unknown field `result`, expected `id` or `if`"},
    // nodes
    {"node", R"({"id":"w_a","wait":5})", R"({"id":"w_a","wait":5})"},
    {"node", R"({"id":"c_a","if":{"b":2,"a":1,"op":"eq"}})", R"({"id":"c_a","if":{"op":"eq","a":1,"b":2}})"},
    {"node", R"({"id":"x"})", "error: data did not match any variant of untagged enum CompactNode"},
};

// The array form puts the operator first and doesn't count it as an operand, so ["eq",1] is
// reported as length 1. An operator given by number is refused at the top level but accepted in a
// nested condition, counting from 0 in the order the error message lists them: 3 is "eq", 24 is
// "bool" and 25 is out of range. An unknown key is reported ahead of a missing one, as
// {"op":"eq","c":1} shows, and within "args" the first bad element decides the message. Of two
// equal keys the last one counts.
const Case kConditionCases[] = {
    {"cond", R"({"b":2,"a":1,"op":"eq"})", R"({"op":"eq","a":1,"b":2})"},
    {"cond", R"(["eq","$o_read.value",1])", R"({"op":"eq","a":"$o_read.value","b":1})"},
    {"cond", R"(["eq",1])",
     "error: invalid length 1, expected struct variant CompactCondition::Equals with 2 elements"},
    {"cond", R"(["empty",1,2])", "error: invalid length 2, expected 1 element in sequence"},
    {"cond", R"(["not"])", "error: invalid length 0, expected struct variant CompactCondition::Not with 1 element"},
    {"cond", R"([])", "error: missing field `op`"},
    {"cond", R"({"op":"eq","a":1})", "error: missing field `b`"},
    {"cond", R"({"op":"eq"})", "error: missing field `a`"},
    {"cond", R"({"a":1,"b":2})", "error: missing field `op`"},
    {"cond", R"({"op":"eq","a":1,"b":2,"c":3})", "error: unknown field `c`, expected `a` or `b`"},
    {"cond", R"({"op":"not","a":{"op":"defined","a":1},"b":1})", "error: unknown field `b`, expected `a`"},
    {"cond", R"({"op":"all","a":1})", "error: unknown field `a`, expected `args`"},
    {"cond", R"({"op":"eq","c":1})", "error: unknown field `c`, expected `a` or `b`"},
    {"cond", R"({"op":"empty","a":"$o_x.value","b":1})", "error: unknown field `b`, expected `a`"},
    {"cond", R"({"a":"$o_x.value","op":"empty"})", R"({"op":"empty","a":"$o_x.value"})"},
    {"cond", R"({"op":"contains","a":1,"b":2})",
     "error: unknown variant `contains`, expected one of `all`, `any`, `not`, `eq`, `ne`, `gt`, `gte`, `lt`, `lte`, "
     "`has`, `not_has`, `starts`, `ends`, `regex`, `not_regex`, `in`, `collection_contains`, "
     "`collection_contains_all`, `collection_contains_any`, `empty`, `not_empty`, `null`, `undefined`, `defined`, "
     "`bool`"},
    {"cond", R"({"op":3,"a":1,"b":1})", "error: invalid type: integer `3`, expected variant identifier"},
    {"cond", R"({"op":"not","a":{"op":3,"a":1,"b":1}})", R"({"op":"not","a":{"op":"eq","a":1,"b":1}})"},
    {"cond", R"({"op":"not","a":{"op":25,"a":1,"b":1}})",
     "error: invalid value: integer `25`, expected variant index 0 <= i < 25"},
    {"cond", R"({"op":"any","args":[{"op":24,"a":1,"b":true}]})",
     R"({"op":"any","args":[{"op":"bool","a":1,"b":true}]})"},
    {"cond", R"({"op":"regex","a":"$o_read.stdout","b":5})", "error: invalid type: integer `5`, expected a string"},
    {"cond", R"({"op":"in","a":1,"b":2})", "error: invalid type: integer `2`, expected a sequence"},
    {"cond", R"({"op":"starts","a":1,"b":null})", "error: invalid type: unit value, expected a string"},
    {"cond", R"({"op":"bool","a":1,"b":"true"})", "error: invalid type: string \"true\", expected a boolean"},
    {"cond", R"({"op":"all","args":{}})", "error: invalid type: map, expected a sequence"},
    {"cond", R"({"op":"all","args":[{"op":"eq","a":1},{"op":"x"}]})", "error: missing field `b`"},
    {"cond", R"({"op":"all","args":[]})", R"({"op":"all","args":[]})"},
    {"cond", R"(true)", "error: invalid type: boolean `true`, expected internally tagged enum CompactCondition"},
    {"cond", R"(null)", "error: invalid type: unit value, expected internally tagged enum CompactCondition"},
    {"cond", R"({"op":"eq","op":"ne","a":1,"b":2})", R"({"op":"ne","a":1,"b":2})"},
    {"cond", R"({"op":"in","a":"$o_probe.value","b":["$o_read.value","$$x",1.5]})",
     R"({"op":"in","a":"$o_probe.value","b":["$o_read.value","$$x",1.5]})"},
    {"cond", R"({"op":"eq","a":"q\"\\\b\t\n\f\r\u001f","b":{"z":1,"a":2}})",
     R"({"op":"eq","a":"q\"\\\b\t\n\f\r\u001f","b":{"a":2,"z":1}})"},
};

TEST(CompactCaseReaders, RecordTable) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all the failing rows. The
  // reader name is printed because the same input can appear under different readers.
  for (const auto& c : kRecordCases) EXPECT_EQ(run(c), c.expected) << c.reader << " " << c.input;
}

TEST(CompactCaseReaders, ConditionTable) {
  // All the rows use the "cond" reader, so the input alone identifies a failing one.
  for (const auto& c : kConditionCases) EXPECT_EQ(run(c), c.expected) << c.input;
}

// A small document with an operation, a condition and a conclusion. No link leads from o_a to c_b
// and c_b has no "f" branch, yet it is read without error: the readers check the shape of the
// records, not whether the graph is complete.
constexpr const char* kDocument =
    R"({"name":"N","about":"A","docs":{"purpose":"p","preparation":"q","method":"m","common_issues":"c"},)"
    R"("nodes":[{"id":"o_a","op":"x","in":{"k":"v"}},{"id":"c_b","if":{"op":"defined","a":"$o_a.k"}},)"
    R"({"id":"r_c","result":"PASS","summary":"ok"}],"links":[{"f":"start","t":"o_a"},{"f":"c_b","t":"r_c","b":"t"}],)"
    R"("cleanup":[]})";

// Calls the reader and writer directly instead of going through the map. The output equals the
// input except for "retry":"none", the default that the writer spells out for o_a.
TEST(CompactCaseReaders, DocumentRoundTrip) {
  auto v = json::parse(kDocument);
  // ASSERT stops the test here, since the next line dereferences the result. The same holds for
  // spec below, which also prints the reader's message.
  ASSERT_TRUE(v);
  auto spec = deserialize_compact_case_spec(*v);
  ASSERT_TRUE(spec) << spec.error();
  std::string out;
  write_compact_case_spec_json(*spec, out);
  EXPECT_EQ(
      out,
      R"({"name":"N","about":"A","docs":{"purpose":"p","preparation":"q","method":"m","common_issues":"c"},)"
      R"("nodes":[{"id":"o_a","op":"x","in":{"k":"v"},"retry":"none"},{"id":"c_b","if":{"op":"defined","a":"$o_a.k"}},)"
      R"({"id":"r_c","result":"PASS","summary":"ok"}],"links":[{"f":"start","t":"o_a"},{"f":"c_b","t":"r_c","b":"t"}],)"
      R"("cleanup":[]})");
}

// Errors in a whole case depend on the sorted order of the keys, not on the order in the text:
// with "zz" written before "yy", it is "yy" that gets reported.
TEST(CompactCaseReaders, DocumentMessagesFollowSortedKeys) {
  // Apart from the first two rows and the last, each input has one fault deep inside an otherwise
  // complete case. The expected messages show that a nested error comes up unchanged, with no path
  // or field name added. The last row is the valid counterpart: empty lists are accepted, and
  // "docs" given as an array is written back as an object.
  const Case cases[] = {
      {"case", R"({"zz":1,"yy":2})",
       "error: unknown field `yy`, expected one of `name`, `about`, `docs`, `nodes`, `links`, `cleanup`"},
      {"case", R"({"name":"n","nodes":[],"links":[],"cleanup":[]})", "error: missing field `about`"},
      {"case", R"({"name":"n","about":"a","docs":["p","q","m","c"],"nodes":[{"id":"x"}],"links":[],"cleanup":[]})",
       "error: data did not match any variant of untagged enum CompactNode"},
      {"case", R"({"name":"n","about":"a","docs":["p","q","m","c"],"nodes":[],"links":[{"f":1,"t":2}],"cleanup":[]})",
       "error: data did not match any variant of untagged enum CompactLink"},
      {"case",
       R"({"name":"n","about":"a","docs":["p","q","m","c"],"nodes":[],"links":[],"cleanup":[{"id":"z","op":"x","retry":"once"}]})",
       "error: data did not match any variant of untagged enum CompactRetry"},
      {"case", R"({"name":"n","about":"a","docs":["p","q","m","c"],"nodes":[],"links":[],"cleanup":{}})",
       "error: invalid type: map, expected a sequence"},
      {"case", R"({"name":"n","about":"a","docs":{"purpose":"p"},"nodes":[],"links":[],"cleanup":[]})",
       "error: missing field `preparation`"},
      {"case", R"({"name":"n","about":"a","docs":["p","q","m","c"],"nodes":[],"links":[],"cleanup":[]})",
       R"({"name":"n","about":"a","docs":{"purpose":"p","preparation":"q","method":"m","common_issues":"c"},"nodes":[],"links":[],"cleanup":[]})"},
  };
  // These rows are local to the test but go through the same run() as the tables.
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.input;
}

// The function returns the offending JSON value itself, not a position or a message, so the caller
// can show what was written.
TEST(CompactCaseVocabulary, UnknownEvidenceKind) {
  using V = json::Value;
  // An empty list has nothing unknown in it and gives no value, the same result as a list of known
  // kinds.
  EXPECT_EQ(find_unknown_evidence_kind({}), std::nullopt);
  EXPECT_EQ(find_unknown_evidence_kind({V("screenshot"), V("file")}), std::nullopt);
  // A value that isn't a string counts as unknown and comes back with its type kept: the number 3,
  // not the text "3". The known "file" before it is passed over, and the search ends at the first
  // hit.
  EXPECT_EQ(find_unknown_evidence_kind({V("file"), V(3), V("video")}), V(3));
  // Names are matched with their case, so "Screenshot" is unknown although "screenshot" is
  // accepted above.
  EXPECT_EQ(find_unknown_evidence_kind({V("Screenshot")}), V("Screenshot"));
}

}  // namespace
}  // namespace vessamond::ai
