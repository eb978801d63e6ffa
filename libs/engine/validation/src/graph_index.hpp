#pragma once

// Step ids and edge ends of one graph interned as dense numbers, with the outgoing and
// incoming edges of every id in edge order, so the graph passes run on integers.

#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vessamond/model/case_graph.hpp"

namespace vessamond::validation::detail {

inline constexpr int kNoId = -1;

// Values grouped by a key 0..n-1, each group in input order.
class GroupedLists {
 public:
  GroupedLists() = default;
  // values[i] joins the group of keys[i]; both spans have the same length.
  GroupedLists(std::size_t n, std::span<const int> keys, std::span<const int> values);
  std::span<const int> of(int key) const;

 private:
  std::vector<int> offsets_;
  std::vector<int> values_;
};

// The ids of a graph's steps (case or scenario nodes), in list order.
template <class Node>
std::vector<std::string_view> step_ids(const std::vector<Node>& nodes) {
  std::vector<std::string_view> ids;
  ids.reserve(nodes.size());
  for (const auto& step : nodes) ids.push_back(step.id);
  return ids;
}

class GraphIndex {
 public:
  // `node_ids` are the ids of the graph's steps in list order; the views must outlive the index.
  GraphIndex(std::span<const std::string_view> node_ids, std::span<const model::WorkflowEdge> edges);

  // Distinct ids among the steps and the edge ends.
  int size() const noexcept { return static_cast<int>(names_.size()); }
  int find(std::string_view id) const;  // kNoId when neither a step nor an edge end has it
  std::string_view name(int id) const { return names_[static_cast<std::size_t>(id)]; }

  // The index of the last step with this id in the list, or kNoId: an id of an edge end only.
  int step_of(int id) const { return step_of_[static_cast<std::size_t>(id)]; }
  bool is_step(int id) const { return step_of(id) != kNoId; }
  int id_of_step(std::size_t step) const { return step_ids_[step]; }
  std::size_t step_count() const noexcept { return step_ids_.size(); }
  std::size_t distinct_step_ids() const noexcept { return distinct_step_ids_; }

  int from(std::size_t edge) const { return edge_from_[edge]; }
  int to(std::size_t edge) const { return edge_to_[edge]; }
  std::size_t edge_count() const noexcept { return edge_from_.size(); }

  // Indices of the edges whose `from` (`to`) is the id, in edge order.
  std::span<const int> outgoing(int id) const { return outgoing_.of(id); }
  std::span<const int> incoming(int id) const { return incoming_.of(id); }

 private:
  int intern(std::string_view id);

  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, int> ids_;
  std::vector<int> step_of_;
  std::vector<int> step_ids_;
  std::size_t distinct_step_ids_ = 0;
  std::vector<int> edge_from_;
  std::vector<int> edge_to_;
  GroupedLists outgoing_;
  GroupedLists incoming_;
};

}  // namespace vessamond::validation::detail
