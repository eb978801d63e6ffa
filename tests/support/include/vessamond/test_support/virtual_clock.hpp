#pragma once

// A clock for engine tests: time moves only when every task waits, straight to the earliest
// deadline, so back-off sequences and time limits run exactly and at once.
//
//   VirtualClock clock;
//   auto result = run_on_virtual_clock(clock, run_case_instance(...));
//   EXPECT_EQ(clock.elapsed_ms(), 2500);

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "vessamond/engine/clock.hpp"

namespace vessamond::test_support {

class VirtualClock final : public engine::EngineClock {
 public:
  engine::EngineTimePoint now() const override { return now_; }

  boost::asio::awaitable<void> sleep_until(std::optional<engine::EngineTimePoint> deadline) override {
    namespace asio = boost::asio;
    if (deadline && *deadline <= now_) co_return;
    // A real timer that never expires by itself: advance() cancels it when its time comes.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
    const Key key{deadline.value_or(engine::EngineTimePoint::max()), next_id_++};
    if (deadline) sleepers_.emplace(key, &timer);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    sleepers_.erase(key);
    if (deadline && now_ >= *deadline) co_return;
    throw boost::system::system_error(asio::error::operation_aborted);
  }

  // Moves to the earliest deadline and wakes its sleepers; false when nobody sleeps.
  bool advance() {
    if (sleepers_.empty()) return false;
    now_ = sleepers_.begin()->first.first;
    for (auto& [key, timer] : sleepers_) {
      if (key.first > now_) break;
      timer->cancel();
    }
    return true;
  }

  std::uint64_t elapsed_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_ - engine::EngineTimePoint()).count());
  }
  std::size_t sleepers() const { return sleepers_.size(); }

 private:
  using Key = std::pair<engine::EngineTimePoint, std::uint64_t>;
  engine::EngineTimePoint now_{};
  std::uint64_t next_id_ = 0;
  std::map<Key, boost::asio::steady_timer*> sleepers_;
};

// Runs `task` on one thread, moving the clock whenever nothing else can run. Throws when the
// task can no longer finish (it waits without a deadline).
template <class T>
T run_on_virtual_clock(VirtualClock& clock, boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
    done = true;
  });
  for (;;) {
    io.restart();
    io.poll();
    if (done) break;
    if (!clock.advance()) throw std::runtime_error("the task waits for ever");
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace vessamond::test_support
