// SIGKILL during each kind of write, through the harness: afterwards the database opens,
// passes its integrity check and holds the state from before the write or from after it,
// never part of one, and the next start works from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "driver_fixtures.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/schema.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/paths.hpp"
#include "vessamond/test_support/schema_23.hpp"
#include "vessamond/test_support/session_fixtures.hpp"
#include "vessamond/test_support/spd_sheet.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;
using test_support::HarnessAnswer;
using test_support::IpcHarness;
using Object = json::Value::Object;
using Array = json::Value::Array;

// Kills per kind of write, at these percentages of the time the write takes when left alone
// (most writes commit near their end).
constexpr int kKills = 8;
// Percentages of the undisturbed run. If that took 40,000 us, the kills come at 0, 20,000, 28,000
// and so on up to 42,000 us. The last lies past the measured end, so a kill just after the write
// is tried too. Keep the number of entries equal to kKills, because missing ones would silently
// become 0.
constexpr int kKillAt[kKills] = {0, 50, 70, 80, 90, 95, 100, 105};

// Answers "ok" or the reason it is not, so one comparison covers a file that will not open, a
// check that cannot run and the problems SQLite lists, and a failure prints what was found.
// Reading a file after a kill also makes SQLite bring back its last committed state first.
std::string integrity_check(const fs::path& data) {
  auto conn = store::Connection::open(data / store::kDatabaseFileName);
  if (!conn) return "cannot open: " + conn.error().message();
  auto stmt = conn->prepare("PRAGMA integrity_check");
  if (!stmt) return "cannot check: " + stmt.error().message();
  std::string out;
  while (stmt->step().value_or(false)) out += stmt->column_text(0).value_or("?");
  return out;
}

std::string args_text(Object args) { return json::Value(std::move(args)).dump(); }

// Read once and kept for the whole process. value() throws if the corpus file is gone, so a test
// cannot go on with an empty package.
const std::string& transfer_package() {
  static const std::string text =
      read_file(test_support::source_dir() / "tests/fuzz/corpus/transfer_package/workspace.json").value();
  return text;
}

// Describes one write for kill_during(). `prepare` runs once; `call` runs on the undisturbed copy
// and on each killed copy, before its harness starts; `arguments_from` runs on that harness just
// before the call is sent; `state` reads a folder after its harness has gone. The callbacks may
// share variables, as long as they keep to this order.
struct WriteKind {
  // Also the beginning of the folder names ("-prepared", "-before", "-whole", "-0" to "-7"). Some
  // tests open those folders again afterwards by spelling the name out, so a rename has to be made
  // there too.
  std::string name;
  // Makes the data folder the write starts from.
  std::function<void(const fs::path& data)> prepare;
  // The call, given the prepared folder (none: the write is the harness's own start-up).
  std::function<std::optional<std::pair<std::string, std::string>>(const fs::path& data)> call;
  // The call's arguments made on the running harness (a run names its preview), if set.
  std::function<std::string(IpcHarness& harness)> arguments_from;
  // Done when the write is over (for a call: its answer came).
  std::function<bool(const fs::path& data)> finished;
  // What the write changes, as text: after a kill it must read as before or as after the write.
  std::function<std::string(const fs::path& data)> state;
  // Several writes, each before or after on its own (`state` checks them).
  bool independent_writes = false;
  // A state between before and after that the next start carries on from (a commit of several).
  std::function<bool(const std::string& held)> between;
};

// For a write whose answer marks its end: run() has waited for that answer before it asks.
bool always_finished(const fs::path&) { return true; }

class CrashSafetyTest : public ::testing::Test {
 protected:
  // Runs `kind` once to the end, then kKills times killed at spread-out moments.
  void kill_during(const WriteKind& kind) {
    const fs::path prepared = dir_.path() / (kind.name + "-prepared");
    kind.prepare(prepared);
    // An ASSERT inside `prepare` returns from that callback alone, so the failure has to be picked
    // up here; otherwise the kills would start from a half-made folder.
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Read from a copy of its own, because some `state` callbacks start the harness, which may
    // change the folder. The prepared folder stays as it was for the copies that follow.
    const std::string before = kind.state(copy_of(prepared, kind.name + "-before"));
    const fs::path whole = copy_of(prepared, kind.name + "-whole");
    // The undisturbed run gives two things: the time from which the moments of the kills are
    // worked out, and the state that counts as "after".
    const Micros took = run(kind, whole, std::nullopt);
    const std::string after = kind.state(whole);
    // If both texts were equal, any outcome of a kill would pass, so a write that leaves no trace
    // in `state` is a failure of the test itself.
    EXPECT_NE(before, after) << kind.name;

    int olds = 0, news = 0;
    for (int k = 0; k < kKills; ++k) {
      const fs::path data = copy_of(prepared, kind.name + "-" + std::to_string(k));
      // Multiplies before dividing, as these are whole microseconds: 95 percent of 40,000 is
      // 38,000.
      run(kind, data, Micros(took.count() * kKillAt[k] / 100));
      // Comes before `state`, which may start the harness and let it repair things; this looks at
      // the file as the kill left it.
      ASSERT_EQ(integrity_check(data), "ok") << kind.name << " killed at " << k;
      const std::string held = kind.state(data);
      // Kinds with independent writes pass here whatever they hold, since their own `state` makes
      // the checks. A state accepted by `between` is counted with the old ones below.
      EXPECT_TRUE(kind.independent_writes || held == before || held == after || (kind.between && kind.between(held)))
          << kind.name << " killed at " << k << " holds\n"
          << held << "\nneither\n"
          << before << "\nnor\n"
          << after;
      (held == after ? news : olds) += 1;
      // The next start opens it and answers.
      IpcHarness again({.data_dir = data});
      // A full answer from the next start, not merely a process that comes up, shows that the
      // workspace can be used again after the kill.
      const HarnessAnswer boot = again.call("bootstrap_workspace", "{}");
      EXPECT_TRUE(boot.ok) << kind.name << ": " << boot.line;
      EXPECT_EQ(again.finish(), 0);
      ASSERT_EQ(integrity_check(data), "ok");
      // Stops at the first failing kill, so the folder of that kill is the last one written to and
      // the message names it.
      ASSERT_FALSE(::testing::Test::HasFailure()) << kind.name << " killed at " << k;
    }
    // The split between old and new shows how the kills fell. If all of them landed on one side,
    // the moments missed the commit and the run says little about it.
    std::cout << kind.name << ": " << took.count() << " us, old " << olds << ", new " << news << "\n";
  }

  fs::path copy_of(const fs::path& from, const std::string& name) {
    const fs::path to = dir_.path() / name;
    // Throws when a file is already there, so a name can be used once within a test. Folders
    // beside `from` are not taken along, which matters to writes that keep files outside the data
    // folder.
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
  }

  // The write on a harness over `data`, killed `delay` after it began (none: left to end).
  Micros run(const WriteKind& kind, const fs::path& data, std::optional<Micros> delay) {
    // Set at the moment the write itself begins, so that setting up the harness is not counted for
    // a call. Both the measured run and the killed ones use the same zero point.
    std::optional<Clock::time_point> began;
    // Before the harness starts: its start-up already runs pending work on what this prepares.
    auto call = kind.call(data);
    IpcHarness harness({.data_dir = data});
    std::uint64_t id = 0;
    if (call) {
      EXPECT_TRUE(harness.call("get_archive_settings", "{}").ok);  // set up and reading
      // Needs a running harness, and comes before the clock starts, so that previews and other
      // preparation do not shift the moments of the kills.
      if (kind.arguments_from) call->second = kind.arguments_from(harness);
      began = Clock::now();
      id = harness.send(call->first, call->second);
    } else {
      // Without a call the write is part of the start-up, so the time runs from the moment the
      // harness object exists.
      began = Clock::now();
    }
    if (delay) {
      // Counts from `began` and not from now, so the time spent sending the call is part of the
      // delay. With a delay of 0 the kill follows the send at once.
      std::this_thread::sleep_until(*began + *delay);
      harness.kill_now();
      return *delay;
    }
    // The answer must be good in the undisturbed run; a refused call would make "after" the same
    // as "before".
    if (call) {
      const HarnessAnswer answer = harness.wait(id);
      EXPECT_TRUE(answer.ok) << kind.name << ": " << answer.line;
    }
    // Bounds the wait, so a write that never ends fails the test later on instead of hanging it.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // A call between looks reads the harness's output, so its events never fill the pipe.
    while (!kind.finished(data) && Clock::now() < deadline) {
      harness.call("get_archive_settings", "{}");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // For kinds that are polled, this can exceed the real end by one round of the loop, a call and
    // 20 ms. Their late percentages therefore fall somewhat later than the numbers say.
    const auto took = std::chrono::duration_cast<Micros>(Clock::now() - *began);
    EXPECT_EQ(harness.finish(), 0);
    return took;
  }

  void killed_retest_and_delete(int pass);

  test_support::TempDir dir_{"vessamond-crash"};
};

// An empty workspace, as a first start leaves it.
void empty_workspace(const fs::path& data) {
  // Starting and ending the harness once is enough: the start creates the database, and finish()
  // returning 0 shows that it ended in good order.
  IpcHarness harness({.data_dir = data});
  EXPECT_EQ(harness.finish(), 0);
}

void imported_workspace(const fs::path& data) {
  IpcHarness harness({.data_dir = data});
  // The same call the import test kills, here left to finish, so that the publication test has
  // cases to work on.
  const HarnessAnswer imported =
      harness.call("import_transfer_package", args_text({{"content", transfer_package()},
                                                         {"confirmHighRisk", true},
                                                         {"sfConflictResolutions", Object{}},
                                                         {"compatibilityRuleResolutions", Object{}}}));
  EXPECT_TRUE(imported.ok) << imported.line;
  EXPECT_EQ(harness.finish(), 0);
}

TEST_F(CrashSafetyTest, KilledTransferImportLeavesNoneOrAllOfThePackage) {
  kill_during({
      .name = "transfer import",
      .prepare = empty_workspace,
      .call =
          [](const fs::path&) {
            return std::pair<std::string, std::string>("import_transfer_package",
                                                       args_text({{"content", transfer_package()},
                                                                  {"confirmHighRisk", true},
                                                                  {"sfConflictResolutions", Object{}},
                                                                  {"compatibilityRuleResolutions", Object{}}}));
          },
      .finished = always_finished,
      .state =
          [](const fs::path& data) {
            // Seven counts taken together: if a kill left the cases but not the scenarios, the
            // line would equal neither the empty nor the full workspace.
            const auto ws = test_support::open_harness_workspace(data);
            return fmt::format("cases {} scenarios {} baselines {} features {} sf {} operations {} rules {}",
                               store::list_cases(ws)->size(), store::list_scenarios(ws)->size(),
                               store::list_project_baselines(ws)->size(), store::list_project_features(ws)->size(),
                               store::list_sf_definitions(ws)->size(), store::list_custom_operations(ws)->size(),
                               store::list_compatibility_rules(ws)->size());
          },
  });
}

TEST_F(CrashSafetyTest, KilledPublicationLeavesTheOldOrTheNewVersionList) {
  auto cases = [](const fs::path& data) {
    return store::list_cases(test_support::open_harness_workspace(data)).value();
  };
  kill_during({
      .name = "publication",
      .prepare = imported_workspace,
      .call =
          [&](const fs::path& data) {
            // Starts from the draft of the first case in this copy and changes description and
            // version, so the published entry can be told from the existing ones in the text that
            // `state` builds.
            model::CaseDefinition definition = cases(data).at(0).draft.value();
            definition.description = "第二版";
            definition.version = "0.2.0";
            // Joined as text because to_json already gives JSON; passing it through args_text
            // would turn the definition into a quoted string.
            return std::pair<std::string, std::string>(
                "publish_case", "{\"definition\":" + json::to_json(definition) + ",\"confirmHighRisk\":true}");
          },
      .finished = always_finished,
      .state =
          [&](const fs::path& data) {
            std::string text;
            // Puts the latest version and the list of versions on one line. A case whose latest
            // version had moved on without the entry in its list, or the other way round, would
            // read as neither state.
            for (const model::CaseAsset& asset : cases(data)) {
              text += fmt::format("{} {} latest {} versions", asset.id.to_string(), json::to_json(asset.status),
                                  asset.latest_version.value_or("-"));
              for (const auto& version : asset.versions) {
                text += " " + version.case_definition.version + ":" + version.case_definition.description;
              }
              text += "\n";
            }
            return text;
          },
  });
}

TEST_F(CrashSafetyTest, KilledSpdImportLeavesTheBaselineBeforeOrAfterIt) {
  constexpr int kRows = 1500;
  // One sheet is used for the preview and for every confirmation. The hash belongs to this text,
  // so the content must not change between the two.
  const std::string sheet = test_support::spd_sheet(kRows);
  // Filled in by `prepare` and read by `call`. kill_during() prepares first, and all the copies
  // hold the same baseline, so one id and one hash serve them all.
  std::string baseline_id, sha;
  auto baseline = [](const fs::path& data) {
    auto baselines = store::list_project_baselines(test_support::open_harness_workspace(data)).value();
    EXPECT_EQ(baselines.size(), 1u);
    return baselines.at(0).draft.value();
  };
  kill_during({
      .name = "SPD import",
      .prepare =
          [&](const fs::path& data) {
            IpcHarness harness({.data_dir = data});
            const HarnessAnswer created =
                harness.call("create_project_baseline", args_text({{"name", "项目"}, {"description", ""}}));
            ASSERT_TRUE(created.ok) << created.line;
            baseline_id = created.value.find("id")->as_string();
            // Nothing is imported yet; the preview is needed for the sha256, which the
            // confirmation has to send back as `expected_sha256`.
            const HarnessAnswer preview = harness.call(
                "preview_spd_import",
                args_text(
                    {{"baselineId", baseline_id}, {"content", sheet}, {"marketColumns", Array{}}, {"replace", false}}));
            ASSERT_TRUE(preview.ok) << preview.line;
            sha = preview.value.find("sha256")->as_string();
            EXPECT_EQ(harness.finish(), 0);
          },
      .call =
          [&](const fs::path&) {
            // The keys inside `request` are in snake case, whereas the preview takes its arguments
            // at the top level in camel case.
            Object request = {{"baseline_id", baseline_id}, {"file_name", "spd.csv"},
                              {"content", sheet},           {"market_columns", Array{}},
                              {"replace", false},           {"skip_invalid", false},
                              {"expected_sha256", sha},     {"sf_conflict_resolutions", Object{}}};
            return std::pair<std::string, std::string>("confirm_spd_import", args_text({{"request", request}}));
          },
      .finished = always_finished,
      .state =
          [&](const fs::path& data) {
            const model::ProjectBaselineDefinition draft = baseline(data);
            const auto sf = store::list_sf_definitions(test_support::open_harness_workspace(data))->size();
            // Three things one import changes: its history entry, the assignments in the baseline
            // and the definitions outside it. A commit of part of them would show as a mix of old
            // and new numbers.
            return fmt::format("imports {} assignments {} sf {}", draft.import_history.size(),
                               draft.sf_assignments.size(), sf);
          },
  });
}

TEST_F(CrashSafetyTest, KilledReportWritesLeaveWholeFilesAndJobsThatFinishAtTheNextStart) {
  constexpr std::size_t kRounds = 6;
  // Reads the table through a plain connection, which also works while the harness is writing. If
  // the file cannot be opened the list is empty, which all_completed() takes as not finished.
  auto job_statuses = [](const fs::path& data) {
    auto conn = store::Connection::open(data / store::kDatabaseFileName);
    std::vector<std::string> statuses;
    if (!conn) return statuses;
    auto stmt = conn->prepare("SELECT status FROM report_jobs ORDER BY execution_id");
    while (stmt && stmt->step().value_or(false)) statuses.push_back(stmt->column_text(0).value_or(""));
    return statuses;
  };
  auto all_completed = [&](const fs::path& data) {
    const auto statuses = job_statuses(data);
    // The size has to be checked as well: all_of is true for an empty range, so an unreadable
    // table would otherwise count as finished.
    return statuses.size() == kRounds &&
           std::ranges::all_of(statuses, [](const std::string& s) { return s == "completed"; });
  };
  // Every report file there is whole; every completed job has its files.
  auto check_files = [&](const fs::path& data) {
    const auto statuses = job_statuses(data);
    EXPECT_EQ(statuses.size(), kRounds);
    std::size_t completed = 0;
    for (std::size_t i = 0; i < kRounds; ++i) {
      // For a data folder "report write-3" this is "report write-3-root/r0" up to "r5" beside it,
      // the same rule by which `call` sets the root.
      const fs::path folder = data.parent_path() / (data.filename().string() + "-root") / ("r" + std::to_string(i));
      for (const char* name : {"report.html", "result.json"}) {
        const fs::path file = folder / name;
        // A missing file is no fault here, since a job may not have come to it before the kill.
        // What must not exist is a file with part of its content.
        if (!fs::exists(file)) continue;
        const std::string text = read_file(file).value_or("");
        if (std::string_view(name).ends_with(".json")) {
          EXPECT_TRUE(json::parse(text)) << "cut-off " << file;
        } else {
          // The closing tag stands at the end of the document, so its absence means the text was
          // cut off. For JSON a cut-off text fails to parse.
          EXPECT_NE(text.rfind("</html>"), std::string::npos) << "cut-off " << file;
        }
      }
    }
    for (const std::string& s : statuses) {
      // A kill may leave a job waiting or half done, but must not turn it into any other status,
      // because the next start has to take it up again.
      EXPECT_TRUE(s == "pending" || s == "generating" || s == "completed") << s;
      completed += s == "completed";
    }
    return completed;
  };
  kill_during({
      .name = "report write",
      .prepare =
          [&](const fs::path& data) {
            empty_workspace(data);
            const auto ws = test_support::open_harness_workspace(data);
            // The rounds' folders sit beside the data folder, under the name its copies get.
            std::vector<std::pair<fs::path, std::string>> folders;
            for (std::size_t i = 0; i < kRounds; ++i) folders.emplace_back(fs::path("ROOT"), "r" + std::to_string(i));
            test_support::store_session(ws, folders);
            auto conn = store::open_store_connection(ws);
            ASSERT_TRUE(conn);
            // The ids of the executions count from 1 while the folders count from 0, hence the
            // different bounds for the same six rounds.
            for (std::size_t i = 1; i <= kRounds; ++i) {
              ASSERT_TRUE(
                  store::enqueue_report_job(*conn, test_support::session_execution_id(i), "2026-01-03T00:00:00Z"));
            }
          },
      .call = [](const fs::path& data) -> std::optional<std::pair<std::string, std::string>> {
        // Point the archive locations at this copy's own folder.
        const fs::path root = data.parent_path() / (data.filename().string() + "-root");
        // Runs before the harness starts, which is essential: the start-up itself writes the
        // pending reports, and it must find this copy's own root in the rows by then.
        fs::create_directories(root);
        auto conn = store::Connection::open(data / store::kDatabaseFileName);
        EXPECT_TRUE(conn && conn->execute("UPDATE execution_archives SET root_path=?1", root.string()));
        // No call to send: the write is what the harness does with the waiting jobs when it
        // starts.
        return std::nullopt;
      },
      .finished = all_completed,
      .state =
          [&](const fs::path& data) {
            // The files are checked whenever the state is read, so this covers the undisturbed run
            // and each kill. The returned text lists the six statuses, such as "completed
            // generating pending" and so on.
            check_files(data);
            std::string text;
            for (const std::string& status : job_statuses(data)) text += status + " ";
            return text;
          },
      .independent_writes = true,
  });
  // Jobs a kill left pending or generating are written at the next start.
  for (int k = 0; k < kKills; ++k) {
    // These are the folders of the kills, found by the name of the kind. They have been started
    // once more in kill_during(), but that start need not have lasted until the jobs were done;
    // this one is given time.
    const fs::path data = dir_.path() / ("report write-" + std::to_string(k));
    IpcHarness again({.data_dir = data});
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!all_completed(data) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(all_completed(data)) << k;
    EXPECT_EQ(again.finish(), 0);
    // Six completed jobs, and again no cut-off file: a report interrupted by the kill has been
    // written anew as a whole.
    EXPECT_EQ(check_files(data), kRounds);
  }
}

// A run of many short host steps: its checkpoints are the writes. Each stored execution must
// read whole in both its forms.
// A damaged session's delete moves its folder aside, deletes the rows, then removes the folder:
// after a kill anywhere the next start leaves the rows and the folder together, or neither.
TEST_F(CrashSafetyTest, KilledDeleteLeavesTheRowsAndTheFolderTogether) {
  // Removing the folder goes file by file, so a large number of files stretches that step and
  // gives the kills a chance to land inside it.
  constexpr int kFiles = 3000;
  const Uuid id = *parse_uuid("de1e7e00-0000-4000-8000-000000000001");
  // The name of the run's folder under "case". The row of the archive points to it, and `state`
  // looks for exactly this name to tell the folder in its place from one moved aside.
  const std::string run = "20260103-000000_de1e7e00";
  // Inside the data folder, so copy_of() takes the evidence along and each copy has files of its
  // own to delete.
  const auto archive_of = [](const fs::path& data) { return data / "archive"; };
  kill_during({
      .name = "damaged session delete",
      .prepare =
          [&](const fs::path& data) {
            empty_workspace(data);
            const auto ws = test_support::open_harness_workspace(data);
            auto conn = store::open_store_connection(ws);
            ASSERT_TRUE(conn);
            // A finished execution without an open manual task or a cursor, so the next start has
            // no run to carry on with and the delete is the one thing that changes.
            model::ExecutionSnapshot execution = model::testing::sample_execution();
            execution.id = id;
            execution.status = model::ExecutionStatus::Completed;
            execution.pending_manual_task.reset();
            execution.cursor = {};
            ASSERT_TRUE(store::save_execution_record(*conn, execution));
            // Makes the session rows for the stored execution. It has to come before the update
            // below, which would otherwise find no row with this id.
            ASSERT_TRUE(store::migrate_historical_executions(ws));
            // Valid JSON but an array where a snapshot belongs, so the row exists while the
            // session cannot be read from it.
            ASSERT_TRUE(conn->execute("UPDATE test_sessions SET snapshot_json='[]' WHERE id=?1", id.to_string()));
            const fs::path folder = archive_of(data) / "case" / run / "evidence";
            fs::create_directories(folder);
            for (int i = 0; i < kFiles; ++i) test_support::write_file(folder / fmt::format("{}.txt", i), "evidence");
          },
      .call =
          [&](const fs::path& data) {
            // Each copy's rows name its own archive folder.
            const auto ws = test_support::open_harness_workspace(data);
            EXPECT_TRUE(store::save_archive_root(ws, archive_of(data), "2026-01-03T00:00:00Z"));
            auto conn = store::open_store_connection(ws);
            // Without this, deleting in one copy would work on whatever folder the copied row
            // names. With it, a kill in one copy cannot touch the evidence of another.
            EXPECT_TRUE(conn && conn->execute("INSERT OR REPLACE INTO execution_archives(execution_id,root_path,"
                                              "relative_path,created_at) VALUES(?1,?2,?3,'2026-01-03T00:00:00Z')",
                                              id.to_string(), archive_of(data).string(), "case/" + run));
            return std::pair<std::string, std::string>("delete_damaged_test_session",
                                                       R"({"sessionId":")" + id.to_string() + "\"}");
          },
      .finished = always_finished,
      .state =
          [&](const fs::path& data) {
            // What the next start makes of it.
            IpcHarness start({.data_dir = data});
            EXPECT_EQ(start.finish(), 0);
            auto conn = store::Connection::open(data / store::kDatabaseFileName);
            auto stmt = conn->prepare(
                "SELECT (SELECT count(*) FROM executions),(SELECT count(*) FROM test_sessions),"
                "(SELECT count(*) FROM session_rounds)");
            EXPECT_TRUE(stmt && stmt->step().value_or(false));
            std::size_t files = 0, entries = 0;
            std::error_code ec;
            // With an error code given, a missing "case" folder yields an empty range and not an
            // exception, which is the expected picture after a completed delete.
            for (const auto& entry : fs::directory_iterator(archive_of(data) / "case", ec)) {
              // Counts folders of any name, while `files` is taken from the original name alone. A
              // folder left under another name would read "entries 1, files 0" and so match
              // neither state.
              entries += 1;
              if (entry.path().filename() == run)
                files = std::distance(fs::directory_iterator(entry.path() / "evidence"), {});
            }
            return fmt::format("rows {} {} {}, entries {}, files {}", stmt->column_i64(0).value_or(-1),
                               stmt->column_i64(1).value_or(-1), stmt->column_i64(2).value_or(-1), entries, files);
          },
  });
}

TEST_F(CrashSafetyTest, KilledRunLeavesExecutionsThatReadWhole) {
  constexpr int kSteps = 12;
  std::vector<std::pair<std::string, model::OperationSpec>> steps;
  // Twelve short echo steps on the host, chained in order, so that checkpoints are spread over the
  // run and no device is needed.
  for (int i = 0; i < kSteps; ++i)
    steps.emplace_back("s" + std::to_string(i), test::host_shell("echo " + std::to_string(i)));
  const model::CaseDefinition definition = test::chain_case("中断运行", steps);
  // Deliberately left without its closing brace: the preview and the run share these arguments,
  // and each appends its own keys and the end.
  const std::string fields = "{\"definition\":" + json::to_json(definition) +
                             R"(,"deviceSerial":null,"baselineId":null,"baselineVersion":null,)"
                             R"("marketOverride":null,"manualFeatureValues":{})";
  auto statuses = [](const fs::path& data) {
    auto conn = store::Connection::open(data / store::kDatabaseFileName);
    std::vector<std::pair<std::string, std::string>> out;
    auto stmt = conn->prepare("SELECT id, status FROM executions ORDER BY id");
    while (stmt && stmt->step().value_or(false))
      out.emplace_back(stmt->column_text(0).value_or(""), stmt->column_text(1).value_or(""));
    return out;
  };
  kill_during({
      .name = "run checkpoints",
      .prepare =
          [&](const fs::path& data) {
            empty_workspace(data);
            // Lies beside the data folders, so it is not copied and all copies use the same root.
            // This test looks at the stored executions, not at the files.
            fs::create_directories(data.parent_path() / "archive");
            ASSERT_TRUE(store::save_archive_root(test_support::open_harness_workspace(data),
                                                 data.parent_path() / "archive", "2026-01-01T00:00:00Z"));
          },
      .call = [](const fs::path&) { return std::pair<std::string, std::string>("execute_case", ""); },
      .arguments_from =
          [&](IpcHarness& harness) {
            // Asked of the harness that will run the case, because the run has to name this
            // preview's request_id and plan_hash. That is why the arguments cannot be made once
            // for all the copies.
            const HarnessAnswer preview = harness.call("preview_case_run", fields + R"(,"caseInputBindings":{}})");
            EXPECT_TRUE(preview.ok) << preview.line;
            return fields + R"(,"requestId":")" + preview.value.find("request_id")->as_string() +
                   R"(","expectedPlanHash":")" + preview.value.find("plan_hash")->as_string() +
                   R"(","acknowledgeCompatibility":false,"confirmHighRisk":true,"caseInputs":{},)"
                   R"("caseInputBindings":{},"operator":"张三"})";
          },
      .finished =
          [&](const fs::path& data) {
            const auto all = statuses(data);
            // Before the run is first stored there is no row, so an empty list means not finished
            // yet.
            return !all.empty() && all.front().second == "completed";
          },
      .state =
          [&](const fs::path& data) {
            const auto ws = test_support::open_harness_workspace(data);
            std::string text;
            for (const auto& [id, status] : statuses(data)) {
              // Both forms are read for the same id. The check needs two steps: the load must
              // succeed, and the optional inside it must hold an execution.
              const auto public_form = store::load_stored_execution(ws, *parse_uuid(id));
              const auto runtime_form = store::load_stored_execution_runtime(ws, *parse_uuid(id));
              EXPECT_TRUE(public_form && *public_form) << id << " " << status;
              EXPECT_TRUE(runtime_form && *runtime_form) << id << " " << status;
              text += status + " ";
            }
            return text;
          },
      .independent_writes = true,
  });
  // Each copy has been started once more since its kill: start-up recovery leaves no run
  // "running"; an interrupted one waits to be resumed (column texts run words together).
  for (int k = 0; k < kKills; ++k) {
    // A kill before the first checkpoint leaves no execution at all, and the loop then has nothing
    // to check.
    for (const auto& [id, status] : statuses(dir_.path() / ("run checkpoints-" + std::to_string(k)))) {
      EXPECT_TRUE(status == "completed" || status == "paused" || status == "pauseddisconnected")
          << "killed at " << k << ": " << id << " is " << status;
    }
  }
}

// A retest round of an archived, finished session and the delete of that session, killed at
// spread-out moments: sent together, and the delete sent while the round's steps run. The
// next start finds the session whole or gone, and its rows and folders agreeing. `pass` names
// the folders of one go.
void CrashSafetyTest::killed_retest_and_delete(int pass) {
  std::vector<std::pair<std::string, model::OperationSpec>> steps;
  // Five steps of 0.05 s keep the retest round running for at least a quarter of a second, so that
  // a delete can arrive while it is under way.
  for (int i = 0; i < 5; ++i) steps.emplace_back("s" + std::to_string(i), test::host_shell("sleep 0.05"));
  const model::CaseDefinition definition = test::chain_case("复测与删除", steps);
  const auto archive_of = [](const fs::path& data) { return data / "archive"; };
  // Returns the first column of each row as text. It opens its own connection each time, so it can
  // be used while the harness runs and sees what has been committed by then.
  const auto query = [](const fs::path& data, const std::string& sql) {
    auto conn = store::Connection::open(data / store::kDatabaseFileName);
    std::vector<std::string> out;
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message();
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->column_text(0).value_or("?"));
    return out;
  };
  // Ordered by sequence, so the last entry is the latest event; `finished` relies on that to see
  // the end of the round.
  const std::string event_types =
      "SELECT json_extract(event_json, '$.event_type') FROM session_events ORDER BY sequence";
  // Set by `prepare` and used by the callbacks after it. All copies come from one prepared folder,
  // so the id holds for each of them, unlike `copy`, which `call` sets anew every time.
  std::string session_id;
  fs::path copy;  // the data folder being run
  const auto prepare = [&](const fs::path& data) {
    empty_workspace(data);
    fs::create_directories(archive_of(data));
    ASSERT_TRUE(
        store::save_archive_root(test_support::open_harness_workspace(data), archive_of(data), "2026-01-01T00:00:00Z"));
    IpcHarness harness({.data_dir = data});
    const HarnessAnswer started = test::preview_and_start_case(harness, definition, "null", "null");
    ASSERT_TRUE(started.ok) << started.line;
    session_id = started.value.find("id")->as_string();
    const std::string ask = R"({"sessionId":")" + session_id + "\"}";
    HarnessAnswer seen;
    // Up to 300 looks with 20 ms between them, at least six seconds. The status alone is not
    // enough: the loop also waits until more than one event is stored.
    for (int i = 0; i < 300; ++i) {
      seen = harness.call("get_test_session", ask);
      if (seen.ok && seen.value.find("status")->as_string() == "completed" && query(data, event_types).size() > 1)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Uses the revision from the last look, since the change is tied to the revision the caller
    // has seen.
    const HarnessAnswer archived =
        harness.call("archive_test_session", R"({"sessionId":")" + session_id + R"(","expectedRevision":)" +
                                                 seen.value.find("revision")->dump() + R"(,"archived":true})");
    ASSERT_TRUE(archived.ok) << archived.line;
    EXPECT_EQ(harness.finish(), 0);
  };
  // The retest's arguments, from the plan the running harness previews.
  const auto retest_args = [&](IpcHarness& harness, std::string& revision) {
    // The object is left open here; the closing brace or further keys are added for each of the
    // three calls built from it.
    const std::string ask = R"({"sessionId":")" + session_id + "\"";
    // Handed back to the caller as well, because the delete sent together with the retest has to
    // name this same revision.
    revision = harness.call("get_test_session", ask + "}").value.find("revision")->dump();
    const std::string instance = query(copy, "SELECT case_instance_id FROM case_results").at(0);
    const std::string selected = R"(,"selectedCaseInstanceIds":[")" + instance + R"("])";
    const HarnessAnswer plan = harness.call("preview_retest_plan", ask + selected + "}");
    EXPECT_TRUE(plan.ok) << plan.line;
    // dump() keeps the quotes of the hash, which is text, and adds none to the revision, which is
    // a number, so neither needs quoting here.
    return ask + R"(,"expectedRevision":)" + revision + selected + R"(,"expectedPlanHash":)" +
           plan.value.find("plan_hash")->dump() + R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})";
  };
  const auto state = [&](const fs::path& data) {
    {
      // What the next start makes of it.
      IpcHarness start({.data_dir = data});
      const HarnessAnswer boot = start.call("bootstrap_workspace", "{}");
      EXPECT_TRUE(boot.ok) << boot.line;
      // Compares what the harness reports with the rows on disk: a session that is stored but left
      // out of the list would go unnoticed by the queries alone.
      EXPECT_EQ(boot.ok ? boot.value.find("sessions")->as_array().size() : 0u,
                query(data, "SELECT id FROM test_sessions").size())
          << "the start lists the stored sessions and no more";
      EXPECT_EQ(start.finish(), 0);
    }
    const auto executions = query(data, "SELECT id FROM executions ORDER BY id");
    // The same ids in all three tables mean that no round or archive row has outlived its
    // execution and no execution has lost one.
    EXPECT_EQ(query(data, "SELECT execution_id FROM session_rounds ORDER BY execution_id"), executions);
    EXPECT_EQ(query(data, "SELECT execution_id FROM execution_archives ORDER BY execution_id"), executions);
    std::set<fs::path> named;
    for (const auto& relative : query(data, "SELECT relative_path FROM execution_archives")) {
      // One direction: each archive row has its folder. The loop below checks the other, that each
      // folder belongs to a row.
      EXPECT_TRUE(fs::is_directory(archive_of(data) / relative)) << relative;
      named.insert(archive_of(data) / relative);
    }
    for (const auto& run : fs::directory_iterator(archive_of(data))) {
      // A kill can leave the probe file of the root's write check beside the runs.
      if (!run.is_directory()) continue;
      // The archive has two levels, and relative_path names a folder on the second, so it is these
      // entries that are compared.
      for (const auto& entry : fs::directory_iterator(run.path()))
        EXPECT_TRUE(named.contains(entry.path())) << "a folder of no execution: " << entry.path();
    }
    // A deleted session reads "sessions 0, rounds 0", the prepared one "sessions 1, rounds 1", and
    // one kept with its retest "sessions 1, rounds 2".
    return fmt::format("sessions {}, rounds {}", query(data, "SELECT id FROM test_sessions").size(), executions.size());
  };
  struct Variant {
    const char* name;
    bool during_round;  // the delete after the round's start answered; else both sent at once
  };
  // Both orders are needed: in the first the delete meets a round that has surely started, in the
  // second the two calls compete and either may be handled first.
  for (const Variant variant : {Variant{"retest then delete", true}, Variant{"retest and delete", false}}) {
    SCOPED_TRACE(variant.name);
    kill_during({
        .name = fmt::format("{} {}", variant.name, pass),
        .prepare = prepare,
        .call =
            [&](const fs::path& data) {
              // Each copy's rows name its own archive folder.
              copy = data;
              const auto ws = test_support::open_harness_workspace(data);
              EXPECT_TRUE(store::save_archive_root(ws, archive_of(data), "2026-01-03T00:00:00Z"));
              auto conn = store::open_store_connection(ws);
              // The prepared rows name the archive of the folder they were made in. Left so, the
              // delete in one copy would remove files outside it.
              EXPECT_TRUE(conn &&
                          conn->execute("UPDATE execution_archives SET root_path=?1", archive_of(data).string()));
              // Sent as set up: the delete, or a read while both run.
              return variant.during_round ? std::pair<std::string, std::string>("delete_test_session", "")
                                          : std::pair<std::string, std::string>("get_archive_settings", "{}");
            },
        .arguments_from =
            [&](IpcHarness& harness) {
              std::string revision;
              const std::string args = retest_args(harness, revision);
              const std::string removal = R"({"sessionId":")" + session_id + R"(","expectedRevision":)";
              if (variant.during_round) {
                // Waits for the answer, since starting the round changes the revision and the
                // delete has to name the new one. The clock starts afterwards, so the kills are
                // spread over the delete, not over the start of the round.
                const HarnessAnswer round = harness.call("start_retest_round", args);
                EXPECT_TRUE(round.ok) << round.line;
                return removal + round.value.find("revision")->dump() + "}";
              }
              // Neither answer is waited for, and both calls name the same revision.
              harness.send("start_retest_round", args);
              harness.send("delete_test_session", removal + revision + "}");
              return std::string("{}");
            },
        .finished =
            [&](const fs::path& data) {
              const auto sessions = query(data, "SELECT status FROM test_sessions");
              // No session left means the delete is done and there is nothing more to wait for.
              if (sessions.empty()) return true;
              // Three reads, not one snapshot: a delete between them empties the events.
              const auto events = query(data, event_types);
              // The other way to end: the session is still there, and its second round has
              // finished. Without this case a delete that did not go through would keep the loop
              // waiting until its deadline.
              return sessions.front() == "completed" && query(data, "SELECT id FROM session_rounds").size() == 2 &&
                     !events.empty() && events.back() == "round_completed";
            },
        .state = state,
        .independent_writes = true,
    });
  }
}

TEST_F(CrashSafetyTest, KilledRetestAndDeleteLeaveTheSessionWholeOrGone) { killed_retest_and_delete(0); }

// On demand (VESSAMOND_LONG_LOOPS=1 ctest --preset release-tests -L long).
TEST_F(CrashSafetyTest, LongLoopKilledRetestAndDeleteLeaveTheSessionWholeOrGone) {
  // Skipped unless the variable is set; its value does not matter.
  if (std::getenv("VESSAMOND_LONG_LOOPS") == nullptr) GTEST_SKIP() << "VESSAMOND_LONG_LOOPS not set";
  // The pass number goes into the folder names, as all passes share one temporary folder and a
  // name can be copied to once. The loop ends at the first failure, so later passes do not bury
  // it.
  for (int pass = 0; pass < 20 && !HasFailure(); ++pass) killed_retest_and_delete(pass);
}

// The upgrade of a version 23 file with rows it cannot read (an execution id that is not text,
// a case record keyed by bytes), killed as it runs: every start after recovers it, and the
// folder holds the one backup of the first.
TEST_F(CrashSafetyTest, KilledUpgradeOfADamagedFileRecoversWithOneBackup) {
  // Built from the store's own constant, so the test follows when the schema version goes up. It
  // is compared as a prefix, because counts of rows follow it.
  const std::string kUpgraded = "version " + std::to_string(store::kSchemaVersion);
  // Describes the file without starting the harness, so it can be used on an upgrade in progress.
  // Each part is added only if its query can be prepared: a table that does not exist yet leaves
  // its part out instead of failing.
  const auto version_and_rows = [](const fs::path& data) {
    auto conn = store::Connection::open(data / store::kDatabaseFileName);
    if (!conn) return std::string("cannot open");
    auto version = conn->prepare("SELECT version FROM schema_info");
    std::string text = version && version->step().value_or(false)
                           ? "version " + std::to_string(version->column_i64(0).value_or(-1))
                           : "no version";
    auto rows =
        conn->prepare("SELECT (SELECT count(*) FROM execution_evidence),(SELECT count(*) FROM case_operations)");
    if (rows && rows->step().value_or(false)) {
      text += fmt::format(" rows {} {}", rows->column_i64(0).value_or(-1), rows->column_i64(1).value_or(-1));
    }
    auto path = conn->prepare("SELECT count(*) FROM case_path_nodes");
    if (path && path->step().value_or(false)) text += fmt::format(" path {}", path->column_i64(0).value_or(-1));
    return text;
  };
  kill_during({
      .name = "damaged upgrade",
      .prepare =
          [](const fs::path& data) {
            {
              const auto ws = test_support::open_harness_workspace(data);
              auto conn = store::open_store_connection(ws);
              ASSERT_TRUE(conn);
              for (int i = 0; i < 200; ++i) {
                auto execution = model::testing::sample_execution();
                // Needs a new id each time; the sample's fixed id would name the same execution
                // 200 times.
                execution.id = Uuid::new_v4();
                execution.status = model::ExecutionStatus::Completed;
                execution.pending_manual_task.reset();
                ASSERT_TRUE(store::save_full_execution_state(*conn, execution, nullptr));
              }
            }
            // Done outside the block above, so the workspace and its connection are closed before
            // the file is turned back into the older form.
            test_support::write_back_to_version_23(data / store::kDatabaseFileName);
            auto conn = store::Connection::open(data / store::kDatabaseFileName);
            ASSERT_TRUE(conn);
            // Damages two separate rows, the first execution and the last case result, and leaves
            // the others readable, so the upgrade has both good rows to carry over and bad ones to
            // deal with.
            ASSERT_TRUE(
                conn->execute_batch("UPDATE executions SET id=NULL WHERE rowid=(SELECT min(rowid) FROM executions);"
                                    "UPDATE case_results SET case_instance_id=CAST(case_instance_id AS BLOB) "
                                    "WHERE rowid=(SELECT max(rowid) FROM case_results);"));
          },
      .call = [](const fs::path&) { return std::optional<std::pair<std::string, std::string>>(); },
      .finished = [&](const fs::path& data) { return version_and_rows(data).starts_with(kUpgraded); },
      .state = version_and_rows,
      // Version 24 is committed before version 25 is.
      .between = [](const std::string& held) { return held.starts_with("version 24 rows"); },
  });
  // The undisturbed copy and one for each kill. The numbers are spelled out, so they have to be
  // extended together with kKills.
  for (const std::string copy : {"whole", "0", "1", "2", "3", "4", "5", "6", "7"}) {
    const fs::path data = dir_.path() / ("damaged upgrade-" + copy);
    EXPECT_TRUE(version_and_rows(data).starts_with(kUpgraded)) << copy << ": " << version_and_rows(data);
    int backups = 0;
    for (const auto& entry : fs::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      // A name ending in ".partial" is not counted as a backup. The comparison gives true or
      // false, which adds 1 or 0.
      backups += name.starts_with("vessamond.sqlite3.schema-backup-") && !name.ends_with(".partial");
    }
    // A start after a kill must neither add a second backup nor lose the first; the undisturbed
    // upgrade is held to the same number.
    EXPECT_EQ(backups, 1) << copy;
  }
}

}  // namespace
}  // namespace vessamond::desktop
