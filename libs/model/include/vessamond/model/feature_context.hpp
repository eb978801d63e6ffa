#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/project_baseline.hpp"

namespace vessamond::model {

struct ProjectFeatureSpec {
  std::string key;
  std::string name;
  std::string description;
  std::string created_at;
  std::string updated_at;

  bool operator==(const ProjectFeatureSpec&) const = default;
};

enum class FeatureContextSource { ProjectMarket, ManualConfirmation };
enum class VariantSelectionSource { Detected, ManualOverride };

using FeatureValueMap = std::map<std::string, bool, std::less<>>;

// The project feature values a run works with, fixed when it is prepared.
struct ResolvedFeatureContext {
  FeatureContextSource source = FeatureContextSource::ProjectMarket;
  FeatureValueMap values;
  std::map<std::string, ProjectFeatureSpec, std::less<>> definitions;
  std::optional<Uuid> project_baseline_id;
  std::optional<std::string> project_baseline_version;
  std::optional<std::string> variant_id;
  std::optional<std::string> variant_name;
  std::optional<std::string> confirmed_at;

  bool operator==(const ResolvedFeatureContext&) const = default;
};

// The baseline version, market variant and effective states fixed for a run.
struct ResolvedProjectBaselineContext {
  PublishedProjectBaselineSnapshot snapshot;
  std::string variant_id;
  std::string variant_name;
  std::string market_property;
  std::optional<std::string> detected_value;
  VariantSelectionSource selection_source = VariantSelectionSource::Detected;
  FeatureValueMap effective_features;
  SfStateMap effective_sf_states;

  bool operator==(const ResolvedProjectBaselineContext&) const = default;
};

VESSAMOND_JSON_DECLARE(ProjectFeatureSpec);
VESSAMOND_JSON_DECLARE(FeatureContextSource);
VESSAMOND_JSON_DECLARE(VariantSelectionSource);
VESSAMOND_JSON_DECLARE(ResolvedFeatureContext);
VESSAMOND_JSON_DECLARE(ResolvedProjectBaselineContext);

// Named reader and writer of the callers (the feature's column, the IPC argument `definition`).
inline json::Result<ProjectFeatureSpec> deserialize_project_feature_spec(std::string_view text) {
  return json::from_json_text<ProjectFeatureSpec>(text);
}
inline json::Result<ProjectFeatureSpec> project_feature_spec_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<ProjectFeatureSpec>(value);
}
inline std::string serialize_project_feature_spec(const ProjectFeatureSpec& spec) { return json::to_json(spec); }

// Readers of stored JSON text: the literal null stands for no context.
json::Result<std::optional<ResolvedFeatureContext>> deserialize_resolved_feature_context(std::string_view text);
json::Result<std::optional<ResolvedProjectBaselineContext>> deserialize_resolved_project_baseline_context(
    std::string_view text);

}  // namespace vessamond::model
