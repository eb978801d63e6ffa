#pragma once

// A run's project baseline: whether a case call applies to the project's SF states, the
// values of one market variant, the SFs a scenario checks that the baseline lacks, and the
// validation of a baseline definition.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/case_result.hpp"
#include "vessamond/model/engine_error.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/value_context.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::validation {

// None: the case call runs. A NOT_APPLICABLE conclusion: a check's target makes no sense for
// the project's state of its SF. Invalid: checks without a baseline, or an SF the baseline
// has no state for.
std::expected<std::optional<model::ConclusionRecord>, model::EngineError> evaluate_sf_applicability(
    const std::vector<model::CaseSfCoverage>& checks,
    const std::optional<model::ResolvedProjectBaselineContext>& context);

// A ValueContext holding only project_sf_states ("SUPPORTED", "UNSUPPORTED",
// "NOT_APPLICABLE") and project_features (every key any market lists; true for this market's).
// Invalid "项目基线不存在市场 {}" for an unknown market id.
std::expected<model::ValueContext, model::EngineError> resolve_baseline_variant(
    const model::ProjectBaselineDefinition& baseline, std::string_view variant_id);

// SF ids of the scenario's case-call checks without an effective state, in byte order, once.
std::vector<std::string> missing_baseline_sf_ids(const model::ScenarioDefinition& scenario,
                                                 const model::ResolvedProjectBaselineContext& context);

ValidationIssues validate_project_baseline(const model::ProjectBaselineDefinition& baseline);

}  // namespace vessamond::validation
