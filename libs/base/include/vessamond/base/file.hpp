#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vessamond {

// Writes to a temporary file in the target's folder, syncs it, renames it over the target and
// syncs the folder. On failure the target is untouched and the temporary file is removed.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// fsync of a folder (an empty path is the current one) or of a file, so that renames and
// writes in it survive a crash. File systems that cannot sync it (EINVAL, EROFS) succeed.
std::error_code sync_folder(const std::filesystem::path& folder);
std::error_code sync_file(const std::filesystem::path& file);

}  // namespace vessamond
