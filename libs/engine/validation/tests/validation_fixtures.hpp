#pragma once

// Small builders for the graphs and records the validation tests check.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::validation {

inline void PrintTo(const ValidationIssue& issue, std::ostream* out) {
  *out << "{\"" << issue.path << "\", \"" << issue.message << "\"}";
}

namespace testing {

using model::CaseNode;
using model::CaseNodeKind;
using model::RuntimeCondition;
using model::RuntimeValue;
using model::RuntimeValueRef;
using model::WorkflowEdge;

// ---------------------------------------------------------------- references and conditions
inline RuntimeValueRef constant(RuntimeValue value) { return RuntimeValueRef::Constant{std::move(value)}; }
inline RuntimeValueRef text(std::string value) { return constant(RuntimeValue::string(std::move(value))); }
inline RuntimeValueRef output(std::string node, std::string key = "value") {
  return RuntimeValueRef::OperationOutput{std::move(node), std::move(key)};
}
inline RuntimeValueRef feature(std::string key) { return RuntimeValueRef::ProjectFeature{std::move(key)}; }
inline RuntimeValueRef sf_state(std::string sf_id) { return RuntimeValueRef::ProjectSfState{std::move(sf_id)}; }
inline RuntimeValueRef variable(std::string key) { return RuntimeValueRef::Variable{std::move(key)}; }
inline RuntimeValueRef conclusion_of(std::string instance) {
  return RuntimeValueRef::CaseConclusion{std::move(instance), "status"};
}

inline RuntimeCondition equals(RuntimeValueRef left, RuntimeValueRef right = text("x")) {
  return RuntimeCondition::Equals{std::move(left), std::move(right)};
}
inline RuntimeCondition all_of(std::vector<RuntimeCondition> conditions) {
  return RuntimeCondition::All{std::move(conditions)};
}

// ---------------------------------------------------------------- case steps and edges
inline CaseNode start(std::string id = "start") { return {std::move(id), "开始", CaseNodeKind::Start{}}; }
inline CaseNode op(std::string id, std::string operation_id = "device.shell", model::RuntimeValueRefMap inputs = {}) {
  model::OperationSpec spec;
  spec.operation_id = std::move(operation_id);
  spec.version = 1;
  spec.inputs = std::move(inputs);
  return {id, id, CaseNodeKind::Operation{std::move(spec)}};
}
inline CaseNode manual(std::string id, model::RuntimeValueRefMap inputs = {{"instructions", text("按下电源键")}}) {
  return op(std::move(id), "manual.task", std::move(inputs));
}
inline CaseNode cond(std::string id, RuntimeCondition expression = equals(variable("v"))) {
  return {id, id, CaseNodeKind::Condition{std::move(expression)}};
}
inline CaseNode wait(std::string id) { return {id, id, CaseNodeKind::Wait{100}}; }
inline CaseNode end(std::string id = "end") { return {id, id, CaseNodeKind::Conclusion{model::new_conclusion_spec()}}; }
inline CaseNode unresolved(std::string id) { return {id, id, CaseNodeKind::Unresolved{"legacy", "?"}}; }

inline WorkflowEdge edge(std::string from, std::string to) { return {std::move(from), std::move(to), std::nullopt}; }
inline WorkflowEdge yes(std::string from, std::string to) { return {std::move(from), std::move(to), true}; }
inline WorkflowEdge no(std::string from, std::string to) { return {std::move(from), std::move(to), false}; }

inline model::CaseDefinition make_case(std::vector<CaseNode> nodes, std::vector<WorkflowEdge> edges) {
  model::CaseDefinition definition;
  definition.version = "1.0.0";
  definition.graph.nodes = std::move(nodes);
  definition.graph.edges = std::move(edges);
  return definition;
}

inline std::string at(std::string_view id, std::string_view suffix = {}) {
  return "graph.nodes." + std::string(id) + std::string(suffix);
}

// Appends `steps` to `nodes`, each entered by an edge from the one before, the first from
// `previous`; returns the id of the last step appended (or `previous`).
template <class Node>
std::string append_in_line(std::vector<Node>& nodes, std::vector<WorkflowEdge>& edges, std::vector<Node> steps,
                           std::string previous) {
  for (auto& step : steps) {
    edges.push_back(edge(previous, step.id));
    previous = step.id;
    nodes.push_back(std::move(step));
  }
  return previous;
}

// A chain start -> s1 -> ... -> sN -> end of operation steps.
inline model::CaseDefinition chain_case(std::size_t steps) {
  std::vector<CaseNode> nodes{start()};
  std::vector<WorkflowEdge> edges;
  std::string previous = "start";
  for (std::size_t i = 1; i <= steps; ++i) {
    std::string id = "s" + std::to_string(i);
    nodes.push_back(op(id));
    edges.push_back(edge(previous, id));
    previous = std::move(id);
  }
  nodes.push_back(end());
  edges.push_back(edge(previous, "end"));
  return make_case(std::move(nodes), std::move(edges));
}

// ---------------------------------------------------------------- scenario steps
using model::ScenarioNode;
using model::ScenarioNodeKind;

inline ScenarioNode s_start(std::string id = "start") { return {std::move(id), "开始", ScenarioNodeKind::Start{}}; }
inline ScenarioNode call(std::string id, std::string instance, std::vector<model::CaseSfCoverage> sf_checks = {}) {
  ScenarioNodeKind::CaseCall kind;
  kind.instance_id = std::move(instance);
  kind.sf_checks = std::move(sf_checks);
  return {id, id, std::move(kind)};
}
inline ScenarioNode s_cond(std::string id, RuntimeCondition expression) {
  return {id, id, ScenarioNodeKind::Condition{std::move(expression)}};
}
inline ScenarioNode s_wait(std::string id) { return {id, id, ScenarioNodeKind::Wait{10}}; }
inline ScenarioNode s_end(std::string id = "end") {
  return {id, id, ScenarioNodeKind::Conclusion{model::new_conclusion_spec(), model::ScenarioConclusionMode::AggregateCases}};
}

inline model::ScenarioDefinition make_scenario(std::vector<ScenarioNode> nodes, std::vector<WorkflowEdge> edges) {
  model::ScenarioDefinition scenario;
  scenario.graph.nodes = std::move(nodes);
  scenario.graph.edges = std::move(edges);
  return scenario;
}

// ---------------------------------------------------------------- tables
struct IssueRow {
  std::string rule;
  model::CaseDefinition definition;
  ValidationIssues expected;
};

}  // namespace testing
}  // namespace vessamond::validation
