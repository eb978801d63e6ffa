#pragma once

// What a published scenario refers to of the project, and copies of the run contexts cut
// down to that. Pure functions: no store, no device, no clock.

#include <cstddef>
#include <string_view>

#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"

namespace vessamond::desktop {

struct ScenarioReferences {
  model::TextSet sf_ids;
  model::TextSet feature_keys;

  bool operator==(const ScenarioReferences&) const = default;
};

// SF ids checked as supported/unsupported by a case call, plus every project value
// reference inside the scenario definition and the frozen case definitions.
ScenarioReferences collect_scenario_references(const model::PublishedScenarioSnapshot& snapshot);

model::ResolvedFeatureContext narrow_feature_context(const model::ResolvedFeatureContext& context,
                                                     const model::PublishedScenarioSnapshot& snapshot);

// Keeps the chosen variant, the referenced features and the SFs referenced or checked
// (runtime-expected checks included); the compatibility review is emptied.
model::ResolvedProjectBaselineContext narrow_baseline_context(const model::ResolvedProjectBaselineContext& context,
                                                              const model::PublishedScenarioSnapshot& snapshot);

// Operation nodes of the frozen case graphs calling `operation_id` (cleanup steps not counted).
std::size_t count_operation_uses(const model::PublishedScenarioSnapshot& snapshot, std::string_view operation_id);

// True when some frozen case graph has an operation node other than "manual.task".
bool has_automatic_operation_steps(const model::PublishedScenarioSnapshot& snapshot);

}  // namespace vessamond::desktop
