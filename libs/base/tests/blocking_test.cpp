#include "vessamond/base/blocking.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "io_pool.hpp"

namespace vessamond {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

using Pool = test_support::IoPool;

// A call that blocks until released (or for 4 s at most), and says when it has returned.
struct BlockedCall {
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);

  auto work() const {
    return [released = released, returned = returned] {
      released.wait_for(4s);
      *returned = true;
      return 1;
    };
  }
};

// The pool or a thread of its own, by turns.
template <class Work, class Failed>
asio::awaitable<std::invoke_result_t<Work&>> by_turns(int round, asio::thread_pool& pool, Work work, Failed failed) {
  if (round % 2 == 0) co_return co_await run_on_own_thread(std::move(work), std::move(failed));
  co_return co_await run_blocking(pool.get_executor(), std::move(work), std::move(failed));
}

TEST(RunBlocking, ACancelledWaitEndsAtOnceAndTheCallReturnsLater) {
  asio::thread_pool blocking(1);
  BlockedCall call;
  Pool pool;
  auto race = [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer limit(co_await asio::this_coro::executor, 100ms);
    auto waiting = run_blocking(blocking.get_executor(), call.work(), [] { return -1; });
    auto winner = co_await (std::move(waiting) || limit.async_wait(asio::use_awaitable));
    co_return winner.index();
  };
  const auto start = std::chrono::steady_clock::now();
  auto result = asio::co_spawn(asio::make_strand(pool.io), race(), asio::use_future);
  pool.run(2);
  EXPECT_EQ(result.get(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the wait did not wait for the call";
  EXPECT_FALSE(*call.returned);
  call.release->set_value();
  blocking.join();
  EXPECT_TRUE(*call.returned) << "the call itself ran on";
}

TEST(RunBlocking, ResultsAndFailuresComeBack) {
  asio::thread_pool blocking(1);
  Pool pool;
  auto all = [&]() -> asio::awaitable<std::vector<int>> {
    auto value = [] { return 7; };
    auto throws = []() -> int { throw std::runtime_error("no"); };
    auto failed = [] { return -1; };
    std::vector<int> out;
    out.push_back(co_await run_blocking(blocking.get_executor(), value, failed));
    out.push_back(co_await run_blocking(blocking.get_executor(), throws, failed));
    out.push_back(co_await run_on_own_thread(value, failed));
    out.push_back(co_await run_on_own_thread(throws, failed));
    co_return out;
  };
  auto result = asio::co_spawn(pool.io, all(), asio::use_future);
  pool.run(1);
  EXPECT_EQ(result.get(), (std::vector<int>{7, -1, 7, -1}));
}

// A call on a thread of its own holds no pool thread: the pool's one thread still serves.
TEST(RunOnOwnThread, ABlockedCallLeavesThePoolFree) {
  asio::thread_pool blocking(1);
  BlockedCall call;
  Pool pool;
  auto both = [&]() -> asio::awaitable<std::size_t> {
    auto blocked = run_on_own_thread(call.work(), [] { return -1; });
    auto quick = run_blocking(
        blocking.get_executor(), [] { return 2; }, [] { return -1; });
    auto winner = co_await (std::move(blocked) || std::move(quick));
    co_return winner.index();
  };
  const auto start = std::chrono::steady_clock::now();
  auto result = asio::co_spawn(asio::make_strand(pool.io), both(), asio::use_future);
  pool.run(2);
  EXPECT_EQ(result.get(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  call.release->set_value();
  for (int i = 0; i < 200 && !*call.returned; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*call.returned);
}

// Many limits that fire as their call returns, from strands of a multi-threaded context: the
// call's end and the cancellation meet at the caller's handler, and whichever comes second
// must find nothing freed (ASan and TSan report it even where it does not crash).
TEST(RunBlocking, LimitsThatFireAsTheCallReturnsAreHarmless) {
  asio::thread_pool blocking(2);
  Pool pool;
  constexpr int kLoops = 6;
  constexpr int kRounds = 300;
  std::atomic<int> call_first{0};
  std::atomic<int> limit_first{0};
  for (int loop = 0; loop < kLoops; ++loop) {
    auto rounds = [](int seed, asio::thread_pool& blocking, std::atomic<int>& call_first,
                     std::atomic<int>& limit_first) -> asio::awaitable<void> {
      unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
      for (int round = 0; round < kRounds; ++round) {
        state = state * 1103515245u + 12345u;
        const auto call_delay = std::chrono::microseconds((state >> 8) % 300);
        const auto limit_delay = std::chrono::microseconds((state >> 20) % 300);
        auto call = [call_delay, payload = std::vector<int>(16, round)] {
          std::this_thread::sleep_for(call_delay);
          return payload;
        };
        auto failed = [] { return std::vector<int>(); };
        asio::steady_timer limit(co_await asio::this_coro::executor, limit_delay);
        auto winner = co_await (by_turns(round, blocking, std::move(call), std::move(failed)) ||
                                limit.async_wait(asio::use_awaitable));
        ++(winner.index() == 0 ? call_first : limit_first);
      }
    };
    asio::co_spawn(asio::make_strand(pool.io), rounds(loop, blocking, call_first, limit_first), asio::detached);
  }
  pool.run(4);
  blocking.join();
  EXPECT_EQ(call_first + limit_first, kLoops * kRounds);
  EXPECT_GT(call_first, 0);
  EXPECT_GT(limit_first, 0);
}

}  // namespace
}  // namespace vessamond
