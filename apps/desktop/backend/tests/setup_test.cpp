/*
 * Runs the application's start-up on temporary folders, then checks the folder rules and the
 * thread that builds the application context. The workspace tests call setup_workspace, often
 * several times on one data folder, and read the database file directly between starts to see what
 * each start created or repaired. Damage and interrupted work are prepared through the store
 * functions or plain SQL. The environment tests change process-wide variables, so their fixture
 * saves and restores them around each test.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "no_windows.hpp"
#include "vessamond/desktop/app/run.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/shell/app_paths.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/schema.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

namespace fs = std::filesystem;

using test::NoWindows;

// root_ is a reference to the path held by dir_, so dir_ has to stay declared before it. Each test
// gets its own folder, and the executors come from an io_context that outlives the states built in
// the test body.
class DesktopTempDir : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"vessamond-desktop"};
  const fs::path& root_ = dir_.path();
  NoWindows app_;
  boost::asio::io_context io_;
  // Setup only keeps the executors; nothing runs on them here.
  RuntimeHandles runtime() { return RuntimeHandles{io_.get_executor(), io_.get_executor()}; }
};

// Opens the file read-only so that the check itself cannot create a missing database. A file that
// cannot be opened, a missing table and an empty table all give no value.
std::optional<long long> schema_version(const fs::path& db) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and that handle still has to be
    // closed; closing a null handle does nothing.
    sqlite3_close(handle);
    return std::nullopt;
  }
  sqlite3_stmt* stmt = nullptr;
  std::optional<long long> version;
  if (sqlite3_prepare_v2(handle, "SELECT version FROM schema_info", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int64(stmt, 0);
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement. Finalizing the null pointer left by a failed prepare does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return version;
}

// The first column of the first row, as text ("<none>" without a row, "NULL" for null).
std::string query_text(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::string out = "<none>";
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      // The text belongs to the statement and dies with it, so it is copied into `out` before the
      // finalize below.
      out = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return out;
}

TEST_F(DesktopTempDir, FirstStartCreatesTheWorkspace) {
  // Neither "deep" nor the folder below it exists, so the start has to create the whole path and
  // not just the last part.
  const fs::path data = root_ / "deep" / "com.zarn.vessamond";
  {
    auto state = setup_workspace(data, app_, runtime());
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(fs::is_directory(data / "scripts" / "objects"));
    EXPECT_TRUE(fs::is_directory(data / "scripts" / "workspaces"));
    EXPECT_EQ(state->scripts.root, data / "scripts");
    EXPECT_EQ(state->store.path, data / "vessamond.sqlite3");
    EXPECT_EQ(state->app, &app_);
    EXPECT_EQ(schema_version(data / "vessamond.sqlite3"), store::kSchemaVersion);
  }
  // A second start finds everything in place.
  auto again = setup_workspace(data, app_, runtime());
  ASSERT_TRUE(again) << again.error();
  // The schema is already at the current version on the second start, so there is no migration and
  // no backup copy was made for one.
  EXPECT_FALSE(again->store.schema_backup_path.has_value());
}

TEST_F(DesktopTempDir, UncreatableFolderFailsWithTheFileSystemErrorAndTouchesNoDatabase) {
  // "file" is a regular file, so no folder can be created beneath it. The error is the system's
  // own message for that condition, followed by the path in brackets.
  std::ofstream(root_ / "file") << "x";
  const fs::path data = root_ / "file" / "com.zarn.vessamond";
  auto state = setup_workspace(data, app_, runtime());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), std::make_error_code(std::errc::not_a_directory).message() + " (" + data.string() + ")");
  EXPECT_FALSE(fs::exists(root_ / "file.sqlite3"));
}

TEST_F(DesktopTempDir, ScriptStoreFailureStopsBeforeTheDatabase) {
  const fs::path data = root_ / "app";
  // The data folder exists and only "scripts" is blocked by a file, so the failure has to come
  // from the script store. The missing database afterwards shows that the scripts are opened
  // before it.
  fs::create_directories(data);
  std::ofstream(data / "scripts") << "not a folder";
  auto state = setup_workspace(data, app_, runtime());
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("script asset I/O failed: ")) << state.error();
  EXPECT_TRUE(state.error().ends_with(" (" + (data / "scripts").string() + ")")) << state.error();
  EXPECT_FALSE(fs::exists(data / "vessamond.sqlite3"));
}

// A process that ended during a run left an execution from before test sessions without
// an archive location, its report job "generating", and (after the first repair) a device
// lease; each start repairs what it finds.
TEST_F(DesktopTempDir, StartAfterAnInterruptedRunRepairsTheWorkspace) {
  const fs::path data = root_ / "com.zarn.vessamond";
  const fs::path db = data / "vessamond.sqlite3";
  const auto execution = model::testing::sample_execution("2026-01-01T00:00:00Z");
  const std::string id = execution.id.to_string();
  {
    auto state = setup_workspace(data, app_, runtime());
    ASSERT_TRUE(state) << state.error();
    auto conn = store::open_store_connection(state->store);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(store::save_execution_record(*conn, execution));
    ASSERT_TRUE(store::enqueue_report_job(*conn, execution.id, "2026-01-01T00:00:01Z"));
    // The claim returns a result around an optional. value_or turns an error into an empty
    // optional, so the assertion fails both on an error and when no job was there to claim.
    ASSERT_TRUE(store::claim_report_job(state->store, execution.id, "2026-01-01T00:00:02Z").value_or(std::nullopt));
  }
  ASSERT_EQ(query_text(db, "SELECT status FROM report_jobs"), "generating");

  {
    auto state = setup_workspace(data, app_, runtime());
    ASSERT_TRUE(state) << state.error();
    auto location = store::get_execution_archive(state->store, execution.id);
    // Two layers again: the lookup has to succeed, and it has to have found a location.
    ASSERT_TRUE(location && *location);
    EXPECT_EQ(store::archive_location_dir(**location), data / "executions" / id);
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM archive_settings"), "0") << "no archive root for new runs";
    EXPECT_EQ(query_text(db, "SELECT id FROM test_sessions"), id);
    EXPECT_EQ(query_text(db, "SELECT status || '|' || last_error FROM report_jobs"),
              std::string("pending|") + store::kReportInterrupted);
    // An empty inner value means that no other holder stood in the way. This lease on SER-1 plays
    // the one left by a process that ended, and the next start has to remove it.
    auto lease = store::acquire_device_lease(state->store, "SER-1", execution.id, execution.id, "2026-01-02T00:00:00Z");
    ASSERT_TRUE(lease && !*lease);
  }
  // The session waits at a manual task: its own device SER1 is leased again at each start.
  ASSERT_EQ(
      query_text(db, "SELECT group_concat(device_serial) FROM (SELECT device_serial FROM device_leases ORDER BY 1)"),
      "SER-1,SER1");

  // The third start finds both leases. SER-1 is dropped, while SER1, the device of the waiting
  // session, is present again.
  auto state = setup_workspace(data, app_, runtime());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(query_text(db, "SELECT group_concat(device_serial) FROM device_leases"), "SER1");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM test_sessions"), "1") << "a folded execution is folded once";
}

// Executions whose rows were damaged by hand, one before it was folded into a session and one
// after, each with a pending report job: start-up goes on and leaves them as they are, and the
// report task records why each job cannot be done.
TEST_F(DesktopTempDir, DamagedExecutionsDoNotStopTheStart) {
  const fs::path data = root_ / "com.zarn.vessamond";
  const fs::path db = data / "vessamond.sqlite3";
  auto before_fold = model::testing::sample_execution("2026-01-01T00:00:00Z");
  auto after_fold = model::testing::sample_execution("2026-01-01T00:00:00Z");
  // Both executions come from the same sample call, so one needs a fresh id to be a row of its
  // own.
  after_fold.id = Uuid::new_v4();
  // Every call runs a full start before it saves. An execution is therefore folded by the start of
  // the following call, not by its own.
  const auto save = [&](const model::ExecutionSnapshot& execution) {
    auto state = setup_workspace(data, app_, runtime());
    ASSERT_TRUE(state) << state.error();
    auto conn = store::open_store_connection(state->store);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(store::save_execution_record(*conn, execution));
    ASSERT_TRUE(store::enqueue_report_job(*conn, execution.id, "2026-01-01T00:00:01Z"));
  };
  save(after_fold);
  save(before_fold);  // this start folded after_fold into a session
  ASSERT_EQ(query_text(db, "SELECT COUNT(*) FROM test_sessions"), "1");
  {
    auto conn = store::Connection::open(db);
    ASSERT_TRUE(conn);
    // Both rows are cut down to "{", which is no complete JSON. The session made from after_fold
    // is left alone, so the session count can show whether the next start folds anything more.
    ASSERT_TRUE(conn->execute("UPDATE executions SET snapshot_json='{'"));
  }

  std::ostringstream errors;
  {
    auto state = setup_workspace(data, app_, runtime());
    ASSERT_TRUE(state) << state.error();
    // The start itself does not report the bad rows; this call tries each pending job once. Both
    // jobs stay pending with one attempt and the parse error, so the count below is 2.
    retry_pending_reports(state->store, errors);
  }
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM test_sessions"), "1") << "nothing folded from a damaged row";
  EXPECT_EQ(query_text(db,
                       "SELECT COUNT(*) FROM report_jobs WHERE status='pending' AND attempts=1 AND "
                       "last_error LIKE 'JSON failed: %'"),
            "2");
  EXPECT_NE(errors.str().find("执行报告仍待重试：JSON failed: "), std::string::npos) << errors.str();
}

class DesktopEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
      // getenv returns a pointer into the environment that a later setenv may invalidate, so the
      // value is copied. An unset variable is kept as an empty optional, which lets TearDown unset
      // it again instead of leaving it as an empty string.
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DesktopEnvironment, AppDataFolderFollowsTheBaseDirectoryRules) {
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(resolve_app_data_dir("com.zarn.vessamond").value(), fs::path("/data/xdg/com.zarn.vessamond"));
  // A relative XDG_DATA_HOME is ignored, as the base directory rules demand, and gives the same
  // folder under HOME as an unset one.
  setenv("XDG_DATA_HOME", "relative/path", 1);
  EXPECT_EQ(resolve_app_data_dir("com.zarn.vessamond").value(),
            fs::path("/home/tester/.local/share/com.zarn.vessamond"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(resolve_app_data_dir("com.zarn.vessamond").value(),
            fs::path("/home/tester/.local/share/com.zarn.vessamond"));
}

// The web view's data stays with the application's own folders, never a folder of its own
// beside them.
TEST_F(DesktopEnvironment, WebDataLivesInTheApplicationsOwnFolders) {
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  setenv("XDG_CACHE_HOME", "/cache/xdg", 1);
  auto folders = resolve_web_data_folders("com.zarn.vessamond");
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(folders->data, fs::path("/data/xdg/com.zarn.vessamond/webview"));
  EXPECT_EQ(folders->cache, fs::path("/cache/xdg/com.zarn.vessamond"));
  // The two folders fall back independently: data because its variable is unset, cache because its
  // variable holds a relative path. Only the data side gets a "webview" subfolder.
  unsetenv("XDG_DATA_HOME");
  setenv("XDG_CACHE_HOME", "relative", 1);
  folders = resolve_web_data_folders("com.zarn.vessamond");
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(folders->data, fs::path("/home/tester/.local/share/com.zarn.vessamond/webview"));
  EXPECT_EQ(folders->cache, fs::path("/home/tester/.cache/com.zarn.vessamond"));
}

TEST(DesktopContextThread, BuildsTheContextOnAThreadWithAn8MiBStack) {
  auto context = build_context_on_thread();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.windows.size(), 1u);
  EXPECT_NE(context->assets.find("/index.html"), nullptr);

  const pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  // The probe runs as the builder, so it measures the very thread that the context is built on,
  // and then returns a real context. It writes to the locals by reference, and they are read only
  // after the call has returned.
  auto probed = build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    return create_embedded_app_context();
  });
  ASSERT_TRUE(probed);
  EXPECT_TRUE(other_thread);
  // The system may give a thread more stack than was asked for, so the size is checked as a lower
  // bound.
  EXPECT_GE(stack, kContextThreadStackBytes);
}

TEST(DesktopContextThread, AFailedBuildIsOneLineForStandardError) {
  // An exception that left a thread's entry function would end the process, so it has to come back
  // as an error text. The return type is written out because a lambda that only throws would be
  // deduced as returning void.
  auto failed = build_context_on_thread([]() -> AppContext { throw std::bad_alloc(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the generated application context failed while it was being created");
}

}  // namespace
}  // namespace vessamond::desktop
