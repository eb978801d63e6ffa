#pragma once

// What every engine operation shares: the hooks the engine reports through, the run context,
// and the outcome of one operation step.
//
//   EngineContext context{registry, hooks, &cancel_flag, &pause_flag, steady_engine_clock()};
//   auto result = co_await run_scenario_graph(context, ...);
//
// The engine awaits every hook call to completion before it goes on in the same walk, never
// calls a hook from inside another and keeps no reference to an argument after the call. Only
// the branches of a parallel fork call begin_operation_attempt concurrently; an implementation
// that changes shared state serialises those calls itself. A hook that fails ends the calling
// operation with its error (the cleanup steps record operation errors instead).
//
// Engine tasks honour Asio cancellation (a time limit that wins its race cancels the walk): a
// cancelled task ends with boost::system::system_error(operation_aborted) where it stands,
// abandoning the operation, sleep or hook call in progress. Every other outcome is a value.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/engine/clock.hpp"
#include "vessamond/model/case_result.hpp"
#include "vessamond/model/engine_error.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/manual_task.hpp"
#include "vessamond/model/operation_attempt_start.hpp"
#include "vessamond/model/operation_result.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/value_context.hpp"
#include "vessamond/ops/registry.hpp"

namespace vessamond::engine {

using model::EngineError;
using model::OperationAttemptStart;
using model::ValueContext;

template <class T>
using EngineResult = std::expected<T, EngineError>;
using HookTask = boost::asio::awaitable<EngineResult<void>>;

class ExecutionHooks {
 public:
  virtual ~ExecutionHooks() = default;
  // Before each attempt of an operation whose recovery policy is not replay_safe.
  virtual HookTask begin_operation_attempt(const OperationAttemptStart& start) = 0;
  // `record` is the changed case, or null.
  virtual HookTask publish_progress(model::ExecutionCursor cursor, const model::CaseExecutionRecord* record) = 0;
  virtual HookTask set_scenario_execution_path(const std::vector<std::string>& path) = 0;
  // Once per case, before its first cleanup step, only when it has cleanup steps.
  virtual HookTask begin_cleanup() = 0;
  // Success means the task was handed over: the caller then ends with WaitingManual.
  virtual HookTask await_manual_task(const model::PendingManualTask& task,
                                     const model::CaseExecutionRecord& record) = 0;
};

// One per run; the engine never changes it. Absent flags read as never set; the owner keeps
// the flags alive for the run and may set them from any thread.
struct EngineContext {
  const ops::OperationRegistry& registry;
  ExecutionHooks& hooks;
  const std::atomic<bool>* cancel_flag = nullptr;
  const std::atomic<bool>* pause_flag = nullptr;
  EngineClock& clock = steady_engine_clock();

  bool cancelled() const noexcept { return cancel_flag && cancel_flag->load(); }
  bool pause_requested() const noexcept { return pause_flag && pause_flag->load(); }
};

struct OperationStepOutcome {
  std::vector<model::OperationExecutionRecord> attempts;  // in the order they ran
  model::RuntimeValueMap outputs;                         // of the last attempt's result
  bool succeeded = false;  // last attempt succeeded and its until-condition, if any, held

  bool operator==(const OperationStepOutcome&) const = default;
};

}  // namespace vessamond::engine
