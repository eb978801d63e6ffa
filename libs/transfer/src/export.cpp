/*
 * Gathers stored assets into a transfer package together with what they depend on. The definitions
 * in drafts and published versions are walked to fill two growing sets, SF ids and feature keys;
 * compatibility rules are picked by those sets and widen them, and only then are the libraries cut
 * down to the sets. build_export_package takes its assets as given, while build_selection_package
 * first resolves chosen ids, adds the called cases and fails on whatever is missing. Both return a
 * package without script texts, which collect_export_script_files adds from the script store
 * afterwards.
 */
#include "vessamond/transfer/export.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/baselines/references.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/transfer/validation.hpp"

namespace vessamond::transfer {

namespace {

using baselines::collect_project_references;
using model::TextSet;

// Adds to both sets and never clears them, so one pair of sets can be passed through many
// definitions. Coverage ids are inserted directly; the other references are found by walking the
// definition's JSON form.
void collect_case_references(const model::CaseDefinition& definition, TextSet& sf_ids, TextSet& feature_keys) {
  for (const auto& coverage : definition.sf_coverage) sf_ids.insert(coverage.sf_id);
  collect_project_references(json::to_json_value(definition), sf_ids, feature_keys);
}

// Calls visit on the draft, if there is one, and then on each published version in stored order.
// `member` is a pointer to the snapshot's field that holds the definition, so the same walk serves
// cases, scenarios and baselines. The result of visit is ignored, so a visitor that can fail has
// to keep its error outside.
template <class Asset, class Visit>
void for_each_definition(const Asset& asset, auto member, Visit visit) {
  if (asset.draft) visit(*asset.draft);
  for (const auto& version : asset.versions) visit(version.*member);
}

// SF ids are the keys of the assignment map and feature keys are the members of each variant's
// set, so both are read directly with no JSON walk. Assigned values and variant names are not
// collected.
void collect_baseline_references(const model::ProjectBaselineDefinition& baseline, TextSet& sf_ids,
                                 TextSet& feature_keys) {
  for (const auto& [sf_id, assignment] : baseline.sf_assignments) sf_ids.insert(sf_id);
  for (const auto& [variant, keys] : baseline.features_by_variant) feature_keys.insert(keys.begin(), keys.end());
}

// A case the workspace no longer holds, rebuilt from the copies frozen in the scenarios'
// published versions; none when no copy exists.
std::optional<model::CaseAsset> rebuild_frozen_case(const Uuid& case_id,
                                                    const std::vector<model::ScenarioAsset>& scenarios) {
  std::vector<model::PublishedCaseSnapshot> copies;
  for (const auto& scenario : scenarios) {
    for (const auto& version : scenario.versions) {
      for (const auto& [key, snapshot] : version.cases) {
        // Matched by the id inside the frozen definition, not by the map key. The same version can
        // turn up once for each scenario version that froze it.
        if (snapshot.case_definition.id == case_id) copies.push_back(snapshot);
      }
    }
  }
  if (copies.empty()) return std::nullopt;
  // Latest publication first; the code below relies on this, because kept.front() supplies the
  // asset's name, description, latest version and update time.
  std::ranges::stable_sort(copies, [](const auto& a, const auto& b) { return a.published_at > b.published_at; });
  std::vector<model::PublishedCaseSnapshot> kept;
  for (auto& copy : copies) {
    // Looks only at the copy kept last, so equal versions standing next to each other collapse
    // into one: versions 3, 3, 2 become 3, 2.
    if (!kept.empty() && kept.back().case_definition.version == copy.case_definition.version) continue;
    kept.push_back(std::move(copy));
  }
  // The draft is not set here: a rebuilt case consists of its published versions alone.
  model::CaseAsset asset;
  asset.id = case_id;
  asset.name = kept.front().case_definition.name;
  asset.description = kept.front().case_definition.description;
  asset.status = model::AssetStatus::Published;
  asset.latest_version = kept.front().case_definition.version;
  asset.updated_at = kept.front().published_at;
  // The earliest publication among the kept copies stands in for the creation time. It has to be
  // read before kept is moved into the asset on the next line.
  asset.created_at = std::ranges::min(kept, {}, &model::PublishedCaseSnapshot::published_at).published_at;
  asset.versions = std::move(kept);
  return asset;
}

// Filters by the field `member` points to and preserves the list's order. A key that matches no
// item goes unreported, so a caller that needs all of them has to compare sizes afterwards.
template <class T, class Key>
std::vector<T> keep_where(std::vector<T> list, const std::set<Key, std::less<>>& keys, auto member) {
  std::erase_if(list, [&](const T& item) { return !keys.contains(item.*member); });
  return list;
}

// Walks arrays and objects to any depth. A string counts only when it starts with the reference
// prefix, so a reference in the middle of a longer text is not picked up, and object member names
// are not looked at. The set keeps a script used in several places once.
void collect_script_references(const json::Value& value, TextSet& references) {
  if (value.is_string()) {
    if (value.as_string().starts_with(store::kScriptReferencePrefix)) references.insert(value.as_string());
  } else if (const auto* array = value.get_if<json::Value::Array>()) {
    for (const auto& element : *array) collect_script_references(element, references);
  } else if (const auto* object = value.get_if<json::Value::Object>()) {
    for (const auto& [key, member] : *object) collect_script_references(member, references);
  }
}

}  // namespace

// Reads the call nodes of the scenario graphs only; the case copies frozen beside a published
// version are not consulted. A case called from several nodes or versions appears once.
std::set<Uuid> scenario_case_ids(const model::ScenarioAsset& scenario) {
  std::set<Uuid> ids;
  for_each_definition(scenario, &model::PublishedScenarioSnapshot::scenario,
                      [&](const model::ScenarioDefinition& definition) {
                        for (const auto& node : definition.graph.nodes) {
                          if (const auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>()) {
                            ids.insert(call->case_ref.case_id);
                          }
                        }
                      });
  return ids;
}

TransferResult<std::vector<model::CaseAsset>> case_closure(const std::set<Uuid>& case_ids,
                                                           const std::vector<model::CaseAsset>& stored,
                                                           const std::vector<model::ScenarioAsset>& scenarios,
                                                           std::string_view missing_message) {
  // Holds pointers into `stored`, so an asset is copied only when it is really wanted. If two
  // stored assets shared an id, emplace would keep the first.
  std::map<Uuid, const model::CaseAsset*> by_id;
  for (const auto& asset : stored) by_id.emplace(asset.id, &asset);
  std::vector<model::CaseAsset> cases;
  for (const auto& id : case_ids) {
    // The stored asset wins over frozen copies, which are searched only when the id is not stored.
    // The first id with neither ends the call, and nothing gathered so far is returned.
    if (auto it = by_id.find(id); it != by_id.end()) {
      cases.push_back(*it->second);
    } else if (auto rebuilt = rebuild_frozen_case(id, scenarios)) {
      cases.push_back(std::move(*rebuilt));
    } else {
      return std::unexpected(TransferError::export_dependency(std::string(missing_message) + id.to_string()));
    }
  }
  return cases;
}

std::vector<model::CompatibilityRule> select_related_compatibility_rules(std::vector<model::CompatibilityRule> rules,
                                                                         TextSet& sf_ids, TextSet& feature_keys) {
  // Rules are chosen against the sets as they came in, so selection goes one step and does not
  // chain. With sf_ids {A} and the rules A-B and B-C, only A-B is kept; sf_ids then becomes {A,
  // B}, but B-C is not looked at again.
  const TextSet sfs = sf_ids;
  const TextSet features = feature_keys;
  std::erase_if(rules, [&](const model::CompatibilityRule& rule) {
    // One matching side is enough to keep a rule. The last branch handles the relation between two
    // project features.
    return !std::visit(
        [&](const auto& relation) {
          using R = std::decay_t<decltype(relation)>;
          if constexpr (std::is_same_v<R, model::SfSf>) {
            return sfs.contains(relation.left_sf_id) || sfs.contains(relation.right_sf_id);
          } else if constexpr (std::is_same_v<R, model::SfProjectFeature>) {
            return sfs.contains(relation.sf_id) || features.contains(relation.feature_key);
          } else {
            return features.contains(relation.left_feature_key) || features.contains(relation.right_feature_key);
          }
        },
        rule.relation.value);
  });
  // Adds both sides of each kept rule, so the side that nothing else referred to also brings its
  // definition into the package.
  for (const auto& rule : rules) {
    std::visit(
        [&](const auto& relation) {
          using R = std::decay_t<decltype(relation)>;
          if constexpr (std::is_same_v<R, model::SfSf>) {
            sf_ids.insert(relation.left_sf_id);
            sf_ids.insert(relation.right_sf_id);
          } else if constexpr (std::is_same_v<R, model::SfProjectFeature>) {
            sf_ids.insert(relation.sf_id);
            feature_keys.insert(relation.feature_key);
          } else {
            feature_keys.insert(relation.left_feature_key);
            feature_keys.insert(relation.right_feature_key);
          }
        },
        rule.relation.value);
  }
  return rules;
}

VessamondTransferPackage build_export_package(std::vector<model::CaseAsset> cases,
                                              std::vector<model::ScenarioAsset> scenarios,
                                              std::vector<model::ProjectBaselineAsset> project_baselines,
                                              std::vector<model::ProjectFeatureSpec> project_features,
                                              std::vector<model::StoredSfDefinition> sf_definitions,
                                              std::vector<model::CustomOperationAsset> custom_operations,
                                              std::vector<model::CompatibilityRule> compatibility_rules) {
  TextSet sf_ids;
  TextSet feature_keys;
  // References have to be gathered while the asset lists are still intact; further down they are
  // moved into the package.
  for (const auto& asset : cases) {
    for_each_definition(asset, &model::PublishedCaseSnapshot::case_definition,
                        [&](const auto& definition) { collect_case_references(definition, sf_ids, feature_keys); });
  }
  for (const auto& asset : scenarios) {
    for_each_definition(asset, &model::PublishedScenarioSnapshot::scenario, [&](const auto& definition) {
      collect_project_references(json::to_json_value(definition), sf_ids, feature_keys);
    });
  }
  for (const auto& asset : project_baselines) {
    for_each_definition(asset, &model::PublishedProjectBaselineSnapshot::baseline,
                        [&](const auto& baseline) { collect_baseline_references(baseline, sf_ids, feature_keys); });
  }
  // The rules come first because selecting them widens both sets, and the two library filters
  // after it need the widened sets. A reference with no library entry is not an error here, unlike
  // in build_selection_package, and the custom operations are taken as given.
  VessamondTransferPackage package;
  package.compatibility_rules =
      select_related_compatibility_rules(std::move(compatibility_rules), sf_ids, feature_keys);
  package.project_features = keep_where(std::move(project_features), feature_keys, &model::ProjectFeatureSpec::key);
  package.sf_definitions = keep_where(std::move(sf_definitions), sf_ids, &model::StoredSfDefinition::sf_id);
  package.exported_at = now_rfc3339();
  package.cases = std::move(cases);
  package.scenarios = std::move(scenarios);
  package.project_baselines = std::move(project_baselines);
  package.custom_operations = std::move(custom_operations);
  return package;
}

TransferResult<void> collect_export_script_files(VessamondTransferPackage& package, const store::ScriptStore& scripts) {
  // Only these three lists are searched for script references. Turning them into JSON lets one
  // walk reach every text field without naming the fields.
  json::Value::Array lists;
  lists.push_back(json::to_json_value(package.cases));
  lists.push_back(json::to_json_value(package.scenarios));
  lists.push_back(json::to_json_value(package.custom_operations));
  TextSet references;
  collect_script_references(json::Value(std::move(lists)), references);
  ScriptFiles files;
  for (const auto& reference : references) {
    auto fail = [](const store::ScriptAssetError& error) {
      return std::unexpected(TransferError::export_scripts(error.message()));
    };
    // The parsed form is needed for its hash, which is the key in script_files; the store is still
    // read by the full reference. Files are collected in a local map, so a failure part way leaves
    // the package's script_files as they were.
    auto parsed = store::parse_script_reference(reference);
    if (!parsed) return fail(parsed.error());
    auto text = store::read_script_asset(scripts, reference);
    if (!text) return fail(text.error());
    files.emplace(parsed->hash, std::move(*text));
  }
  package.script_files = std::move(files);
  return {};
}

TransferResult<VessamondTransferPackage> build_selection_package(
    const TransferSelection& selection, const std::vector<model::CaseAsset>& stored_cases,
    std::vector<model::ScenarioAsset> stored_scenarios, std::vector<model::ProjectBaselineAsset> stored_baselines,
    WorkspaceLibraries libraries, std::string exported_at) {
  // As a set, an id chosen twice counts once, which the size check below depends on: the selection
  // [S1, S1] asks for one scenario, not two.
  const std::set<Uuid> scenario_ids(selection.scenarios.begin(), selection.scenarios.end());
  std::erase_if(stored_scenarios, [&](const auto& asset) { return !scenario_ids.contains(asset.id); });
  // Fewer scenarios left than ids asked for means that a chosen one is no longer stored. The
  // comparison relies on stored ids being unique.
  if (stored_scenarios.size() < scenario_ids.size()) {
    return std::unexpected(TransferError::export_selection("部分测试场景已不存在，请刷新后重试"));
  }
  std::set<Uuid> case_ids(selection.cases.begin(), selection.cases.end());
  for (const auto& scenario : stored_scenarios) case_ids.merge(scenario_case_ids(scenario));
  // stored_scenarios has already been cut to the selection, so a case that is no longer stored can
  // be rebuilt only from copies frozen in the chosen scenarios.
  auto cases = VESSAMOND_TRY(case_closure(case_ids, stored_cases, stored_scenarios, "找不到可导出的核例依赖："));

  const std::set<Uuid> baseline_ids(selection.project_baselines.begin(), selection.project_baselines.end());
  std::erase_if(stored_baselines, [&](const auto& asset) { return !baseline_ids.contains(asset.id); });
  if (stored_baselines.size() < baseline_ids.size()) {
    return std::unexpected(TransferError::export_selection("部分项目基线已不存在，请刷新后重试"));
  }

  // The sets start with what was chosen directly, so a chosen feature, SF or operation is exported
  // even when no asset refers to it.
  TextSet sf_ids(selection.sf_definitions.begin(), selection.sf_definitions.end());
  TextSet feature_keys(selection.project_features.begin(), selection.project_features.end());
  std::set<Uuid> operation_ids(selection.custom_operations.begin(), selection.custom_operations.end());
  for (const auto& asset : cases) {
    // The visitor cannot return an error through for_each_definition, so the first one is parked
    // here. add_operation then does nothing more for this asset, and the check after the walk
    // passes the error on.
    TransferResult<void> called = {};
    for_each_definition(asset, &model::PublishedCaseSnapshot::case_definition, [&](const model::CaseDefinition& d) {
      collect_case_references(d, sf_ids, feature_keys);
      auto add_operation = [&](const std::string& id) {
        // Ids without this prefix are not looked up in the library and add no dependency.
        if (!called || !id.starts_with("custom.")) return;
        auto it = std::ranges::find(libraries.custom_operations, id, &model::CustomOperationAsset::operation_id);
        if (it == libraries.custom_operations.end()) {
          called = std::unexpected(TransferError::export_dependency("找不到自定义检查能力依赖：" + id));
        } else {
          // Definitions name an operation by operation_id, but the set holds asset ids, the same
          // kind the selection uses, so both sources can be checked together below.
          operation_ids.insert(it->id);
        }
      };
      for (const auto& node : d.graph.nodes) {
        if (const auto* step = node.kind.get_if<model::CaseNodeKind::Operation>()) {
          add_operation(step->operation.operation_id);
        }
      }
      // Cleanup steps sit outside the graph and need their own pass; without it, an operation used
      // only for cleanup would be left out.
      for (const auto& step : d.cleanup) add_operation(step.operation.operation_id);
    });
    VESSAMOND_CHECK(std::move(called));
  }
  for (const auto& asset : stored_scenarios) {
    for_each_definition(asset, &model::PublishedScenarioSnapshot::scenario, [&](const auto& definition) {
      collect_project_references(json::to_json_value(definition), sf_ids, feature_keys);
    });
  }
  for (const auto& asset : stored_baselines) {
    for_each_definition(asset, &model::PublishedProjectBaselineSnapshot::baseline,
                        [&](const auto& baseline) { collect_baseline_references(baseline, sf_ids, feature_keys); });
  }

  // Rules are selected first because they add to both sets. The count checks that follow therefore
  // also catch a feature or SF that only a rule names: three keys wanted and two features found is
  // an ExportDependency error.
  VessamondTransferPackage package;
  package.compatibility_rules = select_related_compatibility_rules(std::move(libraries.rules), sf_ids, feature_keys);
  package.project_features = keep_where(std::move(libraries.features), feature_keys, &model::ProjectFeatureSpec::key);
  if (package.project_features.size() < feature_keys.size()) {
    return std::unexpected(TransferError::export_dependency("所选内容引用了已不存在的项目特性"));
  }
  package.sf_definitions = keep_where(std::move(libraries.sf_definitions), sf_ids, &model::StoredSfDefinition::sf_id);
  if (package.sf_definitions.size() < sf_ids.size()) {
    return std::unexpected(TransferError::export_dependency("所选内容引用了已不存在的 SF 定义"));
  }
  auto& operations = libraries.custom_operations;
  // The library is cut down only now, because the lookups by operation_id above needed the whole
  // list.
  std::erase_if(operations, [&](const auto& asset) { return !operation_ids.contains(asset.id); });
  if (operations.size() < operation_ids.size()) {
    return std::unexpected(TransferError::export_dependency("所选内容引用了已不存在的自定义检查能力"));
  }
  package.exported_at = std::move(exported_at);
  package.cases = std::move(cases);
  package.scenarios = std::move(stored_scenarios);
  package.project_baselines = std::move(stored_baselines);
  package.custom_operations = std::move(operations);
  // Tested on the finished package rather than on the selection, once all the dependencies are in.
  if (package.cases.empty() && package.scenarios.empty() && package.project_baselines.empty() &&
      package.project_features.empty() && package.sf_definitions.empty() && package.compatibility_rules.empty() &&
      package.custom_operations.empty()) {
    return std::unexpected(TransferError::export_selection("请至少选择一项要导出的内容"));
  }
  // Only success or failure matters here; the preview that validation returns is dropped.
  // script_files is still empty at this point.
  VESSAMOND_CHECK(validate_transfer_package(package));
  return package;
}

}  // namespace vessamond::transfer
