#include "vessamond/desktop/run/hooks.hpp"

namespace vessamond::desktop {

engine::HookTask DesktopExecutionHooks::begin_operation_attempt(const engine::OperationAttemptStart&) { co_return engine::EngineResult<void>{}; }
engine::HookTask DesktopExecutionHooks::publish_progress(model::ExecutionCursor, const model::CaseExecutionRecord*) {
  co_return engine::EngineResult<void>{};
}
engine::HookTask DesktopExecutionHooks::set_scenario_execution_path(const std::vector<std::string>&) { co_return engine::EngineResult<void>{}; }
engine::HookTask DesktopExecutionHooks::begin_cleanup() { co_return engine::EngineResult<void>{}; }
engine::HookTask DesktopExecutionHooks::await_manual_task(const model::PendingManualTask&,
                                                          const model::CaseExecutionRecord&) {
  co_return engine::EngineResult<void>{};
}

void emit_execution_progress(AppHandle*, const model::ExecutionSnapshot&, const model::CaseExecutionRecord*) {}

}  // namespace vessamond::desktop
