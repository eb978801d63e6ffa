#pragma once

namespace vessamond::desktop {

class CommandTable;

// The rows of the commands of export and import.
void add_transfer_commands(CommandTable& table);

}  // namespace vessamond::desktop
