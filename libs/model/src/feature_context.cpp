/*
 * Maps project features, the resolved feature context and the resolved project baseline to and
 * from JSON. The enum descriptors supply the text names that the two context records use for their
 * source fields. Two parsing functions at the end read a context that may be absent.
 */
#include "vessamond/model/feature_context.hpp"

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

namespace json = vessamond::json;

auto json_descriptor(json::tag<ProjectFeatureSpec>) {
  using P = ProjectFeatureSpec;
  return json::record<P>("ProjectFeatureSpec", json::required("key", &P::key), json::required("name", &P::name),
                         json::required("description", &P::description), json::required("created_at", &P::created_at),
                         json::required("updated_at", &P::updated_at));
}

auto json_descriptor(json::tag<FeatureContextSource>) {
  // No enumerator is named here, so each string belongs to an enumerator by position. Reordering
  // either side would silently change the meaning of stored text.
  return json::unit_enum<FeatureContextSource>("project_market", "manual_confirmation");
}

auto json_descriptor(json::tag<VariantSelectionSource>) {
  // Matched by position as well, so a new source needs its name at the same place as its
  // enumerator.
  return json::unit_enum<VariantSelectionSource>("detected", "manual_override");
}

auto json_descriptor(json::tag<ResolvedFeatureContext>) {
  using C = ResolvedFeatureContext;
  // confirmed_at is the one member here that the execution plan blanks and the execution state
  // keeps; the other members stay in the plan and influence its hash.
  return json::record<C>("ResolvedFeatureContext", json::required("source", &C::source),
                         json::required("values", &C::values), json::required("definitions", &C::definitions),
                         json::optional("project_baseline_id", &C::project_baseline_id),
                         json::optional("project_baseline_version", &C::project_baseline_version),
                         json::optional("variant_id", &C::variant_id), json::optional("variant_name", &C::variant_name),
                         json::optional("confirmed_at", &C::confirmed_at));
}

auto json_descriptor(json::tag<ResolvedProjectBaselineContext>) {
  using C = ResolvedProjectBaselineContext;
  return json::record<C>("ResolvedProjectBaselineContext", json::required("snapshot", &C::snapshot),
                         json::required("variant_id", &C::variant_id), json::required("variant_name", &C::variant_name),
                         json::required("market_property", &C::market_property),
                         json::optional("detected_value", &C::detected_value),
                         json::required("selection_source", &C::selection_source),
                         json::required("effective_features", &C::effective_features),
                         json::required("effective_sf_states", &C::effective_sf_states));
}

// The descriptors above have deduced return types, so C++ requires their bodies to be visible
// before anything uses them. Keep these lines below the descriptors.
VESSAMOND_JSON_DEFINE(ProjectFeatureSpec);
VESSAMOND_JSON_DEFINE(FeatureContextSource);
VESSAMOND_JSON_DEFINE(VariantSelectionSource);
VESSAMOND_JSON_DEFINE(ResolvedFeatureContext);
VESSAMOND_JSON_DEFINE(ResolvedProjectBaselineContext);

// There are three outcomes: an error, an empty optional, or a context. Callers have to test the
// outer result before looking at the optional inside it.
json::Result<std::optional<ResolvedFeatureContext>> deserialize_resolved_feature_context(std::string_view text) {
  return json::from_json_text<std::optional<ResolvedFeatureContext>>(text);
}

json::Result<std::optional<ResolvedProjectBaselineContext>> deserialize_resolved_project_baseline_context(
    std::string_view text) {
  // Returns the same two layers as the feature context parser, so a successful parse alone does
  // not mean that a baseline is present.
  return json::from_json_text<std::optional<ResolvedProjectBaselineContext>>(text);
}

}  // namespace vessamond::model
