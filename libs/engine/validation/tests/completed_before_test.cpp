/*
 * Compares CompletedBefore with a slow but simple reference on 3000 small random graphs, asking
 * for every pair of nodes whether one is in the other's set. Both sides get the same node count,
 * start and edge list.
 */
#include "../src/completed_before.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace vessamond::validation::detail {
namespace {

// The sets by repeated sweeps in ascending order, as bit masks: the start has {start}, every
// other node starts from the whole universe and becomes itself plus the intersection of its
// predecessors' sets.
std::vector<std::uint32_t> sweep_sets(int n, int start, const std::vector<std::pair<int, int>>& edges) {
  // Needs n below 32, as a wider shift is undefined; the test stays at 12 or less.
  const std::uint32_t universe = (1u << n) - 1;
  std::vector<std::uint32_t> sets(static_cast<std::size_t>(n), universe);
  sets[static_cast<std::size_t>(start)] = 1u << start;
  // Sets only lose bits after the first assignment, so the sweeps end. With edges 0-1, 0-2, 1-3
  // and 2-3 from start 0, node 3 ends as {0, 3}.
  for (bool changed = true; changed;) {
    changed = false;
    for (int x = 0; x < n; ++x) {
      if (x == start) continue;
      std::uint32_t meet = universe;
      bool any = false;
      for (const auto& [from, to] : edges) {
        if (to != x) continue;
        meet &= sets[static_cast<std::size_t>(from)];
        any = true;
      }
      const std::uint32_t next = (any ? meet : 0u) | (1u << x);
      if (next != sets[static_cast<std::size_t>(x)]) {
        sets[static_cast<std::size_t>(x)] = next;
        changed = true;
      }
    }
  }
  return sets;
}

TEST(CompletedBefore, MatchesTheSweepOnRandomGraphs) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20261215);
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(random() % 12);
    const int start = static_cast<int>(random() % static_cast<unsigned>(n));
    // Up to 2n edges, with self-loops, duplicates and edges into the start allowed.
    std::vector<std::pair<int, int>> edges(random() % static_cast<unsigned>(2 * n + 1));
    for (auto& [from, to] : edges) {
      from = static_cast<int>(random() % static_cast<unsigned>(n));
      to = static_cast<int>(random() % static_cast<unsigned>(n));
    }
    const auto expected = sweep_sets(n, start, edges);
    const CompletedBefore completed(static_cast<std::size_t>(n), start, edges);
    for (int x = 0; x < n; ++x) {
      for (int d = 0; d < n; ++d) {
        ASSERT_EQ(completed.contains(x, d), ((expected[static_cast<std::size_t>(x)] >> d) & 1u) != 0)
            << "round " << round << " x " << x << " d " << d;
      }
    }
  }
}

}  // namespace
}  // namespace vessamond::validation::detail
