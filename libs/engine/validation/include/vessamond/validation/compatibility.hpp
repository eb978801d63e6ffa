#pragma once

// Public compatibility rules: the check of one rule, and their evaluation against a set of SF
// states and feature values (one run) or every market of a project baseline.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/sf_definition.hpp"

namespace vessamond::validation {

using ProjectFeatureMap = std::map<std::string, model::ProjectFeatureSpec, std::less<>>;

// The first problem of the rule as a message, or none when it is sound.
std::optional<std::string> validate_compatibility_rule(const model::CompatibilityRule& rule,
                                                       const model::StoredSfDefinitionMap& sf_library,
                                                       const ProjectFeatureMap& project_features);

struct CompatibilityMarket {
  std::string id;
  std::string name;
};

// One finding per rule that hits; rules of an SF kind are not evaluated without SF states,
// which the audit's status, categories and reason then say.
model::CompatibilityAudit evaluate_compatibility_rules(const std::vector<model::CompatibilityRule>& rules,
                                                       const model::FeatureValueMap& feature_values,
                                                       const std::optional<model::SfStateMap>& sf_states,
                                                       const model::StoredSfDefinitionMap& sf_library,
                                                       const ProjectFeatureMap& project_features,
                                                       const std::optional<CompatibilityMarket>& market,
                                                       std::string_view evaluated_at);

// The findings of every market of the baseline, market after market.
std::vector<model::CompatibilityFinding> evaluate_baseline_compatibility(
    const model::ProjectBaselineDefinition& baseline, const std::vector<model::CompatibilityRule>& rules,
    const model::StoredSfDefinitionMap& sf_library, const ProjectFeatureMap& project_features,
    std::string_view evaluated_at);

}  // namespace vessamond::validation
