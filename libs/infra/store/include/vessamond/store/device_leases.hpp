#pragma once

// Device leases (one session per device) and the round transactions that move a session
// round forward: start, resume, stop, end and close, each one transaction on the shared
// write connection that writes the execution, the session and exactly one event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

inline constexpr const char* kArchiveLocationMismatch = "执行记录与证据目录标识不一致";
inline constexpr const char* kArchiveRelativePathNotUnicode = "证据相对路径必须使用有效的 Unicode 路径";

// None when the asking session holds the device now; else the session that holds it
// (nothing was written).
using LeaseOutcome = std::optional<Uuid>;

StoreResult<LeaseOutcome> take_device_lease(Connection& conn, std::string_view device_serial, const Uuid& session_id,
                                            const Uuid& round_id, std::string_view updated_at);
StoreResult<LeaseOutcome> acquire_device_lease(const WorkspaceStore& store, std::string_view device_serial,
                                               const Uuid& session_id, const Uuid& round_id,
                                               std::string_view updated_at);
StoreResult<void> clear_device_leases(const WorkspaceStore& store);

// The answer of a start or a resume: written, refused because another session holds the
// device, or refused because the session's revision moved since the caller read it.
struct RoundWriteOutcome {
  enum class Kind { Written, DeviceInUse, SessionChanged };
  Kind kind = Kind::Written;
  std::optional<Uuid> lease_holder;  // with DeviceInUse

  bool written() const { return kind == Kind::Written; }
  bool operator==(const RoundWriteOutcome&) const = default;
};

struct RoundStartRequest {
  const model::ExecutionSnapshot& public_snapshot;
  const model::ExecutionSnapshot& runtime_snapshot;
  const ExecutionArchiveLocation& archive_location;
  const model::TestSessionSnapshot& session;
  const SessionEventDraft& event;
  std::optional<std::string> device_serial;
  // The facts revision the run's preflight saw; a different current one refuses the start
  // with PreflightStale.
  std::optional<std::string> expected_facts_revision;
  // The revision of the stored session the caller built `session` from (a retest): in the
  // transaction the stored revision moves from it to `session.revision`, which must be the
  // next one, so two retest starts cannot both commit (the loser gets SessionChanged); none
  // for the first round of a new session.
  std::optional<std::uint64_t> expected_session_revision;
};

StoreResult<RoundWriteOutcome> save_round_start(const WorkspaceStore& store, const RoundStartRequest& request);

// `expected_session_revision`: the revision of the stored session the caller built `session`
// from; in the transaction the stored revision moves from it to `session.revision`, which must
// be the next one, so two resumes cannot both commit. Otherwise SessionChanged, nothing written.
// An execution with no row fails with ExecutionDeleted.
StoreResult<RoundWriteOutcome> save_session_resume(const WorkspaceStore& store,
                                                   const model::ExecutionSnapshot& public_snapshot,
                                                   const model::ExecutionSnapshot& runtime_snapshot,
                                                   const model::TestSessionSnapshot& session,
                                                   const SessionEventDraft& event,
                                                   const std::optional<std::string>& device_serial,
                                                   std::uint64_t expected_session_revision);

// A stop or an end of a round whose execution has no row (a delete took the session) fails
// with ExecutionDeleted and writes nothing; so do the claimed stop and the close.
StoreResult<model::SessionEvent> save_round_stop(const WorkspaceStore& store,
                                                 const model::ExecutionSnapshot& public_snapshot,
                                                 const model::ExecutionSnapshot* runtime,
                                                 const model::TestSessionSnapshot& session,
                                                 const SessionEventDraft& event, bool release_lease);

StoreResult<model::SessionEvent> save_round_end(const WorkspaceStore& store,
                                                const model::ExecutionSnapshot& public_snapshot,
                                                const model::ExecutionSnapshot* runtime,
                                                const model::TestSessionSnapshot& session,
                                                const SessionEventDraft& event, std::string_view updated_at);

// The writes of save_round_stop after moving the stored session's revision from
// `expected_session_revision` to `session.revision` (which must be the next one) in the same
// transaction; false when the stored revision is another: nothing written.
StoreResult<bool> save_round_stop_claimed(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                          const model::ExecutionSnapshot* runtime,
                                          const model::TestSessionSnapshot& session, const SessionEventDraft& event,
                                          bool release_lease, std::uint64_t expected_session_revision);

// The session, the report job of its last round (if any) and the event, after the same
// revision claim; false when the stored revision is another: nothing written.
StoreResult<bool> save_session_event_claimed(const WorkspaceStore& store, const model::TestSessionSnapshot& session,
                                             const SessionEventDraft& event, std::uint64_t expected_session_revision);

// False when the execution's sequence moved, or (with `expected_session_revision`) the stored
// session's revision is not that one: nothing written.
StoreResult<bool> save_session_close(const WorkspaceStore& store, const model::ExecutionSnapshot& public_snapshot,
                                     const model::ExecutionSnapshot* runtime, const model::TestSessionSnapshot& session,
                                     const SessionEventDraft& event, std::uint64_t expected_sequence,
                                     std::string_view updated_at, bool release_lease,
                                     std::optional<std::uint64_t> expected_session_revision = std::nullopt);

}  // namespace vessamond::store
