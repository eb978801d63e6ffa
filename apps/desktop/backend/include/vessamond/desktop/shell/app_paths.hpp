#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vessamond::desktop {

// The per-user application-data folder: $XDG_DATA_HOME (else ~/.local/share) followed by
// the application identifier. Relative XDG_DATA_HOME values are ignored, as the base
// directory rules ask.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier);

// The per-user cache folder: $XDG_CACHE_HOME (else ~/.cache) followed by the identifier.
std::expected<std::filesystem::path, std::string> resolve_app_cache_dir(std::string_view identifier);

// Where the web view keeps its data (local storage of the pages) and its cache.
inline constexpr std::string_view kWebViewDataFolder = "webview";
struct WebDataFolders {
  std::filesystem::path data;   // the application-data folder's "webview"
  std::filesystem::path cache;  // the application's cache folder
};
std::expected<WebDataFolders, std::string> resolve_web_data_folders(std::string_view identifier);

}  // namespace vessamond::desktop
