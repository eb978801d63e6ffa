/*
 * Turns a store outcome into a command outcome, moving the value through and converting only the
 * failure.
 */
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/store/store_error.hpp"

namespace vessamond::desktop {

template <class T>
using CommandResult = std::expected<T, CommandError>;

// A store result with its error as "storage", retryable.
template <class T>
CommandResult<T> from_store(store::StoreResult<T> result) {
  if (!result) return std::unexpected(command_error_from_store(result.error()));
  // A void result has no value to move out, so success becomes a default-constructed result.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace vessamond::desktop
