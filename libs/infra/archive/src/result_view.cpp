/*
 * Builds copies of an execution in which secret inputs are hidden and their texts are replaced
 * wherever else they are quoted. The runtime view keeps outputs and streams but redacts them; the
 * public view drops most raw output and keeps summaries and errors, redacted. Both first learn
 * from the schemas and bindings which inputs are secret and collect their texts, and only then
 * rewrite strings. Lookups go to the original execution while changes go to the copy, so the
 * values needed for collecting are still there.
 */
#include "vessamond/archive/result_view.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vessamond/archive/report_text.hpp"
#include "vessamond/base/list_growth.hpp"

namespace vessamond::archive {

namespace view_detail {

constexpr std::string_view kCleanupPrefix = "cleanup::";

// The input bindings of a case's operations by the node id they produce: the first operation
// node of that id, else the first cleanup step named after "cleanup::". Built once per case
// record, so that a record of many steps is not a scan of the graph for each of them.
class OperationBindings {
 public:
  // The maps hold views and pointers into `published`, which must stay alive and unchanged for as
  // long as this object is used. emplace keeps the first entry when an id occurs twice.
  explicit OperationBindings(const model::PublishedCaseSnapshot& published) {
    for (const auto& node : published.case_definition.graph.nodes) {
      if (const auto* op = node.kind.get_if<model::CaseNodeKind::Operation>())
        nodes_.emplace(node.id, &op->operation.inputs);
    }
    for (const auto& step : published.case_definition.cleanup) cleanup_.emplace(step.id, &step.operation.inputs);
  }

  // The bindings of the operation that produced `node_id`, or none.
  const model::RuntimeValueRefMap* find(std::string_view node_id) const {
    // Graph nodes are tried with the full id before the prefix is considered. For "cleanup::wipe"
    // the second lookup searches the cleanup steps for "wipe".
    if (const auto it = nodes_.find(node_id); it != nodes_.end()) return it->second;
    if (!node_id.starts_with(kCleanupPrefix)) return nullptr;
    const auto it = cleanup_.find(node_id.substr(kCleanupPrefix.size()));
    return it == cleanup_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const model::RuntimeValueRefMap*> nodes_;
  std::unordered_map<std::string_view, const model::RuntimeValueRefMap*> cleanup_;
};

}  // namespace view_detail

namespace {

using view_detail::OperationBindings;

using model::RuntimeValue;
using model::RuntimeValueRef;
using KeySet = std::set<std::string, std::less<>>;

// These are the kinds that can carry text. Numbers, booleans and null are left visible where this
// test decides.
bool is_structured_or_text(const RuntimeValue& v) {
  using K = RuntimeValue::Kind;
  return v.kind() == K::String || v.kind() == K::List || v.kind() == K::Object;
}

// A present value is set to undefined rather than removed, so a reader can still tell it from a
// field that was never filled.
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
KeySet secret_case_keys(const model::ExecutionSnapshot& execution, const model::PublishedCaseSnapshot& published,
                        std::string_view instance_id, const KeySet& secret_scenario_keys) {
  KeySet keys = secret_schema_keys(published.case_definition.inputs);
  for (const auto& node : execution.scenario.scenario.graph.nodes) {
    const auto* call = std::get_if<model::ScenarioNodeKind::CaseCall>(&node.kind.value);
    // Only the call that created this instance counts; another call of the same case may bind its
    // inputs differently.
    if (call == nullptr || call->instance_id != instance_id) continue;
    for (const auto& [name, ref] : call->inputs) {
      const auto* input = std::get_if<RuntimeValueRef::ScenarioInput>(&ref.value);
      // `name` is the input's key in the case and `input->key` the key in the scenario. If the
      // call binds "pin" to the secret scenario input "token", "pin" is added even when the case's
      // own schema does not mark it secret.
      if (input != nullptr && secret_scenario_keys.contains(input->key)) keys.insert(name);
    }
  }
  return keys;
}

// Each reference is checked against the set of its own scope, because a scenario input and a case
// input may share a key without sharing secrecy.
bool sensitive_binding(const RuntimeValueRef& ref, const KeySet& scenario_keys, const KeySet& case_keys) {
  if (const auto* s = std::get_if<RuntimeValueRef::ScenarioInput>(&ref.value)) return scenario_keys.contains(s->key);
  if (const auto* c = std::get_if<RuntimeValueRef::CaseInput>(&ref.value)) return case_keys.contains(c->key);
  return false;
}

// Covers the two texts only. The actual and expected values are left to the callers, since the
// runtime view redacts inside them and the public view hides them.
void redact_conclusion(model::ConclusionRecord& conclusion, std::span<const std::string> sensitive) {
  conclusion.summary = redact_sensitive_values(conclusion.summary, sensitive);
  conclusion.details = redact_sensitive_values(conclusion.details, sensitive);
}

// Secret texts of the whole execution, and the case records with the values they came from
// hidden: secret scenario inputs first, then every operation input bound to a secret.
struct RuntimeSecrets {
  KeySet scenario_keys;
  // May hold the same text more than once, because hiding a record's inputs notes them again after
  // the first collection. A repeat costs one more search.
  std::vector<std::string> texts;
};

void note_secret(std::vector<std::string>& texts, const RuntimeValue& value) {
  if (const std::string* text = value.if_string(); text != nullptr && !text->empty()) texts.push_back(*text);
}

// What tells which inputs of a case record's operations are bound to a secret: the secret
// scenario inputs (held by the caller, outliving this), the case's secret inputs and its
// operations' bindings.
class SecretBindings {
 public:
  SecretBindings(const KeySet& scenario_keys, KeySet case_keys, const model::PublishedCaseSnapshot& published)
      : scenario_keys_(&scenario_keys), case_keys_(std::move(case_keys)), operations_(published) {}

  // Calls `found` with every resolved input of `op` (const or not) bound to a secret, in the
  // order of its bindings.
  template <class Op, class Found>
  void for_each_input(Op& op, Found&& found) const {
    // A node id without known bindings yields nothing to report, and its inputs are left alone.
    const model::RuntimeValueRefMap* bindings = operations_.find(op.node_id);
    if (bindings == nullptr) return;
    for (const auto& [name, ref] : *bindings) {
      if (!sensitive_binding(ref, *scenario_keys_, case_keys_)) continue;
      // find is used so that a binding that was never resolved is skipped and no entry is created
      // for it.
      if (auto input = op.resolved_inputs.find(name); input != op.resolved_inputs.end()) found(input->second);
    }
  }

 private:
  // The set is borrowed, while the case keys are owned because they are computed for each record.
  const KeySet* scenario_keys_;
  KeySet case_keys_;
  OperationBindings operations_;
};

// The bindings of case record `record`, or none where no input of its operations can be bound
// to a secret.
std::optional<SecretBindings> secret_bindings(const model::ExecutionSnapshot& execution,
                                              const model::CaseExecutionRecord& record, const KeySet& scenario_keys) {
  // A record whose instance is not among the published cases has no definition to read bindings
  // from.
  auto published = execution.scenario.cases.find(record.instance_id);
  if (published == execution.scenario.cases.end()) return std::nullopt;
  KeySet case_keys = secret_case_keys(execution, published->second, record.instance_id, scenario_keys);
  // Leaves before the binding index is built, which spares executions without secrets the walk
  // over every graph.
  if (scenario_keys.empty() && case_keys.empty()) return std::nullopt;
  return SecretBindings(scenario_keys, std::move(case_keys), published->second);
}

// Calls `found` with every operation input of `record` (const or not) bound to a secret, in
// the order of the operations and of their bindings.
template <class Record, class Found>
void for_each_sensitive_input(const model::ExecutionSnapshot& execution, Record& record, const KeySet& scenario_keys,
                              Found&& found) {
  // The definitions come from `execution` even when `record` belongs to a copy, so a callback may
  // overwrite the record's inputs without disturbing the lookup.
  const auto bindings = secret_bindings(execution, record, scenario_keys);
  if (!bindings) return;
  for (auto& op : record.operations) bindings->for_each_input(op, found);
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
    // Must come before the overwrite; afterwards the text is gone and could not be redacted
    // elsewhere.
    note_secret(secrets.texts, value);
    value = RuntimeValue::undefined();
  });
}

// Runs over every case before anything is redacted, so a secret that was an input of the last case
// is also replaced where the first one quotes it.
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

// Descends through lists and objects and rewrites the strings in place. Object keys and the other
// kinds stay as they are.
void redact_value(RuntimeValue& value, std::span<const std::string> sensitive) {
  if (std::string* text = value.if_string()) {
    *text = redact_sensitive_values(*text, sensitive);
  } else if (auto* list = value.if_list()) {
    for (auto& item : *list) redact_value(item, sensitive);
  } else if (auto* object = value.if_object()) {
    for (auto& [key, item] : *object) redact_value(item, sensitive);
  }
}

void redact_values(model::RuntimeValueMap& values, std::span<const std::string> sensitive) {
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
  // Goes first: it reads the inputs while they are still intact, and the texts it adds are used by
  // every step below.
  hide_sensitive_inputs(execution, record, secrets);
  const auto& sensitive = secrets.texts;
  redact_values(record.outputs, sensitive);
  for (auto& op : record.operations) {
    // Inputs that are not bound to a secret themselves can still contain a secret's text, so they
    // are searched too.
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
  // `secrets` is a copy, so the caller's list does not grow. After this loop it matches the list
  // that build_execution_runtime_view holds when it reaches the task, and both redact the task
  // alike.
  for (const auto& record : execution.cases) note_sensitive_inputs(execution, record, secrets);
  task.instructions = redact_sensitive_values(task.instructions, secrets.texts);
  task.criteria = redact_sensitive_values(task.criteria, secrets.texts);
}

}  // namespace

// Decides by the schemas alone, without looking at values. When no scenario or case input is
// marked secret, no binding can be sensitive and no text is collected, so the execution can be
// serialized directly.
bool runtime_view_hides_nothing(const model::ExecutionSnapshot& execution) {
  if (has_secret_input(execution.scenario.scenario.inputs)) return false;
  return std::none_of(execution.scenario.cases.begin(), execution.scenario.cases.end(),
                      [](const auto& entry) { return has_secret_input(entry.second.case_definition.inputs); });
}

void OperationTexts::write_record(json::CompactSink& out, const model::CaseExecutionRecord& record) {
  // Cached per case instance: entry i is the JSON of operation i, and the two lists must stay in
  // step because the writer below takes the texts in place of the operations.
  std::vector<std::string>& texts = by_case_[record.instance_id];
  const auto& ops = record.operations;
  // The callback compares a cached text with the operation's current JSON. If the check passes
  // with three texts cached and five operations present, only indexes 3 and 4 are serialized; if
  // it fails, the cache is emptied and all five are.
  if (!grew_at_end(texts.size(), ops.size(), [&](std::size_t last) { return texts[last] == json::to_json(ops[last]); }))
    texts.clear();
  for (std::size_t i = texts.size(); i < ops.size(); ++i) texts.push_back(json::to_json(ops[i]));
  model::write_case_execution_record(out, record, texts);
}

std::string OperationTexts::record_json(const model::CaseExecutionRecord& record) {
  std::string text;
  json::CompactSink out(text);
  write_record(out, record);
  return text;
}

// A null `changed_case` means the delta carries no case, and a null `texts` means no cache is
// used. The execution itself is never modified: whatever needs redacting is copied first.
std::string serialize_runtime_progress_delta(const model::ExecutionSnapshot& execution,
                                             const model::CaseExecutionRecord* changed_case, OperationTexts* texts) {
  const model::PendingManualTask* task = execution.pending_manual_task ? &*execution.pending_manual_task : nullptr;
  if (runtime_view_hides_nothing(execution)) {
    // The cache is used only on this branch, since it stores operations as recorded. Once
    // something has to be hidden, the case is serialized from a redacted copy instead.
    if (texts == nullptr || changed_case == nullptr)
      return model::serialize_execution_progress_delta(execution, changed_case, task);
    std::string text;
    json::CompactSink out(text);
    model::write_execution_progress_delta(
        execution, [&](json::CompactSink& sink) { texts->write_record(sink, *changed_case); }, task, out);
    return text;
  }
  RuntimeSecrets secrets = collect_runtime_secrets(execution);
  std::optional<model::PendingManualTask> shown_task;
  if (task != nullptr) {
    shown_task = *task;
    // Passes the secrets by value, so the case below starts from the list as it was collected,
    // whether or not there is a task.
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
  // The copy is taken whole and then edited, so fields not touched below appear as they were
  // recorded.
  model::ExecutionSnapshot view = execution;
  for (auto& [key, value] : view.scenario_inputs) {
    // A secret scenario input is hidden whatever its kind, a number as well as a string.
    if (secrets.scenario_keys.contains(key)) value = RuntimeValue::undefined();
  }
  // Each call appends texts that the collection above already holds, so the first record is
  // redacted with the secrets of the last one too.
  for (auto& record : view.cases) redact_runtime_case(execution, record, secrets);
  if (view.conclusion) redact_runtime_conclusion(*view.conclusion, secrets.texts);
  if (view.pending_manual_task) {
    auto& task = *view.pending_manual_task;
    task.instructions = redact_sensitive_values(task.instructions, secrets.texts);
    task.criteria = redact_sensitive_values(task.criteria, secrets.texts);
  }
  return view;
}

// Secrets come from the whole execution, not just this record, so a value that was secret in
// another case is replaced here as well.
model::CaseExecutionRecord build_runtime_case_view(const model::ExecutionSnapshot& execution,
                                                   const model::CaseExecutionRecord& record) {
  RuntimeSecrets secrets = collect_runtime_secrets(execution);
  model::CaseExecutionRecord view = record;
  redact_runtime_case(execution, view, secrets);
  return view;
}

// Secret texts in the order the whole public view meets them: the secret scenario inputs, then
// each case record's operations in turn. Each text is filed under the position from which on
// it is redacted: (0, 0) for a scenario input, (record, operation + 1) for an operation's.
struct PublicExecutionView::Secrets {
  using Position = std::pair<std::size_t, std::size_t>;

  KeySet scenario_keys;
  // Runs parallel to `texts` and must stay in ascending order, because the lookups are binary
  // searches. The constructor keeps this by noting values in the order of their positions.
  std::vector<Position> positions;
  std::vector<std::string> texts;
  // Has one entry for each record, with no value where nothing can be bound to a secret, so that a
  // record's index works here too.
  std::vector<std::optional<SecretBindings>> cases;  // by record

  // The texts redacted at `position`.
  std::span<const std::string> before(Position position) const {
    // Texts filed at the position itself are included. With positions (0,0), (0,1) and (1,2),
    // asking for (0,3) gives the first two texts and asking for (1,2) gives all three.
    const auto end = std::upper_bound(positions.begin(), positions.end(), position);
    return std::span<const std::string>(texts).first(static_cast<std::size_t>(end - positions.begin()));
  }

  void note(Position position, const RuntimeValue& value) {
    if (const std::string* text = value.if_string(); text != nullptr && !text->empty()) {
      positions.push_back(position);
      texts.push_back(*text);
    }
  }
};

// The bindings kept here point into `execution` and at the key set inside Secrets. The execution
// must therefore outlive this object unchanged, while the key set has a fixed address because
// Secrets is allocated on its own.
PublicExecutionView::PublicExecutionView(const model::ExecutionSnapshot& execution)
    : execution_(execution), secrets_(std::make_unique<Secrets>()) {
  Secrets& secrets = *secrets_;
  secrets.scenario_keys = secret_schema_keys(execution.scenario.scenario.inputs);
  for (const auto& [key, value] : execution.scenario_inputs) {
    if (secrets.scenario_keys.contains(key)) secrets.note({0, 0}, value);
  }
  secrets.cases.reserve(execution.cases.size());
  for (std::size_t i = 0; i < execution.cases.size(); ++i) {
    const auto& record = execution.cases[i];
    // The entry is added before the test for a value, so a record without bindings still takes its
    // place and the indexes stay aligned.
    const auto& bindings = secrets.cases.emplace_back(secret_bindings(execution, record, secrets.scenario_keys));
    if (!bindings) continue;
    for (std::size_t j = 0; j < record.operations.size(); ++j)
      bindings->for_each_input(record.operations[j], [&](const RuntimeValue& value) {
        // Operations count from 1 here, which leaves (0, 0) to the scenario inputs and sorts them
        // ahead of the first operation.
        secrets.note({i, j + 1}, value);
      });
  }
}

// Defined here because destroying the unique_ptr needs the complete Secrets type, which this file
// provides.
PublicExecutionView::~PublicExecutionView() = default;

// Gives the index that case_fields and operation take, or no value for an unknown instance. The
// first match wins.
std::optional<std::size_t> PublicExecutionView::find_case(std::string_view instance_id) const {
  const auto& cases = execution_.cases;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].instance_id == instance_id) return i;
  }
  return std::nullopt;
}

void PublicExecutionView::hide_state(model::RuntimeValueMap& scenario_inputs,
                                     std::optional<model::ConclusionRecord>& conclusion) const {
  for (auto& [key, value] : scenario_inputs) {
    if (secrets_->scenario_keys.contains(key)) value = RuntimeValue::undefined();
  }
  if (conclusion) {
    // The execution's conclusion is redacted with every collected text, whereas a case's
    // conclusion uses those up to its own last operation.
    redact_conclusion(*conclusion, secrets_->texts);
    hide_raw_value(conclusion->actual);
    hide_raw_value(conclusion->expected);
  }
}

std::size_t PublicExecutionView::secrets_before(std::size_t index) const {
  const auto& positions = secrets_->positions;
  const Secrets::Position first{index, 1};
  // lower_bound leaves out the texts of the record's own operations. With positions (0,0), (0,1)
  // and (1,2), record 0 gives 1 and record 1 gives 2.
  return static_cast<std::size_t>(std::lower_bound(positions.begin(), positions.end(), first) - positions.begin());
}

model::ExecutionStateRecord PublicExecutionView::state() const {
  model::ExecutionStateRecord state = model::execution_state_without_evidence(execution_);
  hide_state(state.scenario_inputs, state.conclusion);
  return state;
}

model::CaseExecutionRecord PublicExecutionView::case_fields(std::size_t index) const {
  // An index out of range throws std::out_of_range before anything is copied.
  const model::CaseExecutionRecord& record = execution_.cases.at(index);
  model::CaseExecutionRecord view = model::case_record_fields(record);
  // The last operation is filed under the operation count, so this takes in the whole record and
  // all that comes before it. A record without operations gets just the earlier texts.
  const auto sensitive = secrets_->before({index, record.operations.size()});
  for (auto& [key, value] : view.outputs) {
    // The key stays with an undefined value, so a reader still sees that the output existed.
    if (is_structured_or_text(value)) value = RuntimeValue::undefined();
  }
  if (view.conclusion) {
    hide_raw_value(view.conclusion->actual);
    hide_raw_value(view.conclusion->expected);
    redact_conclusion(*view.conclusion, sensitive);
  }
  for (auto& text : view.cleanup_errors) text = redact_sensitive_values(text, sensitive);
  return view;
}

model::OperationExecutionRecord PublicExecutionView::operation(std::size_t index, std::size_t op_index) const {
  model::OperationExecutionRecord op = execution_.cases.at(index).operations.at(op_index);
  // Plain indexing is enough here, since the checked access above has already thrown for a bad
  // index.
  if (const auto& bindings = secrets_->cases[index])
    bindings->for_each_input(op, [](RuntimeValue& value) { value = RuntimeValue::undefined(); });
  const auto sensitive = secrets_->before({index, op_index + 1});
  auto& result = op.result;
  // A missing summary is derived from the result, so this has to happen before the value, outputs
  // and streams are cleared, and before the redaction that follows, which then covers the derived
  // text too.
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
  // The streams are removed for operator answers as well; only their value and outputs are kept.
  result.stdout_text.reset();
  result.stderr_text.reset();
  return op;
}

// Assembles the whole view from the same pieces that can be requested one at a time, so a full
// result and a single case or operation are redacted by the same rules.
model::ExecutionSnapshot build_execution_result_view(const model::ExecutionSnapshot& execution) {
  const PublicExecutionView pieces(execution);
  model::ExecutionSnapshot view = execution;
  for (std::size_t i = 0; i < execution.cases.size(); ++i) {
    const std::size_t count = execution.cases[i].operations.size();
    model::CaseExecutionRecord shown = pieces.case_fields(i);
    // Taken from the copy before its record is replaced at the end of this pass; case_fields and
    // the operations read the original, so the move does not affect them.
    shown.execution_path = std::move(view.cases[i].execution_path);
    shown.operations.reserve(count);
    for (std::size_t j = 0; j < count; ++j) shown.operations.push_back(pieces.operation(i, j));
    view.cases[i] = std::move(shown);
  }
  model::ExecutionStateRecord state = pieces.state();
  // Only these two fields are taken from the state; the rest of the view stays as copied from the
  // execution.
  view.scenario_inputs = std::move(state.scenario_inputs);
  view.conclusion = std::move(state.conclusion);
  return view;
}

}  // namespace vessamond::archive
