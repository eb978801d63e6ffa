#pragma once

// Awaits a coroutine that runs on another executor (a strand of its own, say), with the
// awaiter's cancellation passed on to it.
//
//   auto output = co_await run_on(asio::make_strand(ex), run_child(command));
//
// A bare `co_await co_spawn(other, work, use_awaitable)` is not safe to cancel: co_spawn's
// cancellation handler posts a pointer to a signal that lives in the awaiter's cancellation
// slot, and when the work ends before the posted emission runs, the awaiter resumes, clears its
// slot and frees the signal under it. Here the signal the work listens to is owned by both
// sides and only emitted on the work's own executor, so a late cancellation finds it alive and
// the work ended, and does nothing.

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vessamond {

template <class T, class Executor>
boost::asio::awaitable<T> run_on(Executor target, boost::asio::awaitable<T> work) {
  struct Forward {
    explicit Forward(Executor e) : executor(std::move(e)) {}
    Executor executor;
    boost::asio::cancellation_signal signal;  // emitted on `executor` only
  };
  auto forward = std::make_shared<Forward>(target);
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (auto slot = state.slot(); slot.is_connected()) {
    // Cleared by the awaiter when the wait below resumes; a post already made keeps `forward`.
    slot.assign([forward](boost::asio::cancellation_type type) {
      boost::asio::post(forward->executor, [forward, type] { forward->signal.emit(type); });
    });
  }
  co_return co_await boost::asio::co_spawn(
      std::move(target), std::move(work),
      boost::asio::bind_cancellation_slot(forward->signal.slot(), boost::asio::use_awaitable));
}

// A new strand beside the caller's, for work that must not wait for the caller's strand: on
// the io_context beneath `ex` (beneath its strand when it is one), else on `ex`.
inline boost::asio::any_io_executor strand_beside(const boost::asio::any_io_executor& ex) {
  boost::asio::any_io_executor beneath = ex;
  if (const auto* strand = ex.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
    beneath = strand->get_inner_executor();
  } else if (const auto* io_strand = ex.target<boost::asio::strand<boost::asio::io_context::executor_type>>()) {
    beneath = io_strand->get_inner_executor();
  }
  if (const auto* io = beneath.target<boost::asio::io_context::executor_type>()) return boost::asio::make_strand(*io);
  return boost::asio::make_strand(beneath);
}

}  // namespace vessamond
