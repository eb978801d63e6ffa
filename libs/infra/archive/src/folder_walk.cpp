/*
 * Reaches folders below the archive root one name at a time, each opened relative to the one
 * before and without following links. execution_components supplies the names, open_below_root
 * opens or makes the folders, and open_for_write puts the fence check in front. Callers then work
 * relative to the returned descriptor, so the checked folder stays the one they use. The remaining
 * helpers split and compare paths.
 */
#include "folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vessamond/base/result.hpp"

namespace vessamond::archive::detail {
namespace fs = std::filesystem;

// Descriptor 7 gives "/proc/self/fd/7", which is valid only while that descriptor stays open. The
// test for /proc runs once per process; without it the plain path is used.
fs::path stable_folder_path(const UniqueFd& dir, const fs::path& plain) {
  static const bool proc_fd = [] {
    std::error_code ec;
    return fs::is_directory("/proc/self/fd", ec);
  }();
  if (!proc_fd || !dir) return plain;
  return fs::path("/proc/self/fd") / std::to_string(dir.get());
}

namespace {

// A slash or ".." would let a single openat step leave the current folder, and an embedded NUL
// would cut the name short at c_str().
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

ArchiveResult<std::vector<std::string>> execution_components(const ExecutionArchive& archive,
                                                             const Uuid& execution_id) {
  if (execution_id != archive.execution_id()) return std::vector<std::string>{execution_id.to_string()};
  const fs::path& relative = archive.relative_dir();
  std::vector<std::string> out;
  if (!relative.is_relative()) return std::unexpected(ExecutionArchiveError::invalid_evidence_path(relative.string()));
  for (const fs::path& part : relative) {
    // A trailing separator yields one empty part; it names no folder.
    if (part.empty()) continue;
    if (!plain_name(part.native()))
      return std::unexpected(ExecutionArchiveError::invalid_evidence_path(relative.string()));
    out.push_back(part.native());
  }
  // With no names left the path would mean the root itself, so it is refused.
  if (out.empty()) return std::unexpected(ExecutionArchiveError::invalid_evidence_path(relative.string()));
  return out;
}

// Has three outcomes: an open folder, an empty optional when a folder is missing and create is
// false, or an error. With create set the optional is never empty.
ArchiveResult<std::optional<UniqueFd>> open_below_root(const fs::path& root, const std::vector<std::string>& components,
                                                       bool create) {
  std::error_code ec;
  // The root itself is not created, even with create set.
  if (!fs::is_directory(root, ec))
    return std::unexpected(ExecutionArchiveError::io(IoError::not_found(kEvidenceRootUnavailable)));
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(ExecutionArchiveError::io(errno_code()));

  std::string shown;
  for (const std::string& name : components) {
    if (!plain_name(name)) return std::unexpected(ExecutionArchiveError::invalid_evidence_path(shown + name));
    if (!shown.empty()) shown += '/';
    shown += name;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(dir.get(), name.c_str(), kFlags);
    if (next < 0 && errno == ENOENT) {
      if (!create) return std::optional<UniqueFd>();
      // EEXIST means that someone else made the name between the two calls. The second openat
      // still checks that it is a folder and not a link.
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(ExecutionArchiveError::io(errno_code()));
      next = ::openat(dir.get(), name.c_str(), kFlags);
    }
    if (next < 0) {
      // Saved first because fstatat may overwrite errno. A link in the way is reported as an
      // invalid path, an ordinary file as an I/O error.
      const int err = errno;
      struct stat st {};
      if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        return std::unexpected(ExecutionArchiveError::invalid_evidence_path(shown));
      return std::unexpected(ExecutionArchiveError::io(errno_code(err)));
    }
    dir = UniqueFd(next);
  }
  return std::optional<UniqueFd>(std::move(dir));
}

ArchiveResult<WritableFolder> open_for_write(const ExecutionArchive& archive, const Uuid& execution_id,
                                             const std::vector<std::string>& below) {
  auto components = execution_components(archive, execution_id);
  if (!components) return std::unexpected(std::move(components.error()));
  components->insert(components->end(), below.begin(), below.end());
  const auto& fence = archive.folder_fence();
  // The pass is taken before any folder is made, so a refused execution gets no new folders. It is
  // returned with the descriptor and lasts as long as the caller keeps the result.
  std::optional<store::FolderFence::Pass> pass =
      fence ? fence->enter(execution_id) : std::optional<store::FolderFence::Pass>();
  if (fence && !pass) return std::unexpected(ExecutionArchiveError::record_deleted());
  auto dir = open_below_root(archive.root(), *components, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return WritableFolder{std::move(pass), std::move(**dir)};
}

// Compares whole parts, so "/a/b" contains "/a/b/c" but not "/a/bc", which a plain text prefix
// would accept. A folder is not within itself. Nothing is resolved here, so links and ".." must be
// settled beforehand.
bool path_within(const fs::path& folder, const fs::path& target) {
  auto f = folder.begin();
  auto t = target.begin();
  for (; f != folder.end(); ++f, ++t) {
    if (t == target.end() || *f != *t) return false;
  }
  return t != target.end();
}

// Keeps empty parts and returns at least one: "a//b" gives "a", "", "b", and an empty path gives
// one empty part. Callers rely on this when they take front() or back() unchecked.
std::vector<std::string> split_relative(std::string_view relative_path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = relative_path.find_first_of("/\\", start);
    out.emplace_back(relative_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace vessamond::archive::detail
