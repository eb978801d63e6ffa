// A retest round of an archived, finished session against the delete of that session, through
// the headless harness on a real workspace and archive folder: sent together with the same
// revision, and the delete sent while the new round's steps run. Exactly one wins; the store
// and the folders agree after each try, and so does the next start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "session_run_fixtures.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/test_support/harness_workspace.hpp"

namespace vessamond::desktop::test {
namespace {

using std::chrono::milliseconds;

enum class Race {
  SameRevision,  // start_retest_round and delete_test_session read the same revision
  DuringRound    // delete_test_session with the revision the started round gave, as its steps run
};

// Gaps between the two requests.
constexpr milliseconds kGaps[] = {milliseconds(0),  milliseconds(0),   milliseconds(5),  milliseconds(20),
                                  milliseconds(50), milliseconds(100), milliseconds(10), milliseconds(0)};

class RetestDeleteRacesTest : public SessionRunTest {
 protected:
  RetestDeleteRacesTest() : SessionRunTest("vessamond-retest-delete") {}

  std::unique_ptr<IpcHarness> started() {
    return std::make_unique<IpcHarness>(
        test_support::isolated_harness_options(data_, dir_.path(), adb_.tools().string() + ":/usr/bin:/bin"));
  }

  void race(int tries) {
    auto h = started();
    choose_archive_root(*h);
    int deleted = 0;
    for (int t = 0; t < tries; ++t) {
      const Race kind = t % 2 == 0 ? Race::SameRevision : Race::DuringRound;
      const milliseconds gap = kGaps[(t / 2) % std::size(kGaps)];
      SCOPED_TRACE(fmt::format("try {}, {}, gap {} ms", t,
                               kind == Race::SameRevision ? "same revision" : "during round", gap.count()));
      deleted += one_try(*h, kind, gap) ? 1 : 0;
      if (::testing::Test::HasFailure()) break;
      restart_agrees(h);
      if (::testing::Test::HasFailure()) break;
    }
    std::cout << "deletes won " << deleted << " of " << tries << "\n";
    EXPECT_EQ(h->finish(), 0);
  }

  // The delete sent with the revision the retest is about to store, in bursts until one is
  // taken: a taken delete lands right after the retest's commit, before or after its folder
  // takes its name and its driver starts. The bursts go on for as long as the retest takes to
  // commit, however slow the disk: only a burst sent after its answer and refused whole tells
  // that its round ended first. Each try ends with the store and the folders agreeing, and so
  // does a restart after every few.
  void flip(int tries) {
    auto h = started();
    choose_archive_root(*h);
    int taken = 0;
    int done = 0;
    for (int t = 0; t < tries && !::testing::Test::HasFailure(); ++t, ++done) {
      SCOPED_TRACE(fmt::format("flip {}", t));
      const auto archived = archived_session(*h, 1, "true");
      if (!archived) break;
      lengthen_the_log();
      const std::uint64_t start_call = h->send("start_retest_round", archived->start_args);
      const std::string start_key = std::to_string(start_call);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      bool won = false;
      bool after_answer = false;
      while (!won && !after_answer && std::chrono::steady_clock::now() < give_up) {
        after_answer = h->answer_counts().contains(start_key);
        std::vector<std::uint64_t> calls;
        for (int i = 0; i < 6; ++i)
          calls.push_back(h->send("delete_test_session", archived->delete_args(archived->revision + 1)));
        for (const std::uint64_t call : calls) {
          const HarnessAnswer removed = h->wait(call);
          won = won || removed.ok;
          if (!removed.ok) {
            EXPECT_THAT(code_of(removed), ::testing::AnyOf("session_stale", "test_session")) << removed.line;
          }
        }
      }
      const HarnessAnswer retest = h->wait(start_call);
      EXPECT_TRUE(retest.ok) << retest.line;
      if (won) {
        taken += 1;
        // Time for a driver that should not run to reach its first step and its end.
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_FALSE(h->call("get_test_session", R"({"sessionId":")" + archived->id + "\"}").ok);
      } else {
        // The round ran before any delete was taken: this try is no flip.
        wait_completed_soon(*h, archived->id);
      }
      EXPECT_EQ(disagreement(), "");
      // A restart is the slow part of a try: every fourth try and the last.
      if (t % 4 == 3 || t + 1 == tries) restart_agrees(h);
    }
    std::cout << "deletes taken at the flip " << taken << " of " << done << " tries\n";
    EXPECT_GT(taken, done / 2) << "most tries are flips";
    EXPECT_EQ(h->finish(), 0);
  }

  // Leaves the workspace's write-ahead log past SQLite's checkpoint mark, so that the next
  // commit (the retest's) copies it into the file before its call returns: a commit that
  // checkpoints holds the start between its commit and the rename of its folder.
  void lengthen_the_log() {
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace).value();
    ASSERT_TRUE(
        conn.execute_batch("PRAGMA wal_autocheckpoint=0; CREATE TABLE log_padding(b BLOB);"
                           "INSERT INTO log_padding VALUES(zeroblob(4200000)); DROP TABLE log_padding;"));
  }

  // A new start of the workspace lists the stored sessions, and the store and the folders
  // still agree.
  void restart_agrees(std::unique_ptr<IpcHarness>& h) {
    const std::set<std::string> sessions = stored_ids("test_sessions");
    EXPECT_EQ(h->finish(), 0);
    h = started();
    const HarnessAnswer boot = h->call("bootstrap_workspace", "{}");
    ASSERT_TRUE(boot.ok) << boot.line;
    std::set<std::string> listed;
    for (const auto& s : boot.value.find("sessions")->as_array()) listed.insert(s.find("id")->as_string());
    EXPECT_EQ(listed, sessions) << "the start lists the stored sessions and no more";
    EXPECT_EQ(stored_ids("test_sessions"), sessions);
    EXPECT_EQ(disagreement(), "");
  }

 private:
  // A finished, archived session and what its retest and delete are sent with.
  struct Archived {
    std::string id;
    std::uint64_t revision = 0;
    std::string start_args;
    std::string delete_args(std::uint64_t at) const {
      return R"({"sessionId":")" + id + R"(","expectedRevision":)" + std::to_string(at) + "}";
    }
  };

  // Starts a session of `steps` host steps, waits for its end, archives it and plans the retest
  // of its case; none on failure.
  std::optional<Archived> archived_session(IpcHarness& h, int steps, const std::string& step_command) {
    const std::string id = start_on_host(h, steps, step_command);
    if (id.empty()) return std::nullopt;
    const json::Value done = steps > 1 ? wait_session_completed(h, id) : wait_completed_soon(h, id);
    const HarnessAnswer archived =
        h.call("archive_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                           done.find("revision")->dump() + R"(,"archived":true})");
    EXPECT_TRUE(archived.ok) << archived.line;
    if (!archived.ok) return std::nullopt;
    const std::string instance = done.find("rounds")
                                     ->as_array()
                                     .at(0)
                                     .find("execution")
                                     ->find("cases")
                                     ->as_array()
                                     .at(0)
                                     .find("instance_id")
                                     ->as_string();
    const std::string selected = R"(,"selectedCaseInstanceIds":[")" + instance + R"("])";
    const HarnessAnswer plan = h.call("preview_retest_plan", R"({"sessionId":")" + id + "\"" + selected + "}");
    EXPECT_TRUE(plan.ok) << plan.line;
    if (!plan.ok) return std::nullopt;
    Archived out;
    out.id = id;
    out.revision = u64_of(archived.value.find("revision"));
    out.start_args = R"({"sessionId":")" + id + R"(","expectedRevision":)" + std::to_string(out.revision) + selected +
                     R"(,"expectedPlanHash":)" + plan.value.find("plan_hash")->dump() +
                     R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})";
    return out;
  }

  // One archived session, its retest and its delete; true when the delete won.
  bool one_try(IpcHarness& h, Race kind, milliseconds gap) {
    const auto archived = archived_session(h, 5, "sleep 0.08");
    if (!archived) return false;
    const std::string& id = archived->id;
    const std::string revision = std::to_string(archived->revision);
    const std::string& start_args = archived->start_args;
    const auto delete_args = [&](const std::string& at) {
      return R"({"sessionId":")" + id + R"(","expectedRevision":)" + at + "}";
    };

    bool delete_won = false;
    if (kind == Race::SameRevision) {
      const std::uint64_t start_call = h.send("start_retest_round", start_args);
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
      const HarnessAnswer removed = h.call("delete_test_session", delete_args(revision));
      const HarnessAnswer started = h.wait(start_call);
      EXPECT_NE(started.ok, removed.ok) << "exactly one wins: " << started.line << " / " << removed.line;
      // The start that comes after the delete finds the session changed, or gone.
      if (!started.ok) {
        EXPECT_THAT(code_of(started), ::testing::AnyOf("session_stale", "test_session")) << started.line;
      }
      if (!removed.ok) {
        EXPECT_EQ(code_of(removed), "session_stale") << removed.line;
      }
      delete_won = removed.ok;
    } else {
      const HarnessAnswer started = h.call("start_retest_round", start_args);
      EXPECT_TRUE(started.ok) << started.line;
      if (!started.ok) return false;
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
      HarnessAnswer removed = h.call("delete_test_session", delete_args(started.value.find("revision")->dump()));
      if (!removed.ok && code_of(removed) == "session_stale") {
        // The round ended first (its end raises the revision): the delete of what is now stored.
        removed = h.call("delete_test_session", delete_args(session(h, id).find("revision")->dump()));
      }
      EXPECT_TRUE(removed.ok) << removed.line;
      delete_won = removed.ok;
    }
    if (delete_won) {
      // Longer than the rest of the round: its driver would have passed every boundary.
      std::this_thread::sleep_for(milliseconds(700));
      EXPECT_FALSE(h.call("get_test_session", R"({"sessionId":")" + id + "\"}").ok);
      EXPECT_EQ(stored_ids("test_sessions").count(id), 0u);
    } else {
      wait_session_completed(h, id);
    }
    EXPECT_EQ(disagreement(), "");
    return delete_won;
  }

  // A case of `steps` host steps running `command`, run without a device (so is its retest).
  // The new session's id.
  std::string start_on_host(IpcHarness& h, int steps, const std::string& command) {
    std::vector<std::pair<std::string, model::OperationSpec>> chain;
    for (int i = 0; i < steps; ++i) chain.emplace_back("s" + std::to_string(i), host_shell(command));
    const HarnessAnswer started = preview_and_start_case(h, chain_case("复测与删除", chain), "null", "null");
    EXPECT_TRUE(started.ok) << started.line;
    return started.ok ? started.value.find("id")->as_string() : std::string();
  }

  // The session once it reads completed, read every few milliseconds. A round's end is stored
  // with its event in one transaction, so that read already finds one round_completed event
  // for each of its rounds (a retest's session has two).
  json::Value wait_completed_soon(IpcHarness& h, const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json::Value last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = session(h, id);
      if (last.is_object() && last.find("status")->as_string() == "completed") {
        std::vector<std::string> rounds;
        for (const auto& round : last.find("rounds")->as_array()) rounds.push_back(round.find("id")->as_string());
        EXPECT_EQ(completed_round_events(id), rounds) << "one round_completed event per round, in their order";
        return last;
      }
      std::this_thread::sleep_for(milliseconds(3));
    }
    ADD_FAILURE() << "session did not complete: " << last.dump();
    return last;
  }

  // The rounds named by the session's round_completed events, in the log's order.
  std::vector<std::string> completed_round_events(const std::string& id) {
    auto workspace = test_support::open_harness_workspace(data_);
    const auto events = store::load_session_events(workspace, *parse_uuid(id)).value();
    std::vector<std::string> rounds;
    for (const auto& event : events) {
      if (event.event_type == "round_completed") rounds.push_back(event.round_id ? event.round_id->to_string() : "-");
    }
    return rounds;
  }

  static std::string code_of(const HarnessAnswer& answer) {
    const json::Value* code = answer.value.is_object() ? answer.value.find("code") : nullptr;
    return code != nullptr && code->is_string() ? code->as_string() : answer.line;
  }

  std::set<std::string> stored_ids(const std::string& table, const std::string& column = "id") {
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace).value();
    auto stmt = conn.prepare("SELECT " + column + " FROM " + table).value();
    std::set<std::string> ids;
    while (stmt.step().value_or(false)) ids.insert(stmt.column_text(0).value_or("?"));
    return ids;
  }

  // What the store and the archive folder do not agree on: every execution has its rows (a
  // session round and an archive row) and its folder, and every folder below the root is an
  // execution's. Empty when they agree.
  std::string disagreement() {
    std::vector<std::string> faults;
    const auto executions = stored_ids("executions");
    if (stored_ids("session_rounds", "execution_id") != executions) faults.push_back("rounds and executions differ");
    std::set<std::string> folders;
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace).value();
    auto stmt = conn.prepare("SELECT execution_id,root_path,relative_path FROM execution_archives").value();
    std::set<std::string> archived;
    while (stmt.step().value_or(false)) {
      const std::string execution = stmt.column_text(0).value_or("?");
      archived.insert(execution);
      const fs::path folder = fs::path(stmt.column_text(1).value_or("")) / stmt.column_text(2).value_or("");
      if (!fs::is_directory(folder)) faults.push_back("no folder for " + execution);
      folders.insert(fs::weakly_canonical(folder).string());
    }
    if (archived != executions) faults.push_back("archive rows and executions differ");
    for (const auto& run : fs::directory_iterator(root_)) {
      for (const auto& entry : fs::directory_iterator(run.path())) {
        if (!folders.contains(fs::weakly_canonical(entry.path()).string()))
          faults.push_back("a folder of no execution: " + entry.path().string());
      }
    }
    return fmt::format("{}", fmt::join(faults, "; "));
  }
};

TEST_F(RetestDeleteRacesTest, ARetestAndADeleteOfTheSessionEndAsOneOfThem) { race(6); }

// A delete that commits right after the retest's, before the round's folder has its name or
// its driver has started, still takes the folder and stops the driver.
TEST_F(RetestDeleteRacesTest, ADeleteRightAfterTheRetestsCommitLeavesNothing) { flip(10); }

// The same with the counts that catch rare orders; run on demand:
//   VESSAMOND_LONG_LOOPS=1 ctest --preset release-tests -L long
class RetestDeleteRacesLongLoop : public RetestDeleteRacesTest {
 protected:
  void SetUp() override {
    if (std::getenv("VESSAMOND_LONG_LOOPS") == nullptr) GTEST_SKIP() << "VESSAMOND_LONG_LOOPS not set";
    RetestDeleteRacesTest::SetUp();
  }
};

TEST_F(RetestDeleteRacesLongLoop, ARetestAndADeleteOfTheSessionEndAsOneOfThem) { race(80); }

TEST_F(RetestDeleteRacesLongLoop, ADeleteRightAfterTheRetestsCommitLeavesNothing) { flip(300); }

}  // namespace
}  // namespace vessamond::desktop::test
