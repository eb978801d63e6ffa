#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "vessamond/adb/error.hpp"
#include "vessamond/base/blocking.hpp"

namespace vessamond::adb::detail {

// Runs `work` (returning std::expected<T, AdbError>) on the blocking pool; a failure of the
// task itself becomes LocalIo "background task failed".
template <class Work>
auto run_blocking(Work work) -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  auto result = co_await vessamond::run_blocking(std::move(work));
  if (result) co_return std::move(*result);
  co_return std::unexpected(AdbError::local_io("background task failed"));
}

}  // namespace vessamond::adb::detail
