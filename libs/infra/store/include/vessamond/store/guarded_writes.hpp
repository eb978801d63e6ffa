#pragma once

// Composite execution writes: one transaction on the shared write connection each. The
// bool-returning ones test a guard first (the execution's sequence, or the session's
// revision with round membership); a refused guard writes nothing and answers false.

#include <cstdint>
#include <string_view>

#include "vessamond/model/execution.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/operation_attempts.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

// Guard statements, the first statement of their transaction; true when exactly one row matched.
StoreResult<bool> execution_sequence_guard(Connection& conn, const Uuid& execution_id, std::uint64_t expected_sequence);
StoreResult<bool> session_status_guard(Connection& conn, const Uuid& session_id, model::TestSessionStatus status,
                                       std::string_view updated_at, std::uint64_t revision, const Uuid& execution_id);
StoreResult<bool> session_revision_guard(Connection& conn, const Uuid& session_id, std::uint64_t revision,
                                         const Uuid& execution_id);

// Makes the execution's row when there is none: for start-up repairs, before any delete can run.
StoreResult<void> save_execution_state(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                       const model::ExecutionSnapshot* runtime);

// This and the checkpoints below fail with ExecutionDeleted when the execution has no row.
StoreResult<void> save_execution_state_with_report_job(const WorkspaceStore& store,
                                                       const model::ExecutionSnapshot& public_snapshot,
                                                       const model::ExecutionSnapshot* runtime,
                                                       std::string_view updated_at);

StoreResult<bool> save_report_state(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                    const model::ExecutionSnapshot* runtime, std::uint64_t expected_sequence);

StoreResult<bool> save_execution_evidence_update(const WorkspaceStore& store,
                                                 const model::ExecutionSnapshot& public_snapshot,
                                                 const model::ExecutionSnapshot* runtime,
                                                 const model::TestSessionSnapshot* session,
                                                 std::uint64_t expected_sequence, std::string_view updated_at);

// `own_plan`: the execution's graphs changed (a deferred manual step); they are stored as the
// plan of this execution alone (save_execution_own_plan).
StoreResult<bool> save_manual_task_state(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                         const model::ExecutionSnapshot* runtime,
                                         const model::TestSessionSnapshot* session, std::uint64_t expected_sequence,
                                         bool own_plan = false);

// A step boundary: committed without waiting for the disk (a killed process loses nothing
// committed; a power cut may lose the last boundary, never the database).
StoreResult<void> save_standalone_execution_checkpoint(const WorkspaceStore& store,
                                                       const ExecutionCheckpoint& checkpoint);

StoreResult<void> save_standalone_execution_pending_report(const WorkspaceStore& store,
                                                           const ExecutionCheckpoint& checkpoint,
                                                           std::string_view updated_at);

// Sets the session's status and updated_at in its guard, then writes the checkpoint.
StoreResult<bool> save_execution_checkpoint(const WorkspaceStore& store, const ExecutionCheckpoint& checkpoint,
                                            const Uuid& session_id, std::uint64_t session_revision,
                                            model::TestSessionStatus session_status, std::string_view updated_at);

// The guard compares `session_revision`; the session record is then written as given.
StoreResult<bool> save_execution_session_pending_report(const WorkspaceStore& store,
                                                        const ExecutionCheckpoint& checkpoint,
                                                        const model::TestSessionSnapshot& session,
                                                        std::uint64_t session_revision, std::string_view updated_at);

}  // namespace vessamond::store
