/*
 * Works out the per-user data and cache folders from the environment, with the home folder as
 * fallback. The results are paths only: nothing is created or checked on disk.
 */
#include "vessamond/desktop/shell/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace vessamond::desktop {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // A relative value counts as unset, so the result never depends on the working directory.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  // The password database is asked only when HOME gives no absolute path.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier) {
  // With XDG_DATA_HOME=/data the identifier "app" gives /data/app; with only HOME=/home/u it gives
  // /home/u/.local/share/app. The identifier must be relative, since an absolute right-hand side
  // of "/" replaces the whole path.
  if (auto data_home = absolute_env("XDG_DATA_HOME")) return *data_home / identifier;
  if (auto home = home_dir()) return *home / ".local" / "share" / identifier;
  return std::unexpected(std::string("unknown path: the user's data folder cannot be determined"));
}

std::expected<std::filesystem::path, std::string> resolve_app_cache_dir(std::string_view identifier) {
  if (auto cache_home = absolute_env("XDG_CACHE_HOME")) return *cache_home / identifier;
  if (auto home = home_dir()) return *home / ".cache" / identifier;
  return std::unexpected(std::string("unknown path: the user's cache folder cannot be determined"));
}

std::expected<WebDataFolders, std::string> resolve_web_data_folders(std::string_view identifier) {
  auto data = resolve_app_data_dir(identifier);
  if (!data) return std::unexpected(std::move(data.error()));
  auto cache = resolve_app_cache_dir(identifier);
  if (!cache) return std::unexpected(std::move(cache.error()));
  return WebDataFolders{*data / kWebViewDataFolder, std::move(*cache)};
}

}  // namespace vessamond::desktop
