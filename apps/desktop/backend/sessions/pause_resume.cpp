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

CommandError session_stale() { return command_error_new("session_stale", kSessionStale, false); }

CommandResult<SharedFlag> registered_pause_flag(AppState& state, const Uuid& execution_id) {
  auto flags = map_execution_state_lock_error(state.run.execution_pause_flags.lock());
  if (!flags) return std::unexpected(std::move(flags.error()));
  auto found = (*flags)->find(execution_id);
  if (found == (*flags)->end())
    return std::unexpected(command_error_new("session_not_running", "该会话当前不能暂停", false));
  return found->second;
}

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> pause_running(
    AppState& state, model::TestSessionSnapshot session, std::uint64_t expected_revision,
    std::optional<std::string> operator_name) {
  const Uuid round_id = session.rounds.back().id;
  const Uuid execution_id = session.rounds.back().execution.id;
  auto flag = registered_pause_flag(state, execution_id);
  if (!flag) co_return std::unexpected(std::move(flag.error()));
  (*flag)->store(true);
  auto entry = running_execution(state, execution_id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  if (*entry) {
    auto guard = co_await (*entry)->lock.lock();
    (*entry)->snapshot.status = ExecutionStatus::PauseRequested;
  }
  session.status = TestSessionStatus::PauseRequested;
  if (operator_name) session.operator_name = operator_name;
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

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> pause_waiting(
    AppState& state, model::TestSessionSnapshot session, std::uint64_t expected_revision,
    std::optional<std::string> operator_name) {
  const Uuid round_id = session.rounds.back().id;
  const Uuid execution_id = session.rounds.back().execution.id;
  auto loaded = command_result_from_store(store::load_stored_execution_runtime(state.store, execution_id));
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded) co_return std::unexpected(command_error_new("execution_not_resumable", "该会话不能暂停", false));
  model::ExecutionSnapshot execution = std::move(**loaded);
  const model::ExecutionSnapshot before = execution;
  std::optional<std::string> current;
  if (execution.pending_manual_task) {
    current = execution.pending_manual_task->case_instance_id;
  } else {
    current = execution.cursor.case_instance_id;
  }
  if (!current) co_return std::unexpected(command_error_new("manual_task_missing", "等待人工的核例状态不完整", true));
  if (auto archive = resolve_execution_archive(state.store, execution_id); !archive) {
    co_return std::unexpected(std::move(archive.error()));
  }
  auto stored_session = command_result_from_store(store::load_stored_test_session(state.store, session.id));
  if (!stored_session) co_return std::unexpected(std::move(stored_session.error()));
  model::TestSessionSnapshot hooks_session = *stored_session ? std::move(**stored_session) : session;
  WaitingCaseCleanup left;
  auto cleaned = co_await cleanup_waiting_case(state, execution, std::move(hooks_session), &left);

  model::ExecutionSnapshot next = cleaned ? execution : before;
  // The copy from before the cleanup, with the files its steps left in the archive.
  next.evidence = std::move(left.evidence);
  if (cleaned) {
    std::erase_if(next.cases, [&](const model::CaseExecutionRecord& c) { return c.instance_id == *current; });
    next.pending_manual_task.reset();
    next.status = ExecutionStatus::Paused;
  }
  // Above every checkpoint and event of the cleanup, so that nothing loaded during it (a
  // report job) can be written back over this save.
  next.sequence = std::max(next.sequence, left.last_sequence) + 1;
  next.updated_at = now_rfc3339();
  // The session takes the public form of the execution: secret values stay in the runtime form.
  const auto public_view = archive::build_execution_result_view(next);
  auto reread = command_result_from_store(load_session_of_execution(state.store, public_view));
  if (!reread) co_return std::unexpected(std::move(reread.error()));
  if (!*reread) co_return std::unexpected(command_error_new("test_session", kSessionStateUnavailable, true));
  model::TestSessionSnapshot updated = std::move(**reread);
  if (operator_name) updated.operator_name = operator_name;
  // The engine's checkpoints do not move the revision: the stored one is still the loaded one.
  updated.revision = expected_revision + 1;
  model::RuntimeValueMap details;
  std::string reason;
  if (!cleaned) {
    reason = engine_error_text(cleaned.error());
    details.insert_or_assign("reason", model::RuntimeValue::string(reason));
  }
  const store::SessionEventDraft event{cleaned ? "session_paused_device_released" : "device_release_cleanup_failed",
                                       round_id, operator_name, std::move(details), now_rfc3339()};
  auto saved = command_result_from_store(store::save_round_stop_claimed(state.store, public_view, &next, updated, event,
                                                                        cleaned.has_value(), expected_revision));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!*saved) co_return std::unexpected(session_stale());
  if (!cleaned) {
    co_return std::unexpected(command_error_with_message("device_release_cleanup_failed",
                                                         fmt::format("设备清理未完成，尚未释放：{}", reason), true));
  }
  spawn_session_report_refresh(state, updated);
  co_return updated;
}

}  // namespace

std::string engine_error_text(const model::EngineError& error) { return model::format_engine_error(error); }

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> pause_test_session(
    Uuid session_id, std::uint64_t expected_revision, std::optional<std::string> operator_name, AppState& state) {
  auto session = co_await load_session_state(state, session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (session->revision != expected_revision) co_return std::unexpected(session_stale());
  if (session->rounds.empty()) {
    co_return std::unexpected(command_error_new("test_session", "测试会话没有可暂停的轮次", false));
  }
  // A pause, a resume or a manual answer sent at the same moment goes after this one and finds
  // the revision or the sequence it left.
  const bool was_waiting = session->status == TestSessionStatus::WaitingManual;
  auto held = co_await state.run.round_locks.lock(session->rounds.back().execution.id, state.runtime.tasks);
  session = co_await load_session_state(state, session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // An answer to the waiting task got there first: the round this pause was meant for is gone.
  const bool answered = was_waiting && session->status != TestSessionStatus::WaitingManual;
  if (session->revision != expected_revision || answered) co_return std::unexpected(session_stale());
  if (session->status == TestSessionStatus::WaitingManual) {
    co_return co_await pause_waiting(state, std::move(*session), expected_revision, std::move(operator_name));
  }
  co_return co_await pause_running(state, std::move(*session), expected_revision, std::move(operator_name));
}

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> resume_test_session(
    Uuid session_id, std::uint64_t expected_revision, std::optional<std::string> device_serial,
    std::optional<std::string> operator_name, std::optional<std::string> device_change_reason, AppState& state) {
  auto loaded = co_await load_session_state(state, session_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (loaded->revision != expected_revision) co_return std::unexpected(session_stale());
  std::optional<RoundLocks::Held> held;
  if (!loaded->rounds.empty()) {
    held.emplace(co_await state.run.round_locks.lock(loaded->rounds.back().execution.id, state.runtime.tasks));
    loaded = co_await load_session_state(state, session_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  }
  model::TestSessionSnapshot session = std::move(*loaded);
  if (session.revision != expected_revision) co_return std::unexpected(session_stale());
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
  model::ExecutionSnapshot execution = *stored ? std::move(**stored) : round.execution;
  auto device = next_round_device(device_serial_of_execution(execution), device_serial, device_change_reason);
  if (!device) co_return std::unexpected(std::move(device.error()));
  const std::optional<std::string>& previous = device->previous;
  const std::optional<std::string>& next = device->next;
  const bool device_changes = device->changes;
  const std::string now = now_rfc3339();
  std::optional<adb::AdbClient> client;
  if (next) {
    auto prepared = co_await prepare_adb_client(state, execution.id);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    client = std::move(*prepared);
  }
  auto details = co_await adb::collect_device_details(now, client, next);
  execution.device_context = std::move(details);
  execution.status = ExecutionStatus::Running;
  execution.pending_manual_task.reset();
  execution.sequence += 1;
  execution.updated_at = now;

  if (auto archive = resolve_execution_archive(state.store, execution.id); !archive) {
    co_return std::unexpected(std::move(archive.error()));
  }
  const auto public_view = archive::build_execution_result_view(execution);
  round.device_serial = next;
  if (operator_name) round.operator_name = operator_name;
  round.execution = public_view;
  if (operator_name) session.operator_name = operator_name;
  session.default_device_serial = next;
  session.status = TestSessionStatus::Running;
  session.revision += 1;
  session.updated_at = execution.updated_at;

  model::RuntimeValueMap event_details;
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
  spawn_execution_run_task(state, std::move(execution));
  co_return session;
}

}  // namespace vessamond::desktop
