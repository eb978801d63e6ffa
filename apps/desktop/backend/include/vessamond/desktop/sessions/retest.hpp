#pragma once

// Retest rounds: which case instances a retest covers and in which mode, the plan hash the
// start must present again, the reduced scenario of a selective round, and the start itself.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::desktop {

// The order of a graph that forms one path from `start` over every node, or none.
template <class Node>
std::optional<std::vector<std::string>> linear_graph_order(const std::vector<Node>& nodes,
                                                           const std::vector<model::WorkflowEdge>& edges,
                                                           const std::string& start);

// Default selection: in node order, instances the last full round reached whose effective
// result is missing, unconcluded, FAIL, BLOCKED or ERROR.
std::vector<std::string> retest_candidate_case_ids(const std::vector<std::string>& instance_ids,
                                                   const std::set<std::string, std::less<>>& not_reached,
                                                   const model::EffectiveResultMap& effective_results);

// No side effects; two calls on the same input differ only in request_id.
CommandResult<model::RetestPlan> plan_retest(const model::TestSessionSnapshot& session,
                                             const std::vector<std::string>& selected);

// The scenario reduced to start, the selected case calls and the conclusions, chained in
// order; "retest_dependency" when the graph is not one unbranched path over every node.
CommandResult<model::PublishedScenarioSnapshot> check_retest_dependency(
    const model::PublishedScenarioSnapshot& scenario, const std::set<std::string, std::less<>>& selected);

boost::asio::awaitable<CommandResult<model::RetestPlan>> preview_retest_plan(Uuid session_id,
                                                                             std::vector<std::string> selected,
                                                                             AppState& state);

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> start_retest_round(
    Uuid session_id, std::uint64_t expected_revision, std::vector<std::string> selected, std::string expected_plan_hash,
    std::optional<std::string> device_serial, std::optional<std::string> operator_name,
    std::optional<std::string> device_change_reason, AppState& state);

// --- implementation -------------------------------------------------------------------------

template <class Node>
std::optional<std::vector<std::string>> linear_graph_order(const std::vector<Node>& nodes,
                                                           const std::vector<model::WorkflowEdge>& edges,
                                                           const std::string& start) {
  std::vector<std::string> order{start};
  std::set<std::string, std::less<>> visited{start};
  while (true) {
    const model::WorkflowEdge* next = nullptr;
    for (const auto& edge : edges) {
      if (edge.from != order.back()) continue;
      if (next != nullptr) return std::nullopt;
      next = &edge;
    }
    if (next == nullptr) break;
    if (!visited.insert(next->to).second) return std::nullopt;
    order.push_back(next->to);
  }
  std::set<std::string, std::less<>> all;
  for (const auto& node : nodes) all.insert(node.id);
  if (visited != all) return std::nullopt;
  return order;
}

}  // namespace vessamond::desktop
