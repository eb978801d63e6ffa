#include "vessamond/ops/script_external.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "vessamond/base/open_beneath.hpp"
#include "vessamond/base/unique_fd.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/store/migration.hpp"

namespace vessamond::ops {

namespace {

namespace fs = std::filesystem;
using store::ScriptAssetError;
using store::ScriptResult;

std::unexpected<ScriptAssetError> invalid() { return std::unexpected(ScriptAssetError::invalid_reference()); }
std::unexpected<ScriptAssetError> io(std::error_code code) { return std::unexpected(ScriptAssetError::io(code)); }
std::unexpected<ScriptAssetError> io_errno() { return io(std::error_code(errno, std::generic_category())); }

// Not empty, none of ".", "/" and "\", and a UUID as this program writes one.
bool is_token(std::string_view token) {
  if (token.empty() || token.find_first_of("./\\") != std::string_view::npos) return false;
  auto parsed = parse_uuid(token);
  return parsed && parsed->to_string() == token;
}

// One plain component of a path: no separator, no NUL, not "." or "..".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The workspaces folder, opened beneath the store's root: a link put in its place (or in the
// place of anything under it) is not followed out of the store.
ScriptResult<UniqueFd> open_workspaces(const store::ScriptStore& store) {
  UniqueFd root(::open(store.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return io_errno();
  auto dir = open_beneath(root.get(), store::kScriptWorkspacesFolder, O_RDONLY | O_DIRECTORY);
  if (!dir) return io(dir.error());
  return std::move(*dir);
}

// The names in the workspaces folder that begin with "<token>.", in listing order; entries
// that cannot be read, or whose names are not UTF-8, are skipped unless `strict`.
ScriptResult<std::vector<std::string>> copies_of(int workspaces, std::string_view token, bool strict) {
  const std::string prefix = std::string(token) + ".";
  UniqueFd listed(::openat(workspaces, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return io_errno();
  DIR* dir = ::fdopendir(listed.get());
  if (dir == nullptr) return io_errno();
  listed.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, &::closedir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0 && strict) return io_errno();
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    if (name.starts_with(prefix)) names.push_back(std::move(name));
  }
  return names;
}

ScriptResult<void> write_copy(int workspaces, const std::string& name, std::string_view text) {
  auto fd = open_beneath(workspaces, name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return io(fd.error());
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd->get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_errno();
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The copy's bytes, opened as it was written: a link planted under its name is not followed,
// and anything but a regular file (a FIFO would block the caller) is refused.
ScriptResult<std::string> read_copy(int workspaces, const std::string& name) {
  auto opened = open_beneath(workspaces, name, O_RDONLY | O_NONBLOCK);
  if (!opened) return io(opened.error());
  const UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_errno();
  if (!S_ISREG(st.st_mode)) return io(std::make_error_code(std::errc::invalid_argument));
  if (static_cast<std::uint64_t>(st.st_size) > store::kMaxScriptBytes) {
    return std::unexpected(ScriptAssetError::too_large());
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_errno();
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The copy may grow while it is read.
    if (bytes.size() > store::kMaxScriptBytes) return std::unexpected(ScriptAssetError::too_large());
  }
  return bytes;
}

}  // namespace

ScriptResult<ExternalScriptCopy> open_external_script_copy(const store::ScriptStore& store,
                                                           std::string_view reference) {
  auto parsed = store::parse_script_reference(reference);
  if (!parsed) return std::unexpected(parsed.error());
  auto text = store::read_script_asset(store, reference);
  if (!text) return std::unexpected(text.error());
  ExternalScriptCopy copy;
  copy.token = Uuid::new_v4().to_string();
  const std::string name = copy.token + "." + parsed->file_name;
  if (!is_plain_name(name)) return invalid();
  auto workspaces = open_workspaces(store);
  if (!workspaces) return std::unexpected(workspaces.error());
  if (auto ok = write_copy(workspaces->get(), name, *text); !ok) return std::unexpected(ok.error());
  copy.path = store.workspaces_dir() / name;
  return copy;
}

ScriptResult<ReloadedScript> reload_external_script_copy(const store::ScriptStore& store, std::string_view token) {
  if (!is_token(token)) return invalid();
  auto workspaces = open_workspaces(store);
  if (!workspaces) return std::unexpected(workspaces.error());
  auto names = copies_of(workspaces->get(), token, false);
  if (!names) return std::unexpected(names.error());
  if (names->empty()) return invalid();
  const std::string& name = names->front();
  auto bytes = read_copy(workspaces->get(), name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_valid_utf8(*bytes)) return std::unexpected(ScriptAssetError::invalid_utf8());
  std::string file_name = name.substr(token.size() + 1);
  if (file_name.empty()) file_name = std::string(store::kDefaultScriptFileName);
  return ReloadedScript{std::move(*bytes), std::move(file_name)};
}

ScriptResult<void> remove_external_script_copies(const store::ScriptStore& store, std::string_view token) {
  if (!is_token(token)) return invalid();
  auto workspaces = open_workspaces(store);
  if (!workspaces) return std::unexpected(workspaces.error());
  auto names = copies_of(workspaces->get(), token, true);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (::unlinkat(workspaces->get(), name.c_str(), 0) != 0 && errno != ENOENT) return io_errno();
  }
  return {};
}

std::string_view default_script_file_name(std::string_view interpreter) {
  return store::script_file_name_for_interpreter(interpreter);
}

}  // namespace vessamond::ops
