#include "vessamond/desktop/run/execution_reads.hpp"

#include <memory>

#include "vessamond/archive/result_view.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"
#include "vessamond/store/executions.hpp"

namespace vessamond::desktop {

namespace {

model::ExecutionProgressSnapshot progress_of(const Uuid& execution_id, const model::ExecutionSnapshot& runtime) {
  auto progress = model::execution_progress_snapshot(archive::build_execution_runtime_view(runtime));
  progress.execution_id = execution_id;
  return progress;
}

}  // namespace

boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> get_execution(Uuid execution_id, AppState& state) {
  return find_execution(state, execution_id);
}

boost::asio::awaitable<CommandResult<model::ExecutionProgressSnapshot>> get_execution_progress(Uuid execution_id,
                                                                                               AppState& state) {
  std::shared_ptr<RunningExecution> entry;
  {
    auto registry = map_execution_state_lock_error(state.run.execution_states.lock());
    if (!registry) co_return std::unexpected(std::move(registry.error()));
    if (auto found = (*registry)->find(execution_id); found != (*registry)->end()) entry = found->second;
  }
  if (entry) {
    auto guard = co_await entry->lock.lock();
    co_return progress_of(execution_id, entry->snapshot);
  }
  // The stored checkpoint (else the public record), each case in its runtime form when stored.
  auto stored = store::load_stored_execution_runtime(state.store, execution_id);
  if (!stored) co_return std::unexpected(command_error_from_store(stored.error()));
  if (!*stored) co_return std::unexpected(command_error_new("execution", kExecutionMissing, false));
  co_return progress_of(execution_id, **stored);
}

}  // namespace vessamond::desktop
