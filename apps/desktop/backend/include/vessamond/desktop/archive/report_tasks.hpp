#pragma once

// Background report tasks: detached, reporting to nobody. A failure leaves one line on the
// error stream and the report job pending in the store for a later attempt.

#include <boost/asio/any_io_executor.hpp>

#include <ostream>
#include <string>
#include <string_view>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// Failure prefixes of report_retry_task, one per spawn site.
inline constexpr std::string_view kManualWaitReportPrefix = "人工等待已保存，阶段报告仍待重试：";
inline constexpr std::string_view kRunEndedReportPrefix = "执行已结束，报告仍待重试：";
inline constexpr std::string_view kSessionClosedReportPrefix = "测试会话已结束，报告仍待重试：";
inline constexpr std::string_view kManualEvidenceReportPrefix = "人工证据已保存，报告仍待重试：";
inline constexpr std::string_view kSessionReportPrefix = "测试会话报告仍待重试：";

// One write_execution_report; on failure the prefix, the error's message and a line feed.
void report_retry_task(const store::WorkspaceStore& store, const Uuid& execution_id, std::string_view prefix,
                       std::ostream& errors);
// The same as a detached task on `executor` (a copy of the store travels with it).
void spawn_report_retry_task(boost::asio::any_io_executor executor, store::WorkspaceStore store, Uuid execution_id,
                             std::string_view prefix);

// Every pending job, oldest first, one after the other; a failed one is written to `errors`
// and the rest go on.
void retry_pending_reports(const store::WorkspaceStore& store, std::ostream& errors);
void spawn_retry_pending_reports(boost::asio::any_io_executor executor, store::WorkspaceStore store);

// A report task for the execution of the session's last round; nothing without rounds.
void spawn_session_report_refresh(const AppState& state, const model::TestSessionSnapshot& session);

}  // namespace vessamond::desktop
