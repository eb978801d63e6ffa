/*
 * Runs work through run_on on a strand of its own and checks that cancellation reaches it, that a
 * late cancellation does no harm, and that values and exceptions come back. Each test first spawns
 * its coroutines and then calls pool.run. The counters and futures are read only after that call,
 * so the pool has to have driven the coroutines to their end by then.
 */
#include "vessamond/base/run_on.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "io_pool.hpp"

namespace vessamond {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// How the work ended: 1 when it ran out, 2 when it was cancelled.
asio::awaitable<int> wait_for(std::chrono::microseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  // as_tuple hands the error code back as a value. Without it a cancelled wait would throw out of
  // the co_await and 2 would never be returned.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return ec ? 2 : 1;
}

using Pool = test_support::IoPool;

TEST(RunOn, CancellationReachesTheWorkOnItsExecutor) {
  Pool pool;
  auto race = [](asio::io_context& io) -> asio::awaitable<std::pair<std::size_t, int>> {
    asio::steady_timer limit(co_await asio::this_coro::executor, 20ms);
    auto work = [](std::atomic<int>* ended) -> asio::awaitable<int> {
      const int how = co_await wait_for(30s);
      *ended = how;
      co_return how;
    };
    // Kept outside the work, because when the limit wins the variant holds nothing from the work.
    // The || operator resumes only after both sides have finished, so the value is stored before
    // it is read.
    std::atomic<int> ended{0};
    auto winner = co_await (run_on(asio::make_strand(io), work(&ended)) || limit.async_wait(asio::use_awaitable));
    co_return std::pair{winner.index(), ended.load()};
  };
  const auto start = std::chrono::steady_clock::now();
  auto result = asio::co_spawn(asio::make_strand(pool.io), race(pool.io), asio::use_future);
  pool.run(2);
  const auto [index, ended] = result.get();
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(ended, 2) << "the work was cancelled, not left to run out";
  // The bound lies between the 20ms limit and the 30s of work: had the cancellation been lost, ||
  // would have waited the full 30s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// Many limits that fire as their work ends, from strands of a multi-threaded context: a
// cancellation that arrives after the work has gone must find nothing freed (ASan reports it
// even where it does not crash).
TEST(RunOn, LimitsThatFireAsTheWorkEndsAreHarmless) {
  Pool pool;
  constexpr int kLoops = 8;
  constexpr int kRounds = 400;
  std::atomic<int> work_first{0};
  std::atomic<int> limit_first{0};
  for (int loop = 0; loop < kLoops; ++loop) {
    // The closure dies at the end of each loop pass, before the pool runs the coroutine, so
    // captures would dangle. Parameters live in the coroutine's frame, and the counters they refer
    // to outlive pool.run.
    auto rounds = [](asio::io_context& io, int seed, std::atomic<int>& work_first,
                     std::atomic<int>& limit_first) -> asio::awaitable<void> {
      unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
      for (int round = 0; round < kRounds; ++round) {
        state = state * 1103515245u + 12345u;
        // Both delays fall in 0 to 299 microseconds, so either side can end first. With seed 0 the
        // state starts at 1 and becomes 1103527590 in the first round, giving 254 for the work and
        // 152 for the limit.
        const auto work_delay = std::chrono::microseconds((state >> 8) % 300);
        const auto limit_delay = std::chrono::microseconds((state >> 20) % 300);
        asio::steady_timer limit(co_await asio::this_coro::executor, limit_delay);
        auto winner =
            co_await (run_on(asio::make_strand(io), wait_for(work_delay)) || limit.async_wait(asio::use_awaitable));
        ++(winner.index() == 0 ? work_first : limit_first);
      }
    };
    asio::co_spawn(asio::make_strand(pool.io), rounds(pool.io, loop, work_first, limit_first), asio::detached);
  }
  pool.run(4);
  // Each finished round adds one to exactly one counter, 8 * 400 = 3200 in all; a loop that
  // stopped early would leave the sum short.
  EXPECT_EQ(work_first + limit_first, kLoops * kRounds);
  EXPECT_GT(work_first, 0);
  EXPECT_GT(limit_first, 0);
}

TEST(RunOn, ResultsAndExceptionsComeBack) {
  Pool pool;
  auto work = [](bool fail) -> asio::awaitable<int> {
    if (fail) throw std::runtime_error("failed");
    co_return 7;
  };
  auto both = [&]() -> asio::awaitable<std::pair<int, std::string>> {
    const int value = co_await run_on(asio::make_strand(pool.io), work(false));
    std::string error;
    try {
      (void)co_await run_on(asio::make_strand(pool.io), work(true));
    } catch (const std::exception& e) {
      // Copies the text, since the exception may be gone once the handler ends.
      error = e.what();
    }
    co_return std::pair{value, error};
  };
  auto result = asio::co_spawn(pool.io, both(), asio::use_future);
  pool.run(2);
  EXPECT_EQ(result.get(), (std::pair<int, std::string>{7, "failed"}));
}

}  // namespace
}  // namespace vessamond
