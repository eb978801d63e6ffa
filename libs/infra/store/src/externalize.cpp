#include "migration_internal.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/store/json_column.hpp"
#include "vessamond/store/migration.hpp"

namespace vessamond::store {
namespace {

using json::Value;

// The text at `slot` is an inline script when it is a non-empty string that is not
// already a reference; such a text is stored and replaced by its reference.
StoreResult<bool> externalize_slot(Value& slot, std::string_view file_name, const ScriptStore& scripts) {
  const std::string* text = slot.get_if<std::string>();
  if (text == nullptr || text->empty() || is_script_reference(*text)) return false;
  auto reference = store_script_asset(scripts, *text, file_name);
  if (!reference) return std::unexpected(StoreError::invalid_id(format_script_asset_error(reference.error())));
  slot = Value(std::move(*reference));
  return true;
}

std::string_view interpreter_of(const Value::Object& object, std::string_view fallback) {
  auto it = object.find("interpreter");
  if (it == object.end() || !it->second.is_string()) return fallback;
  return it->second.as_string();
}

// Object member `key` when this value is an object that has it.
Value* member(Value* value, std::string_view key) { return value != nullptr ? value->find(key) : nullptr; }

// inputs.content.value.value of a script.execute operation.
Value* script_operation_content(Value::Object& object) {
  auto id = object.find("operation_id");
  if (id == object.end() || !id->second.is_string() || id->second.as_string() != "script.execute") return nullptr;
  auto inputs = object.find("inputs");
  if (inputs == object.end() || !inputs->second.is_object()) return nullptr;
  return member(member(member(&inputs->second, "content"), "value"), "value");
}

}  // namespace

StoreResult<bool> externalize_inline_scripts(Value& value, const ScriptStore& scripts) {
  if (auto* array = value.get_if<Value::Array>()) {
    bool changed = false;
    for (Value& element : *array) {
      auto walked = externalize_inline_scripts(element, scripts);
      if (!walked) return walked;
      changed = *walked || changed;
    }
    return changed;
  }
  auto* object = value.get_if<Value::Object>();
  if (object == nullptr) return false;

  bool changed = false;
  // A custom operation definition: "script" beside "interpreter".
  if (auto script = object->find("script"); script != object->end()) {
    auto stored =
        externalize_slot(script->second, script_file_name_for_interpreter(interpreter_of(*object, "")), scripts);
    if (!stored) return stored;
    changed = *stored;
  }
  // A script.execute operation node: the constant "content" input.
  if (Value* content = script_operation_content(*object)) {
    const auto& inputs = object->find("inputs")->second.as_object();
    auto stored =
        externalize_slot(*content, script_file_name_for_interpreter(interpreter_of(inputs, "shell")), scripts);
    if (!stored) return stored;
    changed = *stored || changed;
  }
  for (auto& [key, member_value] : *object) {
    auto walked = externalize_inline_scripts(member_value, scripts);
    if (!walked) return walked;
    changed = *walked || changed;
  }
  return changed;
}

StoreResult<std::optional<std::string>> externalize_document_text(std::string_view text, const ScriptStore& scripts) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(json_store_error(parsed.error()));
  auto changed = externalize_inline_scripts(*parsed, scripts);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (!*changed) return std::optional<std::string>{};
  return std::optional<std::string>{parsed->dump()};
}

}  // namespace vessamond::store
