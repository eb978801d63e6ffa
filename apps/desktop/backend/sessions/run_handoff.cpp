/*
 * Looks up adb for a run and passes the run to the driver held in the application state. Not
 * finding adb is a normal outcome and travels as an empty optional, while failing to build a
 * client for a found adb is an error.
 */
#include "vessamond/desktop/sessions/run_handoff.hpp"

#include <cstdio>
#include <utility>

#include "vessamond/adb/discovery.hpp"

namespace vessamond::desktop {

boost::asio::awaitable<CommandResult<std::optional<adb::AdbClient>>> prepare_adb_client(AppState& state,
                                                                                          Uuid /*execution_id*/) {
  const auto found = co_await adb::discover_adb();
  if (!found.selected) co_return std::optional<adb::AdbClient>();
  auto made = adb::new_adb_client(found.selected->path, state.runtime.blocking);
  if (!made) co_return std::unexpected(command_error_with_message("adb", made.error().message(), true));
  co_return std::optional<adb::AdbClient>(std::move(*made));
}

void spawn_execution_run(const AppState& state, model::ExecutionSnapshot execution,
                         std::optional<adb::AdbClient> client) {
  // With no driver nothing starts, and the caller learns nothing from the return: the message on
  // stderr is the only trace.
  if (!state.run.execution_driver) {
    std::fprintf(stderr, "执行 %s 无法继续：没有可用的执行驱动\n", execution.id.to_string().c_str());
    return;
  }
  StartedRun started{std::move(execution), std::move(client)};
  state.run.execution_driver(state, std::move(started));
}

}  // namespace vessamond::desktop
