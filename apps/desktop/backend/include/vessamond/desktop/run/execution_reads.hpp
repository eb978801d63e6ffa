#pragma once

// Reads of one execution, memory first, then the store; none changes anything.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/execution.hpp"

namespace vessamond::desktop {

// The registered running state of the execution, or null; the registry's lock is released
// on return ("execution_state" when it is broken).
CommandResult<std::shared_ptr<RunningExecution>> running_execution(AppState& state, const Uuid& execution_id);

// The public form of an execution: built from the running state under its lock when it runs
// ("archive_location" when it has no archive row), else the stored public record ("execution"
// when there is none).
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> find_execution(AppState& state, Uuid execution_id);

// The two reads through which the front end follows one execution.
// The public form (find_execution).
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> get_execution(Uuid execution_id, AppState& state);

// Sequence, status, cursor, case records, pending task and updated_at. A running execution's
// case records keep their raw values and outputs, with secret values hidden and secret texts
// redacted (build_execution_runtime_view); a stopped one is read from the store, which keeps
// only what the same view lets through.
boost::asio::awaitable<CommandResult<model::ExecutionProgressSnapshot>> get_execution_progress(Uuid execution_id,
                                                                                               AppState& state);

}  // namespace vessamond::desktop
