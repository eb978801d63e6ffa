/*
 * Registers the archive commands, binding each name and its arguments to the function that does
 * the work.
 */
#include "vessamond/desktop/archive/commands.hpp"

#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_worker.hpp"
#include "vessamond/desktop/commands/command_table.hpp"

namespace vessamond::desktop {

// The binders follow the order of each function's parameters, and the template type is the value
// inside its CommandResult; a changed signature has to be matched here. A string such as
// executionId is the key looked up in the call's arguments.
void add_archive_commands(CommandTable& table) {
  add_sync_command<archive::ArchiveSettingsView>(table, "get_archive_settings", &get_archive_settings, app_state);
  add_sync_command<archive::ArchiveSettingsView>(table, "set_archive_root", &set_archive_root,
                                                 arg<std::string>("rootPath"), app_state);
  // Opening and revealing need shell_handle besides the state, because the system opener is
  // reached through it.
  add_sync_command<void>(table, "open_execution_report", &open_execution_report, arg<Uuid>("executionId"), app_state,
                         shell_handle);
  add_sync_command<void>(table, "reveal_execution_archive", &reveal_execution_archive, arg<Uuid>("executionId"),
                         app_state, shell_handle);
  add_sync_command<void>(table, "open_test_session_report", &open_test_session_report, arg<Uuid>("sessionId"),
                         app_state, shell_handle);
  add_sync_command<void>(table, "reveal_test_session_archive", &reveal_test_session_archive, arg<Uuid>("sessionId"),
                         app_state, shell_handle);
  // Returns the execution's snapshot and works from the state alone, without the shell.
  add_sync_command<model::ExecutionSnapshot>(table, "retry_execution_report", &retry_execution_report,
                                             arg<Uuid>("executionId"), app_state);
  add_sync_command<void>(table, "open_export_directory", &open_export_directory, app_state, shell_handle);
}

}  // namespace vessamond::desktop
