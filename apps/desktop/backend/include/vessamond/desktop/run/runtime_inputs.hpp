#pragma once

#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/value_schema.hpp"

namespace vessamond::desktop {

// Refuses undeclared names, fills declared inputs without an entry from their defaults and
// refuses a missing required value or a value of the wrong kind (first in key order).
CommandResult<void> check_runtime_inputs(const model::ValueSchemaMap& declarations, model::RuntimeValueMap& values);

// The presence and kind rule of one declared value (undefined and null count as no value).
bool runtime_value_fits(const model::ValueSchema& schema, const model::RuntimeValue& value);

}  // namespace vessamond::desktop
