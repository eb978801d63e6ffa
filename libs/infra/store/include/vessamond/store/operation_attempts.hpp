#pragma once

// One row per attempt of an operation step: "started" just before the operation runs,
// "completed" once a save of the execution carries the attempt's operation record.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/operation_descriptor.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

// The column text: the variant name lower-cased without separators.
std::string_view recovery_policy_column_text(model::RecoveryPolicy policy);
// Reads the column text or the JSON name ("verify_then_replay"), exactly; else InvalidId.
StoreResult<model::RecoveryPolicy> parse_recovery_policy_column(std::string_view text);

struct StartedOperationAttempt {
  std::string execution_id;
  std::string case_instance_id;
  std::string node_id;
  std::uint32_t attempt = 0;
  std::string operation_id;
  std::uint32_t operation_version = 0;
  model::RecoveryPolicy recovery_policy = model::RecoveryPolicy::ReplaySafe;
  std::string started_at;

  bool operator==(const StartedOperationAttempt&) const = default;
};

// Case instance ids whose records changed since the last save, in ascending order.
using ChangedCases = std::set<std::string, std::less<>>;

// A step boundary's write: the live execution in its runtime form, and of its public form what
// differs from it: the state (its evidence is not read: the runtime's evidence is the public
// one) and the records of the changed cases, by instance id.
struct ExecutionCheckpoint {
  const model::ExecutionSnapshot& runtime;
  const model::ExecutionStateRecord& public_state;
  std::map<std::string, CaseRecordRows, std::less<>> public_cases;
  const ChangedCases& changed;
};

// On the caller's transaction: the execution row with the public state and evidence, the
// runtime state and evidence, then each changed case's public and runtime rows and the
// completion of its started attempts. Lists are written as grown (ListWrite::Grown).
StoreResult<void> write_execution_checkpoint(Connection& conn, const ExecutionCheckpoint& checkpoint);

// In one transaction: the checkpoint, then the new attempt as "started".
StoreResult<void> record_operation_attempt_start(const WorkspaceStore& store, const StartedOperationAttempt& attempt,
                                                 const ExecutionCheckpoint& checkpoint);

// The attempt as "started", alone: the execution's state was written with its last sequence.
StoreResult<void> record_operation_attempt_row(const WorkspaceStore& store, const StartedOperationAttempt& attempt);

// Every attempt of the execution still "started" becomes "completed" at `closed_at`, without a
// record: for an execution that ended, whose walk dropped the attempts it had not recorded. On
// the caller's transaction.
StoreResult<void> close_started_attempts(Connection& conn, const Uuid& execution_id, std::string_view closed_at);

// Completes every started attempt of the execution whose record the snapshot holds.
StoreResult<void> complete_started_attempts(Connection& conn, const model::ExecutionSnapshot& snapshot);

// The started attempt with the greatest started_at, or none.
StoreResult<std::optional<StartedOperationAttempt>> find_started_operation_attempt(const WorkspaceStore& store,
                                                                                   const Uuid& execution_id);

}  // namespace vessamond::store
