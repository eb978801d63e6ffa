#pragma once

// The walk of one execution's scenario graph from its start step to a conclusion step. Case
// calls run their pinned case (unless the project's SF states make them not applicable),
// conditions branch, waits sleep, and the conclusion step concludes the run. The cancel and
// pause flags are read before every step. A continued run passes over concluded case calls
// and waits it entered before, and resumes the case call that was in progress.
//
// Scenario graphs may hold cycles; a walk that enters more than kScenarioStepLimit steps ends
// with Invalid (kScenarioStepLimit filled into "场景执行超过 {} 步仍未结束，场景图中可能存在无法退出的循环").

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/engine/contracts.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/scenario.hpp"

namespace vessamond::engine {

inline constexpr std::size_t kScenarioStepLimit = 10000;

struct ScenarioRunResult {
  std::vector<model::CaseExecutionRecord> cases;  // in the order each instance was first recorded
  model::ConclusionRecord conclusion;
};

// Every reference must outlive the task.
boost::asio::awaitable<EngineResult<ScenarioRunResult>> run_scenario_graph(
    const EngineContext& context, std::string execution_id, const model::PublishedScenarioSnapshot& scenario,
    model::RuntimeValueMap scenario_inputs, model::RuntimeValueMap device_context,
    const std::optional<model::ResolvedProjectBaselineContext>& project_baseline,
    const std::optional<model::ResolvedFeatureContext>& feature_context, std::optional<std::string> device_serial,
    std::vector<model::CaseExecutionRecord> stored_cases, std::vector<std::string> stored_path);

// One run of an execution: validates the frozen scenario (Invalid with the first issue's
// message, nothing runs), then walks it under the scenario's total time limit, counted from the
// start of the walk; when the limit passes first the walk is dropped where it stands and the
// result is CaseTimeout with the limit. Same arguments as run_scenario_graph.
boost::asio::awaitable<EngineResult<ScenarioRunResult>> run_scenario_execution(
    const EngineContext& context, std::string execution_id, const model::PublishedScenarioSnapshot& scenario,
    model::RuntimeValueMap scenario_inputs, model::RuntimeValueMap device_context,
    const std::optional<model::ResolvedProjectBaselineContext>& project_baseline,
    const std::optional<model::ResolvedFeatureContext>& feature_context, std::optional<std::string> device_serial,
    std::vector<model::CaseExecutionRecord> stored_cases, std::vector<std::string> stored_path);

}  // namespace vessamond::engine
