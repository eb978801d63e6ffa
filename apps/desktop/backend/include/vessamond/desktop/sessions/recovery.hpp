#pragma once

// Rounds that an application exit interrupted: repaired once at start-up, then resolved by
// the operator (replay the current case, or keep the round incomplete).

#include <optional>
#include <ostream>
#include <string>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/manual_task.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr const char* kReplayReadyMessage = "只读步骤结果未知，将在继续会话时从最近可靠检查点自动重放。";
inline constexpr const char* kInterruptedMessage = "应用退出时轮次仍在进行，需要确认后从最近可靠检查点继续。";

// Every unfinished execution, oldest first: a waiting one takes its device lease again, a
// paused one stays, any other becomes "paused" (replayable) or "paused_disconnected". One
// execution that cannot be repaired is reported on `errors` and left "paused_disconnected"
// (when even that cannot be saved, as stored); the others go on. Only a failure to list the
// executions fails the whole recovery.
CommandResult<void> recover_interrupted_rounds(const store::WorkspaceStore& store, const store::ScriptStore& scripts,
                                               std::ostream& errors);

CommandResult<model::TestSessionSnapshot> resolve_session_recovery(const Uuid& session_id,
                                                                   std::uint64_t expected_revision,
                                                                   model::RecoveryDecision decision,
                                                                   const std::optional<std::string>& operator_name,
                                                                   AppState& state);

}  // namespace vessamond::desktop
