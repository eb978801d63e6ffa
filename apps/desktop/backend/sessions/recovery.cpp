/*
 * Repairs the executions that the store lists as unfinished and applies the operator's decision
 * where one is needed. The first pass takes the device lease again for a round waiting on a manual
 * task, leaves a paused one alone and marks the others Paused or PausedDisconnected, depending on
 * whether the step they stood in may be repeated. It works on the store without asking whether an
 * execution is live in memory, so it belongs before runs are started. The second entry point takes
 * a session in RecoveryRequired and either makes it ready for a resume or closes its last
 * execution as cancelled with report files.
 */
#include "vessamond/desktop/sessions/recovery.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vessamond/archive/report_files.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/operations/catalogue.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"
#include "vessamond/ops/registry.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/operation_attempts.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {

namespace {

using model::ExecutionStatus;

// Rows and versions that cannot be used are left out: a run that stood in a step of theirs
// finds no descriptor and is not replayed.
std::optional<ops::OperationRegistry> recovery_registry(const store::WorkspaceStore& store,
                                                        const store::ScriptStore& scripts, std::ostream& errors) {
  store::SkippedRows unreadable;
  auto assets = store::list_custom_operations(store, &unreadable);
  // A failure here is reported but does not stop the recovery: without a registry, replayable can
  // still go by a recorded attempt and otherwise answers no.
  if (!assets) {
    errors << "恢复中断的轮次时无法读取自定义检查能力：" << assets.error().message() << '\n' << std::flush;
    return std::nullopt;
  }
  RejectedOperations rejected;
  auto registry = build_workspace_operation_registry(*assets, scripts, {}, rejected);
  if (!registry) {
    errors << "恢复中断的轮次时无法建立检查能力注册表：" << registry.error().message << '\n' << std::flush;
    return std::nullopt;
  }
  return std::move(*registry);
}

// Whether the step the execution stood in may run again without asking the operator.
bool replayable(const model::ExecutionSnapshot& execution, const std::optional<store::StartedOperationAttempt>& attempt,
                const std::optional<ops::OperationRegistry>& registry) {
  // A started attempt settles the question by the policy recorded with it, and the registry is not
  // asked. With no such attempt, the step is found through the cursor.
  if (attempt) return attempt->recovery_policy == model::RecoveryPolicy::ReplaySafe;
  const auto& cursor = execution.cursor;
  // From here on, whatever cannot be found counts as not replayable: a cursor outside a case, an
  // unknown case or node, a node that is no operation, or an operation missing from the registry.
  if (!cursor.case_instance_id || !cursor.case_node_id || !registry) return false;
  const auto found = execution.scenario.cases.find(*cursor.case_instance_id);
  if (found == execution.scenario.cases.end()) return false;
  const auto& nodes = found->second.case_definition.graph.nodes;
  const auto node =
      std::find_if(nodes.begin(), nodes.end(), [&](const model::CaseNode& n) { return n.id == *cursor.case_node_id; });
  if (node == nodes.end()) return false;
  const auto* operation = node->kind.get_if<model::CaseNodeKind::Operation>();
  if (operation == nullptr) return false;
  // The category alone is not enough: a Read operation of High risk is still left to the operator.
  const auto descriptor = ops::find_latest_operation(*registry, operation->operation.operation_id);
  return descriptor && descriptor->category == model::OperationCategory::Read &&
         descriptor->risk != model::OperationRisk::High;
}

CommandError round_missing() { return command_error_new("session_round_missing", "等待人工的执行缺少所属轮次", true); }

// The device lease of a waiting execution, taken again for its session and round.
CommandResult<void> retake_lease(const store::WorkspaceStore& store, const model::ExecutionSnapshot& execution) {
  const auto serial = device_serial_of_execution(execution);
  auto session_id = command_result_from_store(store::find_session_of_execution(store, execution.id));
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  // An execution without a device or without a session has no lease to take, which counts as
  // success.
  if (!serial || !*session_id) return {};
  auto session = command_result_from_store(store::load_stored_test_session(store, **session_id));
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return {};
  const auto& rounds = (*session)->rounds;
  // The lease is taken in the name of a round, so the round is looked up by its execution rather
  // than assumed to be the last.
  const auto round = std::find_if(rounds.begin(), rounds.end(), [&](const model::TestSessionRoundSnapshot& r) {
    return r.execution.id == execution.id;
  });
  if (round == rounds.end()) return std::unexpected(round_missing());
  auto held = command_result_from_store(
      store::acquire_device_lease(store, *serial, **session_id, round->id, execution.updated_at));
  if (!held) return std::unexpected(std::move(held.error()));
  // A value here is the session that already holds the device; an empty result means the lease was
  // granted. The conflict makes recover_one fail, and the caller then marks the execution
  // PausedDisconnected.
  if (*held) {
    return std::unexpected(command_error_with_message(
        "device_lease_conflict",
        fmt::format("恢复等待人工会话时，设备 {} 已由会话 {} 占用", *serial, (*held)->to_string()), true));
  }
  return {};
}

// Marks the execution paused (replayable) or paused_disconnected and saves it, with an event
// when it belongs to a session.
CommandResult<void> save_interrupted(const store::WorkspaceStore& store, model::ExecutionSnapshot execution,
                                     bool replay, bool check_archive) {
  // The execution is a copy, so the caller's snapshot keeps its old status, sequence and
  // conclusion even if the save fails.
  execution.status = replay ? ExecutionStatus::Paused : ExecutionStatus::PausedDisconnected;
  execution.sequence += 1;
  execution.updated_at = now_rfc3339();
  // An interrupted execution is not finished, so a conclusion reached so far must not be stored as
  // its result.
  execution.conclusion.reset();
  // Switched off in the fallback call, because an archive that cannot be resolved may be the very
  // reason the first attempt failed and would block the mark as well.
  if (check_archive) {
    if (auto archive = resolve_execution_archive(store, execution.id); !archive) {
      return std::unexpected(std::move(archive.error()));
    }
  }
  const auto public_view = archive::build_execution_result_view(execution);
  auto session = command_result_from_store(load_session_of_execution(store, public_view));
  if (!session) return std::unexpected(std::move(session.error()));
  // An execution outside a session has no round or event to write, so its state is saved alone.
  if (!*session) return command_result_from_store(store::save_execution_state(store, public_view, &execution));
  model::RuntimeValueMap details;
  details.insert_or_assign("message", model::RuntimeValue::string(replay ? kReplayReadyMessage : kInterruptedMessage));
  const store::SessionEventDraft event{replay ? "read_only_step_replay_ready" : "application_interrupted",
                                       (*session)->rounds.back().id, std::nullopt, std::move(details), now_rfc3339()};
  auto saved = store::save_round_stop(store, public_view, &execution, **session, event, false);
  if (!saved) return std::unexpected(command_error_from_store(saved.error()));
  return {};
}

// Hands the snapshot it worked on back through seen, which is set before the lease, the archive
// check or the save can fail. The caller's fallback then marks the stored runtime form; if one of
// the two reads fails first, seen is still the listed copy.
CommandResult<void> recover_one(const store::WorkspaceStore& store, const model::ExecutionSnapshot& listed,
                                const std::optional<ops::OperationRegistry>& registry, model::ExecutionSnapshot& seen) {
  auto attempt = command_result_from_store(store::find_started_operation_attempt(store, listed.id));
  if (!attempt) return std::unexpected(std::move(attempt.error()));
  auto runtime = command_result_from_store(store::load_stored_execution_runtime(store, listed.id));
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  seen = *runtime ? std::move(**runtime) : listed;
  // Both conditions are needed: a WaitingManual execution without a task has nothing to answer and
  // is treated as interrupted.
  if (seen.status == ExecutionStatus::WaitingManual && seen.pending_manual_task) return retake_lease(store, seen);
  // Already in the state a replay would lead to, so neither its sequence nor its session is
  // touched.
  if (seen.status == ExecutionStatus::Paused) return {};
  return save_interrupted(store, seen, replayable(seen, *attempt, registry), true);
}

}  // namespace

// Fails as a whole if the list of unfinished executions cannot be read. Trouble with a single
// execution goes to errors and the loop moves on, so one bad row does not keep the rest from being
// repaired.
CommandResult<void> recover_interrupted_rounds(const store::WorkspaceStore& store, const store::ScriptStore& scripts,
                                               std::ostream& errors) {
  // Built once and shared by the whole loop.
  const auto registry = recovery_registry(store, scripts, errors);
  // One that cannot be read is left as it stands (the lists name it); the others are repaired.
  store::SkippedRows unreadable;
  auto unfinished = command_result_from_store(store::list_unfinished_execution_ids(store, &unreadable));
  if (!unfinished) return std::unexpected(std::move(unfinished.error()));
  for (const store::SkippedRow& row : unreadable) {
    errors << "无法读取中断的执行 " << row.id << "，已跳过：" << row.error.message() << '\n' << std::flush;
  }
  for (const model::ExecutionSnapshot& listed : *unfinished) {
    // Starts as the listed snapshot so that the fallback has something to save even when
    // recover_one fails on its first read.
    model::ExecutionSnapshot seen = listed;
    auto done = recover_one(store, listed, registry, seen);
    if (done) continue;
    errors << "恢复中断的执行 " << listed.id.to_string() << " 失败：" << done.error().message << '\n' << std::flush;
    // Left for the operator to decide; a waiting one keeps its task but not the device.
    if (auto marked = save_interrupted(store, seen, false, false); !marked) {
      errors << "中断的执行 " << listed.id.to_string() << " 保持原状：" << marked.error().message << '\n' << std::flush;
    }
  }
  return {};
}

// Takes no round lock; two decisions sent at once are told apart by the claimed save, which is
// given the expected revision. The check near the top spares an outdated request the work in
// between.
CommandResult<model::TestSessionSnapshot> resolve_session_recovery(const Uuid& session_id,
                                                                   std::uint64_t expected_revision,
                                                                   model::RecoveryDecision decision,
                                                                   const std::optional<std::string>& operator_name,
                                                                   AppState& state) {
  auto loaded = command_result_from_store(store::load_stored_test_session(state.store, session_id));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::unexpected(command_error_new("test_session", kTestSessionMissing, false));
  // This and last below refer into loaded, which stays untouched to the end because the event
  // still needs the round's id.
  const model::TestSessionSnapshot& stored = **loaded;
  if (stored.revision != expected_revision) {
    return std::unexpected(command_error_new("session_stale", kSessionStale, false));
  }
  if (stored.status != model::TestSessionStatus::RecoveryRequired) {
    return std::unexpected(command_error_new("recovery_not_required", "该测试会话当前不需要恢复处理", false));
  }
  if (stored.rounds.empty())
    return std::unexpected(command_error_new("test_session", "测试会话没有待恢复的轮次", false));
  const auto& last = stored.rounds.back();
  auto runtime = command_result_from_store(store::load_stored_execution_runtime(state.store, last.execution.id));
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  model::ExecutionSnapshot execution = *runtime ? std::move(**runtime) : last.execution;
  // A decision other than ReplayCase means that the round is kept incomplete.
  const bool replay = decision == model::RecoveryDecision::ReplayCase;
  // Choosing replay starts nothing by itself. The execution becomes Paused with its cursor and
  // pending task kept, and a separate resume carries it on. The other branch ends it, so an open
  // task and a conclusion are dropped.
  if (replay) {
    execution.status = ExecutionStatus::Paused;
  } else {
    execution.status = ExecutionStatus::Cancelled;
    execution.pending_manual_task.reset();
    execution.conclusion.reset();
  }
  execution.sequence += 1;
  execution.updated_at = now_rfc3339();
  auto archive = resolve_execution_archive(state.store, execution.id);
  if (!archive) return std::unexpected(std::move(archive.error()));
  model::ExecutionSnapshot public_view;
  // A replay will go on, so just the view is built. A cancelled execution is final: its report
  // files are written now, and the writer returns the public view that goes with them.
  if (replay) {
    public_view = archive::build_execution_result_view(execution);
  } else {
    auto written = archive::write_execution_report_files(*archive, execution, nullptr);
    if (!written) return std::unexpected(command_error_from_archive(written.error()));
    public_view = std::move(*written);
  }
  // The session is loaded again, this time through the changed execution. No status is set on it
  // in this function, only the operator, the revision and the time.
  auto session = command_result_from_store(load_session_of_execution(state.store, public_view));
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return std::unexpected(command_error_new("test_session", kSessionStateUnavailable, true));
  model::TestSessionSnapshot& updated = **session;
  if (operator_name) updated.operator_name = operator_name;
  updated.revision += 1;
  updated.updated_at = now_rfc3339();
  const store::SessionEventDraft event{
      replay ? "recovery_replay_selected" : "recovery_kept_incomplete", last.id, operator_name, {}, now_rfc3339()};
  // A replay keeps the full runtime form, since the resume continues from it; an ended execution
  // is stored in the form that ended_runtime_form makes from both snapshots.
  const model::ExecutionSnapshot kept = replay ? execution : ended_runtime_form(execution, public_view);
  auto saved = command_result_from_store(
      store::save_round_stop_claimed(state.store, public_view, &kept, updated, event, true, expected_revision));
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The store reports false when the claim on the expected revision fails, which is answered like
  // the early check.
  if (!*saved) return std::unexpected(command_error_new("session_stale", kSessionStale, false));
  spawn_session_report_refresh(state, updated);
  // The name is a reference into session, so without the move the snapshot would be copied.
  return std::move(updated);
}

}  // namespace vessamond::desktop
