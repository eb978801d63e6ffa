/*
 * Reads typed values out of an operation's input map and holds the small text rules the operations
 * share: path and key checks, command building, and parsing of property and package lines. Each
 * reader returns either the value or a refusal text that names the input. The functions keep no
 * state; those that return strings or lists return copies.
 */
#include "vessamond/ops/inputs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::ops {

namespace {

// The pointer refers into `inputs` and is valid while that map is unchanged; null means the key is
// missing.
const model::RuntimeValue* lookup(const model::RuntimeValueMap& inputs, std::string_view key) {
  auto it = inputs.find(key);
  return it == inputs.end() ? nullptr : &it->second;
}

// A missing key, undefined and null are treated alike, which is how the optional readers decide to
// fall back.
bool absent(const model::RuntimeValue* value) { return !value || value->is_undefined() || value->is_null(); }

std::unexpected<std::string> refuse(std::string_view key, std::string_view rule) {
  return std::unexpected(fmt::format("{} {}", key, rule));
}

}  // namespace

// On success the pointer is never null, so callers may dereference it. It is borrowed, not owned.
InputResult<const adb::AdbClient*> require_device_client(const adb::AdbClient* client) {
  if (!client) return std::unexpected(std::string("尚未配置 ADB 设备连接工具"));
  return client;
}

InputResult<std::string> require_device_serial(const OperationInvocation& invocation) {
  if (!invocation.device_serial) return std::unexpected(std::string("必须选择目标设备"));
  return *invocation.device_serial;
}

// A missing key and a value of another kind give the same refusal. An empty string is accepted.
InputResult<std::string> required_string_input(const model::RuntimeValueMap& inputs, std::string_view key) {
  const auto* value = lookup(inputs, key);
  if (const std::string* text = value ? value->if_string() : nullptr) return *text;
  return refuse(key, "must be a string");
}

InputResult<double> required_number_input(const model::RuntimeValueMap& inputs, std::string_view key) {
  const auto* value = lookup(inputs, key);
  if (const double* number = value ? value->if_number() : nullptr) return *number;
  return refuse(key, "must be a number");
}

// Three outcomes: an error for a wrong kind, an empty optional when absent, and the text
// otherwise, which may itself be empty or blank.
InputResult<std::optional<std::string>> optional_string_input(const model::RuntimeValueMap& inputs,
                                                              std::string_view key) {
  const auto* value = lookup(inputs, key);
  if (absent(value)) return std::optional<std::string>();
  if (const std::string* text = value->if_string()) return std::optional<std::string>(*text);
  return refuse(key, "must be a string when provided");
}

InputResult<bool> optional_bool_input(const model::RuntimeValueMap& inputs, std::string_view key, bool fallback) {
  const auto* value = lookup(inputs, key);
  if (absent(value)) return fallback;
  if (const bool* flag = value->if_boolean()) return *flag;
  return refuse(key, "must be a boolean");
}

// One item that is not a string refuses the whole list; an empty list is accepted.
InputResult<std::vector<std::string>> required_string_list_input(const model::RuntimeValueMap& inputs,
                                                                 std::string_view key) {
  const auto* value = lookup(inputs, key);
  const model::RuntimeValueList* list = value ? value->if_list() : nullptr;
  if (!list) return refuse(key, "must be a list");
  std::vector<std::string> texts;
  texts.reserve(list->size());
  for (const auto& item : *list) {
    const std::string* text = item.if_string();
    if (!text) return refuse(key, "must contain strings");
    texts.push_back(*text);
  }
  return texts;
}

InputResult<OperationTarget> read_target_input(const model::RuntimeValueMap& inputs) {
  auto text = required_string_input(inputs, "target");
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text == "host") return OperationTarget::Host;
  if (*text == "device") return OperationTarget::Device;
  return std::unexpected(fmt::format("target must be host or device, received {}", *text));
}

InputResult<model::ScriptInterpreter> read_interpreter_input(const model::RuntimeValueMap& inputs) {
  auto it = inputs.find(std::string_view("interpreter"));
  if (it == inputs.end() || it->second.is_null()) return model::ScriptInterpreter::Shell;
  const std::string* text = it->second.if_string();
  if (!text) return std::unexpected(std::string("interpreter must be a string or null"));
  // A blank name selects the shell just as a missing or null one does, but other names must match
  // exactly, so " bash" is refused.
  if (is_blank(*text)) return model::ScriptInterpreter::Shell;
  for (std::size_t i = 0; i < model::kScriptInterpreterNames.size(); ++i) {
    // The position in the name table becomes the enum value, so the two must stay in the same
    // order.
    if (*text == model::kScriptInterpreterNames[i]) return static_cast<model::ScriptInterpreter>(i);
  }
  return std::unexpected(std::string("interpreter must be shell, bash, python3, or node"));
}

// Requires a leading '/' and refuses NUL, line breaks and both quote characters. Spaces pass:
// "/sdcard/a b" is accepted. The explicit length 5 is needed because the set starts with a NUL, at
// which a plain literal would end.
InputResult<void> validate_device_path(std::string_view path) {
  if (path.empty() || path.front() != '/' ||
      path.find_first_of(std::string_view("\0\n\r\"'", 5)) != std::string_view::npos) {
    return std::unexpected(std::string("device path must be an absolute safe path"));
  }
  return {};
}

// Accepts ASCII letters, digits, '_' and '.', so "ro.build.id" passes and "a-b" does not.
InputResult<void> validate_property_key(std::string_view key) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  if (key.empty() || !std::ranges::all_of(key, allowed)) {
    return std::unexpected(std::string("property key contains unsupported characters"));
  }
  return {};
}

// Quoting keeps the script one argument for the interpreter when the device's shell splits the
// line. Node takes "-e" where the others take "-c".
std::string device_script_command(model::ScriptInterpreter interpreter, std::string_view script) {
  std::string_view program = model::kScriptInterpreterNames[static_cast<std::size_t>(interpreter)];
  std::string_view flag = "-c";
  if (interpreter == model::ScriptInterpreter::Shell) program = "sh";
  if (interpreter == model::ScriptInterpreter::Node) flag = "-e";
  return fmt::format("{} {} {}", program, flag, adb::shell_quote(script));
}

// Returns what follows the prefix on the first such line: "package:/x/base.apk\r\n" gives
// "/x/base.apk". A bare "package:" gives an empty string, not nullopt.
std::optional<std::string> first_package_line(std::string_view text) {
  constexpr std::string_view prefix = "package:";
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Splits at the first '=' and trims both sides, so " a = b=c " gives "a" and "b=c". An empty value
// is kept; blank lines, lines starting with '#' or '!' and lines without a key give nullopt.
std::optional<std::pair<std::string, std::string>> parse_property_line(std::string_view line) {
  line = trim_white_space(line);
  if (line.empty() || line.front() == '#' || line.front() == '!') return std::nullopt;
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim_white_space(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return std::make_pair(std::string(key), std::string(trim_white_space(line.substr(eq + 1))));
}

std::string combined_file_content(const std::vector<std::pair<std::string, std::string>>& files) {
  // A single file is returned as it is, without a header. Two files give "--- p1 ---\n", the first
  // text, "\n--- p2 ---\n" and the second; no files give an empty string.
  if (files.size() == 1) return files.front().second;
  std::string out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += '\n';
    out += fmt::format("--- {} ---\n", files[i].first);
    out += files[i].second;
  }
  return out;
}

}  // namespace vessamond::ops
