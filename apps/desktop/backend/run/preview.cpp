/*
 * Turns a scenario and the user's choices into a RunPlan that a later start is checked against. A
 * single case is first wrapped as a small scenario, so direct case runs and scenario runs go
 * through the same planning. build_run_preview loads the feature library, looks for ADB, resolves
 * the market of the chosen baseline, derives the feature values, evaluates the compatibility rules
 * and finally hashes the facts. The order matters: the market context is filled from the feature
 * library, and both the feature context and the audit depend on whether a market was resolved.
 */
#include "vessamond/desktop/run/preview.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/baselines/market.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/desktop/run/narrowing.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/validation/baseline.hpp"
#include "vessamond/validation/compatibility.hpp"

namespace vessamond::desktop {

// Wraps one case as start, case call and conclusion. execute_case calls this again with the frozen
// case and compares the outcome with the previewed scenario, so the result must depend on the
// arguments alone: a clock value or random id here could make starts look stale.
model::PublishedScenarioSnapshot build_direct_case_scenario(model::PublishedCaseSnapshot snapshot,
                                                            const model::RuntimeValueRefMap& bindings,
                                                            bool include_sf_checks) {
  // This reference points into snapshot, so snapshot may be moved only after the last use of
  // definition.
  const model::CaseDefinition& definition = snapshot.case_definition;
  model::ScenarioDefinition scenario;
  scenario.schema_version = model::kScenarioSchemaVersion;
  scenario.id = definition.id;
  scenario.name = fmt::format("{} · 单 Case 验证", definition.name);
  scenario.description = "直接验证单个 Case，不创建测试场景资产";
  scenario.version = definition.version;

  model::ScenarioNodeKind::CaseCall call;
  call.case_ref = model::CaseVersionRef{definition.id, definition.version};
  call.instance_id = std::string(kDirectCaseInstanceId);
  // Splits the inputs in two. A bound input passes its binding to the call; an unbound one is also
  // declared on the scenario under the same key and forwarded from there. With inputs a and b and
  // a binding for a, the scenario declares only b, while the call receives both. Bindings for keys
  // the case does not declare are ignored here; execute_case rejects them.
  for (const auto& [key, schema] : definition.inputs) {
    if (const auto bound = bindings.find(key); bound != bindings.end()) {
      call.inputs.emplace(key, bound->second);
    } else {
      scenario.inputs.emplace(key, schema);
      call.inputs.emplace(key, model::RuntimeValueRef(model::RuntimeValueRef::ScenarioInput{key}));
    }
  }
  if (include_sf_checks) call.sf_checks = definition.sf_coverage;

  model::ScenarioNodeKind::Conclusion conclusion;
  conclusion.conclusion.status = model::ConclusionStatus::Pass;
  conclusion.conclusion.summary = "Case 验证完成";
  conclusion.mode = model::ScenarioConclusionMode::AggregateCases;

  auto& graph = scenario.graph;
  // start_confirmed_run places the cursor of a new execution on "start", so this id has to stay in
  // step with it.
  graph.nodes.push_back(model::ScenarioNode{"start", "开始", model::ScenarioNodeKind::Start{}});
  graph.nodes.push_back(model::ScenarioNode{std::string(kDirectCaseInstanceId), definition.name, std::move(call)});
  graph.nodes.push_back(model::ScenarioNode{"complete", "汇总 Case 结论", std::move(conclusion)});
  graph.edges.push_back(model::WorkflowEdge{"start", std::string(kDirectCaseInstanceId), std::nullopt});
  graph.edges.push_back(model::WorkflowEdge{std::string(kDirectCaseInstanceId), "complete", std::nullopt});
  scenario.tags = {std::string(kDirectCaseValidationTag)};

  model::PublishedScenarioSnapshot result;
  result.schema_version = model::kScenarioSchemaVersion;
  result.published_at = snapshot.published_at;
  result.scenario = std::move(scenario);
  // Moved last because definition refers into snapshot. The map key equals the instance_id of the
  // call, which ties the node to its case.
  result.cases.emplace(std::string(kDirectCaseInstanceId), std::move(snapshot));
  return result;
}

namespace {

// Folds only A to Z, so "CN" equals "cn" while bytes outside that range must match exactly. The
// size test comes first because this form of std::equal would read past the end of a shorter b.
bool equal_ascii_folded(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

CommandError market_unreadable(std::string_view property) {
  return command_error_with_message("market_detection", fmt::format("无法读取 {}，请选择市场后重试", property), false);
}

// Builds the context for one chosen variant. An empty detected value means the user picked the
// market by hand.
model::ResolvedProjectBaselineContext resolved_context(const model::PublishedProjectBaselineSnapshot& baseline,
                                                       const model::ProjectVariantDefinition& variant,
                                                       std::optional<std::string> detected,
                                                       const validation::ProjectFeatureMap& features) {
  model::ResolvedProjectBaselineContext context;
  context.snapshot = baseline;
  context.variant_id = variant.id;
  context.variant_name = variant.name;
  context.market_property = baseline.baseline.market_property;
  // Has to be read before detected is moved from. run_preflight reads the device property again
  // only when the source is Detected.
  context.selection_source =
      detected ? model::VariantSelectionSource::Detected : model::VariantSelectionSource::ManualOverride;
  context.detected_value = std::move(detected);
  const auto& by_variant = baseline.baseline.features_by_variant;
  const auto variant_features = by_variant.find(variant.id);
  // Gives each library feature an explicit true or false. With library features a and b and a
  // variant that lists only a, the result is a=true, b=false; a variant without an entry gets
  // false throughout. Keys listed by the baseline but absent from the library are not carried
  // over.
  for (const auto& [key, spec] : features) {
    context.effective_features[key] = variant_features != by_variant.end() && variant_features->second.contains(key);
  }
  // An SF without a state for this variant is left out instead of getting a default.
  for (const auto& [sf_id, assignment] : baseline.baseline.sf_assignments) {
    if (const auto state = assignment.states.find(variant.id); state != assignment.states.end()) {
      context.effective_sf_states.emplace(sf_id, state->second);
    }
  }
  return context;
}

// A manual market wins over the device, and no property is read then. The parameters are
// references held across a suspension, so the caller must keep them alive until the awaited call
// ends, as build_run_preview does.
boost::asio::awaitable<CommandResult<model::ResolvedProjectBaselineContext>> resolve_market(
    const model::PublishedProjectBaselineSnapshot& baseline, const std::optional<std::string>& device_serial,
    const std::optional<std::string>& market_override, const std::optional<adb::AdbClient>& client,
    const validation::ProjectFeatureMap& features) {
  const auto& definition = baseline.baseline;
  const std::string& property = definition.market_property;
  if (market_override) {
    for (const auto& variant : definition.variants) {
      if (equal_ascii_folded(variant.id, *market_override)) {
        co_return resolved_context(baseline, variant, std::nullopt, features);
      }
    }
    // An override that names no variant ends here; it does not fall back to reading the device.
    co_return std::unexpected(
        command_error_with_message("market_override", fmt::format("项目基线不存在市场 {}", *market_override), false));
  }
  if (!device_serial || !client) co_return std::unexpected(market_unreadable(property));
  std::string serial = *device_serial;
  std::string name = property;
  auto read = co_await adb::adb_getprop(*client, std::move(serial), std::move(name));
  if (!read) co_return std::unexpected(command_error_with_message("market_detection", read.error().message(), true));
  if (read->empty()) co_return std::unexpected(market_unreadable(property));
  const auto matching = baselines::variants_matching_market_value(definition.variants, *read);
  // Exactly one variant has to match. Zero matches and several matches are both refused, so an
  // ambiguous value is not settled by the order of the variants.
  if (matching.size() != 1) {
    co_return std::unexpected(command_error_with_message(
        "market_detection", fmt::format("{}={} 无法唯一匹配项目市场，请手动选择", property, *read), false));
  }
  co_return resolved_context(baseline, *matching.front(), *read, features);
}

model::CompatibilityAudit empty_audit() {
  model::CompatibilityAudit audit;
  audit.status = model::CompatibilityEvaluationStatus::NotApplicable;
  return audit;
}

}  // namespace

// Expected problems come back as errors, but two are tolerated: ADB not being found, and a market
// that cannot be resolved when the scenario references no SF.
boost::asio::awaitable<CommandResult<RunPlan>> build_run_preview(RunPreviewInputs inputs) {
  const auto refs = collect_scenario_references(inputs.scenario);
  auto feature_list = command_result_from_store(store::list_project_features(inputs.store));
  if (!feature_list) co_return std::unexpected(std::move(feature_list.error()));
  validation::ProjectFeatureMap features;
  for (auto& feature : *feature_list) {
    // The key is copied out first because the feature itself is moved into the map in the same
    // call.
    std::string key = feature.key;
    features.insert_or_assign(std::move(key), std::move(feature));
  }
  // Also guards the features.at(key) lookup further down, which would throw for an unknown key.
  for (const auto& key : refs.feature_keys) {
    if (!features.contains(key)) {
      co_return std::unexpected(
          command_error_with_message("feature_missing", fmt::format("核例引用的项目特性不存在：{}", key), false));
    }
  }

  // Stays empty when ADB is not found. A manual market can still be planned without it, and
  // run_preflight searches again before the start.
  std::optional<adb::AdbClient> client;
  if (inputs.device_serial) {
    const auto found = co_await adb::discover_adb();
    if (found.selected) {
      auto made = adb::new_adb_client(found.selected->path, inputs.blocking);
      if (made) client = std::move(*made);
    }
  }

  std::optional<model::ResolvedProjectBaselineContext> project_baseline;
  if (!inputs.baseline) {
    if (!refs.sf_ids.empty()) {
      co_return std::unexpected(
          command_error_new("baseline_required", "该测试依赖项目 SF 状态，必须选择项目并确定市场", false));
    }
  } else {
    auto resolved =
        co_await resolve_market(*inputs.baseline, inputs.device_serial, inputs.market_override, client, features);
    // Without SF references the resolution error is dropped and project_baseline stays empty, so
    // referenced features then need manual confirmation.
    if (resolved) {
      project_baseline = std::move(*resolved);
    } else if (!refs.sf_ids.empty()) {
      co_return std::unexpected(std::move(resolved.error()));
    }
  }
  if (project_baseline) {
    const auto missing = validation::missing_baseline_sf_ids(inputs.scenario.scenario, *project_baseline);
    if (!missing.empty()) {
      co_return std::unexpected(command_error_with_message(
          "baseline_missing_sf",
          fmt::format("所选项目缺少 SF，或当前市场尚未配置 SF 状态：{}", fmt::join(missing, "、")), false));
    }
  }

  RunPlan plan;
  plan.required_feature_keys.assign(refs.feature_keys.begin(), refs.feature_keys.end());
  model::FeatureValueMap manual_values;
  // Keeps manual values only for referenced features. With references a and b, manual values for a
  // and c and no resolved market, manual_values holds a and b is reported missing. With a resolved
  // market nothing is missing, because the baseline supplies the values.
  for (const auto& key : refs.feature_keys) {
    if (const auto it = inputs.manual_feature_values.find(key); it != inputs.manual_feature_values.end()) {
      manual_values.emplace(key, it->second);
    } else if (!project_baseline) {
      plan.missing_feature_keys.push_back(key);
    }
  }
  const std::string now = now_rfc3339();

  // The baseline decides the values here: manual values do not override them, though they still
  // enter the plan hash.
  if (project_baseline) {
    model::ResolvedFeatureContext context;
    context.source = model::FeatureContextSource::ProjectMarket;
    context.values = project_baseline->effective_features;
    context.definitions = features;
    context.project_baseline_id = inputs.baseline->baseline.id;
    context.project_baseline_version = inputs.baseline->baseline.version;
    context.variant_id = project_baseline->variant_id;
    context.variant_name = project_baseline->variant_name;
    plan.feature_context = std::move(context);
  } else if (!refs.feature_keys.empty()) {
    model::ResolvedFeatureContext context;
    context.source = model::FeatureContextSource::ManualConfirmation;
    context.values = manual_values;
    for (const auto& key : refs.feature_keys) context.definitions.emplace(key, features.at(key));
    // The baseline was chosen but its market is unresolved, so its id and version are recorded
    // while the variant stays unset.
    if (inputs.baseline) {
      context.project_baseline_id = inputs.baseline->baseline.id;
      context.project_baseline_version = inputs.baseline->baseline.version;
    }
    if (plan.missing_feature_keys.empty()) context.confirmed_at = now;
    plan.feature_context = std::move(context);
  }

  // Definitions and rules are loaded even if no audit will be made, because the plan hash takes
  // them as well.
  auto sf_list = whole_sf_library(inputs.store);
  if (!sf_list) co_return std::unexpected(std::move(sf_list.error()));
  model::StoredSfDefinitionMap sf_definitions;
  for (auto& definition : *sf_list) {
    std::string id = definition.sf_id;
    sf_definitions.insert_or_assign(std::move(id), std::move(definition));
  }
  auto rules = whole_compatibility_rules(inputs.store);
  if (!rules) co_return std::unexpected(std::move(rules.error()));

  if (!plan.feature_context) {
    plan.compatibility_audit = empty_audit();
  } else {
    // Left empty for manually confirmed features, which keeps "no market known" distinct from a
    // market with no SF states.
    std::optional<model::SfStateMap> sf_states;
    std::optional<validation::CompatibilityMarket> market;
    if (project_baseline) {
      sf_states = project_baseline->effective_sf_states;
      market = validation::CompatibilityMarket{project_baseline->variant_id, project_baseline->variant_name};
    }
    plan.compatibility_audit = validation::evaluate_compatibility_rules(*rules, plan.feature_context->values, sf_states,
                                                                        sf_definitions, features, market, now);
    // Findings based on incomplete values are discarded. The start still cannot slip through,
    // since start_confirmed_run refuses missing features before it looks at findings.
    if (!plan.missing_feature_keys.empty()) {
      plan.compatibility_audit.status = model::CompatibilityEvaluationStatus::Partial;
      plan.compatibility_audit.unevaluated_reason = "请先确认本次运行引用的全部项目特性";
      plan.compatibility_audit.findings.clear();
    }
  }

  // The initializers are positional and must follow the field order. Hash before the moves below,
  // while project_baseline still holds its value. Neither now nor the request id is among the
  // facts, so they do not affect the hash.
  const RunPreflightFacts facts{inputs.scenario,        inputs.baseline, project_baseline, inputs.device_serial,
                                inputs.market_override, manual_values,   *rules,           features,
                                sf_definitions};
  plan.plan_hash = run_plan_hash(facts);
  plan.request_id = Uuid::new_v4();
  plan.project_baseline = std::move(project_baseline);
  plan.adb_client = std::move(client);
  co_return plan;
}

}  // namespace vessamond::desktop
