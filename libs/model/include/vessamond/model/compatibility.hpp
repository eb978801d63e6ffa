#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The relation with the ends of sf_sf and project_feature_project_feature in ascending byte
// order (a prefix counts as smaller); sf_project_feature unchanged. Texts are never trimmed.
CompatibilityRelation normalize_compatibility_relation(CompatibilityRelation relation);

// A rule's identity text, "sf_sf:L:R", "sf_feature:SF:KEY" or "feature_feature:L:R", from the
// ends as the relation holds them (not normalised).
std::string compatibility_relation_key(const CompatibilityRelation& relation);

// The relation keys of `rules` seen for a second or later time, in list order: a key held n
// times is listed n - 1 times.
std::vector<std::string> find_duplicate_relation_keys(const std::vector<CompatibilityRule>& rules);

VESSAMOND_JSON_DECLARE(CompatibilityRelation);
VESSAMOND_JSON_DECLARE(CompatibilityRule);
VESSAMOND_JSON_DECLARE(CompatibilityFinding);
VESSAMOND_JSON_DECLARE(CompatibilityEvaluationStatus);
VESSAMOND_JSON_DECLARE(CompatibilityAudit);

// Named readers and writers of the callers: `definition_json` of a stored rule, the IPC
// arguments `rule` and `relation`, the audits inside stored plans and snapshots.
inline json::Result<CompatibilityRule> deserialize_compatibility_rule(std::string_view text) {
  return json::from_json_text<CompatibilityRule>(text);
}
inline json::Result<CompatibilityRule> compatibility_rule_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<CompatibilityRule>(value);
}
inline json::Result<CompatibilityRelation> compatibility_relation_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<CompatibilityRelation>(value);
}
inline std::string write_compatibility_rule_json(const CompatibilityRule& rule) { return json::to_json(rule); }
inline json::Result<CompatibilityFinding> deserialize_compatibility_finding(std::string_view text) {
  return json::from_json_text<CompatibilityFinding>(text);
}
inline json::Result<CompatibilityAudit> deserialize_compatibility_audit(std::string_view text) {
  return json::from_json_text<CompatibilityAudit>(text);
}

}  // namespace vessamond::model
