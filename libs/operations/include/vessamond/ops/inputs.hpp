#pragma once

// Readers of a built-in operation's inputs and services. Each returns the value or the
// failure text that ends the body ("command must be a string"). Keys are compared byte for
// byte; nothing is trimmed unless a reader says so.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessamond/adb/client.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/ops/registry.hpp"

namespace vessamond::ops {

template <class T>
using InputResult = std::expected<T, std::string>;

enum class OperationTarget { Host, Device };

// The executor's client: "尚未配置 ADB 设备连接工具" when there is none.
InputResult<const adb::AdbClient*> require_device_client(const adb::AdbClient* client);
// The run's device: "必须选择目标设备" when there is none.
InputResult<std::string> require_device_serial(const OperationInvocation& invocation);

InputResult<std::string> required_string_input(const model::RuntimeValueMap& inputs, std::string_view key);
InputResult<double> required_number_input(const model::RuntimeValueMap& inputs, std::string_view key);
// Absent, undefined or null: none.
InputResult<std::optional<std::string>> optional_string_input(const model::RuntimeValueMap& inputs,
                                                              std::string_view key);
// Absent, undefined or null: the default.
InputResult<bool> optional_bool_input(const model::RuntimeValueMap& inputs, std::string_view key, bool fallback);
InputResult<std::vector<std::string>> required_string_list_input(const model::RuntimeValueMap& inputs,
                                                                 std::string_view key);
// "host" or "device" exactly.
InputResult<OperationTarget> read_target_input(const model::RuntimeValueMap& inputs);
// Absent, null or blank text: shell; else exactly one of the four names.
InputResult<model::ScriptInterpreter> read_interpreter_input(const model::RuntimeValueMap& inputs);

// Non-empty, absolute, free of NUL, LF, CR, '"' and '\''.
InputResult<void> validate_device_path(std::string_view path);
// Non-empty, only ASCII letters, digits, '_' and '.'.
InputResult<void> validate_property_key(std::string_view key);

// "sh -c", "bash -c", "python3 -c" or "node -e", then the script single-quoted.
std::string device_script_command(model::ScriptInterpreter interpreter, std::string_view script);

// The text after "package:" on the first line that starts with it ("pm path" output).
std::optional<std::string> first_package_line(std::string_view text);

// "key = value" of a .prop file; comments (# or !), blank lines and lines without '=' give none.
std::optional<std::pair<std::string, std::string>> parse_property_line(std::string_view line);

// One file: its content; several: "--- path ---\n" + content each, joined with "\n".
std::string combined_file_content(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace vessamond::ops
