#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/shell/runtime.hpp"
#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/store/workspace_lock.hpp"

namespace vessamond::desktop {

struct CommandError;

inline constexpr std::string_view kScriptsFolder = "scripts";
inline constexpr std::string_view kLegacyArchiveFolder = "executions";

// Prepares the workspace in `app_data_dir`: creates it, opens the script store, opens
// (creating, migrating or replacing) the workspace database, then repairs what an earlier
// process left: executions without an archive location get the legacy folder
// `executions`, executions from before test sessions become sessions, every device lease
// goes and report jobs left generating are pending again. The error is the first failing
// step's display text.
std::expected<AppState, std::string> setup_workspace(const std::filesystem::path& app_data_dir, AppHandle& app,
                                                     RuntimeHandles runtime);

// `setup_workspace` on an existing folder whose lock the caller took.
std::expected<AppState, std::string> setup_locked_workspace(const std::filesystem::path& app_data_dir,
                                                            store::WorkspaceLock lock, AppHandle& app,
                                                            RuntimeHandles runtime);

// The setup hook: resolves the application-data folder, then `setup_locked_workspace` with the
// lock already held, else `setup_workspace`.
std::expected<AppState, std::string> setup_application(AppHandle& app, RuntimeHandles runtime,
                                                       std::optional<store::WorkspaceLock> held);

// A setup error carries the command error's message alone.
std::string setup_error_from_command_error(const CommandError& error);

}  // namespace vessamond::desktop
