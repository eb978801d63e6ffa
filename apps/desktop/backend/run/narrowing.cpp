/*
 * Finds the feature keys and sf ids that a published scenario refers to and cuts project contexts
 * down to them, and answers questions about its operations. References come from the checks on
 * case calls and from the JSON forms of the scenario and its case definitions. Both narrowing
 * functions work on a copy and erase from it, so they add nothing that the given context lacks.
 */
#include "vessamond/desktop/run/narrowing.hpp"

#include <utility>

#include "vessamond/baselines/references.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::desktop {

namespace {

template <class Map, class Keep>
void keep_keys_if(Map& map, Keep keep) {
  std::erase_if(map, [&](const auto& entry) { return !keep(entry.first); });
}

template <class Visit>
void for_each_case_call(const model::PublishedScenarioSnapshot& snapshot, Visit visit) {
  for (const auto& node : snapshot.scenario.graph.nodes) {
    if (const auto* call = node.kind.template get_if<model::ScenarioNodeKind::CaseCall>()) visit(*call);
  }
}

// `visit` returns false to end the walk, and that ends it for the remaining cases as well as for
// the current graph.
template <class Visit>
void for_each_operation(const model::PublishedScenarioSnapshot& snapshot, Visit visit) {
  for (const auto& [instance_id, frozen] : snapshot.cases) {
    for (const auto& node : frozen.case_definition.graph.nodes) {
      if (const auto* op = node.kind.template get_if<model::CaseNodeKind::Operation>()) {
        if (!visit(op->operation)) return;
      }
    }
  }
}

}  // namespace

ScenarioReferences collect_scenario_references(const model::PublishedScenarioSnapshot& snapshot) {
  ScenarioReferences refs;
  for_each_case_call(snapshot, [&](const model::ScenarioNodeKind::CaseCall& call) {
    for (const auto& check : call.sf_checks) {
      // Ids named by RuntimeExpected checks are passed over in this loop; narrow_baseline_context
      // puts them back for its own use.
      if (check.target != model::SfCheckTarget::RuntimeExpected) refs.sf_ids.insert(check.sf_id);
    }
  });
  baselines::collect_project_references(json::to_json_value(snapshot.scenario), refs.sf_ids, refs.feature_keys);
  // Case definitions are kept beside the scenario's graph, so each is scanned on its own into the
  // same two sets.
  for (const auto& [instance_id, frozen] : snapshot.cases) {
    baselines::collect_project_references(json::to_json_value(frozen.case_definition), refs.sf_ids, refs.feature_keys);
  }
  return refs;
}

model::ResolvedFeatureContext narrow_feature_context(const model::ResolvedFeatureContext& context,
                                                     const model::PublishedScenarioSnapshot& snapshot) {
  const auto keys = collect_scenario_references(snapshot).feature_keys;
  auto copy = context;
  const auto referenced = [&](const std::string& key) { return keys.contains(key); };
  // One test for both maps keeps values and definitions in step: a key goes from both or stays in
  // both.
  keep_keys_if(copy.values, referenced);
  keep_keys_if(copy.definitions, referenced);
  return copy;
}

model::ResolvedProjectBaselineContext narrow_baseline_context(const model::ResolvedProjectBaselineContext& context,
                                                              const model::PublishedScenarioSnapshot& snapshot) {
  auto refs = collect_scenario_references(snapshot);
  const auto& features = refs.feature_keys;
  auto& sfs = refs.sf_ids;
  for_each_case_call(snapshot, [&](const model::ScenarioNodeKind::CaseCall& call) {
    // Here the target of a check does not matter, so the entries that RuntimeExpected checks name
    // survive the cuts below.
    for (const auto& check : call.sf_checks) sfs.insert(check.sf_id);
  });
  const std::string& variant = context.variant_id;
  const auto is_variant = [&](const std::string& id) { return id == variant; };
  const auto is_feature = [&](const std::string& key) { return features.contains(key); };
  const auto is_sf = [&](const std::string& id) { return sfs.contains(id); };

  auto copy = context;
  auto& baseline = copy.snapshot.baseline;
  // With variants A and B and variant_id A, just A stays in the variant list, in
  // features_by_variant and in the states of each kept sf assignment.
  std::erase_if(baseline.variants, [&](const auto& v) { return !is_variant(v.id); });
  keep_keys_if(baseline.features_by_variant, is_variant);
  for (auto& [id, keys] : baseline.features_by_variant)
    std::erase_if(keys, [&](const std::string& key) { return !is_feature(key); });
  keep_keys_if(baseline.sf_assignments, is_sf);
  for (auto& [id, assignment] : baseline.sf_assignments) keep_keys_if(assignment.states, is_variant);
  keep_keys_if(copy.snapshot.sf_definitions, is_sf);
  keep_keys_if(copy.effective_sf_states, is_sf);
  keep_keys_if(copy.effective_features, is_feature);
  // The review came with the uncut baseline, so the copy gets an empty one marked NotApplicable in
  // place of findings about entries it may no longer hold.
  copy.snapshot.compatibility_review = model::CompatibilityAudit{
      .status = model::CompatibilityEvaluationStatus::NotApplicable,
      .rules = {},
      .findings = {},
      .unevaluated_rule_categories = {},
      .unevaluated_reason = std::nullopt,
      .acknowledged_at = std::nullopt,
  };
  return copy;
}

// Counts uses, not distinct cases: an operation in two nodes, or in two instances of one case,
// counts twice.
std::size_t count_operation_uses(const model::PublishedScenarioSnapshot& snapshot, std::string_view operation_id) {
  std::size_t count = 0;
  for_each_operation(snapshot, [&](const model::OperationSpec& op) {
    if (op.operation_id == operation_id) ++count;
    return true;
  });
  return count;
}

bool has_automatic_operation_steps(const model::PublishedScenarioSnapshot& snapshot) {
  bool found = false;
  for_each_operation(snapshot, [&](const model::OperationSpec& op) {
    // Overwritten at each operation, which is right only because the walk stops at the first true.
    // A manual.task followed by another operation gives false, then true and the end; a scenario
    // without operations stays false.
    found = op.operation_id != "manual.task";
    return !found;
  });
  return found;
}

}  // namespace vessamond::desktop
