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

}  // namespace vessamond::desktop
