#pragma once

// The execution driver: carries one execution from the state a command hands it over in to
// the end of its run or to its next stop (a manual task, a pause), on the application's
// runtime. The commands that start or continue a run store what they must, then call
// spawn_execution_run_task and answer at once.
//
//   spawn_execution_run_task(state, std::move(runtime_execution));  // never awaited

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/adb/client.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/engine_error.hpp"
#include "vessamond/model/execution.hpp"

namespace vessamond::desktop {

// The client registered for the execution (its caches shared), else a newly discovered one
// registered under the execution id; none when no adb is found. "adb" when the found adb
// cannot be used, "execution_state" when the registry is broken.
boost::asio::awaitable<CommandResult<std::optional<adb::AdbClient>>> prepare_adb_client(const AppState& state,
                                                                                        Uuid execution_id);

// Runs `execution` (runtime form) to its end or next stop and settles it: the stored
// execution, the session round's end with its event and released leases, the last progress
// event, the report job. Answers the public execution, or the failure that ended the driver;
// a start that fails once the execution is known to the store is settled as "error".
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> drive_execution(model::ExecutionSnapshot execution,
                                                                                AppState state);

// The detached task body: drive_execution, its result dropped.
boost::asio::awaitable<void> execution_run_task(AppState state, model::ExecutionSnapshot execution);

// Spawns execution_run_task on the state's task executor with a copy of the state.
void spawn_execution_run_task(const AppState& state, model::ExecutionSnapshot execution);

// The hook a confirmed start calls: registers the start's device client under the execution
// id (unless one is registered), then spawns the run task. A broken registry lock fails with
// "execution_state" and spawns nothing.
CommandResult<void> start_execution_driver(const AppState& state, StartedRun run);

// Ends a run that cannot go on as "error" through the end-of-run write: "ERROR" conclusion
// "执行异常" with `details`, the round's end with "round_error" and its leases released (or
// the execution with its report job when it is no session round), the last progress event and
// the report task. For runs that fail before or outside the driver's walk.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> settle_execution_error(
    const AppState& state, model::ExecutionSnapshot execution, std::string details);

// The custom operations of the run's frozen cases, in ascending order of case instance id; a
// later case's entry under the same key wins.
std::vector<model::PublishedCustomOperationSnapshot> run_custom_operations(
    const model::PublishedScenarioSnapshot& scenario);

// The runtime form kept once an execution has ended: its state with every input value, for
// the retest rounds that start from it, and its cases in their public form (`public_view`'s).
model::ExecutionSnapshot ended_runtime_form(model::ExecutionSnapshot runtime,
                                            const model::ExecutionSnapshot& public_view);

// The conclusion of a run that ended with an error.
model::ConclusionRecord execution_error_conclusion(const std::string& details,
                                                   const std::optional<std::string>& failed_node_id);

}  // namespace vessamond::desktop
