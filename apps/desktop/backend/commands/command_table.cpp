#include "vessamond/desktop/commands/ipc.hpp"

namespace vessamond::desktop {

CommandTable build_command_table() {
  CommandTable table;
  // Each command joins here with its subsystem.
  return table;
}

}  // namespace vessamond::desktop
