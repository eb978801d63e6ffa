#include "vessamond/base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace vessamond {
namespace {

// Every index is worked on exactly once, in contiguous ranges, whatever the split.
TEST(ForEachRange, CoversEveryIndexOnce) {
  const struct {
    std::size_t count, min_per_range;
    unsigned threads;
  } cases[] = {{0, 1, 4}, {1, 1, 4}, {7, 1, 4}, {100, 10, 4}, {100, 200, 4}, {1000, 1, 1}, {1001, 3, 8}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<int> ranges{0};
    for_each_range(c.count, c.min_per_range, c.threads, [&](std::size_t begin, std::size_t end) {
      ++ranges;
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i], 1) << c.count << " at " << i;
    EXPECT_LE(ranges, static_cast<int>(c.threads)) << c.count;
    EXPECT_GE(ranges, 1) << c.count;
  }
}

TEST(ForEachRange, AFailingRangeIsRethrownAfterAllRangesEnded) {
  std::atomic<std::size_t> done{0};
  EXPECT_THROW(for_each_range(400, 1, 4,
                              [&](std::size_t begin, std::size_t end) {
                                if (begin == 0) throw std::runtime_error("first range");
                                done += end - begin;
                              }),
               std::runtime_error);
  // The other ranges ran to their end before the call returned.
  const std::size_t ranges = std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(done, ranges == 1 ? 0 : 400 - 400 / ranges);
}

}  // namespace
}  // namespace vessamond
