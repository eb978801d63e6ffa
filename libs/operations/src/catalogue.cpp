#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vessamond/ops/builtin.hpp"

namespace vessamond::ops {

namespace {

using model::OperationCategory;
using model::OperationRisk;
using model::ValueType;
using Kind = BuiltinOperationKind;

constexpr OperationCategory kRead = OperationCategory::Read;
constexpr OperationCategory kExecute = OperationCategory::Execute;
constexpr OperationRisk kLow = OperationRisk::Low;
constexpr OperationRisk kMedium = OperationRisk::Medium;

struct InputRow {
  std::string_view key;
  ValueType type;
  std::string_view title;
  bool required = true;
};

struct OutputRow {
  std::string_view key;
  ValueType type;
  std::string_view title;
};

model::ValueSchema schema(ValueType type, std::string_view title, bool required) {
  model::ValueSchema s;
  s.value_type = type;
  s.title = std::string(title);
  s.required = required;
  return s;
}

constexpr std::string_view kTargetTitle = "运行目标（本机或 Android 设备）";

model::ValueSchemaMap inputs_of(Kind kind) {
  std::vector<InputRow> rows;
  switch (kind) {
    case Kind::ProjectFeatureRead:
      rows = {{"value", ValueType::Boolean, "项目特性"}};
      break;
    case Kind::SystemPropertyRead:
      rows = {{"name", ValueType::String, "系统属性名称"}};
      break;
    case Kind::PackageQuery:
      rows = {{"packageName", ValueType::String, "应用包名称"}};
      break;
    case Kind::FileRead:
    case Kind::PathExists:
      rows = {{"target", ValueType::String, kTargetTitle}, {"path", ValueType::String, "路径"}};
      break;
    case Kind::ShellExecute:
      rows = {{"target", ValueType::String, kTargetTitle}, {"command", ValueType::String, "命令"}};
      break;
    case Kind::ScriptExecute:
      rows = {{"target", ValueType::String, kTargetTitle},
              {"content", ValueType::String, "冻结脚本内容"},
              {"interpreter", ValueType::String, "解释器", false}};
      break;
    case Kind::DeviceSnapshot:
      rows = {{"properties", ValueType::List, "属性列表"}};
      break;
    case Kind::DeviceScreenshot:
      break;
    case Kind::DeviceLogcat:
      rows = {{"buffers", ValueType::List, "日志区域", false}, {"maxLines", ValueType::Number, "最大行数", false}};
      break;
    case Kind::DeviceLogExport:
      rows = {{"includeVendorLogs", ValueType::Boolean, "导出厂商日志"},
              {"includeBugreport", ValueType::Boolean, "同时生成 bugreport"}};
      break;
    case Kind::DeviceDumpsys:
      rows = {{"service", ValueType::String, "系统服务名称"}};
      break;
    case Kind::ManualTask:
      rows = {{"taskType", ValueType::String, "任务类型"},
              {"instructions", ValueType::String, "操作说明"},
              {"criteria", ValueType::String, "预期标准", false},
              {"responseType", ValueType::String, "响应数据类型", false},
              {"commentRequired", ValueType::Boolean, "必须填写备注", false},
              {"minimumAttachments", ValueType::Number, "最少附件数", false},
              {"allowedEvidenceKinds", ValueType::List, "允许的证据类型", false}};
      break;
    case Kind::DevicePropertyFileQuery:
      rows = {{"directory", ValueType::String, "设备文件路径或目录"},
              {"key", ValueType::String, "属性键"},
              {"expectedValue", ValueType::String, "期望值"}};
      break;
    case Kind::DeviceJsonFileQuery:
      rows = {{"path", ValueType::String, "JSON 文件路径"}, {"expectedObject", ValueType::Object, "期望字段"}};
      break;
  }
  model::ValueSchemaMap inputs;
  for (const auto& row : rows) inputs.insert_or_assign(std::string(row.key), schema(row.type, row.title, row.required));
  if (kind == Kind::DevicePropertyFileQuery) {
    inputs.find("key")->second.required = false;
    inputs.find("expectedValue")->second.required = false;
  }
  return inputs;
}

void add_builtin_output(model::ValueSchemaMap& outputs, std::string_view key, ValueType type, std::string_view title) {
  outputs.insert_or_assign(std::string(key), schema(type, title, false));
}

model::ValueSchemaMap outputs_of(Kind kind) {
  std::vector<OutputRow> rows;
  switch (kind) {
    case Kind::ProjectFeatureRead:
      rows = {{"value", ValueType::Boolean, "是否具备"}};
      break;
    case Kind::SystemPropertyRead:
      rows = {{"value", ValueType::String, "属性值"}};
      break;
    case Kind::PackageQuery:
      rows = {{"value", ValueType::Boolean, "包是否存在"},
              {"exists", ValueType::Boolean, "包是否存在"},
              {"path", ValueType::String, "APK 路径"}};
      break;
    case Kind::FileRead:
      rows = {{"value", ValueType::String, "文件内容"},
              {"exists", ValueType::Boolean, "文件存在"},
              {"stdout", ValueType::String, "文件内容"}};
      break;
    case Kind::PathExists:
      rows = {{"value", ValueType::Boolean, "路径是否存在"}, {"exists", ValueType::Boolean, "路径是否存在"}};
      break;
    case Kind::ShellExecute:
    case Kind::ScriptExecute:
      rows = {{"value", ValueType::String, "标准输出"},
              {"exitCode", ValueType::Number, "退出码"},
              {"stdout", ValueType::String, "标准输出"},
              {"stderr", ValueType::String, "标准错误"}};
      break;
    case Kind::DeviceSnapshot:
      rows = {{"value", ValueType::Object, "设备属性快照"}};
      break;
    case Kind::DeviceScreenshot:
      rows = {{"value", ValueType::Number, "截图字节数"}, {"byteLength", ValueType::Number, "截图字节数"}};
      break;
    case Kind::DeviceLogcat:
    case Kind::DeviceDumpsys:
      rows = {{"value", ValueType::String, "采集文本"}, {"stdout", ValueType::String, "采集文本"}};
      break;
    case Kind::DeviceLogExport:
      rows = {{"value", ValueType::Object, "日志导出结果"},
              {"platform", ValueType::String, "识别到的平台"},
              {"vendorLogPath", ValueType::String, "厂商日志源路径"},
              {"fileCount", ValueType::Number, "导出文件数"},
              {"byteSize", ValueType::Number, "导出总字节数"},
              {"bugreportIncluded", ValueType::Boolean, "是否包含 bugreport"}};
      break;
    case Kind::ManualTask:
      rows = {{"value", ValueType::Any, "人工提交值"},
              {"outcome", ValueType::String, "人工任务结果"},
              {"comment", ValueType::String, "人工备注"},
              {"submittedAt", ValueType::String, "提交时间"}};
      break;
    case Kind::DevicePropertyFileQuery:
      rows = {
          {"exists", ValueType::Boolean, "file exists"},       {"fileContent", ValueType::String, "full file content"},
          {"fieldValue", ValueType::String, "property value"}, {"fieldExists", ValueType::Boolean, "property exists"},
          {"value", ValueType::Boolean, "是否匹配"},           {"matches", ValueType::Boolean, "是否匹配"}};
      break;
    case Kind::DeviceJsonFileQuery:
      rows = {{"value", ValueType::Boolean, "是否匹配"}, {"matches", ValueType::Boolean, "是否匹配"}};
      break;
  }
  model::ValueSchemaMap outputs;
  outputs.emplace("success", schema(ValueType::Boolean, "技术执行成功", true));
  for (const auto& row : rows) add_builtin_output(outputs, row.key, row.type, row.title);
  return outputs;
}

}  // namespace

const std::array<BuiltinOperationRow, kBuiltinOperationCount> kBuiltinOperationTable = {{
    {"project.feature.read", "获取项目特性", "读取本次运行已解析或人工确认的项目特性。", true, kRead, kLow,
     Kind::ProjectFeatureRead, 1000},
    {"system.property.read", "读取系统属性", "读取 Android getprop 原始值。", true, kRead, kLow,
     Kind::SystemPropertyRead, 8000},
    {"package.query", "查询应用安装包", "返回应用是否已安装及其安装文件路径。", true, kRead, kLow, Kind::PackageQuery,
     8000},
    {"file.read", "读取文件", "读取主机或设备文件的原始文本。", true, kRead, kMedium, Kind::FileRead, 10000},
    {"path.exists", "检查路径存在", "返回主机或设备路径是否存在。", true, kRead, kLow, Kind::PathExists, 8000},
    {"shell.execute", "执行系统命令", "在本机或 Android 设备执行系统命令。", false, kExecute, kMedium,
     Kind::ShellExecute, 30000},
    {"script.execute", "执行脚本", "执行内联或已冻结的脚本资产。", false, kExecute, kMedium, Kind::ScriptExecute,
     60000},
    {"device.snapshot", "设备快照", "一次读取多个设备属性。", true, kRead, kLow, Kind::DeviceSnapshot, 15000},
    {"device.screenshot", "设备截图", "采集屏幕并生成检查证据。", true, kRead, kMedium, Kind::DeviceScreenshot, 15000},
    {"device.logcat", "采集 Android 系统日志", "采集指定日志区域的原始系统日志。", true, kRead, kMedium,
     Kind::DeviceLogcat, 15000},
    {"device.log_export", "导出设备日志", "自动识别 MTK 或展锐平台并导出厂商日志，可选同时生成 Android bugreport。",
     true, kRead, kMedium, Kind::DeviceLogExport, 1800000},
    {"device.dumpsys", "读取 Android 服务信息", "返回指定系统服务的原始诊断信息。", true, kRead, kLow,
     Kind::DeviceDumpsys, 15000},
    {"manual.task", "人工任务", "暂停执行，向使用者展示操作或确认要求，并等待提交结果和证据。", false,
     OperationCategory::Manual, kLow, Kind::ManualTask, 86400000},
    {"device.property_file.query", "查询设备属性文件", "在设备目录的 .prop 文件中查找指定键值。", true, kRead, kLow,
     Kind::DevicePropertyFileQuery, 10000},
    {"device.json_file.query", "匹配设备 JSON 文件", "读取设备 JSON 文件并检查是否存在包含指定字段的对象。", true,
     kRead, kLow, Kind::DeviceJsonFileQuery, 10000},
}};

const BuiltinOperationRow& builtin_operation_row(BuiltinOperationKind kind) noexcept {
  return kBuiltinOperationTable[static_cast<std::size_t>(kind)];
}

model::OperationDescriptor builtin_operation_schemas(const BuiltinOperationRow& row) {
  model::OperationDescriptor d;
  d.id = std::string(row.id);
  d.version = 1;
  d.title = std::string(row.title);
  d.description = std::string(row.description);
  d.category = row.category;
  d.inputs = inputs_of(row.kind);
  d.outputs = outputs_of(row.kind);
  d.read_only = row.read_only;
  d.parallel_safe = row.read_only && row.kind != Kind::DeviceLogExport;
  d.risk = row.risk;
  d.recovery_policy = row.read_only ? model::RecoveryPolicy::ReplaySafe : model::RecoveryPolicy::ManualDecision;
  const bool changes_device = row.kind == Kind::ShellExecute || row.kind == Kind::ScriptExecute;
  d.device_effects = {changes_device ? model::DeviceEffect::All : model::DeviceEffect::None};
  if (row.kind == Kind::SystemPropertyRead || row.kind == Kind::PackageQuery || row.id.starts_with("device.")) {
    d.permissions = {"adb"};
  }
  d.default_timeout_ms = row.default_timeout_ms;
  return d;
}

OperationRegistry builtin_operation_catalog(std::optional<adb::AdbClient> adb,
                                            std::optional<archive::ExecutionArchive> archive,
                                            std::optional<store::ScriptStore> scripts,
                                            boost::asio::any_io_executor blocking) {
  std::shared_ptr<const adb::AdbClient> shared_adb;
  if (adb) shared_adb = std::make_shared<const adb::AdbClient>(std::move(*adb));
  std::shared_ptr<const store::ScriptStore> shared_scripts;
  if (scripts) shared_scripts = std::make_shared<const store::ScriptStore>(std::move(*scripts));
  OperationRegistry registry;
  for (const auto& row : kBuiltinOperationTable) {
    auto operation = std::make_unique<BuiltinOperation>(builtin_operation_schemas(row), row.kind, shared_adb, archive,
                                                        shared_scripts, blocking);
    if (!register_operation(registry, std::move(operation))) {
      std::fputs("unique built-in operation ids\n", stderr);
      std::abort();
    }
  }
  return registry;
}

}  // namespace vessamond::ops
