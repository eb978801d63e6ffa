#pragma once

// The archive root setting: the write test of a root and the view the front end reads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vessamond/archive/error.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::archive {

inline constexpr std::string_view kProbePrefix = ".vessamond-write-test-";
inline constexpr std::string_view kProbeContent = "Vessamond archive path verification";
inline constexpr const char* kRootMissing = "目录不存在或存储设备未连接";
inline constexpr const char* kProbeMismatch = "写入后的内容校验失败";

// A root is usable when a probe file (kProbePrefix and a new UUID) can be written in it, read
// back unchanged and deleted. Fails with not-found kRootMissing when the folder is not an
// existing folder, the write or read error, other kProbeMismatch, or the deletion's error.
// Leaves no probe behind unless the deletion itself fails twice.
IoResult<void> verify_archive_root(const std::filesystem::path& folder);

// {"configured", "root_path"}: configured only when a root is stored and passed the test just
// now; root_path is the stored root even when it failed, null when none is stored.
struct ArchiveSettingsView {
  bool configured = false;
  std::optional<std::string> root_path;

  bool operator==(const ArchiveSettingsView&) const = default;
};

VESSAMOND_JSON_DECLARE(ArchiveSettingsView);

// The view of a stored root (or none), testing it now.
ArchiveSettingsView archive_settings_view(std::optional<std::string> stored_root);

}  // namespace vessamond::archive
