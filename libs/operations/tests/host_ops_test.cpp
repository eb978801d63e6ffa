/*
 * Exercises the operations that act on the host itself: running commands and scripts, reading
 * files and testing paths. The tests start real processes and use real files in a temporary
 * folder, then check the captured streams, exit codes and failure texts. Much of the code is about
 * how runs end: on a time limit, on cancellation, or while background children still hold the
 * pipes. Those tests have the script write a child's pid to a file, then poll until that process
 * is gone.
 */
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ops_fixtures.hpp"
#include "vessamond/ops/host_shell.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Holds a registry with no device client, archive or script store, and a temporary folder for the
// files that scripts and tests share.
class HostOps : public ::testing::Test {
 protected:
  // No device client and no device: host operations need neither.
  OperationRegistry registry =
      builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, test_support::test_blocking_executor());
  TempDir dir;

  // The limit is in milliseconds. The 20 second default leaves ordinary commands ample time; tests
  // about time limits pass their own.
  OperationOutcome shell(const std::string& command, std::uint64_t timeout_ms = 20000) {
    return run(registry, "shell.execute",
               invocation_of({{"target", str("host")}, {"command", str(command)}}, std::nullopt, timeout_ms));
  }
  OperationOutcome script(const std::string& content, const std::string& interpreter,
                          std::uint64_t timeout_ms = 20000) {
    return run(registry, "script.execute",
               invocation_of({{"target", str("host")}, {"content", str(content)}, {"interpreter", str(interpreter)}},
                             std::nullopt, timeout_ms));
  }
  OperationOutcome read(const std::string& path) {
    return run(registry, "file.read", invocation_of({{"target", str("host")}, {"path", str(path)}}, std::nullopt));
  }
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }

  // Gives 0 when the file is missing or holds no number. 0 is not a usable pid, because kill takes
  // it to mean the caller's own process group.
  long pid_in(const std::string& name) const {
    std::ifstream in(path(name));
    long pid = 0;
    in >> pid;
    return pid;
  }
};

// Whether the process is gone, waiting generously for its reaping.
bool gone(long pid) {
  // Signal 0 delivers nothing and merely asks whether the pid exists. A killed process keeps its
  // pid until it is reaped, hence the polling: 200 rounds of 50 ms, about 10 seconds.
  for (int i = 0; i < 200; ++i) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_F(HostOps, ExitCodeAndStreamsAreDataOfASuccessfulRun) {
  // A non-zero exit is a result and not a failure of the operation. The value keeps the leading
  // spaces and the newline, while the display summary is trimmed to "out".
  auto outcome = shell("printf '  out\\n'; printf x >&2; exit 3");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->success);
  EXPECT_EQ(outcome->value, str("  out\n"));
  EXPECT_EQ(outcome->stdout_text, "  out\n");
  EXPECT_EQ(outcome->stderr_text, "x");
  EXPECT_EQ(outcome->exit_code, 3);
  EXPECT_EQ(outcome->display_summary, "out");
  EXPECT_FALSE(outcome->error);

  // Octal 377 is the byte 0xFF and 300 is 0xC0, a lead byte with nothing after it. Neither is
  // valid UTF-8, so each becomes one replacement character instead of failing the run.
  auto invalid = shell("printf 'a\\377b'; printf '\\300' >&2");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->stdout_text, "a\uFFFDb");
  EXPECT_EQ(invalid->stderr_text, "\uFFFD");
}

TEST_F(HostOps, InterpretersRunTheScriptAsOneArgument) {
  struct Case {
    std::string interpreter;
    std::string content;
    std::string out;
    std::string err;
    int code;
  };
  // The exit codes and stderr texts differ between interpreters, so mixed-up results would show.
  // Python sees one entry in sys.argv, which means the script came as an option argument with
  // nothing behind it. The empty interpreter name falls back to the shell.
  const Case cases[] = {
      {"bash", "echo \"$BASH_VERSION\" | cut -c1 >/dev/null; echo b; echo e >&2; exit 4", "b\n", "e\n", 4},
      {"python3", "import sys\nprint('p', len(sys.argv))\nsys.stderr.write('q')\nsys.exit(5)", "p 1\n", "q", 5},
      {"node", "console.log('n'); console.error('m'); process.exit(6)", "n\n", "m\n", 6},
      {"shell", "echo \"$0\"", "/bin/sh\n", "", 0},
      {"", "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interpreter);
    auto outcome = script(c.content, c.interpreter);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(failure_text(outcome), "succeeded");
    EXPECT_EQ(outcome->stdout_text, c.out);
    EXPECT_EQ(outcome->stderr_text, c.err);
    EXPECT_EQ(outcome->exit_code, c.code);
  }
  // A reference prefix inside the text is no reference.
  EXPECT_EQ(script("echo x @vessamond-script:abc", "bash")->stdout_text, "x @vessamond-script:abc\n");
}

TEST_F(HostOps, EachStreamHoldsAtMostOneMebibyte) {
  // Both streams are filled to exactly 1024 * 1024 = 1048576 bytes in one run. It succeeds, so the
  // cap applies per stream and not to their sum. tr turns the zero bytes into letters.
  auto exact = shell("head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->stdout_text->size(), 1048576u);
  EXPECT_EQ(exact->stderr_text->size(), 1048576u);
  // One byte above the cap fails the run, on stdout and on stderr alike.
  EXPECT_EQ(failure_text(shell("head -c 1048577 /dev/zero")), "输出内容超过 1048576 字节");
  EXPECT_EQ(failure_text(shell("head -c 1048577 /dev/zero >&2")), "输出内容超过 1048576 字节");
  // A flood far beyond the cap is read and dropped, not kept.
  EXPECT_EQ(failure_text(shell("head -c 50000000 /dev/zero")), "输出内容超过 1048576 字节");
}

TEST_F(HostOps, TimeOutEndsTheWholeProcessTree) {
  // sleep is a child of bash, so ending bash alone would leave it running. The wait keeps the
  // script alive until the 500 ms limit strikes.
  auto outcome = script("sleep 60 & echo $! > '" + path("bg.pid") + "'; wait", "bash", 500);
  EXPECT_EQ(failure_text(outcome), "命令执行超过 500 毫秒");
  const long pid = pid_in("bg.pid");
  // Checked first, since 0 would mean that the script never wrote its pid and the wait below would
  // test nothing.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone(pid));
}

TEST_F(HostOps, AbandoningTheTaskEndsTheProcessTree) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The operation's own limit is 60 seconds, far beyond the 3 second timer below, so the end of
  // the process can only come from cancellation.
  auto invocation =
      invocation_of({{"target", str("host")}, {"command", str("sleep 60 & echo $! > '" + path("bg.pid") + "'; wait")}},
                    std::nullopt, 60000);
  // The || operator cancels the loser once one side finishes. Index 1 means the timer won and the
  // running operation was cancelled. The 3 seconds also give the script time to write its pid. The
  // invocation is moved from, so this can run once.
  auto race = [&]() -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 3s);
    auto task = execute_operation(registry, "shell.execute", 1, std::move(invocation));
    auto winner = co_await (std::move(task) || timer.async_wait(boost::asio::use_awaitable));
    co_return winner.index() == 1;
  };
  EXPECT_TRUE(await(race()));
  const long pid = pid_in("bg.pid");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone(pid));
}

TEST_F(HostOps, BackgroundChildrenDoNotHoldAFinishedCommand) {
  // The background sleep keeps both pipes open; the run still ends when the script does.
  auto outcome = shell("sleep 60 & echo $! > '" + path("bg.pid") + "'; echo started", 60000);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(failure_text(outcome), "succeeded");
  EXPECT_EQ(outcome->stdout_text, "started\n");
  // The child left in the background is ended along with the run, although the command itself
  // finished normally.
  EXPECT_TRUE(gone(pid_in("bg.pid")));

  // A daemon in a session of its own, still holding the pipes: the run finishes with exit 0.
  auto daemon = shell("setsid sleep 60 & echo $! > '" + path("daemon.pid") + "'; exit 0", 60000);
  // The daemon would hold the pipes for 60 seconds, so waiting for them to close would run into
  // the limit instead of succeeding.
  EXPECT_EQ(failure_text(daemon), "succeeded");
  EXPECT_EQ(daemon->exit_code, 0);
  ::kill(static_cast<pid_t>(pid_in("daemon.pid")), SIGKILL);
}

TEST_F(HostOps, TextsBeyondTheSingleArgumentLimitFailClearly) {
  const std::string head = "echo ok #";
  // The head ends in "#", so the filler is a shell comment and bash prints just "ok". With a limit
  // of 131071 and a head of 9 bytes, 131062 filler bytes land exactly on the limit; the next call
  // is one byte longer and is refused.
  auto fits = script(head + std::string(kHostArgumentLimit - head.size(), 'a'), "bash");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->stdout_text, "ok\n");
  EXPECT_EQ(failure_text(script(head + std::string(kHostArgumentLimit + 1 - head.size(), 'a'), "bash")),
            "命令或脚本超过 131071 字节，无法作为一个参数交给解释器");
  EXPECT_EQ(failure_text(shell(std::string(200000, ' '))), "命令或脚本超过 131071 字节，无法作为一个参数交给解释器");
}

TEST_F(HostOps, MissingInterpreterGivesTheSystemText) {
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", dir.path().c_str(), 1);
  auto outcome = script("console.log(1)", "node");
  // Still works with the emptied PATH: the shell is started by its absolute path, and echo is
  // built into it.
  auto sh = shell("echo still");
  ::setenv("PATH", saved.c_str(), 1);
  // Checked after PATH is restored, so a failed expectation cannot leave the changed PATH to later
  // tests.
  EXPECT_EQ(failure_text(outcome), "No such file or directory");
  EXPECT_EQ(sh->stdout_text, "still\n");
}

TEST_F(HostOps, FileReadCapsTheTextWithoutLoadingMore) {
  write_file(path("exact"), std::string(1048576, 'a'));
  write_file(path("over"), std::string(1048577, 'a'));
  // The byte 0xFF is not valid UTF-8. File reads refuse such content, whereas process output has
  // it replaced.
  write_file(path("bad"), "ok\xff");
  write_file(path("empty"), "");
  auto exact = read(path("exact"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(failure_text(exact), "succeeded");
  EXPECT_EQ(exact->stdout_text->size(), 1048576u);
  EXPECT_EQ(exact->exists, true);

  // /dev/zero never ends, so a read that loaded the whole file before checking its size would not
  // return.
  const std::pair<std::string, std::string> failures[] = {
      {path("over"), "输出内容超过 1048576 字节"},
      {"/dev/zero", "输出内容超过 1048576 字节"},
      {path("bad"), "stream did not contain valid UTF-8"},
      {path("missing"), "No such file or directory"},
      {dir.path().string(), "Is a directory"},
  };
  for (const auto& [file, expected] : failures) EXPECT_EQ(failure_text(read(file)), expected) << file;

  // An empty file is a success with empty text, distinct from a missing file, which fails above.
  auto empty = read(path("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, str(""));
  EXPECT_EQ(empty->stdout_text, "");
  EXPECT_EQ(empty->display_summary, "");
}

// A missing path is an answer here and not an error, unlike in file.read. A directory counts as
// existing.
TEST_F(HostOps, PathExistsAnswersFalseForAMissingPath) {
  auto check = [&](const std::string& p) {
    return run(registry, "path.exists", invocation_of({{"target", str("host")}, {"path", str(p)}}, std::nullopt));
  };
  auto missing = check(path("missing"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->success);
  EXPECT_EQ(missing->value, boolean(false));
  EXPECT_EQ(missing->exists, false);
  EXPECT_EQ(check(dir.path().string())->value, boolean(true));
}

TEST_F(HostOps, FrozenScriptsAreReadFromTheStoreAndVerified) {
  auto store = *store::open_script_store(dir.path() / "scripts");
  // The store returns a reference that stands in for the script text. Passing it as content makes
  // the operation load the script from the store.
  const std::string reference =
      *store::store_script_asset(store, "echo frozen > '" + path("ran") + "'; echo frozen", "a.sh");
  // The fixture's registry has no script store, so this test builds one that has.
  auto with_store =
      builtin_operation_catalog(std::nullopt, std::nullopt, store, test_support::test_blocking_executor());
  auto run_frozen = [&] {
    return run(with_store, "script.execute",
               invocation_of({{"target", str("host")}, {"content", str(reference)}, {"interpreter", str("bash")}},
                             std::nullopt));
  };
  EXPECT_EQ(run_frozen()->stdout_text, "frozen\n");

  // Removed so that its absence at the end proves the altered script never started.
  std::filesystem::remove(path("ran"));
  // The reference starts with the 18 characters of "@vessamond-script:". The 64 characters after
  // them name the stored object.
  const auto object = *store::script_object_path(store, reference.substr(18, 64));
  // Adds write permission for the owner first, so that the overwrite below works even if the store
  // keeps its objects read-only.
  std::filesystem::permissions(object, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  write_file(object, "echo altered > '" + path("ran") + "'");
  // The content is checked against its hash before anything runs, so the altered script is refused
  // and leaves no file.
  EXPECT_EQ(failure_text(run_frozen()), "script asset hash mismatch");
  EXPECT_FALSE(std::filesystem::exists(path("ran")));
}

}  // namespace
}  // namespace vessamond::ops
