/*
 * Reads and sets the archive root, the folder chosen for evidence, and looks up the archive of a
 * single execution. A new root is created, resolved and tried out before it is saved, so a refused
 * choice leaves the stored one as it was.
 */
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/store/archive_settings.hpp"

namespace vessamond::desktop {
namespace fs = std::filesystem;

CommandResult<archive::ExecutionArchive> resolve_execution_archive(const store::WorkspaceStore& store,
                                                                   const Uuid& execution_id) {
  auto loaded = archive::load_execution_archive(store, execution_id);
  if (!loaded) return std::unexpected(command_error_from_store(loaded.error()));
  // Two layers are unwrapped: the outer one fails on a store error, and the inner one is empty
  // when no archive was found for the execution, which gets an error of its own.
  if (!*loaded) return std::unexpected(command_error_new("archive_location", kArchiveLocationMissing, false));
  return std::move(**loaded);
}

// Only an unreadable row is passed over, and it is noted in damaged if the caller gave a list;
// other store errors are returned.
CommandResult<archive::ArchiveSettingsView> read_archive_settings(AppState& state, store::SkippedRows* damaged) {
  auto stored = store::get_archive_root(state.store);
  if (!stored && store::row_is_unreadable(stored.error())) {
    // Read as never chosen: the page asks for the root again, and saving it replaces the row.
    if (damaged != nullptr) damaged->push_back({.id = "root_path", .version = std::nullopt, .error = stored.error()});
    return archive::archive_settings_view(std::nullopt);
  }
  if (!stored) return std::unexpected(command_error_from_store(stored.error()));
  return archive::archive_settings_view(std::move(*stored));
}

CommandResult<archive::ArchiveSettingsView> get_archive_settings(AppState& state) {
  return read_archive_settings(state, nullptr);
}

CommandResult<archive::ArchiveSettingsView> set_archive_root(const std::string& root_path, AppState& state) {
  const auto refuse = [](std::string message, bool retryable) {
    return std::unexpected(command_error_with_message("archive_settings", std::move(message), retryable));
  };
  // Trimmed first, so that stray blanks around a pasted path do not make it look relative. A
  // relative path would depend on the working directory.
  const fs::path root(std::string(trim_white_space(root_path)));
  if (root.empty() || !root.is_absolute()) return refuse("请选择一个有效的绝对目录", false);

  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return refuse(fmt::format("无法创建证据目录：{}", ec.message()), true);
  if (!fs::is_directory(root, ec)) return refuse("所选路径不是文件夹", false);
  // Has to follow the creation, since canonical fails on a path that does not exist. It resolves
  // links and dot parts, so the saved root is the real folder.
  const fs::path canonical = fs::canonical(root, ec);
  if (ec) return refuse(fmt::format("无法读取证据目录：{}", ec.message()), true);
  if (auto usable = archive::verify_archive_root(canonical); !usable)
    return refuse(fmt::format("所选目录不可写：{}", usable.error().message()), true);

  if (auto saved = store::save_archive_root(state.store, canonical, now_rfc3339()); !saved)
    return std::unexpected(command_error_from_store(saved.error()));
  // Read back from the store, so the reply shows what was saved.
  return get_archive_settings(state);
}

}  // namespace vessamond::desktop
