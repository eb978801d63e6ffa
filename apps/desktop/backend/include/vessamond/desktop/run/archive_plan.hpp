#pragma once

// Where a new execution's archive folder goes: <root>/<run name>/<local stamp>_<id start>.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vessamond/archive/folder_removal.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// The frozen case's name for a direct case validation, else the scenario's name.
std::string archive_run_name(const model::PublishedScenarioSnapshot& scenario);

// A portable folder name: at most 80 characters, control characters and "*/:<>?\| replaced,
// trailing spaces and full stops removed, "未命名" when empty, reserved device names prefixed.
std::string archive_folder_name(std::string_view run_name);

// The RFC 3339 time in local time as "%Y%m%d-%H%M%S"; the current local time when it does not parse.
std::string archive_time_stamp(std::string_view started_at);

// The folder of a round that is starting, made before its rows are stored and kept under a
// staging name until they are: a process killed in between leaves a staging folder, which the
// next start removes when no rows name it and puts back when they do.
class StartingFolder {
 public:
  // Makes the folder (and its evidence folder) and moves it aside.
  static CommandResult<StartingFolder> make(const store::ExecutionArchiveLocation& location, const Uuid& execution_id);

  // The rows are stored: the folder takes its own name again, unless a delete of those rows
  // took it first. False when it stays under its staging name.
  bool stored();
  // The start was refused: the folder goes; one made in place (no delete may touch its
  // location) stays.
  void refused();

 private:
  StartingFolder() = default;
  std::optional<archive::StagedFolder> staged_;
};

// Checks the configured root and names the folder; creates nothing.
CommandResult<store::ExecutionArchiveLocation> plan_execution_archive(const store::WorkspaceStore& store,
                                                                      const Uuid& execution_id,
                                                                      const model::PublishedScenarioSnapshot& scenario,
                                                                      const std::string& started_at);

}  // namespace vessamond::desktop
