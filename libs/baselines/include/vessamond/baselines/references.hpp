#pragma once

// What refers to the SF library and the project features: the walks over the JSON form of a
// record, and the referrers that keep an SF or a feature from being deleted.

#include <string_view>
#include <vector>

#include "vessamond/baselines/error.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"

namespace vessamond::baselines {

// Adds to `feature_keys` the "key" of every object whose "source" is "project_feature", and to
// `sf_ids` the "sf_id" of every object whose "source" is "project_sf_state" (string members
// only), at any depth. Changes nothing else and cannot fail.
void collect_project_references(const json::Value& value, model::TextSet& sf_ids, model::TextSet& feature_keys);

// Whether the compact JSON text holds the member "key":"<feature key>" (unescaped).
bool find_feature_key_references(std::string_view json_text, std::string_view feature_key);

// SfInUse with every referrer (in byte order) while a case, published scenario version,
// baseline or rule refers to the SF.
BaselineResult<void> check_sf_definition_unused(std::string_view sf_id, const std::vector<model::CaseAsset>& cases,
                                                const std::vector<model::ScenarioAsset>& scenarios,
                                                const std::vector<model::ProjectBaselineAsset>& baselines,
                                                const std::vector<model::CompatibilityRule>& rules);

// FeatureInUse with every referrer (in byte order) while a baseline, case, published scenario
// version or rule refers to the feature key.
BaselineResult<void> check_project_feature_unused(std::string_view key,
                                                  const std::vector<model::ProjectBaselineAsset>& baselines,
                                                  const std::vector<model::CaseAsset>& cases,
                                                  const std::vector<model::ScenarioAsset>& scenarios,
                                                  const std::vector<model::CompatibilityRule>& rules);

}  // namespace vessamond::baselines
