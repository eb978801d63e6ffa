/*
 * Keeps the live execution in step with the engine and stores it at the run's boundaries. A
 * typical hook locks the running execution, changes its snapshot, raises the sequence, takes in
 * new evidence, saves through a BoundaryWrite and then sends a progress event. Locks are taken in
 * the order state, changed cases, session, and a new hook must keep that order to avoid a
 * deadlock. The changed ids are cleared and the stored sequence is moved after a successful save,
 * so a failed one leaves its cases marked for the next boundary.
 */
#include "vessamond/desktop/run/hooks.hpp"

#include <algorithm>
#include <utility>

#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/list_growth.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {

namespace {

using engine::EngineError;
using engine::EngineResult;

// The first try counts, so a refused save is repeated at most twice.
inline constexpr int kSessionSaveAttempts = 3;

// Every raise of the sequence is followed by one event.
void raise_sequence(model::ExecutionSnapshot& execution) {
  // Needs the state lock held by the caller. It has to run before the BoundaryWrite is built, so
  // that the checkpoint carries the new number and time.
  execution.sequence += 1;
  execution.updated_at = now_rfc3339();
}

EngineError store_failure(const store::StoreError& error) { return EngineError::invalid(error.message()); }

// The evidence the run's operations registered in the handle's index, into the live execution,
// so that every save keeps it (a later handle starts with an empty index).
EngineResult<void> carry_run_evidence(const archive::ExecutionArchive& archive, model::ExecutionSnapshot& execution,
                                      archive::EvidenceCarry& carry) {
  // On an error the hooks return before their save, while the changes already made to the live
  // snapshot stay in memory.
  if (auto carried = archive::carry_new_evidence(archive, execution, carry); !carried)
    return std::unexpected(EngineError::invalid(carried.error().message()));
  return {};
}

// Appends to `held` what `now` has after it, when `now` only grew at its end; false otherwise.
template <class T>
bool append_growth(std::vector<T>& held, const std::vector<T>& now) {
  // On false, `held` is left as it was. With 3 items held and 5 in `now`, items 3 and 4 are
  // appended; the start offset is taken from the old size, before the insert changes it.
  if (!grew_at_end(held.size(), now.size(), [&](std::size_t last) { return held[last] == now[last]; })) return false;
  held.insert(held.end(), now.begin() + static_cast<std::ptrdiff_t>(held.size()), now.end());
  return true;
}

// The engine's record of a case into the live execution. Between boundaries the engine's
// record only grows by operations and path nodes at their ends: those are appended; anything
// else is copied.
void follow_case_record(model::ExecutionSnapshot& execution, const model::CaseExecutionRecord& record) {
  model::CaseExecutionRecord* held = model::find_case_record(execution.cases, record.instance_id);
  // The first report of a case has nothing to grow from, so the record goes in whole.
  if (held == nullptr) {
    execution.cases.push_back(record);
    return;
  }
  // Both lists are taken out so that the long unchanged part need not be copied again. If either
  // one does not line up, the whole record is copied over, which also makes good the emptied lists
  // and an append that had already succeeded on the first of them.
  auto ops = std::move(held->operations);
  auto path = std::move(held->execution_path);
  if (!append_growth(ops, record.operations) || !append_growth(path, record.execution_path)) {
    *held = record;
    return;
  }
  *held = model::case_record_fields(record);
  // Has to follow the assignment above, which replaces the whole record, its two lists included.
  held->operations = std::move(ops);
  held->execution_path = std::move(path);
}

// What a boundary writes: the live execution and the public forms of its state and of the
// changed cases, built for those pieces only. A case's public operations are added to the
// stored ones only while the secrets of the records before it are those they were stored with
// (`shown`: their count at the case's last stored boundary); else they are written whole.
struct BoundaryWrite {
  BoundaryWrite(const model::ExecutionSnapshot& execution, const store::ChangedCases& changed,
                const std::map<std::string, std::size_t, std::less<>>& shown)
      : view(execution), public_state(view.state()) {
    checkpoint.emplace(store::ExecutionCheckpoint{execution, public_state, {}, changed});
    for (const auto& id : changed) {
      const std::optional<std::size_t> at = view.find_case(id);
      // A changed id that has no case in the view gets no public rows and raises no error.
      if (!at) continue;
      const std::size_t secrets = view.secrets_before(*at);
      const auto known = shown.find(id);
      store::CaseRecordRows rows{view.case_fields(*at), execution.cases[*at].operations.size(),
                                 [this, at = *at](std::size_t i) { return json::to_json(view.operation(at, i)); },
                                 execution.cases[*at].execution_path};
      // With 2 secrets before the case at its last stored boundary and still 2 now, the stored
      // operations can be added to. With 3 now, or with no entry for the case yet, as at the first
      // boundary of a new hooks object, they are written anew.
      rows.rewrite_operations = known == shown.end() || known->second != secrets;
      checkpoint->public_cases.emplace(id, std::move(rows));
      secrets_before.emplace_back(id, secrets);
    }
  }
  // The row callbacks hold `this` and read the view when an operation is asked for. A copied or
  // moved object would leave them pointing at the old place, so it has to stay where it was built
  // until the save is over.
  BoundaryWrite(const BoundaryWrite&) = delete;
  BoundaryWrite& operator=(const BoundaryWrite&) = delete;

  // Once the boundary is stored.
  void stored(std::map<std::string, std::size_t, std::less<>>& shown) const {
    // Noted before a save that then fails, these counts would let a later boundary add to
    // operations that were stored with other secrets.
    for (const auto& [id, secrets] : secrets_before) shown.insert_or_assign(id, secrets);
  }

  // Has to stand before public_state, which is initialised from it: members are set up in the
  // order of their declaration.
  archive::PublicExecutionView view;
  model::ExecutionStateRecord public_state;
  std::optional<store::ExecutionCheckpoint> checkpoint;
  std::vector<std::pair<std::string, std::size_t>> secrets_before;
};

// The guarded session write, repeated with the stored session after a refused guard. `save`
// answers whether the guard matched; `saved` runs once it did.
template <class Save, class Saved>
EngineResult<void> session_checkpoint_loop(const store::WorkspaceStore& store, model::TestSessionSnapshot& session,
                                           Save&& save, Saved&& saved) {
  for (int attempt = 0; attempt < kSessionSaveAttempts; ++attempt) {
    // An error ends the loop at once; a plain false, the refused guard, leads to a reload and
    // another try.
    auto written = save(session);
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written) {
      saved();
      return {};
    }
    auto reloaded = store::load_stored_test_session(store, session.id);
    if (!reloaded) return std::unexpected(store_failure(reloaded.error()));
    if (!*reloaded) return std::unexpected(EngineError::invalid(kTestSessionMissing));
    // Replaces the caller's session, so that the next try carries the reloaded revision. The
    // replacement stays even when the tries run out.
    session = std::move(**reloaded);
  }
  return std::unexpected(EngineError::invalid(kSessionKeptChanging));
}

}  // namespace

// Decides whether an event may carry the full record, and notes the time when it may. A case not
// sent before or one with a conclusion passes at once; otherwise kInterval must have gone by, and
// exactly kInterval is enough. A refusal leaves the noted time alone, so a quick run of steps
// cannot keep putting off the next full record.
bool RecordPacing::carry(const model::CaseExecutionRecord& record, Clock::time_point now) {
  const auto at = sent_at_.find(record.instance_id);
  if (at != sent_at_.end() && !record.conclusion && now - at->second < kInterval) return false;
  sent(record.instance_id, now);
  return true;
}

// Also called directly when a record goes out regardless of the interval. The lookup works on the
// view, so a string is built just for a case's first entry.
void RecordPacing::sent(std::string_view instance_id, Clock::time_point now) {
  if (const auto at = sent_at_.find(instance_id); at != sent_at_.end()) {
    at->second = now;
  } else {
    sent_at_.emplace(std::string(instance_id), now);
  }
}

// Stores the start of an attempt, either as a row alone or together with a checkpoint. The
// sequence is not raised and no event is sent, since the attempt itself changes nothing in the
// snapshot but the evidence carried in.
engine::HookTask DesktopExecutionHooks::begin_operation_attempt(const engine::OperationAttemptStart& start) {
  auto state_guard = co_await parts_.state->lock.lock();
  auto changed_guard = co_await parts_.changed_cases->lock.lock();
  RunningExecution& running = *parts_.state;
  model::ExecutionSnapshot& runtime = running.snapshot;
  // When the row goes in alone below, evidence taken in here waits in the live snapshot for a
  // later checkpoint.
  if (auto carried = carry_run_evidence(parts_.archive_handle, runtime, evidence_carry_); !carried) co_return carried;
  const store::StartedOperationAttempt attempt{start.execution_id,    start.case_instance_id, start.node_id,
                                               start.attempt,         start.operation_id,     start.operation_version,
                                               start.recovery_policy, start.started_at};
  // The step boundary before it stored the state; only a state not stored yet goes with the row.
  if (runtime.sequence == running.stored_sequence && parts_.changed_cases->ids.empty()) {
    auto recorded = store::record_operation_attempt_row(parts_.store, attempt);
    if (!recorded) co_return std::unexpected(store_failure(recorded.error()));
    co_return EngineResult<void>{};
  }
  const BoundaryWrite boundary(runtime, parts_.changed_cases->ids, public_secrets_);
  auto recorded = store::record_operation_attempt_start(parts_.store, attempt, *boundary.checkpoint);
  if (!recorded) co_return std::unexpected(store_failure(recorded.error()));
  // Marks the current number as stored, so that another attempt at the same sequence takes the
  // short path above.
  running.stored_sequence = runtime.sequence;
  boundary.stored(public_secrets_);
  parts_.changed_cases->ids.clear();
  co_return EngineResult<void>{};
}

// Takes in one step of the engine: cursor, optional case record and evidence, stored together and
// then announced. A null record means that just the cursor moved.
engine::HookTask DesktopExecutionHooks::publish_progress(model::ExecutionCursor cursor,
                                                         const model::CaseExecutionRecord* record) {
  auto state_guard = co_await parts_.state->lock.lock();
  RunningExecution& running = *parts_.state;
  model::ExecutionSnapshot& execution = running.snapshot;
  const bool in_cleanup = cursor.case_node_id && cursor.case_node_id->starts_with(model::kCleanupNodePrefix);
  // The first cursor outside the cleanup nodes ends the cleanup phase and brings back the status
  // that begin_cleanup put aside. A cursor with no case node counts as outside too.
  if (execution.status == model::ExecutionStatus::CleaningUp && !in_cleanup && running.status_before_cleanup) {
    execution.status = *running.status_before_cleanup;
    running.status_before_cleanup.reset();
  }
  execution.cursor = std::move(cursor);
  raise_sequence(execution);
  auto changed_guard = co_await parts_.changed_cases->lock.lock();
  store::ChangedCases& changed = parts_.changed_cases->ids;
  if (record != nullptr) {
    follow_case_record(execution, *record);
    // Marked before the boundary is built, because public rows are made for the marked ids alone.
    changed.insert(record->instance_id);
  }
  if (auto carried = carry_run_evidence(parts_.archive_handle, execution, evidence_carry_); !carried) co_return carried;
  // Every step boundary is stored, so that a run picked up after the process ended knows the
  // step it stood in and the steps (waits included) it had passed.
  const BoundaryWrite boundary(execution, changed, public_secrets_);
  auto saved = store::save_standalone_execution_checkpoint(parts_.store, *boundary.checkpoint);
  if (!saved) co_return std::unexpected(store_failure(saved.error()));
  running.stored_sequence = execution.sequence;
  boundary.stored(public_secrets_);
  changed.clear();
  if (parts_.app != nullptr) {
    // A record held back by the pacing is already stored above; its event still goes out, with a
    // null record. Without an app the pacing is not asked, so no send time is noted for an event
    // that never left.
    const bool carried = record != nullptr && pacing_.carry(*record, RecordPacing::Clock::now());
    emit_execution_progress(parts_.app, execution, carried ? record : nullptr, &operation_texts_);
  }
  co_return EngineResult<void>{};
}

engine::HookTask DesktopExecutionHooks::set_scenario_execution_path(const std::vector<std::string>& path) {
  // Copied before the lock is awaited, so that the reference is not read after a suspension. The
  // hook changes the live snapshot alone: it raises no sequence, saves nothing and sends no event.
  std::vector<std::string> copy = path;
  auto state_guard = co_await parts_.state->lock.lock();
  parts_.state->snapshot.scenario_execution_path = std::move(copy);
  co_return EngineResult<void>{};
}

// Moves the execution into CleaningUp and stores that together with the session's matching status
// when there is a session. publish_progress later undoes the status.
engine::HookTask DesktopExecutionHooks::begin_cleanup() {
  auto state_guard = co_await parts_.state->lock.lock();
  RunningExecution& running = *parts_.state;
  model::ExecutionSnapshot& execution = running.snapshot;
  // A second call during a cleanup must not put aside CleaningUp itself, or the status from before
  // it would be lost.
  if (execution.status != model::ExecutionStatus::CleaningUp) running.status_before_cleanup = execution.status;
  execution.status = model::ExecutionStatus::CleaningUp;
  raise_sequence(execution);
  if (auto carried = carry_run_evidence(parts_.archive_handle, execution, evidence_carry_); !carried) co_return carried;
  {
    auto changed_guard = co_await parts_.changed_cases->lock.lock();
    store::ChangedCases& changed = parts_.changed_cases->ids;
    const BoundaryWrite boundary(execution, changed, public_secrets_);
    if (!parts_.session) {
      auto saved = store::save_standalone_execution_checkpoint(parts_.store, *boundary.checkpoint);
      if (!saved) co_return std::unexpected(store_failure(saved.error()));
      boundary.stored(public_secrets_);
      changed.clear();
    } else {
      auto session_guard = co_await parts_.session->lock.lock();
      model::TestSessionSnapshot& session = parts_.session->snapshot;
      const auto session_status = model::session_status_for_execution_status(execution.status);
      auto done = session_checkpoint_loop(
          parts_.store, session,
          [&](const model::TestSessionSnapshot& current) -> EngineResult<bool> {
            // The boundary is built once and serves each try; what changes after a reload is the
            // session's id and revision in the guard.
            auto saved = store::save_execution_checkpoint(parts_.store, *boundary.checkpoint, current.id,
                                                          current.revision, session_status, execution.updated_at);
            if (!saved) return std::unexpected(store_failure(saved.error()));
            return *saved;
          },
          [&] {
            // The session in memory follows only after the guard matched, so a failed save does
            // not leave it with a status the store lacks.
            session.status = session_status;
            session.updated_at = execution.updated_at;
            boundary.stored(public_secrets_);
            changed.clear();
          });
      if (!done) co_return std::unexpected(std::move(done.error()));
    }
  }
  running.stored_sequence = execution.sequence;
  emit_execution_progress(parts_.app, execution, nullptr, &operation_texts_);
  co_return EngineResult<void>{};
}

// Parks the execution at a manual task. Status, pending task, cursor and case record are set
// together under the state lock and saved in one checkpoint, because pausing the round later finds
// the waiting case from the stored pending task, or from the cursor when there is none.
engine::HookTask DesktopExecutionHooks::await_manual_task(const model::PendingManualTask& task,
                                                          const model::CaseExecutionRecord& record) {
  auto state_guard = co_await parts_.state->lock.lock();
  model::ExecutionSnapshot& execution = parts_.state->snapshot;
  execution.status = model::ExecutionStatus::WaitingManual;
  execution.pending_manual_task = task;
  execution.cursor.case_instance_id = task.case_instance_id;
  execution.cursor.case_node_id = task.node_id;
  follow_case_record(execution, record);
  raise_sequence(execution);
  if (auto carried = carry_run_evidence(parts_.archive_handle, execution, evidence_carry_); !carried) co_return carried;
  {
    auto changed_guard = co_await parts_.changed_cases->lock.lock();
    store::ChangedCases& changed = parts_.changed_cases->ids;
    changed.insert(record.instance_id);
    const BoundaryWrite boundary(execution, changed, public_secrets_);
    if (!parts_.session) {
      auto saved =
          store::save_standalone_execution_pending_report(parts_.store, *boundary.checkpoint, execution.updated_at);
      if (!saved) co_return std::unexpected(store_failure(saved.error()));
      boundary.stored(public_secrets_);
      changed.clear();
    } else {
      auto session_guard = co_await parts_.session->lock.lock();
      model::TestSessionSnapshot& session = parts_.session->snapshot;
      // The session's round holds the public execution whole.
      const auto public_view = archive::build_execution_result_view(execution);
      std::optional<model::TestSessionSnapshot> updated;
      auto done = session_checkpoint_loop(
          parts_.store, session,
          [&](const model::TestSessionSnapshot& current) -> EngineResult<bool> {
            // Starts from the session of this try and not from an earlier result, so after a
            // reload the execution is put into the fresh session. The held session stays untouched
            // until the save has matched.
            model::TestSessionSnapshot copy = current;
            updated = apply_execution_to_session(copy, public_view);
            // The session has no round that takes this execution. Another try is not made, as an
            // error leaves the loop.
            if (!updated) return std::unexpected(EngineError::invalid(kSessionRoundMissing));
            auto saved = store::save_execution_session_pending_report(parts_.store, *boundary.checkpoint, *updated,
                                                                      current.revision, execution.updated_at);
            if (!saved) return std::unexpected(store_failure(saved.error()));
            return *saved;
          },
          [&] {
            session = std::move(*updated);
            boundary.stored(public_secrets_);
            changed.clear();
          });
      if (!done) co_return std::unexpected(std::move(done.error()));
    }
  }
  parts_.state->stored_sequence = execution.sequence;
  // The task is given just the store and the id, so the waiting state must be stored before it
  // starts.
  spawn_report_retry_task(parts_.report_executor, parts_.store, execution.id, kManualWaitReportPrefix);
  // The full record goes out below whatever the interval says. Noting the time here makes the
  // pacing of the following steps count from this event.
  pacing_.sent(record.instance_id, RecordPacing::Clock::now());
  emit_execution_progress(parts_.app, execution, &record, &operation_texts_);
  co_return EngineResult<void>{};
}

// Does nothing without an app, which lets the hooks call it unchecked. The caller holds the state
// lock, so the event matches the snapshot as it was just stored.
void emit_execution_progress(AppHandle* app, const model::ExecutionSnapshot& execution,
                             const model::CaseExecutionRecord* changed_case, archive::OperationTexts* texts) {
  if (app == nullptr) return;
  app->emit_all("execution-progress", archive::serialize_runtime_progress_delta(execution, changed_case, texts));
}

}  // namespace vessamond::desktop
