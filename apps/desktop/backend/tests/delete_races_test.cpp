// A delete that meets the report work of the records it deletes: the job an archive queues, a
// report retry, a damaged session's pending job. In-process on a real workspace and real
// archive folders, with the report tasks on a thread pool that the test drains.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "no_windows.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/archive/report_tasks.hpp"
#include "vessamond/desktop/archive/report_worker.hpp"
#include "vessamond/desktop/sessions/lifecycle.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/session_fixtures.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;
using test_support::session_execution_id;

// What runs at the same time as the delete.
enum class Race {
  Archive,        // archive_test_session, then delete_test_session
  Retry,          // retry_execution_report on another thread, delete_test_session
  DamagedSession  // a pending job's task, delete_damaged_test_session
};

struct Shape {
  const char* name;
  std::size_t rounds;
  std::size_t operations;  // per case of each round
};
constexpr Shape kSmall{"small", 1, 1};
constexpr Shape kLarge{"large", 5, 400};

// Gaps between the start of the report work and the delete; 0 most often.
constexpr microseconds kGaps[] = {microseconds(0),    microseconds(0),    microseconds(0),    microseconds(300),
                                  microseconds(1000), microseconds(3000), microseconds(10000)};

class DeleteRacesTest : public ::testing::Test {
 protected:
  // `tries` deletes of a finished, archived session of `shape` against each race in turn,
  // at the gaps in turn; after each, once the report tasks are drained, no row, folder or file
  // of the session is left.
  void race(const Shape& shape, int tries) {
    const Race races[] = {Race::Archive, Race::Retry, Race::DamagedSession};
    for (int t = 0; t < tries; ++t) {
      const Race kind = races[t % 3];
      const microseconds gap = kGaps[t % std::size(kGaps)];
      SCOPED_TRACE(
          fmt::format("{} session, try {}, race {}, gap {} us", shape.name, t, static_cast<int>(kind), gap.count()));
      one_try(shape, kind, gap, dir_.path() / fmt::format("{}-{}", shape.name, t));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  void one_try(const Shape& shape, Race kind, microseconds gap, const fs::path& base) {
    const fs::path run = base / "root" / "run";
    fs::create_directories(run);
    auto pool = std::make_unique<boost::asio::thread_pool>(2);
    auto made = setup_workspace(base / "data", app_, RuntimeHandles{idle_.get_executor(), pool->get_executor()});
    ASSERT_TRUE(made) << made.error();
    AppState state = std::move(*made);
    // The start-up task has nothing to do; done before the session is stored.
    drain(pool, state);
    model::TestSessionSnapshot session;
    ASSERT_NO_FATAL_FAILURE(finished_session(state, shape, run, session));
    const Uuid last = session.rounds.back().execution.id;

    std::uint64_t revision = session.revision;
    if (kind != Race::Archive) {
      // Archived beforehand, its own report written.
      auto archived = archive_test_session(session.id, revision++, true, state);
      ASSERT_TRUE(archived) << archived.error().message;
      drain(pool, state);
      enqueue(state, last);
    }

    std::thread retry;
    switch (kind) {
      case Race::Archive: {
        auto archived = archive_test_session(session.id, revision++, true, state);
        ASSERT_TRUE(archived) << archived.error().message;
        break;
      }
      case Race::Retry:
        retry = std::thread([copy = state, last]() mutable { (void)retry_execution_report(last, copy); });
        break;
      case Race::DamagedSession:
        sql(state, "UPDATE test_sessions SET snapshot_json='[]' WHERE id='" + session.id.to_string() + "'");
        spawn_report_retry_task(state.runtime.blocking, state.store, last, kSessionReportPrefix);
        break;
    }
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    auto deleted = kind == Race::DamagedSession ? delete_damaged_test_session(session.id, state)
                                                : delete_test_session(session.id, revision, state);
    EXPECT_TRUE(deleted) << deleted.error().code << " " << deleted.error().message;

    if (retry.joinable()) retry.join();
    pool->join();
    EXPECT_EQ(rows(state), "0 0 0 0 0 0");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(run)) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, "\n"));
  }

  // Waits until every report task on the pool has ended; the state goes on with a new pool.
  static void drain(std::unique_ptr<boost::asio::thread_pool>& pool, AppState& state) {
    pool->join();
    pool = std::make_unique<boost::asio::thread_pool>(2);
    state.runtime.blocking = pool->get_executor();
  }

  // A completed session of `shape` whose rounds have their folders below `run` and their
  // reports written, as a finished session leaves them.
  static void finished_session(AppState& state, const Shape& shape, const fs::path& run,
                               model::TestSessionSnapshot& session) {
    std::vector<std::pair<fs::path, std::string>> folders;
    for (std::size_t i = 1; i <= shape.rounds; ++i)
      folders.emplace_back(run.parent_path(), "run/20260103-00000" + std::to_string(i) + "_" +
                                                  session_execution_id(i).to_string().substr(0, 8));
    session = test_support::store_session(state.store, folders, [&](model::ExecutionSnapshot& e) {
      e.status = model::ExecutionStatus::Completed;
      e.pending_manual_task.reset();
      e.cursor = {};
      for (auto& c : e.cases) {
        const auto op = c.operations.front();
        for (std::size_t k = 1; k < shape.operations; ++k) {
          c.operations.push_back(op);
          c.operations.back().node_id = "op-" + std::to_string(k);
        }
      }
    });
    session.status = model::TestSessionStatus::Completed;
    {
      auto conn = store::open_store_connection(state.store);
      ASSERT_TRUE(conn && store::save_test_session_record(*conn, session));
    }
    for (const auto& round : session.rounds) {
      enqueue(state, round.execution.id);
      auto written = write_execution_report(state.store, round.execution.id);
      ASSERT_TRUE(written) << written.error().message;
    }
    ASSERT_TRUE(fs::is_regular_file(run.parent_path() / folders.front().second / "session-report.html"));
  }

  static void enqueue(const AppState& state, const Uuid& id) {
    auto conn = store::open_store_connection(state.store);
    ASSERT_TRUE(conn && store::enqueue_report_job(*conn, id, "2026-01-04T00:00:00Z"));
  }
  static void sql(const AppState& state, const std::string& statement) {
    auto conn = store::open_store_connection(state.store);
    ASSERT_TRUE(conn && conn->execute(statement));
  }
  static std::string rows(const AppState& state) {
    auto conn = store::open_store_connection(state.store);
    auto stmt = conn->prepare(
        "SELECT (SELECT count(*) FROM executions),(SELECT count(*) FROM test_sessions),"
        "(SELECT count(*) FROM session_rounds),(SELECT count(*) FROM report_jobs),"
        "(SELECT count(*) FROM execution_archives),(SELECT count(*) FROM session_events)");
    if (!stmt || !stmt->step().value_or(false)) return "unreadable";
    std::string out;
    for (int c = 0; c < 6; ++c) out += (c ? " " : "") + std::to_string(stmt->column_i64(c).value_or(-1));
    return out;
  }

  test_support::TempDir dir_{"vessamond-delete-races"};
  test::NoWindows app_;
  boost::asio::io_context idle_;  // the state's asynchronous tasks; none runs here
};

TEST_F(DeleteRacesTest, ADeleteRightAfterReportWorkLeavesNothingOfTheSession) {
  race(kSmall, 12);
  race(kLarge, 3);
}

// The same with the counts that catch rare orders; run on demand:
//   VESSAMOND_LONG_LOOPS=1 ctest --preset release-tests -L long
class DeleteRacesLongLoop : public DeleteRacesTest {
 protected:
  void SetUp() override {
    if (std::getenv("VESSAMOND_LONG_LOOPS") == nullptr) GTEST_SKIP() << "VESSAMOND_LONG_LOOPS not set";
  }
};

TEST_F(DeleteRacesLongLoop, ADeleteRightAfterReportWorkLeavesNothingOfTheSession) {
  race(kSmall, 210);
  race(kLarge, 42);
}

}  // namespace
}  // namespace vessamond::desktop
