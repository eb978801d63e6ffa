#pragma once

// Session runs through the headless harness: a case started on SER1, reads of the execution
// and the session until they get somewhere, and the arguments of the manual-task commands.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixtures.hpp"
#include "vessamond/test_support/ipc_harness.hpp"

namespace vessamond::desktop::test {

using test_support::HarnessAnswer;
using test_support::IpcHarness;

inline std::string quoted(const std::string& text) { return json::Value(text).dump(); }
inline std::uint64_t u64_of(const json::Value* value) {
  const auto* number = value != nullptr ? value->get_if<std::uint64_t>() : nullptr;
  return number != nullptr ? *number : UINT64_MAX;
}

class SessionRunTest : public HarnessRunTest {
 protected:
  explicit SessionRunTest(const char* prefix = "vessamond-session-runs") : HarnessRunTest(prefix) {}

  // A harness whose output is kept whole and whose standard error goes to `stderr_file`.
  IpcHarness watched_harness(const fs::path& stderr_file) {
    return IpcHarness({.data_dir = data_,
                       .env = {{"PATH", adb_.tools().string() + ":/usr/bin:/bin"},
                               {"ANDROID_HOME", ""},
                               {"ANDROID_SDK_ROOT", ""},
                               {"HOME", dir_.path().string()}},
                       .stderr_file = stderr_file,
                       .keep_transcript = true});
  }

  // Previews and starts the case on SER1; the new execution's id.
  std::string start_case(IpcHarness& h, const model::CaseDefinition& definition) {
    const std::string body = "{\"definition\":" + json::to_json(definition) + R"(,"deviceSerial":"SER1","baselineId":null,)"
                             R"("baselineVersion":null,"marketOverride":null,"manualFeatureValues":{})";
    const HarnessAnswer preview = h.call("preview_case_run", body + R"(,"caseInputBindings":{}})");
    EXPECT_TRUE(preview.ok) << preview.line;
    const HarnessAnswer started =
        h.call("execute_case", body + R"(,"requestId":)" + preview.value.find("request_id")->dump() +
                                   R"(,"expectedPlanHash":)" + preview.value.find("plan_hash")->dump() +
                                   R"(,"acknowledgeCompatibility":false,"confirmHighRisk":true,"caseInputs":{},)"
                                   R"("caseInputBindings":{},"operator":"张三"})");
        EXPECT_TRUE(started.ok) << started.line;
    return started.ok ? started.value.find("id")->as_string() : std::string();
  }

  // get_execution until `done` holds for its answer (60 s at most).
  json::Value wait_execution(IpcHarness& h, const std::string& id, const std::function<bool(const json::Value&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json::Value last;
    while (std::chrono::steady_clock::now() < deadline) {
      const HarnessAnswer read = h.call("get_execution", R"({"executionId":")" + id + "\"}");
      EXPECT_TRUE(read.ok) << read.line;
      last = read.value;
      if (read.ok && done(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "execution did not get there: " << last.dump();
    return last;
  }
  json::Value wait_status(IpcHarness& h, const std::string& id, const std::string& status) {
    return wait_execution(h, id, [&](const json::Value& e) { return e.find("status")->as_string() == status; });
  }
  // The execution waiting at `node`.
  json::Value wait_task(IpcHarness& h, const std::string& id, const std::string& node) {
    return wait_execution(h, id, [&](const json::Value& e) {
      const json::Value* task = e.find("pending_manual_task");
      return e.find("status")->as_string() == "waiting_manual" && task->is_object() &&
             task->find("node_id")->as_string() == node;
    });
  }
  json::Value session(IpcHarness& h, const std::string& id) {
    const HarnessAnswer read = h.call("get_test_session", R"({"sessionId":")" + id + "\"}");
    EXPECT_TRUE(read.ok) << read.line;
    return read.value;
  }
  HarnessAnswer pause(IpcHarness& h, const std::string& id, const json::Value& seen, const std::string& op = "null") {
    return h.call("pause_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                            seen.find("revision")->dump() + R"(,"operator":)" + op + "}");
  }
  HarnessAnswer resume(IpcHarness& h, const std::string& id, const json::Value& seen) {
    return h.call("resume_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                             seen.find("revision")->dump() +
                                             R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
  }
  // The session once its run completed and the round's end is stored (60 s at most).
  json::Value wait_session_completed(IpcHarness& h, const std::string& id) {
    wait_status(h, id, "completed");
    json::Value finished;
    for (int i = 0; i < 600; ++i) {
      finished = session(h, id);
      if (finished.find("status")->as_string() == "completed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return finished;
  }
};

inline std::string task_args(const json::Value& execution, std::string rest = "") {
  return R"({"executionId":)" + execution.find("id")->dump() + R"(,"expectedSequence":)" +
         execution.find("sequence")->dump() + R"(,"taskId":)" + execution.find("pending_manual_task")->find("id")->dump() +
         rest + "}";
}
inline std::string submit_args(const json::Value& execution) {
  return R"({"executionId":)" + execution.find("id")->dump() + R"(,"expectedSequence":)" +
         execution.find("sequence")->dump() + R"(,"submission":{"task_id":)" +
         execution.find("pending_manual_task")->find("id")->dump() +
         R"(,"outcome":"PASS","value":{"type":"null"},"comment":"","evidence_ids":[],"submitted_at":"2026-01-01T00:00:00Z"}})";
}
inline std::vector<std::string> texts(const json::Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.as_array()) out.push_back(v.as_string());
  return out;
}

}  // namespace vessamond::desktop::test
