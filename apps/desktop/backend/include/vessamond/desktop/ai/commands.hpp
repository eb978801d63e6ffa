#pragma once

// The AI commands: settings and key, generation with its cancel flag, and the capability
// list that a generation offers.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "vessamond/ai/capabilities.hpp"
#include "vessamond/ai/generation.hpp"
#include "vessamond/ai/settings.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"

namespace vessamond::desktop {

CommandResult<ai::AiSettingsView> get_ai_settings(AppState& state);
CommandResult<ai::AiSettingsView> save_ai_settings(ai::AiProvider provider, std::string base_url, std::string model,
                                                   std::optional<std::string> api_key, AppState& state);
CommandResult<ai::AiSettingsView> delete_ai_api_key(AppState& state);
// Sets the flag of a running generation; an unknown id changes nothing.
CommandResult<void> cancel_generate_case_with_ai(const Uuid& request_id, AppState& state);
// Checks an accepted preview again and stores it as a new case draft; an existing id is
// refused, never overwritten.
CommandResult<model::CaseDefinition> save_generated_case(model::CaseDefinition definition, AppState& state);
boost::asio::awaitable<CommandResult<ai::GeneratedCasePreview>> generate_case_with_ai(std::string prompt,
                                                                                      Uuid request_id, AppState& state);

// The operations a generated case may use: the built-ins and the published custom operations,
// one descriptor per id (the highest version), without "project.feature.read". Store failures
// are "storage", a registry that does not build is "operation".
CommandResult<ai::CapabilityList> load_capability_list(AppState& state);

// A fresh cancel flag under the id (replacing one already there), and its removal.
CommandResult<SharedFlag> register_generation(GenerationRegistry& registry, const Uuid& request_id);
CommandResult<void> unregister_generation(GenerationRegistry& registry, const Uuid& request_id);

// The rows of the AI commands.
void add_ai_commands(CommandTable& table);

}  // namespace vessamond::desktop
