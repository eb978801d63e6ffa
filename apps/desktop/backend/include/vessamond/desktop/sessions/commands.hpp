#pragma once

namespace vessamond::desktop {

class CommandTable;

// The rows of the commands of test sessions.
void add_sessions_commands(CommandTable& table);

}  // namespace vessamond::desktop
