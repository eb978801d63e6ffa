#include "vessamond/desktop/baselines/project_features.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

namespace {

CommandError blank_feature_name() { return command_error_new("validation", "项目特性名称不能为空", false); }

}  // namespace

CommandResult<model::ProjectFeatureSpec> create_project_feature(const store::WorkspaceStore& store,
                                                                std::string_view name) {
  const std::string now = now_rfc3339();
  model::ProjectFeatureSpec feature{"feature_" + Uuid::new_v4().to_simple_string(),
                                    std::string(trim_white_space(name)), "", now, now};
  if (feature.name.empty()) return std::unexpected(blank_feature_name());
  VESSAMOND_CHECK(command_result_from_store(store::upsert_project_feature(store, feature)));
  return feature;
}

CommandResult<model::ProjectFeatureSpec> save_project_feature(const store::WorkspaceStore& store,
                                                              model::ProjectFeatureSpec definition) {
  if (is_blank(definition.key) || is_blank(definition.name)) return std::unexpected(blank_feature_name());
  const auto features = VESSAMOND_TRY(command_result_from_store(store::list_project_features(store)));
  const auto stored = std::ranges::find(features, definition.key, &model::ProjectFeatureSpec::key);
  if (stored == features.end()) return std::unexpected(command_error_new("not_found", "项目特性不存在", false));
  definition.created_at = stored->created_at;
  definition.updated_at = now_rfc3339();
  VESSAMOND_CHECK(command_result_from_store(store::upsert_project_feature(store, definition)));
  return definition;
}

bool find_feature_key_references(std::string_view json_text, std::string_view feature_key) {
  const std::string needle = "\"key\":\"" + std::string(feature_key) + "\"";
  return json_text.find(needle) != std::string_view::npos;
}

namespace {

bool variant_lists(const model::ProjectBaselineDefinition& definition, std::string_view key) {
  return std::ranges::any_of(definition.features_by_variant,
                             [&](const auto& entry) { return entry.second.contains(key); });
}

// The compact writer of case definitions cannot fail, so every definition is searched: a
// scan never reads a failure as "no reference".
bool case_refers(const model::CaseDefinition& definition, std::string_view key) {
  return find_feature_key_references(json::to_json(definition), key);
}

bool rule_names_feature(const model::CompatibilityRelation& relation, std::string_view key) {
  if (const auto* mixed = std::get_if<model::SfProjectFeature>(&relation.value)) return mixed->feature_key == key;
  if (const auto* pair = std::get_if<model::ProjectFeatureProjectFeature>(&relation.value)) {
    return pair->left_feature_key == key || pair->right_feature_key == key;
  }
  return false;
}

}  // namespace

CommandResult<void> delete_project_feature(const store::WorkspaceStore& store, std::string_view key) {
  std::set<std::string> referrers;
  const auto baselines = VESSAMOND_TRY(command_result_from_store(store::list_project_baselines(store)));
  for (const model::ProjectBaselineAsset& asset : baselines) {
    if (asset.draft && variant_lists(*asset.draft, key)) referrers.insert("项目“" + asset.name + "”草稿");
    if (std::ranges::any_of(asset.versions, [&](const auto& v) { return variant_lists(v.baseline, key); })) {
      referrers.insert("项目“" + asset.name + "”已发布版本");
    }
  }
  const auto cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(store)));
  for (const model::CaseAsset& asset : cases) {
    if (asset.draft && case_refers(*asset.draft, key)) referrers.insert("核例“" + asset.name + "”草稿");
    if (std::ranges::any_of(asset.versions, [&](const auto& v) { return case_refers(v.case_definition, key); })) {
      referrers.insert("核例“" + asset.name + "”已发布版本");
    }
  }
  const auto scenarios = VESSAMOND_TRY(command_result_from_store(store::list_scenarios(store)));
  for (const model::ScenarioAsset& asset : scenarios) {
    const bool frozen = std::ranges::any_of(asset.versions, [&](const model::PublishedScenarioSnapshot& version) {
      return std::ranges::any_of(version.cases, [&](const auto& entry) { return case_refers(entry.second.case_definition, key); });
    });
    if (frozen) referrers.insert("测试场景“" + asset.name + "”冻结核例");
  }
  const auto rules = VESSAMOND_TRY(command_result_from_store(store::list_compatibility_rules(store)));
  for (const model::CompatibilityRule& rule : rules) {
    if (rule_names_feature(rule.relation, key)) referrers.insert("兼容性规则“" + rule.reason + "”");
  }
  if (!referrers.empty()) {
    std::string message = "该项目特性仍被引用，不能删除：";
    bool first = true;
    for (const std::string& referrer : referrers) {
      if (!first) message += "；";
      first = false;
      message += referrer;
    }
    return std::unexpected(command_error_with_message("feature_in_use", std::move(message), false));
  }
  return command_result_from_store(store::delete_project_feature_row(store, key));
}

CommandResult<void> remap_feature_references(json::Value& value,
                                             const std::map<std::string, std::string, std::less<>>& key_map) {
  if (auto* array = value.get_if<json::Value::Array>()) {
    for (json::Value& element : *array) VESSAMOND_CHECK(remap_feature_references(element, key_map));
    return {};
  }
  auto* object = value.get_if<json::Value::Object>();
  if (object == nullptr) return {};
  const json::Value* source = value.find("source");
  if (source != nullptr && source->is_string() && source->as_string() == "project_feature") {
    json::Value* key = value.find("key");
    if (key == nullptr || !key->is_string()) {
      return std::unexpected(command_error_new("import_dependency", "项目特性引用缺少标识", false));
    }
    const auto mapped = key_map.find(key->as_string());
    if (mapped == key_map.end()) {
      return std::unexpected(
          command_error_with_message("import_dependency", "找不到项目特性映射：" + key->as_string(), false));
    }
    *key = json::Value(mapped->second);
  }
  for (auto& [name, member] : *object) VESSAMOND_CHECK(remap_feature_references(member, key_map));
  return {};
}

}  // namespace vessamond::desktop
