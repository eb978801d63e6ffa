#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

struct CommandError;

inline constexpr std::string_view kScriptsFolder = "scripts";
inline constexpr std::string_view kLegacyArchiveFolder = "executions";

// The one application-state record, handed to every command. Copies share the database
// connection and the application handle.
struct AppState {
  std::filesystem::path app_data_dir;
  store::WorkspaceStore store;
  store::ScriptStore scripts;
  AppHandle* app = nullptr;
};

// Prepares the workspace in `app_data_dir`: creates it, opens the script store and opens
// (creating, migrating or replacing) the workspace database. The error is the failing
// step's display text.
std::expected<AppState, std::string> setup_workspace(const std::filesystem::path& app_data_dir, AppHandle& app);

// The setup hook: resolves the application-data folder, then `setup_workspace`.
std::expected<AppState, std::string> setup_application(AppHandle& app);

// A setup error carries the command error's message alone.
std::string setup_error_from_command_error(const CommandError& error);

}  // namespace vessamond::desktop
