#pragma once

// The clock the engine waits on: retry back-off, wait steps and time limits. The desktop layer
// passes steady_engine_clock(); tests pass a virtual clock that moves only when every task
// waits, so sequences of delays and limits run exactly and at once.
//
//   co_await sleep_for_ms(clock, 1500);              // a wait step or a back-off
//   auto deadline = deadline_after(clock.now(), T);  // none: T does not fit, no limit
//
// Durations are u64 milliseconds; a deadline that does not fit the clock means none, and a
// sleep without deadline lasts until the awaiting coroutine is cancelled.

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "vessamond/base/deadline.hpp"

namespace vessamond::engine {

using EngineTimePoint = std::chrono::steady_clock::time_point;

class EngineClock {
 public:
  virtual ~EngineClock() = default;
  virtual EngineTimePoint now() const = 0;
  // Completes once `deadline` has passed (at once when it has); none waits for ever. A
  // cancelled wait ends with boost::system::system_error(operation_aborted), like Asio's timers.
  virtual boost::asio::awaitable<void> sleep_until(std::optional<EngineTimePoint> deadline) = 0;
};

// Whole milliseconds from `from` to `to`; 0 when `to` is earlier.
std::uint64_t elapsed_ms(EngineTimePoint from, EngineTimePoint to);

boost::asio::awaitable<void> sleep_for_ms(EngineClock& clock, std::uint64_t ms);

// The process's steady clock with Asio steady timers.
EngineClock& steady_engine_clock();

// The clock of a walk under a time limit of 0: the time is `inner`'s, and every sleep lasts
// until it is cancelled. Such a limit leaves a walk only what it does without waiting, so a
// wait step, even one of 0 ms, always meets the limit first.
class SleeplessClock final : public EngineClock {
 public:
  explicit SleeplessClock(EngineClock& inner) : inner_(inner) {}
  EngineTimePoint now() const override { return inner_.now(); }
  boost::asio::awaitable<void> sleep_until(std::optional<EngineTimePoint>) override {
    return inner_.sleep_until(std::nullopt);
  }

 private:
  EngineClock& inner_;
};

}  // namespace vessamond::engine
