/*
 * Holds the table of built-in operations and turns it into descriptors and a filled registry. The
 * input and output arrays come first, then kRows, which ties an id to its texts, limits, flags,
 * arrays and body; a static_assert checks the table while compiling. builtin_operation_schemas
 * translates one row into a descriptor, and builtin_operation_catalog does so for every row,
 * wrapping it with the shared adb client and script store. The table is constant, so pointers and
 * spans into it stay valid for the whole run.
 */
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "bodies.hpp"
#include "vessamond/ops/builtin.hpp"

namespace vessamond::ops {

namespace {

using model::OperationCategory;
using model::OperationRisk;
using model::ValueType;
using Shape = BuiltinInputShape;

constexpr OperationCategory kRead = OperationCategory::Read;
constexpr OperationCategory kExecute = OperationCategory::Execute;
constexpr OperationRisk kLow = OperationRisk::Low;
constexpr OperationRisk kMedium = OperationRisk::Medium;
constexpr ValueType kAny = ValueType::Any;
constexpr ValueType kBoolean = ValueType::Boolean;
constexpr ValueType kNumber = ValueType::Number;
constexpr ValueType kString = ValueType::String;
constexpr ValueType kList = ValueType::List;
constexpr ValueType kObject = ValueType::Object;

// The shape keeps a span, not a copy, so the names must have static storage, as the arrays below
// do.
constexpr Shape choice(std::span<const std::string_view> names) { return {Shape::Kind::Choice, names}; }
constexpr Shape choice_list(std::span<const std::string_view> names) { return {Shape::Kind::ChoiceList, names}; }
// The empty braces fill the names slot, which a number range does not use; both bounds follow it.
constexpr Shape whole_number(std::uint64_t min, std::uint64_t max) { return {Shape::Kind::WholeNumber, {}, min, max}; }
// A list shape with no set of names to choose from, used for property names and log buffers.
constexpr Shape kTextList{Shape::Kind::TextList};

constexpr std::string_view kTargets[] = {"host", "device"};
constexpr std::string_view kTaskTypes[] = {"action", "confirmation", "data_entry"};
constexpr std::string_view kResponseTypes[] = {"none", "boolean", "number", "string", "list", "object", "any"};
constexpr std::string_view kEvidenceKinds[] = {"screenshot", "file"};

// Shared by the four operations that can run on the host or on a device. The last field is a
// literal kept as text, so a string default carries its own quotes, while numbers and booleans
// such as 500 or true are written bare. The required flag is spelled out because the shape and
// default come after it in positional order.
constexpr BuiltinInput kTarget{"target", kString,          "运行目标（本机或 Android 设备）",
                               true,     choice(kTargets), "\"host\""};

// Input and output use the same key: the feature's value arrives with the invocation, and
// feature_resolved refuses the call when it is absent or not a boolean.
constexpr BuiltinInput kProjectFeatureReadInputs[] = {{"value", kBoolean, "项目特性"}};
constexpr BuiltinOutput kProjectFeatureReadOutputs[] = {{"value", kBoolean, "是否具备"}};

constexpr BuiltinInput kSystemPropertyReadInputs[] = {{"name", kString, "系统属性名称"}};
constexpr BuiltinOutput kSystemPropertyReadOutputs[] = {{"value", kString, "属性值"}};

constexpr BuiltinInput kPackageQueryInputs[] = {{"packageName", kString, "应用包名称"}};
// The value and exists entries have the same type and title; path adds where the APK lies.
constexpr BuiltinOutput kPackageQueryOutputs[] = {
    {"value", kBoolean, "包是否存在"}, {"exists", kBoolean, "包是否存在"}, {"path", kString, "APK 路径"}};

constexpr BuiltinInput kFileReadInputs[] = {kTarget, {"path", kString, "路径"}};
constexpr BuiltinOutput kFileReadOutputs[] = {
    {"value", kString, "文件内容"}, {"exists", kBoolean, "文件存在"}, {"stdout", kString, "文件内容"}};

constexpr BuiltinInput kPathExistsInputs[] = {kTarget, {"path", kString, "路径"}};
constexpr BuiltinOutput kPathExistsOutputs[] = {{"value", kBoolean, "路径是否存在"},
                                                {"exists", kBoolean, "路径是否存在"}};

constexpr BuiltinInput kShellExecuteInputs[] = {kTarget, {"command", kString, "命令"}};
// The interpreter may be left out, and its default literal names the shell. The empty braces keep
// the default shape so that the literal lands in its own field.
constexpr BuiltinInput kScriptExecuteInputs[] = {
    kTarget, {"content", kString, "冻结脚本内容"}, {"interpreter", kString, "解释器", false, {}, "\"shell\""}};
// Shared by shell.execute and script.execute, whose results are both built by command_result in
// command_ops.cpp.
constexpr BuiltinOutput kCommandOutputs[] = {{"value", kString, "标准输出"},
                                             {"exitCode", kNumber, "退出码"},
                                             {"stdout", kString, "标准输出"},
                                             {"stderr", kString, "标准错误"}};

constexpr BuiltinInput kDeviceSnapshotInputs[] = {{"properties", kList, "属性列表", true, kTextList}};
constexpr BuiltinOutput kDeviceSnapshotOutputs[] = {{"value", kObject, "设备属性快照"}};

constexpr BuiltinOutput kDeviceScreenshotOutputs[] = {{"value", kNumber, "截图字节数"},
                                                      {"byteLength", kNumber, "截图字节数"}};

// The default of 500 is written here and again as kDefaultLogcatLines in capture_ops.cpp, where
// the body falls back to its own constant; change both together.
constexpr BuiltinInput kDeviceLogcatInputs[] = {
    {"buffers", kList, "日志区域", false, kTextList},
    {"maxLines", kNumber, "最大行数", false, whole_number(1, 100000), "500"}};
// Shared by device.logcat and device.dumpsys, whose bodies put the same text in the value and in
// stdout.
constexpr BuiltinOutput kCapturedTextOutputs[] = {{"value", kString, "采集文本"}, {"stdout", kString, "采集文本"}};

// Vendor logs are on by default, while the bugreport has no default literal here.
constexpr BuiltinInput kDeviceLogExportInputs[] = {{"includeVendorLogs", kBoolean, "导出厂商日志", true, {}, "true"},
                                                   {"includeBugreport", kBoolean, "同时生成 bugreport"}};
// The value is an object, and the entries after it name the single facts: platform, source path,
// count, size and whether a bugreport is included.
constexpr BuiltinOutput kDeviceLogExportOutputs[] = {
    {"value", kObject, "日志导出结果"},           {"platform", kString, "识别到的平台"},
    {"vendorLogPath", kString, "厂商日志源路径"}, {"fileCount", kNumber, "导出文件数"},
    {"byteSize", kNumber, "导出总字节数"},        {"bugreportIncluded", kBoolean, "是否包含 bugreport"}};

constexpr BuiltinInput kDeviceDumpsysInputs[] = {{"service", kString, "系统服务名称"}};

// Three of these inputs are limited to fixed names, and minimumAttachments to whole numbers from 0
// to 100. Only taskType and responseType have default literals, and each default is one of the
// names in its own choice array.
constexpr BuiltinInput kManualTaskInputs[] = {
    {"taskType", kString, "任务类型", true, choice(kTaskTypes), "\"confirmation\""},
    {"instructions", kString, "操作说明"},
    {"criteria", kString, "预期标准", false},
    {"responseType", kString, "响应数据类型", false, choice(kResponseTypes), "\"none\""},
    {"commentRequired", kBoolean, "必须填写备注", false},
    {"minimumAttachments", kNumber, "最少附件数", false, whole_number(0, 100)},
    {"allowedEvidenceKinds", kList, "允许的证据类型", false, choice_list(kEvidenceKinds)}};
// The value is of type any because responseType lets a task ask for anything from a boolean to an
// object.
constexpr BuiltinOutput kManualTaskOutputs[] = {{"value", kAny, "人工提交值"},
                                                {"outcome", kString, "人工任务结果"},
                                                {"comment", kString, "人工备注"},
                                                {"submittedAt", kString, "提交时间"}};

// Only the directory is left without an explicit optional flag; key and expectedValue may both be
// omitted.
constexpr BuiltinInput kPropertyFileQueryInputs[] = {{"directory", kString, "设备文件路径或目录"},
                                                     {"key", kString, "属性键", false},
                                                     {"expectedValue", kString, "期望值", false}};
// The outputs separate three questions: whether the file exists, whether the property exists in
// it, and whether it matches. The value has the same type and title as matches.
constexpr BuiltinOutput kPropertyFileQueryOutputs[] = {
    {"exists", kBoolean, "file exists"},       {"fileContent", kString, "full file content"},
    {"fieldValue", kString, "property value"}, {"fieldExists", kBoolean, "property exists"},
    {"value", kBoolean, "是否匹配"},           {"matches", kBoolean, "是否匹配"}};

constexpr BuiltinInput kJsonFileQueryInputs[] = {{"path", kString, "JSON 文件路径"},
                                                 {"expectedObject", kObject, "期望字段"}};
constexpr BuiltinOutput kMatchOutputs[] = {{"value", kBoolean, "是否匹配"}, {"matches", kBoolean, "是否匹配"}};

// A project feature is resolved before the run; without its value the step cannot start.
std::optional<model::OperationCallError> feature_resolved(const OperationInvocation& invocation) {
  auto it = invocation.inputs.find(std::string_view("value"));
  // Absence is tested first, since the second test reads through the iterator. A value of another
  // type is refused like a missing one, with the error tied to the value input.
  if (it == invocation.inputs.end() || !it->second.if_boolean())
    return model::OperationCallError::invalid_input("value", "项目特性尚未解析，请重新进行运行预检");
  return std::nullopt;
}

// Fields left out keep the defaults of the row type, and those given must follow its declaration
// order, as designated initializers require. Timeouts are in milliseconds: 1800000 is 30 minutes
// for the log export and 86400000 is 24 hours for a manual task. The rows with a target input
// leave uses_adb unset, since they can also run on the host. Only the two execute rows set
// changes_device. A new row needs an id that no other row has, or the build stops.
constexpr BuiltinOperationRow kRows[] = {
    {.id = "project.feature.read",
     .title = "获取项目特性",
     .description = "读取本次运行已解析或人工确认的项目特性。",
     .label = "获取项目特性",
     .offered_to_ai = false,
     .default_timeout_ms = 1000,
     .inputs = kProjectFeatureReadInputs,
     .outputs = kProjectFeatureReadOutputs,
     .body = &detail::project_feature_read,
     .check = &feature_resolved},
    {.id = "system.property.read",
     .title = "读取系统属性",
     .description = "读取 Android getprop 原始值。",
     .label = "读取系统属性",
     .uses_adb = true,
     .default_timeout_ms = 8000,
     .inputs = kSystemPropertyReadInputs,
     .outputs = kSystemPropertyReadOutputs,
     .body = &detail::system_property_read},
    {.id = "package.query",
     .title = "查询应用安装包",
     .description = "返回应用是否已安装及其安装文件路径。",
     .label = "查询应用安装状态",
     .uses_adb = true,
     .default_timeout_ms = 8000,
     .inputs = kPackageQueryInputs,
     .outputs = kPackageQueryOutputs,
     .body = &detail::package_query},
    {.id = "file.read",
     .title = "读取文件",
     .description = "读取主机或设备文件的原始文本。",
     .label = "读取文件内容",
     .risk = kMedium,
     .default_timeout_ms = 10000,
     .inputs = kFileReadInputs,
     .outputs = kFileReadOutputs,
     .body = &detail::file_read},
    {.id = "path.exists",
     .title = "检查路径存在",
     .description = "返回主机或设备路径是否存在。",
     .label = "检查路径是否存在",
     .default_timeout_ms = 8000,
     .inputs = kPathExistsInputs,
     .outputs = kPathExistsOutputs,
     .body = &detail::path_exists},
    {.id = "shell.execute",
     .title = "执行系统命令",
     .description = "在本机或 Android 设备执行系统命令。",
     .label = "执行系统命令",
     .category = kExecute,
     .risk = kMedium,
     .read_only = false,
     .parallel_safe = false,
     .changes_device = true,
     .default_timeout_ms = 30000,
     .inputs = kShellExecuteInputs,
     .outputs = kCommandOutputs,
     .body = &detail::shell_execute},
    {.id = "script.execute",
     .title = "执行脚本",
     .description = "执行内联或已冻结的脚本资产。",
     .label = "执行检查脚本",
     .category = kExecute,
     .risk = kMedium,
     .read_only = false,
     .parallel_safe = false,
     .changes_device = true,
     .default_timeout_ms = 60000,
     .inputs = kScriptExecuteInputs,
     .outputs = kCommandOutputs,
     .body = &detail::script_execute},
    {.id = "device.snapshot",
     .title = "设备快照",
     .description = "一次读取多个设备属性。",
     .label = "采集设备快照",
     .uses_adb = true,
     .default_timeout_ms = 15000,
     .inputs = kDeviceSnapshotInputs,
     .outputs = kDeviceSnapshotOutputs,
     .body = &detail::device_snapshot},
    {.id = "device.screenshot",
     .title = "设备截图",
     .description = "采集屏幕并生成检查证据。",
     .label = "采集设备截图",
     .risk = kMedium,
     .uses_adb = true,
     .default_timeout_ms = 15000,
     .outputs = kDeviceScreenshotOutputs,
     .body = &detail::device_screenshot},
    {.id = "device.logcat",
     .title = "采集 Android 系统日志",
     .description = "采集指定日志区域的原始系统日志。",
     .label = "采集系统日志",
     .risk = kMedium,
     .uses_adb = true,
     .default_timeout_ms = 15000,
     .inputs = kDeviceLogcatInputs,
     .outputs = kCapturedTextOutputs,
     .body = &detail::device_logcat},
    {.id = "device.log_export",
     .title = "导出设备日志",
     .description = "自动识别 MTK 或展锐平台并导出厂商日志，可选同时生成 Android bugreport。",
     .label = "导出设备日志",
     .risk = kMedium,
     .parallel_safe = false,
     .uses_adb = true,
     .default_timeout_ms = 1800000,
     .inputs = kDeviceLogExportInputs,
     .outputs = kDeviceLogExportOutputs,
     .body = &detail::device_log_export},
    {.id = "device.dumpsys",
     .title = "读取 Android 服务信息",
     .description = "返回指定系统服务的原始诊断信息。",
     .label = "读取系统服务信息",
     .uses_adb = true,
     .default_timeout_ms = 15000,
     .inputs = kDeviceDumpsysInputs,
     .outputs = kCapturedTextOutputs,
     .body = &detail::device_dumpsys},
    {.id = "manual.task",
     .title = "人工任务",
     .description = "暂停执行，向使用者展示操作或确认要求，并等待提交结果和证据。",
     .label = "人工确认",
     .category = OperationCategory::Manual,
     .read_only = false,
     .parallel_safe = false,
     .default_timeout_ms = 86400000,
     .inputs = kManualTaskInputs,
     .outputs = kManualTaskOutputs,
     .body = &detail::manual_task},
    {.id = "device.property_file.query",
     .title = "查询设备属性文件",
     .description = "在设备目录的 .prop 文件中查找指定键值。",
     .label = "检查设备属性文件",
     .uses_adb = true,
     .default_timeout_ms = 10000,
     .inputs = kPropertyFileQueryInputs,
     .outputs = kPropertyFileQueryOutputs,
     .body = &detail::property_file_query},
    {.id = "device.json_file.query",
     .title = "匹配设备 JSON 文件",
     .description = "读取设备 JSON 文件并检查是否存在包含指定字段的对象。",
     .label = "检查设备配置文件",
     .uses_adb = true,
     .default_timeout_ms = 10000,
     .inputs = kJsonFileQueryInputs,
     .outputs = kMatchOutputs,
     .body = &detail::json_file_query},
};

// Compares each id only with the rows before it, which covers every pair once: row 3 is held
// against rows 0, 1 and 2. It can run at compile time because it reads only constant text.
constexpr bool every_row_complete() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const auto& row = kRows[i];
    // A body's address is no constant under the sanitizers: BuiltinCatalogue.EveryRowHasABody.
    if (row.id.empty() || row.title.empty() || row.label.empty()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kRows[j].id == row.id) return false;
  }
  return true;
}
// builtin_operation_catalog and find_builtin_operation depend on this uniqueness: the first aborts
// on a refused registration, and the second returns the first match.
static_assert(every_row_complete(), "every row has a unique id, a title and a label");

// Carries over type, title and the required flag only; an input's shape and default literal stay
// in the row and do not reach the descriptor.
model::ValueSchema schema(ValueType type, std::string_view title, bool required) {
  model::ValueSchema s;
  s.value_type = type;
  s.title = std::string(title);
  s.required = required;
  return s;
}

}  // namespace

// The span views static storage, so callers may keep it but cannot change the rows.
std::span<const BuiltinOperationRow> builtin_operation_rows() noexcept { return kRows; }

// A linear scan on the exact id. The result points into the static table and is null for an
// unknown id, so callers must test it.
const BuiltinOperationRow* find_builtin_operation(std::string_view id) noexcept {
  for (const auto& row : kRows)
    if (row.id == id) return &row;
  return nullptr;
}

// Copies the row's text into owned strings and derives the policies from its flags. For
// shell.execute, which is not read-only and changes the device, this gives ManualDecision,
// DeviceEffect::All and no adb permission; for package.query it gives ReplaySafe if the row counts
// as read-only by default, and the adb permission.
model::OperationDescriptor builtin_operation_schemas(const BuiltinOperationRow& row) {
  model::OperationDescriptor d;
  d.id = std::string(row.id);
  // Every built-in operation is published as version 1.
  d.version = 1;
  d.title = std::string(row.title);
  d.description = std::string(row.description);
  d.category = row.category;
  for (const auto& in : row.inputs)
    d.inputs.insert_or_assign(std::string(in.key), schema(in.type, in.title, in.required));
  // The success output is added for every operation and is the only required one. Rows therefore
  // do not list it; a row that did would replace this entry in the loop below.
  d.outputs.emplace("success", schema(ValueType::Boolean, "技术执行成功", true));
  for (const auto& out : row.outputs)
    d.outputs.insert_or_assign(std::string(out.key), schema(out.type, out.title, false));
  d.read_only = row.read_only;
  d.parallel_safe = row.parallel_safe;
  d.risk = row.risk;
  // A step that only reads can be repeated after an interruption, while one that may have changed
  // something is left to a person to decide.
  d.recovery_policy = row.read_only ? model::RecoveryPolicy::ReplaySafe : model::RecoveryPolicy::ManualDecision;
  d.device_effects = {row.changes_device ? model::DeviceEffect::All : model::DeviceEffect::None};
  // Taken from uses_adb alone, so an operation that reaches a device only through its target input
  // does not list the permission.
  if (row.uses_adb) d.permissions = {"adb"};
  d.default_timeout_ms = row.default_timeout_ms;
  return d;
}

OperationRegistry builtin_operation_catalog(std::optional<adb::AdbClient> adb,
                                            std::optional<archive::ExecutionArchive> archive,
                                            std::optional<store::ScriptStore> scripts,
                                            boost::asio::any_io_executor blocking) {
  // Stays null when no client was given; the operations are registered all the same, and
  // device_access turns a missing client into an error when a body runs.
  std::shared_ptr<const adb::AdbClient> shared_adb;
  if (adb) shared_adb = std::make_shared<const adb::AdbClient>(std::move(*adb));
  std::shared_ptr<const store::ScriptStore> shared_scripts;
  // The optional is moved into one shared object, so the operations hold the same script store
  // instead of a copy each.
  if (scripts) shared_scripts = std::make_shared<const store::ScriptStore>(std::move(*scripts));
  OperationRegistry registry;
  for (const auto& row : kRows) {
    // The row is passed along with its descriptor. The shared pointers, the archive and the
    // executor are passed as copies and not moved, because the next turn of the loop needs them
    // again.
    auto operation = std::make_unique<BuiltinOperation>(builtin_operation_schemas(row), row, shared_adb, archive,
                                                        shared_scripts, blocking);
    // Ownership of the operation passes to the registry. A refusal would mean a repeated id, which
    // the static_assert has ruled out, so the program stops instead of returning a partial
    // registry.
    if (!register_operation(registry, std::move(operation))) {
      std::fputs("unique built-in operation ids\n", stderr);
      std::abort();
    }
  }
  return registry;
}

}  // namespace vessamond::ops
