#pragma once

// Device file queries and the device-log export helpers, exposed for their callers and tests.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/adb/client.hpp"
#include "vessamond/adb/runner.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::ops {

// Device files below `directories` (or the directories themselves when they are files) whose
// names match one of `patterns`; sorted, without duplicates. Unlistable directories are skipped.
adb::AdbTask<std::vector<std::string>> list_matching_device_files(adb::AdbClient client, std::string serial,
                                                                  std::vector<std::string> directories,
                                                                  std::vector<std::string> patterns);

// Whether `document` is, or holds at any depth, an object matching `expected`.
bool json_contains_object(const json::Value& document, const model::RuntimeValueMap& expected);
bool json_value_matches(const model::RuntimeValue& expected, const json::Value& value);

enum class LogPlatform { Mtk, Unisoc, Unknown };

std::string_view log_platform_text(LogPlatform platform) noexcept;
// The vendor log folder of the platform; empty for unknown.
std::string_view log_platform_directory(LogPlatform platform) noexcept;

bool is_unisoc_platform_text(std::string_view text);
// The platform named by the lower-cased text of the five chip properties, if any.
std::optional<LogPlatform> log_platform_from_text(std::string_view text);
// Five properties, then (when they say nothing) which vendor log folder exists.
adb::AdbTask<LogPlatform> detect_log_platform(adb::AdbClient client, std::string serial);

struct ExportedFile {
  std::string relative_path;  // from the archive folder, "/"-separated
  std::string sha256;
  std::uint64_t byte_size = 0;
  bool operator==(const ExportedFile&) const = default;
};

// Every regular file below `export_dir`, sorted by relative path. Symbolic links are neither
// followed nor listed; a file whose canonical path is outside `archive_dir` is refused.
std::expected<std::vector<ExportedFile>, std::string> list_exported_files(const std::filesystem::path& export_dir,
                                                                          const std::filesystem::path& archive_dir);

}  // namespace vessamond::ops
