#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <filesystem>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/shell/registry.hpp"
#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

struct CommandError;

inline constexpr std::string_view kScriptsFolder = "scripts";
inline constexpr std::string_view kLegacyArchiveFolder = "executions";

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using FlagRegistry = SharedRegistry<std::map<Uuid, SharedFlag>>;

// The one application-state record, handed to every command. Copies share the database
// connection, every registry and the application handle; only paths are copied. The AI
// state, the running executions, the device-bridge clients and the run preflight cache
// join with their subsystems.
struct AppState {
  std::filesystem::path app_data_dir;
  store::WorkspaceStore store;
  store::ScriptStore scripts;
  // Running AI generations by request id, with their cancel flags.
  FlagRegistry ai_generation_requests;
  FlagRegistry execution_cancel_flags;
  FlagRegistry execution_pause_flags;
  // Request ids of run starts being checked and started.
  SharedRegistry<std::set<Uuid>> run_starts_in_flight;
  AppHandle* app = nullptr;
  // The multi-threaded runtime of asynchronous commands and background tasks.
  boost::asio::any_io_executor runtime;
};

// Prepares the workspace in `app_data_dir`: creates it, opens the script store, opens
// (creating, migrating or replacing) the workspace database, then repairs what an earlier
// process left: executions without an archive location get the legacy folder
// `executions`, executions from before test sessions become sessions, every device lease
// goes and report jobs left generating are pending again. The error is the first failing
// step's display text.
std::expected<AppState, std::string> setup_workspace(const std::filesystem::path& app_data_dir, AppHandle& app,
                                                    boost::asio::any_io_executor runtime);

// The setup hook: resolves the application-data folder, then `setup_workspace`.
std::expected<AppState, std::string> setup_application(AppHandle& app, boost::asio::any_io_executor runtime);

// A setup error carries the command error's message alone.
std::string setup_error_from_command_error(const CommandError& error);

}  // namespace vessamond::desktop
