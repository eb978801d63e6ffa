/*
 * Writes files either to a plain path or into an execution's folder. The archive writers go
 * through open_for_write and keep its result alive until they return, so the folder's descriptor
 * and the fence pass cover the whole write. Fresh evidence is written in place under its final
 * name, while other archive files go through write_file_atomic. enter_execution_folder gives a
 * caller the pass alone.
 */
#include "vessamond/archive/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "folder_walk.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/result.hpp"
#include "vessamond/base/unique_fd.hpp"

namespace vessamond::archive {
namespace fs = std::filesystem;

// Both parts are required: "report.json" has no parent and "out/" has no file name, so each is
// refused before a folder is made.
IoResult<void> write_file_atomically(const fs::path& path, std::string_view bytes) {
  if (!path.has_parent_path() || !path.has_filename()) return std::unexpected(IoError::other("missing parent"));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from_code(ec));
  if (auto ok = write_file_atomic(path, bytes); !ok) return std::unexpected(IoError::from_code(ok.error()));
  return {};
}

// Writes straight into the path and truncates what was there, so the content is incomplete until
// the call returns. The parent folder must exist.
IoResult<void> write_bytes_to_path(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(IoError::from_code(errno_code()));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_code(errno_code()));
    }
    // write may take fewer bytes than offered: of 10 bytes with 4 written, the next round offers
    // the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing is checked because some file systems report a failed write only then.
  if (fd.close() != 0) return std::unexpected(IoError::from_code(errno_code()));
  return {};
}

ArchiveResult<fs::path> write_archive_file(const ExecutionArchive& archive, const Uuid& execution_id,
                                           std::string_view relative_path, std::string_view bytes) {
  const fs::path folder = execution_archive_dir(archive, execution_id);
  auto target = model::resolve_evidence_path(folder, relative_path);
  if (!target) return std::unexpected(ExecutionArchiveError::invalid_evidence_path(std::string(relative_path)));

  std::vector<std::string> parts = detail::split_relative(relative_path);
  const std::string name = parts.back();
  parts.pop_back();
  auto opened = detail::open_for_write(archive, execution_id, parts);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Reaching the folder through its open descriptor keeps the write in the folder that was
  // checked, even if a name on the way is replaced meanwhile.
  const fs::path stable = detail::stable_folder_path(opened->dir, target->parent_path()) / name;
  if (auto ok = write_file_atomic(stable, bytes); !ok) return std::unexpected(ExecutionArchiveError::io(ok.error()));
  // The caller gets the plain path, since one through the descriptor would end with it.
  return *target;
}

ArchiveResult<void> write_new_evidence_file(const ExecutionArchive& archive, const Uuid& execution_id,
                                            std::string_view name, std::string_view bytes) {
  auto opened = detail::open_for_write(archive, execution_id, {std::string(model::kEvidenceFolder)});
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int dir = opened->dir.get();
  const std::string file(name);
  // O_EXCL makes an existing name fail instead of being overwritten. The cleanup below starts only
  // after this succeeds, so it does not delete a file that was there before.
  UniqueFd fd(::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(ExecutionArchiveError::io(errno_code()));
  // The error code is passed in, and so read from errno, before close and unlinkat can change it.
  // The descriptor may already be closed when a late step fails.
  const auto abandon = [&](std::error_code ec) {
    if (fd.get() >= 0) fd.close();
    ::unlinkat(dir, file.c_str(), 0);
    return std::unexpected(ExecutionArchiveError::io(ec));
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno_code());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The bytes, then the folder's entry: both on the disk before the call returns.
  if (::fsync(fd.get()) != 0) return abandon(errno_code());
  if (fd.close() != 0) return abandon(errno_code());
  // EINVAL and EROFS are let through for file systems that cannot sync a folder; the file's own
  // bytes are synced by then.
  if (::fsync(dir) != 0 && errno != EINVAL && errno != EROFS) return abandon(errno_code());
  return {};
}

ArchiveResult<std::optional<store::FolderFence::Pass>> enter_execution_folder(const ExecutionArchive& archive,
                                                                              const Uuid& execution_id) {
  const auto& fence = archive.folder_fence();
  // An empty optional means that there is no fence and the caller may go on; a refusal by the
  // fence is an error instead.
  if (!fence) return std::optional<store::FolderFence::Pass>();
  auto pass = fence->enter(execution_id);
  if (!pass) return std::unexpected(ExecutionArchiveError::record_deleted());
  return pass;
}

}  // namespace vessamond::archive
