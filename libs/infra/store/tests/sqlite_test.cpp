/*
 * Exercises the store's SQLite layer against real databases: error texts and kinds first, then
 * connections, statements, transactions and cached statements. Tests on SqliteTest mostly open one
 * file database in the temporary folder, build the tables they need and compare what comes back
 * with exact values, messages or codes. Calls hand back a result, so ASSERT guards many of the
 * places where a later line reads its value or error. Scopes matter throughout: the end of a block
 * is what rolls a transaction back, returns a cached statement or closes a connection, and the
 * lines after the block check the effect.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "test_support.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/store/store_error.hpp"

namespace vessamond::store {
namespace {

using testing::query_i64;

TEST(StoreErrorTest, DisplayTexts) {
  struct Case {
    StoreError error;
    std::string message;
  };
  const Case cases[] = {
      {StoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "storage I/O failed: No such file or directory"},
      {StoreError::sqlite(1, "no such table: x"), "SQLite failed: no such table: x"},
      {StoreError::json("expected value at line 1 column 1"), "JSON failed: expected value at line 1 column 1"},
      {StoreError::invalid_id(kWriteConnectionUnusable), "stored identifier is invalid: SQLite 写连接不可用"},
      {StoreError::invalid_archive_path("../x"), "invalid execution archive path: ../x"},
      {StoreError::immutable_version("0f8fad5b-d9cb-469f-a165-70867728950e", "1.0.0"),
       "published version 0f8fad5b-d9cb-469f-a165-70867728950e@1.0.0 is immutable"},
      {StoreError::unsupported_schema(), "workspace database uses an unsupported schema"},
      {StoreError::preflight_stale(), "workspace facts changed after run preflight"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.debug_string();
}

TEST(StoreErrorTest, DebugFormNamesVariantAndPayload) {
  EXPECT_EQ(StoreError::unsupported_schema().debug_string(), "UnsupportedSchema");
  EXPECT_EQ(StoreError::immutable_version("id", "2.0.0").debug_string(),
            "ImmutableVersion { asset_id: id, version: \"2.0.0\" }");
  EXPECT_EQ(StoreError::invalid_id("x").debug_string(), "InvalidId(\"x\")");
}

class SqliteTest : public testing::TempDirTest {
 protected:
  // Uses EXPECT because ASSERT returns without a value and does not compile in a function that
  // returns a Connection.
  Connection open() {
    auto conn = Connection::open(dir() / "t.sqlite3");
    EXPECT_TRUE(conn) << conn.error().message();
    return std::move(*conn);
  }
};

TEST_F(SqliteTest, NumberedParametersRoundTrip) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a INTEGER, b TEXT, c REAL, d TEXT)"));
  std::optional<std::string> none;
  // Columns and placeholders are listed backwards, so the values land correctly only if arguments
  // are bound by number: the first argument, -7, reaches a through ?1, and the empty optional, the
  // fourth, reaches d as NULL.
  auto inserted = conn.execute("INSERT INTO t (d, c, b, a) VALUES (?4, ?3, ?2, ?1)", std::int64_t{-7},
                               std::string("héllo"), 2.5, none);
  ASSERT_TRUE(inserted) << inserted.error().message();
  EXPECT_EQ(*inserted, 1);

  auto stmt = conn.prepare("SELECT a, b, c, d FROM t");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  // Result columns count from 0, while the parameters above count from 1.
  EXPECT_EQ(stmt->column_i64(0).value(), -7);
  EXPECT_EQ(stmt->column_text(1).value(), "héllo");
  EXPECT_DOUBLE_EQ(stmt->column_f64(2).value(), 2.5);
  EXPECT_EQ(stmt->column_optional_text(3).value(), std::nullopt);
  // The end of the rows is a successful step holding false, not an error.
  EXPECT_FALSE(stmt->step().value());
}

TEST_F(SqliteTest, ColumnReadersAreStrictAboutTypes) {
  Connection conn = open();
  // The column is declared without a type, so SQLite applies no conversion and keeps '23' as text.
  // An INTEGER column would turn it into the number 23 and the mismatch under test would be gone.
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE schema_info (version); INSERT INTO schema_info VALUES ('23'), (-1);"));
  auto stmt = conn.prepare("SELECT version FROM schema_info");
  ASSERT_TRUE(stmt->step().value());
  auto as_int = stmt->column_i64(0);
  ASSERT_FALSE(as_int);
  EXPECT_EQ(as_int.error().message(), "SQLite failed: Invalid column type Text at index: 0, name: version");
  EXPECT_EQ(as_int.error().sqlite_code(), StoreError::kAccessLayerCode);
  ASSERT_TRUE(stmt->step().value());
  // The second row holds the integer -1, which the text reader refuses, although SQLite itself
  // would convert it to "-1" on request.
  EXPECT_FALSE(stmt->column_text(0));
  EXPECT_FALSE(stmt->column_u64(0));  // negative
  EXPECT_FALSE(stmt->column_i64(1));  // no such column
}

TEST_F(SqliteTest, UnsignedAboveSignedRangeIsRefused) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a INTEGER)"));
  // SQLite integers are signed 64-bit and end at 2^63 - 1. The value here is 2^64 - 1, which a
  // plain cast would store as -1, so it has to be refused; the count of 0 below shows that no row
  // was written.
  auto refused = conn.execute("INSERT INTO t (a) VALUES (?1)", std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(query_i64(conn, "SELECT count(*) FROM t"), 0);
}

TEST_F(SqliteTest, SqliteErrorsCarryMessageAndExtendedCode) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(conn.execute("INSERT INTO t (a) VALUES (?1)", 1));
  auto duplicate = conn.execute("INSERT INTO t (a) VALUES (?1)", 1);
  ASSERT_FALSE(duplicate);
  // SQLite words a primary key clash as a UNIQUE failure, so only the extended code tells the two
  // apart: 19 + 6 * 256 = 1555 here, against 2067 for a UNIQUE column.
  EXPECT_EQ(duplicate.error().message(), "SQLite failed: UNIQUE constraint failed: t.a");
  EXPECT_EQ(duplicate.error().sqlite_code(), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY

  auto missing = conn.prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "SQLite failed: no such table: nowhere");
}

TEST_F(SqliteTest, PathsSqliteCannotTakeFailBeforeOpening) {
  // The NUL is appended as a character because a literal would end at it. SQLite takes file names
  // as C strings, so an unchecked path would be cut short and open the file "a" instead.
  std::string with_nul = (dir() / "a").string();
  with_nul += '\0';
  with_nul += "b";
  auto nul = Connection::open(std::filesystem::path(with_nul));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), StoreError::Kind::Sqlite);

  // SQLite expects file names in UTF-8, where the byte 0xff cannot occur.
  auto bad_utf8 = Connection::open(dir() / "\xff\xfe.sqlite3");
  ASSERT_FALSE(bad_utf8);
  EXPECT_TRUE(bad_utf8.error().message().starts_with("SQLite failed: Invalid path: "));
  // An empty folder proves that neither attempt got as far as creating a file.
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(SqliteTest, DroppedTransactionRollsBack) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a INTEGER)"));
  {
    // The transaction belongs to the connection, so the insert goes through conn. Leaving the
    // block without a commit destroys tx, which must end the transaction and undo the row.
    auto tx = conn.transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO t (a) VALUES (1)"));
    EXPECT_FALSE(conn.is_autocommit());
  }
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(query_i64(conn, "SELECT count(*) FROM t"), 0);

  // Shows that the connection can begin again after the rollback. The final count is 1, not 2,
  // because only the row from this transaction survives.
  auto tx = conn.transaction(TransactionKind::Immediate);
  ASSERT_TRUE(conn.execute("INSERT INTO t (a) VALUES (2)"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(query_i64(conn, "SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteTest, FailingCommitRollsBackAndReportsTheCommitError) {
  Connection conn = open();
  ASSERT_TRUE(conn.pragma_update("foreign_keys", "ON"));
  ASSERT_TRUE(
      conn.execute_batch("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                         "CREATE TABLE c (p_id INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = conn.transaction();
  ASSERT_TRUE(tx);
  // The deferred constraint is checked at COMMIT, so this insert succeeds although p has no row
  // 42. SQLite leaves the transaction open after such a failed commit, which is why commit has to
  // roll back itself and still report the first error.
  ASSERT_TRUE(conn.execute("INSERT INTO c (p_id) VALUES (42)"));
  auto committed = tx->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message(), "SQLite failed: FOREIGN KEY constraint failed");
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(query_i64(conn, "SELECT count(*) FROM c"), 0);
}

// ---- prepare_cached ----

std::int64_t cached_i64(Connection& conn, std::string_view sql) {
  // Gives -1 for a failed prepare, a failed step, no row or an unreadable column alike, so it
  // suits only queries whose expected value is not -1. The statement is released on return, ready
  // for the next call.
  auto stmt = conn.prepare_cached(sql);
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->column_i64(0).value_or(-1);
}

TEST_F(SqliteTest, CachedStatementComesBackResetWithBindingsCleared) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a INTEGER UNIQUE, b TEXT)"));
  constexpr std::string_view insert = "INSERT INTO t (a, b) VALUES (?1, ?2)";
  ASSERT_TRUE(conn.execute_cached(insert, 1, "one"));
  // A failed step leaves the statement reusable.
  auto duplicate = conn.execute_cached(insert, 1, "again");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().sqlite_code(), SQLITE_CONSTRAINT_UNIQUE);
  auto second = conn.execute_cached(insert, 2, "two");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, 1);
  // Nothing bound: the last use's values are gone.
  ASSERT_TRUE(conn.prepare_cached(insert)->run());
  // Unbound parameters are NULL, and a UNIQUE column accepts NULL. Had the values 2 and "two"
  // stayed bound, the run above would have failed on the duplicate instead. The three rows are 1,
  // 2 and the NULL row.
  EXPECT_EQ(query_i64(conn, "SELECT count(*) FROM t WHERE a IS NULL AND b IS NULL"), 1);
  EXPECT_EQ(query_i64(conn, "SELECT count(*) FROM t"), 3);

  // A read dropped before its last row is reset: it holds no lock on the table.
  {
    auto rows = conn.prepare_cached("SELECT a FROM t ORDER BY a");
    ASSERT_TRUE(rows);
    // One step out of three rows leaves the read unfinished when the block ends; SQLite refuses to
    // drop a table while a statement is still reading it.
    ASSERT_TRUE(rows->step().value_or(false));
  }
  auto dropped = conn.execute_batch("DROP TABLE t");
  EXPECT_TRUE(dropped) << dropped.error().message();
}

TEST_F(SqliteTest, CachedStatementFollowsSchemaChangesAndRollbacks) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)"));
  constexpr std::string_view select = "SELECT * FROM t";
  EXPECT_EQ(conn.prepare_cached(select)->column_count(), 1);
  ASSERT_TRUE(conn.execute_batch("ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 5"));
  {
    auto stmt = conn.prepare_cached(select);
    // The step must come before the column count: SQLite recompiles a stale statement while
    // stepping, and until then the count can still be the old 1.
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_count(), 2);
    EXPECT_EQ(stmt->column_i64(1).value_or(-1), 5);
  }
  // Gone, then made again with other columns.
  ASSERT_TRUE(conn.execute_batch("DROP TABLE t"));
  // The statement is still handed out for the known text; the missing table shows only when the
  // step tries to recompile it.
  EXPECT_FALSE(conn.prepare_cached(select)->step());
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x TEXT, a INTEGER); INSERT INTO t VALUES ('x', 6)"));
  {
    auto stmt = conn.prepare_cached(select);
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    // The same text now yields other columns: x is at index 0 and a has moved to index 1.
    EXPECT_EQ(stmt->column_name(0), "x");
    EXPECT_EQ(stmt->column_i64(1).value_or(-1), 6);
  }
  ASSERT_TRUE(conn.execute_batch("DELETE FROM t"));
  {
    auto tx = conn.transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute_cached("INSERT INTO t (a) VALUES (?1)", 7));
    EXPECT_EQ(cached_i64(conn, "SELECT count(*) FROM t"), 1);
  }  // rolled back
  EXPECT_EQ(cached_i64(conn, "SELECT count(*) FROM t"), 0);
  ASSERT_TRUE(conn.execute_cached("INSERT INTO t (a) VALUES (?1)", 8));
  EXPECT_EQ(cached_i64(conn, "SELECT a FROM t"), 8);
  EXPECT_EQ(cached_i64(conn, "SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteTest, CachedStatementsBelongToOneConnectionAndOneHolder) {
  auto first = Connection::open_in_memory();
  auto second = Connection::open_in_memory();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(second->execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (2)"));
  constexpr std::string_view select = "SELECT a FROM t";
  // The first round prepares the statements and later rounds ask for the same text again. A cache
  // shared between connections by text would give 1 for the second database too.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(cached_i64(*first, select), 1);
    EXPECT_EQ(cached_i64(*second, select), 2);
  }

  // The same text held twice: two statements, each at its own row.
  ASSERT_TRUE(first->execute_batch("INSERT INTO t VALUES (3)"));
  constexpr std::string_view ordered = "SELECT a FROM t ORDER BY a";
  // The rows are 1 and 3. The outer statement stays on 1 while the inner one steps twice to reach
  // 3; with one shared statement the outer would read 3 as well.
  auto outer = first->prepare_cached(ordered);
  ASSERT_TRUE(outer && outer->step().value_or(false));
  {
    auto inner = first->prepare_cached(ordered);
    ASSERT_TRUE(inner && inner->step().value_or(false) && inner->step().value_or(false));
    EXPECT_EQ(inner->column_i64(0).value_or(-1), 3);
  }
  EXPECT_EQ(outer->column_i64(0).value_or(-1), 1);

  // A moved connection keeps its cache; a statement may outlive its connection (the sanitizer
  // builds see a handing back to a cache that is gone).
  Connection moved = std::move(*first);
  // Assigning here releases the old outer statement, which was prepared through first before the
  // move, so its return has to cope with the connection's new place.
  outer = std::move(*second->prepare_cached(select));
  EXPECT_EQ(cached_i64(moved, ordered), 1);
  // Stays alive past the block below, in which gone takes the connection over and closes it; held
  // is destroyed only at the end of the test.
  auto held = moved.prepare_cached(select);
  ASSERT_TRUE(held);
  { Connection gone = std::move(moved); }
}

}  // namespace
}  // namespace vessamond::store
