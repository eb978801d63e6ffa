/*
 * Moves script text out of records into the script store and leaves references in its place. A
 * record is turned into JSON, walked recursively and read back, so nested scripts are found
 * without code for each record type. The walk knows two shapes: a `script` string, and the
 * constant `content` input of a script.execute operation. Empty text and existing references are
 * passed over, so a second walk stores nothing new. The first failure ends the walk, and scripts
 * stored before it stay in the store.
 */
#include "vessamond/desktop/operations/externalize.hpp"

#include "vessamond/desktop/operations/catalogue.hpp"
#include "vessamond/ops/script_external.hpp"

namespace vessamond::desktop {

namespace {

using json::Value;

constexpr std::string_view kScriptExecute = "script.execute";

// Non-empty text that is not a reference yet.
const std::string* inline_text(const Value* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const std::string& text = value->as_string();
  return text.empty() || store::is_script_reference(text) ? nullptr : &text;
}

// A null value or a non-object gives null, so calls can be chained along a path without a test at
// each level.
const Value* member(const Value* value, std::string_view key) {
  return value != nullptr && value->is_object() ? value->find(key) : nullptr;
}

// The view points into the JSON value and must not outlive it; a missing or non-string interpreter
// gives an empty view.
std::string_view interpreter_text(const Value* value) {
  return value != nullptr && value->is_string() ? std::string_view(value->as_string()) : std::string_view();
}

// The record has no file name for inline text, so a default one is derived from the interpreter.
CommandResult<std::string> store_text(const std::string& text, std::string_view interpreter,
                                      const store::ScriptStore& store) {
  auto reference = store::store_script_asset(store, text, ops::default_script_file_name(interpreter));
  if (!reference) return std::unexpected(script_error_to_import_command_error(reference.error()));
  return std::move(*reference);
}

CommandError json_fault(const json::Error& error) {
  return command_error_with_message("script", error.message(), false);
}

// The walk over a record's JSON value and back into the record.
template <class Record, class Read>
CommandResult<Record> externalize_record(const Record& record, Read read, const store::ScriptStore& store) {
  // The walk changes this JSON copy, so the caller's record stays whole when a script cannot be
  // stored.
  Value value = json::to_json_value(record);
  if (auto ok = externalize_scripts_in_json(value, store); !ok) return std::unexpected(ok.error());
  auto back = read(std::move(value));
  if (!back) return std::unexpected(json_fault(back.error()));
  return std::move(*back);
}

}  // namespace

// Saving a custom operation or a case through this walk reports the same "import_scripts" code as
// an import does.
CommandError script_error_to_import_command_error(const store::ScriptAssetError& error) {
  return command_error_with_message("import_scripts", store::format_script_asset_error(error), false);
}

CommandResult<void> externalize_scripts_in_json(Value& value, const store::ScriptStore& store) {
  if (auto* array = value.get_if<Value::Array>()) {
    for (Value& element : *array) {
      if (auto ok = externalize_scripts_in_json(element, store); !ok) return ok;
    }
    return {};
  }
  auto* object = value.get_if<Value::Object>();
  if (object == nullptr) return {};

  if (auto script = object->find("script"); script != object->end()) {
    if (const std::string* text = inline_text(&script->second)) {
      auto interpreter = object->find("interpreter");
      auto reference =
          store_text(*text, interpreter_text(interpreter == object->end() ? nullptr : &interpreter->second), store);
      if (!reference) return std::unexpected(reference.error());
      script->second = Value(std::move(*reference));
    }
  }
  // The text sits two levels down, at inputs.content.value.value. For {"content": {"value":
  // {"value": "echo 1"}}}, "echo 1" is stored and the innermost value becomes the reference.
  auto id = object->find("operation_id");
  auto inputs = object->find("inputs");
  if (id != object->end() && id->second.is_string() && id->second.as_string() == kScriptExecute &&
      inputs != object->end() && inputs->second.is_object()) {
    Value* content = inputs->second.find("content");
    if (const std::string* text = inline_text(member(member(content, "value"), "value"))) {
      const Value* interpreter = member(member(inputs->second.find("interpreter"), "value"), "value");
      auto reference = store_text(*text, interpreter_text(interpreter), store);
      if (!reference) return std::unexpected(reference.error());
      // `content` cannot be null here, because text was found beneath it.
      set_constant_input_text(*content, std::move(*reference));
    }
  }
  // Also enters the members rewritten above; they now hold references, which the walk passes over.
  for (auto& [key, member_value] : *object) {
    if (auto ok = externalize_scripts_in_json(member_value, store); !ok) return ok;
  }
  return {};
}

CommandResult<model::CaseDefinition> externalize_case_scripts(model::CaseDefinition definition,
                                                              const store::ScriptStore& store) {
  return externalize_record(definition, &model::case_definition_from_json_value, store);
}

CommandResult<model::CustomOperationDefinition> externalize_custom_operation_script(
    model::CustomOperationDefinition definition, const store::ScriptStore& store) {
  auto read = [](Value&& value) { return json::from_json_value<model::CustomOperationDefinition>(std::move(value)); };
  return externalize_record(definition, read, store);
}

}  // namespace vessamond::desktop
