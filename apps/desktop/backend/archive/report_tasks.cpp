/*
 * Runs report jobs for callers that do not wait for a result, so a failure ends as one flushed
 * line on an error stream. The plain functions do the work on the calling thread; the spawn
 * functions post that work to an executor, with the store moved into the task and std::cerr as the
 * stream.
 */
#include "vessamond/desktop/archive/report_tasks.hpp"

#include <boost/asio/post.hpp>

#include <iostream>
#include <utility>

#include "vessamond/desktop/archive/report_worker.hpp"
#include "vessamond/store/report_jobs.hpp"

namespace vessamond::desktop {

void report_retry_task(const store::WorkspaceStore& store, const Uuid& execution_id, std::string_view prefix,
                       std::ostream& errors) {
  if (auto done = write_execution_report(store, execution_id); !done) {
    errors << prefix << done.error().message << '\n' << std::flush;
  }
}

// The task keeps prefix as a view, so its characters must outlive the posted work, as a string
// literal's do.
void spawn_report_retry_task(boost::asio::any_io_executor executor, store::WorkspaceStore store, Uuid execution_id,
                             std::string_view prefix) {
  boost::asio::post(std::move(executor), [store = std::move(store), execution_id, prefix] {
    report_retry_task(store, execution_id, prefix, std::cerr);
  });
}

void retry_pending_reports(const store::WorkspaceStore& store, std::ostream& errors) {
  auto pending = store::list_pending_report_jobs(store);
  if (!pending) {
    errors << "读取待生成报告失败：" << pending.error().message() << '\n' << std::flush;
    return;
  }
  // A job that fails is reported and the loop goes on to the next one.
  for (const Uuid& id : *pending) report_retry_task(store, id, "执行报告仍待重试：", errors);
}

void spawn_retry_pending_reports(boost::asio::any_io_executor executor, store::WorkspaceStore store) {
  boost::asio::post(std::move(executor), [store = std::move(store)] { retry_pending_reports(store, std::cerr); });
}

void spawn_session_report_refresh(const AppState& state, const model::TestSessionSnapshot& session) {
  if (session.rounds.empty()) return;
  // Only the newest round's job is run; a pass that completes also rewrites the session report.
  spawn_report_retry_task(state.runtime.blocking, state.store, session.rounds.back().execution.id,
                          kSessionReportPrefix);
}

}  // namespace vessamond::desktop
