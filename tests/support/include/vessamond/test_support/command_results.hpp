#pragma once

// Checks of a desktop command's result in tests.

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "vessamond/desktop/commands/command_error.hpp"

namespace vessamond::test_support {

// The value of a result that must have succeeded (a failure is a test failure, and throws).
template <class T>
T ok(desktop::CommandResult<T> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().code + ": " + result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// The error of a result that must have failed (an empty one when it did not).
template <class T>
desktop::CommandError failed(const desktop::CommandResult<T>& result) {
  EXPECT_FALSE(result);
  return result ? desktop::CommandError{} : result.error();
}

}  // namespace vessamond::test_support
