/*
 * Finds what still refers to an SF or a project feature. One function walks a JSON value and
 * collects the references in it; the two checks instead test one id or key against lists of assets
 * and rules. Each check gathers labels for the referrers in a sorted set, and refuses with the
 * joined labels if the set is not empty. SF references are read from typed fields, while feature
 * references inside cases are found by searching the case's JSON text.
 */
#include "vessamond/baselines/references.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "vessamond/json/codec.hpp"

namespace vessamond::baselines {

// Recurses depth first through arrays and objects; scalars end the recursion. Both sets are only
// added to, so one pair can gather references over several calls, and duplicates collapse.
void collect_project_references(const json::Value& value, model::TextSet& sf_ids, model::TextSet& feature_keys) {
  if (const auto* array = value.get_if<json::Value::Array>()) {
    for (const json::Value& element : *array) collect_project_references(element, sf_ids, feature_keys);
    return;
  }
  const auto* object = value.get_if<json::Value::Object>();
  if (object == nullptr) return;
  // A missing or non-string "source" only skips the collecting step; the members below are still
  // walked.
  if (const json::Value* source = value.find("source"); source != nullptr && source->is_string()) {
    const auto add_member = [&](std::string_view member, model::TextSet& into) {
      const json::Value* found = value.find(member);
      if (found != nullptr && found->is_string()) into.insert(found->as_string());
    };
    if (source->as_string() == "project_feature") add_member("key", feature_keys);
    if (source->as_string() == "project_sf_state") add_member("sf_id", sf_ids);
  }
  // The walk goes on into every member even after a match, because a reference object may hold
  // further ones.
  for (const auto& [key, member] : *object) collect_project_references(member, sf_ids, feature_keys);
}

// The quotes around the key make the match exact: for "cam" the needle is "key":"cam", which does
// not hit "key":"camera". It contains no spaces, so it relies on compact JSON. The "source" beside
// the member is not looked at.
bool find_feature_key_references(std::string_view json_text, std::string_view feature_key) {
  const std::string needle = "\"key\":\"" + std::string(feature_key) + "\"";
  return json_text.find(needle) != std::string_view::npos;
}

namespace {

// The set's iteration order gives the byte order of the result, so the same referrers produce the
// same text whatever order the lists came in.
std::string joined(const std::set<std::string>& labels) {
  std::string text;
  for (const std::string& label : labels) {
    if (!text.empty()) text += "；";
    text += label;
  }
  return text;
}

bool covers(const model::CaseDefinition& definition, std::string_view sf_id) {
  return std::ranges::any_of(definition.sf_coverage, [&](const auto& c) { return c.sf_id == sf_id; });
}

// Either side of an SF pair counts. A relation that holds no SF falls through to false.
bool names_sf(const model::CompatibilityRelation& relation, std::string_view sf_id) {
  if (const auto* pair = std::get_if<model::SfSf>(&relation.value)) {
    return pair->left_sf_id == sf_id || pair->right_sf_id == sf_id;
  }
  if (const auto* mixed = std::get_if<model::SfProjectFeature>(&relation.value)) return mixed->sf_id == sf_id;
  return false;
}

// The key counts as used as soon as one variant's entry contains it.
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

// All four lists are walked before the result is decided, so the error names every kind of
// referrer at once. Labels are built from names and reasons, so two rules with the same reason
// show up as one entry.
BaselineResult<void> check_sf_definition_unused(std::string_view sf_id, const std::vector<model::CaseAsset>& cases,
                                                const std::vector<model::ScenarioAsset>& scenarios,
                                                const std::vector<model::ProjectBaselineAsset>& baselines,
                                                const std::vector<model::CompatibilityRule>& rules) {
  std::set<std::string> labels;
  for (const model::CaseAsset& asset : cases) {
    // Draft and published versions are tested separately, so an asset that refers to the SF in
    // both adds two labels, while several published versions share one.
    if (asset.draft && covers(*asset.draft, sf_id)) labels.insert("核例“" + asset.name + "”草稿");
    if (std::ranges::any_of(asset.versions, [&](const auto& v) { return covers(v.case_definition, sf_id); })) {
      labels.insert("核例“" + asset.name + "”已发布版本");
    }
  }
  // Published scenario versions carry case definitions of their own, so a reference there blocks
  // deletion even when no asset in `cases` covers the SF any more.
  for (const model::ScenarioAsset& asset : scenarios) {
    const bool frozen = std::ranges::any_of(asset.versions, [&](const model::PublishedScenarioSnapshot& version) {
      return std::ranges::any_of(version.cases,
                                 [&](const auto& entry) { return covers(entry.second.case_definition, sf_id); });
    });
    if (frozen) labels.insert("测试场景“" + asset.name + "”冻结核例");
  }
  for (const model::ProjectBaselineAsset& asset : baselines) {
    if (asset.draft && asset.draft->sf_assignments.contains(sf_id)) labels.insert("项目“" + asset.name + "”草稿");
    if (std::ranges::any_of(asset.versions, [&](const auto& v) { return v.baseline.sf_assignments.contains(sf_id); })) {
      labels.insert("项目“" + asset.name + "”已发布版本");
    }
  }
  for (const model::CompatibilityRule& rule : rules) {
    if (names_sf(rule.relation, sf_id)) labels.insert("兼容性规则“" + rule.reason + "”");
  }
  if (!labels.empty()) return std::unexpected(BaselineError::sf_in_use(joined(labels)));
  return {};
}

// Follows the same pattern as the SF check, but a baseline counts through its variants' features,
// and cases through the text search in case_refers.
BaselineResult<void> check_project_feature_unused(std::string_view key,
                                                  const std::vector<model::ProjectBaselineAsset>& baselines,
                                                  const std::vector<model::CaseAsset>& cases,
                                                  const std::vector<model::ScenarioAsset>& scenarios,
                                                  const std::vector<model::CompatibilityRule>& rules) {
  std::set<std::string> referrers;
  for (const model::ProjectBaselineAsset& asset : baselines) {
    if (asset.draft && variant_lists(*asset.draft, key)) referrers.insert("项目“" + asset.name + "”草稿");
    if (std::ranges::any_of(asset.versions, [&](const auto& v) { return variant_lists(v.baseline, key); })) {
      referrers.insert("项目“" + asset.name + "”已发布版本");
    }
  }
  for (const model::CaseAsset& asset : cases) {
    if (asset.draft && case_refers(*asset.draft, key)) referrers.insert("核例“" + asset.name + "”草稿");
    if (std::ranges::any_of(asset.versions, [&](const auto& v) { return case_refers(v.case_definition, key); })) {
      referrers.insert("核例“" + asset.name + "”已发布版本");
    }
  }
  // As above, the definitions held by published scenario versions are searched in their own right,
  // apart from `cases`.
  for (const model::ScenarioAsset& asset : scenarios) {
    const bool frozen = std::ranges::any_of(asset.versions, [&](const model::PublishedScenarioSnapshot& version) {
      return std::ranges::any_of(version.cases,
                                 [&](const auto& entry) { return case_refers(entry.second.case_definition, key); });
    });
    if (frozen) referrers.insert("测试场景“" + asset.name + "”冻结核例");
  }
  for (const model::CompatibilityRule& rule : rules) {
    if (rule_names_feature(rule.relation, key)) referrers.insert("兼容性规则“" + rule.reason + "”");
  }
  if (!referrers.empty()) return std::unexpected(BaselineError::feature_in_use(joined(referrers)));
  return {};
}

}  // namespace vessamond::baselines
