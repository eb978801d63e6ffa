/*
 * Pauses a round that waits for a person by running the waiting case's cleanup steps and storing
 * the outcome. The cleanup works on a private copy of the execution but through the ordinary
 * hooks, so its steps still write checkpoints and raise the sequence. What it leaves behind, the
 * last sequence and the evidence, comes back through WaitingCaseCleanup even on failure. The final
 * save starts from the execution as it was before the cleanup, takes over that evidence and goes
 * above that sequence, both when the device is released and when the cleanup failed.
 */
#include "vessamond/desktop/run/pause_cleanup.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/run/hooks.hpp"
#include "vessamond/desktop/run/narrowing.hpp"
#include "vessamond/engine/cleanup.hpp"
#include "vessamond/engine/conditions.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/validation/baseline.hpp"

namespace vessamond::desktop {

namespace asio = boost::asio;
using engine::EngineError;
using engine::EngineResult;

namespace {

// The values the waiting case saw, rebuilt from the stored execution.
EngineResult<model::ValueContext> rebuild_values(const model::ExecutionSnapshot& execution,
                                                 const model::ScenarioNodeKind::CaseCall& call,
                                                 const model::CaseDefinition& definition,
                                                 const model::CaseExecutionRecord& record) {
  model::ValueContext values;
  values.scenario_inputs = execution.scenario_inputs;
  values.variables = execution.scenario.scenario.variables;
  values.device_context = execution.device_context;
  std::optional<model::ResolvedProjectBaselineContext> baseline;
  if (execution.project_baseline) {
    // The baseline is cut to the scenario's references first, so the variant's sf states and the
    // fallback features below come from the narrowed form.
    baseline = narrow_baseline_context(*execution.project_baseline, execution.scenario);
    auto variant = validation::resolve_baseline_variant(baseline->snapshot.baseline, baseline->variant_id);
    if (!variant) return std::unexpected(std::move(variant).error());
    values.project_sf_states = std::move(variant->project_sf_states);
  }
  // A feature context takes precedence as a whole: the baseline's effective features are read only
  // when there is none, and the two are not mixed.
  if (execution.feature_context) {
    const auto narrowed = narrow_feature_context(*execution.feature_context, execution.scenario);
    for (const auto& [key, on] : narrowed.values) {
      values.project_features.insert_or_assign(key, model::RuntimeValue::boolean(on));
    }
  } else if (baseline) {
    for (const auto& [key, on] : baseline->effective_features) {
      values.project_features.insert_or_assign(key, model::RuntimeValue::boolean(on));
    }
  }
  for (const auto& r : execution.cases) {
    values.case_outputs.insert_or_assign(r.instance_id, r.outputs);
    // A case still under way adds its outputs but no conclusion, so it cannot be mistaken for a
    // finished one.
    if (r.conclusion) values.case_conclusions.insert_or_assign(r.instance_id, *r.conclusion);
  }
  // The place of this line matters. The inputs are resolved once scenario values, features and the
  // outputs of the cases are in, but before the case's own variables are added, so a reference
  // sees the scenario's variables.
  values.case_inputs = engine::resolve_value_refs(call.inputs, values);
  // A case variable replaces a scenario variable of the same name: with x = 1 in the scenario and
  // x = 2 in the case, the steps see 2.
  for (const auto& [name, value] : definition.variables) values.variables.insert_or_assign(name, value);
  engine::restore_operation_outputs(record, values);
  return values;
}

}  // namespace

// Runs the cleanup steps of the case the round waits in. Success means that the call went through,
// the evidence was carried over and no step left an error. `left` may be null; otherwise it is
// filled on failure too.
asio::awaitable<EngineResult<void>> cleanup_waiting_case(const AppState& state, model::ExecutionSnapshot execution,
                                                         model::TestSessionSnapshot session, WaitingCaseCleanup* left) {
  // Filled before the first possible return, because the caller takes the evidence from here even
  // on an error. A failure ahead of the steps then hands back the evidence and sequence unchanged.
  if (left != nullptr) {
    left->last_sequence = execution.sequence;
    left->evidence = execution.evidence;
  }
  // The pending task names the case when there is one, the cursor otherwise. pause_waiting_round
  // chooses in the same way and must keep doing so, as it removes the record of the case cleaned
  // here.
  std::string instance_id;
  if (execution.pending_manual_task) {
    instance_id = execution.pending_manual_task->case_instance_id;
  } else if (execution.cursor.case_instance_id) {
    instance_id = *execution.cursor.case_instance_id;
  }
  const model::ScenarioNode* call_node = model::find_case_call_node(execution.scenario.scenario.graph, instance_id);
  const auto* call = call_node != nullptr ? call_node->kind.get_if<model::ScenarioNodeKind::CaseCall>() : nullptr;
  if (call == nullptr) co_return std::unexpected(EngineError::invalid(fmt::format("找不到当前核例 {}", instance_id)));
  const auto frozen = execution.scenario.cases.find(instance_id);
  if (frozen == execution.scenario.cases.end()) {
    co_return std::unexpected(EngineError::invalid(fmt::format("找不到核例快照 {}", instance_id)));
  }
  const model::CaseDefinition& definition = frozen->second.case_definition;
  const model::CaseExecutionRecord* stored_record = model::find_case_record(execution.cases, instance_id);
  if (stored_record == nullptr) co_return std::unexpected(EngineError::invalid("当前核例没有可清理的工作记录"));
  // A copy, since the engine adds its cleanup errors to it and the execution is moved away further
  // down.
  model::CaseExecutionRecord record = *stored_record;
  auto values = rebuild_values(execution, *call, definition, record);
  if (!values) co_return std::unexpected(std::move(values.error()));

  auto archive_handle = resolve_execution_archive(state.store, execution.id);
  if (!archive_handle) co_return std::unexpected(EngineError::invalid(archive_handle.error().message));
  const auto serial = device_serial_of_execution(execution);
  std::optional<adb::AdbClient> client;
  // A client is prepared only for a run with a device serial and at least one step other than
  // manual.task. Otherwise the registry is built with an empty client, and a purely manual round
  // can be paused without reaching a device.
  if (serial && has_automatic_operation_steps(execution.scenario)) {
    auto prepared = co_await prepare_adb_client(state, execution.id);
    if (!prepared) co_return std::unexpected(EngineError::invalid(prepared.error().message));
    client = std::move(*prepared);
  }
  const auto custom = run_custom_operations(execution.scenario);
  auto registry = ops::build_operation_registry(client, *archive_handle, state.scripts, custom, state.runtime.blocking);
  if (!registry)
    co_return std::unexpected(EngineError::invalid(command_error_from_operation(registry.error()).message));

  // A private copy: the round is parked, no driver holds the execution.
  const std::string execution_id = execution.id.to_string();
  // The execution is moved from here on; its id, the serial and the case record were taken before
  // this line.
  auto private_state = std::make_shared<RunningExecution>(state.runtime.tasks, std::move(execution));
  // The hooks get a changed set of their own, which starts empty, and the session that was passed
  // in. They keep the app as well, so progress events go out during this cleanup.
  DesktopExecutionHooks hooks(DesktopExecutionHooks::Parts{
      state.app, state.store, *archive_handle, private_state, std::make_shared<ChangedCaseSet>(state.runtime.tasks),
      std::make_shared<RunSession>(state.runtime.tasks, std::move(session)), state.runtime.blocking});
  // Set from the start, as this run exists only to clean up. The context holds its address, so the
  // flag must live until the steps have ended.
  const std::atomic<bool> cancelled{true};
  const engine::EngineContext context{*registry, hooks, &cancelled, nullptr};
  auto cleaned =
      co_await engine::run_cleanup_steps(serial, context, execution_id, instance_id, definition, record, *values);
  {
    auto guard = co_await private_state->lock.lock();
    model::ExecutionSnapshot& cleaned_copy = private_state->snapshot;
    // The last step's files are only in the handle's index: no checkpoint followed them.
    auto carried = archive::carry_evidence_index(*archive_handle, cleaned_copy);
    // Comes after the carry, so that the last step's files are included, and before both error
    // checks, so that a failed cleanup reports its evidence and sequence too.
    if (left != nullptr) {
      left->last_sequence = cleaned_copy.sequence;
      left->evidence = cleaned_copy.evidence;
    }
    if (!carried) co_return std::unexpected(EngineError::invalid(carried.error().message()));
  }
  if (!cleaned) co_return std::unexpected(std::move(cleaned.error()));
  // Errors of single steps are gathered in the record and do not fail the call itself. They count
  // as a failed cleanup here, or the device would be released half cleaned.
  if (!record.cleanup_errors.empty()) {
    co_return std::unexpected(EngineError::invalid(fmt::format("{}", fmt::join(record.cleanup_errors, "；"))));
  }
  co_return EngineResult<void>{};
}

// Ends in one of two stored outcomes: a paused round, or an unchanged waiting round with an event
// that tells why the cleanup failed. Errors before the final save return without either.
asio::awaitable<CommandResult<model::TestSessionSnapshot>> pause_waiting_round(
    const AppState& state, model::TestSessionSnapshot session, std::uint64_t expected_revision,
    std::optional<std::string> operator_name) {
  // The session must have at least one round; back() on an empty list is undefined. The last round
  // is taken as the waiting one.
  const Uuid round_id = session.rounds.back().id;
  const Uuid execution_id = session.rounds.back().execution.id;
  auto loaded = command_result_from_store(store::load_stored_execution_runtime(state.store, execution_id));
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded) co_return std::unexpected(command_error_new("execution_not_resumable", "该会话不能暂停", false));
  model::ExecutionSnapshot execution = std::move(**loaded);
  const model::ExecutionSnapshot before = execution;
  std::optional<std::string> current;
  if (execution.pending_manual_task) {
    current = execution.pending_manual_task->case_instance_id;
  } else {
    current = execution.cursor.case_instance_id;
  }
  if (!current) co_return std::unexpected(command_error_new("manual_task_missing", "等待人工的核例状态不完整", true));
  if (auto archive = resolve_execution_archive(state.store, execution_id); !archive) {
    co_return std::unexpected(std::move(archive.error()));
  }
  auto stored_session = command_result_from_store(store::load_stored_test_session(state.store, session.id));
  if (!stored_session) co_return std::unexpected(std::move(stored_session.error()));
  // The hooks' guarded saves compare revisions, so they start from the stored session when there
  // is one and from the caller's copy otherwise.
  model::TestSessionSnapshot hooks_session = *stored_session ? std::move(**stored_session) : session;
  // With sequence 40 loaded and 43 after the cleanup, the save below takes 44. If the cleanup
  // fails before its first checkpoint, 40 comes back and the save takes 41.
  WaitingCaseCleanup left;
  auto cleaned = co_await cleanup_waiting_case(state, execution, std::move(hooks_session), &left);

  model::ExecutionSnapshot next = cleaned ? execution : before;
  // The copy from before the cleanup, with the files its steps left in the archive.
  next.evidence = std::move(left.evidence);
  if (cleaned) {
    // Once cleaned, the waiting case loses its record and the pending task goes with it. After a
    // failure record, task and status stay, so the round is still waiting and the pause can be
    // tried again.
    std::erase_if(next.cases, [&](const model::CaseExecutionRecord& c) { return c.instance_id == *current; });
    next.pending_manual_task.reset();
    next.status = model::ExecutionStatus::Paused;
  }
  // Above every checkpoint and event of the cleanup, so that nothing loaded during it (a
  // report job) can be written back over this save.
  next.sequence = std::max(next.sequence, left.last_sequence) + 1;
  next.updated_at = now_rfc3339();
  // The session takes the public form of the execution: secret values stay in the runtime form.
  const auto public_view = archive::build_execution_result_view(next);
  // Read again because the hooks worked on their own copy of the session and may have stored a new
  // status; the loaded one would write old values back.
  auto reread = command_result_from_store(store::load_session_of_execution(state.store, public_view));
  if (!reread) co_return std::unexpected(std::move(reread.error()));
  if (!*reread) co_return std::unexpected(command_error_new("test_session", kSessionStateUnavailable, true));
  model::TestSessionSnapshot updated = std::move(**reread);
  // Without a given name the stored operator stays.
  if (operator_name) updated.operator_name = operator_name;
  // The engine's checkpoints do not move the revision: the stored one is still the loaded one.
  updated.revision = expected_revision + 1;
  // The event is written for a failed cleanup too, with the reason in its details; after a success
  // they stay empty.
  model::RuntimeValueMap details;
  std::string reason;
  if (!cleaned) {
    reason = model::format_engine_error(cleaned.error());
    details.insert_or_assign("reason", model::RuntimeValue::string(reason));
  }
  const store::SessionEventDraft event{cleaned ? "session_paused_device_released" : "device_release_cleanup_failed",
                                       round_id, operator_name, std::move(details), now_rfc3339()};
  // Takes the public form for the session and the runtime form for resuming. With 7 expected the
  // session is stored as revision 8; a false answer means the claim was refused and ends as
  // kSessionStale, with no report refresh.
  auto saved = command_result_from_store(store::save_round_stop_claimed(state.store, public_view, &next, updated, event,
                                                                        cleaned.has_value(), expected_revision));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!*saved) co_return std::unexpected(command_error_new("session_stale", kSessionStale, false));
  // Checked after the save, so the caller gets the error while the evidence, the higher sequence
  // and the failure event are already stored.
  if (!cleaned) {
    co_return std::unexpected(command_error_with_message(kDeviceReleaseCleanupFailed,
                                                         fmt::format("设备清理未完成，尚未释放：{}", reason), true));
  }
  spawn_session_report_refresh(state, updated);
  co_return updated;
}

}  // namespace vessamond::desktop
