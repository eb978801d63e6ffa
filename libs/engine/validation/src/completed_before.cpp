/*
 * Turns a flow graph into an ancestry table once, in the constructor, so that a later query costs
 * two flag reads and two comparisons. The edges pass through a depth-first numbering, a dominator
 * computation on those numbers, and a walk of the resulting tree that records entry and exit
 * times. The query reads just the times and the reached flags, so the working arrays end with the
 * constructor.
 */
#include "completed_before.hpp"

#include "graph_index.hpp"

namespace vessamond::validation::detail {
namespace {

// Grouped by source, of(x) gives the successors of x; with `reverse` the ends swap roles and it
// gives the predecessors.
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
    // A cycle that lacks the start and is entered from nowhere gets no root edge, since each of
    // its nodes has a predecessor; it stays unreached.
    if (static_cast<int>(x) == start || !has_pred[x]) flow.emplace_back(root, static_cast<int>(x));
  }
  const std::size_t total = n + 1;
  const GroupedLists succ = adjacency(total, flow, false);
  const GroupedLists pred = adjacency(total, flow, true);

  // Depth-first preorder from the root, by an explicit stack; nodes are handled by their
  // preorder number from here on.
  std::vector<int> number(total, -1);
  std::vector<int> node_at;
  std::vector<int> parent;
  node_at.reserve(total);
  parent.reserve(total);
  {
    std::vector<std::pair<int, std::size_t>> stack;
    number[n] = 0;
    node_at.push_back(root);
    parent.push_back(0);
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      const int node = stack.back().first;
      const auto out = succ.of(node);
      // The node is copied out and the cursor advanced before the push below, because emplace_back
      // may move the stack's storage.
      const std::size_t next = stack.back().second++;
      if (next == out.size()) {
        stack.pop_back();
        continue;
      }
      const int target = out[next];
      if (number[static_cast<std::size_t>(target)] != -1) continue;
      number[static_cast<std::size_t>(target)] = static_cast<int>(node_at.size());
      node_at.push_back(target);
      parent.push_back(number[static_cast<std::size_t>(node)]);
      stack.emplace_back(target, 0);
    }
  }

  // Lengauer and Tarjan's algorithm with path compression.
  const std::size_t count = node_at.size();
  std::vector<int> semi(count);
  std::vector<int> label(count);
  std::vector<int> ancestor(count, -1);
  std::vector<int> idom(count, 0);
  std::vector<int> bucket_head(count, -1);
  std::vector<int> bucket_next(count, -1);
  for (std::size_t i = 0; i < count; ++i) semi[i] = label[i] = static_cast<int>(i);
  std::vector<int> path;
  // Returns the number with the smallest semi on the linked path from v up to, but not including,
  // the path's top; an unlinked v is its own answer. The path is popped from the top down, so each
  // node copies from an ancestor that is already compressed.
  auto eval = [&](int v) {
    if (ancestor[static_cast<std::size_t>(v)] == -1) return v;
    for (int x = v; ancestor[static_cast<std::size_t>(ancestor[static_cast<std::size_t>(x)])] != -1;
         x = ancestor[static_cast<std::size_t>(x)]) {
      path.push_back(x);
    }
    while (!path.empty()) {
      const auto x = static_cast<std::size_t>(path.back());
      path.pop_back();
      const auto up = static_cast<std::size_t>(ancestor[x]);
      if (semi[static_cast<std::size_t>(label[up])] < semi[static_cast<std::size_t>(label[x])]) label[x] = label[up];
      ancestor[x] = ancestor[up];
    }
    return label[static_cast<std::size_t>(v)];
  };
  // Numbers go down, so at step i the larger ones are linked and the smaller ones are not: eval
  // gives a smaller predecessor back unchanged and searches the path of a larger one.
  for (std::size_t i = count - 1; i >= 1; --i) {
    const int w = static_cast<int>(i);
    for (const int p : pred.of(node_at[i])) {
      const int v = number[static_cast<std::size_t>(p)];
      // An unreached predecessor holds the whole universe, which narrows no intersection, so it is
      // left out.
      if (v == -1) continue;
      const int u = eval(v);
      if (semi[static_cast<std::size_t>(u)] < semi[i]) semi[i] = semi[static_cast<std::size_t>(u)];
    }
    const auto s = static_cast<std::size_t>(semi[i]);
    bucket_next[i] = bucket_head[s];
    bucket_head[s] = w;
    const int p = parent[i];
    ancestor[i] = p;
    for (int v = bucket_head[static_cast<std::size_t>(p)]; v != -1; v = bucket_next[static_cast<std::size_t>(v)]) {
      const int u = eval(v);
      idom[static_cast<std::size_t>(v)] = semi[static_cast<std::size_t>(u)] < semi[static_cast<std::size_t>(v)] ? u : p;
    }
    bucket_head[static_cast<std::size_t>(p)] = -1;
  }
  // Ascending order makes the entry being copied final already, since it belongs to a smaller
  // number.
  for (std::size_t i = 1; i < count; ++i) {
    if (idom[i] != semi[i]) idom[i] = idom[static_cast<std::size_t>(idom[i])];
  }

  // Entry and exit times of the dominator tree, for ancestry in constant time.
  reached_.assign(n, 0);
  enter_.assign(total, 0);
  leave_.assign(total, 0);
  std::vector<std::pair<int, int>> tree_edges;
  tree_edges.reserve(count);
  for (std::size_t i = 1; i < count; ++i) {
    reached_[static_cast<std::size_t>(node_at[i])] = 1;
    tree_edges.emplace_back(node_at[static_cast<std::size_t>(idom[i])], node_at[i]);
  }
  const GroupedLists children = adjacency(total, tree_edges, false);
  int clock = 0;
  std::vector<std::pair<int, std::size_t>> stack;
  stack.emplace_back(root, 0);
  enter_[n] = clock++;
  while (!stack.empty()) {
    const int node = stack.back().first;
    const auto kids = children.of(node);
    const std::size_t next = stack.back().second++;
    if (next == kids.size()) {
      leave_[static_cast<std::size_t>(node)] = clock++;
      stack.pop_back();
      continue;
    }
    const int child = kids[next];
    enter_[static_cast<std::size_t>(child)] = clock++;
    stack.emplace_back(child, 0);
  }
}

// With start 0 and edges 0-1, 0-2, 1-3, 2-3, node 0 spans times 1 to 8, node 1 spans 2 to 3 and
// node 3 spans 4 to 5. So contains(3, 0) is true and contains(3, 1) is false.
bool CompletedBefore::contains(int x, int d) const {
  const auto xi = static_cast<std::size_t>(x);
  const auto di = static_cast<std::size_t>(d);
  // This test comes first: an unreached x contains even an unreached d.
  if (!reached_[xi]) return true;
  if (!reached_[di]) return false;
  return enter_[di] <= enter_[xi] && leave_[xi] <= leave_[di];
}

}  // namespace vessamond::validation::detail
