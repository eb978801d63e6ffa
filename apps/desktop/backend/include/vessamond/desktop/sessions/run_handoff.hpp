#pragma once

// What session commands need around a run: a device client outside a run, and the hand-over
// of a stored execution to the execution driver.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "vessamond/adb/client.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/execution.hpp"

namespace vessamond::desktop {

// A client of the adb that discovery selects; none when no usable adb is found; "adb" with
// the bridge's text when the selected one cannot be used.
boost::asio::awaitable<CommandResult<std::optional<adb::AdbClient>>> prepare_adb_client(AppState& state,
                                                                                          Uuid execution_id);

// Starts the driver on the execution (already stored as "running") without waiting for it.
// With no driver installed the run cannot go on: a line goes to standard error.
void spawn_execution_run(const AppState& state, model::ExecutionSnapshot execution,
                         std::optional<adb::AdbClient> client = std::nullopt);

}  // namespace vessamond::desktop
