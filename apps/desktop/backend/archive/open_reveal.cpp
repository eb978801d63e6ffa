/*
 * Shows execution reports and the export folder through the system's opener. Opening and revealing
 * a report share one path: find the execution, resolve its archive, check that the report file is
 * there, then hand it over. The export folder is worked out from the stored archive root instead.
 */
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/executions.hpp"

namespace vessamond::desktop {
namespace fs = std::filesystem;

namespace {

enum class Action { Open, Reveal };

// Failures of the opener are reported as retryable, under the error code the caller passes in.
CommandResult<void> hand_to_opener(SystemOpener& opener, const fs::path& target, Action action, std::string_view code) {
  auto done = action == Action::Open ? opener.open_path(target) : opener.reveal_item(target);
  if (!done) return std::unexpected(command_error_with_message(code, std::move(done.error()), true));
  return {};
}

// The execution is looked up before its archive, so an unknown id is reported as a missing
// execution and not as a missing archive location.
CommandResult<void> show_execution_report(const store::WorkspaceStore& store, SystemOpener& opener,
                                          const Uuid& execution_id, Action action) {
  auto execution = store::load_stored_execution(store, execution_id);
  if (!execution) return std::unexpected(command_error_from_store(execution.error()));
  if (!*execution) return std::unexpected(command_error_new("execution", kExecutionMissing, false));
  auto archive = resolve_execution_archive(store, execution_id);
  if (!archive) return std::unexpected(std::move(archive.error()));

  const fs::path target = archive::execution_report_path(*archive, execution_id);
  std::error_code ec;
  // The file is tested before the opener sees it, so a deleted report or an unplugged disk gives a
  // message naming the folder to restore. With ec given, the test does not throw.
  if (!fs::is_regular_file(target, ec)) {
    const std::string folder = archive::execution_archive_dir(*archive, execution_id).string();
    std::string message = action == Action::Open
                              ? fmt::format("测试报告不可用：{}。请恢复该目录或检查存储设备", folder)
                              : fmt::format("测试归档不可用：{}。请恢复该目录或检查存储设备", folder);
    return std::unexpected(command_error_with_message("report", std::move(message), true));
  }
  return hand_to_opener(opener, target, action, "report");
}

}  // namespace

CommandResult<void> open_execution_report(const Uuid& execution_id, AppState& state, AppHandle& shell) {
  return show_execution_report(state.store, shell.opener(), execution_id, Action::Open);
}

CommandResult<void> reveal_execution_archive(const Uuid& execution_id, AppState& state, AppHandle& shell) {
  return show_execution_report(state.store, shell.opener(), execution_id, Action::Reveal);
}

// Needs a chosen root; unlike reading the settings, an unreadable row is an error here.
CommandResult<void> open_export_directory(AppState& state, AppHandle& shell) {
  auto stored = store::get_archive_root(state.store);
  if (!stored) return std::unexpected(command_error_from_store(stored.error()));
  if (!*stored)
    return std::unexpected(command_error_new("archive_settings_required", "请先选择证据目录，再打开导出目录", false));
  const fs::path root(**stored);
  // Has to come before create_directories, which also makes missing parents and could otherwise
  // build a new root where a disconnected disk belongs.
  if (!archive::verify_archive_root(root))
    return std::unexpected(command_error_with_message(
        "archive_root_unavailable", fmt::format("证据目录不可用：{}。请连接磁盘或重新选择目录", **stored), true));

  const fs::path exports = root / "exports";
  std::error_code ec;
  // An existing folder is no error, so exports is made at first use and simply opened afterwards.
  fs::create_directories(exports, ec);
  if (ec) return std::unexpected(command_error_with_message("export", ec.message(), true));
  return hand_to_opener(shell.opener(), exports, Action::Open, "export");
}

}  // namespace vessamond::desktop
