#pragma once

// The custom-operation commands: create a draft, save it, publish numbered versions, delete
// an asset with all its versions; and the freezing of the versions a case refers to.

#include <map>
#include <optional>
#include <string>

#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/custom_operation.hpp"

namespace vessamond::desktop {

CommandResult<model::CustomOperationDefinition> create_custom_operation(const std::string& name, AppState& state);
// Inline script stored, draft rules, then the asset's own checks; returns what was stored.
CommandResult<model::CustomOperationDefinition> save_custom_operation(model::CustomOperationDefinition definition,
                                                                      AppState& state);
// A version that is already published keeps the store's text but is not retryable.
CommandResult<model::PublishedCustomOperationSnapshot> publish_custom_operation(
    model::CustomOperationDefinition definition, bool confirm_high_risk, AppState& state);
// Refused while a case (draft or any published version) names the operation.
CommandResult<void> delete_custom_operation(const Uuid& asset_id, AppState& state);
// The same for a damaged row, by the key it is stored under, UUID or not (the empty key: rows
// under no readable key).
CommandResult<void> delete_damaged_custom_operation(const std::string& stored_key, AppState& state);

// SHA-256 of the definition's compact JSON text, lower-case hexadecimal.
std::string content_hash(const model::CustomOperationDefinition& definition);

// For a custom operation, puts its published snapshot under "{id}@{version}".
CommandResult<void> load_referenced_custom_operation(
    std::map<std::string, model::PublishedCustomOperationSnapshot, std::less<>>& snapshots,
    const model::OperationSpec& spec, const store::WorkspaceStore* store);

}  // namespace vessamond::desktop
