#include "vessamond/archive/result_view.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vessamond/archive/report_text.hpp"

namespace vessamond::archive {

namespace {

using model::RuntimeValue;
using model::RuntimeValueRef;
using KeySet = std::set<std::string, std::less<>>;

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

// The input bindings of a case's operations by the node id they produce: the first operation
// node of that id, else the first cleanup step named after "cleanup::". Built once per case
// record, so that a record of many steps is not a scan of the graph for each of them.
class OperationBindings {
 public:
  explicit OperationBindings(const model::PublishedCaseSnapshot& published) {
    for (const auto& node : published.case_definition.graph.nodes) {
      if (const auto* op = node.kind.get_if<model::CaseNodeKind::Operation>())
        nodes_.emplace(node.id, &op->operation.inputs);
    }
    for (const auto& step : published.case_definition.cleanup) cleanup_.emplace(step.id, &step.operation.inputs);
  }

  // The bindings of the operation that produced `node_id`, or none.
  const model::RuntimeValueRefMap* find(std::string_view node_id) const {
    if (const auto it = nodes_.find(node_id); it != nodes_.end()) return it->second;
    if (!node_id.starts_with(kCleanupPrefix)) return nullptr;
    const auto it = cleanup_.find(node_id.substr(kCleanupPrefix.size()));
    return it == cleanup_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const model::RuntimeValueRefMap*> nodes_;
  std::unordered_map<std::string_view, const model::RuntimeValueRefMap*> cleanup_;
};

bool sensitive_binding(const RuntimeValueRef& ref, const KeySet& scenario_keys, const KeySet& case_keys) {
  if (const auto* s = std::get_if<RuntimeValueRef::ScenarioInput>(&ref.value)) return scenario_keys.contains(s->key);
  if (const auto* c = std::get_if<RuntimeValueRef::CaseInput>(&ref.value)) return case_keys.contains(c->key);
  return false;
}

void redact_conclusion(model::ConclusionRecord& conclusion, const std::vector<std::string>& sensitive) {
  conclusion.summary = redact_sensitive_values(conclusion.summary, sensitive);
  conclusion.details = redact_sensitive_values(conclusion.details, sensitive);
}

// Secret texts of the whole execution, and the case records with the values they came from
// hidden: secret scenario inputs first, then every operation input bound to a secret.
struct RuntimeSecrets {
  KeySet scenario_keys;
  std::vector<std::string> texts;
};

void note_secret(std::vector<std::string>& texts, const RuntimeValue& value) {
  if (const std::string* text = value.if_string(); text != nullptr && !text->empty()) texts.push_back(*text);
}

// Calls `found` with every operation input of `record` (const or not) bound to a secret, in
// the order of the operations and of their bindings.
template <class Record, class Found>
void for_each_sensitive_input(const model::ExecutionSnapshot& execution, Record& record, const KeySet& scenario_keys,
                              Found&& found) {
  auto published = execution.scenario.cases.find(record.instance_id);
  if (published == execution.scenario.cases.end()) return;
  const KeySet secret_case = secret_case_keys(execution, &published->second, record.instance_id, scenario_keys);
  if (scenario_keys.empty() && secret_case.empty()) return;
  const OperationBindings operations(published->second);
  for (auto& op : record.operations) {
    const model::RuntimeValueRefMap* bindings = operations.find(op.node_id);
    if (bindings == nullptr) continue;
    for (const auto& [name, ref] : *bindings) {
      if (!sensitive_binding(ref, scenario_keys, secret_case)) continue;
      auto input = op.resolved_inputs.find(name);
      if (input != op.resolved_inputs.end()) found(input->second);
    }
  }
}

// Notes the texts of the sensitive operation inputs of `record`.
void note_sensitive_inputs(const model::ExecutionSnapshot& execution, const model::CaseExecutionRecord& record,
                           RuntimeSecrets& secrets) {
  for_each_sensitive_input(execution, record, secrets.scenario_keys,
                           [&](const RuntimeValue& value) { note_secret(secrets.texts, value); });
}

// Hides the sensitive operation inputs of `record`, noting their texts.
void hide_sensitive_inputs(const model::ExecutionSnapshot& execution, model::CaseExecutionRecord& record,
                           RuntimeSecrets& secrets) {
  for_each_sensitive_input(execution, record, secrets.scenario_keys, [&](RuntimeValue& value) {
    note_secret(secrets.texts, value);
    value = RuntimeValue::undefined();
  });
}

RuntimeSecrets collect_runtime_secrets(const model::ExecutionSnapshot& execution) {
  RuntimeSecrets secrets;
  secrets.scenario_keys = secret_schema_keys(execution.scenario.scenario.inputs);
  for (const auto& [key, value] : execution.scenario_inputs) {
    if (secrets.scenario_keys.contains(key)) note_secret(secrets.texts, value);
  }
  for (const auto& record : execution.cases) note_sensitive_inputs(execution, record, secrets);
  return secrets;
}

bool has_secret_input(const model::ValueSchemaMap& inputs) {
  return std::any_of(inputs.begin(), inputs.end(), [](const auto& entry) { return entry.second.secret; });
}

void redact_value(RuntimeValue& value, const std::vector<std::string>& sensitive) {
  if (std::string* text = value.if_string()) {
    *text = redact_sensitive_values(*text, sensitive);
  } else if (auto* list = value.if_list()) {
    for (auto& item : *list) redact_value(item, sensitive);
  } else if (auto* object = value.if_object()) {
    for (auto& [key, item] : *object) redact_value(item, sensitive);
  }
}

void redact_values(model::RuntimeValueMap& values, const std::vector<std::string>& sensitive) {
  for (auto& [key, value] : values) redact_value(value, sensitive);
}

// The attempt record of an answered manual task (outcome, value, comment, submission time).
bool is_operator_answer(const model::OperationExecutionRecord& op) {
  return op.manual_task_id.has_value() && op.operation_id == model::kManualTaskOperationId;
}

void redact_text(std::optional<std::string>& text, const std::vector<std::string>& sensitive) {
  if (text) *text = redact_sensitive_values(*text, sensitive);
}

void redact_runtime_conclusion(model::ConclusionRecord& conclusion, const std::vector<std::string>& sensitive) {
  redact_conclusion(conclusion, sensitive);
  if (conclusion.actual) redact_value(*conclusion.actual, sensitive);
  if (conclusion.expected) redact_value(*conclusion.expected, sensitive);
}

void redact_runtime_case(const model::ExecutionSnapshot& execution, model::CaseExecutionRecord& record,
                         RuntimeSecrets& secrets) {
  hide_sensitive_inputs(execution, record, secrets);
  const auto& sensitive = secrets.texts;
  redact_values(record.outputs, sensitive);
  for (auto& op : record.operations) {
    redact_values(op.resolved_inputs, sensitive);
    auto& result = op.result;
    redact_value(result.value, sensitive);
    redact_values(result.outputs, sensitive);
    redact_text(result.stdout_text, sensitive);
    redact_text(result.stderr_text, sensitive);
    result.display_summary = redact_sensitive_values(result.display_summary, sensitive);
    if (result.error) result.error->message = redact_sensitive_values(result.error->message, sensitive);
  }
  if (record.conclusion) redact_runtime_conclusion(*record.conclusion, sensitive);
  for (auto& text : record.cleanup_errors) text = redact_sensitive_values(text, sensitive);
}

// The pending task as the runtime view shows it: redacted with the execution's secrets and
// then the texts every case record notes again on its way into the view.
void redact_runtime_task(const model::ExecutionSnapshot& execution, model::PendingManualTask& task,
                         RuntimeSecrets secrets) {
  for (const auto& record : execution.cases) note_sensitive_inputs(execution, record, secrets);
  task.instructions = redact_sensitive_values(task.instructions, secrets.texts);
  task.criteria = redact_sensitive_values(task.criteria, secrets.texts);
}

}  // namespace

bool runtime_view_hides_nothing(const model::ExecutionSnapshot& execution) {
  if (has_secret_input(execution.scenario.scenario.inputs)) return false;
  return std::none_of(execution.scenario.cases.begin(), execution.scenario.cases.end(),
                      [](const auto& entry) { return has_secret_input(entry.second.case_definition.inputs); });
}

std::string serialize_runtime_progress_delta(const model::ExecutionSnapshot& execution,
                                             const model::CaseExecutionRecord* changed_case) {
  const model::PendingManualTask* task = execution.pending_manual_task ? &*execution.pending_manual_task : nullptr;
  if (runtime_view_hides_nothing(execution))
    return model::serialize_execution_progress_delta(execution, changed_case, task);
  RuntimeSecrets secrets = collect_runtime_secrets(execution);
  std::optional<model::PendingManualTask> shown_task;
  if (task != nullptr) {
    shown_task = *task;
    redact_runtime_task(execution, *shown_task, secrets);
  }
  std::optional<model::CaseExecutionRecord> shown_case;
  if (changed_case != nullptr) {
    shown_case = *changed_case;
    redact_runtime_case(execution, *shown_case, secrets);
  }
  return model::serialize_execution_progress_delta(execution, shown_case ? &*shown_case : nullptr,
                                                   shown_task ? &*shown_task : nullptr);
}

model::ExecutionSnapshot build_execution_runtime_view(const model::ExecutionSnapshot& execution) {
  RuntimeSecrets secrets = collect_runtime_secrets(execution);
  model::ExecutionSnapshot view = execution;
  for (auto& [key, value] : view.scenario_inputs) {
    if (secrets.scenario_keys.contains(key)) value = RuntimeValue::undefined();
  }
  for (auto& record : view.cases) redact_runtime_case(execution, record, secrets);
  if (view.conclusion) redact_runtime_conclusion(*view.conclusion, secrets.texts);
  if (view.pending_manual_task) {
    auto& task = *view.pending_manual_task;
    task.instructions = redact_sensitive_values(task.instructions, secrets.texts);
    task.criteria = redact_sensitive_values(task.criteria, secrets.texts);
  }
  return view;
}

model::CaseExecutionRecord build_runtime_case_view(const model::ExecutionSnapshot& execution,
                                                   const model::CaseExecutionRecord& record) {
  RuntimeSecrets secrets = collect_runtime_secrets(execution);
  model::CaseExecutionRecord view = record;
  redact_runtime_case(execution, view, secrets);
  return view;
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
    const std::optional<OperationBindings> operations =
        published ? std::optional<OperationBindings>(std::in_place, *published) : std::nullopt;

    for (auto& [key, value] : record.outputs) {
      if (is_structured_or_text(value)) value = RuntimeValue::undefined();
    }
    if (record.conclusion) {
      hide_raw_value(record.conclusion->actual);
      hide_raw_value(record.conclusion->expected);
    }
    for (auto& op : record.operations) {
      const model::RuntimeValueRefMap* bindings = operations ? operations->find(op.node_id) : nullptr;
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
      if (result.display_summary.empty()) result.display_summary = model::operation_summary(result);
      result.display_summary = redact_sensitive_values(result.display_summary, sensitive);
      // The view keeps error texts, which may quote an input: redacted like the summary.
      if (result.error) result.error->message = redact_sensitive_values(result.error->message, sensitive);
      if (is_operator_answer(op)) {
        // What the operator typed is the record of the step, not raw output: kept, redacted.
        redact_value(result.value, sensitive);
        redact_values(result.outputs, sensitive);
      } else {
        result.value = RuntimeValue::undefined();
        result.outputs.clear();
      }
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
