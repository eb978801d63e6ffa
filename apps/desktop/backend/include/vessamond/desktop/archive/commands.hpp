#pragma once

namespace vessamond::desktop {

class CommandTable;

// The rows of the commands of archive settings and reports.
void add_archive_commands(CommandTable& table);

}  // namespace vessamond::desktop
