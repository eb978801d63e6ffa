/*
 * Reads whole files and replaces them atomically. New content goes to a temporary file in the
 * target's own folder, is synced and closed, and is only then renamed over the target; syncing the
 * folder last makes the rename itself durable. A failure up to the rename removes the temporary
 * file and leaves the old content in place. Errors come back as errno codes.
 */
#include "vessamond/base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vessamond/base/result.hpp"
#include "vessamond/base/unique_fd.hpp"
#include "vessamond/base/uuid.hpp"

namespace vessamond {
namespace {

// The longest temporary name is 1 + 200 + 5 + 16 = 222 bytes.
constexpr std::size_t kTempStemMax = 200;

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    // write may take fewer bytes than asked; the next round sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Syncs what `flags` opens; file systems that cannot sync it have nothing to do.
std::error_code sync_opened(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd) return errno_code();
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno_code();
  return {};
}

}  // namespace

std::error_code sync_folder(const std::filesystem::path& folder) {
  return sync_opened(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

std::error_code sync_file(const std::filesystem::path& file) { return sync_opened(file, O_RDONLY); }

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (!path.has_filename()) return fail(errno_code(EISDIR));
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";

  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    // A name of up to 255 bytes must stay writable: the temporary name keeps at most
    // kTempStemMax bytes of it, so ".", the stem, ".tmp-" and 16 digits fit in NAME_MAX.
    std::string name = ".";
    name.append(path.filename().native(), 0, kTempStemMax);
    name.append(".tmp-");
    name.append(Uuid::new_v4().to_simple_string(), 0, 16);
    temp = folder / name;
    // O_EXCL refuses a name that exists, so a clash gives EEXIST and the next attempt draws new
    // digits. Any other error would only repeat and ends the loop.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return fail(errno_code());
  }
  if (raw < 0) return fail(errno_code(EEXIST));
  UniqueFd fd(raw);

  const auto abandon = [&](std::error_code ec) {
    // The error code was made before this call, so close and unlink cannot change it through
    // errno. After a failed close the descriptor is already -1 and is not closed twice.
    if (fd.get() >= 0) fd.close();
    ::unlink(temp.c_str());
    return fail(ec);
  };

  // Keep the permissions of the file being replaced.
  struct stat old_stat {};
  if (::stat(path.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode)) ::fchmod(fd.get(), old_stat.st_mode & 07777);

  if (auto ec = write_all(fd.get(), bytes)) return abandon(ec);
  // Must come before the rename, or a crash could leave the target's name on a file whose data
  // never reached the disk.
  if (::fsync(fd.get()) != 0) return abandon(errno_code());
  if (fd.close() != 0) return abandon(errno_code());
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno_code());
  // The new content is already in place here, so there is no temporary file to remove; an error
  // means the rename may not survive a crash.
  if (auto ec = sync_folder(folder)) return fail(ec);
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_code());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_code());
  if (S_ISDIR(st.st_mode)) return fail(errno_code(EISDIR));

  std::string out;
  // The size is only a hint: a file can grow, and some report 0, so the loop reads until read
  // returns 0.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_code());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vessamond
