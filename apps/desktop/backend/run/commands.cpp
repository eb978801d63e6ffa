#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/desktop/run/execution_reads.hpp"

namespace vessamond::desktop {

void add_run_commands(CommandTable& table) {
  add_async_command(table, "get_execution", &get_execution, arg<Uuid>("executionId"), app_state);
  add_async_command(table, "get_execution_progress", &get_execution_progress, arg<Uuid>("executionId"), app_state);
}

}  // namespace vessamond::desktop
