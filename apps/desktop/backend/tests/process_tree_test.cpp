// A host command's whole process tree ends with the application, however the application ends,
// and with its step when a pause stops the run after it: trees that leave the command's group or
// session, double-fork or ignore SIGTERM, started by a case through the headless harness.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "session_run_fixtures.hpp"
#include "vessamond/test_support/process_tree.hpp"

namespace vessamond::desktop::test {
namespace {

using namespace std::chrono_literals;

class ProcessTreeTest : public SessionRunTest {
 protected:
  ProcessTreeTest() : SessionRunTest("vessamond-process-tree") {}

  // Starts a case whose one host step runs the trees (and then waits for `gate`, or sleeps for
  // ages); returns once they are all up.
  std::string start_trees(IpcHarness& h, const std::string& marker, const fs::path* gate = nullptr) {
    std::string script = test_support::tree_script(marker, ready_, gate != nullptr);
    if (gate != nullptr) {
      script.insert(script.rfind("exit 0"), "while [ ! -e " + gate->string() + " ]; do sleep 0.05; done\n");
    }
    auto step = host_shell(script);
    step.timeout_ms = 600000;
    choose_archive_root(h);
    const std::string id = start_case(h, chain_case("进程树", {{"trees", step}}));
    for (int i = 0; i < 3000 && !test_support::trees_up(ready_); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(test_support::trees_up(ready_)) << "the trees never came up";
    return id;
  }

  fs::path ready_ = dir_.path() / "ready";
  void SetUp() override {
    SessionRunTest::SetUp();
    fs::create_directories(ready_);
  }
};

TEST_F(ProcessTreeTest, EveryProcessOfTheTreeEndsWithTheApplication) {
  enum class End { InputClosed, Terminated, Killed };
  for (const End end : {End::InputClosed, End::Terminated, End::Killed}) {
    SCOPED_TRACE(end == End::InputClosed ? "standard input closed" : end == End::Terminated ? "SIGTERM" : "kill -9");
    fs::remove_all(ready_);
    fs::create_directories(ready_);
    const std::string marker = test_support::tree_marker();
    IpcHarness h = harness();
    start_trees(h, marker);
    if (end == End::InputClosed) {
      EXPECT_EQ(h.finish(), 0);
    } else if (end == End::Terminated) {
      ::kill(h.pid(), SIGTERM);
      EXPECT_EQ(h.finish(), 128 + SIGTERM);
    } else {
      h.kill_now();
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(test_support::marked_processes(marker), "");
  }
}

// A pause stops the run after its running step; what that step left running ends with it.
TEST_F(ProcessTreeTest, APauseEndsWhatTheStepLeftRunning) {
  const std::string marker = test_support::tree_marker();
  const fs::path gate = dir_.path() / "gate";
  IpcHarness h = harness();
  const std::string id = start_trees(h, marker, &gate);
  ASSERT_FALSE(id.empty());
  const HarnessAnswer paused = pause(h, id, session(h, id));
  ASSERT_TRUE(paused.ok) << paused.line;
  open_gate(gate);
  wait_status(h, id, "paused");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(test_support::marked_processes(marker), "");
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond::desktop::test
