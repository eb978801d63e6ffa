#pragma once

// The end of a session's life: closing a session that stands still, archiving a finished one
// (or taking the mark away), and deleting an archived one with its evidence folders.

#include <cstdint>
#include <optional>
#include <string>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::desktop {

// The name of an execution's evidence folder while its session is being deleted.
std::string deletion_staging_name(const Uuid& session_id, const Uuid& execution_id);

CommandResult<model::TestSessionSnapshot> close_test_session(const Uuid& session_id, std::uint64_t expected_revision,
                                                             const std::optional<std::string>& operator_name,
                                                             AppState& state);
CommandResult<model::TestSessionSnapshot> archive_test_session(const Uuid& session_id, std::uint64_t expected_revision,
                                                               bool archived, AppState& state);
CommandResult<void> delete_test_session(const Uuid& session_id, std::uint64_t expected_revision, AppState& state);

// A session or an execution whose stored rows cannot be read, named in the bootstrap's skipped
// records: its rows and the evidence folders that can be found go. A session goes with every
// round's execution, an execution that is a round with its session; a record that can be read
// is refused (a session keeps its own delete, which requires the archive).
CommandResult<void> delete_damaged_test_session(const Uuid& session_id, AppState& state);
CommandResult<void> delete_damaged_execution(const Uuid& execution_id, AppState& state);

}  // namespace vessamond::desktop
