#include "vessamond/desktop/archive/report_worker.hpp"

#include "vessamond/archive/report_files.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {

namespace {

constexpr int kMaxReportPasses = 4;
// A bound on the passes of a stopped run, whose sequence only an operator's command moves.
constexpr int kMaxStoppedPasses = 64;

enum class Pass { Done, Retry };

// One claimed job. `fail` records the reason on the job and returns the error to report (or
// the store error of the fail itself).
class ReportPass {
 public:
  ReportPass(const store::WorkspaceStore& store, const Uuid& execution_id, std::int64_t attempts)
      : store_(store), id_(execution_id), attempts_(attempts) {}

  CommandResult<Pass> run() {
    auto loaded = load_public();
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    model::ExecutionSnapshot execution = std::move(*loaded);

    auto runtime_loaded = store::load_stored_execution_runtime(store_, id_);
    if (!runtime_loaded) return fail_with_store(runtime_loaded.error());
    std::optional<model::ExecutionSnapshot> runtime = std::move(*runtime_loaded);

    auto archive = resolve_execution_archive(store_, id_);
    if (!archive) return fail(std::move(archive.error()));

    const std::uint64_t sequence = execution.sequence;
    model::ExecutionSnapshot* runtime_form = runtime ? &*runtime : nullptr;
    auto written = archive::write_execution_report_files(*archive, execution, runtime_form);
    if (!written) {
      const std::string text = written.error().message();
      execution.report.error = text;
      if (runtime_form) runtime_form->report.error = text;
      if (auto saved = store::save_report_state(store_, execution, runtime_form, sequence); !saved)
        return fail_with_store(saved.error());
      if (auto finished = store::finish_report_job(store_, id_, attempts_, sequence, text, now_rfc3339()); !finished)
        return std::unexpected(command_error_from_store(finished.error()));
      return std::unexpected(command_error_from_archive(written.error()));
    }

    if (runtime_form) runtime_form->report = written->report;
    auto kept = store::save_report_state(store_, *written, runtime_form, sequence);
    if (!kept) return fail_with_store(kept.error());
    if (!*kept) {
      auto finished =
          store::finish_report_job(store_, id_, attempts_, sequence, store::kReportSequenceMoved, now_rfc3339());
      if (!finished) return std::unexpected(command_error_from_store(finished.error()));
      return Pass::Retry;
    }

    auto reloaded = load_public();
    if (!reloaded) return std::unexpected(std::move(reloaded.error()));
    auto session = load_session_of_execution(store_, *reloaded);
    if (!session) return fail_with_store(session.error());
    if (*session) {
      if (auto done = write_session_report(store_, **session); !done) return fail(std::move(done.error()));
    }

    auto finished = store::finish_report_job(store_, id_, attempts_, sequence, std::nullopt, now_rfc3339());
    if (!finished) return std::unexpected(command_error_from_store(finished.error()));
    return *finished ? Pass::Done : Pass::Retry;
  }

 private:
  CommandResult<model::ExecutionSnapshot> load_public() {
    auto loaded = store::load_stored_execution(store_, id_);
    if (!loaded) return fail_with_store(loaded.error());
    if (!*loaded) return fail(command_error_new("execution", kExecutionMissing, false));
    return std::move(**loaded);
  }

  std::unexpected<CommandError> fail(CommandError error) {
    if (auto failed = store::fail_report_job(store_, id_, attempts_, error.message, now_rfc3339()); !failed)
      return std::unexpected(command_error_from_store(failed.error()));
    return std::unexpected(std::move(error));
  }
  std::unexpected<CommandError> fail_with_store(const store::StoreError& error) {
    return fail(command_error_from_store(error));
  }

  const store::WorkspaceStore& store_;
  const Uuid& id_;
  std::int64_t attempts_;
};

// Whether no run moves the stored execution on: it ended, or it stopped (paused, disconnected,
// at a manual task) until the operator acts, and the operator's commands queue reports of
// their own.
bool execution_has_stopped(const store::WorkspaceStore& store, const Uuid& execution_id) {
  auto loaded = store::load_stored_execution(store, execution_id);
  if (!loaded || !*loaded) return false;
  using S = model::ExecutionStatus;
  const S status = (*loaded)->status;
  return model::is_final_execution_status(status) || status == S::Paused || status == S::PausedDisconnected ||
         status == S::WaitingManual;
}

}  // namespace

CommandResult<void> write_execution_report(const store::WorkspaceStore& store, const Uuid& execution_id) {
  // Passes run again while the run moves the sequence on, and after a few only while it has
  // stopped. A run that ended or paused while this worker held the job could not claim it, so
  // the worker never leaves the job pending once the run has stopped: each pass after the
  // first few looks again, and a stopped run's sequence holds still, so its pass completes.
  for (int pass = 0; pass < kMaxStoppedPasses; ++pass) {
    if (pass >= kMaxReportPasses && !execution_has_stopped(store, execution_id)) return {};
    auto claimed = store::claim_report_job(store, execution_id, now_rfc3339());
    if (!claimed) return std::unexpected(command_error_from_store(claimed.error()));
    if (!*claimed) return {};
    auto outcome = ReportPass(store, execution_id, **claimed).run();
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == Pass::Done) return {};
  }
  return {};
}

CommandResult<model::ExecutionSnapshot> retry_execution_report(const Uuid& execution_id, AppState& state) {
  if (auto done = write_execution_report(state.store, execution_id); !done) return std::unexpected(done.error());
  auto stored = store::load_stored_execution(state.store, execution_id);
  if (!stored) return std::unexpected(command_error_from_store(stored.error()));
  if (!*stored) return std::unexpected(command_error_new("execution", kExecutionMissing, false));
  return std::move(**stored);
}

CommandResult<void> append_session_event(AppState& state, const model::TestSessionSnapshot& session,
                                         std::string_view event_type, std::optional<Uuid> round_id,
                                         std::optional<std::string> operator_name, model::RuntimeValueMap details) {
  store::SessionEventDraft event;
  event.event_type = std::string(event_type);
  event.round_id = std::move(round_id);
  event.operator_name = std::move(operator_name);
  event.details = std::move(details);
  event.created_at = now_rfc3339();
  if (auto saved = store::enqueue_session_report_job(state.store, session, event); !saved)
    return std::unexpected(command_error_from_store(saved.error()));
  spawn_session_report_refresh(state, session);
  return {};
}

}  // namespace vessamond::desktop
