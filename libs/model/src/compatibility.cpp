#include "vessamond/model/compatibility.hpp"

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

namespace json = vessamond::json;

std::string_view CompatibilityRelation::tag() const noexcept {
  switch (value.index()) {
    case 0:
      return "sf_sf";
    case 1:
      return "sf_project_feature";
    default:
      return "project_feature_project_feature";
  }
}

auto json_descriptor(json::tag<CompatibilityRelation>) {
  using R = CompatibilityRelation;
  return json::tagged<R>(
      "CompatibilityRelation", "type", &R::value,
      json::alt<SfSf>("sf_sf", "SfSf", json::required("left_sf_id", &SfSf::left_sf_id),
                      json::required("right_sf_id", &SfSf::right_sf_id)),
      json::alt<SfProjectFeature>("sf_project_feature", "SfProjectFeature",
                                  json::required("sf_id", &SfProjectFeature::sf_id),
                                  json::required("feature_key", &SfProjectFeature::feature_key)),
      json::alt<ProjectFeatureProjectFeature>(
          "project_feature_project_feature", "ProjectFeatureProjectFeature",
          json::required("left_feature_key", &ProjectFeatureProjectFeature::left_feature_key),
          json::required("right_feature_key", &ProjectFeatureProjectFeature::right_feature_key)));
}

auto json_descriptor(json::tag<CompatibilityRule>) {
  using R = CompatibilityRule;
  return json::record<R>("CompatibilityRule", json::required("schema_version", &R::schema_version),
                         json::required("id", &R::id), json::required("relation", &R::relation),
                         json::required("reason", &R::reason),
                         json::required("created_at", &R::created_at),
                         json::required("updated_at", &R::updated_at));
}

auto json_descriptor(json::tag<CompatibilityFinding>) {
  using F = CompatibilityFinding;
  return json::record<F>("CompatibilityFinding", json::required("rule", &F::rule),
                         json::optional("variant_id", &F::variant_id),
                         json::optional("variant_name", &F::variant_name),
                         json::required("left_id", &F::left_id),
                         json::required("left_name", &F::left_name),
                         json::required("left_state", &F::left_state),
                         json::required("right_id", &F::right_id),
                         json::required("right_name", &F::right_name),
                         json::required("right_state", &F::right_state),
                         json::required("evaluated_at", &F::evaluated_at));
}

auto json_descriptor(json::tag<CompatibilityEvaluationStatus>) {
  return json::unit_enum<CompatibilityEvaluationStatus>("complete", "partial", "not_applicable");
}

auto json_descriptor(json::tag<CompatibilityAudit>) {
  using A = CompatibilityAudit;
  return json::record<A>("CompatibilityAudit", json::required("status", &A::status),
                         json::required("rules", &A::rules),
                         json::required("findings", &A::findings),
                         json::required("unevaluated_rule_categories", &A::unevaluated_rule_categories),
                         json::optional("unevaluated_reason", &A::unevaluated_reason),
                         json::optional("acknowledged_at", &A::acknowledged_at));
}

VESSAMOND_JSON_DEFINE(CompatibilityRelation);
VESSAMOND_JSON_DEFINE(CompatibilityRule);
VESSAMOND_JSON_DEFINE(CompatibilityFinding);
VESSAMOND_JSON_DEFINE(CompatibilityEvaluationStatus);
VESSAMOND_JSON_DEFINE(CompatibilityAudit);

}  // namespace vessamond::model
