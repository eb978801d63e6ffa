#pragma once

// The per-kind bodies behind run_device_operation, and what they share.

#include <string>

#include "vessamond/adb/error.hpp"
#include "vessamond/model/operation_result.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/inputs.hpp"

namespace vessamond::ops::detail {

// success true, the value, every other field at its default.
model::OperationResult success_result(model::RuntimeValue value);

struct DeviceAccess {
  const adb::AdbClient* client;
  std::string serial;
};

// The executor's client, then the run's device.
InputResult<DeviceAccess> device_access(const BuiltinOperation& operation, const OperationInvocation& invocation);

inline std::unexpected<std::string> failure(const adb::AdbError& error) { return std::unexpected(error.message()); }

BuiltinBodyTask project_feature_read(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask system_property_read(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask package_query(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask device_snapshot(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask file_read(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask path_exists(const BuiltinOperation& operation, const OperationInvocation& invocation);
// shell.execute and script.execute.
BuiltinBodyTask command_execute(const BuiltinOperation& operation, const OperationInvocation& invocation);

}  // namespace vessamond::ops::detail
