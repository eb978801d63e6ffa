#pragma once

#include <filesystem>
#include <memory>

#include "vessamond/desktop/shell/runtime.hpp"
#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/desktop/state/ai_state.hpp"
#include "vessamond/desktop/state/run_state.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_lock.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// The one application-state record, handed to every command. One member per subsystem,
// each declared in that subsystem's header. Copies share the database connection, every
// registry, the application handle and the runtime; only paths are copied.
struct AppState {
  std::filesystem::path app_data_dir;
  // Held while the process lives (shared by the copies): no second application opens the folder.
  std::shared_ptr<const store::WorkspaceLock> workspace_lock;
  store::WorkspaceStore store;
  store::ScriptStore scripts;
  AiState ai;
  RunState run;
  // Events to every window, the shell's windows and dialogs, the system opener.
  AppHandle* app = nullptr;
  RuntimeHandles runtime;
};

}  // namespace vessamond::desktop
