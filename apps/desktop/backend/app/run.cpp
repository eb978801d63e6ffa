#include "vessamond/desktop/app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "vessamond/base/memory.hpp"
#include "vessamond/base/process.hpp"
#include "vessamond/desktop/app/ipc_bridge.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/shell/app_paths.hpp"
#include "vessamond/desktop/shell/config.hpp"
#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/store/workspace_lock.hpp"

namespace vessamond::desktop {

namespace {

struct ContextJob {
  const ContextFactory* factory;
  std::optional<AppContext> context;
  bool failed = false;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace((*job->factory)());
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

AppContext create_embedded_app_context() { return create_app_context(AssetStore(embedded_asset_table())); }

std::expected<AppContext, std::string> build_context_on_thread(const ContextFactory& factory) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  ContextJob job{&factory, std::nullopt, false};
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    return std::unexpected(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    return std::unexpected(std::string("the generated application context failed while it was being created"));
  }
  return std::move(*job.context);
}

namespace {

// Takes the data folder's lock into `held` when the folder exists, creating it first when
// `create`. False when another process holds it, after saying so. Any other fault is left to
// setup, which takes the lock itself and reports it.
bool lock_data_folder(std::optional<store::WorkspaceLock>& held, bool create) {
  auto dir = resolve_app_data_dir(kAppIdentifier);
  if (!dir) return true;
  std::error_code ec;
  if (create) std::filesystem::create_directories(*dir, ec);
  if (ec || !std::filesystem::is_directory(*dir, ec)) return true;
  auto lock = store::lock_workspace(*dir);
  if (lock) {
    held.emplace(std::move(*lock));
    return true;
  }
  if (!lock.error().in_use) return true;
  show_startup_message("Vessamond 已在运行", lock.error().message);
  return false;
}

}  // namespace

int run_desktop_app() {
  // A second start on a data folder in use says so before anything starts, and changes nothing.
  // The lock taken here is kept.
  std::optional<store::WorkspaceLock> lock;
  if (!lock_data_folder(lock, false)) return kFatalExitCode;
  // A launcher may have left SIGCHLD ignored; children's exit statuses would then be lost.
  restore_child_signal_default();
  if (auto children = start_child_processes(); !children) {
    std::fprintf(stderr, "Vessamond cannot run child processes: %s\n", children.error().c_str());
    return kFatalExitCode;
  }
  keep_freed_memory();
  auto context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return kFatalExitCode;
  }

  // A start that found no folder (two first starts at once) takes the lock before the window;
  // without a display it creates nothing.
  if (!lock && open_display() && !lock_data_folder(lock, true)) return kFatalExitCode;

  IpcBridge bridge(*context);
  auto ran = run_shell(
      *context,
      [&bridge, &lock](AppHandle& app) -> std::expected<void, std::string> {
        bridge.attach(app);
        auto state = setup_application(app, bridge.runtime(), std::move(lock));
        if (!state) return std::unexpected(std::move(state.error()));
        bridge.manage(std::move(*state));
        return {};
      },
      [&bridge](IpcMessage message, std::unique_ptr<IpcResponder> responder) {
        bridge.handle(std::move(message), std::move(responder));
      },
      &open_with_system, [&bridge] { bridge.stop_runtime(); });
  if (!ran) {
    if (ran.error().kind == ShellError::Kind::Setup) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ran.error().text.c_str());
    } else {
      std::fprintf(stderr, "failed to run Vessamond: %s\n", ran.error().text.c_str());
    }
    return kFatalExitCode;
  }
  // Nothing of the application's own runs at exit: tasks still running (executions, report
  // tasks, AI requests) are abandoned, not awaited, and never see the shell torn down under
  // them. The next start repairs what they leave.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vessamond::desktop
