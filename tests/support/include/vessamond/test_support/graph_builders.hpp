/*
 * Small functions that compose into test graphs: values become references, references become
 * conditions and operation inputs, and these become steps that edges join by id. The make_
 * functions wrap nodes and edges the test has written out, while the chain and two_calls functions
 * also generate ids and edges. Arguments are mostly taken by value and moved into the result, so a
 * builder call can be nested directly in another. No graph is checked here, which lets a test
 * build a broken one on purpose.
 */
#pragma once

// Builders of values, references, conditions, case and scenario graphs and operation steps,
// shared by the validation, engine, operation and desktop tests (their fixture headers bring
// the names into their own namespaces).

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/scenario.hpp"

namespace vessamond::model {
// Readable failure output for values.
inline void PrintTo(const RuntimeValue& value, std::ostream* os) { *os << json::to_json(value); }
}  // namespace vessamond::model

namespace vessamond::test_support {

// ---------------------------------------------------------------- values and references
inline model::RuntimeValue str(std::string s) { return model::RuntimeValue::string(std::move(s)); }
// `d` must be a number that RuntimeValue::number accepts, because its result is dereferenced
// unchecked.
inline model::RuntimeValue num(double d) { return *model::RuntimeValue::number(d); }
inline model::RuntimeValue boolean(bool b) { return model::RuntimeValue::boolean(b); }

// Wraps a literal value as a reference; the other reference builders name something to look up
// instead.
inline model::RuntimeValueRef constant(model::RuntimeValue value) {
  return model::RuntimeValueRef::Constant{std::move(value)};
}
inline model::RuntimeValueRef text(std::string value) {
  return constant(model::RuntimeValue::string(std::move(value)));
}
// The key defaults to "value", so output("s1") means the output "value" of step s1.
inline model::RuntimeValueRef output(std::string node, std::string key = "value") {
  return model::RuntimeValueRef::OperationOutput{std::move(node), std::move(key)};
}
// Builds the same reference as `output`, but makes the caller spell out the key.
inline model::RuntimeValueRef output_ref(std::string node, std::string key) {
  return model::RuntimeValueRef::OperationOutput{std::move(node), std::move(key)};
}
inline model::RuntimeValueRef feature(std::string key) {
  return model::RuntimeValueRef::ProjectFeature{std::move(key)};
}
inline model::RuntimeValueRef sf_state(std::string sf_id) {
  return model::RuntimeValueRef::ProjectSfState{std::move(sf_id)};
}
inline model::RuntimeValueRef variable(std::string key) { return model::RuntimeValueRef::Variable{std::move(key)}; }
// The field is fixed to "status", so conclusion_of("first") refers to the status of that
// instance's conclusion.
inline model::RuntimeValueRef conclusion_of(std::string instance) {
  return model::RuntimeValueRef::CaseConclusion{std::move(instance), "status"};
}

// The right side defaults to the constant "x", so equals(variable("v")) compares the variable v
// with "x".
inline model::RuntimeCondition equals(model::RuntimeValueRef left, model::RuntimeValueRef right = text("x")) {
  return model::RuntimeCondition::Equals{std::move(left), std::move(right)};
}
inline model::RuntimeCondition all_of(std::vector<model::RuntimeCondition> conditions) {
  return model::RuntimeCondition::All{std::move(conditions)};
}

// ---------------------------------------------------------------- operation steps
inline model::OperationSpec operation(std::string id,
                                      std::vector<std::pair<std::string, model::RuntimeValueRef>> inputs) {
  model::OperationSpec spec;
  spec.operation_id = std::move(id);
  spec.version = 1;
  // A key listed twice keeps its last reference. The references are moved out of the by-value
  // list, leaving the caller's own objects alone.
  for (auto& [key, ref] : inputs) spec.inputs.insert_or_assign(key, std::move(ref));
  return spec;
}
inline model::OperationSpec host_shell(std::string command) {
  // Both inputs are constant text, and the target is fixed to "host".
  return operation("shell.execute", {{"target", text("host")}, {"command", text(std::move(command))}});
}
inline model::OperationSpec property_read(std::string name) {
  return operation("system.property.read", {{"name", text(std::move(name))}});
}
inline model::OperationSpec manual_task(std::string instructions) {
  // Sets a task type along with the instructions, whereas the default inputs of the `manual` step
  // hold instructions alone.
  return operation("manual.task",
                   {{"taskType", text("confirmation")}, {"instructions", text(std::move(instructions))}});
}

// ---------------------------------------------------------------- case steps and edges
inline model::CaseNode start(std::string id = "start") { return {std::move(id), "开始", model::CaseNodeKind::Start{}}; }
// The id doubles as the title. Inputs come as a ready map here, unlike the key and reference pairs
// that `operation` takes.
inline model::CaseNode op(std::string id, std::string operation_id = "device.shell",
                          model::RuntimeValueRefMap inputs = {}) {
  model::OperationSpec spec;
  spec.operation_id = std::move(operation_id);
  spec.version = 1;
  spec.inputs = std::move(inputs);
  return {id, id, model::CaseNodeKind::Operation{std::move(spec)}};
}
// Passing `inputs` replaces the default map as a whole, so the instructions must be given again if
// they are still wanted.
inline model::CaseNode manual(std::string id,
                              model::RuntimeValueRefMap inputs = {{"instructions", text("按下电源键")}}) {
  return op(std::move(id), "manual.task", std::move(inputs));
}
// The default expression compares the variable v with "x", for tests where the condition itself
// does not matter.
inline model::CaseNode cond(std::string id, model::RuntimeCondition expression = equals(variable("v"))) {
  return {id, id, model::CaseNodeKind::Condition{std::move(expression)}};
}
inline model::CaseNode wait(std::string id) { return {id, id, model::CaseNodeKind::Wait{100}}; }
inline model::CaseNode end(std::string id = "end") {
  return {id, id, model::CaseNodeKind::Conclusion{model::new_conclusion_spec()}};
}
inline model::CaseNode unresolved(std::string id) { return {id, id, model::CaseNodeKind::Unresolved{"legacy", "?"}}; }

// A plain edge carries no branch value; `yes` and `no` carry true and false, to tell apart the two
// ways out of a condition.
inline model::WorkflowEdge edge(std::string from, std::string to) {
  return {std::move(from), std::move(to), std::nullopt};
}
inline model::WorkflowEdge yes(std::string from, std::string to) { return {std::move(from), std::move(to), true}; }
inline model::WorkflowEdge no(std::string from, std::string to) { return {std::move(from), std::move(to), false}; }

// Stores the graph as given, so the caller supplies the start and end steps. The definition is
// default-constructed apart from its version and graph.
inline model::CaseDefinition make_case(std::vector<model::CaseNode> nodes, std::vector<model::WorkflowEdge> edges) {
  model::CaseDefinition definition;
  definition.version = "1.0.0";
  definition.graph.nodes = std::move(nodes);
  definition.graph.edges = std::move(edges);
  return definition;
}

// Appends `steps` to `nodes`, each entered by an edge from the one before, the first from
// `previous`; returns the id of the last step appended (or `previous`).
template <class Node>
std::string append_in_line(std::vector<Node>& nodes, std::vector<model::WorkflowEdge>& edges, std::vector<Node> steps,
                           std::string previous) {
  // For steps a and b after "start" this adds the edges start -> a and a -> b and returns "b",
  // which the caller can use as the source of the next edge. It works for case and scenario steps
  // alike, needing just an id member.
  for (auto& step : steps) {
    edges.push_back(edge(previous, step.id));
    // The id must be copied before the step is moved into the list.
    previous = step.id;
    nodes.push_back(std::move(step));
  }
  return previous;
}

// A chain start -> s1 -> ... -> sN -> end of operation steps.
inline model::CaseDefinition chain_case(std::size_t steps) {
  // chain_case(2) gives the steps start, s1, s2, end and the edges start -> s1, s1 -> s2, s2 ->
  // end. With 0 steps the single edge is start -> end.
  std::vector<model::CaseNode> nodes{start()};
  std::vector<model::WorkflowEdge> edges;
  std::string previous = "start";
  for (std::size_t i = 1; i <= steps; ++i) {
    std::string id = "s" + std::to_string(i);
    nodes.push_back(op(id));
    edges.push_back(edge(previous, id));
    // The node and the edge already hold their own copies, so the id can be moved.
    previous = std::move(id);
  }
  nodes.push_back(end());
  edges.push_back(edge(previous, "end"));
  return make_case(std::move(nodes), std::move(edges));
}

// A new case named `name`: start -> steps in order -> "end" (PASS).
inline model::CaseDefinition chain_case(std::string name,
                                        std::vector<std::pair<std::string, model::OperationSpec>> steps) {
  // No start step is added here: the first edge leaves "start", which the new definition has to
  // contain already. Step ids should therefore avoid "start" and "end", as edges find their steps
  // by id.
  model::CaseDefinition definition = model::new_case_definition(std::move(name));
  definition.version = "1.0.0";
  std::string previous = "start";
  for (auto& [id, spec] : steps) {
    definition.graph.nodes.push_back({id, id, model::CaseNodeKind::Operation{std::move(spec)}});
    definition.graph.edges.push_back({previous, id, std::nullopt});
    // The id is copied and not moved, but the operation spec above has been moved out of `steps`.
    previous = id;
  }
  definition.graph.nodes.push_back({"end", "结论", model::CaseNodeKind::Conclusion{model::new_conclusion_spec()}});
  // With an empty list `previous` is still "start", so this edge joins start and end directly.
  definition.graph.edges.push_back({previous, "end", std::nullopt});
  return definition;
}

// ---------------------------------------------------------------- scenario steps
inline model::ScenarioNode s_start(std::string id = "start") {
  return {std::move(id), "开始", model::ScenarioNodeKind::Start{}};
}
inline model::ScenarioNode call(std::string id, std::string instance,
                                std::vector<model::CaseSfCoverage> sf_checks = {}) {
  // Leaves case_ref at its default, so a test that needs a particular case sets it afterwards;
  // two_calls_of fills it in.
  model::ScenarioNodeKind::CaseCall kind;
  kind.instance_id = std::move(instance);
  kind.sf_checks = std::move(sf_checks);
  return {id, id, std::move(kind)};
}
inline model::ScenarioNode s_cond(std::string id, model::RuntimeCondition expression) {
  return {id, id, model::ScenarioNodeKind::Condition{std::move(expression)}};
}
inline model::ScenarioNode s_wait(std::string id) { return {id, id, model::ScenarioNodeKind::Wait{10}}; }
// Ends the scenario in the mode that aggregates its cases, with a fresh conclusion spec.
inline model::ScenarioNode s_end(std::string id = "end") {
  return {
      id, id,
      model::ScenarioNodeKind::Conclusion{model::new_conclusion_spec(), model::ScenarioConclusionMode::AggregateCases}};
}

// The scenario counterpart of make_case, except that it sets no version.
inline model::ScenarioDefinition make_scenario(std::vector<model::ScenarioNode> nodes,
                                               std::vector<model::WorkflowEdge> edges) {
  model::ScenarioDefinition scenario;
  scenario.graph.nodes = std::move(nodes);
  scenario.graph.edges = std::move(edges);
  return scenario;
}

// A new scenario named `name` that calls `called` as "first" and then "second" (edges and end
// left to the test).
inline model::ScenarioDefinition two_calls_of(const model::CaseDefinition& called, const std::string& name) {
  model::ScenarioDefinition scenario = model::new_scenario_definition(name);
  for (const std::string id : {"first", "second"}) {
    model::ScenarioNodeKind::CaseCall call;
    // Both calls refer to the same case id and version and differ by instance id, which also
    // serves as step id and title. A reference such as conclusion_of("second") therefore picks out
    // one of the two runs.
    call.case_ref = {called.id, called.version};
    call.instance_id = id;
    scenario.graph.nodes.push_back({id, id, call});
  }
  return scenario;
}

// `two_calls_of` run in a line: start -> first -> second -> an aggregating conclusion "end".
inline model::ScenarioDefinition two_calls_ending(const model::CaseDefinition& called, const std::string& name) {
  model::ScenarioDefinition scenario = two_calls_of(called, name);
  scenario.graph.nodes.push_back({"end", "结论",
                                  model::ScenarioNodeKind::Conclusion{model::new_conclusion_spec(),
                                                                      model::ScenarioConclusionMode::AggregateCases}});
  // Assigned, not appended, so edges the new scenario may already hold are replaced. The first
  // edge expects the new scenario to contain a step "start".
  scenario.graph.edges = {
      {"start", "first", std::nullopt}, {"first", "second", std::nullopt}, {"second", "end", std::nullopt}};
  return scenario;
}

}  // namespace vessamond::test_support
