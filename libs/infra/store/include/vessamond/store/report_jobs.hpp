#pragma once

// The report job of an execution: "pending" until a worker claims it ("generating"),
// "completed" only when the worker finishes under the sequence it rendered.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

inline constexpr const char* kReportSequenceMoved = "执行状态已变化，报告将按最新状态重试";
inline constexpr const char* kReportInterrupted = "上次生成被应用退出中断";

// Re-queues the job inside the caller's transaction: a generating job stays generating,
// any other becomes pending; the last error is cleared.
StoreResult<void> enqueue_report_job(Connection& conn, const Uuid& execution_id, std::string_view updated_at);

// The claim's ticket (the new attempts count), or none when no job was pending.
StoreResult<std::optional<std::int64_t>> claim_report_job(const WorkspaceStore& store, const Uuid& execution_id,
                                                          std::string_view now);

// True when the job is completed afterwards.
StoreResult<bool> finish_report_job(const WorkspaceStore& store, const Uuid& execution_id, std::int64_t attempts,
                                    std::uint64_t rendered_sequence, std::optional<std::string_view> error,
                                    std::string_view now);

StoreResult<void> fail_report_job(const WorkspaceStore& store, const Uuid& execution_id, std::int64_t attempts,
                                  std::string_view error, std::string_view now);

// Pending jobs, oldest updated_at first.
StoreResult<std::vector<Uuid>> list_pending_report_jobs(const WorkspaceStore& store);

// Start-up: jobs left generating return to pending.
StoreResult<void> reset_interrupted_report_jobs(const WorkspaceStore& store);

// Saves the session, re-queues the job of its last round (if any) and appends the event.
StoreResult<model::SessionEvent> enqueue_session_report_job(const WorkspaceStore& store,
                                                            const model::TestSessionSnapshot& session,
                                                            const SessionEventDraft& event);

}  // namespace vessamond::store
