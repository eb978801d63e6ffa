/*
 * Builds the plain success result, resolves client and serial for device work, and gives manual
 * tasks a body that only refuses.
 */
#include "bodies.hpp"
#include "vessamond/base/try.hpp"

namespace vessamond::ops {

namespace detail {

model::OperationResult success_result(model::RuntimeValue value) {
  model::OperationResult result;
  result.success = true;
  result.value = std::move(value);
  return result;
}

InputResult<DeviceAccess> device_access(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  // The client comes first, so a missing client is reported even when the serial is missing too.
  const adb::AdbClient* client = VESSAMOND_TRY(require_device_client(operation.adb()));
  std::string serial = VESSAMOND_TRY(require_device_serial(invocation));
  return DeviceAccess{client, std::move(serial)};
}

BuiltinBodyTask manual_task(const BuiltinOperation&, const OperationInvocation&) {
  co_return std::unexpected(std::string("人工任务必须由执行状态机暂停并等待提交"));
}

}  // namespace detail

}  // namespace vessamond::ops
