/*
 * Binds the custom operation and script commands to their names in the command table. A row gives
 * the result type, the function and the sources of its parameters: `arg` takes a named argument of
 * the call, while `app_state` and `shell_handle` stand for objects of the application. The sources
 * must follow the order of the function's parameters.
 */
#include "vessamond/desktop/operations/commands.hpp"

#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/desktop/operations/custom_operations.hpp"
#include "vessamond/desktop/operations/scripts.hpp"

namespace vessamond::desktop {

void add_operations_commands(CommandTable& table) {
  add_sync_command<model::CustomOperationDefinition>(table, "create_custom_operation", &create_custom_operation,
                                                     arg<std::string>("name"), app_state);
  add_sync_command<model::CustomOperationDefinition>(table, "save_custom_operation", &save_custom_operation,
                                                     arg<model::CustomOperationDefinition>("definition"), app_state);
  // The argument names are the callers' spelling, here confirmHighRisk for the parameter
  // confirm_high_risk; renaming one breaks the calls that send it.
  add_sync_command<model::PublishedCustomOperationSnapshot>(
      table, "publish_custom_operation", &publish_custom_operation, arg<model::CustomOperationDefinition>("definition"),
      arg<bool>("confirmHighRisk"), app_state);
  add_sync_command<void>(table, "delete_custom_operation", &delete_custom_operation, arg<Uuid>("operationId"),
                         app_state);
  add_sync_command<ScriptDocument>(table, "read_script", &read_script, arg<std::string>("reference"), app_state);
  add_sync_command<ScriptDocument>(table, "store_script", &store_script, arg<std::string>("content"),
                                   arg<std::string>("fileName"), app_state);
  // Takes the shell handle as well, because the function opens the script's copy through the
  // application's opener.
  add_sync_command<ExternalScriptSession>(table, "open_script_external", &open_script_external,
                                          arg<std::string>("reference"), app_state, shell_handle);
  add_sync_command<ScriptDocument>(table, "reload_script_external", &reload_script_external, arg<std::string>("token"),
                                   app_state);
  add_sync_command<void>(table, "close_script_external", &close_script_external, arg<std::string>("token"), app_state);
}

}  // namespace vessamond::desktop
