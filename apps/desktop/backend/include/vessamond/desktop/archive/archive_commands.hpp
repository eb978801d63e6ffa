#pragma once

// Command bodies of the archive: the archive root setting, and opening and revealing what the
// archive holds through the system opener.

#include <string_view>

#include "vessamond/archive/archive_root.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/skipped_rows.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr const char* kArchiveLocationMissing = "该执行记录没有可用的证据目录定位信息";
inline constexpr const char* kExecutionMissing = "找不到执行记录";
inline constexpr const char* kTestSessionMissing = "找不到测试会话";
inline constexpr const char* kSessionStale = "测试会话已变化，请刷新后重试";
inline constexpr const char* kSessionStateUnavailable = "测试会话状态不可用";

// The execution's archive handle from its stored location: "storage" for a store failure
// (an unclean stored path included), "archive_location" when it has no location.
CommandResult<archive::ExecutionArchive> resolve_execution_archive(const store::WorkspaceStore& store,
                                                                   const Uuid& execution_id);

// The stored root, tested now; an unusable root is `configured` false, not an error. A stored
// root that cannot be read is answered as none chosen (and noted in `damaged` when given).
CommandResult<archive::ArchiveSettingsView> read_archive_settings(AppState& state, store::SkippedRows* damaged);
CommandResult<archive::ArchiveSettingsView> get_archive_settings(AppState& state);

// Trims, creates, canonicalises, tests and stores the chosen root ("archive_settings"
// failures), then answers get_archive_settings. A refused root leaves the setting unchanged.
CommandResult<archive::ArchiveSettingsView> set_archive_root(const std::string& root_path, AppState& state);

// report.html of the execution, opened with the default program or shown in the file manager;
// "report" when it has not been written yet or the opener refused.
CommandResult<void> open_execution_report(const Uuid& execution_id, AppState& state, AppHandle& shell);
CommandResult<void> reveal_execution_archive(const Uuid& execution_id, AppState& state, AppHandle& shell);

// Rewrites session-result.json and session-report.html in the folder of the session's first
// round, linking every round's report.html that lies under the same archive root.
CommandResult<void> write_session_report(const store::WorkspaceStore& store, const model::TestSessionSnapshot& session);

// session-report.html of the session, rewritten first, then opened or shown in the file manager.
CommandResult<void> open_test_session_report(const Uuid& session_id, AppState& state, AppHandle& shell);
CommandResult<void> reveal_test_session_archive(const Uuid& session_id, AppState& state, AppHandle& shell);

// Tests the root, creates `exports` in it when missing, and opens that folder.
CommandResult<void> open_export_directory(AppState& state, AppHandle& shell);

}  // namespace vessamond::desktop
