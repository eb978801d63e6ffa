#include "vessamond/desktop/app/setup.hpp"

#include <iostream>
#include <system_error>

#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/sessions/lifecycle.hpp"
#include "vessamond/desktop/sessions/recovery.hpp"
#include "vessamond/desktop/shell/app_paths.hpp"
#include "vessamond/desktop/shell/config.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/workspace_lock.hpp"

namespace vessamond::desktop {

namespace {

// A step's error text with the folder or file it worked on.
std::string at_path(std::string text, const std::filesystem::path& path) {
  return text + " (" + utf8_lossy(path.native()) + ")";
}

}  // namespace

std::expected<AppState, std::string> setup_workspace(const std::filesystem::path& app_data_dir, AppHandle& app,
                                                     RuntimeHandles runtime) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) return std::unexpected(at_path(ec.message(), app_data_dir));
  // Before anything of the workspace is read or written: a second start changes nothing.
  auto lock = store::lock_workspace(app_data_dir);
  if (!lock) return std::unexpected(std::move(lock.error().message));
  return setup_locked_workspace(app_data_dir, std::move(*lock), app, std::move(runtime));
}

std::expected<AppState, std::string> setup_locked_workspace(const std::filesystem::path& app_data_dir,
                                                            store::WorkspaceLock lock, AppHandle& app,
                                                            RuntimeHandles runtime) {
  // Rounds the store keeps a fallback copy of are stored in their public form.
  store::set_execution_result_view(&archive::build_execution_result_view);

  const auto scripts_dir = app_data_dir / kScriptsFolder;
  auto scripts = store::open_script_store(scripts_dir);
  if (!scripts) return std::unexpected(at_path(scripts.error().message(), scripts_dir));

  const auto database = app_data_dir / store::kDatabaseFileName;
  auto workspace = store::open_workspace_store(database, *scripts);
  if (!workspace) return std::unexpected(at_path(workspace.error().message(), database));

  // Start-up repairs of what an earlier process left. Leases go before any round is
  // repaired (a round waiting for a manual task takes its device again), and report jobs
  // are pending again before the report task lists them.
  const auto legacy_archive = app_data_dir / kLegacyArchiveFolder;
  if (auto done = store::migrate_legacy_archive_root(*workspace, legacy_archive, now_rfc3339()); !done) {
    return std::unexpected(at_path(done.error().message(), legacy_archive));
  }
  finish_interrupted_deletions(*workspace, legacy_archive, std::cerr);
  if (auto done = store::migrate_historical_executions(*workspace); !done) {
    return std::unexpected(at_path(done.error().message(), database));
  }
  if (auto done = store::clear_device_leases(*workspace); !done) {
    return std::unexpected(at_path(done.error().message(), database));
  }
  if (auto done = store::reset_interrupted_report_jobs(*workspace); !done) {
    return std::unexpected(at_path(done.error().message(), database));
  }

  if (auto done = recover_interrupted_rounds(*workspace, *scripts, std::cerr); !done) {
    return std::unexpected(setup_error_from_command_error(done.error()));
  }

  auto ai_state = ai::init_ai_state(app_data_dir, runtime.tasks);
  if (!ai_state) return std::unexpected(ai_state.error().message());

  AppState state;
  state.ai.service = std::move(*ai_state);
  state.app_data_dir = app_data_dir;
  state.workspace_lock = std::make_shared<const store::WorkspaceLock>(std::move(lock));
  state.store = std::move(*workspace);
  state.scripts = std::move(*scripts);
  state.app = &app;
  state.runtime = std::move(runtime);
  state.run.execution_driver = &start_execution_driver;
  // Works off the pending report jobs once; nothing waits for it.
  spawn_retry_pending_reports(state.runtime.blocking, state.store);
  return state;
}

std::expected<AppState, std::string> setup_application(AppHandle& app, RuntimeHandles runtime,
                                                       std::optional<store::WorkspaceLock> held) {
  auto dir = resolve_app_data_dir(kAppIdentifier);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (held) return setup_locked_workspace(*dir, std::move(*held), app, std::move(runtime));
  return setup_workspace(*dir, app, std::move(runtime));
}

std::string setup_error_from_command_error(const CommandError& error) { return error.message; }

}  // namespace vessamond::desktop
