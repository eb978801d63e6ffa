/*
 * Runs a custom operation's script on the host or on a connected Android device and makes an
 * operation result of its exit code and two text streams. run_custom_operation leads the way: it
 * checks the inputs, writes them as JSON, fetches the script text, awaits one of the two runners,
 * extracts the outputs and, given an archive, stores the streams as evidence. Both runners pass
 * the inputs in the same environment variable and return the same ScriptRun, so the later steps
 * need not know where the script ran. The first step that fails ends the call with an
 * OperationCallError.
 */
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/base/process.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/ops/host_shell.hpp"
#include "vessamond/ops/inputs.hpp"

namespace vessamond::ops {

namespace {

using model::RuntimeValue;
using model::ScriptInterpreter;
using model::ValueType;

// A script that ended with a non-zero exit code is still a ScriptRun; the error side of RunOutcome
// is for runs that gave no usable result.
struct ScriptRun {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
};

using RunOutcome = std::expected<ScriptRun, OperationCallError>;

std::unexpected<OperationCallError> failed(std::string message) {
  return std::unexpected(OperationCallError::failed(std::move(message)));
}

json::Value to_json(const RuntimeValue& value) {
  switch (value.kind()) {
    case RuntimeValue::Kind::Undefined:
    case RuntimeValue::Kind::Null:
      return json::Value();
    case RuntimeValue::Kind::Boolean:
      return json::Value(*value.if_boolean());
    case RuntimeValue::Kind::Number: {
      const double d = *value.if_number();
      // JSON has no notation for infinity or NaN, so these become null, as undefined values do.
      return std::isfinite(d) ? json::Value(d) : json::Value();
    }
    case RuntimeValue::Kind::String:
      return json::Value(*value.if_string());
    case RuntimeValue::Kind::List: {
      json::Value::Array array;
      for (const auto& element : *value.if_list()) array.push_back(to_json(element));
      return json::Value(std::move(array));
    }
    case RuntimeValue::Kind::Object: {
      json::Value::Object object;
      for (const auto& [key, member] : *value.if_object()) object.emplace(key, to_json(member));
      return json::Value(std::move(object));
    }
  }
  return json::Value();
}

// Undefined passes for each type because check_inputs has already refused it for required inputs.
// Null gets no such leave: an optional Number input may be left out, but an explicit null is
// refused.
bool accepts(ValueType type, const RuntimeValue& value) {
  using Kind = RuntimeValue::Kind;
  if (value.is_undefined() || type == ValueType::Any) return true;
  switch (type) {
    case ValueType::Any:
      return true;
    case ValueType::Null:
      return value.kind() == Kind::Null;
    case ValueType::Boolean:
      return value.kind() == Kind::Boolean;
    case ValueType::Number:
      return value.kind() == Kind::Number;
    case ValueType::String:
      return value.kind() == Kind::String;
    case ValueType::List:
      return value.kind() == Kind::List;
    case ValueType::Object:
      return value.kind() == Kind::Object;
  }
  return false;
}

// Only inputs named in the definition are checked. Others are not refused, and they still reach
// the script in the JSON text.
std::expected<void, OperationCallError> check_inputs(const model::CustomOperationDefinition& definition,
                                                     const model::RuntimeValueMap& inputs) {
  // Gives a missing input something to refer to, so it goes through the same tests as a present
  // one and nothing is copied.
  static const RuntimeValue kUndefined;
  for (const auto& [name, schema] : definition.inputs) {
    auto it = inputs.find(name);
    const RuntimeValue& value = it == inputs.end() ? kUndefined : it->second;
    if (schema.required && (value.is_undefined() || value.is_null())) {
      return std::unexpected(OperationCallError::invalid_input(name, "必填输入缺失"));
    }
    if (!accepts(schema.value_type, value)) {
      return std::unexpected(OperationCallError::invalid_input(name, "输入类型与能力定义不一致"));
    }
  }
  return {};
}

// The script field holds either the script itself or a reference to a stored file. The store is
// needed only for a reference, so an inline script runs without one.
std::expected<std::string, OperationCallError> script_content(const CustomOperation& operation) {
  const std::string& script = operation.definition().script;
  if (!store::is_script_reference(script)) return script;
  if (operation.scripts() == nullptr) return failed("脚本文件存储未初始化");
  auto text = store::read_script_asset(*operation.scripts(), script);
  if (!text) return failed(store::format_script_asset_error(text.error()));
  return std::move(*text);
}

// "VESSAMOND_INPUTS_JSON=" and the text, with its NUL, must fit one environment string.
constexpr std::size_t kEnvironmentValueLimit = kHostArgumentLimit - kInputsJsonVariable.size() - 1;

boost::asio::awaitable<RunOutcome> run_on_host(ScriptInterpreter interpreter, std::string script,
                                               std::string inputs_json, std::uint64_t timeout_ms) {
  // Checked before the process is started, so that the user gets a message naming the limit. The
  // size is in bytes, and a text of exactly the limit passes.
  if (inputs_json.size() > kEnvironmentValueLimit) {
    co_return failed(fmt::format("输入 JSON 超过 {} 字节，无法作为环境变量交给脚本", kEnvironmentValueLimit));
  }
  auto command = host_interpreter_command(interpreter, std::move(script));
  if (!command) co_return failed(std::move(command.error()));
  command->env.emplace_back(std::string(kInputsJsonVariable), std::move(inputs_json));
  command->timeout = saturating_millis(timeout_ms);
  auto finished = co_await run_process(std::move(*command));
  if (!finished) {
    if (finished.error().kind == ProcessErrorKind::Timeout) {
      co_return failed(fmt::format("自定义能力执行超过 {} 毫秒", timeout_ms));
    }
    co_return failed(std::move(finished.error().message));
  }
  // Too much output on either stream fails the call, so no value is extracted from text that may
  // be incomplete.
  if (finished->out.exceeded || finished->err.exceeded) {
    co_return failed(fmt::format("输出内容超过 {} 字节", kHostOutputLimit));
  }
  // From here on only the converted text exists: outputs and evidence are both made from it, not
  // from the raw bytes.
  co_return ScriptRun{utf8_lossy(finished->out.bytes), utf8_lossy(finished->err.bytes),
                      static_cast<std::int32_t>(finished->exit_code)};
}

// The device shell reads the inputs line from its standard input into the variable, then
// runs the interpreter with the script as one quoted word.
std::string device_command_text(ScriptInterpreter interpreter, std::string_view script) {
  // The empty IFS keeps blanks at the ends of the line, and -r keeps the backslashes that JSON
  // escapes need. The exec replaces the shell with the interpreter, so the exit code is the
  // interpreter's own.
  return fmt::format("IFS= read -r {0}; export {0}; exec {1}", kInputsJsonVariable,
                     device_script_command(interpreter, script));
}

// The operation and the invocation are held by reference while this coroutine is suspended.
// run_custom_operation awaits it directly and keeps the invocation in its own frame, so both stay
// valid.
boost::asio::awaitable<RunOutcome> run_on_device(const CustomOperation& operation,
                                                 const OperationInvocation& invocation, std::string script,
                                                 std::string inputs_json) {
  if (!invocation.device_serial) co_return failed("自定义设备能力需要已连接的 Android 设备");
  const adb::AdbClient* client = operation.adb();
  if (client == nullptr) co_return failed("ADB 不可用");
  std::string command = device_command_text(operation.definition().interpreter, script);
  // adb_shell_script quotes the text once more into one argument of adb.
  if (adb::shell_quote(command).size() > kHostArgumentLimit) {
    co_return failed(fmt::format("设备命令超过 {} 字节，无法作为一个参数交给 ADB", kHostArgumentLimit));
  }
  const std::string& serial = *invocation.device_serial;
  const adb::AdbDuration limit = adb::AdbDuration::millis(invocation.timeout_ms);
  // The shell's read stops at the line break added here, so the JSON must stay on one line. Line
  // breaks within its strings are escaped and do not end it early.
  auto output = co_await adb::adb_shell_script_with_input(*client, serial, std::move(command),
                                                          std::move(inputs_json) + "\n", limit);
  // Done before the outcome is looked at, because a script that failed or ran out of time may
  // already have changed the device.
  forget_device_caches(*client, serial);
  if (!output) co_return failed(adb::format_adb_error(output.error()));
  co_return ScriptRun{std::move(output->stdout_text), std::move(output->stderr_text), output->exit_code};
}

// The first output that cannot be extracted fails the whole call; a partly filled map is not
// returned.
std::expected<model::RuntimeValueMap, OperationCallError> collect_outputs(
    const model::CustomOperationDefinition& definition, const ScriptRun& run) {
  model::RuntimeValueMap outputs;
  outputs.emplace("success", RuntimeValue::boolean(run.exit_code == 0));
  outputs.emplace("stdout", RuntimeValue::string(run.stdout_text));
  outputs.emplace("stderr", RuntimeValue::string(run.stderr_text));
  // An int32 converts to a finite double without rounding, which the unchecked dereference relies
  // on.
  outputs.emplace("exitCode", *RuntimeValue::number(static_cast<double>(run.exit_code)));
  for (const auto& [name, spec] : definition.outputs) {
    auto value = extract_custom_output(spec, run.stdout_text, run.stderr_text, run.exit_code);
    if (!value) return failed(std::move(value.error()));
    outputs.insert_or_assign(name, std::move(*value));
  }
  return outputs;
}

std::expected<std::vector<Uuid>, OperationCallError> store_evidence(const archive::ExecutionArchive& archive,
                                                                    const OperationInvocation& invocation,
                                                                    const ScriptRun& run) {
  auto execution_id = parse_uuid(invocation.execution_id);
  if (!execution_id) return failed("执行 ID 无效，无法保存自定义能力证据");
  struct Item {
    model::EvidenceKind kind;
    std::string_view label;
    const std::string& content;
  };
  // Both streams are stored even when empty, so on success there are two ids, standard output
  // first. The items only refer to the texts in run.
  const Item items[] = {{model::EvidenceKind::Stdout, "标准输出", run.stdout_text},
                        {model::EvidenceKind::Stderr, "标准错误", run.stderr_text}};
  std::vector<Uuid> ids;
  for (const Item& item : items) {
    auto artifact =
        archive::store_evidence_bytes(archive, *execution_id, invocation.case_instance_id, invocation.node_id,
                                      item.kind, item.label, "text/plain; charset=utf-8", "txt", item.content);
    if (!artifact) return failed(artifact.error().message());
    ids.push_back(artifact->id);
  }
  return ids;
}

}  // namespace

// Undefined inputs are written as null and not dropped, so the script still sees their keys.
std::string custom_inputs_json(const model::RuntimeValueMap& inputs) {
  json::Value::Object object;
  for (const auto& [key, value] : inputs) object.emplace(key, to_json(value));
  return json::Value(std::move(object)).dump();
}

// The invocation is taken by value and lives in the coroutine frame, but the operation is a
// reference and must outlive the task.
OperationTask run_custom_operation(const CustomOperation& operation, OperationInvocation invocation) {
  // The steady clock measures the duration, so a change of the system time cannot distort it; the
  // wall clock serves only the two time stamps. Both start before the input checks, so the
  // duration covers more than the script.
  const auto start = std::chrono::steady_clock::now();
  std::string started_at = now_rfc3339();
  const model::CustomOperationDefinition& definition = operation.definition();

  VESSAMOND_CO_CHECK(check_inputs(definition, invocation.inputs));
  std::string inputs_json = custom_inputs_json(invocation.inputs);
  auto script = script_content(operation);
  if (!script) co_return std::unexpected(std::move(script.error()));

  // Starts as an error that both branches overwrite, since a default RunOutcome would count as a
  // successful empty run.
  RunOutcome run = failed("");
  if (definition.target == model::CustomOperationTarget::Host) {
    auto task = run_on_host(definition.interpreter, std::move(*script), std::move(inputs_json), invocation.timeout_ms);
    run = co_await std::move(task);
  } else {
    auto task = run_on_device(operation, invocation, std::move(*script), std::move(inputs_json));
    run = co_await std::move(task);
  }
  if (!run) co_return std::unexpected(std::move(run.error()));

  // Extraction comes before the evidence, so a run whose outputs cannot be extracted leaves none
  // in the archive.
  auto outputs = collect_outputs(definition, *run);
  if (!outputs) co_return std::unexpected(std::move(outputs.error()));

  std::vector<Uuid> evidence_ids;
  if (const archive::ExecutionArchive* archive = operation.archive()) {
    auto stored = store_evidence(*archive, invocation, *run);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    evidence_ids = std::move(*stored);
  }

  model::OperationResult result;
  // This says that the call was carried out, not that the script was content. With exit code 2 it
  // is still true, while the "success" output is false and the summary names the code.
  result.success = true;
  result.value = RuntimeValue::string(run->stdout_text);
  result.outputs = std::move(*outputs);
  result.exit_code = run->exit_code;
  result.display_summary =
      run->exit_code == 0 ? std::string("自定义能力执行完成") : fmt::format("自定义能力退出码 {}", run->exit_code);
  // The streams are moved out only here, after the value above has taken its copy of standard
  // output.
  result.stdout_text = std::move(run->stdout_text);
  result.stderr_text = std::move(run->stderr_text);
  result.evidence_ids = std::move(evidence_ids);
  result.started_at = std::move(started_at);
  result.completed_at = now_rfc3339();
  result.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  co_return result;
}

}  // namespace vessamond::ops
