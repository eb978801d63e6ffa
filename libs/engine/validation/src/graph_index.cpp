/*
 * Numbers the ids of a graph and stores its edges by those numbers, so the edges of an id come
 * back as a span without a search. Steps are interned first, then edge ends, and the grouped lists
 * are built last, once the number of ids is final.
 */
#include "graph_index.hpp"

#include <numeric>

namespace vessamond::validation::detail {

GroupedLists::GroupedLists(std::size_t n, std::span<const int> keys, std::span<const int> values)
    : offsets_(n + 1, 0), values_(values.size()) {
  // Counts go one slot up so that the running sum turns them into group starts: keys {1, 0, 1}
  // with n = 2 give {0, 1, 2}, then {0, 1, 3}.
  for (const int key : keys) ++offsets_[static_cast<std::size_t>(key) + 1];
  for (std::size_t i = 0; i < n; ++i) offsets_[i + 1] += offsets_[i];
  // The write cursors are a copy, because offsets_ must keep the starts for of().
  std::vector<int> fill(offsets_.begin(), offsets_.end() - 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    values_[static_cast<std::size_t>(fill[static_cast<std::size_t>(keys[i])]++)] = values[i];
  }
}

std::span<const int> GroupedLists::of(int key) const {
  const auto begin = static_cast<std::size_t>(offsets_[static_cast<std::size_t>(key)]);
  const auto end = static_cast<std::size_t>(offsets_[static_cast<std::size_t>(key) + 1]);
  return std::span<const int>(values_).subspan(begin, end - begin);
}

GraphIndex::GraphIndex(std::span<const std::string_view> node_ids, std::span<const model::WorkflowEdge> edges) {
  ids_.reserve(node_ids.size() + edges.size());
  step_ids_.reserve(node_ids.size());
  for (std::size_t i = 0; i < node_ids.size(); ++i) {
    const int id = intern(node_ids[i]);
    step_ids_.push_back(id);
    // Counted at the first sighting only; a repeated id just moves step_of_ to the later step.
    if (step_of_[static_cast<std::size_t>(id)] == kNoId) ++distinct_step_ids_;
    step_of_[static_cast<std::size_t>(id)] = static_cast<int>(i);
  }
  edge_from_.reserve(edges.size());
  edge_to_.reserve(edges.size());
  for (const auto& edge : edges) {
    edge_from_.push_back(intern(edge.from));
    edge_to_.push_back(intern(edge.to));
  }
  std::vector<int> edge_numbers(edges.size());
  std::iota(edge_numbers.begin(), edge_numbers.end(), 0);
  outgoing_ = GroupedLists(names_.size(), edge_from_, edge_numbers);
  incoming_ = GroupedLists(names_.size(), edge_to_, edge_numbers);
}

// Keeps a view, so the text of the edge ends must outlive the index too. names_ and step_of_ grow
// together and stay indexable by the same number.
int GraphIndex::intern(std::string_view id) {
  auto [it, inserted] = ids_.try_emplace(id, static_cast<int>(names_.size()));
  if (inserted) {
    names_.push_back(id);
    step_of_.push_back(kNoId);
  }
  return it->second;
}

int GraphIndex::find(std::string_view id) const {
  auto it = ids_.find(id);
  return it == ids_.end() ? kNoId : it->second;
}

}  // namespace vessamond::validation::detail
