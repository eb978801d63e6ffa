#pragma once

// Public compatibility rules: creating one, changing its reason, the endpoint check both run,
// and the rule evaluation of an unsaved baseline.

#include <string_view>
#include <vector>

#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/validation/compatibility.hpp"

namespace vessamond::desktop {

// The relation normalised, the reason trimmed, schema 1, a new id; "compatibility_rule" when
// the check fails, then "compatibility_rule_duplicate" for a relation that is stored already.
CommandResult<model::CompatibilityRule> create_compatibility_rule(const store::WorkspaceStore& store,
                                                                  const model::CompatibilityRelation& relation,
                                                                  std::string_view reason);
// Only the reason (trimmed) and updated_at change; the relation must be the stored one exactly.
CommandResult<model::CompatibilityRule> save_compatibility_rule(const store::WorkspaceStore& store,
                                                                const model::CompatibilityRule& rule);
// The SF library and the project features, then validate_compatibility_rule.
// The row stored under any spelling of the id, so that a row named as damaged is reached too;
// an id that names no rule changes nothing and answers null.
CommandResult<void> delete_compatibility_rule(const store::WorkspaceStore& store, const Uuid& rule_id);
// The row stored under exactly `stored_key`, as the workspace notice names a row it could not
// read; a key that is no UUID included. A key that names no row changes nothing.
CommandResult<void> delete_damaged_compatibility_rule(const store::WorkspaceStore& store, std::string_view stored_key);
CommandResult<void> check_compatibility_rule(const store::WorkspaceStore& store, const model::CompatibilityRule& rule);

// The findings of the public rules for every market of the definition as given; writes nothing.
CommandResult<std::vector<model::CompatibilityFinding>> preview_project_compatibility(
    const store::WorkspaceStore& store, const model::ProjectBaselineDefinition& definition);

// The project features keyed by `key`.
CommandResult<validation::ProjectFeatureMap> load_project_feature_map(const store::WorkspaceStore& store);

}  // namespace vessamond::desktop
