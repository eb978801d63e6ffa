/*
 * Gives the store tests a temporary folder, a whole-file reader and one-value SQL queries. The
 * typed query helpers both go through query_one, which prepares the statement, steps to the row
 * and hands it to their reader, recording a test failure where a stage fails.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vessamond/base/file.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::store::testing {

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  test_support::TempDir dir_{"vessamond-store"};
};

inline std::string read_all(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or("");
}

// Runs a query expected to answer one row and reads its first column.
template <class Read>
auto query_one(Connection& conn, std::string_view sql, Read read) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message();
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  auto value = read(*stmt);
  EXPECT_TRUE(value) << sql << ": " << value.error().message();
  return value;
}

// A failed column read gives -1 on top of the failure query_one has recorded, so -1 alone doesn't
// tell a stored -1 from an error.
inline std::int64_t query_i64(Connection& conn, std::string_view sql) {
  return query_one(conn, sql, [](Statement& s) { return s.column_i64(0); }).value_or(-1);
}

inline std::string query_text(Connection& conn, std::string_view sql) {
  return query_one(conn, sql, [](Statement& s) { return s.column_text(0); }).value_or("");
}

}  // namespace vessamond::store::testing
