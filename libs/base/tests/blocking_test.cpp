#include "vessamond/base/blocking.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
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

// A set's refusal, as a plain value.
auto refusal_as(int value) {
  return [value](const std::string&) { return value; };
}

// The pool or a spare thread, by turns.
template <class Work, class Failed>
asio::awaitable<std::invoke_result_t<Work&>> by_turns(int round, asio::thread_pool& pool, SpareThreads& spare,
                                                      Work work, Failed failed) {
  if (round % 2 == 0) {
    auto refused = [failed](const std::string&) { return failed(); };
    co_return co_await run_on_spare_thread(spare, "call", std::move(work), std::move(failed), refused);
  }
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
  SpareThreads spare(2, 1);
  Pool pool;
  auto all = [&]() -> asio::awaitable<std::vector<int>> {
    auto value = [] { return 7; };
    auto throws = []() -> int { throw std::runtime_error("no"); };
    auto failed = [] { return -1; };
    std::vector<int> out;
    out.push_back(co_await run_blocking(blocking.get_executor(), value, failed));
    out.push_back(co_await run_blocking(blocking.get_executor(), throws, failed));
    out.push_back(co_await run_on_spare_thread(spare, "value", value, failed, refusal_as(-2)));
    out.push_back(co_await run_on_spare_thread(spare, "throws", throws, failed, refusal_as(-2)));
    co_return out;
  };
  auto result = asio::co_spawn(pool.io, all(), asio::use_future);
  pool.run(1);
  EXPECT_EQ(result.get(), (std::vector<int>{7, -1, 7, -1}));
}

// A call on a spare thread holds neither a pool thread nor the set's idle thread: the pool's one
// thread and a new spare thread still serve.
TEST(RunOnSpareThread, ABlockedCallLeavesThePoolAndTheSetFree) {
  asio::thread_pool blocking(1);
  SpareThreads spare(4, 1);
  BlockedCall call;
  Pool pool;
  auto both = [&]() -> asio::awaitable<std::size_t> {
    auto blocked = run_on_spare_thread(
        spare, "blocked", call.work(), [] { return -1; }, refusal_as(-2));
    auto quick = run_blocking(
        blocking.get_executor(), [] { return 2; }, [] { return -1; });
    auto beside = run_on_spare_thread(
        spare, "beside", [] { return 3; }, [] { return -1; }, refusal_as(-2));
    auto winner = co_await (std::move(blocked) || (std::move(quick) && std::move(beside)));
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
  SpareThreads spare(64, 2);
  Pool pool;
  constexpr int kLoops = 6;
  constexpr int kRounds = 300;
  std::atomic<int> call_first{0};
  std::atomic<int> limit_first{0};
  for (int loop = 0; loop < kLoops; ++loop) {
    auto rounds = [](int seed, asio::thread_pool& blocking, SpareThreads& spare, std::atomic<int>& call_first,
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
        auto winner = co_await (by_turns(round, blocking, spare, std::move(call), std::move(failed)) ||
                                limit.async_wait(asio::use_awaitable));
        ++(winner.index() == 0 ? call_first : limit_first);
      }
    };
    asio::co_spawn(asio::make_strand(pool.io), rounds(loop, blocking, spare, call_first, limit_first), asio::detached);
  }
  pool.run(4);
  blocking.join();
  EXPECT_EQ(call_first + limit_first, kLoops * kRounds);
  EXPECT_GT(call_first, 0);
  EXPECT_GT(limit_first, 0);
}

// The soft limit on descriptors lowered for a scope (never raised).
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0);
    rlimit lowered = before_;
    lowered.rlim_cur = std::min(before_.rlim_cur, limit);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }

 private:
  rlimit before_{};
};

// A thousand calls that block in the kernel holding a descriptor slot (an open of a FIFO that
// nobody opens for writing, as a read on a hung mount does), each given up at once: at most
// the set's 32 hold a thread and a descriptor, the others are refused at once naming the
// oldest, and under a limit of 1,024 descriptors the blocking pool still opens files.
TEST(SpareThreads, CallsThatNeverReturnHoldABoundedShare) {
  char folder[] = "/tmp/spare-threads-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/pipe";
  const std::string file = std::string(folder) + "/file";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream(file) << "x"; }
  asio::thread_pool blocking(1);
  SpareThreads spare(32, 4);
  constexpr int kCalls = 1000;
  std::atomic<int> given_up{0};
  std::atomic<int> refused{0};
  std::atomic<int> ordinary{0};
  std::string oldest;
  {
    DescriptorLimit limit(1024);
    Pool pool;
    auto calls = [&]() -> asio::awaitable<void> {
      auto opens = [fifo] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd >= 0 ? 1 : 0;
      };
      for (int i = 0; i < kCalls; ++i) {
        asio::steady_timer limit(co_await asio::this_coro::executor, 1ms);
        auto call = run_on_spare_thread(
            spare, fifo + "#" + std::to_string(i), opens, [] { return -1; },
            [&oldest](const std::string& label) {
              oldest = label;
              return -2;
            });
        auto winner = co_await (std::move(call) || limit.async_wait(asio::use_awaitable));
        if (winner.index() == 1) {
          ++given_up;
        } else if (std::get<0>(winner) == -2) {
          ++refused;
        }
        auto opens_file = [file] {
          const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        };
        if (co_await run_blocking(blocking.get_executor(), opens_file, [] { return false; })) ++ordinary;
      }
    };
    auto done = asio::co_spawn(pool.io, calls(), asio::use_future);
    pool.run(1);
    done.get();
    EXPECT_EQ(spare.calls_under_way(), 32u);
    EXPECT_EQ(spare.threads(), 32u);
  }
  EXPECT_EQ(given_up, 32);
  EXPECT_EQ(refused, kCalls - 32);
  EXPECT_EQ(oldest, fifo + "#0");
  EXPECT_EQ(ordinary, kCalls);

  // A writer lets every blocked open return; the set then serves again with its idle threads.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(writer, 0);
  for (int i = 0; i < 400 && spare.calls_under_way() > 0; ++i) std::this_thread::sleep_for(10ms);
  if (writer >= 0) ::close(writer);
  EXPECT_EQ(spare.calls_under_way(), 0u);
  for (int i = 0; i < 400 && spare.threads() > 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(spare.threads(), 4u);
  Pool after;
  auto again = asio::co_spawn(after.io,
                              run_on_spare_thread(
                                  spare, "again", [] { return 5; }, [] { return -1; }, refusal_as(-2)),
                              asio::use_future);
  after.run(1);
  EXPECT_EQ(again.get(), 5);
  EXPECT_EQ(spare.threads(), 4u) << "an idle thread took the call";
  ::unlink(fifo.c_str());
  ::unlink(file.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace vessamond
