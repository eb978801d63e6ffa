#pragma once

// The session every caller sees: the stored session combined with the current state of one of
// its rounds' executions, and the lookups that feed it (memory first, then the store).

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr const char* kTestSessionMissing = "找不到测试会话";
inline constexpr const char* kSessionStale = "测试会话已变化，请刷新后重试";
inline constexpr const char* kSessionStateUnavailable = "测试会话状态不可用";

// Puts the execution into the round that holds it and derives the round's device and end, the
// session's effective results, coverage, status, conclusion and updated_at. Returns the session,
// or none (the session untouched) when no round holds the execution.
std::optional<model::TestSessionSnapshot> apply_execution_to_session(model::TestSessionSnapshot& session,
                                                                     const model::ExecutionSnapshot& execution);

// The text of device_context["device_serial"], none when missing or not a string.
std::optional<std::string> device_serial_of_execution(const model::ExecutionSnapshot& execution);

// The stored session that holds the execution, with the execution applied; none when the
// execution belongs to no session (or the session has no round for it).
store::StoreResult<std::optional<model::TestSessionSnapshot>> load_session_of_execution(
    const store::WorkspaceStore& store, const model::ExecutionSnapshot& execution);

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

// The registered running state of the execution, or null; the registry's lock is released
// on return ("execution_state" when it is broken).
CommandResult<std::shared_ptr<RunningExecution>> running_execution(AppState& state, const Uuid& execution_id);

// The public form of an execution: built from the running state under its lock when it runs
// ("archive_location" when it has no archive row), else the stored public record ("execution"
// when there is none).
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> find_execution(AppState& state,
                                                                                Uuid execution_id);

// The stored session with its last round's execution applied; "test_session" when not stored,
// and the last execution's lookup error when that fails.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> find_test_session(AppState& state, Uuid session_id);
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> load_session_state(AppState& state,
                                                                                     Uuid session_id);

// IPC bodies.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> get_test_session(Uuid session_id, AppState& state);
CommandResult<std::vector<model::SessionEvent>> list_session_events(const Uuid& session_id, AppState& state);

}  // namespace vessamond::desktop
