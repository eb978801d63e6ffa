/*
 * Runs grew_at_end over a table of earlier and later lists, checking both its answer and which
 * indexes it passes to the callback that compares items.
 */
#include "vessamond/base/list_growth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessamond {
namespace {

TEST(GrewAtEnd, KnowsAListByItsLastSeenItem) {
  struct Row {
    std::vector<std::string> seen;
    std::vector<std::string> now;
    bool grew;
  };
  for (const Row& row : std::vector<Row>{{{}, {}, true},
                                         {{}, {"a"}, true},
                                         {{"a"}, {"a"}, true},
                                         {{"a", "b"}, {"a", "b", "c"}, true},
                                         {{"a", "b"}, {"a"}, false},
                                         {{"a", "b"}, {}, false},
                                         {{"a", "b"}, {"a", "x", "c"}, false},
                                         // Only the last item seen is asked about.
                                         {{"a", "b"}, {"x", "b", "c"}, true}}) {
    std::vector<std::size_t> asked;
    const bool grew = grew_at_end(row.seen.size(), row.now.size(), [&](std::size_t last) {
      asked.push_back(last);
      return row.seen[last] == row.now[last];
    });
    EXPECT_EQ(grew, row.grew) << row.seen.size() << " -> " << row.now.size();
    // The callback may run only when the last seen index exists in both lists: 2 seen and 3 now
    // asks about index 1 alone, while 2 seen and 1 now must ask nothing, as now[1] would be out of
    // range.
    const bool asks = !row.seen.empty() && row.seen.size() <= row.now.size();
    EXPECT_EQ(asked, asks ? std::vector<std::size_t>{row.seen.size() - 1} : std::vector<std::size_t>{});
  }
}

}  // namespace
}  // namespace vessamond
