/*
 * Tests a folder as archive root by using it, and gives the stored setting a JSON form. The test
 * writes a uniquely named probe file, reads it back, compares the content and deletes it; the
 * settings view runs this test whenever a root is stored, so its configured flag tells whether the
 * folder works now.
 */
#include "vessamond/archive/archive_root.hpp"

#include <unistd.h>

#include "vessamond/archive/files.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/result.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::archive {
namespace fs = std::filesystem;

constexpr auto json_descriptor(json::tag<ArchiveSettingsView>) {
  using R = ArchiveSettingsView;
  return json::record<R>("ArchiveSettingsView", json::required("configured", &R::configured),
                         json::optional("root_path", &R::root_path));
}

VESSAMOND_JSON_DEFINE(ArchiveSettingsView);

IoResult<void> verify_archive_root(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(IoError::not_found(kRootMissing));
  const fs::path probe = folder / (std::string(kProbePrefix) + Uuid::new_v4().to_string());
  const auto discard = [&] { ::unlink(probe.c_str()); };

  if (auto written = write_bytes_to_path(probe, kProbeContent); !written) {
    discard();
    return written;
  }
  auto read = read_file(probe);
  if (!read) {
    discard();
    return std::unexpected(IoError::from_code(read.error()));
  }
  if (*read != kProbeContent) {
    discard();
    return std::unexpected(IoError::other(kProbeMismatch));
  }
  if (::unlink(probe.c_str()) != 0) {
    // Saved before discard, whose own unlink may overwrite errno.
    const std::error_code code = errno_code();
    discard();
    return std::unexpected(IoError::from_code(code));
  }
  return {};
}

ArchiveSettingsView archive_settings_view(std::optional<std::string> stored_root) {
  ArchiveSettingsView view;
  if (!stored_root) return view;
  // Must come before the move, which takes the text out of stored_root. A root that fails the test
  // keeps root_path with configured false, unlike one never stored.
  view.configured = verify_archive_root(*stored_root).has_value();
  view.root_path = std::move(stored_root);
  return view;
}

}  // namespace vessamond::archive
