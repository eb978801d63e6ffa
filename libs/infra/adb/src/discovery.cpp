/*
 * Finds adb programs on the local machine and picks one to use. Places come from the SDK
 * variables, PATH and the home folder; they are made absolute, reduced to existing files and freed
 * of duplicates. Each remaining path is then run with "version", one after another. Those that
 * answer become candidates and the others become error lines, and the first candidate is selected,
 * so the order of the search is the order of preference.
 */
#include "vessamond/adb/discovery.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "lines.hpp"
#include "vessamond/adb/client.hpp"
#include "vessamond/adb/runner.hpp"
#include "vessamond/base/process.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"

namespace vessamond::adb {
namespace {

constexpr AdbDuration kVersionTimeout = AdbDuration::seconds(3);

std::optional<std::string> env_value(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no size to suggest, and 16384 bytes are used then.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error code but a null found, so both are tested. pw_dir points
  // into the local buffer and must be copied before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error_code overload an unreadable or absent path counts as "no" instead of throwing.
  // Symbolic links are followed, so a link to a regular file passes.
  return std::filesystem::is_regular_file(path, ec);
}

// The path made absolute against the current folder, without its "." elements; none when the
// current folder is unknown.
std::optional<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  std::filesystem::path out;
  // In /work, "./bin/adb" becomes "/work/bin/adb". Elements of ".." are kept, and links are not
  // resolved.
  for (const auto& part : full) {
    if (part != ".") out /= part;
  }
  return out;
}

// Probes one candidate; the error text when it does not answer.
boost::asio::awaitable<std::expected<AdbCandidate, AdbError>> probe(std::filesystem::path path) {
  // The path is tested again here because the file may have gone since the candidates were
  // gathered.
  if (!names_regular_file(path)) co_return std::unexpected(AdbError::not_executable(display_path(path)));
  ProcessCommand command = new_adb_command(path);
  command.args = detail::args("version");
  command.timeout = kVersionTimeout.as_chrono();
  auto result = co_await run_process(std::move(command));
  if (!result) co_return std::unexpected(adb_error_from_process(result.error(), kVersionTimeout));
  if (result->exit_code != 0) {
    const std::string text = utf8_lossy(result->err.bytes);
    co_return std::unexpected(AdbError::command_failed(adb_exit_code(*result), std::string(trim_white_space(text))));
  }
  co_return AdbCandidate{display_path(path), adb_version_summary(utf8_lossy(result->out.bytes))};
}

}  // namespace

AdbEnvironment AdbEnvironment::from_process() {
  AdbEnvironment env;
  env.android_home = env_value("ANDROID_HOME");
  env.android_sdk_root = env_value("ANDROID_SDK_ROOT");
  env.path = env_value("PATH");
  env.home = env_value("HOME");
  // An empty HOME is treated like an unset one, and the user database is asked instead.
  if (!env.home || env.home->empty()) env.home = home_from_passwd();
  return env;
}

// The order is ANDROID_HOME, ANDROID_SDK_ROOT, the PATH entries from left to right, then the
// default SDK folder under the home folder. Unset or empty values add no place.
std::vector<std::filesystem::path> adb_candidate_paths(const AdbEnvironment& env) {
  std::vector<std::filesystem::path> places;
  auto sdk = [&places](const std::optional<std::string>& root) {
    if (root && !root->empty()) {
      places.push_back(std::filesystem::path(*root) / "platform-tools" / "adb");
    }
  };
  sdk(env.android_home);
  sdk(env.android_sdk_root);
  if (env.path) {
    std::string_view rest = *env.path;
    while (true) {
      auto colon = rest.find(':');
      // "/a::/b" gives "/a/adb" and "/b/adb": the empty middle entry is skipped. On the last entry
      // colon is npos, substr takes all that is left, and the loop ends after handling it.
      std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) places.push_back(std::filesystem::path(entry) / "adb");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (env.home && !env.home->empty()) {
    places.push_back(std::filesystem::path(*env.home) / "Android/Sdk/platform-tools" / "adb");
  }

  std::vector<std::filesystem::path> kept;
  for (auto& found : places) {
    // A relative entry (".", "bin") names a folder of the current one, and the program may
    // later start in another folder: keep it absolute.
    auto place = absolute_path(found);
    if (!place || !names_regular_file(*place)) continue;
    // path equality compares element by element, so "a//b" equals "a/b".
    bool seen = false;
    // The earlier place stays and the later one is dropped, so a duplicate never changes the
    // preference. The comparison is by name only: two links to one program both remain.
    for (const auto& k : kept) seen = seen || k == *place;
    if (!seen) kept.push_back(std::move(*place));
  }
  return kept;
}

std::string adb_version_summary(std::string_view stdout_text) {
  auto lines = detail::split_lines(stdout_text);
  std::string summary;
  // At most the first three lines are joined, with a middle dot between them; empty output gives
  // an empty summary.
  for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
    if (i > 0) summary += " \u00b7 ";
    summary += lines[i];
  }
  return summary;
}

// Probes run in sequence, so slow candidates add up, each limited by kVersionTimeout. A failure is
// recorded under its path and the next candidate is still tried.
boost::asio::awaitable<AdbDiscovery> discover_adb(AdbEnvironment env) {
  AdbDiscovery discovery;
  for (const auto& path : adb_candidate_paths(env)) {
    auto answer = co_await probe(path);
    if (answer) {
      discovery.candidates.push_back(std::move(*answer));
    } else {
      discovery.errors.push_back(display_path(path) + ": " + answer.error().message());
    }
  }
  // With no candidate, selected is left as it was constructed, and the errors list tells why any
  // paths that were tried failed.
  if (!discovery.candidates.empty()) discovery.selected = discovery.candidates.front();
  co_return discovery;
}

boost::asio::awaitable<AdbDiscovery> discover_adb() {
  AdbEnvironment env = AdbEnvironment::from_process();
  co_return co_await discover_adb(std::move(env));
}

}  // namespace vessamond::adb
