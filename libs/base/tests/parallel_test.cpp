#include "vessamond/base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vessamond {
namespace {

struct Counted {
  std::size_t index = 0;
  int runs = 0;
  std::thread::id worker;
};

struct CountRun {
  void operator()(Counted& item) const {
    ++item.runs;
    item.worker = std::this_thread::get_id();
  }
};

// Every item is worked on exactly once and stays at its index, whatever the batch size, the
// number of helpers and whether the weight ever reaches the start.
TEST(ProducedWork, WorksOnEveryItemOnceInPushOrder) {
  const struct {
    std::size_t count, batch;
    unsigned helpers;
    std::size_t start_weight;
  } cases[] = {{0, 4, 4, 0},    {1, 4, 4, 0},      {7, 1, 4, 0},   {100, 10, 4, 50},    {100, 200, 4, 0},
               {1000, 3, 1, 0}, {1001, 32, 8, 10}, {500, 8, 0, 0}, {500, 8, 4, 1000000}};
  for (const auto& c : cases) {
    ProducedWork<Counted, CountRun> work(c.batch, c.helpers, c.start_weight, CountRun{});
    for (std::size_t i = 0; i < c.count; ++i) work.push(Counted{.index = i}, 1);
    work.finish();
    ASSERT_EQ(work.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(work[i].index, i) << c.count << "/" << c.batch;
      ASSERT_EQ(work[i].runs, 1) << c.count << "/" << c.batch << " at " << i;
    }
  }
}

// Below the start weight, or without helpers, everything runs on the calling thread.
TEST(ProducedWork, LightWorkStaysOnTheCallingThread) {
  for (unsigned helpers : {0u, 4u}) {
    ProducedWork<Counted, CountRun> work(4, helpers, helpers == 0 ? 0 : 1000, CountRun{});
    for (std::size_t i = 0; i < 100; ++i) work.push(Counted{.index = i}, 1);
    work.finish();
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(work[i].worker, std::this_thread::get_id()) << helpers;
  }
}

// Helpers start while items are still being pushed: the first batches are done before the
// producer is.
TEST(ProducedWork, HelpersWorkBesideTheProducer) {
  if (machine_cores() < 2) GTEST_SKIP() << "one core: no helper threads";
  std::atomic<int> done{0};
  struct Mark {
    std::atomic<int>* done;
    void operator()(int&) const { ++*done; }
  };
  ProducedWork<int, Mark> work(2, 2, 1, Mark{&done});
  for (int i = 0; i < 4; ++i) work.push(i, 1);
  // The first batch is handed out once the second starts; wait for a helper to take it.
  for (int spins = 0; done.load() < 2 && spins < 30000; ++spins)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(done.load(), 2);
  work.finish();
  EXPECT_EQ(done.load(), 4);
}

TEST(ProducedWork, AFailingBatchIsRethrownAfterAllBatchesEnded) {
  std::atomic<int> done{0};
  struct FailFirst {
    std::atomic<int>* done;
    void operator()(int& item) const {
      if (item == 0) throw std::runtime_error("first batch");
      ++*done;
    }
  };
  for (std::size_t start : {std::size_t{0}, std::size_t{1000000}}) {
    done = 0;
    ProducedWork<int, FailFirst> work(10, 4, start, FailFirst{&done});
    for (int i = 0; i < 400; ++i) work.push(i, 1);
    EXPECT_THROW(work.finish(), std::runtime_error) << start;
    // The other batches ran to their end before finish() returned; the failing one stopped.
    EXPECT_EQ(done.load(), 390) << start;
  }
}

// Dropped without finish(), as a failed read leaves it: the helpers stop and are joined.
TEST(ProducedWork, DroppedUnfinishedStopsItsHelpers) {
  std::atomic<int> done{0};
  struct Slow {
    std::atomic<int>* done;
    void operator()(int&) const {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ++*done;
    }
  };
  {
    ProducedWork<int, Slow> work(1, 4, 0, Slow{&done});
    for (int i = 0; i < 200; ++i) work.push(i, 1);
  }
  const int at_drop = done.load();
  EXPECT_LE(at_drop, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), at_drop);
}

}  // namespace
}  // namespace vessamond
