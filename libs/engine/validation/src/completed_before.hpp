#pragma once

// Completed-before sets of a flow graph: the set of x is x plus the intersection of the sets
// of x's predecessors (the start's set is {start}; a node without predecessors gets {x}), at
// the greatest fixed point. These are dominator sets in the graph with a virtual root above
// the start and every node without predecessors, so they are kept as a dominator tree
// (Lengauer and Tarjan's algorithm, no recursion) and queried as ancestry. A node that no
// root reaches keeps the whole universe as its set.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace vessamond::validation::detail {

class CompletedBefore {
 public:
  // Nodes are 0..n-1; `edges` are (from, to) pairs between them. Edges into `start` are not
  // looked at.
  CompletedBefore(std::size_t n, int start, std::span<const std::pair<int, int>> edges);

  // Whether `d` is in the completed-before set of `x`.
  bool contains(int x, int d) const;

 private:
  std::vector<char> reached_;
  std::vector<int> enter_;
  std::vector<int> leave_;
};

}  // namespace vessamond::validation::detail
