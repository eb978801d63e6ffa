/*
 * Asserts in one call that a harness answer failed with exactly the given code, message and
 * retryable flag, showing the raw answer line on a mismatch.
 */
#pragma once

// Checks of a harness answer that is a CommandError.

#include <gtest/gtest.h>

#include <string_view>

#include "vessamond/test_support/ipc_harness.hpp"

namespace vessamond::test_support {

inline void expect_command_error(const HarnessAnswer& answer, std::string_view code, std::string_view message,
                                 bool retryable) {
  ASSERT_FALSE(answer.ok) << answer.line;
  EXPECT_EQ(answer.error_code(), code) << answer.line;
  EXPECT_EQ(answer.error_text(), message) << answer.line;
  // A missing flag stops the check here, before it is dereferenced.
  const json::Value* flag = answer.value.find("retryable");
  ASSERT_NE(flag, nullptr) << answer.line;
  EXPECT_EQ(flag->as_bool(), retryable) << answer.line;
}

}  // namespace vessamond::test_support
