#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vessamond/adb/error.hpp"
#include "vessamond/base/blocking.hpp"

namespace vessamond::adb::detail {

// Runs `work` (returning std::expected<T, AdbError>) on the blocking executor and resumes on
// the caller's; a failure of the task itself becomes LocalIo "background task failed".
template <class Work>
auto run_blocking(const boost::asio::any_io_executor& blocking, Work work)
    -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  using Result = std::invoke_result_t<Work&>;
  auto failed = [] { return Result(std::unexpected(AdbError::local_io("background task failed"))); };
  co_return co_await vessamond::run_blocking(blocking, std::move(work), failed);
}

}  // namespace vessamond::adb::detail
