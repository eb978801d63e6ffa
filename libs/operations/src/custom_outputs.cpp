/*
 * Turns the raw result of a custom operation's script into typed runtime values, and builds the
 * executor that will run such a script. extract_custom_output starts from the source an output
 * names: whole streams and regex groups go through parse_output_text with the declared type, while
 * JSON sources are converted as they are found and the exit code gives a number or a boolean.
 * Failures travel back as message text for the caller to wrap. regex_group_count shares compile
 * with the extraction, so a pattern is read the same way when it is validated and when it runs.
 */
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "vessamond/base/text.hpp"
#include "vessamond/ops/custom.hpp"

namespace vessamond::ops {

namespace {

using model::CustomOperationOutputSource;
using model::CustomOperationStream;
using model::RuntimeValue;
using model::ValueType;

constexpr std::string_view kNoMatch = "自定义输出未匹配正则表达式";

// "(?<name>" outside escapes and character classes becomes "(?P<name>"; look-behind
// "(?<=" and "(?<!" stay as they are (RE2 refuses them).
std::string translate_named_groups(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escaped pair is copied whole, inside a class or outside it, so "\[" opens no class, "\]"
    // closes none and "\(?<" is not taken for a named group. This test must stay ahead of the
    // class handling.
    if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    // "(?<id>x)" becomes "(?P<id>x)": the three characters are replaced, i moves by 2 and the loop
    // adds 1, so copying resumes at "id". A pattern already written with "(?P<" does not match
    // here and passes unchanged.
    if (c == '(' && pattern.substr(i, 3) == "(?<" && i + 3 < pattern.size() && pattern[i + 3] != '=' &&
        pattern[i + 3] != '!') {
      out += "(?P<";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// RE2 reports a bad pattern through ok() and error() instead of throwing, so callers must test
// ok() before they match or count groups. Logging is off because they return error() themselves.
std::unique_ptr<RE2> compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  return std::make_unique<RE2>(translate_named_groups(pattern), options);
}

std::string_view stream_text(CustomOperationStream stream, std::string_view stdout_text, std::string_view stderr_text) {
  return stream == CustomOperationStream::Stdout ? stdout_text : stderr_text;
}

// A double that RuntimeValue::number refuses becomes null here, not an error.
RuntimeValue number_value(double d) {
  auto value = RuntimeValue::number(d);
  return value ? std::move(*value) : RuntimeValue::null();
}

// Decimal notation with optional sign, fraction and exponent; finite only.
std::optional<double> read_decimal(std::string_view t) {
  std::string_view digits = t;
  // std::from_chars takes a leading minus but no plus, so the plus is removed first. Without the
  // second test "+-5" would then be read as -5.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  // The character filter keeps out "inf" and "nan", which std::from_chars would otherwise read as
  // numbers.
  if (digits.empty() || digits.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  double d = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  // The whole text must be used up: "1.5-2" gets past the filter, but parsing stops after "1.5"
  // and the text is refused. A value too large for a double, such as "1e999", fails through ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

OutputValue extract_json(const CustomOperationOutputSource::Json& source, std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(fmt::format("自定义输出不是有效 JSON：{}", document.error().message()));
  const json::Value* current = &*document;
  // A blank path selects the whole document.
  if (!is_blank(source.path)) {
    std::string_view rest = source.path;
    while (true) {
      const std::size_t dot = rest.find('.');
      const std::string_view segment = rest.substr(0, dot);
      // For "data.id" the first pass steps into "data" and leaves "id" in rest; the second finds
      // no dot, steps into "id" and ends. Only objects can be entered, so a segment that meets an
      // array or a plain value counts as a missing path. The pointer refers into document, which
      // has to stay alive until the conversion below.
      current = current->is_object() ? current->find(segment) : nullptr;
      if (current == nullptr) return std::unexpected(fmt::format("JSON 输出路径不存在：{}", source.path));
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  return json_to_runtime_value(*current);
}

OutputValue extract_regex(const CustomOperationOutputSource::Regex& source, std::string_view text, ValueType type) {
  auto re = compile(source.pattern);
  if (!re->ok()) return std::unexpected(re->error());
  // RE2 does not count the whole match as a group, so one is added for group 0. "(a)(b)" gives 3,
  // and source.group may be 0, 1 or 2.
  const int groups = re->NumberOfCapturingGroups() + 1;
  if (source.group >= static_cast<std::uint32_t>(groups)) return std::unexpected(std::string(kNoMatch));
  std::vector<re2::StringPiece> matches(static_cast<std::size_t>(groups));
  const re2::StringPiece subject(text.data(), text.size());
  if (!re->Match(subject, 0, subject.size(), RE2::UNANCHORED, matches.data(), groups)) {
    return std::unexpected(std::string(kNoMatch));
  }
  const re2::StringPiece group = matches[source.group];
  // A group that took no part in the match has null data, such as group 2 of "(a)|(b)" on the text
  // "a". That is reported as no match, whereas a group that matched empty text goes on to be
  // parsed.
  if (group.data() == nullptr) return std::unexpected(std::string(kNoMatch));
  return parse_output_text(std::string_view(group.data(), group.size()), type);
}

}  // namespace

// The count leaves out group 0, so it is also the highest group number an output may ask for. The
// error is RE2's own text.
std::expected<int, std::string> regex_group_count(std::string_view pattern) {
  auto re = compile(pattern);
  if (!re->ok()) return std::unexpected(re->error());
  return re->NumberOfCapturingGroups();
}

RuntimeValue json_to_runtime_value(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null:
      return RuntimeValue::null();
    case json::Kind::Bool:
      return RuntimeValue::boolean(value.as_bool());
    case json::Kind::Number: {
      // Whatever number type the variant holds ends as a double, so an integer beyond 2^53 can
      // lose its last digits.
      const double d = std::visit([](auto n) { return static_cast<double>(n); }, value.as_number());
      return number_value(d);
    }
    case json::Kind::String:
      return RuntimeValue::string(value.as_string());
    case json::Kind::Array: {
      model::RuntimeValueList list;
      for (const auto& element : value.as_array()) list.push_back(json_to_runtime_value(element));
      return RuntimeValue::list(std::move(list));
    }
    case json::Kind::Object: {
      model::RuntimeValueMap object;
      for (const auto& [key, member] : value.as_object()) object.emplace(key, json_to_runtime_value(member));
      return RuntimeValue::object(std::move(object));
    }
  }
  return RuntimeValue::null();
}

// White space is trimmed for each type, so a string output loses the line break that commands
// usually print at the end. For Null the text is ignored altogether.
OutputValue parse_output_text(std::string_view text, ValueType type) {
  const std::string_view t = trim_white_space(text);
  switch (type) {
    case ValueType::Any:
    case ValueType::String:
      return RuntimeValue::string(std::string(t));
    case ValueType::Null:
      return RuntimeValue::null();
    case ValueType::Boolean:
      // Only these two exact spellings count; "True" or "1" is an error.
      if (t == "true") return RuntimeValue::boolean(true);
      if (t == "false") return RuntimeValue::boolean(false);
      return std::unexpected(fmt::format("无法把 {} 转为布尔值", t));
    case ValueType::Number:
      if (auto d = read_decimal(t)) return number_value(*d);
      return std::unexpected(fmt::format("无法把 {} 转为数字", t));
    case ValueType::List:
    case ValueType::Object: {
      auto document = json::parse(t);
      if (!document) return std::unexpected(document.error().message());
      return json_to_runtime_value(*document);
    }
  }
  return RuntimeValue::string(std::string(t));
}

OutputValue extract_custom_output(const model::CustomOperationOutputSpec& spec, std::string_view stdout_text,
                                  std::string_view stderr_text, std::int32_t exit_code) {
  const ValueType type = spec.schema.value_type;
  return std::visit(
      [&](const auto& source) -> OutputValue {
        using S = std::decay_t<decltype(source)>;
        if constexpr (std::is_same_v<S, CustomOperationOutputSource::Stdout>) {
          return parse_output_text(stdout_text, type);
        } else if constexpr (std::is_same_v<S, CustomOperationOutputSource::Stderr>) {
          return parse_output_text(stderr_text, type);
        } else if constexpr (std::is_same_v<S, CustomOperationOutputSource::ExitCode>) {
          // The declared type plays no part for the exit code, success and JSON sources.
          return number_value(static_cast<double>(exit_code));
        } else if constexpr (std::is_same_v<S, CustomOperationOutputSource::Success>) {
          return RuntimeValue::boolean(exit_code == 0);
        } else if constexpr (std::is_same_v<S, CustomOperationOutputSource::Json>) {
          return extract_json(source, stream_text(source.stream, stdout_text, stderr_text));
        } else {
          // This branch takes whatever alternative is left, so a new kind of source needs a branch
          // of its own above.
          return extract_regex(source, stream_text(source.stream, stdout_text, stderr_text), type);
        }
      },
      spec.source.value);
}

// ---------------------------------------------------------------- executor

namespace {

model::ValueSchema fixed_output(ValueType type, std::string_view title) {
  model::ValueSchema schema;
  schema.value_type = type;
  schema.title = std::string(title);
  return schema;
}

}  // namespace

std::expected<std::unique_ptr<CustomOperation>, OperationCallError> new_custom_operation(
    model::CustomOperationDefinition definition, std::shared_ptr<const adb::AdbClient> adb,
    std::optional<archive::ExecutionArchive> archive, std::shared_ptr<const store::ScriptStore> scripts) {
  // Validation comes first because the code below relies on it: it refuses outputs named like the
  // four fixed ones, so the insert_or_assign further down cannot replace their schemas.
  if (auto ok = validate_custom_operation_for_publish(definition); !ok) return std::unexpected(std::move(ok.error()));
  model::OperationDescriptor d;
  d.id = definition.operation_id;
  d.version = definition.version;
  d.title = definition.name;
  d.description = definition.description;
  d.category = model::OperationCategory::Execute;
  d.inputs = definition.inputs;
  d.outputs.emplace("success", fixed_output(ValueType::Boolean, "退出状态成功"));
  d.outputs.emplace("stdout", fixed_output(ValueType::String, "标准输出"));
  d.outputs.emplace("stderr", fixed_output(ValueType::String, "标准错误"));
  d.outputs.emplace("exitCode", fixed_output(ValueType::Number, "退出码"));
  for (const auto& [name, output] : definition.outputs) d.outputs.insert_or_assign(name, output.schema);
  // What a script does cannot be known from its definition, so each custom operation is described
  // with the most cautious settings.
  d.read_only = false;
  d.parallel_safe = false;
  d.risk = model::OperationRisk::High;
  d.recovery_policy = model::RecoveryPolicy::ManualDecision;
  if (definition.target == model::CustomOperationTarget::Device) {
    d.device_effects = {model::DeviceEffect::All};
    d.permissions = {"adb", "device_shell"};
  } else {
    d.device_effects = {model::DeviceEffect::None};
    d.permissions = {"host_process"};
  }
  d.default_timeout_ms = definition.default_timeout_ms;
  // The descriptor was filled from copies, so the definition can be moved away here; nothing may
  // read it afterwards.
  return std::make_unique<CustomOperation>(std::move(definition), std::move(d), std::move(adb), std::move(archive),
                                           std::move(scripts));
}

OperationTask CustomOperation::execute(OperationInvocation invocation) const {
  return run_custom_operation(*this, std::move(invocation));
}

}  // namespace vessamond::ops
