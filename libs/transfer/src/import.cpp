/*
 * Prepares a package for writing into a workspace. The two settle functions apply the user's
 * choices where an SF definition or rule differs from the stored one, and stop when a choice is
 * missing. import_transfer_contents draws new identities for everything it re-keys, keeps them in
 * one set of maps and then rewrites each asset through those maps, recomputing the hashes that
 * depend on rewritten content. merge_stored_compatibility_rules runs after that, to line the
 * remaining rules up with the stored ones. SF ids keep their values throughout, which is why SFs
 * need conflict handling instead of new ids.
 */
#include "vessamond/transfer/import.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/transfer/validation.hpp"

namespace vessamond::transfer {

namespace {

using KeyMap = std::map<std::string, std::string, std::less<>>;
using IdMap = std::map<Uuid, Uuid>;

// The new identity of one custom operation; the map that holds it is keyed by the operation_id
// used in the package.
struct CustomOperationMapping {
  Uuid id;
  std::string operation_id;
};
using CustomOperationMap = std::map<std::string, CustomOperationMapping, std::less<>>;

TransferError dependency_error(std::string message) { return TransferError::dependency(std::move(message)); }

// Covers graph steps and cleanup steps. An operation_id that is not in the map stays as it is,
// which is what built-in operations need.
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
    // An entry whose operation the package does not carry is dropped from the snapshot. The
    // version map below differs: it keeps unmapped ids.
    if (it == map.end()) continue;
    entry.definition.id = it->second.id;
    entry.definition.operation_id = it->second.operation_id;
    // Computed after both ids are replaced, because the hash is taken over the definition that
    // holds them.
    entry.content_hash = model::custom_operation_content_hash(entry.definition);
    // The entry key is the new operation id, "@" and the version, so version 3 ends in "@3". Keys
    // of a map cannot be changed in place, hence the rebuilt map.
    refilled.insert_or_assign(it->second.operation_id + "@" + std::to_string(entry.definition.version),
                              std::move(entry));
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
TransferResult<void> remap_record_features(Record& record, const KeyMap& keys) {
  json::Value value = json::to_json_value(record);
  VESSAMOND_CHECK(remap_feature_references(value, keys));
  // The record is replaced only after the rewritten value reads back, so a failure here leaves it
  // unchanged.
  auto read = json::from_json_value<Record>(std::move(value));
  if (!read) return std::unexpected(dependency_error(read.error().message()));
  record = std::move(*read);
  return {};
}

TransferResult<std::string> mapped_key(const KeyMap& keys, const std::string& key) {
  auto it = keys.find(key);
  if (it == keys.end()) return std::unexpected(dependency_error("找不到项目特性映射：" + key));
  return it->second;
}

// The variant sets hold bare keys without a "source" beside them, so the JSON rewrite would pass
// over them. They are mapped by hand first, and the record pass then handles the tagged references
// elsewhere in the baseline.
TransferResult<void> remap_baseline_feature_references(model::ProjectBaselineDefinition& baseline, const KeyMap& keys) {
  for (auto& [variant, features] : baseline.features_by_variant) {
    model::TextSet mapped;
    for (const auto& key : features) mapped.insert(VESSAMOND_TRY(mapped_key(keys, key)));
    features = std::move(mapped);
  }
  return remap_record_features(baseline, keys);
}

TransferResult<model::CompatibilityRelation> remap_relation_features(model::CompatibilityRelation relation,
                                                                     const KeyMap& keys) {
  if (auto* r = std::get_if<model::SfProjectFeature>(&relation.value)) {
    r->feature_key = VESSAMOND_TRY(mapped_key(keys, r->feature_key));
  } else if (auto* f = std::get_if<model::ProjectFeatureProjectFeature>(&relation.value)) {
    f->left_feature_key = VESSAMOND_TRY(mapped_key(keys, f->left_feature_key));
    f->right_feature_key = VESSAMOND_TRY(mapped_key(keys, f->right_feature_key));
  }
  // New keys need not sort like the old ones, so a pair that was in normal order may no longer be.
  // Normalising again gives the same two features one relation, whichever side each was on. A
  // relation between two SFs skips both branches and is only normalised.
  return model::normalize_compatibility_relation(std::move(relation));
}

TransferResult<void> remap_audit_feature_references(model::CompatibilityAudit& audit, const KeyMap& keys) {
  for (auto& rule : audit.rules) rule.relation = VESSAMOND_TRY(remap_relation_features(rule.relation, keys));
  // A finding's ids are mapped each by itself: its rule's relation may hold the two features
  // the other way round (normalised after an earlier import), its names and states never.
  for (auto& finding : audit.findings) {
    const auto& relation = finding.rule.relation.value;
    if (std::holds_alternative<model::SfProjectFeature>(relation)) {
      // In this kind of finding the feature is on the right; the left id is the SF, which keeps
      // its id.
      finding.right_id = VESSAMOND_TRY(mapped_key(keys, finding.right_id));
    } else if (std::holds_alternative<model::ProjectFeatureProjectFeature>(relation)) {
      finding.left_id = VESSAMOND_TRY(mapped_key(keys, finding.left_id));
      finding.right_id = VESSAMOND_TRY(mapped_key(keys, finding.right_id));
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

// The order matters: operation ids and feature keys are rewritten first, then the risk test and
// the confirmation hash work on the final definition. A hash taken earlier would belong to content
// that no longer exists.
TransferResult<void> rekey_case_snapshot(model::PublishedCaseSnapshot& snapshot, const Maps& maps, bool confirm) {
  remap_custom_operation_references(snapshot.case_definition, maps.operations);
  remap_snapshot_custom_operations(snapshot, maps.operations);
  VESSAMOND_CHECK(remap_record_features(snapshot.case_definition, maps.features));
  const auto risky = ops::case_requires_risk_confirmation(snapshot.case_definition);
  if (!risky) return std::unexpected(TransferError::operation(risky.error().message()));
  const bool high = *risky;
  if (high && !confirm) return std::unexpected(TransferError::risk_confirmation_required("导入包包含高风险 Case"));
  // The package's own confirmation hash is never carried over: a high-risk case gets a new one for
  // the rewritten definition, and any other case has it cleared.
  snapshot.risk_confirmation_hash =
      high ? std::optional(model::case_risk_confirmation_hash(snapshot.case_definition)) : std::nullopt;
  return {};
}

TransferResult<Uuid> mapped_case(const IdMap& cases, const Uuid& id) {
  auto it = cases.find(id);
  if (it == cases.end()) return std::unexpected(dependency_error("找不到 Case 映射：" + id.to_string()));
  return it->second;
}

// Nodes of other kinds are left alone. A call to a case that the package does not carry fails,
// whereas an unknown baseline id is allowed to stay.
TransferResult<void> remap_case_references(std::vector<model::ScenarioNode>& nodes, const IdMap& cases) {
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

}  // namespace

TransferResult<void> remap_feature_references(json::Value& value,
                                              const std::map<std::string, std::string, std::less<>>& key_map) {
  if (auto* array = value.get_if<json::Value::Array>()) {
    for (json::Value& element : *array) VESSAMOND_CHECK(remap_feature_references(element, key_map));
    return {};
  }
  auto* object = value.get_if<json::Value::Object>();
  if (object == nullptr) return {};
  const json::Value* source = value.find("source");
  // An object such as {"source": "project_feature", "key": "k1"} gets the new key for k1. An
  // object with another source, or none, is not changed itself, but its members are still
  // searched.
  if (source != nullptr && source->is_string() && source->as_string() == "project_feature") {
    json::Value* key = value.find("key");
    if (key == nullptr || !key->is_string()) return std::unexpected(dependency_error("项目特性引用缺少标识"));
    const auto mapped = key_map.find(key->as_string());
    if (mapped == key_map.end()) return std::unexpected(dependency_error("找不到项目特性映射：" + key->as_string()));
    *key = json::Value(mapped->second);
  }
  // Goes into the members of a rewritten object too, so references nested inside one are found.
  // The key just replaced is a plain string, which the walk leaves alone, so it is not mapped
  // twice.
  for (auto& [name, member] : *object) VESSAMOND_CHECK(remap_feature_references(member, key_map));
  return {};
}

TransferResult<void> check_high_risk_confirmed(const ImportPreview& preview, bool confirm_high_risk) {
  // Works from the preview, before any rewriting. import_transfer_contents applies the same flag
  // again to each published case snapshot it re-keys.
  if (confirm_high_risk || preview.high_risk_nodes.empty()) return {};
  return std::unexpected(TransferError::risk_confirmation_required("导入包包含已发布的高风险 Case，需要明确确认"));
}

TransferResult<void> settle_sf_definitions(VessamondTransferPackage& package,
                                           const model::StoredSfDefinitionMap& stored,
                                           const model::SfConflictResolutionMap& resolutions, std::string_view now) {
  std::set<std::string, std::less<>> conflicting;
  for (const auto& conflict : collect_transfer_sf_conflicts(package.sf_definitions, stored)) {
    conflicting.insert(conflict.sf_id);
  }
  // All choices are checked before any definition is changed, so a missing one leaves the package
  // as it was. The set is ordered, so the lowest unresolved id is the one reported.
  for (const auto& sf_id : conflicting) {
    if (!resolutions.contains(sf_id)) return std::unexpected(TransferError::sf_conflict(sf_id));
  }
  for (auto& definition : package.sf_definitions) {
    auto found = stored.find(definition.sf_id);
    if (found == stored.end()) {
      definition.created_at = std::string(now);
      definition.updated_at = std::string(now);
      continue;
    }
    auto choice = resolutions.find(definition.sf_id);
    // Only an explicit UseIncoming lets the package's content replace a stored SF.
    if (choice != resolutions.end() && choice->second == model::SfConflictResolution::UseIncoming) {
      definition.created_at = found->second.created_at;
      definition.updated_at = std::string(now);
    } else {
      // Reached for KeepExisting and for an SF without a choice, which after the check above means
      // one that does not conflict. Taking the stored entry whole also keeps its timestamps.
      definition = found->second;
    }
  }
  return {};
}

TransferResult<void> settle_compatibility_rules(VessamondTransferPackage& package,
                                                const std::vector<model::CompatibilityRule>& stored,
                                                const model::SfConflictResolutionMap& resolutions) {
  for (const auto& conflict : collect_transfer_rule_conflicts(package.compatibility_rules, stored)) {
    if (!resolutions.contains(conflict.identity_key)) {
      return std::unexpected(TransferError::rule_resolution_required(conflict.identity_key));
    }
  }
  // Removes a rule only on an explicit KeepExisting. One chosen as UseIncoming stays in the
  // package and gets its stored id later, in merge_stored_compatibility_rules.
  std::erase_if(package.compatibility_rules, [&](const model::CompatibilityRule& rule) {
    auto choice = resolutions.find(model::compatibility_relation_key(rule.relation));
    return choice != resolutions.end() && choice->second == model::SfConflictResolution::KeepExisting;
  });
  return {};
}

void merge_stored_compatibility_rules(VessamondTransferPackage& package,
                                      const std::vector<model::CompatibilityRule>& stored,
                                      const model::SfConflictResolutionMap& resolutions) {
  std::erase_if(package.compatibility_rules, [&](model::CompatibilityRule& rule) {
    // This is the key after re-keying. A relation that names a project feature holds a newly drawn
    // feature key by now, so in practice matches come from relations between two SFs.
    const auto key = model::compatibility_relation_key(rule.relation);
    auto found = std::ranges::find_if(stored, [&](const model::CompatibilityRule& candidate) {
      return model::compatibility_relation_key(candidate.relation) == key;
    });
    if (found == stored.end()) return false;
    auto choice = resolutions.find(key);
    // Tested before the reasons are compared, so a rule chosen as UseIncoming stays even when its
    // text equals the stored one. With the stored id it stands for the existing rule instead of a
    // second one.
    if (choice != resolutions.end() && choice->second == model::SfConflictResolution::UseIncoming) {
      rule.id = found->id;
      rule.created_at = found->created_at;
      return false;
    }
    return found->reason == rule.reason;
  });
}

TransferResult<VessamondTransferPackage> import_transfer_contents(VessamondTransferPackage package,
                                                                  bool confirm_high_risk) {
  // All maps are filled before anything is rewritten, because assets refer to each other across
  // lists: scenarios to cases and baselines, cases to operations and features. Lookups use the
  // package's old ids, which the loops below overwrite.
  Maps maps;
  for (const auto& asset : package.custom_operations) {
    // One new id gives both values: the asset id and the operation_id derived from it, so the two
    // stay tied together.
    const Uuid id = Uuid::new_v4();
    maps.operations.insert_or_assign(asset.operation_id,
                                     CustomOperationMapping{id, model::custom_operation_id_for(id)});
  }
  for (const auto& asset : package.cases) maps.cases.insert_or_assign(asset.id, Uuid::new_v4());
  for (const auto& asset : package.scenarios) maps.scenarios.insert_or_assign(asset.id, Uuid::new_v4());
  for (const auto& asset : package.project_baselines) maps.baselines.insert_or_assign(asset.id, Uuid::new_v4());
  for (const auto& feature : package.project_features) {
    maps.features.insert_or_assign(feature.key, "feature_" + Uuid::new_v4().to_simple_string());
  }

  const std::string now = now_rfc3339();
  for (auto& feature : package.project_features) {
    // at() cannot miss here, since the map was filled from this same list; the same goes for the
    // cases, scenarios and baselines below.
    feature.key = maps.features.at(feature.key);
    feature.created_at = now;
    feature.updated_at = now;
  }
  for (auto& asset : package.custom_operations) {
    auto it = maps.operations.find(asset.operation_id);
    if (it == maps.operations.end()) return std::unexpected(dependency_error("找不到自定义检查能力映射"));
    // These refer into the map, not into the asset, so they stay valid while the asset's own
    // operation_id is overwritten.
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
      // Has to follow the two id changes above, or the hash would not match the stored definition.
      version.content_hash = model::custom_operation_content_hash(version.definition);
    }
  }
  for (auto& asset : package.cases) {
    asset.id = maps.cases.at(asset.id);
    // A draft gets its references rewritten but goes through no risk check; that applies to
    // published versions only.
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
      // Each published scenario version carries its own frozen case copies, and these need the
      // same treatment as the case assets. The copy takes the new id of its case, so a frozen case
      // that is not also among the package's cases fails with a Dependency error.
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
      // Only published versions hold a compatibility review, so the draft branch has no such step.
      VESSAMOND_CHECK(remap_audit_feature_references(version.compatibility_review, maps.features));
    }
  }
  const std::string rules_time = now_rfc3339();
  // Rules come last and need only the feature map; SF ids in a relation stay as they are. The id
  // given here is provisional for a rule that replaces a stored one, as
  // merge_stored_compatibility_rules puts the stored id back.
  for (auto& rule : package.compatibility_rules) {
    rule.id = Uuid::new_v4();
    rule.relation = VESSAMOND_TRY(remap_relation_features(std::move(rule.relation), maps.features));
    rule.created_at = rules_time;
    rule.updated_at = rules_time;
  }
  package.exported_at = now_rfc3339();
  return package;
}

}  // namespace vessamond::transfer
