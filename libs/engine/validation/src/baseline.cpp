/*
 * Relates a project's market baseline to the SF checks of cases and scenarios, and checks the
 * baseline definition itself. One part works on resolved states: it decides whether a case applies
 * to the project, and lists the SFs a scenario checks that have no effective state. Another part
 * turns a chosen market of the definition into runtime values for SF states and features. The last
 * part walks the definition and gathers its issues without stopping at the first. The functions
 * keep no state between calls and leave their inputs unchanged.
 */
#include "vessamond/validation/baseline.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "graph_rules.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::validation {
namespace {

using model::SfCheckTarget;
using model::SfState;

std::string_view state_label(SfState state) {
  switch (state) {
    case SfState::Supported:
      return "支持";
    case SfState::Unsupported:
      return "明确不支持";
    case SfState::NotApplicable:
      return "不适用";
  }
  // Reached only for a value outside the named enumerators. The switch has no default, so a
  // compiler can warn here when a new state is added.
  return {};
}

// These strings go into the value context as project SF states, while state_label's texts go into
// conclusion details. Changing one here changes what readers of the context see.
std::string_view state_value(SfState state) {
  switch (state) {
    case SfState::Supported:
      return "SUPPORTED";
    case SfState::Unsupported:
      return "UNSUPPORTED";
    case SfState::NotApplicable:
      return "NOT_APPLICABLE";
  }
  return {};
}

std::string_view target_label(SfCheckTarget target) {
  switch (target) {
    case SfCheckTarget::Supported:
      return "支持验证";
    case SfCheckTarget::Unsupported:
      return "关闭验证";
    case SfCheckTarget::RuntimeExpected:
      return "运行时预期验证";
  }
  return {};
}

// A fixed target runs only on its own state: Supported on Supported, Unsupported on Unsupported.
// RuntimeExpected runs on both of these, and nothing runs on NotApplicable.
bool runs(SfState state, SfCheckTarget target) {
  switch (state) {
    case SfState::Supported:
      return target != SfCheckTarget::Unsupported;
    case SfState::Unsupported:
      return target != SfCheckTarget::Supported;
    case SfState::NotApplicable:
      return false;
  }
  return false;
}

// Trimmed, with ASCII letters in lower case.
std::string normalized(std::string_view text) { return ascii_lowercase(trim_white_space(text)); }

}  // namespace

// Has three outcomes: an error when applicability cannot be decided, nullopt when nothing stands
// against running the case, and a NotApplicable conclusion when at least one check does not fit
// the project.
std::expected<std::optional<model::ConclusionRecord>, model::EngineError> evaluate_sf_applicability(
    const std::vector<model::CaseSfCoverage>& checks,
    const std::optional<model::ResolvedProjectBaselineContext>& context) {
  if (checks.empty()) return std::nullopt;
  // Without a baseline, RuntimeExpected checks are let through, but a fixed target needs a state
  // to be compared with, so a single one turns the run into an error.
  if (!context) {
    for (const auto& check : checks) {
      if (check.target != SfCheckTarget::RuntimeExpected) {
        return std::unexpected(model::EngineError::invalid("核例声明了 SF 验证目标，但本次运行没有项目基线"));
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (const auto& check : checks) {
    auto state = context->effective_sf_states.find(check.sf_id);
    // A missing SF ends the evaluation even if mismatches were already collected, so an incomplete
    // baseline yields an error and not a NotApplicable conclusion.
    if (state == context->effective_sf_states.end()) {
      return std::unexpected(
          model::EngineError::invalid(fmt::format("所选项目缺少 SF，或当前市场尚未配置 SF 状态：{}", check.sf_id)));
    }
    // For example, SF-000123-000045 in state Unsupported with target Supported adds a line here.
    // With target RuntimeExpected or Unsupported it adds none.
    if (!runs(state->second, check.target)) {
      lines.push_back(fmt::format("{} 在当前项目中为{}，无需执行{}", check.sf_id, state_label(state->second),
                                  target_label(check.target)));
    }
  }
  // One mismatch makes the whole case not applicable, even if its other checks would run. The
  // details name the mismatches in the order of the checks.
  if (lines.empty()) return std::nullopt;
  return model::ConclusionRecord{.status = model::ConclusionStatus::NotApplicable,
                                 .summary = "核例不适用于当前项目 SF 状态",
                                 .details = fmt::format("{}", fmt::join(lines, "；")),
                                 .actual = std::nullopt,
                                 .expected = std::nullopt,
                                 .failed_node_id = std::nullopt,
                                 .evidence_ids = {},
                                 .execution_path = {}};
}

std::expected<model::ValueContext, model::EngineError> resolve_baseline_variant(
    const model::ProjectBaselineDefinition& baseline, std::string_view variant_id) {
  const bool known = std::any_of(baseline.variants.begin(), baseline.variants.end(),
                                 [&](const auto& variant) { return variant.id == variant_id; });
  if (!known) return std::unexpected(model::EngineError::invalid(fmt::format("项目基线不存在市场 {}", variant_id)));
  model::ValueContext context;
  for (const auto& [sf_id, assignment] : baseline.sf_assignments) {
    auto state = assignment.states.find(variant_id);
    // An SF without a state for this market is left out of the context, which keeps "not
    // configured" distinct from the value NOT_APPLICABLE.
    if (state != assignment.states.end()) {
      context.project_sf_states.emplace(sf_id, model::RuntimeValue::string(std::string(state_value(state->second))));
    }
  }
  auto own = baseline.features_by_variant.find(variant_id);
  // Walks the features of all markets, so that a feature held elsewhere is present here as false.
  // With market A holding x and market B holding y, resolving A gives x = true and y = false.
  for (const auto& [market, keys] : baseline.features_by_variant) {
    for (const auto& key : keys) {
      // The end check covers a market with no feature entry, which holds none. The result depends
      // on this market and the key alone, so a key met under several markets is assigned the same
      // value again.
      const bool held = own != baseline.features_by_variant.end() && own->second.contains(key);
      context.project_features.insert_or_assign(key, model::RuntimeValue::boolean(held));
    }
  }
  return context;
}

std::vector<std::string> missing_baseline_sf_ids(const model::ScenarioDefinition& scenario,
                                                 const model::ResolvedProjectBaselineContext& context) {
  // The set drops SFs checked by several calls and gives the result byte order. Its views point
  // into the scenario, and the result copies them into strings.
  std::set<std::string_view, std::less<>> checked;
  for (const auto& step : scenario.graph.nodes) {
    if (const auto* call = step.kind.get_if<model::ScenarioNodeKind::CaseCall>()) {
      for (const auto& check : call->sf_checks) checked.insert(check.sf_id);
    }
  }
  std::vector<std::string> missing;
  for (const auto sf_id : checked) {
    if (!context.effective_sf_states.contains(sf_id)) missing.emplace_back(sf_id);
  }
  return missing;
}

ValidationIssues validate_project_baseline(const model::ProjectBaselineDefinition& baseline) {
  using detail::add_issue;
  ValidationIssues issues;
  if (is_blank(baseline.name)) add_issue(issues, "name", "项目基线名称不能为空");
  if (is_blank(baseline.market_property)) add_issue(issues, "market_property", "市场识别属性不能为空");
  if (baseline.variants.empty()) add_issue(issues, "variants", "项目基线至少需要一个市场变体");
  std::set<std::string_view, std::less<>> known;
  for (const auto& variant : baseline.variants) known.insert(variant.id);
  // The set holds distinct ids, so fewer ids than variants means that at least two share one. This
  // is reported once, however many repeat.
  if (known.size() < baseline.variants.size()) add_issue(issues, "variants", "市场数据存在冲突，请重新添加市场");

  std::set<std::string, std::less<>> names;
  // Normalised match value -> the market (id, name as written) that claimed it last.
  std::map<std::string, std::pair<std::string_view, std::string_view>, std::less<>> claims;
  for (const auto& variant : baseline.variants) {
    if (is_blank(variant.id)) add_issue(issues, "variants", "市场数据不完整，请重新添加市场");
    if (is_blank(variant.name)) {
      add_issue(issues, "variants", "市场名称不能为空");
    } else if (!names.insert(normalized(variant.name)).second) {
      // Names are compared after normalising, so "EU" and " eu " clash. Blank names never enter
      // the set and are reported as blank, not as duplicates.
      add_issue(issues, "variants", "市场名称不能重复");
    }
    std::set<std::string, std::less<>> taken;
    for (const auto& value : variant.match_values) {
      if (is_blank(value)) continue;
      std::string key = normalized(value);
      // A value repeated within one market, also in another case or with outer spaces, is skipped,
      // so it neither conflicts with itself nor reports a conflict twice.
      if (!taken.insert(key).second) continue;
      const std::pair<std::string_view, std::string_view> claimant{variant.id, variant.name};
      auto [claim, inserted] = claims.try_emplace(std::move(key), claimant);
      if (inserted) continue;
      // The latest market takes over the claim, so the next one is compared with its nearest
      // predecessor. If a, b and c share a value, b is reported against a, and c against b.
      const auto earlier = std::exchange(claim->second, claimant);
      // Variants with the same id raise no conflict here, because the shared id has already been
      // reported above.
      if (earlier.first != variant.id) {
        add_issue(issues, "variants." + variant.id,
                  fmt::format("市场匹配值 {} 同时属于 {} 和 {}", value, earlier.second, variant.name));
      }
    }
  }

  for (const auto& [market, keys] : baseline.features_by_variant) {
    const std::string path = "features_by_variant." + market;
    if (!known.contains(market)) add_issue(issues, path, fmt::format("项目特性引用了不存在的市场：{}", market));
    // Gives one issue per market, no matter how many of its keys are blank.
    if (std::any_of(keys.begin(), keys.end(), [](const std::string& key) { return is_blank(key); })) {
      add_issue(issues, path, "项目特性的内部标识不能为空");
    }
  }

  for (const auto& [key, assignment] : baseline.sf_assignments) {
    const std::string path = "sf_assignments." + key;
    if (!is_valid_sf_id(key)) add_issue(issues, path, fmt::format("SF ID 格式无效：{}", key));
    const bool unknown_market = std::any_of(assignment.states.begin(), assignment.states.end(),
                                            [&](const auto& state) { return !known.contains(state.first); });
    // The SF id is stored twice, as map key and inside the assignment, and the two must agree. A
    // mismatch and a state for an unknown market share this one issue.
    if (assignment.sf_id != key || unknown_market) {
      add_issue(issues, path, fmt::format("SF {} 的市场状态引用无效", key));
    }
  }
  return issues;
}

}  // namespace vessamond::validation
