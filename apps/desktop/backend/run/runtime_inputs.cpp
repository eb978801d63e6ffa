/*
 * Checks the values supplied for a run against their declared schemas and completes the map with
 * defaults.
 */
#include "vessamond/desktop/run/runtime_inputs.hpp"

#include <fmt/format.h>

namespace vessamond::desktop {

// Compares kinds only; the contents of lists and objects are not examined. Undefined and null pass
// only for optional inputs, even when the type is Any.
bool runtime_value_fits(const model::ValueSchema& schema, const model::RuntimeValue& value) {
  using Kind = model::RuntimeValue::Kind;
  if (value.is_undefined() || value.is_null()) return !schema.required;
  switch (schema.value_type) {
    case model::ValueType::Any:
      return true;
    case model::ValueType::Null:
      return false;
    case model::ValueType::Boolean:
      return value.kind() == Kind::Boolean;
    case model::ValueType::Number:
      return value.kind() == Kind::Number;
    case model::ValueType::String:
      return value.kind() == Kind::String;
    case model::ValueType::List:
      return value.kind() == Kind::List;
    case model::ValueType::Object:
      return value.kind() == Kind::Object;
  }
  return false;
}

// Unknown names are refused before anything is written. A later failure can leave defaults already
// added to values.
CommandResult<void> check_runtime_inputs(const model::ValueSchemaMap& declarations, model::RuntimeValueMap& values) {
  for (const auto& [name, value] : values) {
    if (!declarations.contains(name)) {
      return std::unexpected(
          command_error_with_message("runtime_input_unknown", fmt::format("未定义的运行参数：{}", name), false));
    }
  }
  for (const auto& [name, schema] : declarations) {
    auto it = values.find(name);
    // A default fills only an absent name, so an explicit null is kept and judged as null. The
    // default itself then goes through the same check.
    if (it == values.end() && schema.default_value) it = values.emplace(name, *schema.default_value).first;
    const model::RuntimeValue absent;
    if (!runtime_value_fits(schema, it == values.end() ? absent : it->second)) {
      return std::unexpected(command_error_with_message("runtime_input_invalid",
                                                        fmt::format("运行参数“{}”的值无效", schema.title), false));
    }
  }
  return {};
}

}  // namespace vessamond::desktop
