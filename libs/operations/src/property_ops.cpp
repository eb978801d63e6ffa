/*
 * Answers read-only questions for built-in operations: whether a project feature is present, what
 * device properties hold, and whether a package is installed. The bodies that talk to a device
 * resolve access and inputs, ask through adb, store the answer as JSON evidence, and then build a
 * success result carrying the evidence ids. Errors from adb go through failure(), while bad input,
 * missing access or a failed evidence store come back as std::unexpected. The bodies are
 * coroutines taking references, so the caller must keep the operation and invocation alive until
 * the task finishes.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bodies.hpp"
#include "vessamond/adb/checks.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/runner.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/ops/evidence.hpp"
#include "vessamond/ops/inputs.hpp"

namespace vessamond::ops::detail {

namespace {

using Answer = std::optional<std::string>;  // the APK path, or none when not installed

// "pm path": the first "package:" line, cached per (serial, package) on success.
adb::AdbTask<Answer> adb_package_path(const adb::AdbClient& client, std::string serial, std::string package) {
  // Checked ahead of everything else because adb shell passes its arguments on to the device's
  // shell; a rejected name also gets no cache entry.
  if (auto ok = adb::validate_package_name(package); !ok) co_return std::unexpected(ok.error());
  adb::DeviceKey key{serial, package};
  // A hit may itself hold none, meaning known not to be installed, which differs from having no
  // entry. It returns before the device check, so a cached answer involves no adb call.
  if (auto cached = client.caches().package_cache.get(key)) co_return std::move(*cached);
  VESSAMOND_CO_CHECK(co_await adb::adb_require_device(client, serial));
  std::vector<std::string> arguments{"shell", "pm", "path", package};
  auto output = co_await adb::adb_device_output(client, serial, std::move(arguments), adb::kDeviceQueryTimeout);
  if (!output) co_return std::unexpected(std::move(output.error()));
  Answer answer;
  // Exit code 1 with blank stdout and stderr means not installed, so answer stays none. Exit code
  // 1 with text on stderr, or a code such as 255, is a failed command instead.
  if (output->exit_code == 0) {
    answer = first_package_line(output->stdout_text);
  } else if (output->exit_code != 1 || !is_blank(output->stdout_text) || !is_blank(output->stderr_text)) {
    auto failed = adb::AdbError::command_failed(output->exit_code, std::string(trim_white_space(output->stderr_text)));
    co_return std::unexpected(adb::classify_adb_error(serial, std::move(failed)));
  }
  // A none is stored as well as a path. Errors have already returned above without an entry, so
  // the next call asks the device again.
  client.caches().package_cache.put(std::move(key), answer);
  co_return answer;
}

}  // namespace

BuiltinBodyTask project_feature_read(const BuiltinOperation&, const OperationInvocation& invocation) {
  // The frame has checked the input; a direct caller that did not gets the same refusal.
  auto it = invocation.inputs.find(std::string_view("value"));
  // A missing input and one that is not a boolean both end as a null pointer, so they share one
  // refusal; a present false passes and is reported as a success.
  const bool* value = it == invocation.inputs.end() ? nullptr : it->second.if_boolean();
  if (!value) co_return std::unexpected(std::string("项目特性尚未解析，请重新进行运行预检"));
  const bool present = *value;
  auto result = success_result(model::RuntimeValue::boolean(present));
  result.display_summary = present ? "项目具备该特性" : "项目不具备该特性";
  co_return result;
}

BuiltinBodyTask system_property_read(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto name = required_string_input(invocation.inputs, "name");
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto value = co_await adb::adb_getprop(*access->client, access->serial, std::move(*name));
  if (!value) co_return failure(value.error());

  json::Value::Object record;
  // The value is copied here because the result below moves it out.
  record.emplace("value", *value);
  const std::string bytes = json::to_json_pretty(json::Value(std::move(record)));
  auto ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::Structured, "系统属性", "json",
                                    "application/json", bytes);
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto result = success_result(model::RuntimeValue::string(std::move(*value)));
  result.evidence_ids = std::move(*ids);
  co_return result;
}

BuiltinBodyTask device_snapshot(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto names = required_string_list_input(invocation.inputs, "properties");
  if (!names) co_return std::unexpected(std::move(names.error()));
  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));
  if (auto ok = co_await adb::adb_require_device(*access->client, access->serial); !ok) co_return failure(ok.error());
  model::RuntimeValueMap snapshot;
  // One query at a time; the first failure drops the whole snapshot before any evidence is stored.
  for (const std::string& name : *names) {
    auto value = co_await adb::adb_getprop(*access->client, access->serial, name);
    if (!value) co_return failure(value.error());
    // A repeated name is queried again and the later value wins: "a", "b", "a" makes three queries
    // and two entries.
    snapshot.insert_or_assign(name, model::RuntimeValue::string(std::move(*value)));
  }
  // Serialized before the map is moved into the result.
  const std::string bytes = json::to_json_pretty(snapshot);
  auto ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::Structured, "设备快照", "json",
                                    "application/json", bytes);
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto result = success_result(model::RuntimeValue::object(std::move(snapshot)));
  result.evidence_ids = std::move(*ids);
  co_return result;
}

BuiltinBodyTask package_query(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto package = required_string_input(invocation.inputs, "packageName");
  if (!package) co_return std::unexpected(std::move(package.error()));
  auto answer = co_await adb_package_path(*access->client, access->serial, std::move(*package));
  if (!answer) co_return failure(answer.error());

  // Not being installed is a successful answer of false, not a failure. The outer level of answer
  // is the error, the inner one the optional path, hence the double dereference below.
  const bool installed = answer->has_value();
  json::Value::Object record;
  record.emplace("exists", installed);
  record.emplace("path", installed ? json::Value(**answer) : json::Value(nullptr));
  const std::string bytes = json::to_json_pretty(json::Value(std::move(record)));
  auto ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::Structured, "应用安装信息", "json",
                                    "application/json", bytes);
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto result = success_result(model::RuntimeValue::boolean(installed));
  result.exists = installed;
  // With no path, the output is undefined whereas the evidence record holds a JSON null.
  result.outputs.emplace("path", installed ? model::RuntimeValue::string(**answer) : model::RuntimeValue::undefined());
  result.evidence_ids = std::move(*ids);
  co_return result;
}

}  // namespace vessamond::ops::detail
