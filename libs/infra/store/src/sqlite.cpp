/*
 * Wraps the SQLite C API in movable owners and turns its result codes into StoreResult values. A
 * Connection opens the database and prepares Statements, which are bound, stepped, read by column
 * and then reset or dropped. Statements from prepare_cached go back to an idle map keyed by their
 * SQL text; they refer to that map weakly, so they can outlive the connection that lent them. A
 * Transaction holds a plain pointer to its connection and rolls back on destruction unless
 * commit() succeeded. Bind indexes start at 1, column indexes at 0.
 */
#include "vessamond/store/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "vessamond/base/try.hpp"
#include "vessamond/base/utf8.hpp"

namespace vessamond::store {
namespace {

// NOMUTEX leaves out SQLite's per-connection locking, so one connection must not be used by two
// threads at once. EXRESCODE makes calls return extended codes, which error_of needs when it
// compares rc with sqlite3_extended_errcode.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

// A null db, which a failed open can leave, gets the generic text for rc. The message is copied
// into the StoreError, so later calls on db cannot change it.
StoreError error_of(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  // sqlite3_errmsg may describe a later call; trust it only when its code matches.
  if (db == nullptr || sqlite3_extended_errcode(db) != rc || msg == nullptr) msg = sqlite3_errstr(rc);
  return StoreError::sqlite(rc, msg);
}

// Names a column's storage class for check_column's message; SQLITE_NULL takes the default branch.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// ---- Connection ----

StoreResult<Connection> Connection::open(const std::filesystem::path& path) {
  const std::string& name = path.native();
  // SQLite receives the name through c_str() and would stop at the first nul: "a\0b" would open a
  // file called "a". Here it is refused with position 1.
  if (auto nul = name.find('\0'); nul != std::string::npos) {
    return std::unexpected(StoreError::access(fmt::format("nul byte found in provided data at position: {}", nul)));
  }
  // sqlite3_open_v2 expects its file name in UTF-8, while a POSIX path may hold arbitrary bytes.
  // The lossy form is used for the message alone.
  if (!is_valid_utf8(name)) {
    return std::unexpected(StoreError::access(fmt::format("Invalid path: {}", utf8_lossy(name))));
  }
  return open_with_name(name);
}

StoreResult<Connection> Connection::open_in_memory() { return open_with_name(":memory:"); }

StoreResult<Connection> Connection::open_with_name(const std::string& name) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    // The error is read before the close because its text belongs to the handle. A failed open
    // usually still yields a handle that has to be closed, and closing null does nothing.
    StoreError err = error_of(db, rc);
    sqlite3_close(db);
    return std::unexpected(std::move(err));
  }
  // Ownership moves into conn before the next call that can fail, so an error from the time-out
  // setting closes the handle on return.
  Connection conn(db);
  if (auto ok = conn.set_busy_timeout(kBusyTimeoutMs); !ok) return std::unexpected(std::move(ok.error()));
  return conn;
}

// Statements on loan were taken out of idle by prepare_cached, so none is finalised both here and
// by its holder.
detail::StatementCache::~StatementCache() {
  for (auto& [sql, stmt] : idle) sqlite3_finalize(stmt);
}

// The moved-from connection keeps a null handle, which makes its close() harmless. The cache
// object itself stays the same, so statements already lent out still find their way back after the
// move.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

// The old handle is closed before the new one is taken over. Without the self-check, a self-move
// would close the handle it is meant to keep.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // The cache's idle statements go first; statements still held are finalised by their
  // owners, and close_v2 copes with those stragglers.
  cache_.reset();
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

// Passing the connection's current code back in makes the comparison in error_of succeed, so the
// text comes from the connection.
StoreError Connection::last_error() const { return error_of(db_, sqlite3_extended_errcode(db_)); }

StoreResult<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  char* errmsg = nullptr;
  // Runs the statements of the text in order and stops at the first failure. Those before it keep
  // their effect unless the caller has a transaction open.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &errmsg);
  if (rc != SQLITE_OK) {
    // The text is copied before sqlite3_free releases SQLite's buffer; freeing null is allowed.
    std::string msg = errmsg != nullptr ? errmsg : sqlite3_errstr(rc);
    sqlite3_free(errmsg);
    return std::unexpected(StoreError::sqlite(sqlite3_extended_errcode(db_), std::move(msg)));
  }
  return {};
}

StoreResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length lets SQLite read an unterminated view. With a null tail pointer, text
  // after the first statement is neither compiled nor reported.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_of(db_, rc));
  }
  // Blank or comment-only text compiles without error but yields no statement, and stepping null
  // later would be misuse.
  if (stmt == nullptr) return std::unexpected(StoreError::access("empty SQL statement"));
  return Statement(db_, stmt);
}

// A cached statement leaves the map while it is in use, so two holders of the same SQL never share
// one cursor. If the first holder still has "SELECT 1", a second call misses and compiles another;
// whichever is released first refills the slot, and the other is finalised.
StoreResult<Statement> Connection::prepare_cached(std::string_view sql) {
  Statement statement(db_, nullptr);
  if (auto found = cache_->idle.find(sql); found != cache_->idle.end()) {
    // The pointer is read before extract() invalidates the iterator. Extracting the node also lets
    // the stored key move into sql_ without a copy.
    statement.stmt_ = found->second;
    statement.sql_ = std::move(cache_->idle.extract(found).key());
  } else {
    // The PERSISTENT flag tells SQLite that the statement will be kept for long, so it avoids
    // spending its small lookaside memory on it.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &statement.stmt_, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    if (statement.stmt_ == nullptr) return std::unexpected(StoreError::access("empty SQL statement"));
    statement.sql_ = std::string(sql);
  }
  // This link is what makes release() return the statement instead of finalising it. On the error
  // returns above stmt_ is null, so there is nothing to give back.
  statement.cache_ = cache_;
  return statement;
}

StoreResult<void> Connection::pragma_update(std::string_view name, std::string_view value) {
  // Kept: a run's boundary sets `synchronous` there and back at every step.
  if (auto done = execute_cached(fmt::format("PRAGMA {}={}", name, value)); !done)
    return std::unexpected(std::move(done.error()));
  return {};
}

StoreResult<void> Connection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

StoreResult<Transaction> Connection::transaction(TransactionKind kind) {
  // IMMEDIATE takes the write lock now, so contention shows up here rather than at the first
  // write. DEFERRED takes no lock until the first access.
  const char* begin = kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (auto ok = execute_cached(begin); !ok) return std::unexpected(std::move(ok.error()));
  // The Transaction stores this address, so the connection must neither move nor be destroyed
  // while it lives.
  return Transaction(this);
}

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
// Counts rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as it was.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back to its cache or is finalised before its fields are
    // overwritten.
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    sql_ = std::move(other.sql_);
  }
  return *this;
}

Statement::~Statement() { release(); }

// Ends this object's hold on the statement. Safe to call again, since stmt_ is nulled first. When
// the connection has closed its cache, lock() yields null and the statement is finalised, which
// lets a pending close_v2 complete.
void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (stmt == nullptr) return;
  if (auto cache = std::exchange(cache_, {}).lock()) {
    // The reset's code repeats the last step's failure, which was reported then.
    (void)sqlite3_reset(stmt);
    // A reset keeps bound values, so without this the next borrower could run with parameters it
    // never set.
    sqlite3_clear_bindings(stmt);
    // The insert fails when an idle statement with the same SQL is already there; this one is then
    // finalised below, which keeps one idle statement per text.
    if (cache->idle.try_emplace(std::move(sql_), stmt).second) return;
  }
  sqlite3_finalize(stmt);
}

StoreResult<void> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

StoreResult<void> Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

StoreResult<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

StoreResult<void> Statement::bind(int index, std::uint64_t value) {
  // SQLite integers are signed 64-bit. 9223372036854775807 is stored, while 9223372036854775808 is
  // refused because the cast would make it negative.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(StoreError::access(fmt::format("integer {} is too large to store", value)));
  }
  return bind(index, static_cast<std::int64_t>(value));
}

StoreResult<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

StoreResult<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the view may end right after
  // it.
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// True means a row is ready to read, false that the statement has finished. Text views taken from
// the previous row are invalid after this call.
StoreResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

StoreResult<std::int64_t> Statement::run() {
  // Rows are discarded until the statement is done, so one that also returns rows still runs to
  // its end.
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  return sqlite3_changes64(db_);
}

StoreResult<void> Statement::reset() {
  sqlite3_clear_bindings(stmt_);
  // sqlite3_reset repeats the error of the last failed step, so an error here can be that earlier
  // one; the statement is reset all the same.
  return check_bind(sqlite3_reset(stmt_));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// SQLite gives null for an index out of range or when memory runs out; the caller gets an empty
// name.
std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

// Guards the typed readers. The range test comes first because SQLite leaves reads outside the row
// undefined. The exact type match stops SQLite's silent conversions, such as text "12" read as the
// integer 12.
StoreResult<void> Statement::check_column(int index, int expected_type) const {
  if (index < 0 || index >= column_count()) {
    return std::unexpected(StoreError::access(fmt::format("Invalid column index: {}", index)));
  }
  int type = sqlite3_column_type(stmt_, index);
  if (type != expected_type) {
    return std::unexpected(StoreError::access(
        fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index, column_name(index))));
  }
  return {};
}

StoreResult<std::int64_t> Statement::column_i64(int index) const {
  if (auto ok = check_column(index, SQLITE_INTEGER); !ok) return std::unexpected(std::move(ok.error()));
  return sqlite3_column_int64(stmt_, index);
}

StoreResult<std::uint64_t> Statement::column_u64(int index) const {
  auto value = column_i64(index);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value < 0) {
    return std::unexpected(StoreError::access(fmt::format("Integer {} out of range at index {}", *value, index)));
  }
  return static_cast<std::uint64_t>(*value);
}

StoreResult<std::uint32_t> Statement::column_u32(int index) const {
  auto value = column_i64(index);
  if (!value) return std::unexpected(std::move(value.error()));
  // Both sides are compared as 64-bit signed values, so nothing wraps: 4294967295 passes,
  // 4294967296 and -1 are refused.
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(StoreError::access(fmt::format("Integer {} out of range at index {}", *value, index)));
  }
  return static_cast<std::uint32_t>(*value);
}

StoreResult<double> Statement::column_f64(int index) const {
  // Integers are accepted too, so a stored 3 reads as 3.0; magnitudes above 2^53 may be rounded. A
  // bad index skips this branch and gets its error from check_column.
  if (index >= 0 && index < column_count() && sqlite3_column_type(stmt_, index) == SQLITE_INTEGER) {
    return static_cast<double>(sqlite3_column_int64(stmt_, index));
  }
  if (auto ok = check_column(index, SQLITE_FLOAT); !ok) return std::unexpected(std::move(ok.error()));
  return sqlite3_column_double(stmt_, index);
}

StoreError utf8_text_error(int index, std::string_view name) {
  return StoreError::access(fmt::format("invalid UTF-8 text at index: {}, name: {}", index, name));
}

// The view points into SQLite's own memory and lasts until the next step, reset or release of the
// statement. Callers that skip the UTF-8 check get the bytes as stored.
StoreResult<std::string_view> Statement::column_unchecked_text_view(int index) const {
  if (auto ok = check_column(index, SQLITE_TEXT); !ok) return std::unexpected(std::move(ok.error()));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The length is asked for after the text, so it counts the bytes of the UTF-8 form just fetched.
  return std::string_view(data != nullptr ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

StoreResult<std::string_view> Statement::column_text_view(int index) const {
  const std::string_view text = VESSAMOND_TRY(column_unchecked_text_view(index));
  // SQLite stores text without checking its encoding, so malformed bytes can come back from a TEXT
  // column.
  if (!is_valid_utf8(text)) return std::unexpected(utf8_text_error(index, column_name(index)));
  return text;
}

// Builds a key whose bytewise order matches SQLite's BINARY order across NULL, text and blobs. A
// leading rank byte separates the classes: NULL gives "\0", text "b" gives "\1b" and blob "a"
// gives "\2a", so the blob sorts last despite its smaller letter. Numbers and bad indexes give
// nullopt, as numeric order is not byte order.
std::optional<std::string> Statement::column_binary_order_key(int index) const {
  if (index < 0 || index >= column_count()) return std::nullopt;
  const int type = sqlite3_column_type(stmt_, index);
  char rank;
  const void* data;
  if (type == SQLITE_NULL) {
    return std::string(1, '\0');
  } else if (type == SQLITE_TEXT) {
    rank = '\1';
    data = sqlite3_column_text(stmt_, index);
  } else if (type == SQLITE_BLOB) {
    rank = '\2';
    data = sqlite3_column_blob(stmt_, index);
  } else {
    return std::nullopt;
  }
  std::string key(1, rank);
  // A zero-length blob comes back as a null pointer, hence the empty literal with a length of 0.
  key.append(data != nullptr ? static_cast<const char*>(data) : "",
             static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  return key;
}

// Drops the rank byte. NULL, an empty value, a number and a bad index all come out as an empty
// string, so callers cannot tell them apart here.
std::string Statement::column_bytes(int index) const {
  auto key = column_binary_order_key(index);
  return key ? key->substr(1) : std::string();
}

StoreResult<std::string> Statement::column_text(int index) const {
  auto text = column_text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  // The copy outlives the next step, unlike the view.
  return std::string(*text);
}

StoreResult<std::optional<std::int64_t>> Statement::column_optional_i64(int index) const {
  // The range is tested before asking for the type; a bad index falls through to column_i64, which
  // reports it instead of passing for NULL.
  if (index >= 0 && index < column_count() && column_is_null(index)) return std::optional<std::int64_t>{};
  auto value = column_i64(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::int64_t>{*value};
}

// A present value has the same short lifetime as the one from column_text_view.
StoreResult<std::optional<std::string_view>> Statement::column_optional_text_view(int index) const {
  if (index >= 0 && index < column_count() && column_is_null(index)) return std::optional<std::string_view>{};
  auto value = column_text_view(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string_view>{*value};
}

StoreResult<std::optional<std::string>> Statement::column_optional_text(int index) const {
  if (index >= 0 && index < column_count() && column_is_null(index)) return std::optional<std::string>{};
  auto value = column_text(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>{std::move(*value)};
}

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept : conn_(other.conn_), done_(std::exchange(other.done_, true)) {}

Transaction::~Transaction() {
  if (!done_) rollback_quietly();
}

void Transaction::rollback_quietly() {
  // Set first, so the destructor does not roll back a second time. SQLite ends the transaction
  // itself after some errors, such as a full disk, and ROLLBACK would then fail; the autocommit
  // test catches that.
  done_ = true;
  if (conn_ != nullptr && !conn_->is_autocommit()) (void)conn_->execute_batch("ROLLBACK");
}

StoreResult<void> Transaction::commit() {
  if (auto ok = conn_->execute_cached("COMMIT"); !ok) {
    // A busy COMMIT can leave the transaction open. It is rolled back here, so a failed commit
    // cannot be retried on this object; the caller still gets the commit's own error, held in ok.
    rollback_quietly();
    return std::unexpected(std::move(ok.error()));
  }
  done_ = true;
  return {};
}

}  // namespace vessamond::store
