/*
 * Opens and removes entries under a folder held open as a descriptor, without following symbolic
 * links on the way. open_beneath checks the names, then lets the kernel resolve the whole path in
 * one call, or walks it folder by folder when the caller asks for that or the call is unavailable.
 * remove_beneath and empty_folder call each other to delete a tree from its leaves up, reaching
 * each entry through its parent's descriptor instead of a full path.
 */
#include "vessamond/base/open_beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vessamond {
namespace {

std::unexpected<std::error_code> errno_failure() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

// The names of `relative`, or none when one is empty, "." or "..", or the path is absolute.
std::optional<std::vector<std::string>> names_of(std::string_view relative) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = relative.find('/', pos);
    const std::string_view name = relative.substr(pos, end == std::string_view::npos ? end : end - pos);
    // An empty path, "a//b" and "a/" each yield an empty name and are refused. A NUL is refused
    // because c_str() would end the name there.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return std::nullopt;
    names.emplace_back(name);
    if (end == std::string_view::npos) return names;
    pos = end + 1;
  }
}

int open_at(int dir, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_at2(int dir, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 rejects a non-zero mode when nothing is to be created, where openat ignores it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
}

}  // namespace

std::expected<UniqueFd, std::error_code> open_beneath(int dir, std::string_view relative, int flags, mode_t mode,
                                                      BeneathResolution how) {
  const auto names = names_of(relative);
  if (!names) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (how == BeneathResolution::Kernel) {
    const int fd = open_at2(dir, std::string(relative), flags, mode);
    if (fd >= 0) return UniqueFd(fd);
    // ENOSYS before Linux 5.6; EPERM where a system-call filter refuses what it does not know.
    if (errno != ENOSYS && errno != EPERM) return errno_failure();
  }
  // Owns the folder reached so far; the caller's `dir` is only borrowed and stays open.
  UniqueFd held;
  int current = dir;
  // For "a/b/c" this opens a, then b beneath it, and leaves c to the open below with the caller's
  // flags. A single name skips the loop.
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    UniqueFd next(open_at(current, (*names)[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!next) return errno_failure();
    held = std::move(next);
    current = held.get();
  }
  UniqueFd fd(open_at(current, names->back(), flags, mode));
  if (!fd) return errno_failure();
  return fd;
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Empties the folder open as `fd` (which it takes), depth first. The names are read before any
// goes, so the listing never runs over entries removed under it.
std::error_code empty_folder(UniqueFd fd) {
  DIR* listing = ::fdopendir(fd.get());
  if (listing == nullptr) return last_error();
  // From here the stream owns the descriptor and closedir closes it; without the release it would
  // be closed twice.
  fd.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(listing, &::closedir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return last_error();
      break;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    // The stream stays open through the loop, so its descriptor remains a valid base; each level
    // of depth holds one. The first failure stops the removal and leaves the remaining entries.
    if (auto failed = remove_beneath(::dirfd(listing), name)) return failed;
  }
  return {};
}

}  // namespace

std::error_code remove_beneath(int dir, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  // The open itself tells a folder from other entries, and O_NOFOLLOW keeps a link to a folder
  // from being emptied through.
  UniqueFd folder(open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!folder) {
    if (errno == ENOENT) return {};
    // A link (ELOOP), or anything else that is not a folder, goes as one entry.
    if (errno != ELOOP && errno != ENOTDIR) return last_error();
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  if (auto failed = empty_folder(std::move(folder))) return failed;
  // Works only on an empty folder: an entry added since the listing makes it fail. A folder
  // already gone counts as removed.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace vessamond
