/*
 * Runs a shell command or a script on the host or on the device and turns what it left into a
 * result. Both public bodies go through command_execute: command_run reads the inputs and picks
 * one of the run tasks, the coroutine awaits it, and command_result stores both output streams as
 * evidence. Input errors take the same path as failed runs, as the error of the awaited task. A
 * command that ran and ended with a nonzero status is still a success here, with the status in
 * exit_code.
 */
#include <string>

#include "bodies.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/ops/evidence.hpp"
#include "vessamond/ops/host_shell.hpp"

namespace vessamond::ops::detail {

namespace {

// The inline script, or the stored text a script reference names.
InputResult<std::string> load_script_content(const model::RuntimeValueMap& inputs, const store::ScriptStore* scripts) {
  auto content = required_string_input(inputs, "content");
  if (!content) return content;
  // Plain script text is returned as it stands and needs no store, so a missing store matters only
  // for a reference.
  if (!store::is_script_reference(*content)) return content;
  if (!scripts) return std::unexpected(std::string("脚本文件存储未初始化"));
  auto text = store::read_script_asset(*scripts, *content);
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

// What a command left, on the device or here.
using Ran = HostShellOutput;

boost::asio::awaitable<std::expected<Ran, std::string>> run_on_device(const BuiltinOperation& operation,
                                                                      const OperationInvocation& invocation,
                                                                      std::string command_line) {
  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));
  // The limit comes from the invocation, unlike the fixed limit of the capture operations.
  const auto limit = adb::AdbDuration::millis(invocation.timeout_ms);
  auto output =
      co_await adb::adb_shell_script(*access->client, std::move(access->serial), std::move(command_line), limit);
  if (!output) co_return failure(output.error());
  // Device output is put into the host's output type, so command_result does not need to know
  // where the command ran.
  co_return Ran{std::move(output->stdout_text), std::move(output->stderr_text), output->exit_code};
}

using RunTask = boost::asio::awaitable<std::expected<Ran, std::string>>;

// command_run is an ordinary function that must return a task, so a refusal is wrapped in one. The
// text is taken by value and lives in the coroutine's frame until it is awaited.
RunTask refused_run(std::string text) { co_return std::unexpected(std::move(text)); }

// The run of the command or script the inputs name, on the device or here, not started yet; a
// refusal of the inputs fails at once.
RunTask command_run(const BuiltinOperation& operation, const OperationInvocation& invocation, bool shell) {
  auto target = read_target_input(invocation.inputs);
  if (!target) return refused_run(std::move(target.error()));
  const bool on_device = *target == OperationTarget::Device;

  // The inputs of the two operations differ from here on: a command is used as given, while a
  // script may first be loaded from the store and needs an interpreter.
  if (shell) {
    auto command = required_string_input(invocation.inputs, "command");
    if (!command) return refused_run(std::move(command.error()));
    if (on_device) return run_on_device(operation, invocation, std::move(*command));
    return run_host_shell(std::move(*command), invocation.timeout_ms, model::ScriptInterpreter::Shell);
  }
  auto script = load_script_content(invocation.inputs, operation.scripts());
  if (!script) return refused_run(std::move(script.error()));
  auto interpreter = read_interpreter_input(invocation.inputs);
  if (!interpreter) return refused_run(std::move(interpreter.error()));
  // On the device the script and its interpreter are folded into one command line; on the host the
  // script text and the interpreter are passed separately.
  if (on_device) return run_on_device(operation, invocation, device_script_command(*interpreter, *script));
  return run_host_shell(std::move(*script), invocation.timeout_ms, *interpreter);
}

BuiltinBodyOutcome command_result(const BuiltinOperation& operation, const OperationInvocation& invocation, Ran ran) {
  // Evidence is stored while the texts are still in place; they are moved into the result further
  // down. If either store fails, the operation fails although the command has already run.
  auto out_ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::Stdout, "标准输出", "txt",
                                        "text/plain; charset=utf-8", ran.stdout_text);
  if (!out_ids) return std::unexpected(std::move(out_ids.error()));
  auto err_ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::Stderr, "标准错误", "txt",
                                        "text/plain; charset=utf-8", ran.stderr_text);
  if (!err_ids) return std::unexpected(std::move(err_ids.error()));

  // The value gets its own copy of stdout, which must be made before the next line moves the text
  // away.
  auto result = success_result(model::RuntimeValue::string(ran.stdout_text));
  result.stdout_text = std::move(ran.stdout_text);
  result.stderr_text = std::move(ran.stderr_text);
  result.exit_code = ran.status;
  result.evidence_ids = std::move(*out_ids);
  // The stdout ids come first, followed by the stderr ids.
  result.evidence_ids.insert(result.evidence_ids.end(), err_ids->begin(), err_ids->end());
  return result;
}

// Only the wait is a coroutine: what it holds is in its frame, allocated on every call.
BuiltinBodyTask command_execute(const BuiltinOperation& operation, const OperationInvocation& invocation, bool shell) {
  auto ran = co_await command_run(operation, invocation, shell);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  co_return command_result(operation, invocation, std::move(*ran));
}

}  // namespace

// Not a coroutine itself: it hands on the task, and the flag selects the command input instead of
// the script inputs.
BuiltinBodyTask shell_execute(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  return command_execute(operation, invocation, true);
}

BuiltinBodyTask script_execute(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  return command_execute(operation, invocation, false);
}

}  // namespace vessamond::ops::detail
