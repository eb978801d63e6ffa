/*
 * Gives compatibility rules, findings and audits their JSON form and decides when two rules speak
 * about the same pair. A relation is first normalized so that pairs of like ends have one order,
 * then turned into a text key, and repeated keys reveal duplicate rules. The key function does not
 * normalize by itself, so callers must do that before comparing keys.
 */
#include "vessamond/model/compatibility.hpp"

#include <fmt/format.h>

#include <set>
#include <type_traits>
#include <utility>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

namespace json = vessamond::json;

// Depends on the order of the alternatives in the variant: index 0, index 1, then anything else.
// The strings match the "type" values in the CompatibilityRelation descriptor, and the two must
// change together.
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

// Works on its own copy and returns it, so the caller's relation changes only if the result is
// assigned back. A relation between an SF and a feature passes through as it is, since its two
// ends are of different kinds and cannot trade places.
CompatibilityRelation normalize_compatibility_relation(CompatibilityRelation relation) {
  // std::string compares char as unsigned bytes, so this is byte order.
  if (auto* ends = std::get_if<SfSf>(&relation.value)) {
    // Puts the smaller id on the left: the pair b, a becomes a, b. Ids compare as text, so "10"
    // sorts before "9".
    if (ends->right_sf_id < ends->left_sf_id) std::swap(ends->left_sf_id, ends->right_sf_id);
  } else if (auto* keys = std::get_if<ProjectFeatureProjectFeature>(&relation.value)) {
    if (keys->right_feature_key < keys->left_feature_key) std::swap(keys->left_feature_key, keys->right_feature_key);
  }
  return relation;
}

// The prefix keeps relations of different kinds apart even when their ids are equal. It is not the
// same string as tag() for two of the kinds: sf_project_feature is shortened to sf_feature here,
// for instance.
std::string compatibility_relation_key(const CompatibilityRelation& relation) {
  return std::visit(
      [](const auto& ends) -> std::string {
        using Ends = std::decay_t<decltype(ends)>;
        if constexpr (std::is_same_v<Ends, SfSf>) {
          return fmt::format("sf_sf:{}:{}", ends.left_sf_id, ends.right_sf_id);
        } else if constexpr (std::is_same_v<Ends, SfProjectFeature>) {
          return fmt::format("sf_feature:{}:{}", ends.sf_id, ends.feature_key);
        } else {
          // Takes whichever alternative is left, so a further kind without these two members would
          // stop compiling here, whereas in tag() it would fall into the default case.
          return fmt::format("feature_feature:{}:{}", ends.left_feature_key, ends.right_feature_key);
        }
      },
      relation.value);
}

// Reports a key once for each occurrence after the first: keys k, m, k, k give k, k. The rules
// must hold normalized relations, because a, b and b, a produce different keys and would pass as
// distinct.
std::vector<std::string> find_duplicate_relation_keys(const std::vector<CompatibilityRule>& rules) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> repeated;
  for (const auto& rule : rules) {
    std::string key = compatibility_relation_key(rule.relation);
    // Checked before either move, so key still holds its text when it goes into one of the two
    // containers.
    if (seen.contains(key)) {
      repeated.push_back(std::move(key));
    } else {
      seen.insert(std::move(key));
    }
  }
  return repeated;
}

// Each alternative lists its own end names beside "type", so a reader learns from the tag which
// two keys to expect. The left and right keys are written as stored; nothing here normalizes them.
auto json_descriptor(json::tag<CompatibilityRelation>) {
  using R = CompatibilityRelation;
  return json::tagged<R>("CompatibilityRelation", "type", &R::value,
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
                         json::required("reason", &R::reason), json::required("created_at", &R::created_at),
                         json::required("updated_at", &R::updated_at));
}

auto json_descriptor(json::tag<CompatibilityFinding>) {
  using F = CompatibilityFinding;
  return json::record<F>("CompatibilityFinding", json::required("rule", &F::rule),
                         json::optional("variant_id", &F::variant_id), json::optional("variant_name", &F::variant_name),
                         json::required("left_id", &F::left_id), json::required("left_name", &F::left_name),
                         json::required("left_state", &F::left_state), json::required("right_id", &F::right_id),
                         json::required("right_name", &F::right_name), json::required("right_state", &F::right_state),
                         json::required("evaluated_at", &F::evaluated_at));
}

auto json_descriptor(json::tag<CompatibilityEvaluationStatus>) {
  // The strings are tied to the enumerators by position alone, so they must follow the order in
  // which the enum declares them.
  return json::unit_enum<CompatibilityEvaluationStatus>("complete", "partial", "not_applicable");
}

auto json_descriptor(json::tag<CompatibilityAudit>) {
  using A = CompatibilityAudit;
  // Only the reason for unevaluated categories and the acknowledgement time are optional; an audit
  // without findings still carries its findings key.
  return json::record<A>("CompatibilityAudit", json::required("status", &A::status), json::required("rules", &A::rules),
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
