#pragma once

// The workspace database handle. Query families live in their own headers and sources
// (include/vessamond/store/<family>.hpp, src/<family>.cpp) as free functions that take
// the store by const reference. An operation gets its connection in one of
// three ways: a per-call connection (open_store_connection, or take_read_connection for
// reads, which reuses one the store keeps idle), the shared write
// connection (lock_write_connection, held for the whole operation), or a connection or
// transaction handed in by its caller.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "vessamond/base/poisonable_lock.hpp"
#include "vessamond/store/folder_fence.hpp"
#include "vessamond/store/library_writes.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/store/store_error.hpp"

namespace vessamond::store {

inline constexpr const char* kDatabaseFileName = "vessamond.sqlite3";

class WriteConnection;
class ReadConnectionPool;

struct WorkspaceStore {
  std::filesystem::path path;
  // The backup folder made at this start (upgrade or replacement), if any.
  std::optional<std::filesystem::path> schema_backup_path;
  // Shared by every copy of the store.
  std::shared_ptr<WriteConnection> write_connection;
  // Idle connections kept for reads, shared by every copy; none: each read opens its own.
  std::shared_ptr<ReadConnectionPool> read_connections;
  // Writes into execution folders against the deletes of their rows, shared by every copy.
  std::shared_ptr<FolderFence> folder_fence = std::make_shared<FolderFence>();
  // The library writers of this process, shared by every copy.
  std::shared_ptr<LibraryWrites> library_writes = std::make_shared<LibraryWrites>();
};

// Sole use of the write connection while it lives. Left by an exception, it poisons the
// write connection's lock: unusable for the rest of the process.
class WriteGuard {
 public:
  WriteGuard(WriteGuard&& other) noexcept;
  WriteGuard& operator=(WriteGuard&&) = delete;
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  ~WriteGuard();

  Connection& connection();
  // BEGIN IMMEDIATE: a transaction on the write connection takes SQLite's write lock at
  // once, so a read before its first write cannot be overtaken by another writer.
  StoreResult<Transaction> transaction();

 private:
  friend StoreResult<WriteGuard> lock_write_connection(const WorkspaceStore& store);
  WriteGuard(std::shared_ptr<WriteConnection> state, PoisonableLock<Connection>::Guard guard);

  std::shared_ptr<WriteConnection> state_;  // keeps the lock alive while guarded
  PoisonableLock<Connection>::Guard guard_;
};

// Opens the database at start-up: creates a new one, opens version 24 as it is, backs up
// and upgrades versions 22 and 23, backs up and replaces any other schema.
StoreResult<WorkspaceStore> open_workspace_store(const std::filesystem::path& database_path,
                                                 const ScriptStore& scripts);

// Opens or creates the database; an existing one must be at the current version, else
// UnsupportedSchema. A file without any schema object (a first start cut off before its
// schema committed) is created afresh.
StoreResult<WorkspaceStore> open_workspace_database(const std::filesystem::path& database_path);

// A new connection with WAL, foreign keys and the busy time-out.
StoreResult<Connection> open_store_connection(const WorkspaceStore& store);

// Keeps `conn` among the pool's idle connections when it is outside any transaction, has no
// statement left and the pool is not full; otherwise closes it.
void return_read_connection(ReadConnectionPool& pool, Connection&& conn);

// The connection of one read: its own new one, one of the store's kept ones (given back when
// dropped), or one that the caller holds open across several reads (each still its own
// statement or transaction).
class ReadConnection {
 public:
  static ReadConnection own(Connection&& conn) { return ReadConnection(std::move(conn), nullptr); }
  static ReadConnection kept(Connection&& conn, std::shared_ptr<ReadConnectionPool> pool) {
    return ReadConnection(std::move(conn), std::move(pool));
  }
  static ReadConnection borrow(Connection& conn) { return ReadConnection(&conn); }
  ReadConnection(ReadConnection&& other) noexcept
      : owned_(std::exchange(other.owned_, std::nullopt)),
        pool_(std::move(other.pool_)),
        conn_(owned_ ? &*owned_ : other.conn_) {}
  ReadConnection& operator=(ReadConnection&&) = delete;
  ~ReadConnection() {
    if (owned_ && pool_) return_read_connection(*pool_, std::move(*owned_));
  }

  Connection& operator*() const { return *conn_; }

 private:
  ReadConnection(Connection&& owned, std::shared_ptr<ReadConnectionPool> pool)
      : owned_(std::move(owned)), pool_(std::move(pool)), conn_(&*owned_) {}
  explicit ReadConnection(Connection* borrowed) : conn_(borrowed) {}
  std::optional<Connection> owned_;
  std::shared_ptr<ReadConnectionPool> pool_;
  Connection* conn_;
};

// A connection for one or more reads: one the store keeps idle when there is one (its schema
// already parsed, the file already mapped), else a new one; given back when dropped.
StoreResult<ReadConnection> take_read_connection(const WorkspaceStore& store);
// A new connection of its own that reads the file by read calls, not mapped: for a read of most
// of the file, whose mapped pages would all count in the process's resident size while it lasts.
StoreResult<ReadConnection> take_unmapped_read_connection(const WorkspaceStore& store);

// Where a listing reads: the store (take_read_connection) or a connection held by the caller.
// A listing that needs a transaction opens its own, unless the held connection is inside one.
class ReadSource {
 public:
  ReadSource(const WorkspaceStore& store) : store_(&store) {}  // NOLINT(google-explicit-constructor)
  explicit ReadSource(Connection& held) : held_(&held) {}

  StoreResult<ReadConnection> connect() const {
    if (held_ != nullptr) return ReadConnection::borrow(*held_);
    return take_read_connection(*store_);
  }

 private:
  const WorkspaceStore* store_ = nullptr;
  Connection* held_ = nullptr;
};

// Several listings read as one moment: a read connection with a transaction open across all
// of them (SQLite takes its snapshot at the first read), so a write that commits meanwhile is
// in none of them or, had it committed before, in all. Writers go on beside it. Ended
// (rolled back: it writes nothing) when dropped.
class ReadSnapshot {
 public:
  static StoreResult<ReadSnapshot> take(const WorkspaceStore& store);
  ReadSnapshot(ReadSnapshot&& other) noexcept;
  ReadSnapshot& operator=(ReadSnapshot&&) = delete;
  ~ReadSnapshot();

  // Each listing of this source reads inside the one transaction.
  ReadSource source() const { return ReadSource(*conn_); }

 private:
  explicit ReadSnapshot(ReadConnection conn) : conn_(std::move(conn)) {}
  ReadConnection conn_;
  bool open_ = true;
};

// Blocks until the write connection is free; InvalidId once it is unusable.
StoreResult<WriteGuard> lock_write_connection(const WorkspaceStore& store);

// The first row of schema_info, or none when the file or the row is missing, or the file
// holds no schema object at all.
StoreResult<std::optional<std::int64_t>> read_schema_version(const std::filesystem::path& database_path);

// True when the file's metadata can be read.
bool database_file_exists(const std::filesystem::path& path);

// Perf labels of the timed store operations.
namespace perf_labels {
inline constexpr const char* kListCases = "db.list_cases";
inline constexpr const char* kListScenarios = "db.list_scenarios";
inline constexpr const char* kListCustomOperations = "db.list_custom_operations";
inline constexpr const char* kListProjectBaselines = "db.list_project_baselines";
inline constexpr const char* kListSfDefinitions = "db.list_sf_definitions";
inline constexpr const char* kListProjectFeatures = "db.list_project_features";
inline constexpr const char* kListCompatibilityRules = "db.list_compatibility_rules";
inline constexpr const char* kListExecutions = "db.list_executions";
inline constexpr const char* kListTestSessions = "db.list_test_sessions";
inline constexpr const char* kSaveExecutionCheckpoint = "db.save_execution_checkpoint";
inline constexpr const char* kSaveExecutionSessionPendingReport = "db.save_execution_session_pending_report";
}  // namespace perf_labels

}  // namespace vessamond::store
