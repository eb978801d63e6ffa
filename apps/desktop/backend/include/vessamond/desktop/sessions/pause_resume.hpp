#pragma once

// Pausing a session (a running round is signalled; a round waiting at a manual task runs its
// case's cleanup and gives its device back) and resuming a paused one.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/engine_error.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::desktop {

std::string engine_error_text(const model::EngineError& error);

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> pause_test_session(
    Uuid session_id, std::uint64_t expected_revision, std::optional<std::string> operator_name, AppState& state);

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> resume_test_session(
    Uuid session_id, std::uint64_t expected_revision, std::optional<std::string> device_serial,
    std::optional<std::string> operator_name, std::optional<std::string> device_change_reason, AppState& state);

}  // namespace vessamond::desktop
