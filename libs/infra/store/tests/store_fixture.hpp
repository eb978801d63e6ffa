/*
 * Supports the store's query tests with a fixture and builders for published records. StoreTest
 * opens a workspace database in the test's temporary folder and adds a separate connection to it,
 * so rows can be arranged and inspected beside the store under test. The snapshot builders only
 * fill structures in memory; storing them is left to the test.
 */
#pragma once

// A fresh workspace database per test, and the records the query tests store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "test_support.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store::testing {

class StoreTest : public TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first because dir() is used right after it.
    TempDirTest::SetUp();
    auto opened = open_workspace_database(dir() / kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    auto conn = open_store_connection(store_);
    ASSERT_TRUE(conn) << conn.error().message();
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    // Closes the test's connection before the base class tears down, the reverse of the order in
    // SetUp.
    conn_.reset();
    TempDirTest::TearDown();
  }

  // A connection of the test's own, for arranging and inspecting rows.
  Connection& db() { return *conn_; }
  std::int64_t revision() { return query_i64(db(), "SELECT revision FROM workspace_facts_revision WHERE id=1"); }
  std::int64_t count(std::string_view table) { return query_i64(db(), "SELECT count(*) FROM " + std::string(table)); }
  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
  void exec(std::string_view sql) {
    auto ran = db().execute_batch(sql);
    ASSERT_TRUE(ran) << sql << ": " << ran.error().message();
  }
  // Makes every write to `table` whose `column` equals `value` fail, to break one step of a
  // composite write.
  void refuse_writes(std::string_view table, std::string_view column, std::string_view value) {
    // SQLite triggers fire on one event each, so three are needed. A deleted row is visible only
    // as old and an inserted one only as new; updates are matched on their new value. Trigger
    // names hold event and table, as in refuse_INSERT_case_assets, so a second call for the same
    // table in one test fails on the duplicate name.
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      const char* row = std::string_view(event) == "DELETE" ? "old" : "new";
      exec(std::string("CREATE TRIGGER refuse_") + event + "_" + std::string(table) + " BEFORE " + event + " ON " +
           std::string(table) + " WHEN " + row + "." + std::string(column) + "='" + std::string(value) +
           "' BEGIN SELECT RAISE(ABORT,'refused by test'); END;");
    }
  }

  WorkspaceStore store_;
  std::optional<Connection> conn_;
};

// Captures standard error with VESSAMOND_PERF on while `fn` runs.
inline std::string perf_output(const std::function<void()>& fn) {
  ::setenv("VESSAMOND_PERF", "1", 1);
  ::testing::internal::CaptureStderr();
  // The callback must finish its output before it returns, as capturing stops right after.
  fn();
  std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VESSAMOND_PERF");
  return err;
}

// The caller passes the publication time, so the stored record does not depend on the clock.
inline model::PublishedCaseSnapshot case_snapshot(const model::CaseDefinition& definition, std::string published_at) {
  model::PublishedCaseSnapshot s;
  s.schema_version = model::kCaseSchemaVersion;
  s.case_definition = definition;
  s.published_at = std::move(published_at);
  return s;
}

inline model::PublishedScenarioSnapshot scenario_snapshot(const model::ScenarioDefinition& definition,
                                                          std::string published_at) {
  model::PublishedScenarioSnapshot s;
  s.schema_version = model::kScenarioSchemaVersion;
  s.scenario = definition;
  s.published_at = std::move(published_at);
  return s;
}

inline model::PublishedCustomOperationSnapshot custom_operation_snapshot(
    const model::CustomOperationDefinition& definition, std::string published_at) {
  model::PublishedCustomOperationSnapshot s;
  s.schema_version = model::kCustomOperationSchemaVersion;
  s.definition = definition;
  // Hashed from the same definition that is stored above, so the two agree.
  s.content_hash = model::custom_operation_content_hash(definition);
  s.published_at = std::move(published_at);
  return s;
}

inline model::PublishedProjectBaselineSnapshot baseline_snapshot(const model::ProjectBaselineDefinition& definition,
                                                                 std::string published_at) {
  model::PublishedProjectBaselineSnapshot s;
  s.baseline = definition;
  s.published_at = std::move(published_at);
  return s;
}

}  // namespace vessamond::store::testing
