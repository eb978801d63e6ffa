#pragma once

namespace vessamond::desktop {

class CommandTable;

// The rows of the commands of project baselines, the SF library, SPD import, SF generation, markets and compatibility.
void add_baselines_commands(CommandTable& table);

}  // namespace vessamond::desktop
