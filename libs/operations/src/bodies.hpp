/*
 * Declares the coroutines that do the work of the built-in operations, with the helpers they
 * share. The table in catalogue.cpp points its rows at these functions. A body reads its inputs
 * from the invocation, reaches the device through device_access when it needs one, and ends with a
 * result or an error text. Both arguments are references, so they must stay alive until the task
 * has finished.
 */
#pragma once

// The bodies of the built-in operations' rows, and what they share.

#include <cstddef>
#include <string>
#include <string_view>

#include "vessamond/adb/error.hpp"
#include "vessamond/model/operation_result.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/inputs.hpp"

namespace vessamond::ops::detail {

// success true, the value, every other field at its default.
model::OperationResult success_result(model::RuntimeValue value);

// The client is a plain pointer this struct does not own; the serial is its own string, so a body
// may move it into a call.
struct DeviceAccess {
  const adb::AdbClient* client;
  std::string serial;
};

// The executor's client, then the run's device.
InputResult<DeviceAccess> device_access(const BuiltinOperation& operation, const OperationInvocation& invocation);

// Keeps only the message: the kind of adb error is lost to the caller.
inline std::unexpected<std::string> failure(const adb::AdbError& error) { return std::unexpected(error.message()); }

BuiltinBodyTask project_feature_read(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask system_property_read(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask package_query(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask device_snapshot(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask file_read(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask path_exists(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask shell_execute(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask script_execute(const BuiltinOperation& operation, const OperationInvocation& invocation);
// Refuses: a manual task is paused and answered by the execution engine, never run here.
BuiltinBodyTask manual_task(const BuiltinOperation& operation, const OperationInvocation& invocation);

// Used in two places that must agree: the device script stops head at this many bytes, and
// device_dumpsys takes output of at least this size as cut off.
inline constexpr std::size_t kDumpsysByteCap = 982992;
// Added after the cap was applied, so the final text is longer than the cap by this marker.
inline constexpr std::string_view kDumpsysTruncationMarker = "\n[Vessamond: dumpsys output truncated at 1 MiB]\n";
std::string dumpsys_script(std::string_view service);

BuiltinBodyTask device_screenshot(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask device_logcat(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask device_dumpsys(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask property_file_query(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask json_file_query(const BuiltinOperation& operation, const OperationInvocation& invocation);
BuiltinBodyTask device_log_export(const BuiltinOperation& operation, const OperationInvocation& invocation);

}  // namespace vessamond::ops::detail
