/*
 * Creates, renames and deletes project features, the keyed entries that baselines and other assets
 * refer to. Creation writes directly, while saving and deleting read the current state inside
 * at_current_facts and write with the revision they checked.
 */
#include "vessamond/desktop/baselines/project_features.hpp"

#include <algorithm>
#include <utility>

#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/baselines/references.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

namespace {

CommandError blank_feature_name() { return command_error_new("validation", "项目特性名称不能为空", false); }
CommandError feature_not_found() { return command_error_new("not_found", "项目特性不存在", false); }

}  // namespace

CommandResult<model::ProjectFeatureSpec> create_project_feature(const store::WorkspaceStore& store,
                                                                std::string_view name) {
  // Read once so that a new feature has equal created_at and updated_at values.
  const std::string now = now_rfc3339();
  model::ProjectFeatureSpec feature{"feature_" + Uuid::new_v4().to_simple_string(), std::string(trim_white_space(name)),
                                    "", now, now};
  // Tested after trimming, so a name made of spaces alone is refused before anything is stored.
  // The key does not come from the name; it is "feature_" plus a fresh UUID, so two features may
  // share a name.
  if (feature.name.empty()) return std::unexpected(blank_feature_name());
  VESSAMOND_CHECK(command_result_from_store(store::upsert_project_feature(store, feature)));
  return feature;
}

CommandResult<model::ProjectFeatureSpec> save_project_feature(const store::WorkspaceStore& store,
                                                              model::ProjectFeatureSpec definition) {
  if (is_blank(definition.key) || is_blank(definition.name)) return std::unexpected(blank_feature_name());
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<model::ProjectFeatureSpec> {
    const auto features = VESSAMOND_TRY(command_result_from_store(store::list_project_features(store)));
    // The store call below is an upsert, so this lookup is what keeps saving from creating a
    // feature under an unknown key.
    const auto stored = std::ranges::find(features, definition.key, &model::ProjectFeatureSpec::key);
    if (stored == features.end()) return std::unexpected(feature_not_found());
    // Both times are set here whatever the caller sent: the creation time comes from the stored
    // row, the update time from the clock.
    definition.created_at = stored->created_at;
    definition.updated_at = now_rfc3339();
    VESSAMOND_CHECK(bond.written(store::upsert_project_feature(store, definition, bond.expected())));
    return definition;
  });
}

// Reads the baselines, cases, scenarios and compatibility rules, and deletes only if the usage
// check finds no reference to the key. Reads and delete share one bond; otherwise a reference
// added in between would be left pointing at a removed feature.
CommandResult<void> delete_project_feature(const store::WorkspaceStore& store, std::string_view key) {
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<void> {
    const auto stored_baselines = VESSAMOND_TRY(command_result_from_store(store::list_project_baselines(store)));
    const auto cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(store)));
    const auto scenarios = VESSAMOND_TRY(command_result_from_store(store::list_scenarios(store)));
    const auto rules = VESSAMOND_TRY(read_compatibility_rules(store)).rules;
    VESSAMOND_CHECK(command_result_from_baselines(
        baselines::check_project_feature_unused(key, stored_baselines, cases, scenarios, rules)));
    // A key that names no feature (another window removed it) deletes nothing.
    VESSAMOND_CHECK(bond.written(store::delete_project_feature_row(store, key, bond.expected())));
    return {};
  });
}

}  // namespace vessamond::desktop
