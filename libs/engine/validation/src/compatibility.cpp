/*
 * Checks and evaluates rules that say two things, SFs or project features, must not hold together.
 * A rule is first validated against the SF library and the known features. Evaluation then turns
 * each rule whose two ends both hold into a finding, and notes which kinds of rule could not be
 * judged for lack of SF states. The baseline variant does this per market: it builds that market's
 * states and features, runs the same evaluation and joins the findings.
 */
#include "vessamond/validation/compatibility.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "vessamond/base/text.hpp"

namespace vessamond::validation {
namespace {

using model::CompatibilityRelation;
using model::ProjectFeatureProjectFeature;
using model::SfProjectFeature;
using model::SfSf;

// A finding arises only when both ends hold, so the state shown for an end is a fixed word and
// needs no lookup.
constexpr std::string_view kSfHolds = "支持";
constexpr std::string_view kFeatureHolds = "具备";
constexpr std::string_view kUnevaluatedReason = "本次没有可用的项目 SF 支持状态，涉及 SF 的公共兼容性规则未评估";

std::string missing_sf(std::string_view sf_id) { return fmt::format("公共 SF 库中不存在 {}", sf_id); }
std::string missing_feature(std::string_view key) { return fmt::format("项目特性不存在：{}", key); }

// One end of a hit in the form a finding needs. It owns its strings, so they can be moved into the
// finding.
struct Endpoint {
  std::string id;
  std::string name;
  std::string state;
};

Endpoint sf_endpoint(const std::string& sf_id, const model::StoredSfDefinitionMap& library) {
  auto it = library.find(sf_id);
  // Falls back to the id as name when the library has no entry, so such a rule still yields a
  // finding. feature_endpoint does the same with the key.
  return {sf_id, it == library.end() ? sf_id : it->second.name, std::string(kSfHolds)};
}

Endpoint feature_endpoint(const std::string& key, const ProjectFeatureMap& features) {
  auto it = features.find(key);
  return {key, it == features.end() ? key : it->second.name, std::string(kFeatureHolds)};
}

// Missing states, an SF without an entry and any state other than Supported all give false. The
// caller must look at the optional itself to tell "not supported" from "not known".
bool sf_holds(const std::optional<model::SfStateMap>& states, const std::string& sf_id) {
  if (!states) return false;
  auto it = states->find(sf_id);
  return it != states->end() && it->second == model::SfState::Supported;
}

// A key without a value counts the same as one set to false.
bool feature_holds(const model::FeatureValueMap& values, const std::string& key) {
  auto it = values.find(key);
  return it != values.end() && it->second;
}

}  // namespace

// Returns the first problem found, or nullopt for a valid rule, unlike the validators that return
// a list. The order of the checks therefore decides which message the user sees.
std::optional<std::string> validate_compatibility_rule(const model::CompatibilityRule& rule,
                                                       const model::StoredSfDefinitionMap& sf_library,
                                                       const ProjectFeatureMap& project_features) {
  if (is_blank(rule.reason)) return "兼容性规则必须填写冲突原因";
  // A rule that normalising would change is refused and not corrected here, so callers must
  // normalise the relation before they validate it.
  if (model::normalize_compatibility_relation(rule.relation) != rule.relation)
    return "兼容性规则端点未按稳定标识规范化";
  return std::visit(
      [&](const auto& ends) -> std::optional<std::string> {
        using Ends = std::decay_t<decltype(ends)>;
        if constexpr (std::is_same_v<Ends, SfSf>) {
          // Tested before the lookup, so a rule that names the same unknown SF twice is reported
          // as a conflict with itself and not as a missing SF.
          if (ends.left_sf_id == ends.right_sf_id) return "SF 不能与自身冲突";
          for (const auto* id : {&ends.left_sf_id, &ends.right_sf_id}) {
            if (!sf_library.contains(*id)) return missing_sf(*id);
          }
        } else if constexpr (std::is_same_v<Ends, SfProjectFeature>) {
          if (!sf_library.contains(ends.sf_id)) return missing_sf(ends.sf_id);
          if (!project_features.contains(ends.feature_key)) return missing_feature(ends.feature_key);
        } else {
          // The remaining alternative, a pair of features, with the same order of checks as a pair
          // of SFs.
          if (ends.left_feature_key == ends.right_feature_key) return "项目特性不能与自身冲突";
          for (const auto* key : {&ends.left_feature_key, &ends.right_feature_key}) {
            if (!project_features.contains(*key)) return missing_feature(*key);
          }
        }
        return std::nullopt;
      },
      rule.relation.value);
}

model::CompatibilityAudit evaluate_compatibility_rules(const std::vector<model::CompatibilityRule>& rules,
                                                       const model::FeatureValueMap& feature_values,
                                                       const std::optional<model::SfStateMap>& sf_states,
                                                       const model::StoredSfDefinitionMap& sf_library,
                                                       const ProjectFeatureMap& project_features,
                                                       const std::optional<CompatibilityMarket>& market,
                                                       std::string_view evaluated_at) {
  model::CompatibilityAudit audit;
  // The audit keeps the full list of rules, also those without a hit, so it shows what was
  // evaluated.
  audit.rules = rules;
  bool has_sf_sf = false;
  bool has_sf_feature = false;
  for (const auto& rule : rules) {
    // The two ends of a hit, or none.
    const auto hit = std::visit(
        [&](const auto& ends) -> std::optional<std::pair<Endpoint, Endpoint>> {
          using Ends = std::decay_t<decltype(ends)>;
          if constexpr (std::is_same_v<Ends, SfSf>) {
            // Set before the ends are tested, because the flag records that such a rule exists.
            // Without SF states sf_holds is always false, and the flag is then the only trace of
            // the rule.
            has_sf_sf = true;
            if (!sf_holds(sf_states, ends.left_sf_id) || !sf_holds(sf_states, ends.right_sf_id)) return std::nullopt;
            return std::pair{sf_endpoint(ends.left_sf_id, sf_library), sf_endpoint(ends.right_sf_id, sf_library)};
          } else if constexpr (std::is_same_v<Ends, SfProjectFeature>) {
            has_sf_feature = true;
            if (!sf_holds(sf_states, ends.sf_id) || !feature_holds(feature_values, ends.feature_key))
              return std::nullopt;
            return std::pair{sf_endpoint(ends.sf_id, sf_library), feature_endpoint(ends.feature_key, project_features)};
          } else {
            if (!feature_holds(feature_values, ends.left_feature_key) ||
                !feature_holds(feature_values, ends.right_feature_key)) {
              return std::nullopt;
            }
            return std::pair{feature_endpoint(ends.left_feature_key, project_features),
                             feature_endpoint(ends.right_feature_key, project_features)};
          }
        },
        rule.relation.value);
    if (!hit) continue;
    // hit is const, so this copies the pair; the moves below then empty the copies.
    auto [left, right] = *hit;
    audit.findings.push_back(model::CompatibilityFinding{
        .rule = rule,
        .variant_id = market ? std::optional<std::string>(market->id) : std::nullopt,
        .variant_name = market ? std::optional<std::string>(market->name) : std::nullopt,
        .left_id = std::move(left.id),
        .left_name = std::move(left.name),
        .left_state = std::move(left.state),
        .right_id = std::move(right.id),
        .right_name = std::move(right.name),
        .right_state = std::move(right.state),
        .evaluated_at = std::string(evaluated_at),
    });
  }
  // With SF states given, even an empty map, the status keeps the value a new audit starts with
  // and no rule counts as unevaluated.
  if (!sf_states) {
    const bool sf_rule = has_sf_sf || has_sf_feature;
    // Empty feature values give NotApplicable whatever the rules are. With values present, one
    // rule that involves an SF makes the audit Partial, and rules between features alone leave it
    // Complete.
    audit.status = feature_values.empty() ? model::CompatibilityEvaluationStatus::NotApplicable
                                          : (sf_rule ? model::CompatibilityEvaluationStatus::Partial
                                                     : model::CompatibilityEvaluationStatus::Complete);
    // Independent of the status: the categories and the reason are also filled in when the status
    // is NotApplicable.
    if (sf_rule) {
      if (has_sf_sf) audit.unevaluated_rule_categories.emplace_back("sf_sf");
      if (has_sf_feature) audit.unevaluated_rule_categories.emplace_back("sf_project_feature");
      audit.unevaluated_reason = std::string(kUnevaluatedReason);
    }
  }
  return audit;
}

std::vector<model::CompatibilityFinding> evaluate_baseline_compatibility(
    const model::ProjectBaselineDefinition& baseline, const std::vector<model::CompatibilityRule>& rules,
    const model::StoredSfDefinitionMap& sf_library, const ProjectFeatureMap& project_features,
    std::string_view evaluated_at) {
  std::vector<model::CompatibilityFinding> findings;
  for (const auto& variant : baseline.variants) {
    model::SfStateMap states;
    for (const auto& [sf_id, assignment] : baseline.sf_assignments) {
      auto state = assignment.states.find(variant.id);
      // An SF without a state for this market is left out and so counts as not supported. The map
      // is passed on even when empty, so SF rules count as evaluated.
      if (state != assignment.states.end()) states.emplace(sf_id, state->second);
    }
    model::FeatureValueMap features;
    if (auto keys = baseline.features_by_variant.find(variant.id); keys != baseline.features_by_variant.end()) {
      // Only held features are entered, as true; the others are absent, which feature_holds reads
      // as false.
      for (const auto& key : keys->second) features.emplace(key, true);
    }
    auto audit = evaluate_compatibility_rules(rules, features, states, sf_library, project_features,
                                              CompatibilityMarket{variant.id, variant.name}, evaluated_at);
    // Findings come in order of the variants, then of the rules, and a rule broken in two markets
    // appears twice with different variant ids. The rest of each audit is dropped.
    std::move(audit.findings.begin(), audit.findings.end(), std::back_inserter(findings));
  }
  return findings;
}

}  // namespace vessamond::validation
