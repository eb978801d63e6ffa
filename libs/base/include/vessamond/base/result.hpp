#pragma once

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

namespace vessamond {

// Errors are values: every fallible function returns a Result.
template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
[[nodiscard]] constexpr std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// An errno value as a std::error_code (generic category).
[[nodiscard]] inline std::error_code errno_code(int err = errno) noexcept {
  return std::error_code(err, std::generic_category());
}

}  // namespace vessamond
