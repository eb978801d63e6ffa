#pragma once

// Thin RAII layer over SQLite: connections, prepared statements with numbered
// parameters (?1, ?2, ...), strict column readers and transactions. Every failure is a
// StoreError::Sqlite value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vessamond/store/store_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vessamond::store {

inline constexpr int kBusyTimeoutMs = 5000;

class Statement;
class Transaction;

namespace detail {
// A connection's idle prepared statements, by SQL text. Only its own connection's thread
// touches it; a statement handed out is not in it until it is handed back.
struct StatementCache {
  std::map<std::string, sqlite3_stmt*, std::less<>> idle;
  ~StatementCache();
};
}  // namespace detail

enum class TransactionKind {
  Deferred,   // takes SQLite's write lock at the first write
  Immediate,  // takes it at BEGIN; use when the transaction reads before it writes
};

class Connection {
 public:
  // Opens with READWRITE | CREATE | URI | NOMUTEX and extended result codes, then sets
  // the busy time-out. No pragma is set.
  static StoreResult<Connection> open(const std::filesystem::path& path);
  static StoreResult<Connection> open_in_memory();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements, one after another.
  StoreResult<void> execute_batch(std::string_view sql);
  StoreResult<Statement> prepare(std::string_view sql);
  // prepare for a constant SQL text run again and again: the statement is kept by this
  // connection, and dropping it hands it back reset with its bindings cleared. A text already
  // handed out and not yet back is prepared anew. Cached statements are finalised when the
  // connection closes.
  StoreResult<Statement> prepare_cached(std::string_view sql);

  // Prepares, binds ?1..?N and runs one statement; returns the number of changed rows.
  template <class... Args>
  StoreResult<std::int64_t> execute(std::string_view sql, const Args&... args);
  // execute through prepare_cached.
  template <class... Args>
  StoreResult<std::int64_t> execute_cached(std::string_view sql, const Args&... args);

  // "PRAGMA name=value", draining any rows it answers with.
  StoreResult<void> pragma_update(std::string_view name, std::string_view value);
  StoreResult<void> set_busy_timeout(int milliseconds);

  StoreResult<Transaction> transaction(TransactionKind kind = TransactionKind::Deferred);

  bool is_autocommit() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  sqlite3* handle() const { return db_; }

  // The current error of the connection as a StoreError.
  StoreError last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db), cache_(std::make_shared<detail::StatementCache>()) {}
  static StoreResult<Connection> open_with_name(const std::string& name);
  template <class... Args>
  static StoreResult<std::int64_t> run_once(StoreResult<Statement> stmt, const Args&... args);
  void close();

  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
};

// The failure of a text column `name` at `index` whose bytes are not UTF-8.
StoreError utf8_text_error(int index, std::string_view name);

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  StoreResult<void> bind(int index, std::nullptr_t);
  StoreResult<void> bind(int index, std::int64_t value);
  StoreResult<void> bind(int index, std::uint64_t value);  // fails above INT64_MAX
  StoreResult<void> bind(int index, double value);
  StoreResult<void> bind(int index, std::string_view value);
  StoreResult<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  StoreResult<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  StoreResult<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) < 8) StoreResult<void> bind(int index,
                                                                                                      T value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  StoreResult<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds the arguments to ?1..?N in order.
  template <class... Args>
  StoreResult<void> bind_all(const Args&... args) {
    int index = 0;
    StoreResult<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // One step: true when a row is available, false when the statement is done.
  StoreResult<bool> step();
  // Steps until done; returns the connection's change count.
  StoreResult<std::int64_t> run();
  // Makes the statement ready to run again and clears its bindings.
  StoreResult<void> reset();

  int column_count() const;
  std::string column_name(int index) const;
  bool column_is_null(int index) const;
  // Strict readers: the stored type must match (a REAL is also read as f64).
  StoreResult<std::int64_t> column_i64(int index) const;
  StoreResult<std::uint64_t> column_u64(int index) const;
  StoreResult<std::uint32_t> column_u32(int index) const;
  StoreResult<double> column_f64(int index) const;
  StoreResult<std::string> column_text(int index) const;
  StoreResult<std::optional<std::int64_t>> column_optional_i64(int index) const;
  StoreResult<std::optional<std::string>> column_optional_text(int index) const;
  // The text readers without the copy: the view holds until the statement steps or resets.
  StoreResult<std::string_view> column_text_view(int index) const;
  StoreResult<std::optional<std::string_view>> column_optional_text_view(int index) const;
  // column_text_view without its UTF-8 check, for text that is checked later, away from the
  // statement (utf8_text_error then gives column_text_view's failure).
  StoreResult<std::string_view> column_unchecked_text_view(int index) const;
  // A TEXT, BLOB or NULL column as ORDER BY compares it under BINARY collation: NULL first,
  // then texts, then blobs, each by its bytes. Numbers have no key (a text column never holds one).
  std::optional<std::string> column_binary_order_key(int index) const;
  // The bytes of a TEXT or BLOB column as stored, unchecked; empty for anything else. For
  // naming a damaged row.
  std::string column_bytes(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  StoreResult<void> check_bind(int rc);
  StoreResult<void> check_column(int index, int expected_type) const;
  // Hands a cached statement back to its connection (finalises it when the connection is gone
  // or already holds one for the text); finalises any other.
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // Set for a cached statement only.
  std::weak_ptr<detail::StatementCache> cache_;
  std::string sql_;
};

// An open transaction. Dropped without commit(), it rolls back unless SQLite has ended
// the transaction itself.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // COMMIT; when it fails, ROLLBACK runs and the commit's error is returned.
  StoreResult<void> commit();
  Connection& connection() { return *conn_; }

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  void rollback_quietly();

  Connection* conn_;
  bool done_ = false;
};

template <class... Args>
StoreResult<std::int64_t> Connection::run_once(StoreResult<Statement> stmt, const Args&... args) {
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
  return stmt->run();
}

template <class... Args>
StoreResult<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) {
  return run_once(prepare(sql), args...);
}

template <class... Args>
StoreResult<std::int64_t> Connection::execute_cached(std::string_view sql, const Args&... args) {
  return run_once(prepare_cached(sql), args...);
}

}  // namespace vessamond::store
