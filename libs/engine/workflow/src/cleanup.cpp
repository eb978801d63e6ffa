/*
 * Runs a case's cleanup steps in definition order and can be resumed: a step that already has an
 * operation record is not run again, and its saved outputs are put back into the value context.
 * New attempts are appended to the same record, which is published after each step that was not
 * skipped. A failed operation is noted in cleanup_errors and the loop goes on, while a hook error
 * or a handed-over manual task ends the coroutine early.
 */
#include "vessamond/engine/cleanup.hpp"

#include <utility>

#include "vessamond/engine/manual_task.hpp"
#include "vessamond/engine/operation_step.hpp"

namespace vessamond::engine {

namespace asio = boost::asio;

// This id keys both the operation records and the outputs, so a changed format would make finished
// steps in saved records look unrun.
std::string cleanup_step_id(const model::CleanupStep& step) { return std::string(model::kCleanupNodePrefix) + step.id; }

// Later records overwrite earlier ones, so a node with two attempts ends up with the outputs of
// the second.
void restore_operation_outputs(const model::CaseExecutionRecord& record, ValueContext& values) {
  for (const auto& op : record.operations) {
    values.operation_outputs.insert_or_assign(op.node_id, model::collect_operation_outputs(op.result));
  }
}

// Searches from the back to find the latest attempt. The pointer refers into record.operations, so
// use it before adding entries there.
const model::OperationExecutionRecord* last_operation_record(const model::CaseExecutionRecord& record,
                                                             std::string_view node_id) {
  for (auto it = record.operations.rbegin(); it != record.operations.rend(); ++it) {
    if (it->node_id == node_id) return &*it;
  }
  return nullptr;
}

asio::awaitable<EngineResult<void>> run_cleanup_steps(std::optional<std::string> device_serial,
                                                      const EngineContext& context, std::string execution_id,
                                                      std::string case_instance_id,
                                                      const model::CaseDefinition& definition,
                                                      model::CaseExecutionRecord& record, ValueContext& values) {
  if (!definition.cleanup.empty()) {
    auto begun = co_await context.hooks.begin_cleanup();
    if (!begun) co_return std::unexpected(std::move(begun).error());
  }
  for (const auto& step : definition.cleanup) {
    const std::string step_id = cleanup_step_id(step);
    if (const auto* done = last_operation_record(record, step_id)) {
      values.operation_outputs.insert_or_assign(step_id, model::collect_operation_outputs(done->result));
      continue;
    }
    if (step.operation.operation_id == model::kManualTaskOperationId) {
      if (!context.cancelled()) {
        auto task = parse_manual_task_spec(case_instance_id, step_id, step.operation.inputs, values);
        if (!task) co_return std::unexpected(std::move(task).error());
        auto handed = co_await context.hooks.await_manual_task(*task, record);
        if (!handed) co_return std::unexpected(std::move(handed).error());
        // Waiting is signalled through the error channel. A later call gets past this step once
        // the record holds an operation for step_id, or when the context is cancelled.
        co_return std::unexpected(EngineError::waiting_manual());
      }
      record.cleanup_errors.push_back(model::cleanup_cancelled_manual_message(step.title));
    } else {
      auto outcome = co_await run_operation_node(device_serial, context, execution_id, case_instance_id, step_id,
                                                 step.operation, values);
      if (!outcome) {
        record.cleanup_errors.push_back(model::cleanup_error_message(step.title, outcome.error().message()));
      } else {
        values.operation_outputs.insert_or_assign(step_id, std::move(outcome->outputs));
        for (auto& attempt : outcome->attempts) record.operations.push_back(std::move(attempt));
        if (!outcome->succeeded) record.cleanup_errors.push_back(model::cleanup_unsuccessful_message(step.title));
      }
    }
    model::ExecutionCursor cursor;
    cursor.case_instance_id = case_instance_id;
    cursor.case_node_id = step_id;
    auto published = co_await context.hooks.publish_progress(std::move(cursor), &record);
    if (!published) co_return std::unexpected(std::move(published).error());
  }
  // Errors already in the record on entry count too; early returns above leave the conclusion
  // untouched.
  if (!record.cleanup_errors.empty()) record.conclusion = model::conclusion_after_cleanup_failure(record);
  co_return EngineResult<void>{};
}

}  // namespace vessamond::engine
