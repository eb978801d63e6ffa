#include "vessamond/desktop/commands/command_table.hpp"

namespace vessamond::desktop {

CommandTable build_command_table() {
  CommandTable table;
  // One line per subsystem; each adds the rows whose bodies it has.
  add_assets_commands(table);
  add_baselines_commands(table);
  add_ai_commands(table);
  add_archive_commands(table);
  add_run_commands(table);
  add_sessions_commands(table);
  add_operations_commands(table);
  add_transfer_commands(table);
  return table;
}

}  // namespace vessamond::desktop
