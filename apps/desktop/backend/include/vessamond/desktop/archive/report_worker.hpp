#pragma once

// The report worker: one run of an execution's report job, the user's retry of it, and the
// session event that queues the report of the session's last round.

#include <optional>
#include <string>
#include <string_view>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// Claims the pending job and writes result.json and report.html from the stored state, then
// the session's files when the execution belongs to one. A pass whose execution changed in the
// meantime (its sequence moved) leaves the job pending and starts again from the new state, at
// most four passes in all. Nothing when no job was pending. Synchronous.
CommandResult<void> write_execution_report(const store::WorkspaceStore& store, const Uuid& execution_id);

// write_execution_report, then the stored public form.
CommandResult<model::ExecutionSnapshot> retry_execution_report(const Uuid& execution_id, AppState& state);

// Saves the session, queues the report of its last round's execution and appends the event in
// one transaction, then starts the session's report refresh without waiting for it.
CommandResult<void> append_session_event(AppState& state, const model::TestSessionSnapshot& session,
                                         std::string_view event_type, std::optional<Uuid> round_id,
                                         std::optional<std::string> operator_name, model::RuntimeValueMap details);

}  // namespace vessamond::desktop
