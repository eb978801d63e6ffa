#include "completed_before.hpp"

#include "graph_index.hpp"

namespace vessamond::validation::detail {
namespace {

GroupedLists adjacency(std::size_t n, std::span<const std::pair<int, int>> edges, bool reverse) {
  std::vector<int> keys;
  std::vector<int> values;
  keys.reserve(edges.size());
  values.reserve(edges.size());
  for (const auto& [from, to] : edges) {
    keys.push_back(reverse ? to : from);
    values.push_back(reverse ? from : to);
  }
  return GroupedLists(n, keys, values);
}

}  // namespace

CompletedBefore::CompletedBefore(std::size_t n, int start, std::span<const std::pair<int, int>> edges) {
  // The virtual root is node n.
  const int root = static_cast<int>(n);
  std::vector<std::pair<int, int>> flow;
  flow.reserve(edges.size() + n);
  std::vector<char> has_pred(n, 0);
  for (const auto& edge : edges) {
    if (edge.second == start) continue;
    flow.push_back(edge);
    has_pred[static_cast<std::size_t>(edge.second)] = 1;
  }
  for (std::size_t x = 0; x < n; ++x) {
    if (static_cast<int>(x) == start || !has_pred[x]) flow.emplace_back(root, static_cast<int>(x));
  }
  const std::size_t total = n + 1;
  const GroupedLists succ = adjacency(total, flow, false);
  const GroupedLists pred = adjacency(total, flow, true);

  // Reverse postorder from the root, by an explicit stack.
  std::vector<int> postorder_number(total, -1);
  std::vector<int> order;  // postorder
  order.reserve(total);
  {
    std::vector<char> seen(total, 0);
    std::vector<std::pair<int, std::size_t>> stack;
    stack.emplace_back(root, 0);
    seen[n] = 1;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      const auto out = succ.of(node);
      if (next < out.size()) {
        const int target = out[next++];
        if (!seen[static_cast<std::size_t>(target)]) {
          seen[static_cast<std::size_t>(target)] = 1;
          stack.emplace_back(target, 0);
        }
        continue;
      }
      postorder_number[static_cast<std::size_t>(node)] = static_cast<int>(order.size());
      order.push_back(node);
      stack.pop_back();
    }
  }

  std::vector<int> idom(total, -1);
  idom[n] = root;
  auto intersect = [&](int a, int b) {
    while (a != b) {
      while (postorder_number[static_cast<std::size_t>(a)] < postorder_number[static_cast<std::size_t>(b)]) {
        a = idom[static_cast<std::size_t>(a)];
      }
      while (postorder_number[static_cast<std::size_t>(b)] < postorder_number[static_cast<std::size_t>(a)]) {
        b = idom[static_cast<std::size_t>(b)];
      }
    }
    return a;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const int node = *it;
      if (node == root) continue;
      int chosen = -1;
      for (const int p : pred.of(node)) {
        if (idom[static_cast<std::size_t>(p)] == -1) continue;
        chosen = chosen == -1 ? p : intersect(p, chosen);
      }
      if (idom[static_cast<std::size_t>(node)] != chosen) {
        idom[static_cast<std::size_t>(node)] = chosen;
        changed = true;
      }
    }
  }

  // Entry and exit times of the dominator tree, for ancestry in constant time.
  reached_.assign(n, 0);
  enter_.assign(total, 0);
  leave_.assign(total, 0);
  std::vector<std::pair<int, int>> tree_edges;
  tree_edges.reserve(order.size());
  for (const int node : order) {
    if (node == root) continue;
    reached_[static_cast<std::size_t>(node)] = 1;
    tree_edges.emplace_back(idom[static_cast<std::size_t>(node)], node);
  }
  const GroupedLists children = adjacency(total, tree_edges, false);
  int clock = 0;
  std::vector<std::pair<int, std::size_t>> stack;
  stack.emplace_back(root, 0);
  enter_[n] = clock++;
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const auto kids = children.of(node);
    if (next < kids.size()) {
      const int child = kids[next++];
      enter_[static_cast<std::size_t>(child)] = clock++;
      stack.emplace_back(child, 0);
      continue;
    }
    leave_[static_cast<std::size_t>(node)] = clock++;
    stack.pop_back();
  }
}

bool CompletedBefore::contains(int x, int d) const {
  const auto xi = static_cast<std::size_t>(x);
  const auto di = static_cast<std::size_t>(d);
  if (!reached_[xi]) return true;
  if (!reached_[di]) return false;
  return enter_[di] <= enter_[xi] && leave_[xi] <= leave_[di];
}

}  // namespace vessamond::validation::detail
