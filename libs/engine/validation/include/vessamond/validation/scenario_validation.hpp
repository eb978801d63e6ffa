#pragma once

// Validation of test scenarios: the scenario graph on its own, a published snapshot against
// the frozen cases it calls, and the derivation of a scenario's inputs from those cases.

#include <map>
#include <string>

#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::validation {

using FrozenCases = std::map<std::string, model::PublishedCaseSnapshot, std::less<>>;

// Reads only the scenario's graph: structure, case-call instances and SF checks, conditions
// (project data, conclusions of case calls that may not have run), conclusions as last
// steps, dead ends (reported in byte order of the step ids).
ValidationIssues validate_scenario_graph(const model::ScenarioDefinition& scenario);

// validate_scenario_graph's issues, then each case call against its frozen case: the frozen
// case exists, SF checks agree with its coverage, inputs fit its declared inputs, and no two
// calls derive the same scenario input key.
ValidationIssues validate_scenario_snapshot(const model::PublishedScenarioSnapshot& snapshot);

// Replaces the scenario's inputs and, for every case call with a frozen case in `cases`
// (keyed by instance id), its input mapping and SF checks with what the frozen case declares.
// Required inputs without a default become scenario inputs "{instance}__{input}".
void synchronize_scenario_inputs(model::ScenarioDefinition& scenario, const FrozenCases& cases);

}  // namespace vessamond::validation
