#include "vessamond/desktop/sessions/session_state.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/run/execution_reads.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {

CommandError refused_round_write(const store::RoundWriteOutcome& outcome, const std::optional<std::string>& device) {
  if (outcome.kind == store::RoundWriteOutcome::Kind::SessionChanged) {
    return command_error_new("session_stale", kSessionStale, false);
  }
  const std::string holder = outcome.lease_holder ? outcome.lease_holder->to_string() : std::string();
  return command_error_with_message("device_in_use",
                                    fmt::format("设备 {} 正由测试会话 {} 使用", device.value_or(""), holder), false);
}

CommandResult<NextDevice> next_round_device(std::optional<std::string> previous,
                                            const std::optional<std::string>& requested,
                                            const std::optional<std::string>& change_reason) {
  NextDevice device;
  device.next = requested ? requested : previous;
  device.changes = previous != device.next;
  device.previous = std::move(previous);
  if (device.changes && (!change_reason || is_blank(*change_reason))) {
    return std::unexpected(command_error_new("device_change_reason", "更换设备时必须填写原因", false));
  }
  return device;
}

namespace {

CommandResult<model::TestSessionSnapshot> stored_session(AppState& state, const Uuid& session_id) {
  auto loaded = store::load_stored_test_session(state.store, session_id);
  if (!loaded) return std::unexpected(command_error_from_store(loaded.error()));
  if (!*loaded) return std::unexpected(command_error_new("test_session", kTestSessionMissing, false));
  return std::move(**loaded);
}

}  // namespace

// The stored session with its last round's execution as it stands now. The status and the
// revision always come from one moment: a driver stores a round's end and shows it in memory
// under the execution's lock, so a live execution is read with the session under that lock; a
// stored one is taken only when the session did not change around its read.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> find_test_session(AppState& state, Uuid session_id) {
  auto session = stored_session(state, session_id);
  for (int attempt = 0;; ++attempt) {
    if (!session) co_return session;
    if (session->rounds.empty()) co_return session;
    const Uuid last = session->rounds.back().execution.id;
    auto entry = running_execution(state, last);
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    if (*entry) {
      auto guard = co_await (*entry)->lock.lock();
      auto now = stored_session(state, session_id);
      if (!now) co_return now;
      if (!now->rounds.empty() && now->rounds.back().execution.id == last) {
        auto archive = resolve_execution_archive(state.store, last);
        if (!archive) co_return std::unexpected(std::move(archive.error()));
        apply_execution_to_session(*now, archive::build_execution_result_view((*entry)->snapshot));
        co_return now;
      }
      if (attempt >= 3) co_return now;  // a new round each time: its stored form
      session = std::move(now);
      continue;
    }
    auto execution = co_await find_execution(state, last);
    if (!execution) {
      // A delete that took the session meanwhile: the answer is that the session is gone.
      if (auto now = stored_session(state, session_id); !now) co_return now;
      co_return std::unexpected(std::move(execution.error()));
    }
    auto now = stored_session(state, session_id);
    if (!now) co_return now;
    if (now->revision == session->revision || attempt >= 3) {
      if (!now->rounds.empty() && now->rounds.back().execution.id == execution->id) {
        apply_execution_to_session(*now, *execution);
      }
      co_return now;
    }
    session = std::move(now);
  }
}

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> load_session_state(AppState& state, Uuid session_id) {
  return find_test_session(state, session_id);
}

boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> get_test_session(Uuid session_id, AppState& state) {
  return find_test_session(state, session_id);
}

CommandResult<std::vector<model::SessionEvent>> list_session_events(const Uuid& session_id, AppState& state) {
  auto session = store::load_stored_test_session(state.store, session_id);
  if (!session) return std::unexpected(command_error_from_store(session.error()));
  if (!*session) return std::unexpected(command_error_new("test_session", kTestSessionMissing, false));
  return command_result_from_store(store::load_session_events(state.store, session_id));
}

}  // namespace vessamond::desktop
