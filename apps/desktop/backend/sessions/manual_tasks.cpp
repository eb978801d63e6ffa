/*
 * Runs the commands a person can issue while an execution waits on a manual task: answer it, defer
 * it, return to the previous one, or attach evidence, including a device screenshot. The changes
 * follow one path: take the round's lock, reload the execution, compare the caller's sequence and
 * task id, edit that copy in memory, raise the sequence by one, then store it against the old
 * sequence. A refused save means another writer got there first and is reported as a stale state.
 * Submitting and deferring hand the stored execution to a run task, while going back and adding
 * evidence leave it waiting.
 */
#include "vessamond/desktop/sessions/manual_tasks.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/assets/commands.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/sessions/retest.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"
#include "vessamond/json/descriptor.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"

namespace vessamond::desktop {

namespace {

constexpr auto json_descriptor(json::tag<ManualEvidenceResult>) {
  using R = ManualEvidenceResult;
  return json::record<R>("ManualEvidenceResult", json::required("artifact", &R::artifact),
                         json::required("execution", &R::execution));
}

}  // namespace

VESSAMOND_JSON_DEFINE(ManualEvidenceResult);

namespace {

using model::CaseNodeKind;
using model::ScenarioNodeKind;

// Marks both a plan node and an operation record as manual. The helpers below compare against this
// id to tell manual steps from other operations.
constexpr std::string_view kManualOperation = "manual.task";

CommandError not_resumable() { return command_error_new("execution_not_resumable", "该执行不能继续", false); }
CommandError task_changed() { return command_error_new("manual_task_stale", "人工任务已变化，请刷新后重试", false); }

// Separates two failures: a store error is passed on as it is, while a successful read that finds
// no runtime state becomes the not-resumable error.
CommandResult<model::ExecutionSnapshot> load_runtime(const store::WorkspaceStore& store, const Uuid& execution_id) {
  auto loaded = command_result_from_store(store::load_stored_execution_runtime(store, execution_id));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::unexpected(not_resumable());
  return std::move(**loaded);
}

// The round's lock, and the execution read again under it: what a command on a waiting round
// decides from, and holds until its write is stored.
struct LockedRound {
  // Keeps the round locked for as long as this struct lives, so a command must keep its
  // LockedRound in scope until the write is finished.
  RoundLocks::Held held;
  model::ExecutionSnapshot execution;
};

// The lock comes before the read. In the other order, another command could store a change between
// the two, and this one would decide from an outdated copy. On a load error the lock is released
// as the coroutine returns.
boost::asio::awaitable<CommandResult<LockedRound>> lock_round(AppState& state, const Uuid& execution_id) {
  auto held = co_await state.run.round_locks.lock(execution_id, state.runtime.tasks);
  auto loaded = load_runtime(state.store, execution_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return LockedRound{std::move(held), std::move(*loaded)};
}

bool is_manual_step(const model::CaseNode& node) {
  const auto* operation = node.kind.get_if<CaseNodeKind::Operation>();
  return operation != nullptr && operation->operation.operation_id == kManualOperation;
}

// Reordering rebuilds edges from a plain list of node ids, which has no room for a branch label,
// so graphs with a labelled edge have to be recognised and left alone.
bool has_branch(const std::vector<model::WorkflowEdge>& edges) {
  return std::any_of(edges.begin(), edges.end(), [](const model::WorkflowEdge& e) { return e.branch.has_value(); });
}

// The linear order of a graph that has a start node and no labelled edge.
template <class Node, class StartKind>
std::optional<std::vector<std::string>> unbranched_order(const std::vector<Node>& nodes,
                                                         const std::vector<model::WorkflowEdge>& edges) {
  const auto start = std::find_if(nodes.begin(), nodes.end(),
                                  [](const Node& n) { return n.kind.template get_if<StartKind>() != nullptr; });
  // No value here means "do not reorder or step through this graph", which callers treat as a
  // normal outcome and not as an error.
  if (start == nodes.end() || has_branch(edges)) return std::nullopt;
  return linear_graph_order(nodes, edges, start->id);
}

// Returns a pointer into the vector, or null for an unknown id. It stays valid while the vector is
// not resized; the reordering code replaces edges and leaves the nodes alone.
template <class Node>
const Node* node_by_id(const std::vector<Node>& nodes, std::string_view id) {
  const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
  return found == nodes.end() ? nullptr : &*found;
}

// An instance id that the scenario does not hold counts as not manual, so callers need no separate
// check for it.
bool is_manual_case(const model::PublishedScenarioSnapshot& scenario, std::string_view instance_id) {
  const auto found = scenario.cases.find(instance_id);
  return found != scenario.cases.end() && is_manual_only_case(found->second.case_definition.graph.nodes);
}

// Gives a pointer into execution.cases, or null. Adding or removing cases would invalidate it.
model::CaseExecutionRecord* case_record(model::ExecutionSnapshot& execution, std::string_view instance_id) {
  const auto found = std::find_if(execution.cases.begin(), execution.cases.end(),
                                  [&](const model::CaseExecutionRecord& c) { return c.instance_id == instance_id; });
  return found == execution.cases.end() ? nullptr : &*found;
}
const model::CaseExecutionRecord* case_record(const model::ExecutionSnapshot& execution, std::string_view instance_id) {
  // The cast selects the overload above, which reads without modifying, and the result becomes
  // const again on return.
  return case_record(const_cast<model::ExecutionSnapshot&>(execution), instance_id);
}

// Index of the last manual record of the node, or none.
std::optional<std::size_t> last_manual_record(const model::CaseExecutionRecord& record, std::string_view node_id) {
  // Counts down from the last record because a node may have been recorded more than once. The
  // test runs before the decrement takes effect in the body, so an empty list ends at once and the
  // unsigned index is not used after wrapping.
  for (std::size_t i = record.operations.size(); i-- > 0;) {
    const auto& op = record.operations[i];
    if (op.node_id == node_id && op.operation_id == kManualOperation) return i;
  }
  return std::nullopt;
}

// An empty list of allowed kinds means no restriction, so any kind passes.
bool kind_allowed(const model::ManualEvidencePolicy& policy, model::EvidenceKind kind) {
  return policy.allowed_kinds.empty() ||
         std::find(policy.allowed_kinds.begin(), policy.allowed_kinds.end(), kind) != policy.allowed_kinds.end();
}

// Pending task with this id at this sequence, or the error of the command's own order.
CommandResult<void> check_head(const model::ExecutionSnapshot& execution, std::uint64_t expected_sequence,
                               const Uuid& task_id) {
  // A missing task, another task id and a moved sequence all give the same error here. Submitting
  // and adding evidence test the sequence separately, so that they can report it with their own
  // message.
  if (!execution.pending_manual_task || execution.pending_manual_task->id != task_id ||
      execution.sequence != expected_sequence) {
    return std::unexpected(task_changed());
  }
  return {};
}

CommandError navigation_stale() { return command_error_new("execution_stale", "执行状态已变化，请刷新后重试", false); }

// Guarded save of a changed waiting execution; the public form on success.
CommandResult<model::ExecutionSnapshot> save_guarded(const store::WorkspaceStore& store,
                                                     const model::ExecutionSnapshot& execution,
                                                     std::uint64_t expected_sequence, const CommandError& stale,
                                                     bool own_plan) {
  // Resolving the archive first makes an execution without a usable archive fail before anything
  // is written.
  if (auto archive = resolve_execution_archive(store, execution.id); !archive) {
    return std::unexpected(std::move(archive.error()));
  }
  auto public_view = archive::build_execution_result_view(execution);
  auto saved = save_execution_state_checked(store, execution, expected_sequence, own_plan);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // A false result is not a store failure: the guarded write was refused, and the caller's own
  // stale error says so in words that fit the command.
  if (!*saved) return std::unexpected(stale);
  return public_view;
}

// Reorders `order` moving position `from` to `to` (to > from), then rewrites the edges.
void move_in_order(std::vector<std::string>& order, std::size_t from, std::size_t to) {
  // Changes the list alone; callers then rebuild the edges with chain_edges. After the erase, `to`
  // already names the final position. With [S, A, B, C], from 1 and to 3, the erase leaves [S, B,
  // C] and the insert at 3 gives [S, B, C, A].
  std::string moved = std::move(order[from]);
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

std::optional<std::size_t> position_of(const std::vector<std::string>& order, std::string_view id) {
  const auto found = std::find(order.begin(), order.end(), id);
  if (found == order.end()) return std::nullopt;
  return static_cast<std::size_t>(found - order.begin());
}

// Null covers both a missing key and a value that is not a string, so callers handle the two
// alike.
const std::string* string_input(const model::RuntimeValueMap& inputs, std::string_view key) {
  const auto found = inputs.find(key);
  return found == inputs.end() ? nullptr : found->second.if_string();
}

CommandError previous_invalid(std::string_view message) {
  return command_error_new("manual_previous_invalid", message, false);
}

}  // namespace

// Checks a submitted value in two steps. An undefined or null value is decided by the schema's
// required flag alone, and anything else must match the declared type. Contents, such as list
// items or object fields, are not examined.
CommandResult<void> check_manual_value(const model::ValueSchema& schema, const model::RuntimeValue& value) {
  if (value.is_undefined() || value.is_null()) {
    if (schema.required)
      return std::unexpected(command_error_new("manual_value_required", "该任务必须提交结果值", false));
    return {};
  }
  using K = model::RuntimeValue::Kind;
  bool matches = false;
  switch (schema.value_type) {
    case model::ValueType::Any:
      matches = true;
      break;
    case model::ValueType::Null:
      // Null values have already returned above, so whatever reaches this case is some other kind
      // and cannot match.
      matches = false;
      break;
    case model::ValueType::Boolean:
      matches = value.kind() == K::Boolean;
      break;
    case model::ValueType::Number:
      matches = value.kind() == K::Number;
      break;
    case model::ValueType::String:
      matches = value.kind() == K::String;
      break;
    case model::ValueType::List:
      matches = value.kind() == K::List;
      break;
    case model::ValueType::Object:
      matches = value.kind() == K::Object;
      break;
  }
  if (!matches) return std::unexpected(command_error_new("manual_value_type", "人工提交值的类型不符合任务要求", false));
  return {};
}

// Stores the execution, its public view and its session together. True means the write was made.
// False means it was refused, which save_guarded turns into a stale error. Callers pass the
// sequence they read, not the raised one held in the execution.
CommandResult<bool> save_execution_state_checked(const store::WorkspaceStore& store,
                                                 const model::ExecutionSnapshot& execution,
                                                 std::uint64_t expected_sequence, bool own_plan) {
  const auto public_view = archive::build_execution_result_view(execution);
  auto session = command_result_from_store(load_session_of_execution(store, public_view));
  if (!session) return std::unexpected(std::move(session.error()));
  // Stays null when the execution has no session. Otherwise it points into the local `session`,
  // which outlives the save call below.
  const model::TestSessionSnapshot* session_ptr = *session ? &**session : nullptr;
  return command_result_from_store(
      store::save_manual_task_state(store, public_view, &execution, session_ptr, expected_sequence, own_plan));
}

// Looks at operation nodes and skips other kinds. Start plus two manual steps gives true, one
// manual step beside another operation gives false, and a case without operations gives false
// because `any` is never set.
bool is_manual_only_case(const std::vector<model::CaseNode>& nodes) {
  bool any = false;
  for (const auto& node : nodes) {
    const auto* operation = node.kind.get_if<CaseNodeKind::Operation>();
    if (operation == nullptr) continue;
    if (operation->operation.operation_id != kManualOperation) return false;
    any = true;
  }
  return any;
}

// Moves the pending step behind the manual steps that directly follow it, first inside its own
// case and, failing that, by moving the whole case behind the manual cases that follow. Requires a
// pending task, since it is dereferenced unchecked. A false result means the plan is unchanged.
bool defer_manual_task_step(model::ExecutionSnapshot& execution) {
  const model::PendingManualTask& task = *execution.pending_manual_task;
  auto& scenario = execution.scenario;
  if (auto found = scenario.cases.find(task.case_instance_id); found != scenario.cases.end()) {
    auto& graph = found->second.case_definition.graph;
    if (auto order = unbranched_order<model::CaseNode, CaseNodeKind::Start>(graph.nodes, graph.edges)) {
      if (auto k = position_of(*order, task.node_id)) {
        std::size_t m = *k;
        // Extends m over the unbroken run of manual steps and stops at the first other node. For
        // [S, M1, M2, M3, X] with M1 pending, k is 1 and m ends at 3, so the new order is [S, M2,
        // M3, M1, X] and X still comes after the manual work.
        while (m + 1 < order->size()) {
          const auto* next = node_by_id(graph.nodes, (*order)[m + 1]);
          if (next == nullptr || !is_manual_step(*next)) break;
          ++m;
        }
        if (m > *k) {
          move_in_order(*order, *k, m);
          graph.edges = chain_edges(*order);
          return true;
        }
      }
    }
  }
  auto& graph = scenario.scenario.graph;
  auto order = unbranched_order<model::ScenarioNode, ScenarioNodeKind::Start>(graph.nodes, graph.edges);
  const auto* current = model::find_case_call_node(scenario.scenario.graph, task.case_instance_id);
  // Moving the case moves everything in it, so this is allowed just when the current case consists
  // of manual operations. Otherwise automated steps would change their place in the scenario too.
  if (!order || current == nullptr || !is_manual_case(scenario, task.case_instance_id)) return false;
  const auto l = position_of(*order, current->id);
  if (!l) return false;
  std::size_t m = *l;
  // The same search one level up: m passes over directly following calls to manual-only cases and
  // stops at any other node or at the end.
  while (m + 1 < order->size()) {
    const auto* next = node_by_id(graph.nodes, (*order)[m + 1]);
    const auto* call = next != nullptr ? next->kind.get_if<ScenarioNodeKind::CaseCall>() : nullptr;
    if (call == nullptr || !is_manual_case(scenario, call->instance_id)) break;
    ++m;
  }
  // No manual case follows, so there is nothing to do first, and the caller reports that deferring
  // is unavailable.
  if (m == *l) return false;
  move_in_order(*order, *l, m);
  graph.edges = chain_edges(*order);
  return true;
}

// Finds the step to return to, as a case instance id and a node id, without changing the
// execution. It tries the node directly before the pending one in the same case, then the case
// called directly before this one. Requires a pending task.
std::optional<std::pair<std::string, std::string>> go_to_previous_manual_task_step(
    const model::ExecutionSnapshot& execution) {
  const model::PendingManualTask& task = *execution.pending_manual_task;
  const auto& scenario = execution.scenario;
  const auto found = scenario.cases.find(task.case_instance_id);
  if (found == scenario.cases.end()) return std::nullopt;
  const auto& case_graph = found->second.case_definition.graph;
  const bool has_start = std::any_of(case_graph.nodes.begin(), case_graph.nodes.end(), [](const model::CaseNode& n) {
    return n.kind.get_if<CaseNodeKind::Start>() != nullptr;
  });
  if (!has_start) return std::nullopt;
  // A case graph with branches has no single previous node, so it skips this part and goes on to
  // the scenario level.
  if (auto order = unbranched_order<model::CaseNode, CaseNodeKind::Start>(case_graph.nodes, case_graph.edges)) {
    const auto k = position_of(*order, task.node_id);
    if (k && *k > 0) {
      const auto* before = node_by_id(case_graph.nodes, (*order)[*k - 1]);
      const auto* record = case_record(execution, task.case_instance_id);
      // The earlier step must have a manual record, because the task shown again is rebuilt from
      // what that record holds. If the predecessor is the start node or has no record, the search
      // continues with the previous case.
      if (before != nullptr && is_manual_step(*before) && record != nullptr &&
          last_manual_record(*record, before->id)) {
        return std::pair(task.case_instance_id, before->id);
      }
    }
  }
  const auto& graph = scenario.scenario.graph;
  const auto order = unbranched_order<model::ScenarioNode, ScenarioNodeKind::Start>(graph.nodes, graph.edges);
  const auto* current = model::find_case_call_node(scenario.scenario.graph, task.case_instance_id);
  if (!order || current == nullptr) return std::nullopt;
  const auto k = position_of(*order, current->id);
  if (!k || *k == 0) return std::nullopt;
  const auto* before = node_by_id(graph.nodes, (*order)[*k - 1]);
  const auto* call = before != nullptr ? before->kind.get_if<ScenarioNodeKind::CaseCall>() : nullptr;
  if (call == nullptr) return std::nullopt;
  // Both cases must be manual-only, so crossing from one to the other does not step back over an
  // automated operation.
  if (!is_manual_case(scenario, task.case_instance_id) || !is_manual_case(scenario, call->instance_id)) {
    return std::nullopt;
  }
  const auto* record = case_record(execution, call->instance_id);
  if (record == nullptr) return std::nullopt;
  // Takes the newest manual record by the order of recording, not by the order of the plan. If the
  // earlier case recorded M2, M3 and then a deferred M1, this returns M1.
  for (auto it = record->operations.rbegin(); it != record->operations.rend(); ++it) {
    if (it->operation_id == kManualOperation) return std::pair(call->instance_id, it->node_id);
  }
  return std::nullopt;
}

// Turns a stored record back into a pending task by reading the inputs it was resolved with. A
// missing or unknown task type, response type or task id is an error, while absent optional inputs
// leave the task's defaults in place.
CommandResult<model::PendingManualTask> rebuild_previous_manual_task(const model::OperationExecutionRecord& record) {
  const auto& inputs = record.resolved_inputs;
  model::PendingManualTask task;
  const std::string* type = string_input(inputs, "taskType");
  const auto type_at = type == nullptr
                           ? model::kManualTaskTypeNames.end()
                           : std::find(model::kManualTaskTypeNames.begin(), model::kManualTaskTypeNames.end(), *type);
  if (type_at == model::kManualTaskTypeNames.end())
    return std::unexpected(previous_invalid("上一个人工测试项缺少任务类型"));
  // The position of the name becomes the enum value, so kManualTaskTypeNames must list its names
  // in the same order as ManualTaskType.
  task.task_type = static_cast<model::ManualTaskType>(type_at - model::kManualTaskTypeNames.begin());
  const std::string* response = string_input(inputs, "responseType");
  // The accepted spellings. "none" has no matching value type and means that the task has no
  // response schema.
  constexpr std::array<std::string_view, 7> kResponseTypes = {"none",   "any",  "boolean", "number",
                                                              "string", "list", "object"};
  if (response == nullptr ||
      std::find(kResponseTypes.begin(), kResponseTypes.end(), *response) == kResponseTypes.end()) {
    return std::unexpected(previous_invalid("上一个人工测试项缺少响应类型"));
  }
  if (!record.manual_task_id) return std::unexpected(previous_invalid("上一个人工测试项缺少任务标识"));
  // Reuses the recorded task id, so the reopened task is addressed by the same id as before.
  task.id = *record.manual_task_id;
  task.case_instance_id = record.case_instance_id;
  task.node_id = record.node_id;
  if (const auto* text = string_input(inputs, "instructions")) task.instructions = *text;
  if (const auto* text = string_input(inputs, "criteria")) task.criteria = *text;
  if (*response != "none") {
    model::ValueSchema schema;
    const auto at = std::find(model::kValueTypeNames.begin(), model::kValueTypeNames.end(), *response);
    // Again a position turned into an enum value. The check above has limited the text to known
    // names, so this relies on kValueTypeNames containing each of them except "none", in the order
    // of ValueType.
    schema.value_type = static_cast<model::ValueType>(at - model::kValueTypeNames.begin());
    schema.title = "人工提交值";
    schema.description = "由执行人员在运行时提交";
    // Whether a value is required is derived from the task type and not read from the inputs: data
    // entry demands one, other types accept an empty answer.
    schema.required = task.task_type == model::ManualTaskType::DataEntry;
    task.response_schema = std::move(schema);
  }
  if (auto found = inputs.find("commentRequired"); found != inputs.end() && found->second.if_boolean()) {
    task.evidence_policy.comment_required = *found->second.if_boolean();
  }
  if (auto found = inputs.find("minimumAttachments"); found != inputs.end() && found->second.if_number()) {
    const double n = *found->second.if_number();
    // The stored number is a double, and converting one outside the target range is undefined, so
    // it is truncated and capped first. 2.9 becomes 2, 0.5 becomes 0 and 5e9 becomes 4294967295.
    // Zero, negative, infinite and NaN inputs leave the default.
    if (std::isfinite(n) && n > 0)
      task.evidence_policy.minimum_attachments = static_cast<std::uint32_t>(std::min(std::trunc(n), 4294967295.0));
  }
  if (auto found = inputs.find("allowedEvidenceKinds"); found != inputs.end() && found->second.if_list()) {
    for (const auto& item : *found->second.if_list()) {
      const std::string* name = item.if_string();
      if (name == nullptr) continue;
      if (*name == "screenshot") task.evidence_policy.allowed_kinds.push_back(model::EvidenceKind::Screenshot);
      if (*name == "file") task.evidence_policy.allowed_kinds.push_back(model::EvidenceKind::File);
    }
  }
  task.requested_at = record.result.started_at;
  return task;
}

// Derives the extension for the stored file from a name given by the caller. "a/b.tar.gz" gives
// "gz", while "README" and ".env" give "bin", since a leading dot starts a name and not an
// extension.
std::string evidence_extension(std::string_view file_name) {
  const auto slash = file_name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  // ".." needs its own test because its last dot is at position 1, which the dot == 0 test does
  // not catch.
  if (dot == std::string_view::npos || dot == 0 || last == "..") return "bin";
  const std::string_view extension = last.substr(dot + 1);
  // Only the stored name's tail: nothing that a file system reads as a path or a device.
  const bool plain = is_valid_utf8(extension) && std::none_of(extension.begin(), extension.end(), [](char c) {
                       // Only '/' was used to split the name, so other separators can still be in
                       // the tail. For "C:\dir.x\file" the text after the last dot is "x\file",
                       // and the backslash sends it to "bin".
                       return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
                     });
  return plain ? std::string(extension) : std::string("bin");
}

// Validates the answer, records it and lets the execution go on. The checks come before the first
// edit, and a rejected submission leaves the stored state as it was. The ids and the submission
// are taken by value, so they live in the coroutine frame across suspension.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> submit_manual_task(
    Uuid execution_id, std::uint64_t expected_sequence, model::ManualTaskSubmission submission, AppState& state) {
  auto locked = co_await lock_round(state, execution_id);
  if (!locked) co_return std::unexpected(std::move(locked.error()));
  model::ExecutionSnapshot& execution = locked->execution;
  const CommandError stale = command_error_new("execution_stale", "执行状态已变化，请刷新后重新提交", false);
  if (execution.sequence != expected_sequence) co_return std::unexpected(stale);
  if (!execution.pending_manual_task || execution.pending_manual_task->id != submission.task_id) {
    co_return std::unexpected(command_error_new("manual_task_stale", "人工任务已提交或已变化", false));
  }
  const model::PendingManualTask task = *execution.pending_manual_task;
  const auto& policy = task.evidence_policy;
  if (policy.comment_required && is_blank(submission.comment)) {
    co_return std::unexpected(command_error_new("manual_comment_required", "该任务必须填写备注", false));
  }
  // The minimum number of attachments applies to a pass or a fail. Any other outcome can be
  // submitted without evidence, though ids it does list are still checked below.
  const bool needs_evidence =
      submission.outcome == model::ManualOutcome::Pass || submission.outcome == model::ManualOutcome::Fail;
  if (needs_evidence && submission.evidence_ids.size() < policy.minimum_attachments) {
    co_return std::unexpected(command_error_with_message(
        "manual_evidence_required", fmt::format("该任务至少需要 {} 个证据附件", policy.minimum_attachments), false));
  }
  // Evidence must already have been added to this execution, for this same case and node. A file
  // attached to another step cannot be used to answer this one.
  for (const Uuid& id : submission.evidence_ids) {
    const auto artifact = std::find_if(execution.evidence.begin(), execution.evidence.end(),
                                       [&](const model::EvidenceArtifact& a) { return a.id == id; });
    if (artifact == execution.evidence.end()) {
      co_return std::unexpected(command_error_new("manual_evidence_missing", "找不到提交的证据", false));
    }
    if (artifact->case_instance_id != task.case_instance_id || artifact->node_id != task.node_id) {
      co_return std::unexpected(command_error_new("manual_evidence_mismatch", "证据不属于当前人工任务", false));
    }
    if (!kind_allowed(policy, artifact->kind)) {
      co_return std::unexpected(command_error_new("manual_evidence_kind", "证据类型不符合任务要求", false));
    }
  }
  if (task.response_schema) {
    if (auto checked = check_manual_value(*task.response_schema, submission.value); !checked) {
      co_return std::unexpected(std::move(checked.error()));
    }
  }
  model::OperationExecutionRecord answer = model::manual_task_operation_record(task, submission);
  model::CaseExecutionRecord* record = case_record(execution, task.case_instance_id);
  if (record == nullptr) {
    co_return std::unexpected(command_error_new("manual_case_missing", "找不到人工任务所属核例", false));
  }
  // An existing record means the person came back to a step that was already answered. The new
  // answer replaces it, and the later records of the case go with it: for [A, M1, M2] and a new
  // answer to M1, the result is [A, M1].
  if (const auto at = last_manual_record(*record, task.node_id)) {
    record->operations.resize(*at + 1);
    record->operations[*at] = std::move(answer);
    // The conclusion, outputs and cleanup errors came from the earlier pass through the case and
    // would no longer agree with the shortened records.
    record->conclusion.reset();
    record->outputs.clear();
    record->cleanup_errors.clear();
    auto& path = record->execution_path;
    // Cuts the path after the answered node but keeps the node itself, so [S, A, M1, M2] becomes
    // [S, A, M1], in line with the records.
    if (auto node = std::find(path.begin(), path.end(), task.node_id); node != path.end())
      path.erase(node + 1, path.end());
  } else {
    record->operations.push_back(std::move(answer));
  }
  execution.pending_manual_task.reset();
  execution.status = model::ExecutionStatus::Running;
  // The stored row still has the old sequence, which the save compares with expected_sequence.
  // Raising it here makes a second command that was sent with the old number fail as stale.
  execution.sequence += 1;
  execution.updated_at = now_rfc3339();
  auto saved = save_guarded(state.store, execution, expected_sequence, stale, false);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // Started after the save has succeeded, so the run continues from state that is already stored.
  // The execution is moved away here, and the reply uses the public view built earlier.
  spawn_execution_run_task(state, std::move(execution));
  co_return std::move(*saved);
}

// Reorders the plan so that following manual work comes first, then sets the execution running
// again. No record is written for the deferred task: it is simply no longer pending and stays in
// the plan at its later place.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> defer_manual_task(Uuid execution_id,
                                                                                  std::uint64_t expected_sequence,
                                                                                  Uuid task_id, AppState& state) {
  auto locked = co_await lock_round(state, execution_id);
  if (!locked) co_return std::unexpected(std::move(locked.error()));
  model::ExecutionSnapshot& execution = locked->execution;
  if (auto head = check_head(execution, expected_sequence, task_id); !head) co_return std::unexpected(head.error());
  // Edits the locked copy in place. When it returns false nothing has been stored, and the
  // execution goes on waiting for the same task.
  if (!defer_manual_task_step(execution)) {
    co_return std::unexpected(
        command_error_new("manual_defer_unavailable", "当前人工项之后没有可先执行的连续人工测试项", false));
  }
  execution.pending_manual_task.reset();
  execution.status = model::ExecutionStatus::Running;
  execution.conclusion.reset();
  execution.sequence += 1;
  execution.updated_at = now_rfc3339();
  // The rewritten order is this execution's own: it must outlive a reload.
  auto saved = save_guarded(state.store, execution, expected_sequence, navigation_stale(), true);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  spawn_execution_run_task(state, std::move(execution));
  co_return std::move(*saved);
}

// Makes an earlier manual task pending again. The earlier answer and the records after it stay in
// place until submit_manual_task replaces them, so going back does not by itself discard results
// of the case.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> go_to_previous_manual_task(
    Uuid execution_id, std::uint64_t expected_sequence, Uuid task_id, AppState& state) {
  auto locked = co_await lock_round(state, execution_id);
  if (!locked) co_return std::unexpected(std::move(locked.error()));
  model::ExecutionSnapshot& execution = locked->execution;
  if (auto head = check_head(execution, expected_sequence, task_id); !head) co_return std::unexpected(head.error());
  const auto step = go_to_previous_manual_task_step(execution);
  if (!step) {
    co_return std::unexpected(
        command_error_new("manual_previous_unavailable", "当前人工项不能返回上一个测试项", false));
  }
  const auto* record = case_record(execution, step->first);
  // Looks the record up again by node, because the step search returns ids and not a position. The
  // index leads to the inputs that the task is rebuilt from.
  const auto at = record != nullptr ? last_manual_record(*record, step->second) : std::nullopt;
  if (!at) co_return std::unexpected(command_error_new("manual_previous_missing", "找不到上一个人工结果", false));
  auto task = rebuild_previous_manual_task(record->operations[*at]);
  if (!task) co_return std::unexpected(std::move(task.error()));
  const auto* call = model::find_case_call_node(execution.scenario.scenario.graph, step->first);
  if (call != nullptr) {
    auto& path = execution.scenario_execution_path;
    // Drops the scenario nodes visited after the call being returned to and keeps that call, so
    // the path ends at the case that is open again.
    if (auto node = std::find(path.begin(), path.end(), call->id); node != path.end()) path.erase(node + 1, path.end());
  }
  // The three cursor fields must describe the same place as the reopened task. Without a call node
  // for the case, the scenario position is cleared instead of keeping the old one.
  execution.cursor.scenario_node_id = call != nullptr ? std::optional<std::string>(call->id) : std::nullopt;
  execution.cursor.case_instance_id = task->case_instance_id;
  execution.cursor.case_node_id = task->node_id;
  execution.pending_manual_task = std::move(*task);
  // The execution waits for a person again, so unlike submitting and deferring, no run task is
  // started after the save.
  execution.status = model::ExecutionStatus::WaitingManual;
  execution.sequence += 1;
  execution.updated_at = now_rfc3339();
  co_return save_guarded(state.store, execution, expected_sequence, navigation_stale(), false);
}

// Common end of both evidence commands: checks the task and the file under the lock, writes the
// bytes to the archive, then stores the execution that refers to them. The task stays pending, but
// the sequence rises, so the next command must expect the new number.
boost::asio::awaitable<CommandResult<ManualEvidenceResult>> add_evidence_file(
    AppState& state, Uuid execution_id, std::uint64_t expected_sequence, Uuid task_id, model::EvidenceKind kind,
    std::string label, std::string file_name, std::string media_type, std::string bytes) {
  const CommandError stale = command_error_new("execution_stale", "执行状态已变化，请刷新后重新添加证据", false);
  auto locked = co_await lock_round(state, execution_id);
  if (!locked) co_return std::unexpected(std::move(locked.error()));
  model::ExecutionSnapshot& execution = locked->execution;
  if (execution.sequence != expected_sequence) co_return std::unexpected(stale);
  if (!execution.pending_manual_task || execution.pending_manual_task->id != task_id) {
    co_return std::unexpected(task_changed());
  }
  const model::PendingManualTask& task = *execution.pending_manual_task;
  if (!kind_allowed(task.evidence_policy, kind)) {
    co_return std::unexpected(command_error_new("manual_evidence_kind", "该人工任务不接受这种证据类型", false));
  }
  // The kind and size are checked before the archive is touched, so a rejected upload leaves no
  // file behind.
  if (bytes.empty()) co_return std::unexpected(command_error_new("manual_evidence_empty", "证据文件不能为空", false));
  if (bytes.size() > kManualEvidenceLimit) {
    co_return std::unexpected(command_error_new("manual_evidence_too_large", "证据文件不能超过 64 MiB", false));
  }
  const std::string extension = evidence_extension(file_name);
  auto archive = resolve_execution_archive(state.store, execution_id);
  if (!archive) co_return std::unexpected(std::move(archive.error()));
  // The file is written before the execution is saved, so a stored evidence entry does not refer
  // to bytes that have yet to be written.
  auto artifact = archive::store_evidence_bytes(*archive, execution_id, task.case_instance_id, task.node_id, kind,
                                                label, media_type, extension, bytes);
  if (!artifact) co_return std::unexpected(command_error_from_archive(artifact.error()));
  execution.evidence.push_back(*artifact);
  execution.sequence += 1;
  execution.updated_at = now_rfc3339();
  auto public_view = archive::build_execution_result_view(execution);
  auto session = command_result_from_store(load_session_of_execution(state.store, public_view));
  if (!session) co_return std::unexpected(std::move(session.error()));
  const model::TestSessionSnapshot* session_ptr = *session ? &**session : nullptr;
  auto saved = command_result_from_store(store::save_execution_evidence_update(
      state.store, public_view, &execution, session_ptr, expected_sequence, execution.updated_at));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!*saved) {
    // The save was refused because the stored state had moved on, so no stored execution lists
    // this artifact. Its file is removed, and a failure to remove it is reported in place of the
    // stale error.
    if (auto discarded = archive::discard_evidence_file(*archive, execution_id, *artifact); !discarded) {
      co_return std::unexpected(command_error_from_archive(discarded.error()));
    }
    co_return std::unexpected(stale);
  }
  // Runs after the evidence is stored, so the report work starts from an execution that already
  // includes the new artifact.
  spawn_report_retry_task(state.runtime.blocking, state.store, execution_id, kManualEvidenceReportPrefix);
  co_return ManualEvidenceResult{std::move(*artifact), std::move(public_view)};
}

boost::asio::awaitable<CommandResult<ManualEvidenceResult>> add_manual_evidence(
    Uuid execution_id, std::uint64_t expected_sequence, Uuid task_id, model::EvidenceKind kind, std::string label,
    std::string file_name, std::string media_type, std::vector<std::uint8_t> bytes, AppState& state) {
  // Copies the bytes into the string form that add_evidence_file shares with the screenshot path.
  // Emptiness and the size limit are checked there, not here.
  std::string content(bytes.begin(), bytes.end());
  bytes = {};
  co_return co_await add_evidence_file(state, execution_id, expected_sequence, task_id, kind, std::move(label),
                                       std::move(file_name), std::move(media_type), std::move(content));
}

namespace {

// Applies separately to taking the picture and to pulling it, so the two together can take up to
// 30 seconds.
constexpr auto kScreencapTimeout = adb::AdbDuration::seconds(15);

// screencap to a fresh device file, pull it, remove it; the pull's error first.
adb::AdbTask<std::string> capture_device_png(adb::AdbClient client, std::string serial) {
  if (auto present = co_await adb::adb_require_device(client, serial); !present) {
    co_return std::unexpected(std::move(present.error()));
  }
  // A new random id in the name keeps two captures on the same device from writing to, or
  // removing, each other's file.
  const std::string device_file = "/data/local/tmp/vessamond-screenshot-" + Uuid::new_v4().to_string() + ".png";
  std::vector<std::string> screencap = {"shell", "screencap", "-p", device_file};
  auto shot = co_await adb::adb_device_command(client, serial, std::move(screencap), kScreencapTimeout);
  if (!shot) {
    // A failed capture may still have left a file on the device. The result of this removal is
    // ignored so that the capture's own error is the one returned.
    co_await adb::adb_remove_remote_file(client, serial, device_file);
    co_return std::unexpected(std::move(shot.error()));
  }
  auto pulled = co_await adb::adb_pull_file(client, serial, device_file, kScreencapTimeout);
  // Runs before the pull result is examined, so the device file is removed whether or not the pull
  // worked. If the pull worked but the removal fails, the capture counts as failed and the picture
  // is not returned.
  auto removed = co_await adb::adb_remove_remote_file(client, serial, device_file);
  if (!pulled) co_return std::unexpected(std::move(pulled.error()));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  co_return std::move(*pulled);
}

}  // namespace

// Checks the task, takes the picture, then hands it to add_evidence_file. The round's lock is not
// held during the device work, so slow capture does not block other commands on the round.
boost::asio::awaitable<CommandResult<ManualEvidenceResult>> capture_manual_screenshot(Uuid execution_id,
                                                                                      std::uint64_t expected_sequence,
                                                                                      Uuid task_id, AppState& state) {
  auto loaded = load_runtime(state.store, execution_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const model::ExecutionSnapshot& execution = *loaded;
  // This first check, like the two after it, avoids device work for a request that is already out
  // of date. It is not the final word: add_evidence_file repeats them under the lock, and a change
  // during the capture makes it refuse the picture as stale.
  if (execution.sequence != expected_sequence) {
    co_return std::unexpected(command_error_new("execution_stale", "执行状态已变化，请刷新后重新截图", false));
  }
  if (!execution.pending_manual_task || execution.pending_manual_task->id != task_id) {
    co_return std::unexpected(task_changed());
  }
  if (!kind_allowed(execution.pending_manual_task->evidence_policy, model::EvidenceKind::Screenshot)) {
    co_return std::unexpected(command_error_new("manual_evidence_kind", "该人工任务不接受设备截图", false));
  }
  const auto serial = device_serial_of_execution(execution);
  if (!serial) {
    co_return std::unexpected(command_error_new("manual_screenshot_device", "当前执行没有绑定 Android 设备", false));
  }
  auto client = co_await prepare_adb_client(state, execution_id);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // An empty client is a different case from an error: the preparation itself succeeded but found
  // no usable ADB.
  if (!*client) co_return std::unexpected(command_error_new("adb", "未找到可用 ADB", true));
  auto png = co_await capture_device_png(std::move(**client), *serial);
  if (!png) co_return std::unexpected(command_error_with_message("manual_screenshot", png.error().message(), true));
  // The fixed file name gives the stored evidence its "png" extension through evidence_extension.
  co_return co_await add_evidence_file(state, execution_id, expected_sequence, task_id, model::EvidenceKind::Screenshot,
                                       "设备截图", "device-screenshot.png", "image/png", std::move(*png));
}

}  // namespace vessamond::desktop
