#include "vessamond/desktop/assets/commands.hpp"

#include <span>

#include "vessamond/base/text.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/store/assets.hpp"

namespace vessamond::desktop {

namespace {

// A new definition of the trimmed name with the trimmed description, saved as a draft now.
template <class Definition>
CommandResult<Definition> create_draft(Definition (*make)(std::string),
                                       store::StoreResult<void> (*save)(const store::WorkspaceStore&,
                                                                        const Definition&, std::string_view),
                                       const std::string& name, const std::string& description, AppState& state) {
  Definition definition = make(std::string(trim_white_space(name)));
  definition.description = std::string(trim_white_space(description));
  VESSAMOND_CHECK(command_result_from_store(save(state.store, definition, now_rfc3339())));
  return definition;
}

}  // namespace

CommandResult<model::CaseDefinition> create_case(const std::string& name, const std::string& description,
                                                 AppState& state) {
  return create_draft(&model::new_case_definition, &store::save_case_draft, name, description, state);
}

CommandResult<model::ScenarioDefinition> create_scenario(const std::string& name, const std::string& description,
                                                         AppState& state) {
  return create_draft(&model::new_scenario_definition, &store::save_scenario_draft, name, description, state);
}

CommandResult<void> delete_cases(const std::vector<Uuid>& case_ids, AppState& state) {
  return command_result_from_store(store::delete_case_rows(state.store, case_ids));
}

CommandResult<void> delete_case(const Uuid& case_id, AppState& state) {
  return command_result_from_store(store::delete_case_rows(state.store, std::span<const Uuid>(&case_id, 1)));
}

void add_assets_commands(CommandTable& table) {
  add_sync_command(table, "create_case", &create_case, arg<std::string>("name"), arg<std::string>("description"),
                   app_state);
  add_sync_command(table, "delete_case", &delete_case, arg<Uuid>("caseId"), app_state);
  add_sync_command(table, "delete_cases", &delete_cases, arg<std::vector<Uuid>>("caseIds"), app_state);
  add_sync_command(table, "create_scenario", &create_scenario, arg<std::string>("name"),
                   arg<std::string>("description"), app_state);
  add_sync_command(table, "delete_scenario", &store_operation_body<&store::delete_scenario>, arg<Uuid>("scenarioId"),
                   app_state);
}

}  // namespace vessamond::desktop
