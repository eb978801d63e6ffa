#pragma once

// Test sessions: the session row with its StoredTestSession JSON, one row per round, and
// the append-only events. Loading rebuilds the whole TestSessionSnapshot, each round's
// execution read by id (or rebuilt from the round's fallback copy).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/skipped_rows.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

// An event before the store numbers it.
struct SessionEventDraft {
  std::string event_type;
  std::optional<Uuid> round_id;
  std::optional<std::string> operator_name;
  model::RuntimeValueMap details;
  std::string created_at;

  bool operator==(const SessionEventDraft&) const = default;
};

inline constexpr const char* kHistoricalExecutionMigrated = "historical_execution_migrated";

// The public result view that an open round's fallback copy is taken from. The archive layer
// installs its own at start-up; until then a round's execution is stored as it is.
void set_execution_result_view(model::ExecutionResultView view);

// Upserts the session row and every round row, on the caller's transaction. Nothing is
// deleted; created_at and a round's session_id are fixed by the first write.
StoreResult<void> save_test_session_record(Connection& conn, const model::TestSessionSnapshot& session);

StoreResult<std::optional<model::TestSessionSnapshot>> load_stored_test_session(const WorkspaceStore& store,
                                                                                const Uuid& session_id);

// Newest updated_at first. With `skipped`, a session whose row or round executions cannot be
// read is noted there under its id and passed over.
StoreResult<std::vector<model::TestSessionSnapshot>> list_test_sessions(ReadSource source, std::uint64_t limit,
                                                                        bool include_archived,
                                                                        SkippedRows* skipped = nullptr);

// Appends the event with the session's next sequence (max + 1), on the caller's transaction.
StoreResult<model::SessionEvent> insert_session_event(Connection& conn, const Uuid& session_id,
                                                      const SessionEventDraft& draft);

StoreResult<std::vector<model::SessionEvent>> load_session_events(const WorkspaceStore& store, const Uuid& session_id);

StoreResult<std::optional<Uuid>> find_session_of_execution(const WorkspaceStore& store, const Uuid& execution_id);

// The stored session that holds the execution, with the execution applied; none when the
// execution belongs to no session (or the session has no round for it). Pass the execution's
// public form: the session is stored and answered as it comes back.
StoreResult<std::optional<model::TestSessionSnapshot>> load_session_of_execution(
    const WorkspaceStore& store, const model::ExecutionSnapshot& execution);

enum class SessionDelete { Deleted, Missing, Stale };

// Deletes the session, its rounds, events and leases (also those its row no longer holds), the
// given executions and those of every round stored when it commits (by the key each round
// names, UUID or not), in one write transaction.
// With `expected_revision`, a session row of another revision is Stale and nothing is deleted.
// Missing: there was no session row (the rest is deleted all the same).
StoreResult<SessionDelete> delete_session_rows(const WorkspaceStore& store, const Uuid& session_id,
                                               std::optional<std::uint64_t> expected_revision,
                                               const std::vector<Uuid>& execution_ids);

// The executions of a session's rounds in round order, read from the round rows alone (a
// session whose own row cannot be read still has them); ids that are not UUIDs are left out.
StoreResult<std::vector<Uuid>> session_round_execution_ids(const WorkspaceStore& store, const Uuid& session_id);

// Deletes one execution row with its states, results, lists, report job, archive row and round
// row, also when its id is stored as a blob; true when it existed.
StoreResult<bool> delete_execution_row(const WorkspaceStore& store, const Uuid& execution_id);

// Damaged sessions and executions by the key the listings name them by, UUID or not: the id
// text as stored, the empty key for a session row whose id cannot be read as text, an
// execution row's id bytes as read (empty for none). Nothing here reads a row's JSON.

// An execution such a delete removes: its key as named, and its location row, if any.
struct StoredExecutionRows {
  std::string key;
  std::optional<StoredArchiveRow> archive;
};

// The executions of the rounds of the sessions named `key` (also of rounds whose session row is
// gone), each with its location row.
StoreResult<std::vector<StoredExecutionRows>> session_executions_stored_under(const WorkspaceStore& store,
                                                                              std::string_view key);
// The location rows of the executions named `key` (also of one whose row is gone).
StoreResult<std::vector<StoredExecutionRows>> execution_stored_under(const WorkspaceStore& store, std::string_view key);
// The session key of the round of an execution named `key`, when it can be read.
StoreResult<std::optional<std::string>> session_of_execution_stored_under(const WorkspaceStore& store,
                                                                          std::string_view key);

// In one write transaction: the sessions named `key` with every row keyed by them and the
// executions of their rounds (as delete_session_rows), or the executions named `key` with every
// row keyed by them; whether any row was deleted. The key is bound, never spliced.
StoreResult<bool> delete_session_rows_stored_under(const WorkspaceStore& store, std::string_view key);
StoreResult<bool> delete_execution_rows_stored_under(const WorkspaceStore& store, std::string_view key);

// Whether an execution row has the id (as text, or as a blob of that text).
StoreResult<bool> execution_row_exists(const WorkspaceStore& store, const Uuid& execution_id);

// Start-up: every execution that neither is a session nor belongs to a session's round
// becomes a session of its own with one initial round, all in one transaction.
StoreResult<void> migrate_historical_executions(const WorkspaceStore& store);

}  // namespace vessamond::store
