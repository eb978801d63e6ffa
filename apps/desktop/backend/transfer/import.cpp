#include <algorithm>
#include <set>
#include <utility>

#include "vessamond/base/try.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/baselines/project_features.hpp"
#include "vessamond/desktop/operations/catalogue.hpp"
#include "vessamond/desktop/transfer/transfer.hpp"
#include "vessamond/store/transfer_import.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

namespace {

using KeyMap = std::map<std::string, std::string, std::less<>>;
using IdMap = std::map<Uuid, Uuid>;

struct CustomOperationMapping {
  Uuid id;
  std::string operation_id;
};
using CustomOperationMap = std::map<std::string, CustomOperationMapping, std::less<>>;

CommandError dependency_error(std::string message) {
  return command_error_with_message("import_dependency", std::move(message), false);
}

void remap_custom_operation_references(model::CaseDefinition& definition, const CustomOperationMap& map) {
  auto remap = [&](model::OperationSpec& operation) {
    if (auto it = map.find(operation.operation_id); it != map.end()) operation.operation_id = it->second.operation_id;
  };
  for (auto& node : definition.graph.nodes) {
    if (auto* step = std::get_if<model::CaseNodeKind::Operation>(&node.kind.value)) remap(step->operation);
  }
  for (auto& step : definition.cleanup) remap(step.operation);
}

void remap_snapshot_custom_operations(model::PublishedCaseSnapshot& snapshot, const CustomOperationMap& map) {
  std::map<std::string, model::PublishedCustomOperationSnapshot, std::less<>> refilled;
  for (auto& [key, entry] : snapshot.custom_operations) {
    auto it = map.find(entry.definition.operation_id);
    if (it == map.end()) continue;
    entry.definition.id = it->second.id;
    entry.definition.operation_id = it->second.operation_id;
    entry.content_hash = model::custom_operation_content_hash(entry.definition);
    refilled.insert_or_assign(it->second.operation_id + "@" + std::to_string(entry.definition.version), std::move(entry));
  }
  snapshot.custom_operations = std::move(refilled);
  std::map<std::string, std::uint32_t, std::less<>> versions;
  for (const auto& [id, version] : snapshot.operation_versions) {
    auto it = map.find(id);
    versions.insert_or_assign(it == map.end() ? id : it->second.operation_id, version);
  }
  snapshot.operation_versions = std::move(versions);
}

// Writes the record as a value, rewrites its feature references and reads it back.
template <class Record>
CommandResult<void> remap_record_features(Record& record, const KeyMap& keys) {
  json::Value value = json::to_json_value(record);
  VESSAMOND_CHECK(remap_feature_references(value, keys));
  auto read = json::from_json_value<Record>(std::move(value));
  if (!read) return std::unexpected(dependency_error(read.error().message()));
  record = std::move(*read);
  return {};
}

CommandResult<std::string> mapped_key(const KeyMap& keys, const std::string& key) {
  auto it = keys.find(key);
  if (it == keys.end()) return std::unexpected(dependency_error("找不到项目特性映射：" + key));
  return it->second;
}

CommandResult<void> remap_baseline_feature_references(model::ProjectBaselineDefinition& baseline, const KeyMap& keys) {
  for (auto& [variant, features] : baseline.features_by_variant) {
    model::TextSet mapped;
    for (const auto& key : features) mapped.insert(VESSAMOND_TRY(mapped_key(keys, key)));
    features = std::move(mapped);
  }
  return remap_record_features(baseline, keys);
}

CommandResult<model::CompatibilityRelation> remap_relation_features(model::CompatibilityRelation relation,
                                                                    const KeyMap& keys) {
  if (auto* r = std::get_if<model::SfProjectFeature>(&relation.value)) {
    r->feature_key = VESSAMOND_TRY(mapped_key(keys, r->feature_key));
  } else if (auto* f = std::get_if<model::ProjectFeatureProjectFeature>(&relation.value)) {
    f->left_feature_key = VESSAMOND_TRY(mapped_key(keys, f->left_feature_key));
    f->right_feature_key = VESSAMOND_TRY(mapped_key(keys, f->right_feature_key));
  }
  return model::normalize_compatibility_relation(std::move(relation));
}

CommandResult<void> remap_audit_feature_references(model::CompatibilityAudit& audit, const KeyMap& keys) {
  for (auto& rule : audit.rules) rule.relation = VESSAMOND_TRY(remap_relation_features(rule.relation, keys));
  for (auto& finding : audit.findings) {
    const auto& relation = finding.rule.relation.value;
    if (const auto* r = std::get_if<model::SfProjectFeature>(&relation)) {
      finding.right_id = VESSAMOND_TRY(mapped_key(keys, r->feature_key));
    } else if (const auto* f = std::get_if<model::ProjectFeatureProjectFeature>(&relation)) {
      finding.left_id = VESSAMOND_TRY(mapped_key(keys, f->left_feature_key));
      finding.right_id = VESSAMOND_TRY(mapped_key(keys, f->right_feature_key));
    }
    finding.rule.relation = VESSAMOND_TRY(remap_relation_features(finding.rule.relation, keys));
  }
  return {};
}

struct Maps {
  CustomOperationMap operations;
  IdMap cases;
  IdMap scenarios;
  IdMap baselines;
  KeyMap features;
};

CommandResult<void> rekey_case_snapshot(model::PublishedCaseSnapshot& snapshot, const Maps& maps, bool confirm) {
  remap_custom_operation_references(snapshot.case_definition, maps.operations);
  remap_snapshot_custom_operations(snapshot, maps.operations);
  VESSAMOND_CHECK(remap_record_features(snapshot.case_definition, maps.features));
  const bool high = VESSAMOND_TRY(case_requires_risk_confirmation(snapshot.case_definition));
  if (high && !confirm) {
    return std::unexpected(command_error_new("risk_confirmation_required", "导入包包含高风险 Case", false));
  }
  snapshot.risk_confirmation_hash =
      high ? std::optional(model::case_risk_confirmation_hash(snapshot.case_definition)) : std::nullopt;
  return {};
}

CommandResult<Uuid> mapped_case(const IdMap& cases, const Uuid& id) {
  auto it = cases.find(id);
  if (it == cases.end()) return std::unexpected(dependency_error("找不到 Case 映射：" + id.to_string()));
  return it->second;
}

CommandResult<void> remap_case_references(std::vector<model::ScenarioNode>& nodes, const IdMap& cases) {
  for (auto& node : nodes) {
    if (auto* call = std::get_if<model::ScenarioNodeKind::CaseCall>(&node.kind.value)) {
      call->case_ref.case_id = VESSAMOND_TRY(mapped_case(cases, call->case_ref.case_id));
    }
  }
  return {};
}

// A scenario on a baseline the package carries moves to the imported copy; one on a baseline
// of the source workspace keeps its id.
void remap_baseline_reference(model::ScenarioDefinition& scenario, const IdMap& baselines) {
  if (!scenario.project_baseline_id) return;
  if (auto it = baselines.find(*scenario.project_baseline_id); it != baselines.end()) {
    scenario.project_baseline_id = it->second;
  }
}

std::uint32_t count(const auto& list) { return static_cast<std::uint32_t>(list.size()); }

}  // namespace

std::vector<SfDefinitionConflict> collect_transfer_sf_conflicts(const std::vector<model::StoredSfDefinition>& incoming,
                                                                const model::StoredSfDefinitionMap& stored) {
  std::vector<SfDefinitionConflict> conflicts;
  for (const auto& definition : incoming) {
    auto it = stored.find(definition.sf_id);
    if (it == stored.end()) continue;
    const auto& existing = it->second;
    if (existing.name == definition.name && existing.feature_path == definition.feature_path &&
        existing.check_metadata == definition.check_metadata) {
      continue;
    }
    conflicts.push_back({.sf_id = definition.sf_id,
                         .existing_name = existing.name,
                         .existing_feature_path = existing.feature_path,
                         .existing_check_metadata = existing.check_metadata,
                         .incoming_name = definition.name,
                         .incoming_feature_path = definition.feature_path,
                         .incoming_check_metadata = definition.check_metadata});
  }
  return conflicts;
}

std::vector<CompatibilityRuleConflict> collect_transfer_rule_conflicts(
    const std::vector<model::CompatibilityRule>& incoming, const std::vector<model::CompatibilityRule>& stored) {
  std::map<std::string, const model::CompatibilityRule*, std::less<>> by_key;
  for (const auto& rule : stored) by_key.insert_or_assign(model::compatibility_relation_key(rule.relation), &rule);
  std::vector<CompatibilityRuleConflict> conflicts;
  for (const auto& rule : incoming) {
    auto key = model::compatibility_relation_key(rule.relation);
    auto it = by_key.find(key);
    if (it == by_key.end() || it->second->reason == rule.reason) continue;
    conflicts.push_back({.identity_key = std::move(key),
                         .existing_rule_id = it->second->id,
                         .incoming_rule_id = rule.id,
                         .local_reason = it->second->reason,
                         .incoming_reason = rule.reason});
  }
  return conflicts;
}

CommandResult<ImportPreview> preview_transfer_import(AppState& state, std::string_view content) {
  auto package = VESSAMOND_TRY(parse_transfer_package(content));
  auto preview = VESSAMOND_TRY(validate_transfer_package(package));
  auto stored_sfs = VESSAMOND_TRY(command_result_from_store(store::list_sf_definitions(state.store)));
  preview.sf_conflicts = collect_transfer_sf_conflicts(package.sf_definitions, index_sf_definitions(std::move(stored_sfs)));
  auto stored_rules = VESSAMOND_TRY(command_result_from_store(store::list_compatibility_rules(state.store)));
  preview.compatibility_rule_conflicts = collect_transfer_rule_conflicts(package.compatibility_rules, stored_rules);
  return preview;
}

CommandResult<VessamondTransferPackage> import_transfer_contents(VessamondTransferPackage package,
                                                                 bool confirm_high_risk) {
  Maps maps;
  for (const auto& asset : package.custom_operations) {
    const Uuid id = Uuid::new_v4();
    maps.operations.insert_or_assign(asset.operation_id, CustomOperationMapping{id, model::custom_operation_id_for(id)});
  }
  for (const auto& asset : package.cases) maps.cases.insert_or_assign(asset.id, Uuid::new_v4());
  for (const auto& asset : package.scenarios) maps.scenarios.insert_or_assign(asset.id, Uuid::new_v4());
  for (const auto& asset : package.project_baselines) maps.baselines.insert_or_assign(asset.id, Uuid::new_v4());
  for (const auto& feature : package.project_features) {
    maps.features.insert_or_assign(feature.key, "feature_" + Uuid::new_v4().to_simple_string());
  }

  const std::string now = now_rfc3339();
  for (auto& feature : package.project_features) {
    feature.key = maps.features.at(feature.key);
    feature.created_at = now;
    feature.updated_at = now;
  }
  for (auto& asset : package.custom_operations) {
    auto it = maps.operations.find(asset.operation_id);
    if (it == maps.operations.end()) return std::unexpected(dependency_error("找不到自定义检查能力映射"));
    const auto& [id, operation_id] = it->second;
    asset.id = id;
    asset.operation_id = operation_id;
    if (asset.draft) {
      asset.draft->id = id;
      asset.draft->operation_id = operation_id;
    }
    for (auto& version : asset.versions) {
      version.definition.id = id;
      version.definition.operation_id = operation_id;
      version.content_hash = model::custom_operation_content_hash(version.definition);
    }
  }
  for (auto& asset : package.cases) {
    asset.id = maps.cases.at(asset.id);
    if (asset.draft) {
      asset.draft->id = asset.id;
      remap_custom_operation_references(*asset.draft, maps.operations);
      VESSAMOND_CHECK(remap_record_features(*asset.draft, maps.features));
    }
    for (auto& version : asset.versions) {
      version.case_definition.id = asset.id;
      VESSAMOND_CHECK(rekey_case_snapshot(version, maps, confirm_high_risk));
    }
  }
  for (auto& asset : package.scenarios) {
    asset.id = maps.scenarios.at(asset.id);
    if (asset.draft) {
      asset.draft->id = asset.id;
      remap_baseline_reference(*asset.draft, maps.baselines);
      VESSAMOND_CHECK(remap_case_references(asset.draft->graph.nodes, maps.cases));
      VESSAMOND_CHECK(remap_record_features(*asset.draft, maps.features));
    }
    for (auto& version : asset.versions) {
      version.scenario.id = asset.id;
      remap_baseline_reference(version.scenario, maps.baselines);
      VESSAMOND_CHECK(remap_case_references(version.scenario.graph.nodes, maps.cases));
      VESSAMOND_CHECK(remap_record_features(version.scenario, maps.features));
      for (auto& [key, snapshot] : version.cases) {
        snapshot.case_definition.id = VESSAMOND_TRY(mapped_case(maps.cases, snapshot.case_definition.id));
        VESSAMOND_CHECK(rekey_case_snapshot(snapshot, maps, confirm_high_risk));
      }
    }
  }
  for (auto& asset : package.project_baselines) {
    asset.id = maps.baselines.at(asset.id);
    if (asset.draft) {
      asset.draft->id = asset.id;
      VESSAMOND_CHECK(remap_baseline_feature_references(*asset.draft, maps.features));
    }
    for (auto& version : asset.versions) {
      version.baseline.id = asset.id;
      VESSAMOND_CHECK(remap_baseline_feature_references(version.baseline, maps.features));
      VESSAMOND_CHECK(remap_audit_feature_references(version.compatibility_review, maps.features));
    }
  }
  const std::string rules_time = now_rfc3339();
  for (auto& rule : package.compatibility_rules) {
    rule.id = Uuid::new_v4();
    rule.relation = VESSAMOND_TRY(remap_relation_features(std::move(rule.relation), maps.features));
    rule.created_at = rules_time;
    rule.updated_at = rules_time;
  }
  package.exported_at = now_rfc3339();
  return package;
}

namespace {

// One import against the workspace facts as they stand; none, with nothing written, when they
// changed before the rows could be written.
CommandResult<std::optional<ImportResult>> import_against_current_facts(
    AppState& state, std::string_view content, bool confirm_high_risk,
    const model::SfConflictResolutionMap& sf_resolutions, const model::SfConflictResolutionMap& rule_resolutions) {
  using model::SfConflictResolution;
  const std::string facts =
      VESSAMOND_TRY(command_result_from_store(store::get_workspace_facts_revision(state.store)));
  auto package = VESSAMOND_TRY(parse_transfer_package(content));
  package = VESSAMOND_TRY(upgrade_transfer_package(std::move(package), state.scripts));
  const auto preview = VESSAMOND_TRY(validate_transfer_package(package));
  if (!confirm_high_risk && !preview.high_risk_nodes.empty()) {
    return std::unexpected(
        command_error_new("risk_confirmation_required", "导入包包含已发布的高风险 Case，需要明确确认", false));
  }

  auto stored_sfs = index_sf_definitions(VESSAMOND_TRY(command_result_from_store(store::list_sf_definitions(state.store))));
  const std::string sf_time = now_rfc3339();
  std::set<std::string, std::less<>> conflicting;
  for (const auto& conflict : collect_transfer_sf_conflicts(package.sf_definitions, stored_sfs)) {
    conflicting.insert(conflict.sf_id);
  }
  for (const auto& sf_id : conflicting) {
    if (!sf_resolutions.contains(sf_id)) {
      return std::unexpected(
          command_error_with_message("sf_conflict", "必须先处理 " + sf_id + " 的公共定义冲突", false));
    }
  }
  for (auto& definition : package.sf_definitions) {
    auto stored = stored_sfs.find(definition.sf_id);
    if (stored == stored_sfs.end()) {
      definition.created_at = sf_time;
      definition.updated_at = sf_time;
      continue;
    }
    auto choice = sf_resolutions.find(definition.sf_id);
    if (choice != sf_resolutions.end() && choice->second == SfConflictResolution::UseIncoming) {
      definition.created_at = stored->second.created_at;
      definition.updated_at = sf_time;
    } else {
      definition = stored->second;
    }
  }

  const auto stored_rules = VESSAMOND_TRY(command_result_from_store(store::list_compatibility_rules(state.store)));
  for (const auto& conflict : collect_transfer_rule_conflicts(package.compatibility_rules, stored_rules)) {
    if (!rule_resolutions.contains(conflict.identity_key)) {
      return std::unexpected(command_error_with_message(
          "compatibility_rule_resolution_required", "公共规则内容不同，需要选择处理方式：" + conflict.identity_key, false));
    }
  }
  std::erase_if(package.compatibility_rules, [&](const model::CompatibilityRule& rule) {
    auto choice = rule_resolutions.find(model::compatibility_relation_key(rule.relation));
    return choice != rule_resolutions.end() && choice->second == SfConflictResolution::KeepExisting;
  });

  package = VESSAMOND_TRY(import_transfer_contents(std::move(package), confirm_high_risk));

  // A rule equal to a stored one (same identity, same reason) is left out: the stored rule
  // already says it, and the relation key is unique in the store.
  std::erase_if(package.compatibility_rules, [&](model::CompatibilityRule& rule) {
    const auto key = model::compatibility_relation_key(rule.relation);
    auto stored = std::ranges::find_if(stored_rules, [&](const model::CompatibilityRule& candidate) {
      return model::compatibility_relation_key(candidate.relation) == key;
    });
    if (stored == stored_rules.end()) return false;
    auto choice = rule_resolutions.find(key);
    if (choice != rule_resolutions.end() && choice->second == SfConflictResolution::UseIncoming) {
      rule.id = stored->id;
      rule.created_at = stored->created_at;
      return false;
    }
    return stored->reason == rule.reason;
  });

  auto written = store::import_transfer_rows(state.store, package, now_rfc3339(), facts);
  if (!written && written.error().kind() == store::StoreError::Kind::PreflightStale) {
    return std::optional<ImportResult>();
  }
  VESSAMOND_CHECK(command_result_from_store(std::move(written)));
  return ImportResult{.cases = count(package.cases),
                      .scenarios = count(package.scenarios),
                      .project_baselines = count(package.project_baselines),
                      .project_features = count(package.project_features),
                      .sf_definitions = count(package.sf_definitions),
                      .custom_operations = count(package.custom_operations),
                      .compatibility_rules = count(package.compatibility_rules)};
}

}  // namespace

CommandResult<ImportResult> import_transfer_package(AppState& state, std::string_view content, bool confirm_high_risk,
                                                    const model::SfConflictResolutionMap& sf_resolutions,
                                                    const model::SfConflictResolutionMap& rule_resolutions) {
  // The import may run beside other commands: one that changes the SF library, the features
  // or the rules while the package is prepared sends it round again.
  for (;;) {
    auto imported = VESSAMOND_TRY(
        import_against_current_facts(state, content, confirm_high_risk, sf_resolutions, rule_resolutions));
    if (imported) return std::move(*imported);
  }
}

}  // namespace vessamond::desktop
