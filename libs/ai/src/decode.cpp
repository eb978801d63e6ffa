/*
 * Parses the model's JSON text into a compact case in two passes. The first tries each node by
 * itself, so an error can name the node's index and the reason; the second decodes the whole
 * document and produces the result.
 */
#include "vessamond/ai/decode.hpp"

#include <fmt/format.h>

namespace vessamond::ai {

namespace {

// Discards the decoded node, since the second pass reads it again; only the error, with the index
// added, matters here.
template <class F>
AiResult<void> check_node(std::size_t index, const json::Value& node, F read) {
  auto r = read(node);
  if (!r)
    return std::unexpected(AiError::invalid_response(fmt::format("nodes[{}] 不符合节点协议：{}", index, r.error())));
  return {};
}

}  // namespace

AiResult<CompactCaseSpec> parse_compact_case_json(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(AiError::invalid_response("结构化内容不是有效 JSON：" + root.error().message()));
  const json::Value* nodes = root->find("nodes");
  if (!nodes || !nodes->is_array()) return std::unexpected(AiError::invalid_response("结构化内容缺少 nodes 数组"));
  const auto& list = nodes->as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json::Value& node = list[i];
    if (!node.is_object()) return std::unexpected(AiError::invalid_response(fmt::format("nodes[{}] 不是节点对象", i)));
    AiResult<void> r;
    // The first matching key decides the node type, so a node with both op and wait is checked as
    // an operation.
    if (node.find("op"))
      r = check_node(i, node, deserialize_compact_operation_node);
    else if (node.find("wait"))
      r = check_node(i, node, deserialize_compact_wait_node);
    else if (node.find("if"))
      r = check_node(i, node, deserialize_compact_condition_node);
    else if (node.find("result"))
      r = check_node(i, node, deserialize_compact_conclusion_node);
    else
      return std::unexpected(
          AiError::invalid_response(fmt::format("nodes[{}] 缺少 op、wait、if 或 result 判别字段", i)));
    if (!r) return std::unexpected(std::move(r).error());
  }
  auto spec = deserialize_compact_case_spec(*root);
  if (!spec) return std::unexpected(AiError::invalid_response("结构化内容不符合紧凑 Case 协议：" + spec.error()));
  return std::move(*spec);
}

}  // namespace vessamond::ai
