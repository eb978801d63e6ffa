/*
 * Writes a test session's report into the archive of its first round's execution and shows it to
 * the user. Links to the rounds' own reports are gathered first, then the session's events are
 * loaded, and all of it goes to the archive writer in one call. Opening and revealing share one
 * path that rewrites the report from stored data before the shell is asked to show it, so the file
 * on screen reflects the session as just loaded.
 */
#include <filesystem>

#include "vessamond/archive/session_report.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {
namespace fs = std::filesystem;

namespace {

// The report paths of the rounds whose report.html exists under the first round's root.
CommandResult<archive::RoundReportPaths> round_report_paths(const store::WorkspaceStore& store,
                                                            const model::TestSessionSnapshot& session,
                                                            const store::ExecutionArchiveLocation& base) {
  archive::RoundReportPaths paths;
  const fs::path base_dir = store::archive_location_dir(base);
  for (const auto& round : session.rounds) {
    auto location = store::get_execution_archive(store, round.execution.id);
    if (!location) return std::unexpected(command_error_from_store(location.error()));
    // Links are relative to base_dir, so a round with no archive location, or with one under
    // another root, is left out instead of failing the whole report.
    if (!*location || !archive::same_archive_root((*location)->root_path, base.root_path)) continue;
    const fs::path target = store::archive_location_dir(**location) / archive::kReportFileName;
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be examined counts as a missing
    // report, and the round gets no entry.
    if (!fs::is_regular_file(target, ec)) continue;
    if (auto path = archive::relative_report_path(base_dir, target)) paths.emplace(round.id, std::move(*path));
  }
  return paths;
}

}  // namespace

CommandResult<void> write_session_report(const store::WorkspaceStore& store,
                                         const model::TestSessionSnapshot& session) {
  // front() below needs a round, so an empty session is refused before any store read.
  if (session.rounds.empty()) return std::unexpected(command_error_new("test_session", "测试会话没有初测轮次", false));
  const Uuid& first = session.rounds.front().execution.id;
  auto base = store::get_execution_archive(store, first);
  if (!base) return std::unexpected(command_error_from_store(base.error()));
  // The first round hosts the session report, so its missing location is an error, while a later
  // round without one is merely skipped.
  if (!*base) return std::unexpected(command_error_new("archive_location", "初测轮次没有证据目录定位", false));
  auto paths = round_report_paths(store, session, **base);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto archive = resolve_execution_archive(store, first);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto events = store::load_session_events(store, session.id);
  if (!events) return std::unexpected(command_error_from_store(events.error()));
  if (auto written = archive::write_session_report_files(*archive, first, session, *events, *paths); !written)
    return std::unexpected(command_error_from_archive(written.error()));
  return {};
}

namespace {

CommandResult<void> show_session_report(const Uuid& session_id, AppState& state, AppHandle& shell, bool reveal) {
  auto session = store::load_stored_test_session(state.store, session_id);
  if (!session) return std::unexpected(command_error_from_store(session.error()));
  if (!*session) return std::unexpected(command_error_new("test_session", "找不到测试会话", false));
  // This has to come before front() below: it refuses a session without rounds, and it writes the
  // file that is then shown.
  if (auto written = write_session_report(state.store, **session); !written) return written;
  const Uuid& first = (*session)->rounds.front().execution.id;
  auto archive = resolve_execution_archive(state.store, first);
  if (!archive) return std::unexpected(std::move(archive.error()));
  const fs::path target = archive::session_report_path(*archive, first);
  auto done = reveal ? shell.opener().reveal_item(target) : shell.opener().open_path(target);
  if (!done) return std::unexpected(command_error_with_message("report", std::move(done.error()), true));
  return {};
}

}  // namespace

CommandResult<void> open_test_session_report(const Uuid& session_id, AppState& state, AppHandle& shell) {
  return show_session_report(session_id, state, shell, false);
}

CommandResult<void> reveal_test_session_archive(const Uuid& session_id, AppState& state, AppHandle& shell) {
  return show_session_report(session_id, state, shell, true);
}

}  // namespace vessamond::desktop
