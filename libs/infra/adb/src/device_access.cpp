/*
 * Answers questions about one device by running adb commands, and keeps property lists, file bytes
 * and path existence in the caches that copies of a client share. Property names and device paths
 * are checked first, then a cache may answer, and only then is the device asked; failures are not
 * stored, so the next call tries again. File contents travel through a temporary host folder and
 * are sized and read on the blocking pool. Stored answers do not follow changes on the device;
 * they stay until adb_invalidate_device drops them or a later put replaces them.
 */
#include "vessamond/adb/device_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "blocking.hpp"
#include "lines.hpp"
#include "vessamond/adb/checks.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"

namespace vessamond::adb {
namespace {

// A fresh folder in the host's temporary folder, removed with everything in it on every path.
class TempFolder {
 public:
  static std::expected<TempFolder, AdbError> create() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(AdbError::local_io(ec.message()));
    std::string pattern = (base / "vessamond-adb-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable string and holds
    // the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) return std::unexpected(AdbError::local_io(os_text(errno)));
    return TempFolder(pattern);
  }
  // Empties the source, whose destructor then does nothing; otherwise the folder would be deleted
  // while the new owner still uses it.
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    if (path_.empty()) return;
    // A failed removal is ignored, because a destructor must not throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

std::expected<std::uint64_t, AdbError> host_file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(AdbError::local_io(os_text(errno)));
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads at most limit + 1 bytes, so a file that grew since it was sized is still refused.
std::expected<std::string, AdbError> read_host_file(const std::filesystem::path& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(AdbError::local_io(os_text(errno)));
  std::string bytes;
  char buffer[65536];
  // The limit itself still passes the test, so a file of exactly that size gets one more read,
  // which finds the end. One more byte ends the loop and is refused below.
  while (bytes.size() <= limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(AdbError::local_io(os_text(err)));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > limit) return std::unexpected(AdbError::device_file_too_large(limit));
  return bytes;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace

// For "[ro.x]: [1]" the separator is found at 5 and the value starts at 9, giving "ro.x" and "1".
// An empty value, as in "[a]: []", is accepted; a line without its closing bracket yields nothing.
std::optional<std::pair<std::string, std::string>> parse_getprop_line(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  constexpr std::string_view separator = "]: [";
  // The first separator wins, so a later "]: [" stays part of the value.
  auto at = line.find(separator, 1);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t value_start = at + separator.size();
  if (value_start >= line.size() || line.back() != ']') return std::nullopt;
  return std::make_pair(std::string(line.substr(1, at - 1)),
                        std::string(line.substr(value_start, line.size() - 1 - value_start)));
}

AdbTask<std::string> adb_getprop(AdbClient client, std::string serial, std::string name) {
  if (auto ok = validate_property_name(name); !ok) co_return std::unexpected(ok.error());
  std::optional<std::string> cached;
  // A cached list answers for every name: one it lacks gives an empty string without asking the
  // device. The value is copied inside the callback because the entry may be replaced once the
  // read lock is released.
  if (client.caches().property_cache.read(serial, [&](const PropertyList& list) {
        auto it = list.find(name);
        cached = it == list.end() ? std::string() : it->second;
      })) {
    co_return std::move(*cached);
  }
  if (auto ok = co_await adb_require_device(client, serial); !ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  auto getprop = detail::args("shell", "getprop", name);
  auto text = co_await adb_device_command(client, serial, std::move(getprop), kDeviceQueryTimeout);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return trimmed(*text);
}

AdbTask<std::uint64_t> adb_load_properties(AdbClient client, std::string serial) {
  std::uint64_t count = 0;
  // Takes the size under the lock, which avoids copying the whole list out.
  if (client.caches().property_cache.read(serial, [&](const PropertyList& list) { count = list.size(); })) {
    co_return count;
  }
  if (auto ok = co_await adb_require_device(client, serial); !ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  auto listing = detail::args("shell", "getprop");
  auto text = co_await adb_device_command(client, serial, std::move(listing), kDeviceQueryTimeout);
  if (!text) co_return std::unexpected(std::move(text.error()));
  PropertyList list;
  for (std::string_view line : detail::split_lines(*text)) {
    if (auto pair = parse_getprop_line(line)) {
      // When a name occurs twice, the later line wins.
      list.insert_or_assign(std::move(pair->first), std::move(pair->second));
    }
  }
  count = list.size();
  // A stored empty list would make adb_getprop answer every name with an empty string, so the
  // device is asked again next time.
  if (count > 0) client.caches().property_cache.put(serial, std::move(list));
  co_return count;
}

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
      // and the word reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Not a coroutine itself: it moves its arguments into the inner one, whose frame owns them while
// it runs.
AdbTask<AdbTextOutput> adb_shell_script(AdbClient client, std::string serial, std::string script, AdbDuration timeout) {
  return adb_shell_script_with_input(std::move(client), std::move(serial), std::move(script), std::nullopt, timeout);
}

AdbTask<AdbTextOutput> adb_shell_script_with_input(AdbClient client, std::string serial, std::string script,
                                                   std::optional<std::string> input, AdbDuration timeout) {
  if (auto ok = co_await adb_require_device(client, serial); !ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  ProcessCommand command = new_adb_command(client.executable());
  // adb joins the words after "shell" into one line for the device shell. Without the quotes, sh
  // -c would take only the first word of "test -e /sdcard/a" as its script.
  command.args = detail::args("-s", serial, "shell", "sh", "-c", shell_quote(script));
  command.stdin_bytes = std::move(input);
  command.timeout = timeout.as_chrono();
  auto result = co_await run_process(std::move(command));
  if (!result) co_return std::unexpected(adb_error_from_process(result.error(), timeout));
  // Too much output on either stream discards the whole result, so a caller never mistakes a cut
  // text for a complete one.
  if (result->out.exceeded || result->err.exceeded) {
    co_return std::unexpected(AdbError::output_too_large(kAdbOutputLimit));
  }
  co_return AdbTextOutput{utf8_lossy(result->out.bytes), utf8_lossy(result->err.bytes), adb_exit_code(*result)};
}

AdbTask<std::string> adb_pull_file(AdbClient client, std::string serial, std::string device_path, AdbDuration timeout) {
  if (auto ok = check_device_path_allowed(device_path); !ok) co_return std::unexpected(ok.error());
  if (auto ok = co_await adb_require_device(client, serial); !ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  // This local lives until the coroutine ends, so the folder outlasts the pull and both file jobs
  // and is removed on early returns too.
  auto folder = TempFolder::create();
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  // A fixed name keeps the device path from shaping the host path.
  const std::filesystem::path target = folder->path() / "payload";
  auto pull = detail::args("pull", device_path, display_path(target));
  auto output = co_await adb_device_output(client, serial, std::move(pull), timeout);
  if (!output) co_return std::unexpected(std::move(output.error()));
  // adb_device_output hands back any exit code, so failure is recognised here, and stderr naming
  // an offline or unauthorized device becomes DeviceState.
  if (output->exit_code != 0) {
    co_return std::unexpected(
        classify_adb_error(serial, AdbError::command_failed(output->exit_code, trimmed(output->stderr_text))));
  }
  // Captures a copy of the path, so the job on the pool thread does not refer into this coroutine.
  auto sizing = [target] { return host_file_size(target); };
  auto size = co_await detail::run_blocking(client.blocking(), std::move(sizing));
  if (!size) co_return std::unexpected(std::move(size.error()));
  // Refuses an oversized file before any of it is loaded into memory.
  if (*size > kDeviceFileLimit) {
    co_return std::unexpected(AdbError::device_file_too_large(kDeviceFileLimit));
  }
  auto reading = [target] { return read_host_file(target, kDeviceFileLimit); };
  auto bytes = co_await detail::run_blocking(client.blocking(), std::move(reading));
  co_return bytes;
}

AdbTask<std::string> adb_read_file(AdbClient client, std::string serial, std::string device_path) {
  if (auto ok = check_device_path_allowed(device_path); !ok) co_return std::unexpected(ok.error());
  DeviceKey key{serial, device_path};
  // The key holds the path exactly as given, so two spellings of one file are cached separately.
  if (auto cached = client.caches().file_cache.get(key)) co_return std::move(*cached);
  auto bytes = co_await adb_pull_file(client, serial, device_path, kDeviceQueryTimeout);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // Stores a copy, since the caller still gets the bytes.
  client.caches().file_cache.put(std::move(key), *bytes);
  co_return std::move(*bytes);
}

AdbTask<bool> adb_path_exists(AdbClient client, std::string serial, std::string device_path) {
  if (auto ok = check_device_path_allowed(device_path); !ok) co_return std::unexpected(ok.error());
  DeviceKey key{serial, device_path};
  if (auto cached = client.caches().path_cache.get(key)) co_return *cached;
  // The path is quoted here for the inner sh, and the whole script once more by adb_shell_script
  // for the device shell.
  std::string script = "test -e " + shell_quote(device_path);
  auto output = co_await adb_shell_script(client, serial, std::move(script), kDeviceQueryTimeout);
  if (!output) co_return std::unexpected(std::move(output.error()));
  const bool exists = output->exit_code == 0;
  // Absence is remembered as well, so a file created later still reads as missing until the device
  // is invalidated.
  client.caches().path_cache.put(std::move(key), exists);
  co_return exists;
}

AdbTask<bool> adb_is_file(AdbClient client, std::string serial, std::string device_path) {
  if (auto ok = check_device_path_allowed(device_path); !ok) co_return std::unexpected(ok.error());
  std::string script = "test -f " + shell_quote(device_path);
  auto output = co_await adb_shell_script(client, serial, std::move(script), kDeviceQueryTimeout);
  if (!output) co_return std::unexpected(std::move(output.error()));
  co_return output->exit_code == 0;
}

AdbTask<void> adb_remove_remote_file(AdbClient client, std::string serial, std::string device_path) {
  if (auto ok = check_device_path_allowed(device_path); !ok) co_return std::unexpected(ok.error());
  // The path passed the allow-list, which admits nothing the device shell would interpret.
  auto remove = detail::args("shell", "rm", "-f", device_path);
  // With -f a missing file is no error, so removing it twice succeeds. Since the caches stay
  // untouched, adb_read_file and adb_path_exists may still answer from before the removal.
  auto output = co_await adb_device_output(client, serial, std::move(remove), kDeviceQueryTimeout);
  if (!output) co_return std::unexpected(std::move(output.error()));
  if (output->exit_code != 0) {
    co_return std::unexpected(
        classify_adb_error(serial, AdbError::command_failed(output->exit_code, trimmed(output->stderr_text))));
  }
  co_return std::expected<void, AdbError>{};
}

// Call it when earlier answers may no longer hold. The caches are locked one after another, not
// together, so a query already running can still store its answer afterwards.
void adb_invalidate_device(const AdbClient& client, std::string_view serial) {
  AdbCaches& caches = client.caches();
  caches.property_cache.erase_if([serial](const std::string& key) { return key == serial; });
  // Compares the serial only, so entries for every path or package of the device go.
  auto same_device = [serial](const DeviceKey& key) { return key.first == serial; };
  caches.file_cache.erase_if(same_device);
  caches.package_cache.erase_if(same_device);
  caches.path_cache.erase_if(same_device);
}

}  // namespace vessamond::adb
