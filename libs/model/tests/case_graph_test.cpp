/*
 * Pins the JSON forms of a case's workflow graph and its parts, from nodes and edges to retry
 * policies, cleanup steps and conclusions, and the arithmetic behind retry delays and merged
 * conclusion statuses. A table row holds an input, a mask of read paths and the outcome, either
 * compact text or `error: ` with the message. The path matters because a node kind buffers its
 * content before the payload is read, and buffered content takes forms that the other paths
 * refuse, such as an empty map for a unit value. The same type can therefore accept different
 * input depending on where it is nested.
 */
#include "vessamond/model/case_graph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model_test_paths.hpp"

namespace vessamond::model {
namespace {

using testing::expect_rows;
using testing::kAll;
using testing::kContent;
using testing::kNotContent;
using testing::kParsed;
using testing::kText;
using testing::read_outcome;
using testing::Via;
using testing::via_name;

// A small value reference for rows that need one somewhere inside. It is in written form, so it
// can stand in an input and in the expected output.
const std::string kVarL = R"({"source":"variable","key":"l"})";
// The complete written form, with both optional members as `null`. Inputs that leave out
// `timeout_ms` or `retry` have to come back as exactly this text.
const std::string OP =
    R"({"operation_id":"x","version":1,"inputs":{},"timeout_ms":null,"on_failure":"continue","retry":null})";

// ------------------------------------------------------------------ graph

TEST(CaseGraph, NewCaseGraphText) {
  // A new graph is not empty: it already holds the start node and a layout entry under the same
  // id.
  const CaseGraph g = new_case_graph();
  std::string out;
  write_case_graph_json(g, out);
  // Coordinates are floating point, so zero is written as `0.0`. The title stays raw UTF-8 and is
  // not escaped.
  EXPECT_EQ(out, R"({"nodes":[{"id":"start","title":"开始","kind":{"type":"start"}}],"edges":[],)"
                 R"("layout":{"start":{"x":0.0,"y":0.0}}})");
  std::string pretty;
  write_case_graph_json_pretty(g, pretty);
  // The pretty form indents by two spaces a level and keeps an empty list as `[]` on the line of
  // its key. Key order is the same as in the compact text.
  EXPECT_EQ(pretty,
            "{\n  \"nodes\": [\n    {\n      \"id\": \"start\",\n      \"title\": \"开始\",\n"
            "      \"kind\": {\n        \"type\": \"start\"\n      }\n    }\n  ],\n"
            "  \"edges\": [],\n  \"layout\": {\n    \"start\": {\n      \"x\": 0.0,\n"
            "      \"y\": 0.0\n    }\n  }\n}");
  // Comparing objects shows that the text holds the whole graph on each of the three paths. The
  // text checks above pin the bytes but cannot show that a reader takes them back.
  for (Via via : {Via::Text, Via::Value, Via::Ipc}) {
    auto back = testing::read_via<CaseGraph>(via, out);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, g);
  }
  // A value tree sorts its keys by bytes at each level, so `edges` leads and `kind` comes before
  // `title`. Text dumped from a tree therefore differs from the written form and cannot be
  // compared with it byte by byte.
  EXPECT_EQ(case_graph_to_json_value(g).dump(),
            R"({"edges":[],"layout":{"start":{"x":0.0,"y":0.0}},"nodes":[{"id":"start",)"
            R"("kind":{"type":"start"},"title":"开始"}]})");
}

TEST(CaseGraph, ReadingOnEachPath) {
  // The layout is written even when the input had none, so the short inputs below all lead to this
  // text.
  const std::string EMPTY = R"({"nodes":[],"edges":[],"layout":{}})";
  // `layout` has a default and may be left out, both as a key and as the third array element, but
  // an explicit `null` is not that default and is refused. `edges` has no default, so `[[]]`
  // fails; its message names the full count, 3, although two elements would do. A fourth element
  // is `trailing characters` to the text reader, while a parsed array reports its length, 4.
  expect_rows<CaseGraph>({
      {R"({"nodes":[],"edges":[]})", kAll, EMPTY},
      {R"({"edges":[],"nodes":[],"note":[1,{"a":2}]})", kAll, EMPTY},
      {R"([[],[]])", kAll, EMPTY},
      {R"([[],[],{}])", kAll, EMPTY},
      {R"({"nodes":[],"edges":[],"layout":null})", kAll, "error: invalid type: null, expected a map"},
      {R"([[]])", kAll, "error: invalid length 1, expected struct CaseGraph with 3 elements"},
      {R"([])", kAll, "error: invalid length 0, expected struct CaseGraph with 3 elements"},
      {R"([[],[],{},1])", kText, "error: trailing characters"},
      {R"([[],[],{},1])", kParsed, "error: invalid length 4, expected fewer elements in array"},
      {R"({"edges":[]})", kAll, "error: missing field `nodes`"},
      {R"({})", kAll, "error: missing field `nodes`"},
      {R"({"nodes":[]})", kAll, "error: missing field `edges`"},
      {R"({"nodes":null,"edges":[]})", kAll, "error: invalid type: null, expected a sequence"},
      {R"(5)", kAll, "error: invalid type: integer `5`, expected struct CaseGraph"},
      {R"({"nodes":[],"edges":[],"nodes":[]})", kText, "error: duplicate field `nodes`"},
      // The layout is a map: keys come out in byte order, a repeated id keeps the last.
      {R"({"nodes":[],"edges":[],"layout":{"b":{"x":1,"y":1},"a":{"x":2,"y":2},"a":[3,4]}})", kText,
       R"({"nodes":[],"edges":[],"layout":{"a":{"x":3.0,"y":4.0},"b":{"x":1.0,"y":1.0}}})"},
      {R"({"nodes":[],"edges":[],"layout":{"b":{"x":1,"y":1},"a":{"x":2,"y":2}}})", kAll,
       R"({"nodes":[],"edges":[],"layout":{"a":{"x":2.0,"y":2.0},"b":{"x":1.0,"y":1.0}}})"},
      {R"({"nodes":[],"edges":[],"layout":{"a":5}})", kAll,
       "error: invalid type: integer `5`, expected struct WorkflowPosition"},
      // Nothing is checked between nodes, edges and layout; order and duplicates stay.
      {R"({"nodes":[{"id":"n","title":"b","kind":{"type":"start"}},["n","a",["start"]]],)"
       R"("edges":[["z","y",null],{"from":"q","to":"q","branch":false}],)"
       R"("layout":{"ghost":[0,0]}})",
       kAll,
       R"({"nodes":[{"id":"n","title":"b","kind":{"type":"start"}},{"id":"n","title":"a",)"
       R"("kind":{"type":"start"}}],"edges":[{"from":"z","to":"y","branch":null},)"
       R"({"from":"q","to":"q","branch":false}],"layout":{"ghost":{"x":0.0,"y":0.0}}})"},
  });
}

TEST(CaseGraph, TextErrorsCarryThePositionAndOtherPathsNone) {
  // On the second line `"edges":` fills columns 1 to 8, so the faulty `5` is at column 9.
  auto t = case_graph_from_json_text("{\"nodes\":[],\n\"edges\":5}");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "invalid type: integer `5`, expected a sequence at line 2 column 9");
  // The same fault in a parsed value: the message is equal up to the position, which a value tree
  // does not have.
  auto v = case_graph_from_ipc_value(*json::parse(R"({"nodes":[],"edges":5})"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "invalid type: integer `5`, expected a sequence");
  // The array readers follow the length rule of the table above: three elements pass, while one
  // element is refused with the same wording.
  auto a = case_graph_from_ipc_array(*json::parse(R"([[],[],{}])"));
  ASSERT_TRUE(a);
  auto o = case_graph_from_json_array(*json::parse(R"([[]])"));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message(), "invalid length 1, expected struct CaseGraph with 3 elements");
}

TEST(CaseGraph, EdgesPositionsAndNodes) {
  // `branch` may be absent as a key but not as an array element: `["a","b"]` fails with length 2,
  // although a graph array may drop its `layout`. Being optional is thus not the same as having a
  // default. `null`, `true` and `false` are three separate states, so code must not treat a
  // missing branch as `false`.
  expect_rows<WorkflowEdge>({
      {R"({"from":"a","to":"b"})", kAll, R"({"from":"a","to":"b","branch":null})"},
      {R"(["a","b",null])", kAll, R"({"from":"a","to":"b","branch":null})"},
      {R"(["a","b",true])", kAll, R"({"from":"a","to":"b","branch":true})"},
      {R"(["a","b"])", kAll, "error: invalid length 2, expected struct WorkflowEdge with 3 elements"},
      {R"({"from":"a","to":"b","branch":"true"})", kAll, "error: invalid type: string \"true\", expected a boolean"},
      {R"({"to":"b"})", kAll, "error: missing field `from`"},
      {R"({"from":"a"})", kAll, "error: missing field `to`"},
      {R"({"from":"a","to":"b","branch":null,"branch":true})", kText, "error: duplicate field `branch`"},
  });
  // Whole numbers are taken as floating point and come back in that form: 10 gives `10.0` and 1e16
  // gives `1e+16`. The reverse does not hold, since integer fields elsewhere refuse `1.0`.
  expect_rows<WorkflowPosition>({
      {R"({"x":10,"y":20})", kAll, R"({"x":10.0,"y":20.0})"},
      {R"([10,20])", kAll, R"({"x":10.0,"y":20.0})"},
      {R"({"x":-1.5,"y":1e16})", kAll, R"({"x":-1.5,"y":1e+16})"},
      {R"({"x":10})", kAll, "error: missing field `y`"},
      {R"({})", kAll, "error: missing field `x`"},
      {R"({"x":"10","y":0})", kAll, "error: invalid type: string \"10\", expected f64"},
      {R"([1])", kAll, "error: invalid length 1, expected struct WorkflowPosition with 2 elements"},
  });
  // Each level picks its form on its own, so a node given as an array may hold its kind as an
  // object. Without a kind a node is refused; there is no default one.
  expect_rows<CaseNode>({
      {R"({"id":"a","title":"t"})", kAll, "error: missing field `kind`"},
      {R"({"kind":{"type":"start"}})", kAll, "error: missing field `id`"},
      {R"({"id":"a","title":"t","kind":{"type":"start"},"note":1})", kAll,
       R"({"id":"a","title":"t","kind":{"type":"start"}})"},
      {R"(["a","t"])", kAll, "error: invalid length 2, expected struct CaseNode with 3 elements"},
      {R"(["a","t",{"type":"wait","duration_ms":3}])", kAll,
       R"({"id":"a","title":"t","kind":{"type":"wait","duration_ms":3}})"},
  });
}

// ------------------------------------------------------------------ node kinds

TEST(CaseNodeKind, EveryVariantRoundTripsOnEveryPath) {
  // One example for each kind, in the order of the variant's alternatives, because the loop
  // compares the position in this list with `index()`. A new kind has to go in at its own place.
  // Optional members are spelled out as `null`, since each text is also the expected output.
  const std::vector<std::string> examples = {
      R"({"type":"start"})",
      R"({"type":"operation","operation":{"operation_id":"system.property.read","version":1,"inputs":{},"timeout_ms":null,"on_failure":"stop_with_error","retry":null}})",
      R"({"type":"condition","expression":{"type":"is_defined","value":{"source":"variable","key":"serial"}}})",
      R"({"type":"wait","duration_ms":1000})",
      R"({"type":"conclusion","conclusion":{"status":"PASS","summary":"","details":"","actual":null,"expected":null}})",
      R"({"type":"unresolved","source_kind":"k","details":"d"})",
  };
  for (std::size_t i = 0; i < examples.size(); ++i) {
    for (Via via : {Via::Text, Via::Value, Via::Ipc}) {
      auto k = testing::read_via<CaseNodeKind>(via, examples[i]);
      ASSERT_TRUE(k) << via_name(via) << " " << examples[i] << ": " << k.error().message();
      EXPECT_EQ(k->index(), i);
      EXPECT_EQ(json::to_json(*k), examples[i]);
      // The value tree lists "type" after the payload keys; it reads back the same.
      json::Value tree = json::to_json_value(*k);
      // This reading works only because the reader looks for the tag anywhere in the object and
      // does not need it as the first key.
      auto back = json::from_json_text<CaseNodeKind>(tree.dump());
      ASSERT_TRUE(back) << tree.dump();
      EXPECT_EQ(*back, *k);
      // The pretty text has to lead back to the same value too, so whitespace between the tag and
      // the payload must not matter.
      auto from_pretty = json::from_json_text<CaseNodeKind>(json::to_json_pretty(*k));
      ASSERT_TRUE(from_pretty);
      EXPECT_EQ(*from_pretty, *k);
    }
  }
  // `duration_ms` and `source_kind` sort before `type`, so the tag comes last in these two trees,
  // whereas the written text puts it first.
  EXPECT_EQ(json::to_json_value(CaseNodeKind(CaseNodeKind::Wait{1000})).dump(),
            R"({"duration_ms":1000,"type":"wait"})");
  EXPECT_EQ(json::to_json_value(CaseNodeKind(CaseNodeKind::Unresolved{"k", "d"})).dump(),
            R"({"details":"d","source_kind":"k","type":"unresolved"})");
}

// The tag decides which payload keys are looked at, and they may come before it. Keys of other
// kinds are skipped without being checked, so the bad `expression` does not stop an operation from
// being read. A repeated `duration_ms` is an error in text; in a parsed value the later one, 2,
// has already replaced the first.
TEST(CaseNodeKind, Reading) {
  const std::string KINDS = "expected one of `start`, `operation`, `condition`, `wait`, `conclusion`, `unresolved`";
  // In the array form the first element is the tag, and the lengths in the messages count only
  // what follows it: `["wait",500,1]` is reported as length 2, and `["start",1]` as length 1 where
  // 0 was expected. An empty array has no tag at all, so it fails like an object without `type`.
  // Durations use the full u64 range: 0 and 18446744073709551615, the largest value, come back
  // unchanged.
  expect_rows<CaseNodeKind>({
      {R"({"type":"start","duration_ms":5})", kNotContent, R"({"type":"start"})"},
      {R"(["start"])", kNotContent, R"({"type":"start"})"},
      {R"(["start",1])", kNotContent, "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"duration_ms":500,"type":"wait"})", kNotContent, R"({"type":"wait","duration_ms":500})"},
      {R"(["wait",500])", kNotContent, R"({"type":"wait","duration_ms":500})"},
      {R"(["wait"])", kNotContent,
       "error: invalid length 0, expected struct variant CaseNodeKind::Wait with 1 element"},
      {R"(["wait",500,1])", kNotContent, "error: invalid length 2, expected 1 element in sequence"},
      {R"(["unresolved","k"])", kNotContent,
       "error: invalid length 1, expected struct variant CaseNodeKind::Unresolved with 2 "
       "elements"},
      {R"(["unresolved","k","d"])", kNotContent, R"({"type":"unresolved","source_kind":"k","details":"d"})"},
      {R"(["unresolved","k","d",1])", kNotContent, "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"Wait","duration_ms":1})", kNotContent, "error: unknown variant `Wait`, " + KINDS},
      {R"({"type":1})", kNotContent, "error: invalid type: integer `1`, expected variant identifier"},
      {R"({})", kNotContent, "error: missing field `type`"},
      {R"([])", kNotContent, "error: missing field `type`"},
      {R"({"type":"wait"})", kNotContent, "error: missing field `duration_ms`"},
      {R"({"type":"unresolved"})", kNotContent, "error: missing field `source_kind`"},
      {R"({"type":"unresolved","source_kind":"k"})", kNotContent, "error: missing field `details`"},
      {R"({"type":"wait","duration_ms":-1})", kNotContent, "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"wait","duration_ms":1.5})", kNotContent, "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"wait","duration_ms":"5"})", kNotContent, "error: invalid type: string \"5\", expected u64"},
      {R"({"type":"wait","duration_ms":null})", kNotContent, "error: invalid type: null, expected u64"},
      {R"({"type":"wait","duration_ms":18446744073709551615})", kNotContent,
       R"({"type":"wait","duration_ms":18446744073709551615})"},
      {R"({"type":"wait","duration_ms":0})", kNotContent, R"({"type":"wait","duration_ms":0})"},
      {R"({"type":"operation","operation":)" + OP + R"(,"expression":{"type":"bad"}})", kNotContent,
       R"({"type":"operation","operation":)" + OP + "}"},
      {R"({"type":"wait","duration_ms":1,"duration_ms":2})", kText, "error: duplicate field `duration_ms`"},
      {R"({"type":"wait","type":"wait","duration_ms":1})", kText, "error: duplicate field `type`"},
      {R"({"type":"wait","duration_ms":1,"duration_ms":2})", kParsed, R"({"type":"wait","duration_ms":2})"},
      {R"(5)", kNotContent, "error: invalid type: integer `5`, expected internally tagged enum CaseNodeKind"},
      {R"(null)", kNotContent, "error: invalid type: null, expected internally tagged enum CaseNodeKind"},
      // The expression is buffered, so its tag may be an index; the kind's own tag may not.
      {R"({"type":"condition","expression":{"type":21,"value":)" + kVarL + "}}", kNotContent,
       R"({"type":"condition","expression":{"type":"is_null","value":)" + kVarL + "}}"},
      {R"({"type":"condition","expression":null})", kNotContent,
       "error: invalid type: null, expected internally tagged enum RuntimeCondition"},
      {R"({"type":"conclusion","conclusion":7})", kNotContent,
       "error: invalid type: integer `7`, expected struct ConclusionSpec"},
  });
}

// ------------------------------------------------------------------ operation specs

TEST(OperationSpec, Reading) {
  // Limits and empty values are kept apart. Version 4294967295 is the largest u32 and passes,
  // while the next number is refused. A timeout of 0 stays 0 and does not turn into `null`. A
  // repeated `retry` is caught in text and in buffered content, which both still hold the two
  // keys. For `null` as `on_failure`, the text reader reports a syntax error, while the other
  // paths name the type they found.
  expect_rows<OperationSpec>({
      {R"({"operation_id":"x","version":1,"inputs":{},"on_failure":"continue"})", kAll, OP},
      {R"({"operation_id":"x","version":1,"inputs":{},"timeout_ms":null,"on_failure":"continue","retry":null})", kAll,
       OP},
      {R"({"inputs":{},"on_failure":"continue"})", kAll, "error: missing field `operation_id`"},
      {R"({"operation_id":"x","version":1,"inputs":{}})", kAll, "error: missing field `on_failure`"},
      {R"({"Operation_id":"x","version":1,"inputs":{},"on_failure":"continue"})", kAll,
       "error: missing field `operation_id`"},
      {R"({"operation_id":"x","comment":[{"a":[]}],"version":1,"inputs":{},"on_failure":"continue"})", kAll, OP},
      {R"({"operation_id":"x","version":1,"inputs":{},"on_failure":"continue","retry":null,"retry":{}})",
       kText | kContent, "error: duplicate field `retry`"},
      {R"(["x",1,{},null,"continue",null])", kAll, OP},
      {R"(["x",1,{},null])", kAll, "error: invalid length 4, expected struct OperationSpec with 6 elements"},
      {R"(["x",1,{},null,"continue",null,0])", kText, "error: trailing characters"},
      {R"(["x",1,{},null,"continue",null,0])", kParsed, "error: invalid length 7, expected fewer elements in array"},
      {R"(["x",1,{},null,"continue",null,0])", kContent, "error: invalid length 7, expected 6 elements in sequence"},
      {R"(["x",4294967295,{},0,"continue",null])", kAll,
       R"({"operation_id":"x","version":4294967295,"inputs":{},"timeout_ms":0,"on_failure":"continue","retry":null})"},
      {R"(["x",4294967296,{},null,"continue",null])", kAll, "error: invalid value: integer `4294967296`, expected u32"},
      {R"(["x",-1,{},null,"continue",null])", kAll, "error: invalid value: integer `-1`, expected u32"},
      {R"(["x",1.0,{},null,"continue",null])", kAll, "error: invalid type: floating point `1.0`, expected u32"},
      {R"(["x","1",{},null,"continue",null])", kAll, "error: invalid type: string \"1\", expected u32"},
      {R"(["x",1,null,null,"continue",null])", kAll, "error: invalid type: null, expected a map"},
      {R"(["x",1,{"target":)" + kVarL + R"(,"command":)" + kVarL + R"(},null,"continue",null])", kAll,
       R"({"operation_id":"x","version":1,"inputs":{"command":)" + kVarL + R"(,"target":)" + kVarL +
           R"(},"timeout_ms":null,"on_failure":"continue","retry":null})"},
      {R"(null)", kAll, "error: invalid type: null, expected struct OperationSpec"},
      {R"(["x",1,{},null,null,null])", kParsed | kContent, "error: invalid type: null, expected string or map"},
      {R"(["x",1,{},null,null,null])", kText, "error: expected value"},
  });
  auto spec = operation_spec_from_json_text(OP);
  ASSERT_TRUE(spec);
  // `on_failure` comes before `operation_id` in the tree because `n` sorts before `p`; the written
  // form has them far apart.
  EXPECT_EQ(json::to_json_value(*spec).dump(),
            R"({"inputs":{},"on_failure":"continue","operation_id":"x","retry":null,"timeout_ms":null,"version":1})");
}

TEST(OperationFailurePolicy, Reading) {
  // With two names the message reads `a` or `b`; the longer enums use `expected one of`. A third
  // policy would therefore change the wording and not just extend the list.
  const std::string NAMES = "expected `continue` or `stop_with_error`";
  // A map with two names fails in different ways. Parsed and buffered maps are checked for a
  // single key first, whereas the text reader takes the first name and refuses `nope` before it
  // gets to the second.
  expect_rows<OperationFailurePolicy>({
      {R"("continue")", kAll, R"("continue")"},
      {R"({"stop_with_error":null})", kAll, R"("stop_with_error")"},
      {R"("Continue")", kAll, "error: unknown variant `Continue`, " + NAMES},
      {R"(null)", kText, "error: expected value"},
      {R"(null)", kParsed | kContent, "error: invalid type: null, expected string or map"},
      // An empty object under the name is a unit only in buffered content.
      {R"({"continue":{}})", kContent, R"("continue")"},
      {R"({"continue":{}})", kNotContent, "error: invalid type: map, expected unit"},
      {R"({"stop_with_error":1})", kAll, "error: invalid type: integer `1`, expected unit"},
      {R"({})", kParsed | kContent, "error: invalid value: map, expected map with a single key"},
      {R"({})", kText, "error: expected value"},
      {R"({"continue":null,"stop_with_error":null})", kParsed | kContent,
       "error: invalid value: map, expected map with a single key"},
      {R"({"nope":null,"continue":null})", kText, "error: unknown variant `nope`, " + NAMES},
  });
}

TEST(OperationFailurePolicy, EmptyObjectFormReadsInOperationNodeButNotInCleanupStep) {
  // The same operation text goes into a graph node and into a cleanup step, so a different result
  // can only come from what surrounds it. The node kind is tagged and buffers its content, which
  // lets `{}` pass as a unit; the cleanup step reads its operation directly and refuses it.
  const std::string op = R"({"operation_id":"x","version":1,"inputs":{},"on_failure":{"continue":{}}})";
  const std::string graph = R"({"nodes":[{"id":"o","title":"t","kind":{"type":"operation",)"
                            R"("operation":)" +
                            op + R"(}}],"edges":[]})";
  const std::string step = R"({"id":"cleanup_1","title":"x","operation":)" + op + "}";
  for (Via via : {Via::Text, Via::Value, Via::Ipc}) {
    auto g = testing::read_via<CaseGraph>(via, graph);
    ASSERT_TRUE(g) << via_name(via) << ": " << g.error().message();
    const auto* kind = g->nodes.at(0).kind.get_if<CaseNodeKind::Operation>();
    // `get_if` gives a null pointer for a node of another kind, so this has to be an ASSERT that
    // ends the test before the pointer is used.
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->operation.on_failure, OperationFailurePolicy::Continue);
    EXPECT_EQ(read_outcome<CleanupStep>(via, step), "error: invalid type: map, expected unit") << via_name(via);
  }
}

// ------------------------------------------------------------------ retry policies

TEST(RetryPolicy, Reading) {
  // In written form, so that the array row and the index row can expect it back unchanged.
  const std::string UNTIL = R"({"type":"is_null","value":)" + kVarL + "}";
  // The array form needs all four places, with `null` for no condition, although the key `until`
  // may be absent. The reader checks types and integer ranges but not whether the policy makes
  // sense: 0 attempts and a factor of 0.5 are read and written as they are. They are dealt with
  // later, by `retry_max_attempts` and `retry_delay_ms`.
  expect_rows<RetryPolicy>({
      {R"({"max_attempts":3,"interval_ms":1000,"backoff_multiplier":2})", kAll,
       R"({"max_attempts":3,"interval_ms":1000,"backoff_multiplier":2.0,"until":null})"},
      {R"([3,1000,1.5])", kAll, "error: invalid length 3, expected struct RetryPolicy with 4 elements"},
      {R"([3,1000,1.5,null])", kAll, R"({"max_attempts":3,"interval_ms":1000,"backoff_multiplier":1.5,"until":null})"},
      {R"([3,1000,1.5,)" + UNTIL + "]", kAll,
       R"({"max_attempts":3,"interval_ms":1000,"backoff_multiplier":1.5,"until":)" + UNTIL + "}"},
      {R"({})", kAll, "error: missing field `max_attempts`"},
      {R"({"max_attempts":3,"interval_ms":1000})", kAll, "error: missing field `backoff_multiplier`"},
      {R"({"max_attempts":3,"interval_ms":1,"backoff_multiplier":1,"until":null,"until":null})", kText | kContent,
       "error: duplicate field `until`"},
      {R"({"max_attempts":-1,"interval_ms":1,"backoff_multiplier":1})", kAll,
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"max_attempts":1.5,"interval_ms":1,"backoff_multiplier":1})", kAll,
       "error: invalid type: floating point `1.5`, expected u32"},
      {R"({"max_attempts":4294967296,"interval_ms":1,"backoff_multiplier":1})", kAll,
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"max_attempts":0,"interval_ms":1,"backoff_multiplier":0.5,"note":1})", kAll,
       R"({"max_attempts":0,"interval_ms":1,"backoff_multiplier":0.5,"until":null})"},
      {R"({"max_attempts":1,"interval_ms":1,"backoff_multiplier":"2"})", kAll,
       "error: invalid type: string \"2\", expected f64"},
      {R"({"max_attempts":1,"interval_ms":1,"backoff_multiplier":null})", kAll,
       "error: invalid type: null, expected f64"},
      {R"({"max_attempts":1,"interval_ms":1,"backoff_multiplier":1,"until":"x"})", kAll,
       "error: invalid type: string \"x\", expected internally tagged enum RuntimeCondition"},
      // Inside an operation node the policy is buffered: the condition tag may be an index.
      {R"({"max_attempts":1,"interval_ms":1,"backoff_multiplier":1,"until":{"type":21,"value":)" + kVarL + "}}",
       kContent, R"({"max_attempts":1,"interval_ms":1,"backoff_multiplier":1.0,"until":)" + UNTIL + "}"},
      {R"({"max_attempts":1,"interval_ms":1,"backoff_multiplier":1,"until":{"type":21,"value":)" + kVarL + "}}",
       kNotContent, "error: invalid type: integer `21`, expected variant identifier"},
      {R"(7)", kAll, "error: invalid type: integer `7`, expected struct RetryPolicy"},
  });
}

TEST(RetryPolicy, WrittenForms) {
  const std::string text = R"({"max_attempts":5,"interval_ms":2000,"backoff_multiplier":1.5,"until":{"type":"equals",)"
                           R"("left":{"source":"operation_output","node_id":"o_check","key":"value"},"right":)"
                           R"({"source":"constant","value":{"type":"boolean","value":true}}}})";
  auto p = json::from_json_text<RetryPolicy>(text);
  ASSERT_TRUE(p) << p.error().message();
  // The nested condition, with its node output and boolean constant, has to come back byte for
  // byte.
  EXPECT_EQ(json::to_json(*p), text);
  // Only the start of the tree's text is compared: it shows the sorted keys, with `until` last.
  // The condition's own keys are not pinned here.
  EXPECT_TRUE(json::to_json_value(*p).dump().starts_with(
      R"({"backoff_multiplier":1.5,"interval_ms":2000,"max_attempts":5,"until":{)"));
  auto back = json::from_json_text<RetryPolicy>(json::to_json_pretty(*p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *p);

  // A multiplier that is not finite is written as null, which no reader takes back.
  const RetryPolicy inf{2, 10, std::numeric_limits<double>::infinity(), std::nullopt};
  // Infinity is possible in a policy built in code but has no form as a JSON number. Writing
  // succeeds all the same, and the loss appears only when the text is read again and `null` is
  // refused for the factor.
  const std::string inf_text = json::to_json(inf);
  EXPECT_EQ(inf_text, R"({"max_attempts":2,"interval_ms":10,"backoff_multiplier":null,"until":null})");
  EXPECT_EQ(json::to_json_value(inf).dump(),
            R"({"backoff_multiplier":null,"interval_ms":10,"max_attempts":2,"until":null})");
  EXPECT_EQ(read_outcome<RetryPolicy>(Via::Text, inf_text), "error: invalid type: null, expected f64");
}

TEST(RetryPolicy, DelaysTruncateAndSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    std::uint64_t interval;
    double factor;
    std::vector<std::uint64_t> waits;  // before attempts 2, 3, ...
  };
  // Factors below 1 and NaN count as 1, so the wait stays at 1000 and does not shrink. With 1 and
  // 1.5 the product is cut back to 1 each time, so the wait does not grow either. Products too
  // large for u64 stop at its maximum: 2^63 times 2 is 2^64, one past it. C++ leaves the
  // conversion of such a double to an integer undefined, so the limit has to be applied before the
  // cast.
  const std::vector<Row> rows = {
      {999, 1.25, {999, 1248, 1560, 1950}},
      {1000, 0.5, {1000, 1000, 1000}},
      {1000, 1.0, {1000, 1000}},
      {1000, nan, {1000, 1000}},
      {0, 2.0, {0, 0, 0}},
      {1, 1.5, {1, 1, 1}},
      {std::uint64_t{1} << 63, 2.0, {std::uint64_t{1} << 63, kMax, kMax}},
      {kMax, 1.0000001, {kMax, kMax}},
      {1000, inf, {1000, kMax, kMax}},
      {1000, 1e300, {1000, kMax}},
  };
  for (const auto& row : rows) {
    // The limit is 3 attempts in each row, yet the first row also asks for retry 4 and gets 1950.
    // The delay does not depend on `max_attempts`; stopping in time is up to the caller.
    RetryPolicy p{3, row.interval, row.factor, std::nullopt};
    for (std::size_t i = 0; i < row.waits.size(); ++i) {
      // Retries are numbered from 1. Retry 1, which leads to attempt 2, waits for the plain
      // interval, and the factor applies from retry 2 on. Hence `waits[i]` belongs to retry `i +
      // 1`.
      EXPECT_EQ(retry_delay_ms(p, static_cast<std::uint32_t>(i + 1)), row.waits[i])
          << row.interval << " x " << row.factor << " retry " << i + 1;
    }
  }
  // A negative factor counts as 1 as well: the wait stays 10 and does not become -30, which an
  // unsigned result could not hold.
  EXPECT_EQ(next_retry_delay_ms(10, -3.0), 10u);
  // There is at least one attempt: no policy and a policy with 0 attempts both give 1. Taken
  // literally, 0 would mean that the operation is not run at all.
  EXPECT_EQ(retry_max_attempts(std::nullopt), 1u);
  EXPECT_EQ(retry_max_attempts(RetryPolicy{0, 1, 1, std::nullopt}), 1u);
  EXPECT_EQ(retry_max_attempts(RetryPolicy{4, 1, 1, std::nullopt}), 4u);
}

// ------------------------------------------------------------------ cleanup steps

TEST(CleanupStep, Reading) {
  // Embeds the complete operation text, so a step can be compared with its own input.
  const std::string STEP = R"({"id":"cleanup_1","title":"x","operation":)" + OP + "}";
  // The operation inside a step may be an object or an array, whichever form the step itself has.
  // An empty id or title passes, while `null` does not. The unknown key `enabled` is read over and
  // is gone from the written step.
  expect_rows<CleanupStep>({
      {STEP, kNotContent, STEP},
      {R"(["cleanup_1","x",)" + OP + "]", kNotContent, STEP},
      {R"(["cleanup_1","x",["x",1,{},null,"continue",null]])", kNotContent, STEP},
      {R"(["cleanup_1","x"])", kNotContent, "error: invalid length 2, expected struct CleanupStep with 3 elements"},
      {R"({"title":"x","operation":)" + OP + "}", kNotContent, "error: missing field `id`"},
      {R"({"id":"a"})", kNotContent, "error: missing field `title`"},
      {R"({"id":"a","title":"x"})", kNotContent, "error: missing field `operation`"},
      {R"({"id":"","title":"","operation":)" + OP + R"(,"enabled":true})", kNotContent,
       R"({"id":"","title":"","operation":)" + OP + "}"},
      {R"({"id":1,"title":"x","operation":)" + OP + "}", kNotContent,
       "error: invalid type: integer `1`, expected a string"},
      {R"({"id":"a","title":null,"operation":)" + OP + "}", kNotContent,
       "error: invalid type: null, expected a string"},
      {R"({"id":"a","title":"x","operation":null})", kNotContent,
       "error: invalid type: null, expected struct OperationSpec"},
      {R"({"id":"a","title":"x","title":"y","operation":)" + OP + "}", kText, "error: duplicate field `title`"},
      {R"("step")", kNotContent, "error: invalid type: string \"step\", expected struct CleanupStep"},
  });
  // Two identical steps are accepted, so reading does not require unique ids; code that looks
  // steps up by id cannot rely on that. One bad element fails the whole list, with the message of
  // the element alone.
  expect_rows<std::vector<CleanupStep>>({
      {"[]", kNotContent, "[]"},
      {"[" + STEP + "," + STEP + "]", kNotContent, "[" + STEP + "," + STEP + "]"},
      {"[" + STEP + ",1]", kNotContent, "error: invalid type: integer `1`, expected struct CleanupStep"},
      {"null", kNotContent, "error: invalid type: null, expected a sequence"},
      {"{}", kNotContent, "error: invalid type: map, expected a sequence"},
  });
  auto steps = cleanup_steps_from_ipc_value(*json::parse("[" + STEP + "]"));
  ASSERT_TRUE(steps);
  // An ASSERT on the size as well, so that the texts below are compared for exactly one step.
  ASSERT_EQ(steps->size(), 1u);
  // The tree sorts the step's keys and those of the operation inside it, which moves `title` to
  // the end.
  EXPECT_EQ(cleanup_steps_to_json_value(*steps).dump(),
            R"([{"id":"cleanup_1","operation":{"inputs":{},"on_failure":"continue",)"
            R"("operation_id":"x","retry":null,"timeout_ms":null,"version":1},"title":"x"}])");
  std::string text;
  write_cleanup_steps_json(*steps, text);
  // The named writer gives the same compact text as the table above, and the named reader takes it
  // back into equal steps.
  EXPECT_EQ(text, "[" + STEP + "]");
  auto again = cleanup_steps_from_json_text(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *steps);
}

// ------------------------------------------------------------------ conclusions

TEST(ConclusionSpec, ReadingFromBufferedContent) {
  // Status names have to match exactly: `pass` and ` PASS` with a leading space are both refused,
  // so nothing is trimmed or changed in case.
  const std::string STATUSES = "expected one of `PASS`, `FAIL`, `BLOCKED`, `NOT_APPLICABLE`, `ERROR`, `WARNING`";
  // `actual` and `expected` are written as `null` when the input leaves them out, or gives only
  // one of them as `null`.
  const std::string EMPTY = R"({"status":"PASS","summary":"","details":"","actual":null,"expected":null})";
  // The rows use the buffered path because a conclusion sits inside a tagged node kind, whose
  // content is buffered. `actual` and `expected` may be absent as keys, but the array form needs
  // all five places, so `["PASS","s","d"]` is refused with length 3. In the last row the constant
  // 20 comes back as `20.0`, since number values are floating point.
  expect_rows<ConclusionSpec>({
      {R"({"status":"PASS","summary":"","details":""})", kContent, EMPTY},
      {R"({"status":"PASS","summary":"","details":"","actual":null})", kContent, EMPTY},
      {R"({"status":"PASS","summary":"","details":"","result":[1]})", kContent, EMPTY},
      {R"({"status":"pass","summary":"","details":""})", kContent, "error: unknown variant `pass`, " + STATUSES},
      {R"({"status":" PASS","summary":"","details":""})", kContent, "error: unknown variant ` PASS`, " + STATUSES},
      {R"({"details":""})", kContent, "error: missing field `status`"},
      {R"({"status":"PASS","details":""})", kContent, "error: missing field `summary`"},
      {R"({"status":"PASS","summary":""})", kContent, "error: missing field `details`"},
      {R"({"status":"PASS","summary":"","summary":"","details":""})", kContent, "error: duplicate field `summary`"},
      {R"({"status":"PASS","summary":null,"details":""})", kContent, "error: invalid type: null, expected a string"},
      {R"({"status":"PASS","summary":"","details":"","actual":5})", kContent,
       "error: invalid type: integer `5`, expected internally tagged enum RuntimeValueRef"},
      {R"(["PASS","s","d",null,null])", kContent,
       R"({"status":"PASS","summary":"s","details":"d","actual":null,"expected":null})"},
      {R"(["PASS","s","d"])", kContent, "error: invalid length 3, expected struct ConclusionSpec with 5 elements"},
      {R"(["PASS","s","d",null,null,1])", kContent, "error: invalid length 6, expected 5 elements in sequence"},
      {R"(7)", kContent, "error: invalid type: integer `7`, expected struct ConclusionSpec"},
      {R"({"status":"FAIL","summary":"不符合预期","details":"","actual":{"source":"variable","key":"level"},"expected":{"source":"constant","value":{"type":"number","value":20}}})",
       kContent,
       R"({"status":"FAIL","summary":"不符合预期","details":"","actual":{"source":"variable","key":"level"},"expected":{"source":"constant","value":{"type":"number","value":20.0}}})"},
  });
  // In the map form a `null` and an empty map both stand for the unit value here, but `1` does
  // not. Two keys are refused even though each of them is a valid status.
  expect_rows<ConclusionStatus>({
      {R"("WARNING")", kContent, R"("WARNING")"},
      {R"({"FAIL":null})", kContent, R"("FAIL")"},
      {R"({"FAIL":{}})", kContent, R"("FAIL")"},
      {R"({"FAIL":1})", kContent, "error: invalid type: integer `1`, expected unit"},
      {R"({})", kContent, "error: invalid value: map, expected map with a single key"},
      {R"({"FAIL":null,"PASS":null})", kContent, "error: invalid value: map, expected map with a single key"},
      {R"(3)", kContent, "error: invalid type: integer `3`, expected string or map"},
      {R"("Fail")", kContent, "error: unknown variant `Fail`, " + STATUSES},
  });
  auto spec =
      conclusion_spec_from_buffered_content(std::move(*json::content_from_json_text(R"(["ERROR","s","d",null,null])")));
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->status, ConclusionStatus::Error);
  // Byte order puts `actual` first in the tree and `status` near the end, while the written text
  // starts with `status`.
  EXPECT_EQ(json::to_json_value(*spec).dump(),
            R"({"actual":null,"details":"d","expected":null,"status":"ERROR","summary":"s"})");
  // A new conclusion starts as PASS with a summary already filled in, unlike `EMPTY` above, whose
  // summary is blank.
  EXPECT_EQ(json::to_json(new_conclusion_spec()),
            R"({"status":"PASS","summary":"流程完成","details":"","actual":null,"expected":null})");
}

TEST(ConclusionStatus, LabelsRanksAndAggregate) {
  using S = ConclusionStatus;
  // The last column is the rank used to find the worst status: ERROR 4, BLOCKED 3, FAIL 2, WARNING
  // 1. PASS and NOT_APPLICABLE share 0, so rank alone cannot decide between those two. The name is
  // the stored form and must stay fixed, whereas the label is a separate text.
  const std::vector<std::tuple<S, std::string, std::string, int>> rows = {
      {S::Pass, "PASS", "通过", 0},           {S::Fail, "FAIL", "未通过", 2},
      {S::Blocked, "BLOCKED", "无法执行", 3}, {S::NotApplicable, "NOT_APPLICABLE", "不适用", 0},
      {S::Error, "ERROR", "执行异常", 4},     {S::Warning, "WARNING", "需关注", 1},
  };
  for (const auto& [status, name, label, rank] : rows) {
    EXPECT_EQ(conclusion_status_name(status), name);
    EXPECT_EQ(conclusion_status_label(status), label);
    EXPECT_EQ(conclusion_status_rank(status), rank);
    std::string out;
    write_conclusion_status_json(status, out);
    EXPECT_EQ(out, "\"" + name + "\"");
    // The tree holds the status as a plain string, so its dump equals the written form, quotes
    // included.
    EXPECT_EQ(json::to_json_value(status).dump(), out);
  }
  // No statuses at all count as not applicable and not as passed, so a run without any conclusion
  // does not look like a success.
  EXPECT_EQ(aggregate_conclusion_status({}), S::NotApplicable);
  EXPECT_EQ(aggregate_conclusion_status({S::NotApplicable, S::NotApplicable}), S::NotApplicable);
  // Both have rank 0, and one PASS outweighs NOT_APPLICABLE. A search that keeps the first of the
  // highest ranks would return NOT_APPLICABLE here, so this tie needs a rule of its own.
  EXPECT_EQ(aggregate_conclusion_status({S::NotApplicable, S::Pass}), S::Pass);
  // The ranks are 0, 1 and 2, so FAIL wins, this time as the last in the list.
  EXPECT_EQ(aggregate_conclusion_status({S::Pass, S::Warning, S::Fail}), S::Fail);
  // ERROR, rank 4, wins over BLOCKED, rank 3, although it comes first. With the line above this
  // shows that the position in the list does not matter.
  EXPECT_EQ(aggregate_conclusion_status({S::Error, S::Blocked, S::NotApplicable}), S::Error);
}

}  // namespace
}  // namespace vessamond::model
