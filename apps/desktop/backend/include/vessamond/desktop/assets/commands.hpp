#pragma once

// Bodies of the case and scenario asset commands.

#include <string>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"

namespace vessamond::desktop {

// A new draft named by the trimmed name (not tested: saving refuses a blank one later),
// with the trimmed description, saved now.
CommandResult<model::CaseDefinition> create_case(const std::string& name, const std::string& description,
                                                 AppState& state);
CommandResult<model::ScenarioDefinition> create_scenario(const std::string& name, const std::string& description,
                                                         AppState& state);

// Every case with its published versions, in one transaction; unknown ids are passed over.
CommandResult<void> delete_cases(const std::vector<Uuid>& case_ids, AppState& state);
CommandResult<void> delete_case(const Uuid& case_id, AppState& state);

}  // namespace vessamond::desktop
