#include <fmt/format.h>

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
  const adb::AdbClient* client = VESSAMOND_TRY(require_device_client(operation.adb()));
  std::string serial = VESSAMOND_TRY(require_device_serial(invocation));
  return DeviceAccess{client, std::move(serial)};
}

}  // namespace detail

namespace {

BuiltinBodyTask refuse(std::string text) { co_return std::unexpected(std::move(text)); }

}  // namespace

BuiltinBodyTask run_device_operation(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  using Kind = BuiltinOperationKind;
  switch (operation.kind()) {
    case Kind::ProjectFeatureRead:
      return detail::project_feature_read(operation, invocation);
    case Kind::SystemPropertyRead:
      return detail::system_property_read(operation, invocation);
    case Kind::PackageQuery:
      return detail::package_query(operation, invocation);
    case Kind::FileRead:
      return detail::file_read(operation, invocation);
    case Kind::PathExists:
      return detail::path_exists(operation, invocation);
    case Kind::ShellExecute:
    case Kind::ScriptExecute:
      return detail::command_execute(operation, invocation);
    case Kind::DeviceSnapshot:
      return detail::device_snapshot(operation, invocation);
    case Kind::ManualTask:
      return refuse("人工任务必须由执行状态机暂停并等待提交");
    case Kind::DeviceScreenshot:
      return detail::device_screenshot(operation, invocation);
    case Kind::DeviceLogcat:
      return detail::device_logcat(operation, invocation);
    case Kind::DeviceLogExport:
      return detail::device_log_export(operation, invocation);
    case Kind::DeviceDumpsys:
      return detail::device_dumpsys(operation, invocation);
    case Kind::DevicePropertyFileQuery:
      return detail::property_file_query(operation, invocation);
    case Kind::DeviceJsonFileQuery:
      return detail::json_file_query(operation, invocation);
  }
  return refuse(fmt::format("检查能力 {} 暂不可用", operation.descriptor().id));
}

}  // namespace vessamond::ops
