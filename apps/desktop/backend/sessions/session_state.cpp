#include "vessamond/desktop/sessions/session_state.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {

namespace {

using model::ConclusionStatus;
using model::ExecutionStatus;
using model::SessionRoundMode;
using model::TestSessionStatus;

// PASS and NOT_APPLICABLE rank equal, as in the engine's case summary.
int conclusion_severity(ConclusionStatus status) {
  switch (status) {
    case ConclusionStatus::Pass:
    case ConclusionStatus::NotApplicable:
      return 0;
    case ConclusionStatus::Warning:
      return 1;
    case ConclusionStatus::Fail:
      return 2;
    case ConclusionStatus::Blocked:
      return 3;
    case ConclusionStatus::Error:
      return 4;
  }
  return 0;
}

bool has_concluded_record(const model::ExecutionSnapshot& execution, std::string_view instance_id) {
  return std::any_of(execution.cases.begin(), execution.cases.end(), [&](const model::CaseExecutionRecord& c) {
    return c.instance_id == instance_id && c.conclusion.has_value();
  });
}

std::uint32_t scenario_case_call_count(const model::PublishedScenarioSnapshot& scenario) {
  const auto& nodes = scenario.scenario.graph.nodes;
  return static_cast<std::uint32_t>(std::count_if(nodes.begin(), nodes.end(), [](const model::ScenarioNode& n) {
    return n.kind.get_if<model::ScenarioNodeKind::CaseCall>() != nullptr;
  }));
}

TestSessionStatus session_status_of(ExecutionStatus status, SessionRoundMode mode, bool covered,
                                    bool selection_covered) {
  switch (status) {
    case ExecutionStatus::Preparing:
    case ExecutionStatus::Running:
    case ExecutionStatus::CleaningUp:
      return TestSessionStatus::Running;
    case ExecutionStatus::PauseRequested:
      return TestSessionStatus::PauseRequested;
    case ExecutionStatus::Paused:
      return TestSessionStatus::Paused;
    case ExecutionStatus::WaitingManual:
      return TestSessionStatus::WaitingManual;
    case ExecutionStatus::PausedDisconnected:
      return TestSessionStatus::RecoveryRequired;
    case ExecutionStatus::Completed: {
      const bool done = mode == SessionRoundMode::Selective ? covered && selection_covered : covered;
      return done ? TestSessionStatus::Completed : TestSessionStatus::ClosedIncomplete;
    }
    case ExecutionStatus::Cancelled:
      return TestSessionStatus::ClosedIncomplete;
    case ExecutionStatus::Error:
      if (mode == SessionRoundMode::FullDependency) return TestSessionStatus::ClosedIncomplete;
      return covered && selection_covered ? TestSessionStatus::Completed : TestSessionStatus::ClosedIncomplete;
  }
  return TestSessionStatus::ClosedIncomplete;
}

}  // namespace

std::optional<std::string> device_serial_of_execution(const model::ExecutionSnapshot& execution) {
  auto found = execution.device_context.find("device_serial");
  if (found == execution.device_context.end()) return std::nullopt;
  const std::string* text = found->second.if_string();
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<model::TestSessionSnapshot> apply_execution_to_session(model::TestSessionSnapshot& session,
                                                                     const model::ExecutionSnapshot& execution) {
  auto round = std::find_if(session.rounds.begin(), session.rounds.end(),
                            [&](const model::TestSessionRoundSnapshot& r) { return r.execution.id == execution.id; });
  if (round == session.rounds.end()) return std::nullopt;

  const SessionRoundMode mode = round->mode;
  const std::vector<std::string> selection = round->selected_case_instance_ids;
  round->execution = execution;
  round->device_serial = device_serial_of_execution(execution);
  const bool selection_covered = std::all_of(selection.begin(), selection.end(), [&](const std::string& id) {
    return has_concluded_record(execution, id);
  });

  const bool ended = execution.status == ExecutionStatus::Completed || execution.status == ExecutionStatus::Error;
  if (ended) {
    round->completed_at = execution.updated_at;
    // An errored full_dependency round leaves the effective results as they are.
    if (!(mode == SessionRoundMode::FullDependency && execution.status == ExecutionStatus::Error)) {
      if (mode != SessionRoundMode::Selective && execution.status == ExecutionStatus::Completed) {
        session.effective_results.clear();
      }
      for (const auto& record : execution.cases) {
        if (!record.conclusion) continue;
        if (mode == SessionRoundMode::Selective &&
            std::find(selection.begin(), selection.end(), record.instance_id) == selection.end()) {
          continue;
        }
        session.effective_results.insert_or_assign(record.instance_id,
                                                   model::EffectiveCaseResult{record.instance_id, round->id, record});
      }
    }
  }

  const std::uint32_t unreached = ended
                                      ? static_cast<std::uint32_t>(model::collect_unreached_case_instances(session.rounds).size())
                                      : session.coverage.not_reached;
  session.coverage =
      model::session_coverage(scenario_case_call_count(session.scenario), session.effective_results, unreached);
  const bool covered = session.coverage.completed >= session.coverage.total;
  session.status = session_status_of(execution.status, mode, covered, selection_covered);

  std::optional<model::ConclusionRecord> worst;
  for (const auto& [key, result] : session.effective_results) {
    const auto& conclusion = result.record.conclusion;
    if (!conclusion) continue;
    if (!worst || conclusion_severity(conclusion->status) >= conclusion_severity(worst->status)) worst = *conclusion;
  }
  if (worst) {
    session.conclusion = std::move(worst);
  } else {
    session.conclusion = covered ? execution.conclusion : std::nullopt;
  }
  session.updated_at = execution.updated_at;
  return session;
}

store::StoreResult<std::optional<model::TestSessionSnapshot>> load_session_of_execution(
    const store::WorkspaceStore& store, const model::ExecutionSnapshot& execution) {
  auto session_id = store::find_session_of_execution(store, execution.id);
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  if (!*session_id) return std::nullopt;
  auto session = store::load_stored_test_session(store, **session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return std::nullopt;
  return apply_execution_to_session(**session, execution);
}

CommandError refused_round_write(const store::RoundWriteOutcome& outcome, const std::optional<std::string>& device) {
  if (outcome.kind == store::RoundWriteOutcome::Kind::SessionChanged) {
    return command_error_new("session_stale", kSessionStale, false);
  }
  const std::string holder = outcome.lease_holder ? outcome.lease_holder->to_string() : std::string();
  return command_error_with_message("device_in_use",
                                    fmt::format("设备 {} 正由测试会话 {} 使用", device.value_or(""), holder), false);
}

CommandResult<NextDevice> next_round_device(std::optional<std::string> previous,
                                            const std::optional<std::string>& requested,
                                            const std::optional<std::string>& change_reason) {
  NextDevice device;
  device.next = requested ? requested : previous;
  device.changes = previous != device.next;
  device.previous = std::move(previous);
  if (device.changes && (!change_reason || is_blank(*change_reason))) {
    return std::unexpected(command_error_new("device_change_reason", "更换设备时必须填写原因", false));
  }
  return device;
}

CommandResult<std::shared_ptr<RunningExecution>> running_execution(AppState& state, const Uuid& execution_id) {
  auto registry = map_execution_state_lock_error(state.run.execution_states.lock());
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto found = (*registry)->find(execution_id);
  if (found == (*registry)->end()) return std::shared_ptr<RunningExecution>();
  return found->second;
}

boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> find_execution(AppState& state, Uuid execution_id) {
  auto entry = running_execution(state, execution_id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  if (*entry) {
    auto guard = co_await (*entry)->lock.lock();
    auto archive = resolve_execution_archive(state.store, execution_id);
    if (!archive) co_return std::unexpected(std::move(archive.error()));
    co_return archive::build_execution_result_view((*entry)->snapshot);
  }
  auto stored = store::load_stored_execution(state.store, execution_id);
  if (!stored) co_return std::unexpected(command_error_from_store(stored.error()));
  if (!*stored) co_return std::unexpected(command_error_new("execution", kExecutionMissing, false));
  co_return std::move(**stored);
}

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> find_test_session(AppState& state, Uuid session_id) {
  auto loaded = store::load_stored_test_session(state.store, session_id);
  if (!loaded) co_return std::unexpected(command_error_from_store(loaded.error()));
  if (!*loaded) co_return std::unexpected(command_error_new("test_session", kTestSessionMissing, false));
  model::TestSessionSnapshot session = std::move(**loaded);
  if (session.rounds.empty()) co_return session;
  const Uuid last = session.rounds.back().execution.id;
  auto execution = co_await find_execution(state, last);
  if (!execution) co_return std::unexpected(std::move(execution.error()));
  apply_execution_to_session(session, *execution);
  co_return session;
}

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> load_session_state(AppState& state,
                                                                                     Uuid session_id) {
  return find_test_session(state, session_id);
}

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> get_test_session(Uuid session_id, AppState& state) {
  return find_test_session(state, session_id);
}

CommandResult<std::vector<model::SessionEvent>> list_session_events(const Uuid& session_id, AppState& state) {
  auto session = store::load_stored_test_session(state.store, session_id);
  if (!session) return std::unexpected(command_error_from_store(session.error()));
  if (!*session) return std::unexpected(command_error_new("test_session", kTestSessionMissing, false));
  return command_result_from_store(store::load_session_events(state.store, session_id));
}

}  // namespace vessamond::desktop
