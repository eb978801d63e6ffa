/*
 * Sets up and observes whole runs of a case or scenario at two levels. DriverTest calls the driver
 * coroutine itself: store_run writes the start of a run to the workspace, drive takes the
 * execution it answers, and the checks read the store, the registration maps and the events
 * RecordingApp kept. HarnessRunTest goes through commands instead, so a start needs a preview
 * first, whose request_id and plan_hash the start sends back. Those runs go on after the start has
 * answered, so the wait_ methods poll until the wanted state is stored. Both fixtures keep their
 * data below a temporary directory of their own.
 */
#pragma once

// In-process runs of the execution driver: a real workspace and archive folder, the fake adb
// found through ANDROID_HOME, the application's runtime, and an application handle that
// records every event.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/run/preview.hpp"
#include "vessamond/desktop/run/start.hpp"
#include "vessamond/desktop/shell/runtime.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/test_support/fake_adb.hpp"
#include "vessamond/test_support/graph_builders.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop::test {

namespace fs = std::filesystem;
using model::CaseNodeKind;
using model::RuntimeValue;
using model::RuntimeValueRef;

// Keeps every event it is sent, from any thread.
class RecordingApp final : public AppHandle {
 public:
  // The view is copied into a string, since the text behind it need not outlive the call.
  void emit_all(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  // Answers success without making a window, while the close and focus calls below answer that
  // there was none.
  std::expected<void, std::string> create_window(const WindowConfig&) override { return {}; }
  bool close_window(std::string_view) override { return false; }
  bool focus_window(std::string_view) override { return false; }
  // Calls `done` before it returns, with no paths, so code that opens a dialog goes on at once.
  void open_dialog(std::string_view, OpenDialogOptions, PathsChosen done) override { done(std::nullopt); }

  // Payloads of "execution-progress", read back, in the order they were sent.
  std::vector<model::ExecutionProgressDelta> deltas() const {
    // Held while the payloads are parsed, so an event sent meanwhile waits and is not in this
    // answer.
    std::lock_guard lock(mutex_);
    std::vector<model::ExecutionProgressDelta> out;
    for (const auto& [name, payload] : events_) {
      if (name != "execution-progress") continue;
      auto read = json::from_json_text<model::ExecutionProgressDelta>(payload);
      // A payload that cannot be read fails the test but is left out of the list, so the deltas
      // after it move up one index.
      EXPECT_TRUE(read) << payload;
      if (read) out.push_back(std::move(*read));
    }
    return out;
  }
  // The payloads as the exact text that was sent, for checks that parsing would hide, such as
  // field names or a field left out.
  std::vector<std::string> raw_deltas() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) {
      if (name == "execution-progress") out.push_back(payload);
    }
    return out;
  }
  // Forgets events of all names, so a later deltas() starts with the first one sent after this
  // call.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  // Mutable because the const readers lock it too.
  mutable std::mutex mutex_;
  // Event name and payload, in the order in which the senders got the lock.
  std::vector<std::pair<std::string, std::string>> events_;
};

using test_support::chain_case;
using test_support::host_shell;
using test_support::manual_task;
using test_support::operation;
using test_support::property_read;
using test_support::text;
using test_support::two_calls_ending;
using test_support::two_calls_of;

// A host step that holds its run until the file `gate` exists.
inline model::OperationSpec gated_step(const fs::path& gate) {
  // The path stands in single quotes in the shell command, so it must not contain one itself. The
  // loop looks every 0.1 s, so the step ends shortly after open_gate, not at once.
  return host_shell("while [ ! -f '" + gate.string() + "' ]; do sleep 0.1; done");
}
// Only the file's existence counts; the text in it is never read by the gated step.
inline void open_gate(const fs::path& gate) { test_support::write_file(gate, "open"); }

// Wraps the definition as a published case with a fixed time and builds the scenario from it
// directly, so nothing has to be saved or published in the store first.
inline model::PublishedScenarioSnapshot direct_scenario(const model::CaseDefinition& definition) {
  model::PublishedCaseSnapshot frozen;
  frozen.schema_version = model::kCaseSchemaVersion;
  frozen.case_definition = definition;
  frozen.published_at = "2026-01-01T00:00:00Z";
  return build_direct_case_scenario(std::move(frozen), {}, false);
}

// Calls the driver without commands or a harness. A test usually goes store_run, drive, then the
// readers below; to act on a run while it is going, drive has to be called on another thread,
// because it blocks.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adb_.devices("SER1\tdevice product:p model:M transport_id:3\n");
    adb_.props("SER1", "[ro.product.model]: [Pixel]\n[ro.build.id]: [B1]\n");
    ::setenv("ANDROID_HOME", adb_.sdk().c_str(), 1);
    ::setenv("ANDROID_SDK_ROOT", "", 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    // The environment is set before this, so the workspace set-up and whatever the runtime starts
    // later see the fake SDK and the temporary home.
    auto made = setup_workspace(dir_.path() / "data", app_, runtime_.handles());
    ASSERT_TRUE(made) << made.error();
    // Reached only when the set-up succeeded: the assertion above leaves SetUp, and state_ then
    // stays as default-built.
    state_ = std::move(*made);
    fs::create_directories(root_);
  }
  // Stops the runtime while app_, state_ and the temporary directory still exist; the members are
  // destroyed only after TearDown.
  void TearDown() override { runtime_.stop(); }

  // A committed run start of `scenario`, as the confirmed start stores it: session, round,
  // execution, lease and archive folder. Answers the runtime execution.
  model::ExecutionSnapshot store_run(model::PublishedScenarioSnapshot scenario, std::optional<std::string> serial,
                                     model::RuntimeValueMap inputs = {}) {
    model::ExecutionSnapshot execution;
    execution.schema_version = model::kExecutionSchemaVersion;
    execution.id = Uuid::new_v4();
    execution.scenario = std::move(scenario);
    execution.scenario_inputs = std::move(inputs);
    // Without a serial the key is absent, not present with a null value.
    if (serial) execution.device_context.insert_or_assign("device_serial", RuntimeValue::string(*serial));
    execution.status = model::ExecutionStatus::Running;
    execution.sequence = 1;
    execution.cursor.scenario_node_id = "start";
    execution.started_at = now_rfc3339();
    // Copied, not read from the clock again, so both times are equal in a run that has just
    // started.
    execution.updated_at = execution.started_at;
    // An id that begins 1b4e28ba-2fa1 gives the folder run-1b4e28ba. wait_for_report builds the
    // same name again, so the two must change together.
    const std::string folder = "run-" + execution.id.to_string().substr(0, 8);
    fs::create_directories(root_ / folder / "evidence");
    const store::ExecutionArchiveLocation location{execution.id, root_, folder, execution.started_at};
    const auto view = archive::build_execution_result_view(execution);
    auto session = build_initial_test_session(execution, std::string("张三"));
    // The round carries the same view that is saved as the execution below, so session and
    // execution agree from the start.
    session.rounds.front().execution = view;
    const store::SessionEventDraft event{"session_started", execution.id, std::string("张三"), {}, now_rfc3339()};
    auto saved = store::save_round_start(
        state_.store, store::RoundStartRequest{view, execution, location, session, event, serial, {}, {}});
    // The message tells two failures apart: "lease" when the call succeeded but wrote nothing,
    // otherwise the store's error.
    EXPECT_TRUE(saved && saved->written()) << (saved ? "lease" : saved.error().message());
    return execution;
  }

  // Runs the driver on the runtime's threads and blocks the calling thread until it ends. An
  // exception that leaves the coroutine is thrown again by get().
  CommandResult<model::ExecutionSnapshot> drive(model::ExecutionSnapshot execution) {
    auto future = boost::asio::co_spawn(runtime_.executor(), drive_execution(std::move(execution), state_),
                                        boost::asio::use_future);
    // After two minutes the process is aborted, because get() would block without limit and
    // returning would destroy the fixture under a driver that still uses it.
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the driver did not end";
      std::abort();
    }
    return future.get();
  }

  // The execution must be stored: value() throws when there is no record for the id.
  model::ExecutionSnapshot stored(const Uuid& id) { return store::load_stored_execution(state_.store, id)->value(); }
  model::ExecutionSnapshot stored_runtime(const Uuid& id) {
    return store::load_stored_execution_runtime(state_.store, id)->value();
  }
  model::TestSessionSnapshot session(const Uuid& id) {
    return store::load_stored_test_session(state_.store, id)->value();
  }
  std::vector<std::string> session_events(const Uuid& id) {
    std::vector<std::string> out;
    const auto events = store::load_session_events(state_.store, id).value();
    for (const auto& e : events) out.push_back(e.event_type);
    return out;
  }
  // The statement must give a row whose first column is an integer; -1 stands for a value that
  // could not be read, which no count can be.
  std::int64_t count(const std::string& sql) {
    auto conn = store::open_store_connection(state_.store);
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt && stmt->step().value_or(false)) << sql;
    return stmt->column_i64(0).value_or(-1);
  }
  // "none" means that no job row exists for the execution, while an empty string means that its
  // status could not be read.
  std::string job_status(const Uuid& id) {
    auto conn = store::open_store_connection(state_.store);
    auto stmt = conn->prepare("SELECT status FROM report_jobs WHERE execution_id=?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id.to_string()));
    if (!stmt->step().value_or(false)) return "none";
    return stmt->column_text(0).value_or("");
  }
  // The run's folder once result.json and report.html are both there (the report task runs on
  // its own), or empty after a minute.
  fs::path wait_for_report(const Uuid& id) {
    const fs::path folder = root_ / ("run-" + id.to_string().substr(0, 8));
    // 600 looks 100 ms apart make the minute, plus the time the looks themselves take.
    for (int i = 0; i < 600; ++i) {
      // The job is asked for last, so the store is opened only once both files exist. Files alone
      // are not enough, as the job is marked completed separately.
      if (fs::is_regular_file(folder / "result.json") && fs::is_regular_file(folder / "report.html") &&
          job_status(id) == "completed") {
        return folder;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // No failure is recorded here; the caller has to check for the empty path.
    return {};
  }
  // Until the driver has registered the run (a minute at most).
  bool wait_registered(const Uuid& id) {
    for (int i = 0; i < 1200; ++i) {
      // The lock is a temporary that ends with the condition, so it is free during the sleep and
      // the driver can register the run.
      if ((*state_.run.execution_states.lock())->contains(id)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // True while at least one of the four maps still has the run, so false after a run shows that
  // all were cleared. The maps are locked one after another, so during a run this is not a single
  // moment's picture.
  bool registered(const Uuid& id) {
    const bool running = (*state_.run.execution_states.lock())->contains(id);
    const bool cancel = (*state_.run.execution_cancel_flags.lock())->contains(id);
    const bool pause = (*state_.run.execution_pause_flags.lock())->contains(id);
    const bool client = (*state_.run.execution_adb_clients.lock())->contains(id);
    return running || cancel || pause || client;
  }
  std::size_t getprop_listings() const {
    std::size_t n = 0;
    for (const auto& run : adb_.runs()) {
      // Counts only calls that end in getprop, which list all properties; a read of one property
      // ends in its name and is left out.
      if (run.argv.size() >= 2 && run.argv[run.argv.size() - 1] == "getprop") ++n;
    }
    return n;
  }

  // Declared first because root_ is built from its path; it is also destroyed last, after
  // everything that may use files in it.
  test_support::TempDir dir_{"vessamond-driver"};
  fs::path root_ = dir_.path() / "archive";
  test_support::FakeAdb adb_;
  RecordingApp app_;
  AsyncRuntime runtime_{2, 2};
  AppState state_;
};

// Every delta's sequence is the one before it plus one, from `first`.
inline void expect_gapless(const std::vector<model::ExecutionProgressDelta>& deltas, std::uint64_t first) {
  // Without this an empty list would pass, as the loop would compare nothing.
  ASSERT_FALSE(deltas.empty());
  // With `first` 2, three deltas must carry 2, 3 and 4; after a lost one, every later index fails
  // too.
  for (std::size_t i = 0; i < deltas.size(); ++i) EXPECT_EQ(deltas[i].sequence, first + i) << "delta " << i;
}

// Previews and starts `definition` on `device` (JSON: a quoted serial, or null) by `operator_name`
// (JSON too); the start's answer.
inline test_support::HarnessAnswer preview_and_start_case(test_support::IpcHarness& h,
                                                          const model::CaseDefinition& definition,
                                                          const std::string& device, const std::string& operator_name) {
  // Left without its closing brace, so that the preview and the start each add their own fields to
  // the same body.
  const std::string body =
      "{\"definition\":" + json::to_json(definition) + R"(,"deviceSerial":)" + device +
      R"(,"baselineId":null,"baselineVersion":null,"marketOverride":null,"manualFeatureValues":{})";
  const test_support::HarnessAnswer preview = h.call("preview_case_run", body + R"(,"caseInputBindings":{}})");
  EXPECT_TRUE(preview.ok) << preview.line;
  // There is no request_id or plan_hash to start with, so the caller gets the failed preview as
  // the answer.
  if (!preview.ok) return preview;
  // dump() gives the values as JSON, quotes included, so they go into the body as they are.
  return h.call("execute_case", body + R"(,"requestId":)" + preview.value.find("request_id")->dump() +
                                    R"(,"expectedPlanHash":)" + preview.value.find("plan_hash")->dump() +
                                    R"(,"acknowledgeCompatibility":false,"confirmHighRisk":true,"caseInputs":{},)"
                                    R"("caseInputBindings":{},"operator":)" +
                                    operator_name + "}");
}

// Whole runs through the commands of a harness: SER1 on the fake adb and an archive folder.
class HarnessRunTest : public ::testing::Test {
 protected:
  explicit HarnessRunTest(const char* prefix) : dir_(prefix) {}
  void SetUp() override {
    adb_.devices("SER1\tdevice product:p model:M transport_id:3\n");
    adb_.props("SER1", "[ro.product.model]: [Pixel]\n");
    fs::create_directories(root_);
  }
  // Each call makes a new harness over the same data directory, so a later one finds what an
  // earlier one stored. The fake tools stand first in the search path, ahead of the system's.
  test_support::IpcHarness harness() {
    return test_support::IpcHarness(
        test_support::isolated_harness_options(data_, dir_.path(), adb_.tools().string() + ":/usr/bin:/bin"));
  }
  // The archive root, once the harness has made the workspace.
  void choose_archive_root(test_support::IpcHarness& h) {
    // Only the success of this call matters: it has to come before the store is opened directly in
    // the next line.
    ASSERT_TRUE(h.call("get_archive_settings").ok);
    ASSERT_TRUE(store::save_archive_root(test_support::open_harness_workspace(data_), root_, now_rfc3339()));
  }
  // Reads the workspace's store directly, not through a command; `id` must be the text of a UUID.
  std::vector<std::string> session_events(const std::string& id) {
    auto workspace = test_support::open_harness_workspace(data_);
    std::vector<std::string> out;
    const auto events = store::load_session_events(workspace, *parse_uuid(id)).value();
    for (const auto& e : events) out.push_back(e.event_type);
    return out;
  }
  // A failed assertion leaves only this method, so the caller's test goes on unless it checks for
  // fatal failures.
  void publish_case(test_support::IpcHarness& h, const model::CaseDefinition& definition) {
    const std::string body = "{\"definition\":" + json::to_json(definition);
    ASSERT_TRUE(h.call("save_case", body + "}").ok);
    const test_support::HarnessAnswer frozen = h.call("publish_case", body + R"(,"confirmHighRisk":true})");
    ASSERT_TRUE(frozen.ok) << frozen.line;
  }
  // Saves, publishes, previews and starts `scenario` without a device; the start's answer.
  test_support::HarnessAnswer start_scenario(test_support::IpcHarness& h, const model::ScenarioDefinition& scenario) {
    const std::string body = "{\"definition\":" + json::to_json(scenario) + "}";
    EXPECT_TRUE(h.call("save_scenario", body).ok);
    const test_support::HarnessAnswer published = h.call("publish_scenario", body);
    EXPECT_TRUE(published.ok) << published.line;
    // Names the published scenario by id and version, unlike a case run, which sends its whole
    // definition. The brace stays open for the start's extra fields.
    const std::string target =
        R"({"scenarioId":")" + scenario.id.to_string() + R"(","version":")" + scenario.version +
        R"(","deviceSerial":null,"baselineId":null,"baselineVersion":null,"marketOverride":null,)"
        R"("manualFeatureValues":{})";
    const test_support::HarnessAnswer preview = h.call("preview_scenario_run", target + "}");
    EXPECT_TRUE(preview.ok) << preview.line;
    if (!preview.ok) return preview;
    return h.call("execute_scenario", target + R"(,"requestId":)" + preview.value.find("request_id")->dump() +
                                          R"(,"expectedPlanHash":)" + preview.value.find("plan_hash")->dump() +
                                          R"(,"acknowledgeCompatibility":false,"scenarioInputs":{},"operator":null})");
  }

  // Previews and starts the case on SER1; the new execution's id.
  std::string start_case(test_support::IpcHarness& h, const model::CaseDefinition& definition) {
    // Device and operator are JSON texts, so the quotes inside the raw strings are part of the
    // values.
    const test_support::HarnessAnswer started = preview_and_start_case(h, definition, R"("SER1")", R"("张三")");
    EXPECT_TRUE(started.ok) << started.line;
    // An empty id after a failed start, whose answer need not have an "id" to read.
    return started.ok ? started.value.find("id")->as_string() : std::string();
  }

  // get_execution until `done` holds for its answer (60 s at most).
  json::Value wait_execution(test_support::IpcHarness& h, const std::string& id,
                             const std::function<bool(const json::Value&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json::Value last;
    while (std::chrono::steady_clock::now() < deadline) {
      const test_support::HarnessAnswer read = h.call("get_execution", R"({"executionId":")" + id + "\"}");
      EXPECT_TRUE(read.ok) << read.line;
      // Kept outside the loop so that the failure message can show the last state seen.
      last = read.value;
      // `done` is asked only about a successful answer, because the predicates read fields that an
      // error need not have.
      if (read.ok && done(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "execution did not get there: " << last.dump();
    return last;
  }
  // The execution once its cursor stands at case step `node`.
  json::Value wait_cursor_at(test_support::IpcHarness& h, const std::string& id, const std::string& node) {
    return wait_execution(h, id, [&](const json::Value& e) {
      const json::Value* at = e.find("cursor")->find("case_node_id");
      // The type is checked first, as the cursor may stand at no case step and then holds no
      // string.
      return at->is_string() && at->as_string() == node;
    });
  }
  // Looks are 100 ms apart, so a status that lasts less can be missed; wait for one that the run
  // stays in.
  json::Value wait_status(test_support::IpcHarness& h, const std::string& id, const std::string& status) {
    return wait_execution(h, id, [&](const json::Value& e) { return e.find("status")->as_string() == status; });
  }
  // The execution waiting at `node`.
  json::Value wait_task(test_support::IpcHarness& h, const std::string& id, const std::string& node) {
    return wait_execution(h, id, [&](const json::Value& e) {
      const json::Value* task = e.find("pending_manual_task");
      // The node tells one manual task from the next, so a wait for the second is not met by the
      // first.
      return e.find("status")->as_string() == "waiting_manual" && task->is_object() &&
             task->find("node_id")->as_string() == node;
    });
  }
  json::Value session(test_support::IpcHarness& h, const std::string& id) {
    const test_support::HarnessAnswer read = h.call("get_test_session", R"({"sessionId":")" + id + "\"}");
    EXPECT_TRUE(read.ok) << read.line;
    return read.value;
  }
  // The session once `count` events of `type` are stored (the round-end event is written with
  // the round's end and its revision).
  json::Value wait_session_event(test_support::IpcHarness& h, const std::string& id, const std::string& type,
                                 std::size_t count = 1) {
    std::size_t seen = 0;
    for (int i = 0; i < 600; ++i) {
      const test_support::HarnessAnswer events = h.call("list_session_events", R"({"sessionId":")" + id + "\"}");
      EXPECT_TRUE(events.ok) << events.line;
      // Each answer lists the session's events from the beginning, so the count starts again at
      // every look.
      seen = 0;
      if (events.ok) {
        for (const auto& event : events.value.as_array()) seen += event.find("event_type")->as_string() == type;
      }
      // More events than asked for are enough too. The session is read after the events, so it is
      // at least as new as they are.
      if (seen >= count) return session(h, id);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "session " << id << " has " << seen << " events " << type << ", not " << count;
    return session(h, id);
  }
  // The session once its every round has completed and that end is stored.
  json::Value wait_session_completed(test_support::IpcHarness& h, const std::string& id) {
    // The one id serves as execution id here and as session id below, so it must name both. For a
    // session of three rounds the last wait ends at the third round_completed event.
    wait_status(h, id, "completed");
    const std::size_t rounds = session(h, id).find("rounds")->as_array().size();
    return wait_session_event(h, id, "round_completed", rounds);
  }

  test_support::TempDir dir_;
  // Built from dir_, like root_ below, so both must stay declared after it.
  fs::path data_ = dir_.path() / "com.zarn.vessamond";
  fs::path root_ = dir_.path() / "archive";
  test_support::FakeAdb adb_;
};

}  // namespace vessamond::desktop::test
