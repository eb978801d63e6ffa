/*
 * Stores operation attempts as rows that go from 'started' to 'completed', together with the
 * execution checkpoint they belong to. Recording a start writes the checkpoint and then the
 * attempt row in one transaction. Later checkpoints complete the started rows for which a changed
 * case holds a matching operation record. Rows still started can be looked up, or closed without a
 * result. Functions that take a Connection leave the transaction to their caller.
 */
#include "vessamond/store/operation_attempts.hpp"

#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "vessamond/store/executions.hpp"
#include "write_transaction.hpp"

namespace vessamond::store {

namespace {

using model::RecoveryPolicy;

struct PolicyNames {
  RecoveryPolicy policy;
  std::string_view column;
};

// Read in both directions: writing looks up the text by policy, parsing the policy by text. A new
// policy needs its own entry here, or its rows cannot be read back as that policy.
constexpr std::array<PolicyNames, 3> kPolicies = {{
    {RecoveryPolicy::ReplaySafe, "replaysafe"},
    {RecoveryPolicy::VerifyThenReplay, "verifythenreplay"},
    {RecoveryPolicy::ManualDecision, "manualdecision"},
}};

// The status test in the WHERE clause keeps the time and result of a row that is already
// completed. The number of changed rows is not looked at, so matching no row still succeeds.
StoreResult<void> complete_attempt(Connection& conn, const std::string& execution_id,
                                   const model::OperationExecutionRecord& record) {
  // The whole operation record is stored, not just its result. A name before `::` is looked up
  // among namespaces, types and templates, so the variable does not hide the qualifier of the same
  // name.
  const std::string json = json::to_json(record);
  VESSAMOND_CHECK(conn.execute_cached(
      "UPDATE operation_attempts SET status='completed',completed_at=?5,result_json=?6\n"
      "WHERE execution_id=?1 AND case_instance_id=?2 AND node_id=?3 AND attempt=?4 AND status='started'",
      execution_id, record.case_instance_id, record.node_id, record.attempt, record.result.completed_at, json));
  return {};
}

}  // namespace

std::string_view recovery_policy_column_text(RecoveryPolicy policy) {
  for (const auto& names : kPolicies) {
    if (names.policy == policy) return names.column;
  }
  return kPolicies[0].column;
}

// Accepts the column text as well as the name the model gives the policy, compared exactly. For
// example, "verifythenreplay" matches the second entry. Text that matches no entry fails with an
// invalid_id error carrying it.
StoreResult<RecoveryPolicy> parse_recovery_policy_column(std::string_view text) {
  for (const auto& names : kPolicies) {
    if (text == names.column || text == model::recovery_policy_name(names.policy)) return names.policy;
  }
  return std::unexpected(StoreError::invalid_id(std::string(text)));
}

namespace {

// The attempts of the execution still marked started, each completed with the first record of
// `records` (case records, in order) that ran it; the others are left as they are.
StoreResult<void> complete_started_in(Connection& conn, const std::string& execution_id,
                                      std::span<const model::CaseExecutionRecord* const> records) {
  // The keys are copied out and the SELECT ends with the inner block, because the updates below
  // change the status column it filters on.
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> started;
  {
    auto stmt =
        VESSAMOND_TRY(conn.prepare_cached("SELECT case_instance_id,node_id,attempt FROM operation_attempts\n"
                                          "WHERE execution_id=?1 AND status='started'"));
    VESSAMOND_CHECK(stmt.bind(1, execution_id));
    while (VESSAMOND_TRY(stmt.step())) {
      started.emplace_back(VESSAMOND_TRY(stmt.column_text(0)), VESSAMOND_TRY(stmt.column_text(1)),
                           VESSAMOND_TRY(stmt.column_u32(2)));
    }
  }
  for (const auto& [case_instance_id, node_id, attempt] : started) {
    const model::OperationExecutionRecord* found = nullptr;
    for (const model::CaseExecutionRecord* record : records) {
      for (const auto& op : record->operations) {
        // An attempt is identified by all three values, so a retry of the same node (attempt 2
        // after attempt 1) does not complete the row of the earlier one.
        if (op.case_instance_id == case_instance_id && op.node_id == node_id && op.attempt == attempt) {
          found = &op;
          break;
        }
      }
      // The inner break leaves just the operations loop. Without this one, a later case record
      // could replace the first match.
      if (found) break;
    }
    if (found) VESSAMOND_CHECK(complete_attempt(conn, execution_id, *found));
  }
  return {};
}

}  // namespace

// Searches the records of every case in the snapshot, where a checkpoint searches one changed case
// at a time. The pointers refer into `snapshot`, which outlives the call, so no record is copied.
StoreResult<void> complete_started_attempts(Connection& conn, const model::ExecutionSnapshot& snapshot) {
  std::vector<const model::CaseExecutionRecord*> records;
  records.reserve(snapshot.cases.size());
  for (const auto& record : snapshot.cases) records.push_back(&record);
  return complete_started_in(conn, snapshot.id.to_string(), records);
}

// Opens no transaction and returns at the first failure with the earlier writes already made, so
// the caller has to supply one for the checkpoint to land whole. The execution row combines the
// runtime snapshot with the serialized public state.
StoreResult<void> write_execution_checkpoint(Connection& conn, const ExecutionCheckpoint& checkpoint) {
  const model::ExecutionSnapshot& runtime = checkpoint.runtime;
  VESSAMOND_CHECK(require_execution_row(conn, runtime.id));
  VESSAMOND_CHECK(save_execution_row(conn, runtime, model::serialize_execution_state(checkpoint.public_state)));
  VESSAMOND_CHECK(save_evidence_rows(conn, runtime.id, ExecutionForm::Public, runtime.evidence, ListWrite::Grown));
  VESSAMOND_CHECK(save_runtime_state_row(conn, runtime, ListWrite::Grown));
  const std::string runtime_id = runtime.id.to_string();
  // Cases outside `changed` are not written. An id may have a public form, a runtime record, both
  // or neither; with neither, nothing is written for it.
  for (const auto& instance_id : checkpoint.changed) {
    const auto found = checkpoint.public_cases.find(instance_id);
    const bool has_public = found != checkpoint.public_cases.end();
    const auto* record = model::find_case_record(runtime.cases, instance_id);
    if (has_public && record != nullptr) {
      // The row holds both forms: written once.
      VESSAMOND_CHECK(save_case_result_forms(conn, runtime.id, runtime.updated_at, found->second,
                                             CaseRecordRows::of(*record), ListWrite::Grown));
    } else if (has_public) {
      VESSAMOND_CHECK(save_case_result_row(conn, runtime.id, runtime.updated_at, found->second, ExecutionForm::Public,
                                           ListWrite::Grown));
    } else if (record != nullptr) {
      VESSAMOND_CHECK(save_case_result_row(conn, runtime.id, runtime.updated_at, CaseRecordRows::of(*record),
                                           ExecutionForm::Runtime, ListWrite::Grown));
    }
    if (record != nullptr) {
      // Only attempts still marked started change: those, not every step the case has run.
      const model::CaseExecutionRecord* const one[] = {record};
      // The search is limited to this case's record, so a started attempt that the record does not
      // hold stays started.
      VESSAMOND_CHECK(complete_started_in(conn, runtime_id, one));
    }
  }
  return {};
}

namespace {

// Starting the same attempt number again reuses its row and wipes the earlier completion time and
// result. A new number gets a row of its own: attempts 1 and 2 of a node are two rows.
StoreResult<void> insert_started_attempt(Connection& conn, const StartedOperationAttempt& attempt) {
  VESSAMOND_CHECK(conn.execute_cached(
      "INSERT INTO operation_attempts(execution_id,case_instance_id,node_id,attempt,operation_id,"
      "operation_version,recovery_policy,status,started_at)\n"
      "VALUES(?1,?2,?3,?4,?5,?6,?7,'started',?8)\n"
      "ON CONFLICT(execution_id,case_instance_id,node_id,attempt)\n"
      "DO UPDATE SET operation_id=excluded.operation_id,operation_version=excluded.operation_version,"
      "recovery_policy=excluded.recovery_policy,status='started',started_at=excluded.started_at,"
      "completed_at=NULL,result_json=NULL",
      attempt.execution_id, attempt.case_instance_id, attempt.node_id, attempt.attempt, attempt.operation_id,
      attempt.operation_version, recovery_policy_column_text(attempt.recovery_policy), attempt.started_at));
  return {};
}

}  // namespace

StoreResult<void> record_operation_attempt_start(const WorkspaceStore& store, const StartedOperationAttempt& attempt,
                                                 const ExecutionCheckpoint& checkpoint) {
  // Checked before the transaction opens, so a mismatch writes nothing. The comparison is on text,
  // so the attempt must spell the id the way to_string does.
  if (attempt.execution_id != checkpoint.runtime.id.to_string()) {
    return std::unexpected(StoreError::invalid_id(attempt.execution_id));
  }
  return detail::write_transaction(store, [&](Connection& conn) -> StoreResult<void> {
    // The checkpoint goes first because it completes started rows. In the other order, a record
    // with the same case, node and attempt in the checkpoint would at once complete the row just
    // started.
    VESSAMOND_CHECK(write_execution_checkpoint(conn, checkpoint));
    return insert_started_attempt(conn, attempt);
  });
}

// Writes the attempt alone: no checkpoint is saved, and the execution id is taken as given.
StoreResult<void> record_operation_attempt_row(const WorkspaceStore& store, const StartedOperationAttempt& attempt) {
  return detail::write_transaction(store, [&](Connection& conn) { return insert_started_attempt(conn, attempt); });
}

// Leaves result_json untouched, so no outcome is recorded for these attempts. Call it after
// complete_started_attempts when records are at hand: that function matches started rows only and
// would find none left.
StoreResult<void> close_started_attempts(Connection& conn, const Uuid& execution_id, std::string_view closed_at) {
  VESSAMOND_CHECK(conn.execute(
      "UPDATE operation_attempts SET status='completed',completed_at=?2 WHERE execution_id=?1 AND status='started'",
      execution_id.to_string(), closed_at));
  return {};
}

// Gives the started attempt with the greatest started_at, or none when no row is started. The
// times are written as given, so they need one format whose order is also the order in time.
StoreResult<std::optional<StartedOperationAttempt>> find_started_operation_attempt(const WorkspaceStore& store,
                                                                                   const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt = VESSAMOND_TRY(
      conn.prepare("SELECT case_instance_id,node_id,operation_id,operation_version,attempt,recovery_policy,started_at\n"
                   "FROM operation_attempts WHERE execution_id=?1 AND status='started'\n"
                   "ORDER BY started_at DESC LIMIT 1"));
  VESSAMOND_CHECK(stmt.bind(1, execution_id.to_string()));
  if (!VESSAMOND_TRY(stmt.step())) return std::nullopt;
  StartedOperationAttempt found;
  found.execution_id = execution_id.to_string();
  found.case_instance_id = VESSAMOND_TRY(stmt.column_text(0));
  found.node_id = VESSAMOND_TRY(stmt.column_text(1));
  found.operation_id = VESSAMOND_TRY(stmt.column_text(2));
  found.operation_version = VESSAMOND_TRY(stmt.column_u32(3));
  found.attempt = VESSAMOND_TRY(stmt.column_u32(4));
  // A policy text that cannot be parsed fails the whole lookup, so no attempt is returned with a
  // guessed policy.
  found.recovery_policy = VESSAMOND_TRY(parse_recovery_policy_column(VESSAMOND_TRY(stmt.column_text(5))));
  found.started_at = VESSAMOND_TRY(stmt.column_text(6));
  return found;
}

}  // namespace vessamond::store
