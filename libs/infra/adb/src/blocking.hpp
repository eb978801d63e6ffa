#pragma once

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vessamond/adb/error.hpp"

namespace vessamond::adb::detail {

// Runs `work` (returning std::expected<T, AdbError>) on the blocking executor and resumes on
// the caller's; a failure of the task itself becomes LocalIo "background task failed".
template <class Work>
auto run_blocking(const boost::asio::any_io_executor& blocking, Work work)
    -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  using Result = std::invoke_result_t<Work&>;
  auto task = [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> {
    co_return work();
  };
  try {
    auto result = co_await boost::asio::co_spawn(blocking, std::move(task), boost::asio::use_awaitable);
    co_return result;
  } catch (const std::exception&) {
  }
  co_return std::unexpected(AdbError::local_io("background task failed"));
}

}  // namespace vessamond::adb::detail
