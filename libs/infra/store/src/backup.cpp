#include <fmt/format.h>
#include <chrono>
#include <ctime>

#include "vessamond/base/file.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/store/migration.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBackupFileNameInvalid = "数据库备份文件名无效";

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
    if (!database_file_exists(file)) continue;
    fs::path name = file.filename();
    if (name.empty() || name == "." || name == "..") {
      return std::unexpected(StoreError::io(std::make_error_code(std::errc::invalid_argument), kBackupFileNameInvalid));
    }
    std::error_code ec;
    fs::copy_file(file, partial / name, fs::copy_options::none, ec);
    if (!ec) ec = sync_file(partial / name);
    if (ec) return std::unexpected(StoreError::io(ec));
  }
  if (auto ec = sync_folder(partial)) return std::unexpected(StoreError::io(ec));
  return {};
}

}  // namespace

std::string backup_folder_name(std::string_view database_file_name, std::string_view utc_stamp) {
  return fmt::format("{}.schema-backup-{}", database_file_name, utc_stamp);
}

StoreResult<std::optional<fs::path>> backup_database_files(const fs::path& database_path) {
  if (!database_file_exists(database_path)) return std::optional<fs::path>{};

  fs::path folder = database_path.parent_path();
  fs::path backup = folder / backup_folder_name(database_file_name(database_path), utc_stamp_now());
  fs::path partial = backup;
  partial += ".partial";

  std::error_code ec;
  if (!fs::create_directory(partial, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return std::unexpected(StoreError::io(ec));
  }

  auto filled = fill_partial_folder(database_path, partial);
  if (filled) {
    fs::rename(partial, backup, ec);
    if (ec) filled = std::unexpected(StoreError::io(ec));
  }
  if (!filled) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return std::unexpected(std::move(filled.error()));
  }
  (void)sync_folder(folder);
  return std::optional<fs::path>{std::move(backup)};
}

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
