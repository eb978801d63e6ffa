#pragma once

// Deadlines for time limits: a deadline that does not fit the clock means none (no limit), and
// a wait of zero or less is the start itself.
//
//   auto deadline = deadline_after(std::chrono::steady_clock::now(), timeout_ms);
//   if (deadline) timer.expires_at(*deadline);

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ratio>

namespace vessamond {

// `start` + `wait`, or none when the sum does not fit. `start` is at or after the clock's epoch.
template <class Clock, class Duration, class Rep, class Period>
std::optional<std::chrono::time_point<Clock, Duration>> deadline_after(std::chrono::time_point<Clock, Duration> start,
                                                                       std::chrono::duration<Rep, Period> wait) {
  using TimePoint = std::chrono::time_point<Clock, Duration>;
  using Wait = std::chrono::duration<Rep, Period>;
  // The room is measured in the wait's unit, which must not be finer than the clock's.
  static_assert(std::ratio_greater_equal_v<Period, typename Duration::period>);
  if (wait <= Wait::zero()) return start;
  const Wait room = std::chrono::duration_cast<Wait>(TimePoint::max() - start);
  if (room < wait) return std::nullopt;
  return start + std::chrono::duration_cast<Duration>(wait);
}

// The same for a wait of u64 milliseconds.
template <class Clock, class Duration>
std::optional<std::chrono::time_point<Clock, Duration>> deadline_after(std::chrono::time_point<Clock, Duration> start,
                                                                       std::uint64_t ms) {
  using Milliseconds = std::chrono::duration<std::int64_t, std::milli>;
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return deadline_after(start, Milliseconds(static_cast<std::int64_t>(ms)));
}

}  // namespace vessamond
