#pragma once

// Running built-in operations in tests: a registry over the fake adb and invocations built
// from literal inputs.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vessamond/ops/builtin.hpp"
#include "vessamond/test_support/fake_adb.hpp"
#include "vessamond/test_support/graph_builders.hpp"

namespace vessamond::ops::testing {

using test_support::await;
using test_support::FakeAdb;
using test_support::TempDir;
using test_support::write_file;
using Argv = std::vector<std::string>;

// The device check that runs before a device operation.
inline const Argv kDeviceCheck{"devices", "-l"};
// SHA-256 of no bytes.
inline constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using test_support::boolean;
using test_support::num;
using test_support::str;

inline OperationInvocation invocation_of(model::RuntimeValueMap inputs, std::optional<std::string> serial = "S1",
                                         std::uint64_t timeout_ms = 20000) {
  OperationInvocation invocation;
  invocation.execution_id = "6f1c1f38-8a49-4d6e-9a43-0d8a35e0b7a1";
  invocation.case_instance_id = "case-1";
  invocation.node_id = "node-1";
  invocation.device_serial = std::move(serial);
  invocation.inputs = std::move(inputs);
  invocation.timeout_ms = timeout_ms;
  return invocation;
}

inline OperationOutcome run(const OperationRegistry& registry, std::string id, OperationInvocation invocation) {
  return await(execute_operation(registry, std::move(id), 1, std::move(invocation)));
}

// The failure text of a result that failed with "operation_failed".
inline std::string failure_text(const OperationOutcome& outcome) {
  if (!outcome) return "call error: " + outcome.error().message();
  if (outcome->success || !outcome->error) return "succeeded";
  EXPECT_EQ(outcome->error->code, "operation_failed");
  EXPECT_FALSE(outcome->error->retryable);
  EXPECT_EQ(outcome->display_summary, outcome->error->message);
  return outcome->error->message;
}

// A fake adb with devices S1 and S2 attached and OFF offline, and a catalogue over it.
class FakeDevice : public ::testing::Test {
 protected:
  FakeDevice() { fake.devices("S1 device\nS2 device\nOFF offline\n"); }

  FakeAdb fake;
  adb::AdbClient client = fake.client();
  OperationRegistry registry =
      builtin_operation_catalog(client, std::nullopt, std::nullopt, test_support::test_blocking_executor());

  std::vector<Argv> argvs() const {
    std::vector<Argv> out;
    for (auto& r : fake.runs()) out.push_back(r.argv);
    return out;
  }
};

}  // namespace vessamond::ops::testing
