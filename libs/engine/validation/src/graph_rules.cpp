/*
 * Builds issue locations and applies the structure checks that need only the index and the edge
 * list. Findings are appended to the caller's list and nothing stops at the first one. The edge
 * list must be the one the index was built from, because edge numbers of the index are used as
 * positions in it.
 */
#include "graph_rules.hpp"

#include <fmt/format.h>

#include <utility>

namespace vessamond::validation::detail {

// For id "s1" and suffix ".retry" the path is "graph.nodes.s1.retry", while the step field stays
// "s1".
IssuePlace node_path(std::string_view id, std::string_view suffix) {
  IssuePlace place{.path = {}, .step = std::string(id)};
  place.path.reserve(kNodesPath.size() + 1 + id.size() + suffix.size());
  place.path.append(kNodesPath).append(".").append(id).append(suffix);
  return place;
}

void add_issue(ValidationIssues& issues, std::string_view path, std::string message) {
  issues.push_back(ValidationIssue{std::string(path), std::move(message), {}});
}

void add_issue(ValidationIssues& issues, const IssuePlace& place, std::string message) {
  issues.push_back(ValidationIssue{place.path, std::move(message), place.step});
}

void check_step_ids_and_edges(const GraphIndex& graph, std::span<const model::WorkflowEdge> edges,
                              std::size_t start_count, ValidationIssues& issues) {
  // Fewer distinct ids than steps means a repeat; one issue covers all repeats. An edge below also
  // gets one issue, even if both its ends are unknown.
  if (graph.distinct_step_ids() < graph.step_count()) add_issue(issues, kNodesPath, "流程步骤标识不能重复");
  if (start_count != 1) add_issue(issues, kNodesPath, "流程必须且只能包含一个开始步骤");
  for (std::size_t e = 0; e < graph.edge_count(); ++e) {
    if (!graph.is_step(graph.from(e)) || !graph.is_step(graph.to(e))) {
      add_issue(issues, kEdgesPath, fmt::format("连线 {} → {} 指向了不存在的步骤", edges[e].from, edges[e].to));
    }
  }
}

void check_condition_branches(const GraphIndex& graph, std::span<const model::WorkflowEdge> edges,
                              std::string_view step_id, ValidationIssues& issues) {
  std::size_t on_true = 0;
  std::size_t on_false = 0;
  const int id = graph.find(step_id);
  if (id != kNoId) {
    for (const int e : graph.outgoing(id)) {
      const auto& branch = edges[static_cast<std::size_t>(e)].branch;
      // An edge whose branch equals neither value counts for neither side. A step id the index
      // does not know leaves both counts at zero and is reported as well.
      if (branch == true) ++on_true;
      if (branch == false) ++on_false;
    }
  }
  if (on_true != 1 || on_false != 1) {
    add_issue(issues, node_path(step_id), "判断条件必须各有一条“条件成立”和“条件不成立”连线");
  }
}

}  // namespace vessamond::validation::detail
