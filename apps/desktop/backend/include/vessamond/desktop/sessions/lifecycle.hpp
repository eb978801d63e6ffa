#pragma once

// The end of a session's life: closing a session that stands still, archiving a finished one
// (or taking the mark away), and deleting an archived one with its evidence folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// Start-up: finishes the deletes a killed process left half done. A staging folder whose
// execution row is still there goes back to the folder its row names; one whose rows are gone
// is removed. Looks below every archive root in use and the legacy root; what it cannot finish
// is written to `log` and left, never stopping the start.
void finish_interrupted_deletions(const store::WorkspaceStore& store, const std::filesystem::path& legacy_root,
                                  std::ostream& log);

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
// The same by the key the notice names the row by: a UUID in its own text as above; any other
// key (the empty one for a session row under no readable key) deletes the rows stored under
// exactly it, and only the folders delete_stored_under can tell are theirs.
CommandResult<void> delete_damaged_test_session_stored_under(const std::string& key, AppState& state);
CommandResult<void> delete_damaged_execution_stored_under(const std::string& key, AppState& state);

}  // namespace vessamond::desktop
