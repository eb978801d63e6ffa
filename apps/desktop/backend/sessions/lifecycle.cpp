#include "vessamond/desktop/sessions/lifecycle.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/archive/folder_removal.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/skipped_rows.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

namespace {

using model::TestSessionStatus;

CommandResult<model::TestSessionSnapshot> load_checked(const store::WorkspaceStore& store, const Uuid& session_id,
                                                       std::uint64_t expected_revision) {
  auto loaded = command_result_from_store(store::load_stored_test_session(store, session_id));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::unexpected(command_error_new("test_session", kTestSessionMissing, false));
  if ((*loaded)->revision != expected_revision) {
    return std::unexpected(command_error_new("session_stale", kSessionStale, false));
  }
  return std::move(**loaded);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace

CommandResult<model::TestSessionSnapshot> close_test_session(const Uuid& session_id, std::uint64_t expected_revision,
                                                             const std::optional<std::string>& operator_name,
                                                             AppState& state) {
  auto stored = load_checked(state.store, session_id, expected_revision);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (stored->status != TestSessionStatus::Paused && stored->status != TestSessionStatus::RecoveryRequired) {
    return std::unexpected(command_error_new("session_not_closable", "只有已暂停或等待恢复的会话可以结束", false));
  }
  if (stored->rounds.empty())
    return std::unexpected(command_error_new("test_session", "测试会话没有可结束的轮次", false));
  const auto& last = stored->rounds.back();
  auto runtime = command_result_from_store(store::load_stored_execution_runtime(state.store, last.execution.id));
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  model::ExecutionSnapshot execution = *runtime ? std::move(**runtime) : last.execution;
  execution.status = model::ExecutionStatus::Cancelled;
  execution.pending_manual_task.reset();
  execution.conclusion.reset();
  const std::uint64_t expected_sequence = execution.sequence;
  execution.sequence += 1;
  execution.updated_at = now_rfc3339();
  if (auto archive = resolve_execution_archive(state.store, execution.id); !archive) {
    return std::unexpected(std::move(archive.error()));
  }
  const auto public_view = archive::build_execution_result_view(execution);
  auto session = command_result_from_store(load_session_of_execution(state.store, public_view));
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return std::unexpected(command_error_new("test_session", kSessionStateUnavailable, true));
  model::TestSessionSnapshot& updated = **session;
  if (operator_name) updated.operator_name = operator_name;
  updated.revision += 1;
  updated.updated_at = now_rfc3339();
  const store::SessionEventDraft event{"session_closed_incomplete", last.id, operator_name, {}, now_rfc3339()};
  const model::ExecutionSnapshot kept = ended_runtime_form(execution, public_view);
  auto saved = command_result_from_store(store::save_session_close(
      state.store, public_view, &kept, updated, event, expected_sequence, updated.updated_at, true, expected_revision));
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) {
    auto again = load_checked(state.store, session_id, expected_revision);
    if (!again) return std::unexpected(std::move(again.error()));
    return std::unexpected(command_error_new("execution_stale", "执行状态已变化，请刷新后重试", false));
  }
  spawn_report_retry_task(state.runtime.blocking, state.store, execution.id, kSessionClosedReportPrefix);
  return std::move(updated);
}

CommandResult<model::TestSessionSnapshot> archive_test_session(const Uuid& session_id, std::uint64_t expected_revision,
                                                               bool archived, AppState& state) {
  auto session = load_checked(state.store, session_id, expected_revision);
  if (!session) return std::unexpected(std::move(session.error()));
  if (session->status != TestSessionStatus::Completed && session->status != TestSessionStatus::ClosedIncomplete) {
    return std::unexpected(command_error_new("session_not_archivable", "进行中的测试会话不能归档", false));
  }
  const std::string now = now_rfc3339();
  session->archived_at = archived ? std::optional<std::string>(now) : std::nullopt;
  session->revision = expected_revision + 1;
  session->updated_at = now;
  const store::SessionEventDraft event{
      archived ? "session_archived" : "session_unarchived", std::nullopt, session->operator_name, {}, now};
  auto saved =
      command_result_from_store(store::save_session_event_claimed(state.store, *session, event, expected_revision));
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(command_error_new("session_stale", kSessionStale, false));
  spawn_session_report_refresh(state, *session);
  return std::move(*session);
}

namespace {

// Whether a delete needs each execution's location row: the ordinary delete does, a damaged
// record goes without one.
enum class Location { Required, Optional };

// Newest first; a rename that fails is passed over.
void put_back(std::vector<archive::StagedFolder>& staged) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) it->put_back();
}

CommandError kept_folders_error(const std::vector<archive::KeptFolder>& kept) {
  std::string listed;
  for (const auto& folder : kept) {
    if (!listed.empty()) listed += "；";
    listed += fmt::format("{}（{}）", folder.folder, folder.reason);
  }
  return command_error_with_message("archive_folder_kept", fmt::format("记录已删除，但未删除以下证据目录：{}", listed),
                                    false);
}

// The UUID whose own text (lower case, with hyphens) the key is, or none: rows under any other
// key are reached as they are stored.
std::optional<Uuid> own_uuid(std::string_view key) {
  auto parsed = parse_uuid(key);
  if (!parsed || parsed->to_string() != key) return std::nullopt;
  return *parsed;
}

// Moves aside the folder of an execution stored under a key that is no UUID's own text, when it
// can be told to be that execution's: the folder its location row names, below the archive root
// now set (`root`), named for the id the key spells while no row has that id as its own (then no
// run writes there); stage_execution_folder checks the rest. Any other folder that is there stays
// and goes into `kept`.
CommandResult<void> stage_stored_folder(AppState& state, const std::optional<std::string>& root,
                                        const store::StoredExecutionRows& execution,
                                        std::vector<archive::StagedFolder>& staged,
                                        std::vector<archive::KeptFolder>& kept) {
  if (!execution.archive) return {};
  const store::StoredArchiveRow& row = *execution.archive;
  const auto keep = [&](std::string reason) {
    std::error_code failed;
    const auto folder = std::filesystem::path(row.root_path) / row.relative_path;
    if (std::filesystem::symlink_status(folder, failed).type() != std::filesystem::file_type::not_found)
      kept.push_back({path_text(folder), std::move(reason)});
    return CommandResult<void>();
  };
  const auto id = parse_uuid(execution.key);
  if (!id) return keep("执行记录的标识不是 UUID，无法确认这是它的证据目录");
  const bool other = VESSAMOND_TRY(command_result_from_store(store::execution_row_exists(state.store, *id)));
  if (other) return keep("另一条执行记录使用同一标识");
  if (!root || row.root_path != *root) return keep("不在当前证据目录下");
  auto stage =
      archive::stage_execution_folder(row.root_path, row.relative_path, *id, archive::deletion_staging_name(*id, *id));
  if (!stage) {
    return std::unexpected(command_error_with_message(
        "session_delete_staging", fmt::format("无法暂存待删除的证据目录：{}", stage.error().message()), true));
  }
  if (stage->kept) kept.push_back(std::move(*stage->kept));
  if (stage->staged) staged.push_back(std::move(*stage->staged));
  return {};
}

// Removes the staged folders once the rows are gone; then names the folders kept.
CommandResult<void> remove_staged(std::vector<archive::StagedFolder>& staged,
                                  const std::vector<archive::KeptFolder>& kept) {
  for (auto& entry : staged) {
    if (const std::error_code failed = entry.remove()) {
      return std::unexpected(command_error_with_message("session_delete_cleanup",
                                                        fmt::format("会话记录已删除，但暂存证据目录 {} 清理失败：{}",
                                                                    path_text(entry.staging_path()), failed.message()),
                                                        true));
    }
  }
  if (!kept.empty()) return std::unexpected(kept_folders_error(kept));
  return {};
}

// Tells the drivers of deleted executions to stop; their writes are refused from now on.
void cancel_runs(AppState& state, const std::vector<Uuid>& execution_ids) {
  auto flags = state.run.execution_cancel_flags.lock();
  if (!flags) return;
  for (const Uuid& id : execution_ids) {
    if (auto found = (*flags)->find(id); found != (*flags)->end()) found->second->store(true);
  }
}

// The rows of the session (of its revision `expected_revision`, when given) or of the one
// execution; an error when there is nothing to delete or the session changed.
CommandResult<void> delete_rows(AppState& state, const std::optional<Uuid>& session_id,
                                std::optional<std::uint64_t> expected_revision,
                                const std::vector<Uuid>& execution_ids) {
  if (!session_id) {
    auto deleted = command_result_from_store(store::delete_execution_row(state.store, execution_ids.front()));
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    if (!*deleted) return std::unexpected(command_error_new("execution", "找不到执行记录", false));
    return {};
  }
  auto deleted =
      command_result_from_store(store::delete_session_rows(state.store, *session_id, expected_revision, execution_ids));
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (*deleted == store::SessionDelete::Stale)
    return std::unexpected(command_error_new("session_stale", kSessionStale, false));
  return {};
}

// Closes the executions' folders to writers, moves them aside, deletes the rows, then removes
// the folders; a failure before the rows are gone (a session of another revision than the one
// the caller read) puts every staged folder back and lets the writers go on. A folder that
// fails a check of the removal stays where it is, the rows still go, and the answer names it.
// Without a session, one execution.
CommandResult<void> delete_with_folders(AppState& state, const std::optional<Uuid>& session_id,
                                        std::optional<std::uint64_t> expected_revision,
                                        const std::vector<Uuid>& execution_ids, Location location,
                                        const std::vector<store::StoredExecutionRows>& others = {}) {
  // Report jobs and evidence writes of these executions finish the write they are in and wait;
  // once the rows are gone, each is refused, so none makes a folder again.
  store::FolderFence::Closed writers_held = state.store.folder_fence->close(execution_ids);
  std::vector<archive::StagedFolder> staged;
  std::vector<archive::KeptFolder> kept;
  for (const Uuid& id : execution_ids) {
    auto row = command_result_from_store(store::read_execution_archive_row(state.store, id));
    if (row && !*row && location == Location::Required) {
      row = std::unexpected(command_error_new("archive_location", kArchiveLocationMissing, false));
    }
    if (!row) {
      put_back(staged);
      return std::unexpected(std::move(row.error()));
    }
    if (!*row) continue;
    const std::string staging_name = archive::deletion_staging_name(session_id.value_or(id), id);
    auto stage = archive::stage_execution_folder((*row)->root_path, (*row)->relative_path, id, staging_name);
    if (!stage) {
      put_back(staged);
      const std::filesystem::path folder = std::filesystem::path((*row)->root_path) / (*row)->relative_path;
      const std::string message =
          stage.error() == std::errc::file_exists
              ? fmt::format("删除暂存目录已存在：{}", path_text(folder.parent_path() / staging_name))
              : fmt::format("无法暂存待删除的证据目录：{}", stage.error().message());
      return std::unexpected(command_error_with_message("session_delete_staging", message, true));
    }
    if (stage->kept) kept.push_back(std::move(*stage->kept));
    if (stage->staged) staged.push_back(std::move(*stage->staged));
  }
  // Rounds whose execution is stored under another key go with the session too.
  if (!others.empty()) {
    auto root = command_result_from_store(store::get_archive_root(state.store));
    for (const store::StoredExecutionRows& other : others) {
      auto done = root ? stage_stored_folder(state, *root, other, staged, kept)
                       : CommandResult<void>(std::unexpected(root.error()));
      if (!done) {
        put_back(staged);
        return done;
      }
    }
  }
  if (auto deleted = delete_rows(state, session_id, expected_revision, execution_ids); !deleted) {
    put_back(staged);
    return deleted;
  }
  writers_held.deleted();
  cancel_runs(state, execution_ids);
  return remove_staged(staged, kept);
}

CommandError record_readable() {
  return command_error_new("record_readable", "该记录可以读取，请在它所在的页面删除", false);
}

}  // namespace

CommandResult<void> delete_test_session(const Uuid& session_id, std::uint64_t expected_revision, AppState& state) {
  auto session = load_checked(state.store, session_id, expected_revision);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!session->archived_at) {
    return std::unexpected(command_error_new("session_delete_requires_archive", "永久删除前必须先归档测试会话", false));
  }
  std::vector<Uuid> execution_ids;
  for (const auto& round : session->rounds) execution_ids.push_back(round.execution.id);
  return delete_with_folders(state, session_id, expected_revision, execution_ids, Location::Required);
}

CommandResult<void> delete_damaged_test_session(const Uuid& session_id, AppState& state) {
  auto loaded = store::load_stored_test_session(state.store, session_id);
  if (loaded && *loaded) return std::unexpected(record_readable());
  if (!loaded && !store::row_is_unreadable(loaded.error()))
    return std::unexpected(command_error_from_store(loaded.error()));
  auto execution_ids = command_result_from_store(store::session_round_execution_ids(state.store, session_id));
  if (!execution_ids) return std::unexpected(std::move(execution_ids.error()));
  // Rounds whose session row is gone are as damaged as a session row that cannot be read.
  if (loaded && execution_ids->empty())
    return std::unexpected(command_error_new("test_session", kTestSessionMissing, false));
  auto stored = command_result_from_store(store::session_executions_stored_under(state.store, session_id.to_string()));
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::erase_if(*stored,
                [](const store::StoredExecutionRows& execution) { return own_uuid(execution.key).has_value(); });
  return delete_with_folders(state, session_id, std::nullopt, *execution_ids, Location::Optional, *stored);
}

CommandResult<void> delete_damaged_execution(const Uuid& execution_id, AppState& state) {
  // A round's execution is read with its session: the session that cannot be read goes whole.
  auto session = command_result_from_store(store::find_session_of_execution(state.store, execution_id));
  if (!session) return std::unexpected(std::move(session.error()));
  if (*session) return delete_damaged_test_session(**session, state);
  {
    auto conn = command_result_from_store(store::open_store_connection(state.store));
    if (!conn) return std::unexpected(std::move(conn.error()));
    store::SkippedRows skipped;
    auto listed = command_result_from_store(store::load_listed_executions(*conn, {execution_id.to_string()}, &skipped));
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (!listed->empty()) return std::unexpected(record_readable());
  }
  return delete_with_folders(state, std::nullopt, std::nullopt, {execution_id}, Location::Optional);
}

namespace {

// Deletes rows stored under a key that is no UUID's own text (`remove`, in one transaction) with
// the executions' folders stage_stored_folder can tell are theirs.
CommandResult<void> delete_stored_under(AppState& state, const std::vector<store::StoredExecutionRows>& executions,
                                        const std::function<store::StoreResult<bool>()>& remove, CommandError missing) {
  auto root = command_result_from_store(store::get_archive_root(state.store));
  if (!root) return std::unexpected(std::move(root.error()));
  std::vector<archive::StagedFolder> staged;
  std::vector<archive::KeptFolder> kept;
  for (const store::StoredExecutionRows& execution : executions) {
    if (auto done = stage_stored_folder(state, *root, execution, staged, kept); !done) {
      put_back(staged);
      return done;
    }
  }
  auto deleted = command_result_from_store(remove());
  if (!deleted || !*deleted) {
    put_back(staged);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return std::unexpected(std::move(missing));
  }
  return remove_staged(staged, kept);
}

}  // namespace

CommandResult<void> delete_damaged_test_session_stored_under(const std::string& key, AppState& state) {
  if (const auto id = own_uuid(key)) return delete_damaged_test_session(*id, state);
  auto executions = command_result_from_store(store::session_executions_stored_under(state.store, key));
  if (!executions) return std::unexpected(std::move(executions.error()));
  return delete_stored_under(
      state, *executions, [&] { return store::delete_session_rows_stored_under(state.store, key); },
      command_error_new("test_session", kTestSessionMissing, false));
}

CommandResult<void> delete_damaged_execution_stored_under(const std::string& key, AppState& state) {
  if (const auto id = own_uuid(key)) return delete_damaged_execution(*id, state);
  // A round's execution goes with its session, as above.
  auto session = command_result_from_store(store::session_of_execution_stored_under(state.store, key));
  if (!session) return std::unexpected(std::move(session.error()));
  if (*session) return delete_damaged_test_session_stored_under(**session, state);
  auto executions = command_result_from_store(store::execution_stored_under(state.store, key));
  if (!executions) return std::unexpected(std::move(executions.error()));
  return delete_stored_under(
      state, *executions, [&] { return store::delete_execution_rows_stored_under(state.store, key); },
      command_error_new("execution", "找不到执行记录", false));
}

void finish_interrupted_deletions(const store::WorkspaceStore& store, const std::filesystem::path& legacy_root,
                                  std::ostream& log) {
  auto roots = store::archive_roots_in_use(store);
  if (!roots) {
    log << "无法读取证据目录记录，未处理中断的删除：" << roots.error().message() << '\n';
    return;
  }
  std::set<std::string> listed(roots->begin(), roots->end());
  listed.insert(legacy_root.native());
  for (const std::string& root : listed) {
    for (auto& found : archive::find_staged_folders(root)) {
      const std::string shown = path_text(found.folder.staging_path());
      auto exists = store::execution_row_exists(store, found.execution_id);
      if (!exists) {
        log << "无法确认暂存目录 " << shown << " 的执行记录：" << exists.error().message() << '\n';
        continue;
      }
      if (!*exists) {
        if (const std::error_code failed = found.folder.remove())
          log << "暂存证据目录 " << shown << " 清理失败：" << failed.message() << '\n';
        continue;
      }
      // The rows are still there: back to the folder the row names, when the staging folder
      // lies beside it.
      auto row = store::read_execution_archive_row(store, found.execution_id);
      const auto names = row && *row ? archive::execution_folder_names((*row)->relative_path)
                                     : std::optional<std::vector<std::string>>();
      const bool beside = names && (*row)->root_path == root && names->size() == found.parent.size() + 1 &&
                          std::equal(found.parent.begin(), found.parent.end(), names->begin());
      if (!beside || !found.folder.put_back_as(names->back()))
        log << "暂存证据目录 " << shown << " 未能放回原处，已保留" << '\n';
    }
  }
}

}  // namespace vessamond::desktop
