#pragma once

#include <vector>

#include "graph_index.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/validation/case_validation.hpp"

namespace vessamond::validation::detail {

// The parallel branch rules over a graph already indexed.
std::vector<ParallelBranchGroup> find_parallel_branches(const model::CaseGraph& graph, const GraphIndex& index,
                                                        ValidationIssues& issues);

}  // namespace vessamond::validation::detail
