#pragma once

// Bodies of the case and scenario asset commands.

#include <string>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/validation/scenario_validation.hpp"

namespace vessamond::desktop {

// A new draft named by the trimmed name (not tested: saving refuses a blank one later),
// with the trimmed description, saved now.
CommandResult<model::CaseDefinition> create_case(const std::string& name, const std::string& description,
                                                 AppState& state);
CommandResult<model::ScenarioDefinition> create_scenario(const std::string& name, const std::string& description,
                                                         AppState& state);

// Inline scripts stored, form and name, SF coverage and feature references; a draft may be
// incomplete. Answers the definition as stored (script references in place of scripts).
CommandResult<model::CaseDefinition> save_case(model::CaseDefinition definition, AppState& state);
// Inline scripts stored, feature references, the published-case checks, then the new version.
// A version already published is refused and not retryable.
CommandResult<model::PublishedCaseSnapshot> publish_case(model::CaseDefinition definition, bool confirm_high_risk,
                                                         AppState& state);

// The published case version of every case call, keyed by instance id (a later call with the
// same instance id wins); "case_version" names the first one that is not published.
CommandResult<validation::FrozenCases> load_scenario_case_versions(const std::vector<model::ScenarioNode>& nodes,
                                                                   const store::WorkspaceStore& store);
// The draft with its inputs, input mappings and SF checks rebuilt from the frozen cases.
CommandResult<model::ScenarioDefinition> save_scenario(model::ScenarioDefinition definition, AppState& state);
// The synchronised definition with its frozen cases, validated, stored as a new version.
CommandResult<model::PublishedScenarioSnapshot> publish_scenario(model::ScenarioDefinition definition, AppState& state);

// One edge (branch null) from each id to the next: a chosen path as a straight graph.
std::vector<model::WorkflowEdge> chain_edges(const std::vector<std::string>& node_ids);
// The instance id of every case call, in node order.
std::vector<std::string> scenario_case_instance_ids(const std::vector<model::ScenarioNode>& nodes);
// The edges leaving the path's last node, in list order. `path` is never empty.
std::vector<model::WorkflowEdge> items_matching_last_order_id(const std::vector<model::WorkflowEdge>& edges,
                                                              const std::vector<std::string>& path);

// Every case with its published versions, in one transaction; unknown ids are passed over.
CommandResult<void> delete_cases(const std::vector<Uuid>& case_ids, AppState& state);
CommandResult<void> delete_case(const Uuid& case_id, AppState& state);

// The rows of the case and scenario commands.
void add_assets_commands(CommandTable& table);

}  // namespace vessamond::desktop
