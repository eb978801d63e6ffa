/*
 * Opens, creates, upgrades or replaces the workspace database and hands out its connections.
 * open_workspace_store looks at the version on disk first: 22, 23 and 24 are backed up and
 * migrated step by step to 25, while a database refused as unsupported is backed up and created
 * anew. The resulting WorkspaceStore shares one write connection behind a lock and a pool for read
 * connections. Readers take a connection or a ReadSnapshot, and writers go through a WriteGuard,
 * which leaves no transaction open behind it.
 */
#include <sqlite3.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "migration_internal.hpp"
#include "vessamond/store/migration.hpp"
#include "vessamond/store/schema.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {
namespace fs = std::filesystem;

// The connection lives inside its lock and is reached through a Guard. Taking the lock can fail,
// which lock_write_connection turns into a StoreError.
class WriteConnection : public PoisonableLock<Connection> {
 public:
  using PoisonableLock<Connection>::PoisonableLock;
};

// The bootstrap reads on three connections at once; one more for a read beside it.
constexpr std::size_t kIdleReadConnections = 4;

// Holds read connections that nobody is using. The mutex covers the vector alone; a connection
// that was taken belongs to its borrower.
class ReadConnectionPool {
 public:
  ReadConnectionPool() { idle_.reserve(kIdleReadConnections); }  // give_back() never allocates
  std::optional<Connection> take() {
    std::lock_guard lock(mutex_);
    // An empty pool does not make the caller wait; take_read_connection opens a new connection
    // instead.
    if (idle_.empty()) return std::nullopt;
    Connection conn = std::move(idle_.back());
    idle_.pop_back();
    return conn;
  }
  void give_back(Connection&& conn) {
    // Declared before the lock, so it is destroyed after the lock is released: closing a database
    // may touch the disk and would hold up other readers.
    Connection closed_outside_the_lock = std::move(conn);
    // A moved-from connection has a null handle and must be turned away before is_autocommit()
    // uses it. An open transaction would pass its old snapshot on to the next borrower.
    if (closed_outside_the_lock.handle() == nullptr || !closed_outside_the_lock.is_autocommit() ||
        sqlite3_next_stmt(closed_outside_the_lock.handle(), nullptr) != nullptr) {
      return;
    }
    std::lock_guard lock(mutex_);
    if (idle_.size() < kIdleReadConnections) idle_.push_back(std::move(closed_outside_the_lock));
  }

 private:
  std::mutex mutex_;
  std::vector<Connection> idle_;
};

namespace {

constexpr std::string_view kVersionQuery = "SELECT version FROM schema_info";
// Pages are read from the system's file cache where they lie instead of one read call each into
// a cache of the connection's own; connections are short-lived, so theirs would start cold.
constexpr std::string_view kMappedBytes = "268435456";

// The switch to WAL takes an exclusive lock without waiting in SQLite's busy handler, so a
// first start racing another one retries it within the busy time-out.
StoreResult<void> switch_to_wal(Connection& conn) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto ok = conn.pragma_update("journal_mode", "WAL");
    // Masking keeps the primary code, so extended busy codes are retried as well. Success, a
    // different error or the passed deadline ends the loop, and in the last case the caller gets
    // the final busy error.
    if (ok || (ok.error().sqlite_code() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      return ok;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Connection of the store: WAL, foreign keys, the busy time-out once more, mapped reads.
StoreResult<Connection> open_configured_connection(const fs::path& path) {
  auto conn = Connection::open(path);
  if (!conn) return conn;
  if (auto ok = switch_to_wal(*conn); !ok) return std::unexpected(std::move(ok.error()));
  // SQLite keeps this setting per connection, unlike WAL mode, which is recorded in the file. A
  // connection opened without it would not enforce foreign keys.
  if (auto ok = conn->pragma_update("foreign_keys", "ON"); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = conn->set_busy_timeout(kBusyTimeoutMs); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = conn->pragma_update("mmap_size", kMappedBytes); !ok) return std::unexpected(std::move(ok.error()));
  return conn;
}

// The first row of schema_info; none when it has no row.
StoreResult<std::optional<std::int64_t>> query_version(Connection& conn) {
  auto stmt = conn.prepare(kVersionQuery);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // An empty optional means the table exists without a row, which stays distinct from a failed
  // query.
  if (!*row) return std::optional<std::int64_t>{};
  auto version = stmt->column_i64(0);
  if (!version) return std::unexpected(std::move(version.error()));
  return std::optional<std::int64_t>{*version};
}

// A file without a single schema object holds no data: it is what a first start leaves
// when it stopped before its schema transaction committed, and it is created afresh.
StoreResult<bool> holds_no_schema(Connection& conn) {
  auto stmt = conn.prepare("SELECT count(*) FROM sqlite_master");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return true;
  auto count = stmt->column_i64(0);
  if (!count) return std::unexpected(std::move(count.error()));
  return *count == 0;
}

// The backup comes first, so a failure there leaves the database files untouched. After the
// removal the open finds no file and creates the schema. It calls open_workspace_database, which
// never comes back here, so there is one attempt at replacing.
StoreResult<WorkspaceStore> replace_unsupported_database(const fs::path& database_path) {
  auto backup = backup_database_files(database_path);
  if (!backup) return std::unexpected(std::move(backup.error()));
  if (auto removed = remove_database_files(database_path); !removed) return std::unexpected(std::move(removed.error()));
  auto store = open_workspace_database(database_path);
  if (!store) return store;
  store->schema_backup_path = std::move(*backup);
  return store;
}

}  // namespace

// The error_code overload does not throw. A path whose status cannot be read counts as absent, and
// so does a link whose target is gone.
bool database_file_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

StoreResult<std::optional<std::int64_t>> read_schema_version(const fs::path& database_path) {
  // Tested before opening, since Connection::open would create the missing file.
  if (!database_file_exists(database_path)) return std::optional<std::int64_t>{};
  // A plain connection is enough here, and the check does not switch the journal mode of a
  // database that may still need a backup.
  auto conn = Connection::open(database_path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto empty = holds_no_schema(*conn);
  if (!empty) return std::unexpected(std::move(empty.error()));
  if (*empty) return std::optional<std::int64_t>{};
  return query_version(*conn);
}

StoreResult<WorkspaceStore> open_workspace_database(const fs::path& database_path) {
  // Has to be asked before the first open, which creates the file.
  const bool existed = database_file_exists(database_path);
  // A bare file name has no parent to create. Directories that already exist are not an error.
  if (database_path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(database_path.parent_path(), ec);
    if (ec) return std::unexpected(StoreError::io(ec));
  }

  {
    // Lives in its own block so that this connection is closed before the write connection opens.
    auto check = open_configured_connection(database_path);
    if (!check) return std::unexpected(std::move(check.error()));
    bool create = !existed;
    if (existed) {
      auto empty = holds_no_schema(*check);
      if (!empty) return std::unexpected(std::move(empty.error()));
      create = *empty;
    }
    if (create) {
      if (auto created = create_schema(*check); !created) return std::unexpected(std::move(created.error()));
    }
    // Checked for a schema created just now as well. A schema_info without a row gives an empty
    // optional, which differs from kSchemaVersion and is refused too.
    auto version = query_version(*check);
    if (!version || *version != kSchemaVersion) return std::unexpected(StoreError::unsupported_schema());
  }

  // The write connection is opened only after the schema is known to be in place.
  auto write = open_configured_connection(database_path);
  if (!write) return std::unexpected(std::move(write.error()));
  // The lock and the pool are shared pointers, so a guard or a borrowed reader can keep them alive
  // after the store is gone. The backup path starts empty and is filled in by the callers that
  // made one.
  return WorkspaceStore{database_path, std::nullopt, std::make_shared<WriteConnection>(std::move(*write)),
                        std::make_shared<ReadConnectionPool>()};
}

StoreResult<WorkspaceStore> open_workspace_store(const fs::path& database_path, const ScriptStore& scripts) {
  if (database_file_exists(database_path)) {
    auto version = read_schema_version(database_path);
    if (!version) return std::unexpected(std::move(version.error()));
    // Comparing an empty optional with a number is false, so a file without a version falls
    // through to the plain open below.
    if (*version == 22 || *version == 23 || *version == 24) {
      // Taken once, before the first step, so it holds the version found on disk rather than one
      // in between.
      auto backup = backup_before_upgrade(database_path, **version);
      if (!backup) return std::unexpected(std::move(backup.error()));
      if (*version == 22) {
        if (auto migrated = migrate_schema_to_v23(database_path, scripts); !migrated) {
          return std::unexpected(std::move(migrated.error()));
        }
        upgrade_step("version 23 committed");
      }
      // version keeps the number read at the start, so 22 passes this test too. A database at 22
      // runs three migrations, one at 23 runs two and one at 24 runs the last.
      if (*version <= 23) {
        if (auto migrated = migrate_schema_to_v24(database_path); !migrated) {
          return std::unexpected(std::move(migrated.error()));
        }
        upgrade_step("version 24 committed");
      }
      if (auto migrated = migrate_schema_to_v25(database_path); !migrated) {
        return std::unexpected(std::move(migrated.error()));
      }
      upgrade_step("version 25 committed");
      auto store = open_workspace_database(database_path);
      if (!store) return store;
      // Runs once the upgraded database has opened; a failure before that returns without reaching
      // it.
      forget_upgrade_backup(database_path);
      store->schema_backup_path = std::move(*backup);
      return store;
    }
  }

  auto store = open_workspace_database(database_path);
  // Replacement depends on this one kind. Errors from creating the directory or opening the file
  // go back to the caller and the files stay where they are.
  if (!store && store.error().kind() == StoreError::Kind::UnsupportedSchema) {
    return replace_unsupported_database(database_path);
  }
  // An upgrade killed after its last commit is finished here, and reported by this start.
  if (store) store->schema_backup_path = finish_upgrade_note(database_path);
  return store;
}

// The caller owns this connection alone; it belongs to neither the pool nor the write lock.
StoreResult<Connection> open_store_connection(const WorkspaceStore& store) {
  return open_configured_connection(store.path);
}

void return_read_connection(ReadConnectionPool& pool, Connection&& conn) { pool.give_back(std::move(conn)); }

// Prefers an idle connection and opens one otherwise, so the pool's limit bounds what is kept
// idle, not how many readers may be open. A new connection is also tied to the pool when the store
// has one; without a pool the reader simply owns it.
StoreResult<ReadConnection> take_read_connection(const WorkspaceStore& store) {
  if (store.read_connections) {
    if (auto idle = store.read_connections->take()) {
      return ReadConnection::kept(std::move(*idle), store.read_connections);
    }
  }
  auto conn = open_configured_connection(store.path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (!store.read_connections) return ReadConnection::own(std::move(*conn));
  return ReadConnection::kept(std::move(*conn), store.read_connections);
}

StoreResult<ReadConnection> take_unmapped_read_connection(const WorkspaceStore& store) {
  auto conn = open_configured_connection(store.path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto ok = conn->pragma_update("mmap_size", "0"); !ok) return std::unexpected(std::move(ok.error()));
  // Handed out without a pool, so a connection with mapping switched off does not end up among the
  // mapped ones.
  return ReadConnection::own(std::move(*conn));
}

StoreResult<ReadSnapshot> ReadSnapshot::take(const WorkspaceStore& store) {
  auto conn = take_read_connection(store);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // A deferred BEGIN reads nothing yet. The snapshot is fixed by the first read after it, so
  // commits made between this call and that read are still visible.
  if (auto begun = (**conn).execute_batch("BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));
  return ReadSnapshot(std::move(*conn));
}

// Clearing open_ in the source keeps its destructor from touching the connection it gave away.
ReadSnapshot::ReadSnapshot(ReadSnapshot&& other) noexcept
    : conn_(std::move(other.conn_)), open_(std::exchange(other.open_, false)) {}

// The rollback runs in the body, before conn_ is destroyed and its connection can be passed on.
ReadSnapshot::~ReadSnapshot() {
  // A connection still inside a transaction is closed rather than kept idle.
  if (open_ && !(*conn_).is_autocommit()) (void)(*conn_).execute_batch("ROLLBACK");
}

// ---- write lock ----

WriteGuard::WriteGuard(std::shared_ptr<WriteConnection> state, PoisonableLock<Connection>::Guard guard)
    : state_(std::move(state)), guard_(std::move(guard)) {}

WriteGuard::WriteGuard(WriteGuard&& other) noexcept
    : state_(std::move(other.state_)), guard_(std::move(other.guard_)) {}

WriteGuard::~WriteGuard() {
  if (!guard_) return;
  // A transaction left open would hold SQLite's write lock for every later holder.
  Connection& conn = *guard_;
  // The body runs before the guard member lets go of the lock, so the next holder finds the
  // connection outside any transaction.
  if (!conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
}

Connection& WriteGuard::connection() { return *guard_; }

// IMMEDIATE makes a rival process's lock show up at BEGIN, where the busy time-out applies. A
// deferred transaction that read first could fail at its first write without waiting.
StoreResult<Transaction> WriteGuard::transaction() { return guard_->transaction(TransactionKind::Immediate); }

StoreResult<WriteGuard> lock_write_connection(const WorkspaceStore& store) {
  // A store without a write connection and a lock that cannot be taken give the same error, so
  // callers have one case to handle.
  if (!store.write_connection) return std::unexpected(StoreError::invalid_id(kWriteConnectionUnusable));
  auto guard = store.write_connection->lock();
  if (!guard) return std::unexpected(StoreError::invalid_id(kWriteConnectionUnusable));
  // The guard also takes a share of the lock object, which therefore outlives the store if the
  // guard does.
  return WriteGuard(store.write_connection, std::move(*guard));
}

}  // namespace vessamond::store
