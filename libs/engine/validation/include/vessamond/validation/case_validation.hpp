#pragma once

// Validation of a case definition: its graph's structure, its steps, cleanup steps, outputs
// and SF coverage, and the parallel branches of its graph. Pure functions of one case.
//
// Graph walks are iterative and run in about linear time in the size of the graph, so long
// chains and wide forks validate without deep recursion.

#include <set>
#include <string>
#include <vector>

#include "vessamond/model/case_definition.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::validation {

// Strict form: used before a case is published or run, and for AI drafts.
ValidationIssues validate_case_definition(const model::CaseDefinition& definition);

// Lenient form for imported cases: unresolved steps and the instructions of manual-task steps
// and manual-task cleanup steps are not reported; every other issue is the same, in the same
// order.
ValidationIssues validate_imported_case_definition(const model::CaseDefinition& definition);

// Reads only graph.nodes, graph.edges, cleanup, outputs and sf_coverage.
ValidationIssues validate_case_graph(const model::CaseDefinition& definition, bool lenient);

// A fork (a step that is neither condition nor conclusion, with two or more outgoing edges)
// whose branch steps are single operation steps meeting again at one join step.
struct ParallelBranchGroup {
  std::string fork_step_id;
  std::vector<std::string> branch_step_ids;  // in the order of the fork's edges
  std::string join_step_id;

  bool operator==(const ParallelBranchGroup&) const = default;
};

// Appends the issues of the parallel branch rules to `issues` and returns the groups of the
// forks that passed every rule, in the order of the forks in graph.nodes.
std::vector<ParallelBranchGroup> validate_parallel_branches(const model::CaseDefinition& definition,
                                                            ValidationIssues& issues);

// The branch steps of every recognised group, in byte order. Forks and joins are not in it.
std::set<std::string, std::less<>> parallel_step_ids(const model::CaseDefinition& definition);

}  // namespace vessamond::validation
