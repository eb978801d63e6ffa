#pragma once

// Start-up work on an existing database file, run before any store connection is open:
// the backup folder, the removal of an unsupported file, and the upgrades from versions 22 and 23.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vessamond/store/script_store.hpp"
#include "vessamond/store/store_error.hpp"

namespace vessamond::json {
class Value;
}

namespace vessamond::store {

// Name of the backup folder for a database file name and a UTC time text.
std::string backup_folder_name(std::string_view database_file_name, std::string_view utc_stamp);

// Copies the database and its "-wal" and "-shm" files into
// "<name>.schema-backup-<UTC %Y%m%dT%H%M%SZ>" beside it, filled under ".partial" first.
// None when the database file does not exist. Failures are Io.
StoreResult<std::optional<std::filesystem::path>> backup_database_files(const std::filesystem::path& database_path);

// The backup before an upgrade from `version`: made as backup_database_files makes it, and
// named in "<name>.schema-upgrade" beside the database until forget_upgrade_backup, so that a
// start whose upgrade failed or was killed leaves the one backup that later starts reuse.
StoreResult<std::optional<std::filesystem::path>> backup_before_upgrade(const std::filesystem::path& database_path,
                                                                        std::int64_t version);
void forget_upgrade_backup(const std::filesystem::path& database_path);

// Removes the note of a file already at the current version (a start killed after the last
// commit of its upgrade leaves it) and returns the backup it names, if that folder is there.
std::optional<std::filesystem::path> finish_upgrade_note(const std::filesystem::path& database_path);

// Called with a name after each step of the upgrade that reaches the disk (a sync, a rename, a
// commit, an unlink), for tests that stop the process there; none by default.
using UpgradeStepHook = void (*)(std::string_view step);
void set_upgrade_step_hook(UpgradeStepHook hook);

// Deletes the database and its "-wal" and "-shm" files; the first failure (Io) stops it.
StoreResult<void> remove_database_files(const std::filesystem::path& database_path);

// Moves every inline script of the ten JSON columns into the script store and sets the
// version to 23, in one transaction. A value that is not text or not JSON is left as it is,
// for the readers to name its row.
StoreResult<void> migrate_schema_to_v23(const std::filesystem::path& database_path, const ScriptStore& scripts);

// Moves the evidence of every stored execution state and the operations of every stored case
// record into rows of their own (the tables version 24 added) and sets the version to 24, in
// one transaction. A document that cannot be read, or whose key columns are not text, keeps
// its text.
StoreResult<void> migrate_schema_to_v24(const std::filesystem::path& database_path);

// Moves the path of every stored case record into rows of its own (the table version 25
// added, with an index of the attempts still started) and sets the version to 25, in one transaction. A record that
// cannot be read, or whose key columns are not text, keeps its text.
StoreResult<void> migrate_schema_to_v25(const std::filesystem::path& database_path);

// Replaces inline scripts in a parsed document by script references; true when changed.
StoreResult<bool> externalize_inline_scripts(json::Value& value, const ScriptStore& scripts);

std::string_view script_file_name_for_interpreter(std::string_view interpreter);

}  // namespace vessamond::store
