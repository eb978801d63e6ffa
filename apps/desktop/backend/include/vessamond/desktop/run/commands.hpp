#pragma once

namespace vessamond::desktop {

class CommandTable;

// The rows of the commands of previews, run starts and execution reads.
void add_run_commands(CommandTable& table);

}  // namespace vessamond::desktop
