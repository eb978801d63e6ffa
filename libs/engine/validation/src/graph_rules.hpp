#pragma once

// The structure rules that case graphs and scenario graphs share.

#include <cstddef>
#include <string>
#include <string_view>

#include "graph_index.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::validation::detail {

inline constexpr std::string_view kNodesPath = "graph.nodes";
inline constexpr std::string_view kEdgesPath = "graph.edges";

// Where a finding points: a field path and the id of the step it is about, if any.
struct IssuePlace {
  std::string path;
  std::string step;
};

// "graph.nodes." + id, with an optional suffix such as ".retry", about the step id.
IssuePlace node_path(std::string_view id, std::string_view suffix = {});

void add_issue(ValidationIssues& issues, std::string_view path, std::string message);
void add_issue(ValidationIssues& issues, const IssuePlace& place, std::string message);

// Duplicate step ids, the number of start steps, and edges whose ends name no step.
void check_step_ids_and_edges(const GraphIndex& graph, std::span<const model::WorkflowEdge> edges,
                              std::size_t start_count, ValidationIssues& issues);

// A condition step needs exactly one true and one false outgoing edge.
void check_condition_branches(const GraphIndex& graph, std::span<const model::WorkflowEdge> edges,
                              std::string_view step_id, ValidationIssues& issues);

}  // namespace vessamond::validation::detail
