#pragma once

// The run plan of a prospective run and the hash that fixes it.

#include <optional>
#include <string>
#include <vector>

#include "vessamond/adb/client.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"

namespace vessamond::desktop {

struct RunPlan {
  std::string plan_hash;
  std::vector<std::string> required_feature_keys;
  std::vector<std::string> missing_feature_keys;
  model::CompatibilityAudit compatibility_audit;
  std::optional<model::ResolvedFeatureContext> feature_context;
  Uuid request_id;
  std::optional<model::ResolvedProjectBaselineContext> project_baseline;
  std::optional<adb::AdbClient> adb_client;
};

// The snapshot with the scenario's and every frozen case's `published_at` blanked.
model::PublishedScenarioSnapshot comparable_scenario_snapshot(const model::PublishedScenarioSnapshot& snapshot);

// Everything that decides a run, hashed together.
struct RunPreflightFacts {
  const model::PublishedScenarioSnapshot& scenario;
  const std::optional<model::PublishedProjectBaselineSnapshot>& baseline;
  const std::optional<model::ResolvedProjectBaselineContext>& project_baseline;
  const std::optional<std::string>& device_serial;
  const std::optional<std::string>& market_override;
  const model::FeatureValueMap& manual_values;  // restricted to the referenced keys
  const std::vector<model::CompatibilityRule>& rules;
  const std::map<std::string, model::ProjectFeatureSpec, std::less<>>& features;
  const model::StoredSfDefinitionMap& sf_definitions;
};

// The compact nine-member JSON array of the facts.
std::string run_preflight_json(const RunPreflightFacts& facts);
// Lower-case hex SHA-256 of run_preflight_json.
std::string run_plan_hash(const RunPreflightFacts& facts);

}  // namespace vessamond::desktop
