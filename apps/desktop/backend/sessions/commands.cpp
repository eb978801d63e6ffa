#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"

namespace vessamond::desktop {

void add_sessions_commands(CommandTable& table) {
  add_async_command(table, "get_test_session", &get_test_session, arg<Uuid>("sessionId"), app_state);
  add_sync_command(table, "list_session_events", &list_session_events, arg<Uuid>("sessionId"), app_state);
}

}  // namespace vessamond::desktop
