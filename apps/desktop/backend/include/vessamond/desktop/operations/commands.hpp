#pragma once

namespace vessamond::desktop {

class CommandTable;

// The rows of the commands of the operation catalogue, custom operations and scripts.
void add_operations_commands(CommandTable& table);

}  // namespace vessamond::desktop
