/*
 * Builds the JSON arguments of session and manual-task commands from values a test has already
 * read, and adds a fixture that sends pause and resume through a harness. The builders copy the
 * revision or sequence out of that value, which ties the command to the state the test last saw. A
 * test therefore reads the session or execution first and passes the same value on. Members are
 * looked up without a null check, so the value must hold them.
 */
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
// A missing or differently typed value becomes UINT64_MAX, so a comparison with a small expected
// number fails instead of dereferencing null.
inline std::uint64_t u64_of(const json::Value* value) {
  const auto* number = value != nullptr ? value->get_if<std::uint64_t>() : nullptr;
  return number != nullptr ? *number : UINT64_MAX;
}

class SessionRunTest : public HarnessRunTest {
 protected:
  explicit SessionRunTest(const char* prefix = "vessamond-session-runs") : HarnessRunTest(prefix) {}

  // A harness whose output is kept whole and whose standard error goes to `stderr_file`.
  IpcHarness watched_harness(const fs::path& stderr_file) {
    // The fixture's tools directory leads PATH, so its programs win over system ones of the same
    // name.
    return IpcHarness({.data_dir = data_,
                       .env = {{"PATH", adb_.tools().string() + ":/usr/bin:/bin"},
                               {"ANDROID_HOME", ""},
                               {"ANDROID_SDK_ROOT", ""},
                               {"HOME", dir_.path().string()}},
                       .stderr_file = stderr_file,
                       .keep_transcript = true});
  }

  // `op` is spliced in as raw JSON: null by default, while a name has to go through quoted()
  // first.
  HarnessAnswer pause(IpcHarness& h, const std::string& id, const json::Value& seen, const std::string& op = "null") {
    return h.call("pause_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                            seen.find("revision")->dump() + R"(,"operator":)" + op + "}");
  }
  HarnessAnswer resume(IpcHarness& h, const std::string& id, const json::Value& seen) {
    return h.call("resume_test_session", R"({"sessionId":")" + id + R"(","expectedRevision":)" +
                                             seen.find("revision")->dump() +
                                             R"(,"deviceSerial":null,"operator":null,"deviceChangeReason":null})");
  }
};

// `rest` is raw JSON placed right after the task id, so a non-empty one must begin with a comma.
inline std::string task_args(const json::Value& execution, std::string rest = "") {
  return R"({"executionId":)" + execution.find("id")->dump() + R"(,"expectedSequence":)" +
         execution.find("sequence")->dump() + R"(,"taskId":)" +
         execution.find("pending_manual_task")->find("id")->dump() + rest + "}";
}
// Passes whichever task is pending in `execution`, with a null value and no evidence.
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
