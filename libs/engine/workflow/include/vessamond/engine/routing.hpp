#pragma once

// Pure helpers of the graph walks: the next step, a conclusion from its spec, and the
// conclusion of a scenario's conclusion step over the case results so far.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/case_result.hpp"
#include "vessamond/model/engine_error.hpp"
#include "vessamond/model/value_context.hpp"

namespace vessamond::engine {

// The `to` of the one edge from `current` that matches `branch` (with a branch wanted, an
// edge without one never matches; with none wanted, edge labels are ignored). Otherwise
// Invalid "步骤 {} 找到 {} 条符合条件的后续连线，应当只有一条".
std::expected<std::string, model::EngineError> select_next_step(const std::vector<model::WorkflowEdge>& edges,
                                                                std::string_view current, std::optional<bool> branch);

// The conclusion step's status and texts, with actual/expected resolved (null when the step
// gives none).
model::ConclusionRecord build_conclusion_record(const model::ConclusionSpec& spec, const model::ValueContext& values,
                                                std::vector<std::string> path);

// Fixed mode, or no concluded case: the step's own conclusion. Aggregate: the worst status of
// the concluded cases (NOT_APPLICABLE ones only when nothing else concluded), with a summary
// that counts them and one detail line per concluded case.
model::ConclusionRecord summarize_case_results(bool aggregate, const model::ConclusionSpec& spec,
                                               const std::vector<model::CaseExecutionRecord>& results,
                                               const model::ValueContext& values, std::vector<std::string> path);

}  // namespace vessamond::engine
