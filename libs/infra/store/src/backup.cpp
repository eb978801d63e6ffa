/*
 * Copies a database's files into a sibling folder before a schema upgrade and remembers that
 * folder in a small note, so an interrupted upgrade finds its first copy again.
 * backup_before_upgrade looks for a usable note, otherwise picks a stamped name and writes the
 * note, then lets backup_into fill a ".partial" folder and rename it. finish_upgrade_note hands
 * back the noted folder and drops the note. Failures travel as StoreResult errors, while
 * upgrade_step reports progress to one process-wide hook.
 */
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>

#include "migration_internal.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/store/migration.hpp"
#include "vessamond/store/schema.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBackupFileNameInvalid = "数据库备份文件名无效";

std::atomic<UpgradeStepHook> upgrade_step_hook{nullptr};

// The database's file name, or the default one when it has none usable.
std::string database_file_name(const fs::path& database_path) {
  fs::path name = database_path.filename();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name.native())) return kDatabaseFileName;
  return name.native();
}

// The database file and its two log files, in backup and removal order.
std::array<fs::path, 3> database_files(const fs::path& database_path) {
  std::string name = database_file_name(database_path);
  fs::path folder = database_path.parent_path();
  return {database_path, folder / (name + "-wal"), folder / (name + "-shm")};
}

// Has one-second resolution: two calls within the same second give the same stamp, and so the same
// backup folder name. The result is 16 characters, which leaves room in the buffer.
std::string utc_stamp_now() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(buf, n);
}

// Copies the files into the partial folder and syncs them, so that a folder under its
// final name always holds complete copies.
StoreResult<void> fill_partial_folder(const fs::path& database_path, const fs::path& partial) {
  for (const fs::path& file : database_files(database_path)) {
    // A log file that doesn't exist is no error; the backup then holds fewer than three files.
    if (!database_file_exists(file)) continue;
    fs::path name = file.filename();
    // Joined to the partial folder, a name like ".." would point outside it, so such a path is
    // refused before copying.
    if (name.empty() || name == "." || name == "..") {
      return std::unexpected(StoreError::io(std::make_error_code(std::errc::invalid_argument), kBackupFileNameInvalid));
    }
    std::error_code ec;
    fs::copy_file(file, partial / name, fs::copy_options::none, ec);
    if (!ec) ec = sync_file(partial / name);
    if (ec) return std::unexpected(StoreError::io(ec));
    upgrade_step("copy synced");
  }
  // Syncing the files covers their contents; the folder's own entries need this separate sync
  // before the rename.
  if (auto ec = sync_folder(partial)) return std::unexpected(StoreError::io(ec));
  upgrade_step("backup folder synced");
  return {};
}

}  // namespace

std::string backup_folder_name(std::string_view database_file_name, std::string_view utc_stamp) {
  return fmt::format("{}.schema-backup-{}", database_file_name, utc_stamp);
}

namespace {

// The copies into `backup`, filled under ".partial" first; one that a killed start left there
// is removed when `replace_partial`.
StoreResult<std::optional<fs::path>> backup_into(const fs::path& database_path, fs::path backup, bool replace_partial) {
  // No database means nothing to back up: success with an empty optional, not an error.
  if (!database_file_exists(database_path)) return std::optional<fs::path>{};

  fs::path folder = database_path.parent_path();
  fs::path partial = backup;
  partial += ".partial";

  std::error_code ec;
  if (replace_partial) {
    fs::remove_all(partial, ec);
    if (ec) return std::unexpected(StoreError::io(ec));
    upgrade_step("partial folder removed");
  }
  // create_directory returns false without an error code when the folder already exists, so that
  // case is turned into file_exists rather than mixing new copies with old ones.
  if (!fs::create_directory(partial, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return std::unexpected(StoreError::io(ec));
  }

  auto filled = fill_partial_folder(database_path, partial);
  if (filled) {
    // The rename is what marks the copy as complete, so it must come after the fill and its syncs.
    fs::rename(partial, backup, ec);
    if (ec) {
      filled = std::unexpected(StoreError::io(ec));
    } else {
      upgrade_step("backup folder renamed");
    }
  }
  // Cleanup uses its own error code so that the caller still gets the error that stopped the
  // backup.
  if (!filled) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return std::unexpected(std::move(filled.error()));
  }
  (void)sync_folder(folder);
  upgrade_step("database folder synced");
  return std::optional<fs::path>{std::move(backup)};
}

fs::path upgrade_note_path(const fs::path& database_path) {
  return database_path.parent_path() / (database_file_name(database_path) + ".schema-upgrade");
}

// The backup folder that the note names for an upgrade that started at or below `version`
// (one that spans several versions is noted with its first): a bare folder name of this
// database's backups, or none.
std::optional<fs::path> noted_backup(const fs::path& database_path, std::int64_t version) {
  // Expects the version, a newline, then the folder name. With version 7, a note starting with 5
  // is accepted and one starting with 8 is not; "5 " fails too, as the number must reach right up
  // to the newline.
  auto note = read_file(upgrade_note_path(database_path));
  if (!note) return std::nullopt;
  const std::size_t end = note->find('\n');
  std::int64_t noted = 0;
  if (end == std::string::npos) return std::nullopt;
  const auto [last, error] = std::from_chars(note->data(), note->data() + end, noted);
  if (error != std::errc{} || last != note->data() + end || noted > version) return std::nullopt;
  const std::string name = note->substr(end + 1);
  // With an empty stamp this is the prefix shared by this database's backups; a name equal to it
  // lacks a stamp. Refusing '/' keeps the result directly beside the database.
  const std::string own = backup_folder_name(database_file_name(database_path), "");
  if (!name.starts_with(own) || name.size() == own.size() || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.ends_with(".partial")) {
    return std::nullopt;
  }
  return database_path.parent_path() / name;
}

// symlink_status doesn't follow links, so a symlink to a folder counts as no folder, as does a
// path that can't be queried.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace

// Writes no note and leaves an existing partial folder alone, failing with file_exists instead.
StoreResult<std::optional<fs::path>> backup_database_files(const fs::path& database_path) {
  fs::path backup =
      database_path.parent_path() / backup_folder_name(database_file_name(database_path), utc_stamp_now());
  return backup_into(database_path, std::move(backup), false);
}

StoreResult<std::optional<fs::path>> backup_before_upgrade(const fs::path& database_path, std::int64_t version) {
  if (auto noted = noted_backup(database_path, version)) {
    // An existing folder is reused, not refreshed: by now the database may be partly upgraded, and
    // a new copy would lose the earlier state.
    if (is_folder(*noted)) return std::optional<fs::path>{std::move(*noted)};
    return backup_into(database_path, std::move(*noted), true);
  }
  fs::path backup =
      database_path.parent_path() / backup_folder_name(database_file_name(database_path), utc_stamp_now());
  // Noted before the first copy: a start killed while copying fills the same folder again.
  if (database_file_exists(database_path)) {
    const std::string note = fmt::format("{}\n{}", version, backup.filename().native());
    if (auto written = write_file_atomic(upgrade_note_path(database_path), note); !written) {
      return std::unexpected(StoreError::io(written.error()));
    }
    upgrade_step("note written");
  }
  return backup_into(database_path, std::move(backup), true);
}

// The note has to be read before it is removed. It is dropped even when its folder is gone, and
// the result is then empty.
std::optional<fs::path> finish_upgrade_note(const fs::path& database_path) {
  std::optional<fs::path> noted = noted_backup(database_path, kSchemaVersion);
  if (noted && !is_folder(*noted)) noted.reset();
  forget_upgrade_backup(database_path);
  return noted;
}

void forget_upgrade_backup(const fs::path& database_path) {
  std::error_code ignored;
  // remove returns false for a missing note as well as on failure, so the step is reported only
  // after a real deletion.
  if (fs::remove(upgrade_note_path(database_path), ignored)) upgrade_step("note removed");
}

void set_upgrade_step_hook(UpgradeStepHook hook) { upgrade_step_hook = hook; }

void upgrade_step(std::string_view step) {
  // Loads the pointer once, so the null check and the call see the same hook even if another
  // thread replaces it.
  if (UpgradeStepHook hook = upgrade_step_hook) hook(step);
}

// Stops at the first failure, leaving the later files in place; files already gone are skipped, so
// the call can be repeated.
StoreResult<void> remove_database_files(const fs::path& database_path) {
  for (const fs::path& file : database_files(database_path)) {
    if (!database_file_exists(file)) continue;
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(StoreError::io(ec));
  }
  return {};
}

}  // namespace vessamond::store
