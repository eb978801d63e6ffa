/*
 * Supplies the engine's time source and sleeps, turning a relative delay into a deadline on
 * whichever clock the caller passes in.
 */
#include "vessamond/engine/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vessamond::engine {

namespace asio = boost::asio;

std::uint64_t elapsed_ms(EngineTimePoint from, EngineTimePoint to) {
  // Without this guard a negative difference would wrap to a huge unsigned value. Fractions are
  // cut off, so 1.9 ms gives 1.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

asio::awaitable<void> sleep_for_ms(EngineClock& clock, std::uint64_t ms) {
  const auto deadline = deadline_after(clock.now(), ms);
  co_await clock.sleep_until(deadline);
}

namespace {

class SteadyEngineClock final : public EngineClock {
 public:
  EngineTimePoint now() const override { return std::chrono::steady_clock::now(); }

  asio::awaitable<void> sleep_until(std::optional<EngineTimePoint> deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // No deadline means the latest representable time, so in practice the wait ends only by
    // cancellation.
    timer.expires_at(deadline ? *deadline : EngineTimePoint::max());
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

EngineClock& steady_engine_clock() {
  static SteadyEngineClock clock;
  return clock;
}

}  // namespace vessamond::engine
