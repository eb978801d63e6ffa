/*
 * Pauses and resumes a test session for a caller that names the revision it last saw. Both entry
 * points load the session, compare revisions, wait for the lock of the last round's execution and
 * load again, since the state may have moved during the wait. A pause then takes one of two ways:
 * a round waiting for a manual answer goes to pause_waiting_round, another has its pause flag
 * raised and the session saved as PauseRequested. A resume collects the device details afresh,
 * turns execution, round and session to Running, saves them together and spawns the run task after
 * the save has been accepted.
 */
#include "vessamond/desktop/sessions/pause_resume.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vessamond/adb/device_details.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/run/execution_reads.hpp"
#include "vessamond/desktop/run/pause_cleanup.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {

namespace {

using model::ExecutionStatus;
using model::TestSessionStatus;

// Covers a revision or a wait that no longer matches as well as a claimed save that reports no
// write, so the caller sees one error for each kind of lost race.
CommandError session_stale() { return command_error_new("session_stale", kSessionStale, false); }

// The flag is returned by value and the map's lock ends with this function, so the caller raises
// the flag without holding up other users of the map.
CommandResult<SharedFlag> registered_pause_flag(AppState& state, const Uuid& execution_id) {
  auto flags = map_execution_state_lock_error(state.run.execution_pause_flags.lock());
  if (!flags) return std::unexpected(std::move(flags.error()));
  auto found = (*flags)->find(execution_id);
  if (found == (*flags)->end())
    return std::unexpected(command_error_new("session_not_running", "该会话当前不能暂停", false));
  return found->second;
}

// The caller must hold the round lock, have compared the revision and know that there is at least
// one round, because back() on an empty vector is undefined.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> pause_running(
    AppState& state, model::TestSessionSnapshot session, std::uint64_t expected_revision,
    std::optional<std::string> operator_name) {
  const Uuid round_id = session.rounds.back().id;
  const Uuid execution_id = session.rounds.back().execution.id;
  // This lookup also decides whether the session can be paused at all: with no flag registered for
  // the execution, the function leaves before it changes anything.
  auto flag = registered_pause_flag(state, execution_id);
  if (!flag) co_return std::unexpected(std::move(flag.error()));
  (*flag)->store(true);
  auto entry = running_execution(state, execution_id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  // Without an entry there is no in-memory snapshot to mark, and the pause goes on with the flag
  // and the session row.
  if (*entry) {
    // The guard ends with this block, so the entry's lock is not held during the store write
    // below.
    auto guard = co_await (*entry)->lock.lock();
    (*entry)->snapshot.status = ExecutionStatus::PauseRequested;
  }
  session.status = TestSessionStatus::PauseRequested;
  if (operator_name) session.operator_name = operator_name;
  // The session carries the new revision while the save is claimed with the old one: a pause sent
  // for revision 7 writes 8, and a claim that is not granted comes back as false and is answered
  // as stale.
  session.revision += 1;
  session.updated_at = now_rfc3339();
  const store::SessionEventDraft event{"pause_requested", round_id, operator_name, {}, now_rfc3339()};
  auto saved =
      command_result_from_store(store::save_session_event_claimed(state.store, session, event, expected_revision));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!*saved) co_return std::unexpected(session_stale());
  spawn_session_report_refresh(state, session);
  co_return session;
}

}  // namespace

std::string engine_error_text(const model::EngineError& error) { return model::format_engine_error(error); }

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> pause_test_session(
    Uuid session_id, std::uint64_t expected_revision, std::optional<std::string> operator_name, AppState& state) {
  auto session = co_await load_session_state(state, session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Refuses an outdated request at once, before it queues for the round lock.
  if (session->revision != expected_revision) co_return std::unexpected(session_stale());
  // The lock below is keyed by the last round's execution id, so a round must exist before it can
  // be taken.
  if (session->rounds.empty()) {
    co_return std::unexpected(command_error_new("test_session", "测试会话没有可暂停的轮次", false));
  }
  // A pause, a resume or a manual answer sent at the same moment goes after this one and finds
  // the revision or the sequence it left.
  const bool was_waiting = session->status == TestSessionStatus::WaitingManual;
  // This refers into the session that is overwritten by the second load, so the task id and the
  // sequence are copied out first and the reference must not be used after it.
  const model::ExecutionSnapshot& seen = session->rounds.back().execution;
  const std::optional<Uuid> seen_task =
      seen.pending_manual_task ? std::optional<Uuid>(seen.pending_manual_task->id) : std::nullopt;
  const std::uint64_t seen_sequence = seen.sequence;
  // Held until the coroutine ends, so the second load, the checks and the save happen as one step
  // for others that take the same lock.
  auto held = co_await state.run.round_locks.lock(session->rounds.back().execution.id, state.runtime.tasks);
  session = co_await load_session_state(state, session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (session->revision != expected_revision) co_return std::unexpected(session_stale());
  const model::ExecutionSnapshot& now = session->rounds.back().execution;
  // Say the request saw task A at sequence 12 and, during the wait for the lock, A was answered
  // and task B opened at 15. The revision still matches and the status is WaitingManual again, but
  // id and sequence differ, so the pause is refused. A round that was running at the first load
  // and waits now is refused as well, through was_waiting.
  if (session->status == TestSessionStatus::WaitingManual) {
    // Neither an answer nor the next manual wait moves the revision: a pause pauses only the
    // wait it was sent to, never the next task of a round answered meanwhile.
    const bool same_wait = was_waiting && now.pending_manual_task && seen_task == now.pending_manual_task->id &&
                           now.sequence == seen_sequence;
    if (!same_wait) co_return std::unexpected(session_stale());
    co_return co_await pause_waiting_round(state, std::move(*session), expected_revision, std::move(operator_name));
  }
  // An answer to the waiting task got there first: the round this pause was meant for is gone.
  if (was_waiting) co_return std::unexpected(session_stale());
  // The status is not tested on this path; pause_running turns down a session whose execution has
  // no registered pause flag.
  co_return co_await pause_running(state, std::move(*session), expected_revision, std::move(operator_name));
}

// Continues a paused session, on the same device or on another one if next_round_device accepts
// the change. Each check and the device work come before the save, so a failure up to there leaves
// the stored session as it was.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> resume_test_session(
    Uuid session_id, std::uint64_t expected_revision, std::optional<std::string> device_serial,
    std::optional<std::string> operator_name, std::optional<std::string> device_change_reason, AppState& state) {
  auto loaded = co_await load_session_state(state, session_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (loaded->revision != expected_revision) co_return std::unexpected(session_stale());
  // Declared outside the block so that the lock lasts until the coroutine ends. A session without
  // rounds has no execution id to lock on and is turned away further down.
  std::optional<RoundLocks::Held> held;
  if (!loaded->rounds.empty()) {
    held.emplace(co_await state.run.round_locks.lock(loaded->rounds.back().execution.id, state.runtime.tasks));
    loaded = co_await load_session_state(state, session_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  }
  model::TestSessionSnapshot session = std::move(*loaded);
  if (session.revision != expected_revision) co_return std::unexpected(session_stale());
  // Tested ahead of the general status check so that the operator is told to settle the recovery
  // first.
  if (session.status == TestSessionStatus::RecoveryRequired) {
    co_return std::unexpected(command_error_new("session_not_resumable", "请先处理恢复前确认，再继续测试", false));
  }
  if (session.status != TestSessionStatus::Paused) {
    co_return std::unexpected(command_error_new("session_not_resumable", "该测试会话当前不能继续", false));
  }
  if (session.rounds.empty())
    co_return std::unexpected(command_error_new("test_session", "测试会话没有可继续的轮次", false));
  auto& round = session.rounds.back();
  auto stored = command_result_from_store(store::load_stored_execution_runtime(state.store, round.execution.id));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The stored runtime form is preferred because the run continues from it; the round's own copy
  // is the public view and serves when no runtime form is stored.
  model::ExecutionSnapshot execution = *stored ? std::move(**stored) : round.execution;
  // The serial in the execution itself is the one a change is measured against. The names below
  // are references into device, which has to outlive them.
  auto device = next_round_device(device_serial_of_execution(execution), device_serial, device_change_reason);
  if (!device) co_return std::unexpected(std::move(device.error()));
  const std::optional<std::string>& previous = device->previous;
  const std::optional<std::string>& next = device->next;
  const bool device_changes = device->changes;
  const std::string now = now_rfc3339();
  std::optional<adb::AdbClient> client;
  // With no device chosen, the client stays empty and the details are collected without one.
  if (next) {
    auto prepared = co_await prepare_adb_client(state, execution.id);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    client = std::move(*prepared);
  }
  auto details = co_await adb::collect_device_details(now, client, next);
  execution.device_context = std::move(details);
  execution.status = ExecutionStatus::Running;
  // The old manual task must not survive into the Running state. The raised sequence lets a pause
  // that saw the earlier state notice that the execution has moved on.
  execution.pending_manual_task.reset();
  execution.sequence += 1;
  execution.updated_at = now;

  // The result is used as a test: an execution whose archive cannot be resolved is refused before
  // anything is saved as Running.
  if (auto archive = resolve_execution_archive(state.store, execution.id); !archive) {
    co_return std::unexpected(std::move(archive.error()));
  }
  // Built after the last change to the execution, because this view goes into the round and the
  // save. The runtime form is saved next to it for the run.
  const auto public_view = archive::build_execution_result_view(execution);
  round.device_serial = next;
  if (operator_name) round.operator_name = operator_name;
  round.execution = public_view;
  if (operator_name) session.operator_name = operator_name;
  // The chosen device also becomes the session's default, which a later retest measures its own
  // device against.
  session.default_device_serial = next;
  session.status = TestSessionStatus::Running;
  session.revision += 1;
  session.updated_at = execution.updated_at;

  model::RuntimeValueMap event_details;
  // Filled for a change of device, otherwise the event carries no details. A missing previous
  // device is written as null, a missing next one as an empty string.
  if (device_changes) {
    event_details.insert_or_assign("previous_device",
                                   previous ? model::RuntimeValue::string(*previous) : model::RuntimeValue::null());
    event_details.insert_or_assign("next_device", model::RuntimeValue::string(next.value_or("")));
    event_details.insert_or_assign("reason", model::RuntimeValue::string(device_change_reason.value_or("")));
  }
  const store::SessionEventDraft event{"session_resumed", round.id, operator_name, std::move(event_details),
                                       now_rfc3339()};
  auto saved = command_result_from_store(
      store::save_session_resume(state.store, public_view, execution, session, event, next, expected_revision));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!saved->written()) co_return std::unexpected(refused_round_write(*saved, next));
  // Comes last, so no run starts for a resume that the store refused.
  spawn_execution_run_task(state, std::move(execution));
  co_return session;
}

}  // namespace vessamond::desktop
