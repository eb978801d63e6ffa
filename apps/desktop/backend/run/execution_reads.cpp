/*
 * Answers two reads of one execution: the whole snapshot and the progress alone. Both look for the
 * id among the running executions first and build their answer from the live snapshot under that
 * execution's own lock. When the id is not registered they turn to the store, and an id found in
 * neither place ends as the kExecutionMissing error.
 */
#include "vessamond/desktop/run/execution_reads.hpp"

#include <memory>

#include "vessamond/archive/result_view.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/store/executions.hpp"

namespace vessamond::desktop {

namespace {

model::ExecutionProgressSnapshot progress_of(const Uuid& execution_id, const model::ExecutionSnapshot& runtime) {
  auto progress = model::execution_progress_snapshot(archive::build_execution_runtime_view(runtime));
  progress.execution_id = execution_id;
  return progress;
}

}  // namespace

// A null pointer in a successful result means the id is not registered, which callers take as the
// sign to read the store. The registry lock ends with this function, before a caller awaits the
// entry's own lock; the shared pointer keeps the entry alive from then on.
CommandResult<std::shared_ptr<RunningExecution>> running_execution(AppState& state, const Uuid& execution_id) {
  auto registry = map_execution_state_lock_error(state.run.execution_states.lock());
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto found = (*registry)->find(execution_id);
  if (found == (*registry)->end()) return std::shared_ptr<RunningExecution>();
  return found->second;
}

boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> find_execution(AppState& state, Uuid execution_id) {
  auto entry = running_execution(state, execution_id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  if (*entry) {
    auto guard = co_await (*entry)->lock.lock();
    // The handle itself is not used: a running execution whose archive cannot be resolved is
    // answered with that error instead of its snapshot.
    auto archive = resolve_execution_archive(state.store, execution_id);
    if (!archive) co_return std::unexpected(std::move(archive.error()));
    co_return archive::build_execution_result_view((*entry)->snapshot);
  }
  auto stored = store::load_stored_execution(state.store, execution_id);
  if (!stored) co_return std::unexpected(command_error_from_store(stored.error()));
  if (!*stored) co_return std::unexpected(command_error_new("execution", kExecutionMissing, false));
  co_return std::move(**stored);
}

// The state is held by reference across suspensions, so it must outlive the returned awaitable.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> get_execution(Uuid execution_id, AppState& state) {
  return find_execution(state, execution_id);
}

boost::asio::awaitable<CommandResult<model::ExecutionProgressSnapshot>> get_execution_progress(Uuid execution_id,
                                                                                               AppState& state) {
  auto entry = running_execution(state, execution_id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  if (*entry) {
    auto guard = co_await (*entry)->lock.lock();
    co_return progress_of(execution_id, (*entry)->snapshot);
  }
  // The stored checkpoint (else the public record), each case in its runtime form when stored.
  auto stored = store::load_stored_execution_runtime(state.store, execution_id);
  if (!stored) co_return std::unexpected(command_error_from_store(stored.error()));
  if (!*stored) co_return std::unexpected(command_error_new("execution", kExecutionMissing, false));
  co_return progress_of(execution_id, **stored);
}

}  // namespace vessamond::desktop
