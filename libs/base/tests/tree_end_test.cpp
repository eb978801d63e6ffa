// The supervisor program's tree end, run in a forked child that plays the keeper: a child
// subreaper with SIGCHLD watched, as the program is.

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tree.hpp"
#include "vessamond/test_support/process_tree.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace test_support = vessamond::test_support;

int count_marked(const std::string& marker) {
  const std::string found = test_support::marked_processes(marker, false);
  return static_cast<int>(std::count(found.begin(), found.end(), '\n'));
}

// Ends a tree of a command and two grandchildren: 0 when end_tree said nothing is left, 1 when
// it gave up, 2 when the tree could not be started.
int end_a_tree_as_the_keeper(const std::string& marker) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || !vessamond::supervisor::watch_child_exits()) return 2;
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  std::string script = "sleep " + marker + "1 & sleep " + marker + "2 & exec sleep " + marker + "3";
  char* argv[] = {shell.data(), flag.data(), script.data(), nullptr};
  pid_t command = 0;
  if (::posix_spawn(&command, shell.c_str(), nullptr, nullptr, argv, environ) != 0) return 2;
  for (int i = 0; i < 500 && count_marked(marker) < 3; ++i) std::this_thread::sleep_for(2ms);
  return vessamond::supervisor::end_tree() ? 0 : 1;
}

// A killed child can turn into a zombie between the reap that found nothing and the look at its
// state: it is still ours to reap, and what it left to us must be ended too. Each round kills a
// command whose children come to us as it dies, as quickly as the machine lets it die.
TEST(TreeEnd, AChildThatDiesWhileLookedAtIsReapedAndItsChildrenEnded) {
  const int rounds = 150;
  int gave_up = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string marker = test_support::tree_marker();
    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) std::_Exit(end_a_tree_as_the_keeper(marker));
    int status = 0;
    ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "the tree could not be started";
    if (WEXITSTATUS(status) != 0) ++gave_up;
    EXPECT_EQ(test_support::marked_processes(marker), "") << "round " << round;
  }
  EXPECT_EQ(gave_up, 0) << "of " << rounds << " rounds";
}

}  // namespace
