/*
 * Finds groups of steps that run side by side: a fork, its branches, and the one step where they
 * meet again. For each fork the outgoing edges are checked one by one, then the set of joins, then
 * the edges entering the join, and only a fork that passes all of it yields a group. Problems go
 * to the caller's issue list, and the search carries on with the next fork.
 */
#include "parallel_branches.hpp"

#include <fmt/format.h>

#include <set>

#include "graph_rules.hpp"

namespace vessamond::validation {
namespace detail {
namespace {

// Several edges out of a condition are alternatives, not parallel work, and a conclusion is an
// end, so neither opens a group.
bool is_fork_kind(const model::CaseNode& step) {
  return !step.kind.get_if<model::CaseNodeKind::Condition>() && !step.kind.get_if<model::CaseNodeKind::Conclusion>();
}

}  // namespace

std::vector<ParallelBranchGroup> find_parallel_branches(const model::CaseGraph& graph, const GraphIndex& index,
                                                        ValidationIssues& issues) {
  std::vector<ParallelBranchGroup> groups;
  std::vector<int> claimed_by(static_cast<std::size_t>(index.size()), kNoId);
  for (std::size_t f = 0; f < graph.nodes.size(); ++f) {
    const model::CaseNode& fork = graph.nodes[f];
    if (!is_fork_kind(fork)) continue;
    const int fork_id = index.id_of_step(f);
    const auto out = index.outgoing(fork_id);
    if (out.size() < 2) continue;
    std::vector<int> branches;
    std::set<int> joins;
    // Cleared when a branch fails, while the loop goes on so that the other branches are still
    // checked. A cleared flag withholds the group even if the remaining branches agree on a join.
    bool intact = true;
    for (const int e : out) {
      const int target = index.to(static_cast<std::size_t>(e));
      if (!index.is_step(target)) {
        intact = false;
        continue;
      }
      const model::CaseNode& step = graph.nodes[static_cast<std::size_t>(index.step_of(target))];
      if (!step.kind.get_if<model::CaseNodeKind::Operation>()) {
        add_issue(issues, node_path(fork.id), fmt::format("并行连线 {} → {} 必须指向执行步骤", fork.id, step.id));
        intact = false;
        continue;
      }
      const auto target_out = index.outgoing(target);
      // The single entry is the fork's own edge and the single exit names the join. Two edges from
      // the fork to the same step fail here, since that step then has two entries.
      if (index.incoming(target).size() != 1 || target_out.size() != 1) {
        add_issue(issues, node_path(step.id), "并行执行步骤必须只有一条进入连线和一条汇合连线");
        intact = false;
        continue;
      }
      int& claimant = claimed_by[static_cast<std::size_t>(target)];
      if (claimant != kNoId) {
        add_issue(issues, node_path(step.id),
                  fmt::format("执行步骤同时属于并行分支 {} 和 {}", index.name(claimant), fork.id));
        intact = false;
      }
      claimant = fork_id;
      joins.insert(index.to(static_cast<std::size_t>(target_out[0])));
      branches.push_back(target);
    }
    // The set is also empty, and this issue is added, when no branch passed the checks above.
    if (joins.size() != 1) {
      add_issue(issues, node_path(fork.id), "并行执行分支必须重新连接到同一个汇合步骤");
      continue;
    }
    if (!intact) continue;
    const int join = *joins.begin();
    std::set<int> entered_from;
    for (const int e : index.incoming(join)) entered_from.insert(index.from(static_cast<std::size_t>(e)));
    // Compared as sets, so order does not matter. With branches B and C meeting at J, a further
    // edge from D to J makes {B, C, D} against {B, C} and is rejected.
    if (entered_from != std::set<int>(branches.begin(), branches.end())) {
      add_issue(issues, node_path(index.name(join)), "并行汇合步骤只能接收同一组并行执行分支");
      continue;
    }
    ParallelBranchGroup group{
        .fork_step_id = fork.id, .branch_step_ids = {}, .join_step_id = std::string(index.name(join))};
    group.branch_step_ids.reserve(branches.size());
    // Ids are copied into strings, so the groups do not depend on the index.
    for (const int branch : branches) group.branch_step_ids.emplace_back(index.name(branch));
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace detail

std::vector<ParallelBranchGroup> validate_parallel_branches(const model::CaseDefinition& definition,
                                                            ValidationIssues& issues) {
  const auto ids = detail::step_ids(definition.graph.nodes);
  const detail::GraphIndex index(ids, definition.graph.edges);
  return detail::find_parallel_branches(definition.graph, index, issues);
}

// Issues go to a scratch list and are dropped; a malformed fork contributes no ids of its own.
std::set<std::string, std::less<>> parallel_step_ids(const model::CaseDefinition& definition) {
  ValidationIssues scratch;
  std::set<std::string, std::less<>> ids;
  for (auto& group : validate_parallel_branches(definition, scratch)) {
    for (auto& id : group.branch_step_ids) ids.insert(std::move(id));
  }
  return ids;
}

}  // namespace vessamond::validation
