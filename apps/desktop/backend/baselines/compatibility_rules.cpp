/*
 * Creates, edits, deletes and evaluates the compatibility rules shared by all projects. Creating
 * and saving run inside at_current_facts: the body reads the rules, checks them and writes with
 * the facts value the bond expects, so the decision and the write belong together. Both pass the
 * rule through check_compatibility_rule before writing. Deleting goes straight to the store, and
 * the preview only reads.
 */
#include "vessamond/desktop/baselines/compatibility_rules.hpp"

#include <algorithm>
#include <utility>

#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

CommandResult<validation::ProjectFeatureMap> load_project_feature_map(const store::WorkspaceStore& store) {
  auto features = VESSAMOND_TRY(command_result_from_store(store::list_project_features(store)));
  validation::ProjectFeatureMap map;
  for (model::ProjectFeatureSpec& feature : features) {
    // The key is copied first, because moving the feature would take its key along. If two
    // features shared a key, the later one would win.
    std::string key = feature.key;
    map.insert_or_assign(std::move(key), std::move(feature));
  }
  return map;
}

namespace {

CommandError rule_not_found() { return command_error_new("not_found", "公共兼容性规则不存在", false); }

// A relation of another kind has no SF end; the empty list then passes the readability check.
std::vector<std::string> sf_ends(const model::CompatibilityRelation& relation) {
  if (const auto* both = std::get_if<model::SfSf>(&relation.value)) return {both->left_sf_id, both->right_sf_id};
  if (const auto* one = std::get_if<model::SfProjectFeature>(&relation.value)) return {one->sf_id};
  return {};
}

}  // namespace

CommandResult<void> check_compatibility_rule(const store::WorkspaceStore& store, const model::CompatibilityRule& rule) {
  ReadableSfLibrary readable = VESSAMOND_TRY(read_sf_library(store));
  // Runs before validation, since the validator sees only readable SFs and could not tell a
  // damaged end from a missing one.
  VESSAMOND_CHECK(check_sfs_readable(readable, sf_ends(rule.relation)));
  const model::StoredSfDefinitionMap library = baselines::index_sf_definitions(std::move(readable.definitions));
  const validation::ProjectFeatureMap features = VESSAMOND_TRY(load_project_feature_map(store));
  // The validator returns a text only when something is wrong; no value means the rule is valid.
  if (auto problem = validation::validate_compatibility_rule(rule, library, features)) {
    return std::unexpected(command_error_with_message("compatibility_rule", std::move(*problem), false));
  }
  return {};
}

CommandResult<model::CompatibilityRule> create_compatibility_rule(const store::WorkspaceStore& store,
                                                                  const model::CompatibilityRelation& relation,
                                                                  std::string_view reason) {
  const std::string now = now_rfc3339();
  model::CompatibilityRule rule;
  rule.schema_version = 1;
  rule.id = Uuid::new_v4();
  // The duplicate test below compares relations with ==, so the new one has to be in normal form
  // before it is compared or stored.
  rule.relation = model::normalize_compatibility_relation(relation);
  rule.reason = std::string(trim_white_space(reason));
  rule.created_at = now;
  rule.updated_at = now;
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<model::CompatibilityRule> {
    VESSAMOND_CHECK(check_compatibility_rule(store, rule));
    const ReadableRules readable = VESSAMOND_TRY(read_compatibility_rules(store));
    // A damaged rule is not among the readable ones, so the duplicate test would miss it. Its
    // relation key shows that the pair is already taken.
    VESSAMOND_CHECK(check_relation_readable(readable, model::compatibility_relation_key(rule.relation)));
    const auto& stored = readable.rules;
    if (std::ranges::any_of(stored, [&](const model::CompatibilityRule& r) { return r.relation == rule.relation; })) {
      return std::unexpected(
          command_error_new("compatibility_rule_duplicate", "这两个对象之间已经存在公共兼容性规则", false));
    }
    VESSAMOND_CHECK(bond.written(store::upsert_compatibility_rule(store, rule, bond.expected())));
    return rule;
  });
}

CommandResult<model::CompatibilityRule> save_compatibility_rule(const store::WorkspaceStore& store,
                                                                const model::CompatibilityRule& rule) {
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<model::CompatibilityRule> {
    const ReadableRules readable = VESSAMOND_TRY(read_compatibility_rules(store));
    for (const DamagedRule& damaged : readable.damaged) {
      // Compared as text, since a damaged row carries its id as a string. Without this step the
      // rule would be reported as not existing.
      if (damaged.row.id == rule.id.to_string())
        return std::unexpected(damaged_record_error("compatibility_rules", damaged.row));
    }
    const auto& stored = readable.rules;
    const auto found = std::ranges::find(stored, rule.id, &model::CompatibilityRule::id);
    if (found == stored.end()) return std::unexpected(rule_not_found());
    if (found->relation != rule.relation) {
      return std::unexpected(command_error_new("compatibility_rule_relation_immutable",
                                               "兼容性规则两端不可修改，请删除后重新创建", false));
    }
    // Starting from the stored rule means that only the reason and updated_at change; a different
    // created_at sent by the caller is ignored.
    model::CompatibilityRule updated = *found;
    updated.reason = std::string(trim_white_space(rule.reason));
    updated.updated_at = now_rfc3339();
    // The rule is checked again against the present library, so an unreadable SF at one end stops
    // even a change of reason.
    VESSAMOND_CHECK(check_compatibility_rule(store, updated));
    VESSAMOND_CHECK(bond.written(store::upsert_compatibility_rule(store, updated, bond.expected())));
    return updated;
  });
}

CommandResult<void> delete_compatibility_rule(const store::WorkspaceStore& store, const Uuid& rule_id) {
  // An id that names no rule (another window removed it) deletes nothing.
  VESSAMOND_CHECK(command_result_from_store(store::delete_compatibility_rule_row(store, rule_id)));
  return {};
}

// Takes the key exactly as stored and does not parse it, so rows with a malformed id can be
// reached.
CommandResult<void> delete_damaged_compatibility_rule(const store::WorkspaceStore& store, std::string_view stored_key) {
  VESSAMOND_CHECK(command_result_from_store(store::delete_compatibility_rule_row_stored_under(store, stored_key)));
  return {};
}

CommandResult<std::vector<model::CompatibilityFinding>> preview_project_compatibility(
    const store::WorkspaceStore& store, const model::ProjectBaselineDefinition& definition) {
  // Findings drawn from part of the library or the rules could mislead, so the whole-list reads
  // are used and a read error ends the preview.
  const model::StoredSfDefinitionMap library = baselines::index_sf_definitions(VESSAMOND_TRY(whole_sf_library(store)));
  const validation::ProjectFeatureMap features = VESSAMOND_TRY(load_project_feature_map(store));
  const auto rules = VESSAMOND_TRY(whole_compatibility_rules(store));
  return validation::evaluate_baseline_compatibility(definition, rules, library, features, now_rfc3339());
}

}  // namespace vessamond::desktop
