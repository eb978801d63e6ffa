/*
 * Puts together the table of commands by passing one empty CommandTable by reference through each
 * subsystem's add function and returning it.
 */
#include "vessamond/desktop/app/command_table.hpp"

#include "vessamond/desktop/ai/commands.hpp"
#include "vessamond/desktop/archive/commands.hpp"
#include "vessamond/desktop/assets/commands.hpp"
#include "vessamond/desktop/baselines/commands.hpp"
#include "vessamond/desktop/operations/commands.hpp"
#include "vessamond/desktop/run/commands.hpp"
#include "vessamond/desktop/sessions/commands.hpp"
#include "vessamond/desktop/transfer/commands.hpp"

namespace vessamond::desktop {

// A subsystem without a line here has no rows, so the bridge answers its commands as not found.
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
