#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/shell/registry.hpp"
#include "vessamond/desktop/state/preflight_cache.hpp"
#include "vessamond/desktop/state/shared_flags.hpp"
#include "vessamond/model/execution.hpp"

namespace vessamond::desktop {

struct AppState;

// A committed run start handed to the execution driver: the runtime execution and the
// preview's device client.
struct StartedRun {
  model::ExecutionSnapshot execution;
  std::optional<adb::AdbClient> adb_client;
};
// Registers the run's device client and spawns the driver task of a started run on a copy of
// the state; never awaited. Fails, spawning nothing, when the client registry is unusable.
using ExecutionDriverHook = std::function<CommandResult<void>(const AppState&, StartedRun)>;

// A lock that a coroutine waits for without holding a runtime thread. One slot of a channel
// is the token: taking the lock fills the slot (waiting while it is full), the guard empties it.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  explicit AsyncMutex(boost::asio::any_io_executor executor) : slot_(std::move(executor), 1) {}

  // A free lock is taken without suspending, so a walk that never waits for anything else
  // finishes in the poll that started it.
  boost::asio::awaitable<Guard> lock() {
    if (!slot_.try_send(std::error_code{})) co_await slot_.async_send(std::error_code{}, boost::asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  void unlock() {
    slot_.try_receive([](std::error_code) {});
  }

  boost::asio::experimental::concurrent_channel<void(std::error_code)> slot_;
};

// One lock per execution for the commands that change a round no driver walks (a pause that
// runs the waiting case's cleanup, the answer to a manual task, the moves between tasks): the
// second of two such commands waits for the first, then checks what the first left. Entries
// live as long as someone holds or waits for them.
class RoundLocks {
 public:
  // Holds the execution's lock until destroyed. Members are destroyed last first: the guard
  // unlocks the mutex before `mutex` may free it, so `mutex` stays first.
  struct Held {
    std::shared_ptr<AsyncMutex> mutex;
    AsyncMutex::Guard guard;
  };
  static_assert(offsetof(Held, mutex) < offsetof(Held, guard), "the guard must be destroyed before its mutex");

  RoundLocks() : state_(std::make_shared<State>()) {}

  boost::asio::awaitable<Held> lock(const Uuid& execution_id, boost::asio::any_io_executor executor) const {
    std::shared_ptr<AsyncMutex> mutex;
    {
      std::lock_guard guard(state_->mutex);
      std::erase_if(state_->locks, [](const auto& entry) { return entry.second.expired(); });
      auto& slot = state_->locks[execution_id];
      mutex = slot.lock();
      if (!mutex) {
        mutex = std::make_shared<AsyncMutex>(std::move(executor));
        slot = mutex;
      }
    }
    auto guard = co_await mutex->lock();
    co_return Held{std::move(mutex), std::move(guard)};
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<Uuid, std::weak_ptr<AsyncMutex>> locks;
  };
  std::shared_ptr<State> state_;  // copies share the locks
};

// One running execution in its runtime form. The driver and its hooks change `snapshot` only
// while holding `lock`; readers wait for it.
// `stored_sequence` is the sequence of the last state written from it (at first the one it was
// loaded with): a write of the execution's state always carries a sequence above it.
struct RunningExecution {
  explicit RunningExecution(boost::asio::any_io_executor executor, model::ExecutionSnapshot runtime = {})
      : lock(std::move(executor)), snapshot(std::move(runtime)), stored_sequence(snapshot.sequence) {}

  AsyncMutex lock;
  model::ExecutionSnapshot snapshot;
  std::uint64_t stored_sequence = 0;
  // The status a cleanup interrupted, taken back when the cleanup ends.
  std::optional<model::ExecutionStatus> status_before_cleanup;
};

// Running executions by id. The map's lock is held for one lookup, insertion or removal and
// never across a suspension point; the driver adds an entry when it starts a run and removes
// it when the run stops.
using ExecutionStates = SharedRegistry<std::map<Uuid, std::shared_ptr<RunningExecution>>>;

// Device clients by execution id, with their caches; held for one map operation at a time.
using ExecutionAdbClients = SharedRegistry<std::map<Uuid, adb::AdbClient>>;

// What the runs of one process share: the flags their drivers read, the run starts being
// checked, the previews, the live executions and their device clients.
struct RunState {
  FlagRegistry execution_cancel_flags;
  FlagRegistry execution_pause_flags;
  // Request ids of run starts being checked and started.
  InFlightRunRequests run_starts_in_flight;
  // Previews that a start may take, for ten minutes each.
  RunPreflightCache preflight_cache;
  MonotonicClock monotonic_now = [] { return std::chrono::steady_clock::now(); };
  ExecutionStates execution_states;
  // The client of each execution that has one: registered by a start, the driver or
  // prepare_adb_client, removed by the driver when a run of that execution stops.
  ExecutionAdbClients execution_adb_clients;
  // Installed by the execution driver; a start without one settles its run as "error".
  ExecutionDriverHook execution_driver;
  RoundLocks round_locks;
};

}  // namespace vessamond::desktop
