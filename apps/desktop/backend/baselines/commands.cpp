#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

void add_baselines_commands(CommandTable& table) {
  add_sync_command(table, "delete_project_baseline", &store_operation_body<&store::delete_project_baseline>,
                   arg<Uuid>("baselineId"), app_state);
  add_sync_command(table, "delete_compatibility_rule", &store_operation_body<&store::delete_compatibility_rule>,
                   arg<Uuid>("ruleId"), app_state);
}

}  // namespace vessamond::desktop
