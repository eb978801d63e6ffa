#pragma once

// The cleanup steps of the case instance that a paused round waits in (at a manual task),
// run before its device is released. Reported through hooks of their own on a private copy of
// the execution (events sent, checkpoints written under the session's revision), with the run
// cancelled from the start, so a manual-task cleanup step is recorded as not done instead of
// waiting.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "vessamond/desktop/app_state.hpp"
#include "vessamond/engine/contracts.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::desktop {

// Success only when every cleanup step of the waiting case completed; a cleanup that left
// lines in cleanup_errors answers Invalid with the lines joined by "；". `execution` is the
// runtime form as stored, `session` the stored session at the revision the pause expects.
// `last_sequence`, when given, ends as the highest sequence the cleanup's checkpoints and events
// used (the stored one when it wrote nothing): the pause's own save goes above it.
boost::asio::awaitable<engine::EngineResult<void>> cleanup_waiting_case(const AppState& state,
                                                                        model::ExecutionSnapshot execution,
                                                                        model::TestSessionSnapshot session,
                                                                        std::uint64_t* last_sequence = nullptr);

}  // namespace vessamond::desktop
