// The evidence files of whole runs through the headless harness: every file an operation
// registers is in the stored execution, in result.json and linked in report.html, across manual
// waits, a pause, a retest round and a restart before the report; and the operator's answers to
// manual tasks stay in the execution, the archive and the report.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixtures.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"

namespace vessamond::desktop::test {
namespace {

using test_support::HarnessAnswer;
using test_support::IpcHarness;

// Dumping through a JSON value adds the quotes and escapes the content, so comments with quotes or
// line breaks can be spliced into an argument string.
std::string quoted(const std::string& text) { return json::Value(text).dump(); }

RuntimeValueRef constant(RuntimeValue value) { return RuntimeValueRef::Constant{std::move(value)}; }

// The files that step results cite. Comparing this set with artifact_ids catches both faults at
// once: a cited file that was not registered, and a registered file that no result names.
std::set<std::string> evidence_ids_of_results(const json::Value& execution) {
  std::set<std::string> out;
  for (const auto& record : execution.find("cases")->as_array()) {
    for (const auto& op : record.find("operations")->as_array()) {
      for (const auto& id : op.find("result")->find("evidence_ids")->as_array()) out.insert(id.as_string());
    }
  }
  return out;
}

// The files registered in the execution's own evidence list, whether or not a step record still
// refers to them.
std::set<std::string> artifact_ids(const json::Value& execution) {
  std::set<std::string> out;
  for (const auto& artifact : execution.find("evidence")->as_array()) out.insert(artifact.find("id")->as_string());
  return out;
}

// The operation record of `node` in the first case record.
const json::Value* operation_of(const json::Value& execution, const std::string& node) {
  // The returned pointer points into `execution`, so that value must outlive it; do not pass a
  // temporary. An execution without a case record makes at(0) throw, while an unknown node gives a
  // null pointer.
  for (const auto& op : execution.find("cases")->as_array().at(0).find("operations")->as_array()) {
    if (op.find("node_id")->as_string() == node) return &op;
  }
  return nullptr;
}

// Adds the archive side to the harness fixture: finding a run's folder, waiting for its report
// files and checking them against the stored execution. The waits poll, because a report job
// writes the files after the run's state has already changed.
class RunEvidenceTest : public HarnessRunTest {
 protected:
  RunEvidenceTest() : HarnessRunTest("vessamond-run-evidence") {}

  // The execution's archive folder, from its stored location.
  fs::path folder_of(const std::string& id) {
    auto workspace = test_support::open_harness_workspace(data_);
    auto location = store::get_execution_archive(workspace, *parse_uuid(id));
    // An EXPECT, because ASSERT macros need a function that returns void. The explicit return
    // below then keeps a failed lookup from being dereferenced.
    EXPECT_TRUE(location && *location);
    if (!location || !*location) return {};
    return fs::path((*location)->root_path) / (*location)->relative_path;
  }

  // result.json once a report job wrote it for the execution's final state, or the state
  // `status` (60 s at most).
  json::Value wait_result_file(const fs::path& folder, const std::string& stopped = "") {
    json::Value last;
    for (int i = 0; i < 600; ++i) {
      // A file that is missing or half written does not parse and simply counts as not ready, so
      // the loop tries again.
      auto parsed = json::parse(read_file(folder / "result.json").value_or(""));
      if (parsed) {
        last = std::move(*parsed);
        const std::string status = last.find("status")->as_string();
        // The page is written after the result file: wait for the page of the same write.
        const std::string count = " · " + std::to_string(last.find("evidence")->as_array().size()) + " 个归档证据";
        // The number comes from the result file just parsed, so a page left from an earlier write
        // with fewer files does not match. With 8 files the text looked for is " · 8 个归档证据".
        const bool paged = read_file(folder / "report.html").value_or("").find(count) != std::string::npos;
        // Without `stopped`, both "completed" and "error" count as final, so a failed run returns
        // at once and its caller reports the difference. With "paused", only that state ends the
        // wait.
        const bool reached = stopped.empty() ? status == "completed" || status == "error" : status == stopped;
        if (reached && paged) return last;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Records the failure without leaving the function, because a value has to be returned. The
    // status, report and sequence show how far the last readable file had got.
    ADD_FAILURE() << "no final result file in " << folder << ": " << last.find("status")->dump() << " "
                  << last.find("report")->dump() << " " << last.find("sequence")->dump();
    return last;
  }

  // result.json names exactly the files the results cite and `uncited` (files of steps whose
  // record is gone), each lies at its path with its size, and the report counts them and links
  // each one, a cited one from its step log. The number of files.
  std::size_t expect_evidence_kept(const fs::path& folder, const json::Value& result,
                                   const std::set<std::string>& uncited = {}) {
    const std::set<std::string> cited = evidence_ids_of_results(result);
    // Guards the comparison below: two empty sets would be equal, and a run that recorded nothing
    // would pass.
    EXPECT_FALSE(cited.empty());
    std::set<std::string> expected = cited;
    // Uncited files must be named by the caller. An unexpected leftover therefore fails the
    // comparison instead of being accepted silently.
    expected.insert(uncited.begin(), uncited.end());
    EXPECT_EQ(artifact_ids(result), expected);
    const std::string report = read_file(folder / "report.html").value_or("");
    const auto& evidence = result.find("evidence")->as_array();
    for (const auto& artifact : evidence) {
      const std::string path = artifact.find("relative_path")->as_string();
      std::error_code ec;
      // The overload with an error code does not throw for a missing file. It returns the largest
      // possible value, which cannot equal the recorded size, so the check fails and names the
      // path.
      EXPECT_EQ(fs::file_size(folder / path, ec), *artifact.find("byte_size")->get_if<std::uint64_t>()) << path;
      // A cited file is linked from its step's log. A file without a step record has no log to
      // hang on, so it gets a plain evidence link.
      const std::string link = cited.contains(artifact.find("id")->as_string())
                                   ? "<a href=\"" + path + "\">查看完整附件</a>"
                                   : "<a class=\"evidence\" href=\"" + path + "\">";
      EXPECT_NE(report.find(link), std::string::npos) << path;
    }
    // The closing tag pins the count to the report's own total, where the waiting loop accepts the
    // count anywhere in the page.
    EXPECT_NE(report.find(" · " + std::to_string(evidence.size()) + " 个归档证据</strong>"), std::string::npos);
    return evidence.size();
  }

  // The session report lies in the first round's folder, also after retests, so callers pass the
  // first round's ID. An unwritten report reads as an empty string.
  std::string session_report(const std::string& first_round) {
    return read_file(folder_of(first_round) / "session-report.html").value_or("");
  }
  // The session report once it counts 8 files for the first round and 4 for the retest round.
  void expect_rounds_counted_8_and_4(const std::string& first_round) {
    // Both rows must be present in the same page: a report written before the retest ended would
    // show the first count alone.
    const auto both_counted = [](const std::string& page) {
      return page.find(" · 8 项证据</td>") != std::string::npos && page.find(" · 4 项证据</td>") != std::string::npos;
    };
    std::string page;
    // The page starts empty, so it is read at least once. After 600 tries of 100 ms, about a
    // minute, the last page read is checked and printed.
    for (int i = 0; i < 600 && !both_counted(page); ++i) {
      page = session_report(first_round);
      if (!both_counted(page)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(both_counted(page)) << page;
  }
};

// Names the input list as a vector of pairs, so nested braces at the call sites convert without
// spelling out the types.
model::OperationSpec with_inputs(std::string id, std::vector<std::pair<std::string, RuntimeValueRef>> inputs) {
  return operation(std::move(id), std::move(inputs));
}

TEST_F(RunEvidenceTest, EveryOperationsEvidenceReachesTheResultFileAndTheReportAlsoAfterARestart) {
  // The fake adb serves these files as SER1's log and battery dump, so the logcat and dumpsys
  // steps have content to store.
  test_support::write_file(adb_.fixture() / "devices/SER1/logcat.txt", "01-01 00:00:00.000 I/Test: booted\n");
  test_support::write_file(adb_.fixture() / "devices/SER1/dumpsys/battery", "level: 87\n");
  // Declared outside the block because the second half checks the same run after the first harness
  // has finished.
  std::string id;
  std::size_t files = 0;
  {
    IpcHarness h = harness();
    choose_archive_root(h);
    const HarnessAnswer created = h.call("create_custom_operation", R"({"name":"主机检查"})");
    ASSERT_TRUE(created.ok) << created.line;
    json::Value custom = created.value;
    // The script is put into the definition that the create command returned, and that edited copy
    // is published. The case below refers to it by the operation ID it was given.
    custom.as_object()["script"] = "echo custom-out";
    ASSERT_TRUE(h.call("publish_custom_operation",
                       json::Value(json::Value::Object{{"definition", custom}, {"confirmHighRisk", true}}).dump())
                    .ok);
    // One step for each kind of operation that leaves files: host shell, screenshot, log, dumpsys,
    // log export with a bug report, and a custom script.
    const auto definition = chain_case(
        "证据全集",
        {{"shell", host_shell("echo hello-run")},
         {"screen", with_inputs("device.screenshot", {})},
         {"log",
          with_inputs("device.logcat", {{"buffers", constant(RuntimeValue::list({RuntimeValue::string("main")}))},
                                        {"maxLines", constant(*RuntimeValue::number(50))}})},
         {"dump", with_inputs("device.dumpsys", {{"service", text("battery")}})},
         {"export", with_inputs("device.log_export", {{"includeVendorLogs", constant(RuntimeValue::boolean(false))},
                                                      {"includeBugreport", constant(RuntimeValue::boolean(true))}})},
         {"custom", with_inputs(custom.find("operation_id")->as_string(), {})}});
    id = start_case(h, definition);
    ASSERT_FALSE(id.empty());
    const json::Value done = wait_status(h, id, "completed");
    // A step that failed early could leave fewer files and still be consistent, so the evidence
    // checks start from a run that passed.
    ASSERT_EQ(done.find("conclusion")->find("status")->as_string(), "PASS") << done.dump();
    // The stored execution holds what the run registered, before any report is written.
    EXPECT_EQ(artifact_ids(done), evidence_ids_of_results(done));
    // A lower bound, since the equality above already ties the files to the results. It keeps a
    // run that stored only a few files from passing.
    EXPECT_GE(artifact_ids(done).size(), 8u);

    const fs::path folder = folder_of(id);
    files = expect_evidence_kept(folder, wait_result_file(folder));
    EXPECT_EQ(files, artifact_ids(done).size());
    wait_session_completed(h, id);
    EXPECT_EQ(h.finish(), 0);
  }

  // A report written by the next start-up, through a handle that has seen no operation.
  const fs::path folder = folder_of(id);
  // The old files must go first, or the waits below would accept them at once and the second
  // report would not be tested.
  fs::remove(folder / "result.json");
  fs::remove(folder / "report.html");
  fs::remove(folder / "session-report.html");
  {
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace);
    ASSERT_TRUE(conn);
    // The job is queued while no harness is open, so the harness started below is the one that has
    // to pick it up from the database.
    ASSERT_TRUE(store::enqueue_report_job(*conn, *parse_uuid(id), now_rfc3339()));
  }
  IpcHarness h = harness();
  EXPECT_EQ(expect_evidence_kept(folder, wait_result_file(folder)), files);
  // The session report is a separate file that can appear after the run's own page, so it gets its
  // own wait.
  for (int i = 0; i < 600 && !fs::is_regular_file(folder / "session-report.html"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(session_report(id).find(" · " + std::to_string(files) + " 项证据</td>"), std::string::npos);
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(RunEvidenceTest, EvidenceOfEveryRoundSurvivesAPauseAndAResumeAndAnotherRound) {
  const fs::path gate = dir_.path() / "gate";
  // The second step waits on the gate, which holds the first call open long enough for the pause
  // to be requested while it runs.
  const auto called = chain_case("暂停证据", {{"first", host_shell("echo before-pause")}, {"wait", gated_step(gate)}});
  IpcHarness h = harness();
  choose_archive_root(h);
  publish_case(h, called);
  model::ScenarioDefinition scenario = two_calls_ending(called, "暂停两轮");
  const HarnessAnswer started = start_scenario(h, scenario);
  ASSERT_TRUE(started.ok) << started.line;
  const std::string id = started.value.find("id")->as_string();
  wait_cursor_at(h, id, "wait");
  // Read after the cursor has reached the waiting step, because the pause is checked against the
  // session's current revision.
  const json::Value running = session(h, id);
  ASSERT_TRUE(h.call("pause_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                               running.find("revision")->dump() + R"(,"operator":null})")
                  .ok);
  // Opened only after the pause has been accepted. Opened sooner, the first call could end and the
  // second begin before the pause took hold.
  open_gate(gate);
  // Paused after the first call; the second runs after the resume, through another handle.
  const json::Value paused = wait_status(h, id, "paused");
  // The pause takes effect between the calls: the first is recorded in full and the second has not
  // started.
  ASSERT_EQ(paused.find("cases")->as_array().size(), 1u);
  // Each shell step leaves two files, so one call of two steps makes 4. The second call brings the
  // total to 8 after the resume.
  EXPECT_EQ(artifact_ids(paused).size(), 4u);
  EXPECT_EQ(artifact_ids(paused), evidence_ids_of_results(paused));
  // The pause is the run's end for now: its report is written without being asked for.
  EXPECT_EQ(expect_evidence_kept(folder_of(id), wait_result_file(folder_of(id), "paused")), 4u);
  // The resume takes its expected revision from this event, since pausing changed the stored
  // session after `running` was read.
  const json::Value stopped = wait_session_event(h, id, "session_paused");
  ASSERT_TRUE(h.call("resume_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                                stopped.find("revision")->dump() +
                                                R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})")
                  .ok);
  const json::Value done = wait_status(h, id, "completed");
  EXPECT_EQ(artifact_ids(done).size(), 8u);
  EXPECT_EQ(expect_evidence_kept(folder_of(id), wait_result_file(folder_of(id))), 8u);

  wait_session_completed(h, id);
  const HarnessAnswer plan =
      h.call("preview_retest_plan", R"({"sessionId":")" + id + R"(","selectedCaseInstanceIds":["first"]})");
  ASSERT_TRUE(plan.ok) << plan.line;
  const HarnessAnswer round =
      h.call("start_retest_round",
             R"({"sessionId":")" + id + R"(","expectedRevision":)" + plan.value.find("session_revision")->dump() +
                 R"(,"selectedCaseInstanceIds":["first"],"expectedPlanHash":)" + plan.value.find("plan_hash")->dump() +
                 R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
  ASSERT_TRUE(round.ok) << round.line;
  // Entry 0 is the original round and entry 1 the retest. The retest is an execution with its own
  // ID and its own archive folder.
  const std::string retest = round.value.find("rounds")->as_array()[1].find("execution")->find("id")->as_string();
  const json::Value retested = wait_status(h, retest, "completed");
  // One call of two steps gives 2 × 2 = 4 files. The 8 of the first round must not be carried over
  // into this one.
  EXPECT_EQ(artifact_ids(retested).size(), 4u);
  EXPECT_EQ(expect_evidence_kept(folder_of(retest), wait_result_file(folder_of(retest))), 4u);

  // Each round's count in the session report once the retest round's report is written.
  expect_rounds_counted_8_and_4(id);
  EXPECT_EQ(h.finish(), 0);
}

// `value` is raw JSON and `comment` is plain text that gets quoted here. The execution must be
// waiting at a manual task, as its ID, sequence and task ID all come from that one snapshot; a
// snapshot from before another change carries an outdated sequence.
std::string answer_args(const json::Value& execution, const std::string& outcome, const std::string& value,
                        const std::string& comment) {
  return R"({"executionId":)" + execution.find("id")->dump() + R"(,"expectedSequence":)" +
         execution.find("sequence")->dump() + R"(,"submission":{"task_id":)" +
         execution.find("pending_manual_task")->find("id")->dump() + R"(,"outcome":")" + outcome + R"(","value":)" +
         value + R"(,"comment":)" + quoted(comment) + R"(,"evidence_ids":[],"submitted_at":"2026-01-01T00:00:00Z"}})";
}

// The answer of the manual step as the operator gave it.
void expect_answer(const json::Value* op, const std::string& label) {
  // ASSERT leaves this helper but not the test that called it. The label tells which view of the
  // answer was wrong.
  ASSERT_NE(op, nullptr) << label;
  const json::Value& result = *op->find("result");
  // The operator's 37 comes back as 37.0 because the number is stored as floating point. The
  // comparison is on the dumped text, so the form matters as well as the value.
  EXPECT_EQ(result.find("value")->dump(), R"({"type":"number","value":37.0})") << label;
  EXPECT_EQ(result.find("outputs")->find("outcome")->dump(), R"({"type":"string","value":"FAIL"})") << label;
  EXPECT_EQ(result.find("outputs")->find("comment")->dump(), R"({"type":"string","value":"屏幕闪烁三次"})") << label;
}

// The cleanup steps that a pause runs for a case waiting at a manual task leave their files in
// the round: the case then runs again from its start, but the files stay in the execution, its
// result file, its report and the session report, also after a retest round and when the
// report is written by the next start-up.
TEST_F(RunEvidenceTest, ThePausesCleanupEvidenceStaysInTheRoundAndItsReports) {
  // The manual step holds the case at a known point, after the first step has stored its files and
  // before the case can end.
  auto definition =
      chain_case("暂停清理证据", {{"first", host_shell("echo before-pause")}, {"m", manual_task("确认画面")}});
  definition.cleanup.push_back({"c", "记录清理", host_shell("echo cleaned-at-pause")});
  // Registered files minus cited ones: what remains belongs to steps whose record was dropped by
  // the pause. After an undisturbed run this set is empty.
  const auto pause_cleanup_files = [](const json::Value& execution) {
    std::set<std::string> out;
    for (const auto& artifact : execution.find("evidence")->as_array()) out.insert(artifact.find("id")->as_string());
    for (const std::string& id : evidence_ids_of_results(execution)) out.erase(id);
    return out;
  };
  std::string id;
  std::set<std::string> left_by_pause;
  {
    IpcHarness h = harness();
    choose_archive_root(h);
    id = start_case(h, definition);
    ASSERT_FALSE(id.empty());
    // Pausing before the task is reached could catch the first step still running, and the file
    // counts below would not hold.
    wait_task(h, id, "m");
    const HarnessAnswer paused =
        h.call("pause_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                         session(h, id).find("revision")->dump() + R"(,"operator":null})");
    ASSERT_TRUE(paused.ok) << paused.line;
    const json::Value stopped = wait_status(h, id, "paused");
    ASSERT_EQ(stopped.find("cases")->as_array().size(), 0u) << "the waiting case keeps no record";
    // Two files from "first" and two from the cleanup step. The waiting manual task adds none.
    EXPECT_EQ(artifact_ids(stopped).size(), 4u) << "the first step's and the cleanup step's output";
    for (const auto& artifact : stopped.find("evidence")->as_array()) {
      const std::string node = artifact.find("node_id")->as_string();
      // A file from the cleanup carries its step's ID behind the prefix "cleanup::", so step "c"
      // appears as "cleanup::c". Whatever is not from "first" has to be that.
      if (node != "first") {
        EXPECT_EQ(node, "cleanup::c");
      }
    }

    // Resumed against the revision stored with the pause, not the live run's.
    ASSERT_TRUE(h.call("resume_test_session",
                       R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                           wait_session_event(h, id, "session_paused_device_released").find("revision")->dump() +
                           R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})")
                    .ok);
    // The case starts over after the resume and reaches "m" again. The task is therefore waited
    // for anew, so that the answer carries the current sequence and task ID.
    ASSERT_TRUE(h.call("submit_manual_task", answer_args(wait_task(h, id, "m"), "PASS", R"({"type":"null"})", "")).ok);
    const json::Value done = wait_status(h, id, "completed");
    // The first walk's files (its record went with the pause) besides those the second walk cites.
    left_by_pause = pause_cleanup_files(done);
    EXPECT_EQ(left_by_pause.size(), 4u);
    // The walk before the pause left 2 + 2 files, and the walk after it stored 2 from "first" and
    // 2 from the cleanup at the end, which makes 8.
    EXPECT_EQ(artifact_ids(done).size(), 8u);
    const fs::path folder = folder_of(id);
    EXPECT_EQ(expect_evidence_kept(folder, wait_result_file(folder), left_by_pause), 8u);

    wait_session_completed(h, id);
    const std::string instance = done.find("cases")->as_array().at(0).find("instance_id")->as_string();
    // One fragment for both calls, so the retest starts with exactly the selection that was
    // planned; the plan hash is sent along to confirm it.
    const std::string selected = R"(,"selectedCaseInstanceIds":[")" + instance + R"("])";
    const HarnessAnswer plan = h.call("preview_retest_plan", R"({"sessionId":")" + id + "\"" + selected + "}");
    ASSERT_TRUE(plan.ok) << plan.line;
    const HarnessAnswer round =
        h.call("start_retest_round", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                         plan.value.find("session_revision")->dump() + selected +
                                         R"(,"expectedPlanHash":)" + plan.value.find("plan_hash")->dump() +
                                         R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
    ASSERT_TRUE(round.ok) << round.line;
    const std::string retest = round.value.find("rounds")->as_array()[1].find("execution")->find("id")->as_string();
    ASSERT_TRUE(
        h.call("submit_manual_task", answer_args(wait_task(h, retest, "m"), "PASS", R"({"type":"null"})", "")).ok);
    wait_status(h, retest, "completed");
    // No uncited set is passed, so every file of the retest must belong to one of its own results.
    // The pause's leftovers stay with the first round.
    EXPECT_EQ(expect_evidence_kept(folder_of(retest), wait_result_file(folder_of(retest))), 4u);
    expect_rounds_counted_8_and_4(id);
    EXPECT_EQ(h.finish(), 0);
  }

  // The first round's report once more, by the next start-up's report job.
  const fs::path folder = folder_of(id);
  // With the old result file gone, the wait further down can end only on files written by the next
  // start-up.
  fs::remove(folder / "result.json");
  fs::remove(folder / "report.html");
  {
    auto workspace = test_support::open_harness_workspace(data_);
    auto conn = store::open_store_connection(workspace);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(store::enqueue_report_job(*conn, *parse_uuid(id), now_rfc3339()));
  }
  IpcHarness h = harness();
  // The uncited files have no step record to be rebuilt from, so finding them here shows that they
  // were stored with the execution itself.
  EXPECT_EQ(expect_evidence_kept(folder, wait_result_file(folder), left_by_pause), 8u);
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(RunEvidenceTest, TheOperatorsAnswerIsKeptInEveryViewTheArchiveAndTheReport) {
  // Asks for a number and makes the comment mandatory, so outcome, value and comment are all
  // filled and can be followed through each view.
  const auto counted = operation("manual.task", {{"taskType", text("data_entry")},
                                                 {"instructions", text("观察屏幕并记录闪烁次数")},
                                                 {"responseType", text("number")},
                                                 {"commentRequired", constant(RuntimeValue::boolean(true))}});
  // Shell steps before and after the two manual tasks show that the case carries on past them,
  // even though the first task is answered with FAIL.
  const auto definition = chain_case("人工记录", {{"before", host_shell("echo before-manual")},
                                                  {"count", counted},
                                                  {"confirm", manual_task("确认屏幕恢复正常")},
                                                  {"after", host_shell("echo after-manual")}});
  IpcHarness h = harness();
  choose_archive_root(h);
  const std::string id = start_case(h, definition);
  ASSERT_FALSE(id.empty());
  const json::Value at_count = wait_task(h, id, "count");
  EXPECT_EQ(artifact_ids(at_count).size(), 2u) << "the first step's files in the stored execution";
  // Remembered so that the task offered again after going back can be recognised as the same one.
  const std::string task_id = at_count.find("pending_manual_task")->find("id")->as_string();

  const HarnessAnswer answered =
      h.call("submit_manual_task", answer_args(at_count, "FAIL", R"({"type":"number","value":37})", "屏幕闪烁三次"));
  ASSERT_TRUE(answered.ok) << answered.line;
  // The command's own answer must already hold the record; the checks that follow read it again
  // through the execution and through the session.
  expect_answer(operation_of(answered.value, "count"), "submit_manual_task");
  // Reaching the next task shows that a FAIL answer does not end the case. It also gives the
  // sequence and task ID that going back requires.
  const json::Value at_confirm = wait_task(h, id, "confirm");
  expect_answer(operation_of(at_confirm, "count"), "get_execution");
  const json::Value round = *session(h, id).find("rounds")->as_array().at(0).find("execution");
  expect_answer(operation_of(round, "count"), "get_test_session");

  // Going back: the task comes again under its id, with the record that holds its answer.
  const HarnessAnswer back =
      h.call("go_to_previous_manual_task", R"({"executionId":")" + id + R"(","expectedSequence":)" +
                                               at_confirm.find("sequence")->dump() + R"(,"taskId":)" +
                                               at_confirm.find("pending_manual_task")->find("id")->dump() + "}");
  ASSERT_TRUE(back.ok) << back.line;
  EXPECT_EQ(back.value.find("pending_manual_task")->find("id")->as_string(), task_id);
  // Points into back.value, which stays alive to the end of the test. The earlier answer is still
  // on the record although the task is open again.
  const json::Value* again = operation_of(back.value, "count");
  ASSERT_NE(again, nullptr);
  expect_answer(again, "go_to_previous_manual_task");
  EXPECT_EQ(again->find("manual_task_id")->as_string(), task_id);

  const json::Value waiting = wait_task(h, id, "count");
  // Going back reopened the task, so it has to be answered once more before "confirm" is offered.
  // The same answer is given, so the final checks can use the same expected values.
  ASSERT_TRUE(
      h.call("submit_manual_task", answer_args(waiting, "FAIL", R"({"type":"number","value":37})", "屏幕闪烁三次")).ok);
  const json::Value confirming = wait_task(h, id, "confirm");
  ASSERT_TRUE(h.call("submit_manual_task", answer_args(confirming, "PASS", R"({"type":"null"})", "")).ok);
  wait_status(h, id, "completed");

  const fs::path folder = folder_of(id);
  const json::Value result = wait_result_file(folder);
  expect_answer(operation_of(result, "count"), "result.json");
  // Two files from each of the two shell steps. Neither the manual tasks nor answering one of them
  // twice adds a file.
  EXPECT_EQ(expect_evidence_kept(folder, result), 4u);
  const std::string report = read_file(folder / "report.html").value_or("");
  // The outcome is shown in words, FAIL as 未通过. The expected text stops where the submitted value
  // begins, so how the number is written in the page is left open.
  EXPECT_NE(
      report.find("<section class=\"step-inputs manual-answer\"><strong>人工任务答复</strong><dl><div><dt>结果</dt>"
                  "<dd>未通过</dd></div><div><dt>提交值</dt><dd>"),
      std::string::npos);
  // The comment is the last entry: matching through the closing tags shows that nothing follows it
  // in the answer block.
  EXPECT_NE(report.find("<div><dt>备注</dt><dd>屏幕闪烁三次</dd></div></dl></section>"), std::string::npos);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond::desktop::test
