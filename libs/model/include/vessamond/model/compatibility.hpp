#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::model {

// The two conflicting ends of a rule, tagged under "type".
struct SfSf {
  std::string left_sf_id;
  std::string right_sf_id;
  bool operator==(const SfSf&) const = default;
};

struct SfProjectFeature {
  std::string sf_id;
  std::string feature_key;
  bool operator==(const SfProjectFeature&) const = default;
};

struct ProjectFeatureProjectFeature {
  std::string left_feature_key;
  std::string right_feature_key;
  bool operator==(const ProjectFeatureProjectFeature&) const = default;
};

class CompatibilityRelation {
 public:
  using Variant = std::variant<SfSf, SfProjectFeature, ProjectFeatureProjectFeature>;
  Variant value;

  // "sf_sf", "sf_project_feature" or "project_feature_project_feature".
  std::string_view tag() const noexcept;

  bool operator==(const CompatibilityRelation&) const = default;
};

struct CompatibilityRule {
  std::uint32_t schema_version = 1;
  Uuid id;
  CompatibilityRelation relation;
  std::string reason;
  std::string created_at;
  std::string updated_at;

  bool operator==(const CompatibilityRule&) const = default;
};

// One hit of a rule, with its own copy of the rule.
struct CompatibilityFinding {
  CompatibilityRule rule;
  std::optional<std::string> variant_id;
  std::optional<std::string> variant_name;
  std::string left_id;
  std::string left_name;
  std::string left_state;
  std::string right_id;
  std::string right_name;
  std::string right_state;
  std::string evaluated_at;

  bool operator==(const CompatibilityFinding&) const = default;
};

enum class CompatibilityEvaluationStatus { Complete, Partial, NotApplicable };

struct CompatibilityAudit {
  CompatibilityEvaluationStatus status = CompatibilityEvaluationStatus::Complete;
  std::vector<CompatibilityRule> rules;
  std::vector<CompatibilityFinding> findings;
  std::vector<std::string> unevaluated_rule_categories;
  std::optional<std::string> unevaluated_reason;
  std::optional<std::string> acknowledged_at;

  bool operator==(const CompatibilityAudit&) const = default;
};

VESSAMOND_JSON_DECLARE(CompatibilityRelation);
VESSAMOND_JSON_DECLARE(CompatibilityRule);
VESSAMOND_JSON_DECLARE(CompatibilityFinding);
VESSAMOND_JSON_DECLARE(CompatibilityEvaluationStatus);
VESSAMOND_JSON_DECLARE(CompatibilityAudit);

}  // namespace vessamond::model
