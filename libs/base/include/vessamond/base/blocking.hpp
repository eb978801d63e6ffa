#pragma once

// Blocking host work (whole-file reads, folder walks) on the application's blocking executor,
// never on the threads that drive tasks; the caller resumes on its own executor.
//
//   auto bytes = co_await run_blocking(blocking, [path] { return read_file(path); },
//                                      [] { return failure("background task failed"); });
//
// `failed` gives the result when the task itself ended abnormally (it threw).
//
// The task cannot be stopped once it runs, so the wait is not connected to the caller's
// cancellation: a cancellation sent to co_spawn's handler would be posted to the pool and could
// run after the task ended and the signal it points to was freed.

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vessamond {

template <class Work, class Failed>
auto run_blocking(const boost::asio::any_io_executor& blocking, Work work, Failed failed)
    -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  using Result = std::invoke_result_t<Work&>;
  auto task = [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); };
  try {
    co_return co_await boost::asio::co_spawn(
        blocking, std::move(task),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
  } catch (const std::exception&) {
  }
  co_return failed();
}

}  // namespace vessamond
