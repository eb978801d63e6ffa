#pragma once

// The cleanup steps of the case instance that a paused round waits in (at a manual task),
// run before its device is released. Reported through hooks of their own on a private copy of
// the execution (events sent, checkpoints written under the session's revision), with the run
// cancelled from the start, so a manual-task cleanup step is recorded as not done instead of
// waiting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/engine/contracts.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::desktop {

// What a cleanup left besides the checkpoints its hooks stored.
struct WaitingCaseCleanup {
  // The highest sequence its checkpoints and events used (the stored one when it wrote nothing):
  // the pause's own save goes above it.
  std::uint64_t last_sequence = 0;
  // The execution's evidence with every artefact the cleanup steps registered, also those of a
  // last step that no checkpoint followed.
  std::vector<model::EvidenceArtifact> evidence;
};

// Success only when every cleanup step of the waiting case completed; a cleanup that left
// lines in cleanup_errors answers Invalid with the lines joined by "；". `execution` is the
// runtime form as stored, `session` the stored session at the revision the pause expects.
// `left`, when given, is filled whatever the outcome.
boost::asio::awaitable<engine::EngineResult<void>> cleanup_waiting_case(const AppState& state,
                                                                        model::ExecutionSnapshot execution,
                                                                        model::TestSessionSnapshot session,
                                                                        WaitingCaseCleanup* left = nullptr);

// The code of a pause whose cleanup failed: the round still waits, its device still held.
inline constexpr std::string_view kDeviceReleaseCleanupFailed = "device_release_cleanup_failed";

// Pauses the round that waits at a manual task, the last of `session`: runs the waiting case's
// cleanup, then stores in one transaction, after moving the stored session revision from
// `expected_revision` to the next (else "session_stale", nothing stored), either the execution
// paused without that case's record, the session paused, its device released and the event
// "session_paused_device_released"; or, when the cleanup failed, the execution as it was with
// its sequence raised, the session still waiting, the device kept and the event
// "device_release_cleanup_failed", answered as that error. `operator_name`, when given,
// becomes the session's operator; the event records it as given.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> pause_waiting_round(
    const AppState& state, model::TestSessionSnapshot session, std::uint64_t expected_revision,
    std::optional<std::string> operator_name);

}  // namespace vessamond::desktop
