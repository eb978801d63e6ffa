#pragma once

// The archive root setting and where each execution's archive folder lies.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/store/store_error.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

inline constexpr const char* kArchiveRootNotAbsolute = "证据目录必须是绝对路径";
inline constexpr const char* kArchiveRootNotUnicode = "证据目录必须使用有效的 Unicode 路径";
inline constexpr const char* kArchiveRelativePathNotPlain = "证据相对路径不能包含根目录、当前目录或上级目录";
inline constexpr const char* kLegacyArchiveRootNotUnicode = "旧证据目录不是有效的 Unicode 路径";

// One execution's archive folder: root_path joined with relative_path.
struct ExecutionArchiveLocation {
  Uuid execution_id;
  std::filesystem::path root_path;
  std::filesystem::path relative_path;  // plain names only
  std::string created_at;

  bool operator==(const ExecutionArchiveLocation&) const = default;
};

// The chosen archive root, or none before the first save.
StoreResult<std::optional<std::string>> get_archive_root(const WorkspaceStore& store);

// Stores an absolute, valid-Unicode root; the folder itself is not touched.
StoreResult<void> save_archive_root(const WorkspaceStore& store, const std::filesystem::path& root,
                                    std::string_view now);

// The execution's location, or none. A stored relative path that is not made of plain names
// fails with InvalidArchivePath.
StoreResult<std::optional<ExecutionArchiveLocation>> get_execution_archive(const WorkspaceStore& store,
                                                                           const Uuid& execution_id);

std::filesystem::path archive_location_dir(const ExecutionArchiveLocation& location);

// The stored root and relative path of an execution's location row, as the row holds them
// (unchecked; a column that is not text gives its bytes), or none when there is no row. For a
// delete that checks them itself and names what it keeps.
struct StoredArchiveRow {
  std::string root_path;
  std::string relative_path;
};
StoreResult<std::optional<StoredArchiveRow>> read_execution_archive_row(const WorkspaceStore& store,
                                                                        const Uuid& execution_id);

// Every root an execution's location or the setting names, once each, as stored.
StoreResult<std::vector<std::string>> archive_roots_in_use(const WorkspaceStore& store);

// Gives every execution without a location the folder <legacy_root>/<execution id>.
StoreResult<void> migrate_legacy_archive_root(const WorkspaceStore& store, const std::filesystem::path& legacy_root,
                                              std::string_view now);

// Checks a relative archive path under both "/" and "\" as separators: not empty, no drive,
// share or verbatim prefix, no root, no "." first and no ".." anywhere (repeated or trailing
// separators and an inner "." pass). Returns the path with "/" separators, or
// InvalidArchivePath with kArchiveRelativePathNotPlain.
StoreResult<std::filesystem::path> checked_archive_relative_path(std::string_view text);

}  // namespace vessamond::store
