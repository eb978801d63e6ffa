#pragma once

// The one frame every composite write runs in.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "columns.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store::detail {

inline StoreError no_rows_error() { return StoreError::access("Query returned no rows"); }

// How a commit reaches the disk. Synced: the write-ahead log is synced at the commit (the
// connection's setting, synchronous=FULL). Deferred: the log is synced with the next synced
// commit or checkpoint instead (synchronous=NORMAL for this transaction): a process killed at
// any point loses nothing committed; a power cut may lose this commit, never the database.
enum class Durability { Synced, Deferred };

template <class Body, class Commits>
auto run_write_transaction(WriteGuard& guard, Body&& body, Commits&& commits)
    -> std::invoke_result_t<Body&, Connection&> {
  auto tx = guard.transaction();
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto result = body(tx->connection());
  if (!result) return result;
  if constexpr (!std::is_void_v<typename decltype(result)::value_type>) {
    if (!commits(*result)) return result;
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return result;
}

// Runs `body` in one transaction on the shared write connection, held for the whole call.
// `commits(value)` decides whether a successful body commits; otherwise (a refused guard,
// a lease held elsewhere) everything rolls back and the value is returned as it is. Errors
// roll back too.
template <class Body, class Commits>
auto write_transaction(const WorkspaceStore& store, Body&& body, Commits&& commits,
                       Durability durability = Durability::Synced) -> std::invoke_result_t<Body&, Connection&> {
  auto guard = lock_write_connection(store);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (durability == Durability::Synced) return run_write_transaction(*guard, body, commits);
  // The setting changes between transactions only; it is back before the connection is let go.
  if (auto deferred = guard->connection().pragma_update("synchronous", "NORMAL"); !deferred)
    return std::unexpected(std::move(deferred.error()));
  auto result = run_write_transaction(*guard, body, commits);
  // What committed stays committed: a connection that cannot be set back is replaced by a new
  // one, which syncs every commit from the start.
  if (!guard->connection().pragma_update("synchronous", "FULL")) {
    if (auto fresh = open_store_connection(store)) guard->connection() = std::move(*fresh);
  }
  return result;
}

template <class Body>
auto write_transaction(const WorkspaceStore& store, Body&& body, Durability durability = Durability::Synced) {
  return write_transaction(
      store, std::forward<Body>(body), [](const auto&...) { return true; }, durability);
}

// A guard is the transaction's first statement: true when it matched exactly one row.
// On true, `body` runs and the whole commits; on false nothing is written.
template <class Guard, class Body>
StoreResult<bool> guarded_write(const WorkspaceStore& store, Guard&& guard, Body&& body) {
  return write_transaction(
      store,
      [&](Connection& conn) -> StoreResult<bool> {
        if (!VESSAMOND_TRY(guard(conn))) return false;
        VESSAMOND_CHECK(body(conn));
        return true;
      },
      [](bool passed) { return passed; });
}

}  // namespace vessamond::store::detail
