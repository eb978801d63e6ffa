#include "vessamond/desktop/run/driver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vessamond::desktop {

boost::asio::awaitable<CommandResult<std::optional<adb::AdbClient>>> prepare_adb_client(const AppState& /*state*/,
                                                                                        Uuid /*execution_id*/) {
  co_return std::optional<adb::AdbClient>{};
}

boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> drive_execution(model::ExecutionSnapshot execution,
                                                                                AppState state) {
  co_return co_await settle_execution_error(state, std::move(execution), "执行驱动尚未完成");
}

boost::asio::awaitable<void> execution_run_task(AppState state, model::ExecutionSnapshot execution) {
  auto ignored = co_await drive_execution(std::move(execution), std::move(state));
  (void)ignored;
}

void spawn_execution_run_task(const AppState& state, model::ExecutionSnapshot execution) {
  boost::asio::co_spawn(state.runtime.tasks, execution_run_task(state, std::move(execution)), boost::asio::detached);
}

void start_execution_driver(const AppState& state, StartedRun run) {
  spawn_execution_run_task(state, std::move(run.execution));
}

boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> settle_execution_error(const AppState& /*state*/,
                                                                                       model::ExecutionSnapshot execution,
                                                                                       std::string details) {
  execution.status = model::ExecutionStatus::Error;
  execution.conclusion = execution_error_conclusion(details, std::nullopt);
  co_return execution;
}

model::ConclusionRecord execution_error_conclusion(const std::string& details,
                                                   const std::optional<std::string>& failed_node_id) {
  model::ConclusionRecord conclusion;
  conclusion.status = model::ConclusionStatus::Error;
  conclusion.summary = "执行异常";
  conclusion.details = details;
  conclusion.actual = model::RuntimeValue::string(details);
  conclusion.failed_node_id = failed_node_id;
  return conclusion;
}

}  // namespace vessamond::desktop
