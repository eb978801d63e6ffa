#include "vessamond/desktop/run/driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/run/hooks.hpp"
#include "vessamond/desktop/run/narrowing.hpp"
#include "vessamond/desktop/run/pause_cleanup.hpp"
#include "vessamond/engine/scenario_walk.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {

namespace asio = boost::asio;
using model::EngineErrorKind;
using model::ExecutionStatus;

namespace {

inline constexpr const char* kWaitingExecutionMissing = "找不到等待中的执行";
inline constexpr const char* kPropertyReadOperation = "system.property.read";

// What one run registered, so that its end withdraws only entries that are still its own: a
// resume or submit committed meanwhile may have registered a newer run of the execution.
struct Registrations {
  std::shared_ptr<RunningExecution> state;
  SharedFlag cancel_flag;
  SharedFlag pause_flag;
};

template <class Registry, class Value>
CommandResult<void> register_entry(const Registry& registry, const Uuid& id, Value value) {
  auto guard = map_execution_state_lock_error(registry.lock());
  if (!guard) return std::unexpected(std::move(guard.error()));
  (*guard)->insert_or_assign(id, std::move(value));
  return {};
}

// Removes the entry when it still holds `mine`; true when it did (or none was there).
template <class Registry, class Value>
CommandResult<bool> withdraw_own(const Registry& registry, const Uuid& id, const Value& mine) {
  auto guard = map_execution_state_lock_error(registry.lock());
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto found = (*guard)->find(id);
  if (found == (*guard)->end()) return true;
  if (found->second != mine) return false;
  (*guard)->erase(found);
  return true;
}

CommandResult<void> withdraw_flags(const AppState& state, const Uuid& id, const Registrations& own) {
  auto cancel = withdraw_own(state.run.execution_cancel_flags, id, own.cancel_flag);
  if (!cancel) return std::unexpected(std::move(cancel.error()));
  auto pause = withdraw_own(state.run.execution_pause_flags, id, own.pause_flag);
  if (!pause) return std::unexpected(std::move(pause.error()));
  return {};
}

// The live state, then the device client: the client goes only with this run's own state, since
// a newer run of the execution shares the registered client.
CommandResult<void> withdraw_state_and_client(const AppState& state, const Uuid& id, const Registrations& own) {
  auto running = withdraw_own(state.run.execution_states, id, own.state);
  if (!running) return std::unexpected(std::move(running.error()));
  if (!*running) return {};
  auto clients = map_execution_state_lock_error(state.run.execution_adb_clients.lock());
  if (!clients) return std::unexpected(std::move(clients.error()));
  (*clients)->erase(id);
  return {};
}

std::optional<model::CaseExecutionRecord> last_case(const model::ExecutionSnapshot& execution) {
  if (execution.cases.empty()) return std::nullopt;
  return execution.cases.back();
}

void emit_last(AppHandle* app, const model::ExecutionSnapshot& execution) {
  const auto last = last_case(execution);
  emit_execution_progress(app, execution, last ? &*last : nullptr);
}

const char* round_end_event(ExecutionStatus status) {
  switch (status) {
    case ExecutionStatus::Completed:
      return "round_completed";
    case ExecutionStatus::Cancelled:
      return "round_cancelled";
    case ExecutionStatus::Paused:
      return "session_paused";
    default:
      return "round_error";
  }
}

// How an end whose store write fails goes on.
enum class EndWrite { Once, UntilStored };

// The first pause before another try of a failed end write, doubled up to the last.
constexpr std::chrono::milliseconds kFirstEndRetry{100};
constexpr std::chrono::milliseconds kLastEndRetry{5000};

// One try of the end's store write: the round's end (or the execution with its report job).
// The end shows in memory and is stored under the execution's lock, so that a read of the
// session never pairs the ended status with the revision from before the end; a failed write
// puts the run's state back, so that no reader sees an end the store does not hold.
asio::awaitable<CommandResult<model::ExecutionSnapshot>> store_run_end(const AppState& state,
                                                                       const model::ExecutionSnapshot& working,
                                                                       const Registrations* registered, bool& deleted) {
  std::optional<AsyncMutex::Guard> shown;
  std::optional<model::ExecutionSnapshot> before;
  if (registered != nullptr) {
    shown.emplace(co_await registered->state->lock.lock());
    before.emplace(std::exchange(registered->state->snapshot, working));
    if (auto withdrawn = withdraw_flags(state, working.id, *registered); !withdrawn) {
      registered->state->snapshot = std::move(*before);
      co_return std::unexpected(std::move(withdrawn.error()));
    }
  }
  const auto refused = [&](const store::StoreError& error) {
    deleted = error.kind() == store::StoreError::Kind::ExecutionDeleted;
    if (before) registered->state->snapshot = std::move(*before);
    return std::unexpected(command_error_from_store(error));
  };
  const auto public_view = archive::build_execution_result_view(working);
  auto session = load_session_of_execution(state.store, public_view);
  if (!session) co_return refused(session.error());
  const model::ExecutionSnapshot ended =
      working.status == ExecutionStatus::Paused ? model::ExecutionSnapshot{} : ended_runtime_form(working, public_view);
  const model::ExecutionSnapshot* runtime = working.status == ExecutionStatus::Paused ? &working : &ended;
  if (*session) {
    model::TestSessionSnapshot& current = **session;
    // The round's end changes the session: pages that hold it reload.
    current.revision += 1;
    std::optional<Uuid> round_id;
    if (!current.rounds.empty()) round_id = current.rounds.back().id;
    const store::SessionEventDraft event{
        round_end_event(working.status), round_id, current.operator_name, {}, now_rfc3339()};
    auto saved = store::save_round_end(state.store, public_view, runtime, current, event, working.updated_at);
    if (!saved) co_return refused(saved.error());
  } else {
    auto saved = store::save_execution_state_with_report_job(state.store, public_view, runtime, working.updated_at);
    if (!saved) co_return refused(saved.error());
  }
  co_return public_view;
}

// Steps of the end that every settled outcome shares: the raised sequence, the store write of
// the end, the last event and the report task. `registered` is the run's own registrations,
// none for a run that never registered. A run's end is published only once it is stored: a
// write that fails (no descriptor left, a full disk, a busy database) is tried again, with
// longer pauses, until it is stored; meanwhile readers see the run as it stood. A run whose
// execution a delete took writes nothing (the store refuses it) and lets go of what it registered.
asio::awaitable<CommandResult<model::ExecutionSnapshot>> settle_run(const AppState& state,
                                                                    model::ExecutionSnapshot working,
                                                                    const Registrations* registered, EndWrite write) {
  working.sequence += 1;
  if (working.status != ExecutionStatus::Paused) working.cursor = model::ExecutionCursor{};
  working.updated_at = now_rfc3339();
  std::optional<model::ExecutionSnapshot> public_view;
  for (auto pause = kFirstEndRetry;; pause = std::min(pause * 2, kLastEndRetry)) {
    bool deleted = false;
    auto stored = co_await store_run_end(state, working, registered, deleted);
    if (stored) {
      if (pause != kFirstEndRetry) std::cerr << "执行的结束已在重试后保存\n" << std::flush;
      public_view = std::move(*stored);
      break;
    }
    if (deleted && registered != nullptr) (void)withdraw_state_and_client(state, working.id, *registered);
    if (deleted || write == EndWrite::Once || stored.error().code != "storage") co_return stored;
    if (pause == kFirstEndRetry) {
      std::cerr << "执行的结束未能保存，稍后重试：" << stored.error().message << '\n' << std::flush;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
  }
  emit_last(state.app, working);
  if (registered != nullptr) {
    if (auto withdrawn = withdraw_state_and_client(state, working.id, *registered); !withdrawn) {
      co_return std::unexpected(std::move(withdrawn.error()));
    }
  }
  spawn_report_retry_task(state.runtime.blocking, state.store, working.id, kRunEndedReportPrefix);
  co_return std::move(*public_view);
}

// A pause asked for while the round ran, met at its manual wait: the round pauses there as a
// pause sent to the wait does. A cleanup that fails leaves the round waiting, as stored with
// its event; only a failure to store is an error.
asio::awaitable<CommandResult<void>> pause_at_manual_wait(const AppState& state, const Uuid& execution_id) {
  auto session_id = store::find_session_of_execution(state.store, execution_id);
  if (!session_id) co_return std::unexpected(command_error_from_store(session_id.error()));
  if (!*session_id) co_return CommandResult<void>{};
  auto stored = store::load_stored_test_session(state.store, **session_id);
  if (!stored) co_return std::unexpected(command_error_from_store(stored.error()));
  if (!*stored || (*stored)->rounds.empty() || (*stored)->rounds.back().execution.id != execution_id) {
    co_return CommandResult<void>{};
  }
  model::TestSessionSnapshot session = std::move(**stored);
  const std::uint64_t revision = session.revision;
  std::optional<std::string> operator_name = session.operator_name;
  auto paused = co_await pause_waiting_round(state, std::move(session), revision, std::move(operator_name));
  if (!paused && paused.error().code != kDeviceReleaseCleanupFailed) co_return std::unexpected(paused.error());
  co_return CommandResult<void>{};
}

// A run that stopped at a manual task: the hooks saved it; one more event, then withdraw.
// `held` is the round's lock, taken before the wait was stored.
asio::awaitable<CommandResult<model::ExecutionSnapshot>> end_manual_wait(const AppState& state,
                                                                         const model::ExecutionSnapshot& working,
                                                                         const Registrations& registered,
                                                                         std::optional<RoundLocks::Held> held) {
  emit_last(state.app, working);
  // A pause looks for the pause flag under the round's lock; under it the flag goes. So a pause
  // either came first, and the round pauses here, or finds the round waiting.
  if (!held) held.emplace(co_await state.run.round_locks.lock(working.id, state.runtime.tasks));
  if (auto withdrawn = withdraw_flags(state, working.id, registered); !withdrawn) {
    co_return std::unexpected(std::move(withdrawn.error()));
  }
  if (auto withdrawn = withdraw_state_and_client(state, working.id, registered); !withdrawn) {
    co_return std::unexpected(std::move(withdrawn.error()));
  }
  if (registered.pause_flag->load()) {
    if (auto paused = co_await pause_at_manual_wait(state, working.id); !paused) {
      co_return std::unexpected(std::move(paused.error()));
    }
  }
  auto stored = store::load_stored_execution(state.store, working.id);
  if (!stored) co_return std::unexpected(command_error_from_store(stored.error()));
  if (!*stored) co_return std::unexpected(command_error_new("execution", kWaitingExecutionMissing, false));
  co_return std::move(**stored);
}

// The outcome of the walk applied to the working snapshot (every outcome but a manual wait).
void apply_outcome(model::ExecutionSnapshot& working, engine::EngineResult<engine::ScenarioRunResult> outcome) {
  if (outcome) {
    working.status = ExecutionStatus::Completed;
    working.conclusion = std::move(outcome->conclusion);
    working.cases = std::move(outcome->cases);
    return;
  }
  switch (outcome.error().kind) {
    case EngineErrorKind::Cancelled:
      working.status = ExecutionStatus::Cancelled;
      working.conclusion.reset();
      return;
    case EngineErrorKind::Paused:
      working.status = ExecutionStatus::Paused;
      working.conclusion.reset();
      return;
    default:
      working.status = ExecutionStatus::Error;
      working.conclusion =
          execution_error_conclusion(model::format_engine_error(outcome.error()), working.cursor.case_node_id);
  }
}

}  // namespace

std::vector<model::PublishedCustomOperationSnapshot> run_custom_operations(
    const model::PublishedScenarioSnapshot& scenario) {
  std::map<std::string, model::PublishedCustomOperationSnapshot, std::less<>> by_key;
  for (const auto& [instance_id, frozen] : scenario.cases) {
    for (const auto& [key, operation] : frozen.custom_operations) by_key.insert_or_assign(key, operation);
  }
  std::vector<model::PublishedCustomOperationSnapshot> out;
  out.reserve(by_key.size());
  for (auto& [key, operation] : by_key) out.push_back(std::move(operation));
  return out;
}

asio::awaitable<CommandResult<std::optional<adb::AdbClient>>> prepare_adb_client(const AppState& state,
                                                                                 Uuid execution_id) {
  {
    auto clients = map_execution_state_lock_error(state.run.execution_adb_clients.lock());
    if (!clients) co_return std::unexpected(std::move(clients.error()));
    if (auto found = (*clients)->find(execution_id); found != (*clients)->end()) {
      co_return std::optional<adb::AdbClient>(found->second);
    }
  }
  const auto discovered = co_await adb::discover_adb();
  if (!discovered.selected) co_return std::optional<adb::AdbClient>();
  auto made = adb::new_adb_client(discovered.selected->path, state.runtime.blocking);
  if (!made) co_return std::unexpected(command_error_with_message("adb", made.error().message(), true));
  auto clients = map_execution_state_lock_error(state.run.execution_adb_clients.lock());
  if (!clients) co_return std::unexpected(std::move(clients.error()));
  // A client registered meanwhile stays; both callers get that one.
  auto [entry, inserted] = (*clients)->try_emplace(execution_id, std::move(*made));
  co_return std::optional<adb::AdbClient>(entry->second);
}

namespace {

// The run's hooks, with the round's lock taken before a manual wait is stored and kept until the
// run has let its flags go (end_manual_wait): a command on the waiting round (an answer, a
// pause) comes after both, and a pause asked for before the wait finds the pause flag still
// there, so the round pauses at the wait instead of waiting with the pause dropped.
class RoundLockingHooks final : public engine::ExecutionHooks {
 public:
  RoundLockingHooks(engine::ExecutionHooks& inner, const AppState& state, const Uuid& execution_id)
      : inner_(inner), state_(state), execution_id_(execution_id) {}

  engine::HookTask begin_operation_attempt(const engine::OperationAttemptStart& start) override {
    return inner_.begin_operation_attempt(start);
  }
  engine::HookTask publish_progress(model::ExecutionCursor cursor, const model::CaseExecutionRecord* record) override {
    return inner_.publish_progress(std::move(cursor), record);
  }
  engine::HookTask set_scenario_execution_path(const std::vector<std::string>& path) override {
    return inner_.set_scenario_execution_path(path);
  }
  engine::HookTask begin_cleanup() override { return inner_.begin_cleanup(); }
  engine::HookTask await_manual_task(const model::PendingManualTask& task,
                                     const model::CaseExecutionRecord& record) override {
    // Once per run: a second branch's wait never waits for the lock its own run holds.
    if (!taking_) {
      taking_ = true;
      held_.emplace(co_await state_.run.round_locks.lock(execution_id_, state_.runtime.tasks));
    }
    co_return co_await inner_.await_manual_task(task, record);
  }

  // The lock a manual wait took, handed to the end of the run.
  std::optional<RoundLocks::Held> take_lock() { return std::exchange(held_, std::nullopt); }

 private:
  engine::ExecutionHooks& inner_;
  const AppState& state_;
  Uuid execution_id_;
  bool taking_ = false;
  std::optional<RoundLocks::Held> held_;
};

}  // namespace

namespace {

// The run's resources and registrations, then the walk and its end. A failure before the walk
// leaves `walked` false and `working` as it stood, for the caller to settle.
asio::awaitable<CommandResult<model::ExecutionSnapshot>> run_execution(model::ExecutionSnapshot& working,
                                                                       const AppState& state, Registrations& own,
                                                                       bool& walked) {
  const Uuid execution_id = working.id;
  auto archive_handle = resolve_execution_archive(state.store, execution_id);
  if (!archive_handle) co_return std::unexpected(std::move(archive_handle.error()));
  const bool handed_over_cancelled = working.status == ExecutionStatus::Cancelled;
  working.status = ExecutionStatus::Running;
  working.pending_manual_task.reset();
  const auto serial = device_serial_of_execution(working);

  std::optional<adb::AdbClient> client;
  if (serial && has_automatic_operation_steps(working.scenario)) {
    auto prepared = co_await prepare_adb_client(state, execution_id);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    client = std::move(*prepared);
  }
  if (client && serial && count_operation_uses(working.scenario, kPropertyReadOperation) >= 2) {
    // One getprop answers every property read of the run; a failure only loses the cache.
    auto loaded = co_await adb::adb_load_properties(*client, *serial);
    (void)loaded;
  }
  const auto custom = run_custom_operations(working.scenario);
  auto registry = ops::build_operation_registry(client, *archive_handle, state.scripts, custom, state.runtime.blocking);
  if (!registry) co_return std::unexpected(command_error_from_operation(registry.error()));

  auto shared = std::make_shared<RunningExecution>(state.runtime.tasks, working);
  std::shared_ptr<RunSession> session;
  auto session_id = store::find_session_of_execution(state.store, execution_id);
  if (!session_id) co_return std::unexpected(command_error_from_store(session_id.error()));
  if (*session_id) {
    auto stored = store::load_stored_test_session(state.store, **session_id);
    if (!stored) co_return std::unexpected(command_error_from_store(stored.error()));
    if (*stored) session = std::make_shared<RunSession>(state.runtime.tasks, std::move(**stored));
  }
  DesktopExecutionHooks hooks(DesktopExecutionHooks::Parts{state.app, state.store, *archive_handle, shared,
                                                           std::make_shared<ChangedCaseSet>(state.runtime.tasks),
                                                           session, state.runtime.blocking});
  own = Registrations{shared, std::make_shared<std::atomic<bool>>(handed_over_cancelled),
                      std::make_shared<std::atomic<bool>>(false)};
  if (auto done = register_entry(state.run.execution_states, execution_id, own.state); !done) {
    co_return std::unexpected(std::move(done.error()));
  }
  if (auto done = register_entry(state.run.execution_cancel_flags, execution_id, own.cancel_flag); !done) {
    co_return std::unexpected(std::move(done.error()));
  }
  if (auto done = register_entry(state.run.execution_pause_flags, execution_id, own.pause_flag); !done) {
    co_return std::unexpected(std::move(done.error()));
  }
  // A delete that committed after the spawning command's commit but before the flag above was
  // registered raised no flag of this run: the fence knows of it (a delete under way is waited
  // for), and the run ends before its first step. A later delete finds the flag.
  if (!state.store.folder_fence->enter(execution_id)) {
    (void)withdraw_flags(state, execution_id, own);
    (void)withdraw_state_and_client(state, execution_id, own);
    walked = true;  // nothing to settle: the rows are gone
    co_return std::unexpected(command_error_new("execution", kExecutionMissing, false));
  }

  RoundLockingHooks locking(hooks, state, execution_id);
  const engine::EngineContext context{*registry, locking, own.cancel_flag.get(), own.pause_flag.get()};
  std::optional<model::ResolvedProjectBaselineContext> baseline;
  if (working.project_baseline) baseline = narrow_baseline_context(*working.project_baseline, working.scenario);
  std::optional<model::ResolvedFeatureContext> features;
  if (working.feature_context) features = narrow_feature_context(*working.feature_context, working.scenario);
  walked = true;
  auto outcome = co_await engine::run_scenario_execution(
      context, execution_id.to_string(), working.scenario, working.scenario_inputs, working.device_context, baseline,
      features, serial, working.cases, working.scenario_execution_path);

  {
    auto guard = co_await shared->lock.lock();
    // What the last steps registered after the hooks' last save.
    if (auto carried = archive::carry_evidence_index(*archive_handle, shared->snapshot); !carried) {
      std::cerr << "运行证据未能并入执行记录：" << carried.error().message() << '\n' << std::flush;
    }
    working = shared->snapshot;
  }
  if (!outcome && outcome.error().kind == EngineErrorKind::WaitingManual) {
    co_return co_await end_manual_wait(state, working, own, locking.take_lock());
  }
  apply_outcome(working, std::move(outcome));
  co_return co_await settle_run(state, std::move(working), &own, EndWrite::UntilStored);
}

}  // namespace

asio::awaitable<CommandResult<model::ExecutionSnapshot>> drive_execution(model::ExecutionSnapshot execution,
                                                                         AppState state) {
  model::ExecutionSnapshot working = std::move(execution);
  Registrations own;
  bool walked = false;
  auto ran = co_await run_execution(working, state, own, walked);
  if (ran || walked) co_return ran;
  // The spawning command committed the run: a start that cannot go on ends it as "error",
  // so that no round stays "running" with its device leased.
  if (own.state) {
    (void)withdraw_flags(state, working.id, own);
    (void)withdraw_state_and_client(state, working.id, own);
  }
  auto settled = co_await settle_execution_error(state, std::move(working), ran.error().message);
  if (!settled) {
    std::cerr << "无法开始的执行未能记为出错：" << settled.error().message << '\n' << std::flush;
  }
  co_return ran;
}

asio::awaitable<void> execution_run_task(AppState state, model::ExecutionSnapshot execution) {
  auto ran = co_await drive_execution(std::move(execution), state);
  if (!ran) std::cerr << "执行未能正常结束：" << ran.error().message << '\n' << std::flush;
}

void spawn_execution_run_task(const AppState& state, model::ExecutionSnapshot execution) {
  // One strand per run: the walk's parallel branches never run at the same time.
  asio::co_spawn(asio::make_strand(state.runtime.tasks), execution_run_task(state, std::move(execution)),
                 asio::detached);
}

CommandResult<void> start_execution_driver(const AppState& state, StartedRun run) {
  if (run.adb_client) {
    auto clients = map_execution_state_lock_error(state.run.execution_adb_clients.lock());
    if (!clients) return std::unexpected(std::move(clients).error());
    (*clients)->try_emplace(run.execution.id, std::move(*run.adb_client));
  }
  spawn_execution_run_task(state, std::move(run.execution));
  return {};
}

asio::awaitable<CommandResult<model::ExecutionSnapshot>> settle_execution_error(const AppState& state,
                                                                                model::ExecutionSnapshot execution,
                                                                                std::string details) {
  execution.status = ExecutionStatus::Error;
  execution.pending_manual_task.reset();
  execution.conclusion = execution_error_conclusion(details, execution.cursor.case_node_id);
  co_return co_await settle_run(state, std::move(execution), nullptr, EndWrite::Once);
}

model::ExecutionSnapshot ended_runtime_form(model::ExecutionSnapshot runtime,
                                            const model::ExecutionSnapshot& public_view) {
  runtime.cases = public_view.cases;
  return runtime;
}

model::ConclusionRecord execution_error_conclusion(const std::string& details,
                                                   const std::optional<std::string>& failed_node_id) {
  model::ConclusionRecord conclusion;
  conclusion.status = model::ConclusionStatus::Error;
  conclusion.summary = "执行异常";
  conclusion.details = details;
  conclusion.actual = model::RuntimeValue::string(details);
  conclusion.expected = std::nullopt;
  conclusion.failed_node_id = failed_node_id;
  return conclusion;
}

}  // namespace vessamond::desktop
