#include "vessamond/archive/result_view.hpp"

#include <set>
#include <vector>

#include "vessamond/archive/report_text.hpp"

namespace vessamond::archive {

namespace {

using model::RuntimeValue;
using model::RuntimeValueRef;
using KeySet = std::set<std::string, std::less<>>;

constexpr std::size_t kSummaryLimit = 240;
constexpr std::string_view kCleanupPrefix = "cleanup::";

bool is_structured_or_text(const RuntimeValue& v) {
  using K = RuntimeValue::Kind;
  return v.kind() == K::String || v.kind() == K::List || v.kind() == K::Object;
}

void hide_raw_value(std::optional<RuntimeValue>& v) {
  if (v && is_structured_or_text(*v)) *v = RuntimeValue::undefined();
}

KeySet secret_schema_keys(const model::ValueSchemaMap& inputs) {
  KeySet keys;
  for (const auto& [key, schema] : inputs) {
    if (schema.secret) keys.insert(key);
  }
  return keys;
}

// The case's own secret inputs, and those a case_call binds to a secret scenario input.
KeySet secret_case_keys(const model::ExecutionSnapshot& execution, const model::PublishedCaseSnapshot* published,
                        std::string_view instance_id, const KeySet& secret_scenario_keys) {
  KeySet keys;
  if (published != nullptr) keys = secret_schema_keys(published->case_definition.inputs);
  for (const auto& node : execution.scenario.scenario.graph.nodes) {
    const auto* call = std::get_if<model::ScenarioNodeKind::CaseCall>(&node.kind.value);
    if (call == nullptr || call->instance_id != instance_id) continue;
    for (const auto& [name, ref] : call->inputs) {
      const auto* input = std::get_if<RuntimeValueRef::ScenarioInput>(&ref.value);
      if (input != nullptr && secret_scenario_keys.contains(input->key)) keys.insert(name);
    }
  }
  return keys;
}

// The input bindings of the operation that produced `node_id`, or none.
const model::RuntimeValueRefMap* operation_bindings(const model::PublishedCaseSnapshot& published,
                                                    std::string_view node_id) {
  for (const auto& node : published.case_definition.graph.nodes) {
    if (node.id != node_id) continue;
    if (const auto* op = node.kind.get_if<model::CaseNodeKind::Operation>()) return &op->operation.inputs;
  }
  if (node_id.starts_with(kCleanupPrefix)) {
    const std::string_view step_id = node_id.substr(kCleanupPrefix.size());
    for (const auto& step : published.case_definition.cleanup) {
      if (step.id == step_id) return &step.operation.inputs;
    }
  }
  return nullptr;
}

bool sensitive_binding(const RuntimeValueRef& ref, const KeySet& scenario_keys, const KeySet& case_keys) {
  if (const auto* s = std::get_if<RuntimeValueRef::ScenarioInput>(&ref.value)) return scenario_keys.contains(s->key);
  if (const auto* c = std::get_if<RuntimeValueRef::CaseInput>(&ref.value)) return case_keys.contains(c->key);
  return false;
}

void redact_conclusion(model::ConclusionRecord& conclusion, const std::vector<std::string>& sensitive) {
  conclusion.summary = redact_sensitive_values(conclusion.summary, sensitive);
  conclusion.details = redact_sensitive_values(conclusion.details, sensitive);
}

}  // namespace

std::string operation_summary(const model::OperationResult& result) {
  std::string source;
  if (result.stdout_text) {
    source = *result.stdout_text;
  } else if (result.stderr_text) {
    source = *result.stderr_text;
  } else if (!result.value.is_undefined()) {
    model::write_runtime_value_json(result.value, source);
  }
  return collapse_and_shorten(source, kSummaryLimit);
}

model::ExecutionSnapshot build_execution_result_view(const model::ExecutionSnapshot& execution) {
  model::ExecutionSnapshot view = execution;
  const KeySet secret_scenario_keys = secret_schema_keys(view.scenario.scenario.inputs);

  std::vector<std::string> sensitive;
  for (auto& [key, value] : view.scenario_inputs) {
    if (!secret_scenario_keys.contains(key)) continue;
    if (const std::string* text = value.if_string(); text != nullptr && !text->empty()) sensitive.push_back(*text);
    value = RuntimeValue::undefined();
  }

  for (auto& record : view.cases) {
    auto found = view.scenario.cases.find(record.instance_id);
    const model::PublishedCaseSnapshot* published = found == view.scenario.cases.end() ? nullptr : &found->second;
    const KeySet secret_case = secret_case_keys(view, published, record.instance_id, secret_scenario_keys);

    for (auto& [key, value] : record.outputs) {
      if (is_structured_or_text(value)) value = RuntimeValue::undefined();
    }
    if (record.conclusion) {
      hide_raw_value(record.conclusion->actual);
      hide_raw_value(record.conclusion->expected);
    }
    for (auto& op : record.operations) {
      const model::RuntimeValueRefMap* bindings = published ? operation_bindings(*published, op.node_id) : nullptr;
      if (bindings != nullptr) {
        for (const auto& [name, ref] : *bindings) {
          if (!sensitive_binding(ref, secret_scenario_keys, secret_case)) continue;
          auto input = op.resolved_inputs.find(name);
          if (input == op.resolved_inputs.end()) continue;
          if (const std::string* text = input->second.if_string(); text != nullptr && !text->empty())
            sensitive.push_back(*text);
          input->second = RuntimeValue::undefined();
        }
      }
      auto& result = op.result;
      if (result.display_summary.empty()) result.display_summary = operation_summary(result);
      result.display_summary = redact_sensitive_values(result.display_summary, sensitive);
      // The view keeps error texts, which may quote an input: redacted like the summary.
      if (result.error) result.error->message = redact_sensitive_values(result.error->message, sensitive);
      result.value = RuntimeValue::undefined();
      result.outputs.clear();
      result.stdout_text.reset();
      result.stderr_text.reset();
    }
    if (record.conclusion) redact_conclusion(*record.conclusion, sensitive);
    for (auto& text : record.cleanup_errors) text = redact_sensitive_values(text, sensitive);
  }

  if (view.conclusion) {
    redact_conclusion(*view.conclusion, sensitive);
    hide_raw_value(view.conclusion->actual);
    hide_raw_value(view.conclusion->expected);
  }
  return view;
}

}  // namespace vessamond::archive
