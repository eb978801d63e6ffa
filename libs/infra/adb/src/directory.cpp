/*
 * Runs an adb command for one device inside a chosen local folder, keeping its stderr in a
 * temporary file rather than in memory. After a non-zero exit the device is checked first, and
 * only if it is ready is the end of that file read and turned into an error. The file has no
 * lasting name, so closing its descriptors is all the cleanup it needs.
 */
#include "vessamond/adb/directory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "vessamond/adb/devices.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/unique_fd.hpp"
#include "vessamond/base/utf8.hpp"

namespace vessamond::adb {
namespace {

// An unnamed file in the temporary folder: gone when its last descriptor closes.
std::expected<UniqueFd, AdbError> anonymous_temp_file() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(AdbError::local_io(ec.message()));
  int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return UniqueFd(fd);
  // Fall back to a named file unlinked at once where O_TMPFILE is not supported.
  std::string pattern = (base / "vessamond-adb-stderr-XXXXXX").string();
  // mkostemp writes the chosen name back into pattern, so the string must be mutable, and the
  // unlink below needs that filled-in name.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(AdbError::local_io(os_text(errno)));
  ::unlink(pattern.c_str());
  return UniqueFd(fd);
}

}  // namespace

// Seeks to the end for the size, then back by at most the limit: a file 100 bytes over it is read
// from offset 100. Gives nothing when a seek or read fails or the text is blank. The descriptor's
// offset is moved.
std::optional<std::string> read_adb_stderr_tail(int fd) {
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) return std::nullopt;
  const auto usize = static_cast<std::uint64_t>(size);
  const off_t start = usize > kStderrTailLimit ? static_cast<off_t>(usize - kStderrTailLimit) : 0;
  if (::lseek(fd, start, SEEK_SET) < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < kStderrTailLimit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has taken no data and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kStderrTailLimit) bytes.resize(kStderrTailLimit);
  // The cut at the start may fall inside a multi-byte character, so the bytes are made valid UTF-8
  // before trimming.
  const std::string text = utf8_lossy(bytes);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (usize > kStderrTailLimit) return std::string(kStderrTruncatedMarker) + std::string(trimmed);
  return std::string(trimmed);
}

AdbTask<void> adb_run_in_directory(AdbClient client, std::string serial, std::vector<std::string> arguments,
                                   std::filesystem::path folder, AdbDuration timeout) {
  auto file = anonymous_temp_file();
  if (!file) co_return std::unexpected(std::move(file.error()));
  // Starting at 3 keeps the copy clear of the standard stream numbers. Both descriptors share one
  // file offset, which the child's writes advance, so the reader has to seek before reading.
  UniqueFd child_stderr(::fcntl(file->get(), F_DUPFD_CLOEXEC, 3));
  if (child_stderr.get() < 0) co_return std::unexpected(AdbError::local_io(os_text(errno)));

  // Must be built before the arguments are moved away below. A first argument of "pull" gives "ADB
  // pull failed".
  const std::string fallback = "ADB " + (arguments.empty() ? std::string("command") : arguments.front()) + " failed";
  ProcessCommand command = new_adb_command(client.executable());
  command.args.reserve(arguments.size() + 2);
  command.args.push_back("-s");
  command.args.push_back(serial);
  for (auto& a : arguments) command.args.push_back(std::move(a));
  command.working_directory = std::move(folder);
  command.stdout_mode = ProcessStreamMode::Discard;
  command.stderr_mode = ProcessStreamMode::File;
  command.stderr_file_fd = child_stderr.get();
  command.timeout = timeout.as_chrono();

  auto result = co_await run_process(std::move(command));
  if (!result) co_return std::unexpected(adb_error_from_process(result.error(), timeout));
  const std::int32_t code = adb_exit_code(*result);
  if (code == 0) co_return std::expected<void, AdbError>{};

  // A device that has gone away or is not ready explains the failure better than the command's own
  // stderr, so that error takes precedence.
  if (auto ready = co_await adb_require_device(client, serial); !ready) {
    co_return std::unexpected(std::move(ready.error()));
  }
  std::string text = read_adb_stderr_tail(file->get()).value_or(fallback);
  co_return std::unexpected(classify_adb_error(serial, AdbError::command_failed(code, text)));
}

}  // namespace vessamond::adb
