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

}  // namespace vessamond::desktop
