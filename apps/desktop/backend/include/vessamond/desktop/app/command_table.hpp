#pragma once

#include "vessamond/desktop/commands/ipc.hpp"

namespace vessamond::desktop {

// Every command of the application: the rows of each subsystem.
CommandTable build_command_table();

}  // namespace vessamond::desktop
