/*
 * Builds predictable snapshots for the store tests and reads the stored rows back. Executions
 * differ from the sample by their id, sessions are assembled from executions, and both session and
 * round ids follow from the execution ids, so a test can tell beforehand which ids to expect in
 * the tables. The fixture class adds short SQL lookups and a text dump that is compared before and
 * after a write.
 */
#pragma once

// Executions and sessions for the execution, session, report-job and round tests, built on
// the model's sample execution.

#include <optional>
#include <string>
#include <string_view>

#include "store_fixture.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/operation_attempts.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"

namespace vessamond::store::testing {

using model::testing::uuid;

// The ids differ in their last digit too, which keeps round ids apart after session_of() has
// overwritten the first two digits.
inline constexpr std::string_view kExecA = "a0000000-0000-4000-8000-00000000000a";
inline constexpr std::string_view kExecB = "b0000000-0000-4000-8000-00000000000b";
inline constexpr std::string_view kExecC = "c0000000-0000-4000-8000-00000000000c";

inline model::ExecutionSnapshot execution(std::string_view id, std::string_view started_at = "2026-01-01T00:00:00Z") {
  auto e = model::testing::sample_execution(started_at);
  e.id = uuid(id);
  // Points every operation at the case that contains it, whatever case id the sample gave it.
  for (auto& c : e.cases) {
    for (auto& op : c.operations) op.case_instance_id = c.instance_id;
  }
  return e;
}

// A session whose rounds embed the given executions; the first execution's id is the
// session's, round ids are the executions' ids with the first digit replaced.
inline model::TestSessionSnapshot session_of(const std::vector<model::ExecutionSnapshot>& executions,
                                             std::uint64_t revision = 1) {
  model::TestSessionSnapshot s;
  // At least one execution is required, since front() and back() of an empty vector are undefined.
  s.id = executions.front().id;
  s.status = model::TestSessionStatus::Running;
  s.scenario = executions.front().scenario;
  s.scenario_inputs = executions.front().scenario_inputs;
  s.project_baseline = executions.front().project_baseline;
  s.feature_context = executions.front().feature_context;
  s.compatibility_audit = executions.front().compatibility_audit;
  s.revision = revision;
  s.created_at = executions.front().started_at;
  s.updated_at = executions.back().updated_at;
  std::uint32_t ordinal = 0;
  for (const auto& e : executions) {
    model::TestSessionRoundSnapshot r;
    std::string round_id = e.id.to_string();
    round_id[0] = 'f';
    // `ordinal` still counts from zero here and is raised two lines below. Execution B as the
    // second round thus gets an id starting with f1 and ending in b, with ordinal 2. One character
    // holds the digit, so this works for up to ten rounds.
    round_id[1] = static_cast<char>('0' + ordinal);
    r.id = uuid(round_id);
    r.ordinal = ++ordinal;
    r.kind = ordinal == 1 ? model::SessionRoundKind::Initial : model::SessionRoundKind::Retest;
    r.execution = e;
    s.rounds.push_back(r);
  }
  return s;
}

inline SessionEventDraft event(std::string type, std::string created_at = "2026-01-02T00:00:00Z") {
  SessionEventDraft d;
  d.event_type = std::move(type);
  d.created_at = std::move(created_at);
  return d;
}

// A step boundary's checkpoint of `runtime` whose public form is the whole snapshot `shown`.
struct CheckpointOf {
  // `state` and `changed` are declared before `checkpoint`, so they are ready when it is built
  // from them and outlive it on destruction.
  CheckpointOf(const model::ExecutionSnapshot& shown, const model::ExecutionSnapshot& runtime, ChangedCases ids)
      : state(model::execution_state_without_evidence(shown)), changed(std::move(ids)) {
    checkpoint.emplace(ExecutionCheckpoint{runtime, state, {}, changed});
    // Walks the member because `ids` has been moved from. An id without a record in `shown` gets
    // no entry in public_cases.
    for (const auto& id : changed) {
      if (const auto* record = model::find_case_record(shown.cases, id))
        checkpoint->public_cases.emplace(id, CaseRecordRows::of(*record));
    }
  }
  // This also rules out moving, as no move constructor is generated beside a declared copy
  // constructor.
  CheckpointOf(const CheckpointOf&) = delete;
  // The reference points into this object, so it must not be kept longer than the object itself.
  operator const ExecutionCheckpoint&() const { return *checkpoint; }

  model::ExecutionStateRecord state;
  ChangedCases changed;
  std::optional<ExecutionCheckpoint> checkpoint;
};

class ExecutionStoreTest : public StoreTest {
 protected:
  std::string text(std::string_view sql) { return query_text(db(), sql); }
  std::int64_t number(std::string_view sql) { return query_i64(db(), sql); }
  // The rows of every execution and session table, to show that a refused write changed nothing.
  std::string dump() {
    std::string out;
    // The fixed table order makes two dumps comparable. Changes to a table that is not named here
    // go unnoticed.
    for (const char* table :
         {"execution_plans", "executions", "execution_runtime_states", "case_results", "operation_attempts",
          "report_jobs", "execution_archives", "test_sessions", "session_rounds", "session_events", "device_leases",
          "execution_evidence", "case_operations"}) {
      // The list tables have no rowid: their key orders them.
      const bool lists =
          std::string_view(table) == "execution_evidence" || std::string_view(table) == "case_operations";
      auto stmt =
          db().prepare(std::string("SELECT * FROM ") + table + (lists ? " ORDER BY 1,2,3,4" : " ORDER BY rowid"));
      if (!stmt) return stmt.error().message();
      out += std::string(table) + ":\n";
      while (stmt->step().value_or(false)) {
        for (int i = 0; i < stmt->column_count(); ++i) {
          // Null is tested first so that it differs from empty text: a row of x, null and 3
          // becomes x|NULL|3| in the dump.
          if (stmt->column_is_null(i)) {
            out += "NULL|";
          } else if (auto t = stmt->column_text(i)) {
            out += *t + "|";
          } else {
            out += std::to_string(stmt->column_i64(i).value_or(-1)) + "|";
          }
        }
        out += "\n";
      }
    }
    return out;
  }
};

}  // namespace vessamond::store::testing
