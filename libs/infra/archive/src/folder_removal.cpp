#include "vessamond/archive/folder_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/open_beneath.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/store/archive_settings.hpp"

namespace vessamond::archive {
namespace fs = std::filesystem;

struct FolderAccess {
  static StagedFolder make(UniqueFd parent, fs::path parent_path, std::string name, std::string staging_name) {
    StagedFolder folder;
    folder.parent_ = std::move(parent);
    folder.parent_path_ = std::move(parent_path);
    folder.name_ = std::move(name);
    folder.staging_name_ = std::move(staging_name);
    return folder;
  }
  static int parent(const StagedFolder& folder) { return folder.parent_.get(); }
  static const std::string& staging_name(const StagedFolder& folder) { return folder.staging_name_; }
};

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

int rename_no_replace(int dir, const std::string& from, const std::string& to) {
  return ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE);
}

bool digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "<YYYYMMDD-HHMMSS>_<first 8 of the id>", or the id itself.
bool execution_folder_name(std::string_view name, const Uuid& execution_id) {
  const std::string id = execution_id.to_string();
  if (name == id) return true;
  return name.size() == 24 && digits(name.substr(0, 8)) && name[8] == '-' && digits(name.substr(9, 6)) &&
         name[15] == '_' && name.substr(16) == std::string_view(id).substr(0, 8);
}

struct Reached {
  UniqueFd parent;
  fs::path parent_path;
  std::string name;
};

KeptFolder kept_folder(std::string_view root, std::string_view relative, std::string reason) {
  return {utf8_lossy(root.empty() ? std::string(relative) : fmt::format("{}/{}", root, relative)), std::move(reason)};
}

// The names of the location when it passes the checks that need no disk, else why it is kept.
std::expected<std::vector<std::string>, KeptFolder> checked_names(std::string_view root, std::string_view relative,
                                                                  const Uuid& execution_id) {
  auto kept = [&](std::string reason) { return std::unexpected(kept_folder(root, relative, std::move(reason))); };
  if (!is_valid_utf8(root) || !is_valid_utf8(relative)) return kept("证据目录记录不是有效的 Unicode 路径");
  if (!fs::path(std::string(root)).is_absolute()) return kept("证据目录不是绝对路径");
  auto names = execution_folder_names(relative);
  if (!names) return kept(store::kArchiveRelativePathNotPlain);
  if (!execution_folder_name(names->back(), execution_id)) {
    return kept(fmt::format("“{}”不是这条执行记录的证据目录名称", names->back()));
  }
  return std::move(*names);
}

// The parent folder of the execution's folder, opened below the root without following a
// link, and the folder's own name; a kept folder when a check fails; none when a folder on
// the way is missing (with `itself`, also when the folder is).
std::expected<std::optional<Reached>, KeptFolder> reach(std::string_view root, std::string_view relative,
                                                        const Uuid& execution_id, bool itself = true) {
  auto kept = [&](std::string reason) { return std::unexpected(kept_folder(root, relative, std::move(reason))); };
  auto names = checked_names(root, relative, execution_id);
  if (!names) return std::unexpected(std::move(names.error()));
  const fs::path root_path{std::string(root)};
  UniqueFd dir(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return std::optional<Reached>();
    return kept(fmt::format("无法打开证据目录：{}", std::strerror(errno)));
  }
  fs::path parent_path = root_path;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    const std::string& name = (*names)[i];
    UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int err = errno;
      if (err == ENOENT) return std::optional<Reached>();
      struct stat st {};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return kept(fmt::format("路径中的“{}”是符号链接", name));
      }
      return kept(fmt::format("无法打开“{}”：{}", name, std::strerror(err)));
    }
    dir = std::move(next);
    parent_path /= name;
  }
  if (!itself) return std::optional<Reached>(Reached{std::move(dir), std::move(parent_path), names->back()});
  struct stat st {};
  if (::fstatat(dir.get(), names->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<Reached>();
    return kept(fmt::format("无法读取：{}", std::strerror(errno)));
  }
  // A link in the folder's own place goes as a link; its target stays.
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return kept("不是文件夹");
  return std::optional<Reached>(Reached{std::move(dir), std::move(parent_path), names->back()});
}

}  // namespace

std::string deletion_staging_name(const Uuid& session_id, const Uuid& execution_id) {
  return fmt::format("{}{}-{}", kDeletionStagingPrefix, session_id.to_string(), execution_id.to_string());
}

std::string round_start_staging_name(const Uuid& execution_id) {
  return deletion_staging_name(execution_id, execution_id);
}

std::optional<std::vector<std::string>> execution_folder_names(std::string_view relative) {
  auto checked = store::checked_archive_relative_path(relative);
  if (!checked) return std::nullopt;
  std::vector<std::string> names;
  for (const fs::path& part : *checked) {
    if (!part.empty()) names.push_back(part.native());
  }
  if (names.empty()) return std::nullopt;
  return names;
}

bool StagedFolder::put_back_as(const std::string& name) {
  return parent_ && rename_no_replace(parent_.get(), staging_name_, name) == 0;
}

std::error_code StagedFolder::remove() {
  if (!parent_) return std::make_error_code(std::errc::bad_file_descriptor);
  return remove_beneath(parent_.get(), staging_name_);
}

std::expected<FolderStage, std::error_code> stage_execution_folder(std::string_view root, std::string_view relative,
                                                                   const Uuid& execution_id,
                                                                   const std::string& staging_name) {
  auto parent = reach(root, relative, execution_id, false);
  if (!parent) return FolderStage{std::nullopt, std::move(parent.error())};
  if (!*parent) return FolderStage{};
  Reached& at = **parent;
  const auto staged = [&] {
    return FolderStage{
        FolderAccess::make(std::move(at.parent), std::move(at.parent_path), std::move(at.name), staging_name),
        std::nullopt};
  };
  // A round whose start has stored its rows but not yet named its folder: the folder only ever
  // moves from that name to its own, so looking there first misses it under neither.
  const std::string starting = round_start_staging_name(execution_id);
  if (starting != staging_name) {
    if (rename_no_replace(at.parent.get(), starting, staging_name) == 0) return staged();
    if (errno != ENOENT) return std::unexpected(last_error());
  }
  auto reached = reach(root, relative, execution_id);
  if (!reached) return FolderStage{std::nullopt, std::move(reached.error())};
  if (!*reached) return FolderStage{};
  at = std::move(**reached);
  if (rename_no_replace(at.parent.get(), at.name, staging_name) != 0) return std::unexpected(last_error());
  return staged();
}

ArchiveResult<std::optional<StagedFolder>> make_staged_execution_folder(const fs::path& root, const fs::path& relative,
                                                                        const Uuid& execution_id,
                                                                        const std::string& staging_name) {
  auto names = checked_names(root.native(), relative.native(), execution_id);
  if (!names) return std::optional<StagedFolder>();
  fs::path staging_relative;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) staging_relative /= (*names)[i];
  staging_relative /= staging_name;
  const ExecutionArchive staging = new_execution_archive(root, staging_relative, execution_id);
  if (auto made = evidence_dir(staging, execution_id); !made) return std::unexpected(std::move(made.error()));
  // The folders on the way were made without following a link; one swapped in since, or a
  // folder removed since, fails here and leaves the staging folder to the next start.
  auto reached = reach(root.native(), relative.native(), execution_id, false);
  if (!reached) return std::unexpected(ExecutionArchiveError::invalid_evidence_path(reached.error().folder));
  std::optional<Reached>& at = *reached;
  if (!at) return std::unexpected(ExecutionArchiveError::io(IoError::not_found(kEvidenceRootUnavailable)));
  return std::optional<StagedFolder>(
      FolderAccess::make(std::move(at->parent), std::move(at->parent_path), std::move(at->name), staging_name));
}

namespace {

// The names in the folder open as `dir`, without "." and "..".
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  UniqueFd listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return names;
  DIR* listing = ::fdopendir(listed.get());
  if (listing == nullptr) return names;
  listed.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(listing, &::closedir);
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

bool is_folder(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The execution id of a staging name, or none when the name is not one.
std::optional<Uuid> staged_execution(std::string_view name) {
  constexpr std::size_t kUuid = 36;
  if (!name.starts_with(kDeletionStagingPrefix)) return std::nullopt;
  name.remove_prefix(kDeletionStagingPrefix.size());
  if (name.size() != 2 * kUuid + 1 || name[kUuid] != '-' || !parse_uuid(name.substr(0, kUuid))) return std::nullopt;
  auto id = parse_uuid(name.substr(kUuid + 1));
  if (!id) return std::nullopt;
  return *id;
}

void collect_staged(int dir, const fs::path& path, const std::vector<std::string>& parent,
                    std::vector<FoundStaging>& found, bool descend) {
  // Only staging names are looked at closer: an archive on a network share may hold many runs.
  for (const std::string& name : names_in(dir)) {
    if (auto id = staged_execution(name)) {
      UniqueFd held(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
      if (held && is_folder(dir, name))
        found.push_back({FolderAccess::make(std::move(held), path, std::string(), name), *id, parent});
      continue;
    }
    if (!descend) continue;
    // Anything but a folder (a link among them) fails to open as one.
    UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub) collect_staged(sub.get(), path / name, {name}, found, false);
  }
}

}  // namespace

std::vector<FoundStaging> find_staged_folders(const fs::path& root) {
  std::vector<FoundStaging> found;
  if (!root.is_absolute()) return found;
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) collect_staged(dir.get(), root, {}, found, true);
  return found;
}

}  // namespace vessamond::archive
