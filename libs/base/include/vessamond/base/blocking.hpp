#pragma once

// Blocking host work (whole-file reads, folder walks) runs on the application's blocking pool,
// never on the threads that drive tasks.
//
//   auto bytes = co_await run_blocking(blocking, [path] { return read_file(path); });
//   // none: the task itself failed

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vessamond {

// The work's result, or none when the task itself ended abnormally (it threw or was cancelled).
template <class Work>
auto run_blocking(const boost::asio::any_io_executor& blocking, Work work)
    -> boost::asio::awaitable<std::optional<std::invoke_result_t<Work&>>> {
  using Result = std::invoke_result_t<Work&>;
  auto task = [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); };
  try {
    Result result = co_await boost::asio::co_spawn(blocking, std::move(task), boost::asio::use_awaitable);
    co_return std::optional<Result>(std::move(result));
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

}  // namespace vessamond
