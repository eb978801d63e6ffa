#pragma once

// Inline scripts moved into the script store, replaced by their references: the "script" of a
// custom-operation definition wherever it sits, and the constant content of script.execute
// steps. Texts already stored stay stored when a later step fails.

#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/store/script_store.hpp"

namespace vessamond::desktop {

// "import_scripts", the store error's text, not retryable.
CommandError script_error_to_import_command_error(const store::ScriptAssetError& error);

// Depth first; the first store failure ends the walk.
CommandResult<void> externalize_scripts_in_json(json::Value& value, const store::ScriptStore& store);

// Through the record's JSON value and back; a record that does not read back is "script".
CommandResult<model::CaseDefinition> externalize_case_scripts(model::CaseDefinition definition,
                                                              const store::ScriptStore& store);
CommandResult<model::CustomOperationDefinition> externalize_custom_operation_script(
    model::CustomOperationDefinition definition, const store::ScriptStore& store);

}  // namespace vessamond::desktop
