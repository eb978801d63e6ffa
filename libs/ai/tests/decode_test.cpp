/*
 * Feeds JSON text to the compact case parser and compares the outcome, reduced to one string, with
 * an exact message. One test walks a table of inputs, the other probes how deep the JSON may nest.
 * The messages show the stages of a decode: JSON syntax first, then the presence of a nodes array,
 * then each node by index, then the case as a whole.
 */
#include "vessamond/ai/decode.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vessamond::ai {
namespace {

// Folds success and failure into one string so that a table row can compare both; the parsed case
// itself is dropped.
std::string decode(std::string_view text) {
  auto r = parse_compact_case_json(text);
  if (!r) return r.error().text;
  return "ok";
}

// Pure brackets, so the depth equals the argument: nested(2) gives [[]].
std::string nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += '[';
  for (int i = 0; i < levels; ++i) s += ']';
  return s;
}

// Stops right after the nodes key, so a row appends its own array and the closing brace. The other
// fields are valid, which leaves the node as the only thing to reject.
constexpr const char* kHead = R"({"name":"n","about":"a","docs":["p","q","m","c"],"links":[],"cleanup":[],"nodes":)";

TEST(CompactDecoding, MessagesTable) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // Some rows pin the order of checks. With both a numeric name and a bad node, the node is
  // reported; a bad retry under cleanup gets the message for the whole case, without an index.
  const Row rows[] = {
      {"", "结构化内容不是有效 JSON：EOF while parsing a value at line 1 column 0"},
      {"{} {}", "结构化内容不是有效 JSON：trailing characters at line 1 column 4"},
      {"[]", "结构化内容缺少 nodes 数组"},
      {"\"x\"", "结构化内容缺少 nodes 数组"},
      {"null", "结构化内容缺少 nodes 数组"},
      {R"({"nodes":{}})", "结构化内容缺少 nodes 数组"},
      {R"({"nodes":[]})", "结构化内容不符合紧凑 Case 协议：missing field `name`"},
      {std::string(kHead) + "[[\"o_a\",\"x\"]]}", "nodes[0] 不是节点对象"},
      {std::string(kHead) + "[{}]}", "nodes[0] 缺少 op、wait、if 或 result 判别字段"},
      {std::string(kHead) + R"([{"id":"o_a","op":"x","wait":1}]})",
       "nodes[0] 不符合节点协议：unknown field `wait`, expected one of `id`, `op`, `in`, `retry`"},
      {std::string(kHead) + R"([{"id":"c_a","if":{"op":"defined","a":1},"result":"PASS"}]})",
       "nodes[0] 不符合节点协议：unknown field `result`, expected `id` or `if`"},
      {std::string(kHead) + R"([{"id":"w","wait":1},{"id":"r","result":"PASS","summary":""},{"op":"x"}]})",
       "nodes[2] 不符合节点协议：missing field `id`"},
      {std::string(kHead) + R"([{"id":"c","if":{"op":3,"a":1,"b":2}}]})",
       "nodes[0] 不符合节点协议：invalid type: integer `3`, expected variant identifier"},
      {std::string(kHead) +
           R"([{"id":"o","op":"x","retry":{"max_attempts":2,"interval_ms":0,"backoff_multiplier":1,"until":{"op":"nope","a":1}}}]})",
       "nodes[0] 不符合节点协议：data did not match any variant of untagged enum CompactRetry"},
      {R"({"name":"n","about":"a","docs":["p","q","m","c"],"links":[],"nodes":[],"cleanup":[{"id":"z","op":"x","retry":{"max_attempts":2,"interval_ms":0,"backoff_multiplier":1,"until":{"op":"nope","a":1}}}]})",
       "结构化内容不符合紧凑 Case 协议：data did not match any variant of untagged enum CompactRetry"},
      {R"({"name":5,"nodes":[{"id":"o","op":"x","in":3}]})",
       "nodes[0] 不符合节点协议：invalid type: integer `3`, expected a map"},
      {std::string(kHead) + R"([{"id":"o","op":"x"},{"id":"w","wait":2}]})", "ok"},
  };
  for (const auto& r : rows) EXPECT_EQ(decode(r.text), r.expected) << r.text;
}

TEST(CompactDecoding, NestingLimit) {
  // The outer object counts as a level: 1 + 126 = 127. The text passes the syntax stage, so the
  // error is about the unknown field instead.
  std::string ok = std::string(R"({"nodes":[],"x":)") + nested(126) + "}";  // 127 levels in all
  EXPECT_EQ(decode(ok),
            "结构化内容不符合紧凑 Case 协议：unknown field `x`, expected one of `name`, `about`, `docs`, `nodes`, "
            "`links`, `cleanup`");
  std::string deep = std::string(R"({"nodes":[],"x":)") + nested(127) + "}";  // 128 levels
  EXPECT_TRUE(decode(deep).starts_with("结构化内容不是有效 JSON：")) << decode(deep);
}

}  // namespace
}  // namespace vessamond::ai
