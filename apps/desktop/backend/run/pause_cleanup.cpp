#include "vessamond/desktop/run/pause_cleanup.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vessamond/archive/evidence.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/run/hooks.hpp"
#include "vessamond/desktop/run/narrowing.hpp"
#include "vessamond/engine/cleanup.hpp"
#include "vessamond/engine/conditions.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/ops/custom.hpp"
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
    baseline = narrow_baseline_context(*execution.project_baseline, execution.scenario);
    auto variant = validation::resolve_baseline_variant(baseline->snapshot.baseline, baseline->variant_id);
    if (!variant) return std::unexpected(std::move(variant).error());
    values.project_sf_states = std::move(variant->project_sf_states);
  }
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
    if (r.conclusion) values.case_conclusions.insert_or_assign(r.instance_id, *r.conclusion);
  }
  values.case_inputs = engine::resolve_value_refs(call.inputs, values);
  for (const auto& [name, value] : definition.variables) values.variables.insert_or_assign(name, value);
  engine::restore_operation_outputs(record, values);
  return values;
}

}  // namespace

asio::awaitable<EngineResult<void>> cleanup_waiting_case(const AppState& state, model::ExecutionSnapshot execution,
                                                         model::TestSessionSnapshot session, WaitingCaseCleanup* left) {
  if (left != nullptr) {
    left->last_sequence = execution.sequence;
    left->evidence = execution.evidence;
  }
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
  model::CaseExecutionRecord record = *stored_record;
  auto values = rebuild_values(execution, *call, definition, record);
  if (!values) co_return std::unexpected(std::move(values.error()));

  auto archive_handle = resolve_execution_archive(state.store, execution.id);
  if (!archive_handle) co_return std::unexpected(EngineError::invalid(archive_handle.error().message));
  const auto serial = device_serial_of_execution(execution);
  std::optional<adb::AdbClient> client;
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
  auto private_state = std::make_shared<RunningExecution>(state.runtime.tasks, std::move(execution));
  DesktopExecutionHooks hooks(DesktopExecutionHooks::Parts{
      state.app, state.store, *archive_handle, private_state, std::make_shared<ChangedCaseSet>(state.runtime.tasks),
      std::make_shared<RunSession>(state.runtime.tasks, std::move(session)), state.runtime.blocking});
  const std::atomic<bool> cancelled{true};
  const engine::EngineContext context{*registry, hooks, &cancelled, nullptr};
  auto cleaned =
      co_await engine::run_cleanup_steps(serial, context, execution_id, instance_id, definition, record, *values);
  {
    auto guard = co_await private_state->lock.lock();
    model::ExecutionSnapshot& cleaned_copy = private_state->snapshot;
    // The last step's files are only in the handle's index: no checkpoint followed them.
    auto carried = archive::carry_evidence_index(*archive_handle, cleaned_copy);
    if (left != nullptr) {
      left->last_sequence = cleaned_copy.sequence;
      left->evidence = cleaned_copy.evidence;
    }
    if (!carried) co_return std::unexpected(EngineError::invalid(carried.error().message()));
  }
  if (!cleaned) co_return std::unexpected(std::move(cleaned.error()));
  if (!record.cleanup_errors.empty()) {
    co_return std::unexpected(EngineError::invalid(fmt::format("{}", fmt::join(record.cleanup_errors, "；"))));
  }
  co_return EngineResult<void>{};
}

}  // namespace vessamond::desktop
