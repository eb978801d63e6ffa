/*
 * Builds in memory a finished execution whose secret values turn up in many places: resolved
 * inputs, captured output, an error, cleanup errors and conclusions. secret_execution() starts
 * from a sample snapshot and replaces its scenario, its published case and its record, so that the
 * bindings in the definition and the values in the record belong together. attempt() supplies the
 * successful step records, and has() is the text search the tests use on rendered pages. Tests
 * take the returned snapshot by value and change it freely, since nothing is shared between calls.
 */
#pragma once

// A small execution with secret inputs, for the result view and the report pages.

#include <string>

#include "vessamond/model/execution.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"

namespace vessamond::archive::testing {

using model::RuntimeValue;
using model::RuntimeValueRef;

inline bool has(const std::string& html, std::string_view part) { return html.find(part) != std::string::npos; }

// secret_execution() repeats both values as plain literals in its output, error and conclusion
// texts. Changing a constant alone would leave those texts without the secret that the inputs
// declare.
inline constexpr std::string_view kToken = "tok-s3cr3t";
inline constexpr std::string_view kPassword = "pa55word";

// With `false` the same schema describes an open input. The type Any lets one helper serve strings
// as well as the number "pin".
inline model::ValueSchema secret_schema(bool secret = true) {
  model::ValueSchema s;
  s.value_type = model::ValueType::Any;
  s.secret = secret;
  return s;
}

// The times and the duration agree: from 00:00:01 to 00:00:02.500 is 1500 ms. The case is always
// "case-a", so a record for another case must have its owner set afterwards.
inline model::OperationExecutionRecord attempt(std::string node_id, std::string operation_id,
                                               std::uint32_t number = 1) {
  model::OperationExecutionRecord op;
  op.case_instance_id = "case-a";
  op.node_id = std::move(node_id);
  op.operation_id = std::move(operation_id);
  op.attempt = number;
  op.result.success = true;
  op.result.duration_ms = 1500;
  op.result.started_at = "2026-01-01T00:00:01+00:00";
  op.result.completed_at = "2026-01-01T00:00:02.500+00:00";
  return op;
}

// Scenario input "token" (secret), "pin" (secret number), "plain"; case "case-a" with the
// secret input "password", an operation node "op" binding auth <- token, pw <- password,
// name <- plain, and a cleanup step "reset"; the case_call binds "bound" <- token.
inline model::ExecutionSnapshot secret_execution() {
  model::ExecutionSnapshot e = model::testing::sample_execution("2026-01-01T00:00:00+00:00");
  e.scenario.scenario.inputs = {{"token", secret_schema()}, {"pin", secret_schema()}, {"plain", secret_schema(false)}};
  e.scenario_inputs.clear();
  e.scenario_inputs.insert_or_assign("token", RuntimeValue::string(std::string(kToken)));
  // number() returns a wrapper that has to be dereferenced, unlike string(), which gives the value
  // directly.
  e.scenario_inputs.insert_or_assign("pin", *RuntimeValue::number(1234));
  e.scenario_inputs.insert_or_assign("plain", RuntimeValue::string("visible"));

  model::ScenarioNode call;
  call.id = "call-a";
  call.title = "调用";
  model::ScenarioNodeKind::CaseCall kind;
  kind.instance_id = "case-a";
  // The secret reaches the case under another name: "bound" takes the scenario's secret "token",
  // while the case's own schema for "bound" says it is not secret. Only following this binding
  // shows that the value is sensitive.
  kind.inputs.insert_or_assign("bound", RuntimeValueRef(RuntimeValueRef::ScenarioInput{"token"}));
  call.kind = kind;
  e.scenario.scenario.graph.nodes = {call};

  model::PublishedCaseSnapshot published;
  published.schema_version = 18;
  published.case_definition = model::new_case_definition("登录检查");
  published.case_definition.description = "检查登录流程";
  published.case_definition.inputs = {{"password", secret_schema()}, {"bound", secret_schema(false)}};
  model::OperationSpec spec;
  spec.operation_id = "device.shell";
  spec.inputs.insert_or_assign("auth", RuntimeValueRef(RuntimeValueRef::ScenarioInput{"token"}));
  spec.inputs.insert_or_assign("pw", RuntimeValueRef(RuntimeValueRef::CaseInput{"password"}));
  // The second link of that chain: "via" reads the case input "bound", which the call fills from
  // "token". "name" below reads an open input and serves as the contrast.
  spec.inputs.insert_or_assign("via", RuntimeValueRef(RuntimeValueRef::CaseInput{"bound"}));
  spec.inputs.insert_or_assign("name", RuntimeValueRef(RuntimeValueRef::ScenarioInput{"plain"}));
  model::CaseNode node;
  node.id = "op";
  node.title = "执行命令";
  node.kind = model::CaseNodeKind::Operation{spec};
  published.case_definition.graph.nodes.push_back(node);
  model::CleanupStep cleanup;
  cleanup.id = "reset";
  cleanup.title = "恢复设置";
  cleanup.operation = spec;
  published.case_definition.cleanup.push_back(cleanup);
  // emplace() does not overwrite an existing key, so the sample's cases are removed first to make
  // sure that this definition is the one stored.
  e.scenario.cases.clear();
  e.scenario.cases.emplace("case-a", published);

  model::CaseExecutionRecord record = model::testing::sample_case("case-a");
  record.operations.clear();
  auto op = attempt("op", "device.shell");
  op.resolved_inputs.insert_or_assign("auth", RuntimeValue::string(std::string(kToken)));
  op.resolved_inputs.insert_or_assign("pw", RuntimeValue::string(std::string(kPassword)));
  // Deliberately not the token's text. Where "bound-value" shows up it can only have come from
  // "via" or the cleanup error, so it can be traced apart from the token.
  op.resolved_inputs.insert_or_assign("via", RuntimeValue::string("bound-value"));
  op.resolved_inputs.insert_or_assign("name", RuntimeValue::string("visible"));
  // The line break and the uneven spaces make it visible whether a reader of this text keeps its
  // layout.
  op.result.stdout_text = "logged in with pa55word\n  as   tok-s3cr3t";
  op.result.value = RuntimeValue::string("raw");
  op.result.outputs.insert_or_assign("k", RuntimeValue::string("v"));
  op.result.error = model::OperationError{"e", "failed for pa55word", false};
  record.operations.push_back(op);
  record.cleanup_errors = {"cleanup saw bound-value"};
  record.conclusion->summary = "token tok-s3cr3t used";
  record.conclusion->details = "password pa55word";
  record.conclusion->actual = RuntimeValue::string("raw actual");
  record.conclusion->expected = *RuntimeValue::number(3);
  e.cases = {record};
  e.conclusion = model::testing::sample_conclusion();
  e.conclusion->summary = "整体 pa55word";
  e.conclusion->actual = RuntimeValue::list({});
  e.pending_manual_task.reset();
  return e;
}

}  // namespace vessamond::archive::testing
