#pragma once

// The engine's hooks in the desktop layer: every step changes the live execution, and every
// raise of `sequence` is stored and then sends one "execution-progress" event (its case
// record paced, see RecordPacing). Each step
// boundary stores the state with its cursor; the cleanup's start and a manual wait also write
// the session (with its revision check when the run is a session round); an attempt's start
// writes its row. No two writes of the state carry one sequence.
//
//   auto hooks = std::make_shared<DesktopExecutionHooks>(DesktopExecutionHooks::Parts{...});
//   engine::EngineContext context{registry, *hooks, &cancel, &pause};
//
// Locks are taken in the order state, changed cases, session; `state` is held for the whole
// of every hook, so deltas leave in the order of their sequence values. A failing hook keeps
// the in-memory changes made before its store call, keeps the changed cases for the next
// checkpoint, sends no event and answers Invalid with the failure's text.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/desktop/state/run_state.hpp"
#include "vessamond/engine/contracts.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/operation_attempts.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr const char* kSessionRoundMissing = "测试会话缺少当前执行轮次";
inline constexpr const char* kSessionKeptChanging = "测试会话在执行期间持续发生变化，请稍后重试";

// Case instances whose record changed since the last successful checkpoint.
struct ChangedCaseSet {
  explicit ChangedCaseSet(boost::asio::any_io_executor executor) : lock(std::move(executor)) {}
  AsyncMutex lock;
  store::ChangedCases ids;
};

// The test session of a run that is a session round.
struct RunSession {
  RunSession(boost::asio::any_io_executor executor, model::TestSessionSnapshot stored)
      : lock(std::move(executor)), snapshot(std::move(stored)) {}
  AsyncMutex lock;
  model::TestSessionSnapshot snapshot;
};

// Which deltas carry the record of their case. A running case's record grows a step at a time
// and a delta carries it whole, so a burst of steps of one case sends its newest record at most
// once per interval; the deltas between carry none, and the receiver keeps the record it has
// until the next. A record not sent yet and one with a conclusion (an ended case, its cleanup
// steps) are always carried; so are a manual wait's and the run's last (never paced).
class RecordPacing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // Whether the delta of a change of `record` at `now` carries it; noted as sent when it does.
  bool carry(const model::CaseExecutionRecord& record, Clock::time_point now);
  // `instance_id`'s record went with a delta at `now`.
  void sent(std::string_view instance_id, Clock::time_point now);

 private:
  std::map<std::string, Clock::time_point, std::less<>> sent_at_;
};

class DesktopExecutionHooks final : public engine::ExecutionHooks {
 public:
  struct Parts {
    AppHandle* app = nullptr;  // none: no events, everything else the same
    store::WorkspaceStore store;
    archive::ExecutionArchive archive_handle;
    std::shared_ptr<RunningExecution> state;
    std::shared_ptr<ChangedCaseSet> changed_cases;
    std::shared_ptr<RunSession> session;  // null when the execution is no session round
    // Where the report task of a manual wait runs (blocking work).
    boost::asio::any_io_executor report_executor;
  };

  explicit DesktopExecutionHooks(Parts parts) : parts_(std::move(parts)) {}

  engine::HookTask begin_operation_attempt(const engine::OperationAttemptStart& start) override;
  engine::HookTask publish_progress(model::ExecutionCursor cursor, const model::CaseExecutionRecord* record) override;
  engine::HookTask set_scenario_execution_path(const std::vector<std::string>& path) override;
  engine::HookTask begin_cleanup() override;
  engine::HookTask await_manual_task(const model::PendingManualTask& task,
                                     const model::CaseExecutionRecord& record) override;

  AppHandle* app() const noexcept { return parts_.app; }
  const std::shared_ptr<RunningExecution>& state() const noexcept { return parts_.state; }
  const std::shared_ptr<RunSession>& session() const noexcept { return parts_.session; }
  const archive::ExecutionArchive& archive_handle() const noexcept { return parts_.archive_handle; }

 private:
  Parts parts_;
  // Used while the state lock is held: the texts of the operations its deltas carried, and
  // where its evidence carries stand.
  archive::OperationTexts operation_texts_;
  archive::EvidenceCarry evidence_carry_;
  RecordPacing pacing_;
  // Per case: the secrets before it at its last stored boundary (see BoundaryWrite).
  std::map<std::string, std::size_t, std::less<>> public_secrets_;
};

// Sends "execution-progress" with the delta of `execution` (secrets hidden as in the run
// views); nothing without an application handle. Emit errors are ignored. `texts`: the
// operation texts kept by the run's earlier deltas.
void emit_execution_progress(AppHandle* app, const model::ExecutionSnapshot& execution,
                             const model::CaseExecutionRecord* changed_case, archive::OperationTexts* texts = nullptr);

}  // namespace vessamond::desktop
