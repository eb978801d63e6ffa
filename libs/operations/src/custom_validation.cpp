/*
 * Decides whether the definition of a custom operation is acceptable as a draft or for publishing.
 * Both modes go through validate_custom_operation, which tests in a fixed order and stops at the
 * first problem, so the message names just one. Publishing asks for more: a script that is not
 * blank, and output sources whose JSON path or regular expression can be used.
 */
#include <array>

#include <fmt/format.h>

#include "vessamond/base/text.hpp"
#include "vessamond/ops/custom.hpp"

namespace vessamond::ops {

namespace {

using model::CustomOperationDefinition;
using model::CustomOperationOutputSource;

std::unexpected<OperationCallError> refuse(std::string message) {
  return std::unexpected(OperationCallError::failed(std::move(message)));
}

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// No empty piece between, before or after the dots.
bool is_json_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? path.size() : dot;
    // In "a..b" the second round starts at 2 and finds a dot at 2, so the piece is empty and the
    // path is refused. An empty path and a dot at the end fail in the same way.
    if (end == start) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::expected<void, OperationCallError> check_output_source(const std::string& name,
                                                            const CustomOperationOutputSource& source) {
  if (const auto* json = source.get_if<CustomOperationOutputSource::Json>()) {
    if (!is_json_path(json->path)) return refuse(fmt::format("输出 {} 的 JSON 路径无效", name));
  } else if (const auto* regex = source.get_if<CustomOperationOutputSource::Regex>()) {
    auto groups = regex_group_count(regex->pattern);
    if (!groups) return refuse(fmt::format("输出 {} 的正则表达式无效：{}", name, groups.error()));
    // Group 0 is the whole match and is not in the count, so the count itself is still allowed:
    // with two groups, 0, 1 and 2 pass. extract_regex draws the same line.
    if (regex->group > static_cast<std::uint32_t>(*groups)) {
      return refuse(fmt::format("输出 {} 的正则分组不存在", name));
    }
  }
  return {};
}

// The names collect_outputs and new_custom_operation fill in themselves; all three places have to
// agree.
constexpr std::array<std::string_view, 4> kReservedOutputs = {"success", "stdout", "stderr", "exitCode"};

}  // namespace

// Allows 1 to 64 ASCII letters, digits and underscores, with no digit in front: "_a1" passes, "1a"
// does not.
bool is_field_identifier(std::string_view key) noexcept {
  if (key.empty() || key.size() > 64) return false;
  if (!is_ascii_letter(key[0]) && key[0] != '_') return false;
  for (char c : key.substr(1)) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

std::expected<void, OperationCallError> validate_custom_operation(const CustomOperationDefinition& definition,
                                                                  CustomValidationMode mode) {
  const bool publish = mode == CustomValidationMode::Publish;
  if (definition.schema_version != model::kCustomOperationSchemaVersion) {
    return refuse("自定义检查能力必须使用当前数据格式");
  }
  if (is_blank(definition.name)) return refuse(publish ? "能力名称和脚本内容不能为空" : "能力名称不能为空");
  if (publish && is_blank(definition.script)) return refuse("能力名称和脚本内容不能为空");
  // The operation id has to be the one derived from the definition's id, and versions count from
  // 1.
  if (definition.operation_id != model::custom_operation_id_for(definition.id) || definition.version < 1) {
    return refuse("自定义能力标识或版本无效");
  }
  if (definition.default_timeout_ms < kCustomTimeoutMinMs || definition.default_timeout_ms > kCustomTimeoutMaxMs) {
    return refuse("默认超时必须在 1 秒到 10 分钟之间");
  }
  for (const auto& [key, schema] : definition.inputs) {
    if (!is_field_identifier(key)) return refuse(fmt::format("字段标识无效：{}", key));
  }
  for (const auto& [key, output] : definition.outputs) {
    if (!is_field_identifier(key)) return refuse(fmt::format("字段标识无效：{}", key));
  }
  for (std::string_view reserved : kReservedOutputs) {
    if (definition.outputs.contains(reserved)) return refuse(fmt::format("输出字段 {} 由系统保留", reserved));
  }
  // A draft may still hold a half-written path or pattern, so sources are tested only here.
  if (publish) {
    for (const auto& [name, output] : definition.outputs) {
      if (auto ok = check_output_source(name, output.source); !ok) return ok;
    }
  }
  return {};
}

std::expected<void, OperationCallError> validate_custom_operation_draft(const CustomOperationDefinition& definition) {
  return validate_custom_operation(definition, CustomValidationMode::Draft);
}

std::expected<void, OperationCallError> validate_custom_operation_for_publish(
    const CustomOperationDefinition& definition) {
  return validate_custom_operation(definition, CustomValidationMode::Publish);
}

}  // namespace vessamond::ops
