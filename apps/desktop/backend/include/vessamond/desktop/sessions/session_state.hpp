#pragma once

// The session every caller sees: the stored session combined with the current state of its
// last round's execution, and the checks of a round write.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// The refusal of a round write that did not commit: "session_stale" when the session moved,
// "device_in_use" naming the device and the holding session otherwise.
CommandError refused_round_write(const store::RoundWriteOutcome& outcome, const std::optional<std::string>& device);

// The device serial a round goes on with, and whether it differs from the previous one;
// "device_change_reason" when it does and the reason is absent or blank.
struct NextDevice {
  std::optional<std::string> previous;
  std::optional<std::string> next;
  bool changes = false;
};
CommandResult<NextDevice> next_round_device(std::optional<std::string> previous,
                                            const std::optional<std::string>& requested,
                                            const std::optional<std::string>& change_reason);

// The stored session with its last round's execution applied; "test_session" when not stored,
// and the last execution's lookup error when that fails.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> find_test_session(AppState& state, Uuid session_id);
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> load_session_state(AppState& state, Uuid session_id);

// IPC bodies.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> get_test_session(Uuid session_id, AppState& state);
CommandResult<std::vector<model::SessionEvent>> list_session_events(const Uuid& session_id, AppState& state);

}  // namespace vessamond::desktop
