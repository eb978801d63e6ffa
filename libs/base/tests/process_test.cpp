#include "vessamond/base/process.hpp"
#include "vessamond/test_support/await.hpp"
#include "vessamond/test_support/process_tree.hpp"
#include "vessamond/test_support/temp_dir.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

extern char** environ;

namespace vessamond {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Result = std::expected<ProcessOutput, ProcessError>;

using test_support::await;

Result run(ProcessCommand command) { return await(run_process(std::move(command))); }

ProcessCommand sh(std::string script, std::vector<std::string> extra = {}) {
  ProcessCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script), "sh"};
  command.args.insert(command.args.end(), extra.begin(), extra.end());
  return command;
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

using test_support::TempDir;

// Both waits return as soon as the condition holds; their bound is room for a loaded machine.
pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// A file of /proc/<pid>; empty when the process is gone, also while it is read.
std::string proc_text(pid_t pid, const char* name) {
  return test_support::proc_file(std::filesystem::path("/proc") / std::to_string(pid) / name);
}

// Dead, or a zombie that whoever adopted it has not reaped yet.
bool dead(pid_t pid) {
  if (!process_alive(pid)) return true;
  const std::string text = proc_text(pid, "stat");
  auto paren = text.rfind(')');
  return paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z');
}

bool gone_soon(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    if (dead(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Process, PassesEachArgumentUnchangedAndCapturesBothStreams) {
  const std::vector<std::string> args = {"a b", "it's", "$HOME", "*", "", "line\nbreak", "\\"};
  auto r = run(sh("for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo oops >&2; exit 3", args));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out.bytes, "[a b][it's][$HOME][*][][line\nbreak][\\]");
  EXPECT_EQ(r->err.bytes, "oops\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->term_signal);
  EXPECT_FALSE(r->success());
}

// A long argument (a script) reaches the command whole, whatever the size of the command's whole
// text: a short one travels in the supervisor's message, a long one beside it.
TEST(Process, ALongArgumentArrivesWhole) {
  const std::string script = "printf %s \"$1\" | wc -c";
  // Program, working folder, argv (arg0, -c, script, sh, the argument) and no environment, each
  // with its NUL: 32 KiB is where the message stops carrying it.
  const std::size_t around = 32 * 1024 - (8 + 1 + 8 + 3 + script.size() + 1 + 3 + 1);
  for (const std::size_t size : {std::size_t{1}, around - 1, around, around + 1, std::size_t{120} * 1024}) {
    ProcessCommand command = sh(script, {std::string(size, 'x')});
    command.inherit_environment = false;
    auto r = run(std::move(command));
    ASSERT_TRUE(r) << size << ": " << r.error().message;
    EXPECT_EQ(r->out.bytes, std::to_string(size) + "\n") << size;
  }
}

TEST(Process, StdinIsDevNullAndEnvironmentAndFolderApply) {
  TempDir dir;
  ::setenv("VSM_PROCESS_TEST_DROP", "x", 1);
  ::setenv("VSM_PROCESS_TEST_OVER", "inherited", 1);
  auto command =
      sh("cat; printf '%s|%s|%s|%s|' \"$VSM_SET\" \"${VSM_PROCESS_TEST_DROP-unset}\" "
         "\"$VSM_TWICE\" \"$(env | grep '^VSM_PROCESS_TEST_OVER=')\"; pwd");
  command.env = {{"VSM_SET", "v=1"}, {"VSM_TWICE", "first"}, {"VSM_PROCESS_TEST_OVER", "set"}, {"VSM_TWICE", "second"}};
  command.env_remove = {"VSM_PROCESS_TEST_DROP"};
  command.working_directory = dir.path();
  command.timeout = 5s;
  auto r = run(std::move(command));
  ::unsetenv("VSM_PROCESS_TEST_DROP");
  ::unsetenv("VSM_PROCESS_TEST_OVER");
  ASSERT_TRUE(r) << r.error().message;
  // A name that is set replaces the inherited entry: one entry of it.
  EXPECT_EQ(r->out.bytes,
            "v=1|unset|second|VSM_PROCESS_TEST_OVER=set|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, StdinBytesAreReadWholeAndNeverAppearOnTheCommandLine) {
  // Larger than a pipe buffer, so a child that reads it late cannot stall the parent.
  const std::string input = std::string(200000, 'x') + "\nsecret-end";
  auto command = sh("wc -c; tr -d '\\n' < /proc/$$/cmdline | grep -c 'secret-e''nd' || true");
  command.stdin_bytes = input;
  command.timeout = 10s;
  auto r = run(std::move(command));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out.bytes, std::to_string(input.size()) + "\n0\n");
}

TEST(Process, EmptyEnvironmentWhenNotInherited) {
  auto command = sh("env");
  command.inherit_environment = false;
  command.env = {{"ONLY", "1"}};
  auto r = run(std::move(command));
  ASSERT_TRUE(r) << r.error().message;
  // sh may add PWD and the like, but nothing of ours leaks through.
  EXPECT_NE(r->out.bytes.find("ONLY=1\n"), std::string::npos);
  EXPECT_EQ(r->out.bytes.find("PATH="), std::string::npos);
}

TEST(Process, OutputCapKeepsOneByteMoreAndDrainsTheRest) {
  struct Case {
    std::size_t bytes;
    std::size_t cap;
    bool exceeded;
    std::size_t kept;
  };
  const Case cases[] = {
      {1048576, 1048576, false, 1048576},
      {1048577, 1048576, true, 1048577},
      {8 * 1048576, 1048576, true, 1048577},
      {0, 0, false, 0},
      {5, 0, true, 1},
  };
  for (const auto& c : cases) {
    for (bool on_stderr : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.bytes << " bytes, cap " << c.cap
                                      << (on_stderr ? " on stderr" : " on stdout"));
      auto command = sh(std::string("head -c ") + std::to_string(c.bytes) + " /dev/zero" + (on_stderr ? " >&2" : ""));
      command.stdout_cap = c.cap;
      command.stderr_cap = c.cap;
      command.timeout = 20s;
      auto r = run(std::move(command));
      ASSERT_TRUE(r) << r.error().message;
      const CapturedStream& s = on_stderr ? r->err : r->out;
      const CapturedStream& other = on_stderr ? r->out : r->err;
      EXPECT_EQ(s.total, c.bytes);
      EXPECT_EQ(s.exceeded, c.exceeded);
      EXPECT_EQ(s.bytes.size(), c.kept);
      EXPECT_EQ(other.total, 0u);
      EXPECT_EQ(r->exit_code, 0);
    }
  }
}

TEST(Process, TimeoutKillsTheWholeGroupPromptly) {
  TempDir dir;
  const auto pid_file = dir.path() / "grandchild.pid";
  auto command = sh("sleep 30 & echo $! > \"$1\"; sleep 30", {pid_file.string()});
  // Room for the shell to record its background child before the limit ends it.
  command.timeout = 2s;
  const auto start = std::chrono::steady_clock::now();
  auto r = run(std::move(command));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessErrorKind::Timeout);
  EXPECT_GE(elapsed, 2s);
  EXPECT_LT(elapsed, 20s);  // ended at the limit, far below the children's 30 s
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(gone_soon(grandchild));
}

// A child that moved itself into another process group escapes a kill of its own group: the
// time-out must still end it, and promptly.
TEST(Process, TimeoutKillsAChildThatLeftItsGroup) {
  TempDir dir;
  const auto pid_file = dir.path() / "child.pid";
  ProcessCommand command;
  command.program = "/usr/bin/python3";
  command.args = {"-c",
                  "import os, sys, time\n"
                  "os.setpgid(0, os.getpgid(os.getppid()))\n"
                  "open(sys.argv[1], 'w').write(str(os.getpid()))\n"
                  "time.sleep(60)\n",
                  pid_file.string()};
  // Room for the interpreter to start and leave its group before the limit.
  command.timeout = 3s;
  const auto start = std::chrono::steady_clock::now();
  auto r = run(std::move(command));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessErrorKind::Timeout);
  EXPECT_GE(elapsed, 3s);
  EXPECT_LT(elapsed, 30s);  // the child sleeps for 60 s
  const pid_t child = read_pid(pid_file);
  ASSERT_GT(child, 0);
  EXPECT_NE(::getpgid(child), child) << "the child never left its group";
  EXPECT_FALSE(process_alive(child));
}

// With SIGCHLD ignored (a disposition inherited across exec) the kernel reaps our children
// itself. A command's status still arrives, since its supervisor reaps it under a default
// disposition of its own; a time-out is still one; restoring the default works.
TEST(Process, IgnoredSigchldLosesNoStatusAndCanBeRestored) {
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &saved), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, nullptr), 0);

  auto exited = run(sh("sleep 0.3; exit 3"));
  auto limited_command = sh("sleep 30");
  limited_command.timeout = 200ms;
  auto limited = run(std::move(limited_command));
  restore_child_signal_default();
  struct sigaction now {};
  ::sigaction(SIGCHLD, nullptr, &now);
  const bool restored = now.sa_handler == SIG_DFL;
  auto kept = run(sh("exit 3"));
  ::sigaction(SIGCHLD, &saved, nullptr);

  ASSERT_TRUE(exited) << exited.error().message;
  EXPECT_EQ(exited->exit_code, 3);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, ProcessErrorKind::Timeout);
  EXPECT_TRUE(restored);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->exit_code, 3);
}

// Ignored dispositions and blocked signals of ours do not reach the child.
TEST(Process, ChildStartsWithDefaultSignalsAndNoneBlocked) {
  const int ignored[] = {SIGWINCH, SIGTTOU, SIGURG, SIGPIPE, SIGHUP};
  struct sigaction saved[std::size(ignored)]{};
  for (std::size_t i = 0; i < std::size(ignored); ++i) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(ignored[i], &ignore, &saved[i]), 0);
  }
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGWINCH);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);  // the pool threads inherit it

  ProcessCommand command;
  command.program = "/bin/grep";
  command.args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"};
  auto r = run(std::move(command));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (std::size_t i = 0; i < std::size(ignored); ++i) ::sigaction(ignored[i], &saved[i], nullptr);
  ASSERT_TRUE(r) << r.error().message;
  unsigned long long blocked = 1, ignored_mask = 1;
  ASSERT_EQ(std::sscanf(r->out.bytes.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored_mask), 2) << r->out.bytes;
  EXPECT_EQ(blocked, 0u);
  // Also the C library's own thread signals (32 and 33).
  EXPECT_EQ(ignored_mask, 0u) << r->out.bytes;
}

// With our own standard descriptors closed, the pipes take the numbers 0 to 2: the child must
// still get /dev/null, its stdout pipe and its stderr pipe there, in the right places.
TEST(Process, StandardStreamsAreRightWhenOursAreClosed) {
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  auto r = run(sh("read line || echo none; echo out; echo err >&2"));
  for (int fd = 0; fd < 3; ++fd) {
    if (saved[fd] >= 0) ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out.bytes, "none\nout\n");
  EXPECT_EQ(r->err.bytes, "err\n");
}

TEST(Process, ExitedChildDoesNotWaitForHelpersHoldingItsPipes) {
  TempDir dir;
  const auto pid_file = dir.path() / "helper.pid";
  // The helper keeps stdout open; the child's exit still ends the run, and the helper dies.
  auto command = sh("sleep 30 & echo $! > \"$1\"; echo done", {pid_file.string()});
  command.timeout = 10s;
  const auto start = std::chrono::steady_clock::now();
  auto r = run(std::move(command));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // the helper sleeps for 30 s
  EXPECT_EQ(r->out.bytes, "done\n");
  const pid_t helper = read_pid(pid_file);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(gone_soon(helper));
}

TEST(Process, CancellingTheAwaiterKillsAndReapsTheChild) {
  using namespace asio::experimental::awaitable_operators;
  TempDir dir;
  const auto pid_file = dir.path() / "child.pid";
  auto command = sh("echo $$ > \"$1\"; exec sleep 30", {pid_file.string()});
  auto race = [](ProcessCommand command) -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    auto winner = co_await (run_process(std::move(command)) || timer.async_wait(asio::use_awaitable));
    co_return winner.index() == 1;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(await(race(std::move(command))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // the child sleeps for 30 s
  const pid_t child = read_pid(pid_file);
  ASSERT_GT(child, 0);
  // Our own child: once reaped it no longer exists at all.
  EXPECT_FALSE(process_alive(child));
}

TEST(Process, SpawnFailuresAreValues) {
  ProcessCommand missing;
  missing.program = "/nonexistent/vessamond-no-such-program";
  auto r = run(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessErrorKind::SpawnFailed);
  EXPECT_EQ(r.error().message, "No such file or directory");

  auto bad_dir = sh("true");
  bad_dir.working_directory = "/nonexistent/vessamond-no-such-folder";
  r = run(bad_dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessErrorKind::SpawnFailed);

  TempDir dir;
  const auto plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  ProcessCommand denied;
  denied.program = plain;
  r = run(denied);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Permission denied");

  auto nul = sh("true", {std::string("a\0b", 3)});
  r = run(nul);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessErrorKind::SpawnFailed);
}

TEST(Process, SignalDeathIsReported) {
  auto r = run(sh("kill -9 $$"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->term_signal, SIGKILL);
  EXPECT_EQ(r->exit_code, 128 + SIGKILL);
}

TEST(Process, StreamsToFileAndNull) {
  TempDir dir;
  const auto err_path = dir.path() / "stderr.txt";
  FILE* err_file = std::fopen(err_path.c_str(), "w+");
  ASSERT_NE(err_file, nullptr);
  auto command = sh("echo out; echo err >&2");
  command.stdout_mode = ProcessStreamMode::Discard;
  command.stderr_mode = ProcessStreamMode::File;
  command.stderr_file_fd = ::fileno(err_file);
  auto r = run(std::move(command));
  std::fclose(err_file);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out.total, 0u);
  EXPECT_EQ(r->err.total, 0u);
  std::ifstream in(err_path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "err\n");
}

TEST(Process, ChildSeesNoDescriptorsOfOurs) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  auto r = run(sh("ls /proc/self/fd"));
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(r) << r.error().message;
  // ls itself opens one descriptor for the listing.
  std::vector<std::string> names;
  std::string line;
  for (char c : r->out.bytes) {
    if (c == '\n') {
      names.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  EXPECT_LE(names.size(), 4u) << r->out.bytes;
}

// The slow child ends only once every fast run has ended: a fast run held up by it would leave
// it waiting until its limit.
// One slow run and 19 fast ones at once, on four threads: the fast ones end first.
void run_slow_beside_fast() {
  TempDir dir;
  const auto go = dir.path() / "go";
  constexpr int kFast = 19;
  std::atomic<int> fast_done{0};
  asio::io_context io;
  std::vector<std::future<Result>> futures;
  for (int i = 0; i <= kFast; ++i) {
    auto command =
        i == 0 ? sh("while [ ! -e \"$1\" ]; do sleep 0.05; done; echo slow", {go.string()}) : sh("echo fast");
    command.timeout = 60s;
    futures.push_back(asio::co_spawn(
        io,
        [](ProcessCommand c, bool fast, std::atomic<int>* done,
           std::filesystem::path go_file) -> asio::awaitable<Result> {
          auto r = co_await run_process(std::move(c));
          if (fast && ++*done == kFast) std::ofstream{go_file};
          co_return r;
        }(std::move(command), i != 0, &fast_done, go),
        asio::use_future));
  }
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&io] { io.run(); });
  for (auto& t : pool) t.join();
  for (int i = 0; i <= kFast; ++i) {
    auto r = futures[i].get();
    ASSERT_TRUE(r) << "run " << i << ": " << r.error().message;
    EXPECT_EQ(r->out.bytes, i == 0 ? "slow\n" : "fast\n");
  }
}

TEST(Process, ConcurrentRunsAreNotHeldUpBySlowOne) { run_slow_beside_fast(); }

// Limits that fire about when their child ends, raced from strands of a multi-threaded
// runtime as the engine races a step against its time limit: the run's end and the limit's
// cancellation meet in every order, and neither may touch state the other has freed. The
// callers' strands are of both kinds: of the io_context's executor, and of an any_io_executor
// (as the application makes them).
void race_limits_with_child_ends(bool strand_of_any_executor) {
  using namespace asio::experimental::awaitable_operators;
  constexpr int kLoops = 6;
  constexpr int kRounds = 30;
  asio::io_context io;
  std::atomic<int> child_first{0};
  std::atomic<int> limit_first{0};
  std::atomic<int> failed{0};
  for (int loop = 0; loop < kLoops; ++loop) {
    // Everything through parameters: the lambda itself is gone before its coroutine ends.
    auto rounds = [](int seed, std::atomic<int>& child_first, std::atomic<int>& limit_first,
                     std::atomic<int>& failed) -> asio::awaitable<void> {
      unsigned state = static_cast<unsigned>(seed) * 2654435761u + 7;
      for (int round = 0; round < kRounds; ++round) {
        state = state * 1103515245u + 12345u;
        asio::steady_timer limit(co_await asio::this_coro::executor,
                                 std::chrono::microseconds(500 + (state >> 12) % 4000));
        auto command = sh("exit 0");
        command.timeout = 10s;
        auto winner = co_await (run_process(std::move(command)) || limit.async_wait(asio::use_awaitable));
        if (winner.index() == 1) {
          ++limit_first;
        } else if (std::get<0>(winner)) {
          ++child_first;
        } else {
          ++failed;
        }
      }
    };
    auto caller = strand_of_any_executor
                      ? asio::any_io_executor(asio::make_strand(asio::any_io_executor(io.get_executor())))
                      : asio::any_io_executor(asio::make_strand(io));
    asio::co_spawn(caller, rounds(loop, child_first, limit_first, failed), asio::detached);
  }
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&io] { io.run(); });
  for (auto& t : pool) t.join();
  EXPECT_EQ(child_first + limit_first, kLoops * kRounds) << strand_of_any_executor;
  EXPECT_EQ(failed, 0) << strand_of_any_executor;
}

TEST(Process, ALimitThatFiresAsTheChildEndsIsHarmless) {
  for (const bool strand_of_any_executor : {false, true}) race_limits_with_child_ends(strand_of_any_executor);
}

// One runtime, many children one after the other: descriptor numbers and the reactor's
// per-descriptor state are reused, and a late readiness report of an earlier child's exit
// must not end a later child early.
TEST(Process, SequentialRunsOnOneRuntimeEachEndOnTheirOwn) {
  auto many = []() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> wrong;
    for (int i = 0; i < 120; ++i) {
      auto command = sh("sleep 0.01; echo $1; exit 3", {std::to_string(i)});
      if (i % 2 == 1) command.stdout_mode = ProcessStreamMode::Discard;
      command.timeout = 10s;
      auto r = co_await run_process(std::move(command));
      const std::string expected = i % 2 == 1 ? "" : std::to_string(i) + "\n";
      if (!r) {
        wrong.push_back(std::to_string(i) + ": " + r.error().message);
      } else if (r->exit_code != 3 || r->out.bytes != expected) {
        wrong.push_back(std::to_string(i) + ": exit " + std::to_string(r->exit_code));
      }
    }
    co_return wrong;
  };
  EXPECT_EQ(await(many()), std::vector<std::string>{});
}

// Each way a run ends, against trees that leave the command's group or session, double-fork or
// ignore SIGTERM: a second later nothing of the tree is left.
TEST(Process, EveryProcessOfTheTreeEndsWithTheRun) {
  using namespace asio::experimental::awaitable_operators;
  enum class End { Completion, Limit, Cancel };
  for (const End end : {End::Completion, End::Limit, End::Cancel}) {
    SCOPED_TRACE(end == End::Completion ? "completion" : end == End::Limit ? "limit" : "cancel");
    TempDir ready;
    const std::string marker = test_support::tree_marker();
    auto command = sh(test_support::tree_script(marker, ready.path(), end == End::Completion));
    command.timeout = end == End::Limit ? 10s : 30s;  // room for the trees to come up on a loaded machine
    auto race = [](ProcessCommand command, std::filesystem::path ready) -> asio::awaitable<std::optional<Result>> {
      auto up = [](std::filesystem::path ready) -> asio::awaitable<void> {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        for (int i = 0; i < 2000 && !test_support::trees_up(ready); ++i) {
          poll.expires_after(10ms);
          co_await poll.async_wait(asio::use_awaitable);
        }
      };
      auto winner = co_await (run_process(std::move(command)) || up(std::move(ready)));
      if (winner.index() == 1) co_return std::nullopt;
      co_return std::get<0>(std::move(winner));
    };
    std::optional<Result> r =
        end == End::Cancel ? await(race(std::move(command), ready.path())) : std::optional(run(std::move(command)));
    ASSERT_TRUE(test_support::trees_up(ready.path())) << "the trees were not up before the run ended";
    if (end == End::Completion) {
      ASSERT_TRUE(r && *r) << (r ? (*r).error().message : "cancelled");
      EXPECT_EQ((*r)->exit_code, 0);
    } else if (end == End::Limit) {
      ASSERT_TRUE(r && !*r);
      EXPECT_EQ((*r).error().kind, ProcessErrorKind::Timeout);
    } else {
      EXPECT_FALSE(r);
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(test_support::marked_processes(marker), "");
  }
}

// A child whose leftovers end with the application (as adb's server does): its own group ends
// with the run, what left the group lives on, and that ends when the application is killed.
TEST(Process, LeftoversThatEndWithTheApplicationOutliveTheRunButNotTheApplication) {
  TempDir ready;
  const std::string marker = test_support::tree_marker();
  const auto done = ready.path() / "done";
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    auto command = sh(test_support::tree_script(marker, ready.path(), true));
    command.leftovers = ProcessLeftovers::EndWithApplication;
    command.timeout = 30s;
    auto r = run(std::move(command));
    std::ofstream(done) << (r && r->exit_code == 0 ? "ok" : "failed");
    for (;;) ::pause();
  }
  for (int i = 0; i < 3000 && !std::filesystem::exists(done); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  std::ifstream in(done);
  std::string outcome((std::istreambuf_iterator<char>(in)), {});
  const std::string after_run = test_support::marked_processes(marker, false);
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  EXPECT_EQ(outcome, "ok");
  // The setsid and the setpgid grandchildren left the group; the rest was in it.
  for (std::size_t k = 0; k < test_support::kTreeShapes.size(); ++k) {
    const bool alive = after_run.find("sleep " + marker + std::to_string(k)) != std::string::npos;
    EXPECT_EQ(alive, k == 2 || k == 3) << test_support::kTreeShapes[k].name << "\n" << after_run;
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(test_support::marked_processes(marker), "");
}

// The thread that started a run may end while the child runs: the child goes on, and the run
// still ends with its status.
TEST(Process, AChildOutlivesTheThreadThatStartedIt) {
  TempDir dir;
  const auto started = dir.path() / "started";
  auto command = sh(": > \"$1\"; sleep 0.5; echo done", {started.string()});
  command.timeout = 30s;
  asio::io_context io;
  auto future = asio::co_spawn(io, run_process(std::move(command)), asio::use_future);
  std::thread([&io, &started] {
    while (!std::filesystem::exists(started) && !io.stopped()) io.run_for(10ms);
  }).join();
  io.restart();
  std::thread([&io] { io.run(); }).join();
  Result r = future.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out.bytes, "done\n");
  EXPECT_EQ(r->exit_code, 0);
}

using test_support::children_of;
std::vector<pid_t> our_children() { return children_of("self"); }

// The keeper: the child of ours that runs the supervisor program; 0 when none does.
pid_t keeper() {
  for (const pid_t pid : our_children()) {
    if (proc_text(pid, "comm") == std::string("vessamond-supervisor").substr(0, 15) + "\n") return pid;
  }
  return 0;
}

// Every supervisor of ours: the keeper's children.
std::vector<pid_t> supervisors() {
  const pid_t parent = keeper();
  return parent > 0 ? children_of(std::to_string(parent)) : std::vector<pid_t>{};
}

// The supervisor a command ran under, as the command saw its parent.
pid_t supervisor_of(const Result& r) {
  if (!r) return 0;
  return static_cast<pid_t>(std::atoi(r->out.bytes.c_str()));
}

// A supervisor serves one command after another; one killed while it waited is replaced.
TEST(Process, IdleSupervisorsAreReusedAndOneKilledWhileIdleIsReplaced) {
  const pid_t first = supervisor_of(run(sh("echo $PPID")));
  ASSERT_GT(first, 0);
  EXPECT_EQ(supervisor_of(run(sh("echo $PPID"))), first);

  const std::vector<pid_t> idle = supervisors();
  ASSERT_FALSE(idle.empty());
  for (pid_t pid : idle) ::kill(pid, SIGKILL);
  for (pid_t pid : idle) ASSERT_TRUE(gone_soon(pid));
  auto r = run(sh("echo $PPID; exit 4"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_NE(supervisor_of(r), first);
}

// A forked copy of this process starts supervisors of its own: an idle one of ours is ours alone,
// and must never be sent the copy's commands.
TEST(Process, AForkedCopyUsesNoSupervisorOfOurs) {
  const pid_t ours = supervisor_of(run(sh("echo $PPID")));
  ASSERT_GT(ours, 0);
  TempDir dir;
  const auto outcome_file = dir.path() / "outcome";
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    auto r = run(sh("echo $PPID; echo copy"));
    std::ofstream(outcome_file) << (r ? r->out.bytes : "failed: " + r.error().message);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  std::ifstream in(outcome_file);
  std::string outcome((std::istreambuf_iterator<char>(in)), {});
  ASSERT_NE(outcome.find("\ncopy\n"), std::string::npos) << outcome;
  EXPECT_NE(std::atoi(outcome.c_str()), ours);
  EXPECT_EQ(supervisor_of(run(sh("echo $PPID"))), ours);
}

// What ps shows of a supervisor: its own program's name and command line, and a small resident
// size, not a copy of ours.
TEST(Process, ASupervisorIsASmallProgramOfItsOwn) {
  const pid_t supervisor = supervisor_of(run(sh("echo $PPID")));
  ASSERT_GT(supervisor, 0);
  EXPECT_EQ(proc_text(supervisor, "comm"), std::string("vessamond-supervisor").substr(0, 15) + "\n");
  const std::string cmdline = proc_text(supervisor, "cmdline");
  EXPECT_EQ(std::filesystem::path(cmdline.c_str()).filename(), "vessamond-supervisor") << cmdline;
  const std::string status = proc_text(supervisor, "status");
  long rss_kb = -1;
  const auto at = status.find("VmRSS:");
  ASSERT_NE(at, std::string::npos) << status;
  std::sscanf(status.c_str() + at, "VmRSS: %ld", &rss_kb);
  EXPECT_GT(rss_kb, 0);
  EXPECT_LT(rss_kb, 32 * 1024) << "a supervisor's resident size in KiB";
}

char state_of(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// This process as the application is: the parent of the keeper of its supervisors.
void start_as_the_application() {
  static const bool started = [] {
    auto ready = start_child_processes();
    EXPECT_TRUE(ready) << ready.error();
    return ready.has_value();
  }();
  ASSERT_TRUE(started);
}

// A command whose tree leaves its session, its group and its parent; `sup` gets the supervisor's
// pid once all of it is started.
ProcessCommand escaping_tree(const std::string& marker, const std::filesystem::path& sup) {
  return sh("setsid sleep " + marker + "1 & sleep " + marker + "2 & (sleep " + marker +
                "3 &); echo $PPID > \"$1.part\"; mv \"$1.part\" \"$1\"; exec sleep " + marker + "4",
            {sup.string()});
}

bool unmarked_soon(const std::string& marker) {
  for (int i = 0; i < 500; ++i) {
    if (test_support::marked_processes(marker, false).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A user stops or kills a supervisor, idle or serving. A stopped one never answers: a serving one
// is its run's time-out, an idle one is not used; a killed one ends its run at once. Either way
// nothing of its tree is left, it is reaped, and the next command works.
TEST(Process, AStoppedOrKilledSupervisorEndsItsRunAndLeavesNothing) {
  start_as_the_application();
  struct Case {
    const char* name;
    int signal;
    bool serving;
  };
  for (const Case& c : {Case{"idle, stopped", SIGSTOP, false}, Case{"idle, killed", SIGKILL, false},
                        Case{"serving, stopped", SIGSTOP, true}, Case{"serving, killed", SIGKILL, true}}) {
    SCOPED_TRACE(c.name);
    pid_t supervisor = 0;
    const std::string marker = test_support::tree_marker();
    if (!c.serving) {
      supervisor = supervisor_of(run(sh("echo $PPID")));
      ASSERT_GT(supervisor, 0);
      ::kill(supervisor, c.signal);
      // As a user would: the next command comes once it is stopped, or gone.
      const char awaited = c.signal == SIGSTOP ? 'T' : '?';
      for (int i = 0; i < 300 && state_of(supervisor) != awaited; ++i) std::this_thread::sleep_for(10ms);
      auto next = sh("echo $PPID");
      next.timeout = 3s;
      const auto start = std::chrono::steady_clock::now();
      auto r = run(std::move(next));
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
      EXPECT_NE(supervisor_of(r), supervisor);
    } else {
      TempDir dir;
      const auto sup = dir.path() / "sup";
      auto command = escaping_tree(marker, sup);
      command.timeout = 4s;
      std::thread user([&] {
        supervisor = read_pid(sup);
        if (supervisor > 0) ::kill(supervisor, c.signal);
      });
      const auto start = std::chrono::steady_clock::now();
      auto r = run(std::move(command));
      const auto elapsed = std::chrono::steady_clock::now() - start;
      user.join();
      ASSERT_GT(supervisor, 0);
      ASSERT_FALSE(r);
      if (c.signal == SIGSTOP) {
        EXPECT_EQ(r.error().kind, ProcessErrorKind::Timeout) << r.error().message;
        // Continued before its job was closed, it ended the tree itself before the run returned.
        EXPECT_EQ(test_support::marked_processes(marker, false), "");
        EXPECT_LT(elapsed, 4s + 400ms);
      } else {
        EXPECT_EQ(r.error(), (ProcessError{ProcessErrorKind::Io, "the command's supervisor ended without its status"}));
      }
      EXPECT_LT(elapsed, 4s + 1s);
      EXPECT_TRUE(unmarked_soon(marker)) << test_support::marked_processes(marker, false);
    }
    // Reaped: not even a zombie is left.
    bool reaped = false;
    for (int i = 0; i < 300 && !reaped; ++i, std::this_thread::sleep_for(10ms)) {
      const auto children = supervisors();
      reaped = std::ranges::find(children, supervisor) == children.end();
    }
    EXPECT_TRUE(reaped);
    auto r = run(sh("echo next"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out.bytes, "next\n");
  }
}

// The application quits while a command runs under a stopped supervisor: it waits for none, and
// the tree still ends.
TEST(Process, QuittingWaitsForNoStoppedSupervisor) {
  TempDir dir;
  const auto sup = dir.path() / "sup";
  const auto stopped = dir.path() / "stopped";
  const std::string marker = test_support::tree_marker();
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runtime([&io] { io.run(); });
    asio::co_spawn(io, run_process(escaping_tree(marker, sup)), asio::detached);
    while (!std::filesystem::exists(stopped)) std::this_thread::sleep_for(10ms);
    // As the application quits: its runtime stops, then it ends.
    io.stop();
    runtime.join();
    std::_Exit(0);
  }
  const pid_t supervisor = read_pid(sup);
  ASSERT_GT(supervisor, 0);
  const test_support::HeldProcess held_supervisor(supervisor);
  ::kill(supervisor, SIGSTOP);
  std::ofstream(stopped) << "";
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  int status = 0;
  while (!(ended = ::waitpid(app, &status, WNOHANG) == app) && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "the application did not end";
  EXPECT_TRUE(unmarked_soon(marker)) << test_support::marked_processes(marker, false);
  test_support::marked_processes(marker);
  held_supervisor.kill();
}

// A supervisor program that is missing or cannot run is a clear error at start-up and for each
// command, never a hang.
TEST(Process, AMissingOrBrokenSupervisorProgramIsAClearError) {
  TempDir dir;
  const auto not_executable = dir.path() / "vessamond-supervisor";
  std::ofstream(not_executable) << "not a program\n";
  struct Case {
    std::filesystem::path program;
    const char* says;
  };
  for (const Case& c :
       {Case{dir.path() / "none" / "vessamond-supervisor", "No such file or directory"},
        Case{not_executable, "Permission denied"}, Case{"/bin/true", "the supervisor program ended at its start"}}) {
    SCOPED_TRACE(c.program.string());
    const auto outcome_file = dir.path() / "outcome";
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
      auto started = start_child_processes(c.program);
      auto r = run(sh("echo ran"));
      std::ofstream(outcome_file) << (started ? "started" : started.error()) << "\n"
                                  << (r ? "ran" : r.error().message) << "\n"
                                  << (!r && r.error().kind == ProcessErrorKind::SpawnFailed);
      std::_Exit(0);
    }
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::ifstream in(outcome_file);
    std::string at_start, at_run, spawn_failed;
    std::getline(in, at_start);
    std::getline(in, at_run);
    std::getline(in, spawn_failed);
    EXPECT_NE(at_start.find(c.says), std::string::npos) << at_start;
    EXPECT_NE(at_run.find(c.says), std::string::npos) << at_run;
    EXPECT_EQ(spawn_failed, "1");
  }
}

// After a burst of commands at once, the supervisors beyond the pool's few are reaped at once.
TEST(Process, ABurstLeavesNoZombieSupervisors) {
  auto burst = []() -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::future<Result>> runs;
    for (int i = 0; i < 64; ++i) {
      auto command = sh("sleep 0.3");
      command.timeout = 30s;
      runs.push_back(asio::co_spawn(ex, run_process(std::move(command)), asio::use_future));
    }
    int ok = 0;
    for (auto& r : runs) {
      asio::steady_timer poll(ex);
      while (r.wait_for(0s) != std::future_status::ready) {
        poll.expires_after(10ms);
        co_await poll.async_wait(asio::use_awaitable);
      }
      ok += r.get().has_value() ? 1 : 0;
    }
    co_return ok;
  };
  EXPECT_EQ(test_support::await(burst(), 4), 64);
  std::size_t zombies = 0;
  std::size_t children = 0;
  for (int i = 0; i < 100; ++i) {
    zombies = 0;
    const auto now = supervisors();
    children = now.size();
    for (pid_t pid : now) zombies += dead(pid) ? 1 : 0;
    if (zombies == 0 && children <= 8) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(zombies, 0u);
  EXPECT_LE(children, 8u);
}

// A fresh copy of this test program that runs only `test` of this suite, with `env` (NAME=value)
// added to its environment and, when given, `stderr_fd` as its standard error; with
// `own_session` it leads a session of its own. Its pid, or -1.
pid_t spawn_copy(const std::string& test, const std::string& env, int stderr_fd = -1, bool own_session = false) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (stderr_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (own_session) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=Process." + test;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t copy = -1;
  const int spawned = ::posix_spawn(&copy, exe.c_str(), &actions, &attributes, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? copy : -1;
}

// The lines a fresh copy of this program running `test` writes to the file `variable` names.
std::vector<std::string> outcome_of_copy(const std::string& test, const std::string& variable) {
  TempDir dir;
  const auto outcome = dir.path() / "outcome";
  std::vector<std::string> lines;
  const pid_t copy = spawn_copy(test, variable + "=" + outcome.string());
  if (copy <= 0 || ::waitpid(copy, nullptr, 0) != copy) return lines;
  std::ifstream in(outcome);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A program that ran a burst of commands and exited at once leaves its supervisors to end by
// themselves: every one of them exits, so the standard error they share with it closes. One that
// ran a sanitizer's exit check (which attaches a tracer) could be stranded there by a SIGCONT.
TEST(Process, SupervisorsOfAProgramThatExitedAtOnceEndByThemselves) {
  if (const char* copy = std::getenv("VESSAMOND_BURST_THEN_EXIT")) {
    run_slow_beside_fast();
    std::ofstream out(copy);
    for (pid_t pid : supervisors()) out << pid << "\n";
    out << keeper() << "\n";
    out.close();
    std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
  }

  TempDir dir;
  const auto pids_file = dir.path() / "supervisors";
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t copy = spawn_copy("SupervisorsOfAProgramThatExitedAtOnceEndByThemselves",
                                "VESSAMOND_BURST_THEN_EXIT=" + pids_file.string(), err[1]);
  ::close(err[1]);
  ASSERT_GT(copy, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The pipe ends when the last supervisor holding it has exited.
  bool closed = false;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    pollfd end{err[0], POLLIN, 0};
    if (::poll(&end, 1, 100) <= 0) continue;
    char buffer[512];
    closed = ::read(err[0], buffer, sizeof buffer) == 0;
  }
  ::close(err[0]);
  EXPECT_TRUE(closed) << "a supervisor of the exited program is still running";
  if (!closed) {
    std::ifstream in(pids_file);
    for (pid_t pid = 0; in >> pid;) ::kill(pid, SIGKILL);
  }
}

// A program this process starts outside this layer (as GIO's default handler starts one the user
// opens) that detaches: a supervisor killed with its command running, and a wide tree that meets
// its limit, leave it running, and when it ends it is not left a zombie of ours.
TEST(Process, ProgramsStartedOtherwiseAreNeverAdoptedOrKilled) {
  start_as_the_application();
  int subreaper = -1;
  ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
  EXPECT_EQ(subreaper, 0);

  TempDir dir;
  const std::string marker = test_support::tree_marker();
  const auto detached_file = dir.path() / "detached";
  // Forks, detaches in a session of its own, and its starter exits at once.
  pid_t starter = -1;
  std::string script =
      "setsid sh -c 'echo $$ > \"$0\"; exec sleep " + marker + "0' \"$1\" </dev/null >/dev/null 2>&1 &";
  std::string file = detached_file.string();
  char* argv[] = {const_cast<char*>("/bin/sh"),
                  const_cast<char*>("-c"),
                  script.data(),
                  const_cast<char*>("sh"),
                  file.data(),
                  nullptr};
  ASSERT_EQ(::posix_spawn(&starter, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
  const pid_t detached = read_pid(detached_file);
  ASSERT_GT(detached, 0);

  // A supervisor killed with its command running.
  {
    const auto sup = dir.path() / "sup";
    auto command = escaping_tree(marker + "9", sup);
    command.timeout = 10s;
    std::thread user([&] {
      if (const pid_t supervisor = read_pid(sup); supervisor > 0) ::kill(supervisor, SIGKILL);
    });
    auto r = run(std::move(command));
    user.join();
    EXPECT_FALSE(r);
    EXPECT_TRUE(unmarked_soon(marker + "9")) << test_support::marked_processes(marker + "9", false);
  }
  // A wide tree at its limit.
  {
    auto command = sh("for i in $(seq 200); do sleep " + marker + "8 & done; exec sleep " + marker + "8");
    command.timeout = 1s;
    auto r = run(std::move(command));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ProcessErrorKind::Timeout);
    EXPECT_TRUE(unmarked_soon(marker + "8"));
  }
  std::this_thread::sleep_for(600ms);  // the time an orphan sweep used to take
  EXPECT_TRUE(process_alive(detached) && !dead(detached)) << "the detached program was killed";
  ::kill(detached, SIGKILL);
  bool ours = true;
  for (int i = 0; i < 300 && ours; ++i, std::this_thread::sleep_for(10ms)) {
    const auto children = our_children();
    ours = std::ranges::find(children, detached) != children.end();
  }
  EXPECT_FALSE(ours) << "the detached program is left a zombie of ours";
  test_support::marked_processes(marker);
}

// A tree of thousands of processes that meets its limit ends within a moment of it: ending a
// tree is linear in its size, so no grace runs out.
TEST(Process, AWideTreeEndsAtItsLimit) {
  TempDir dir;
  const std::string marker = test_support::tree_marker();
  const auto up = dir.path() / "up";
  auto command =
      sh("for i in $(seq 2000); do sleep " + marker + " & done; : > \"$1\"; exec sleep " + marker, {up.string()});
  command.timeout = 6s;  // room for the tree to come up on a loaded machine
  const auto start = std::chrono::steady_clock::now();
  auto r = run(std::move(command));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessErrorKind::Timeout);
  EXPECT_TRUE(std::filesystem::exists(up)) << "the tree was not up at the limit";
  EXPECT_EQ(test_support::marked_processes(marker, false), "");
  EXPECT_LT(elapsed, 6s + 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  test_support::marked_processes(marker);
}

// Out of descriptors at the very first command: the system's text; once some are free again, the
// next command works.
TEST(Process, DescriptorsExhaustedAtTheFirstCommandThenFreed) {
  if (const char* outcome = std::getenv("VESSAMOND_NO_DESCRIPTORS")) {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // Every descriptor below the limit in use.
    std::vector<int> held;
    rlimit low = saved;
    low.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    auto first = run(sh("echo first"));
    for (const int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    auto second = run(sh("echo second"));
    std::ofstream(outcome) << (first ? "ran" : first.error().message) << "\n"
                           << (second ? second->out.bytes : second.error().message);
    std::_Exit(0);
  }
  const auto lines = outcome_of_copy("DescriptorsExhaustedAtTheFirstCommandThenFreed", "VESSAMOND_NO_DESCRIPTORS");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Too many open files");
  EXPECT_EQ(lines[1], "second");
}

// A keeper that does not answer (stopped) holds up no start longer than the limit of one, however
// many wait behind it; the start that gives up drops it, and the next start makes a new one. Each
// command holds its supervisor a while, so that all but the one the pool keeps ready ask the
// keeper.
TEST(Process, AStoppedKeeperHoldsUpNoStartPastItsLimit) {
  if (const char* outcome = std::getenv("VESSAMOND_STOPPED_KEEPER")) {
    const auto ready = start_child_processes();
    const pid_t stopped = ready ? keeper() : 0;
    if (stopped > 0) ::kill(stopped, SIGSTOP);
    const auto text = [](const Result& r) { return r ? r->out.bytes : r.error().message + "\n"; };
    const auto at_once = [&](int n) {
      std::vector<std::future<Result>> runs;
      for (int i = 0; i < n; ++i)
        runs.push_back(std::async(std::launch::async, [] { return run(sh("sleep 1; echo ran")); }));
      std::vector<std::string> answers;
      for (auto& r : runs) answers.push_back(text(r.get()));
      std::sort(answers.begin(), answers.end());
      std::string joined;
      for (const auto& a : answers) joined += a;
      return joined;
    };
    const auto began = std::chrono::steady_clock::now();
    const std::string stuck = at_once(3);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    std::ofstream(outcome) << stuck << waited.count() << "\n" << at_once(2);
    std::_Exit(0);
  }
  const auto lines = outcome_of_copy("AStoppedKeeperHoldsUpNoStartPastItsLimit", "VESSAMOND_STOPPED_KEEPER");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "ran");
  EXPECT_EQ(lines[1], "the supervisor program did not answer");
  EXPECT_EQ(lines[2], "the supervisor program did not answer");
  EXPECT_LE(std::stoi(lines[3]), 12) << "a start waited out the limit of the one ahead of it too";
  // Two at once again: one asks a new keeper.
  EXPECT_EQ(lines[4], "ran");
  EXPECT_EQ(lines[5], "ran");
}

// A supervisor program that never answers holds up the start that asks it for its limit (10 s),
// and the start that takes over after it as long again: the others waiting behind them give up at
// their own limits, however long the one ahead holds on.
TEST(Process, StartsWaitingBehindASilentKeeperGiveUpAtTheirOwnLimits) {
  if (const char* outcome = std::getenv("VESSAMOND_SILENT_KEEPER")) {
    const auto program = std::filesystem::path(outcome).parent_path() / "silent";
    std::ofstream(program) << "#!/bin/sh\nexec sleep 20\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::thread([program] { (void)start_child_processes(program); }).detach();
    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(1s);
      runs.push_back(std::async(std::launch::async, [] {
        const auto began = std::chrono::steady_clock::now();
        auto r = run(sh("echo ran"));
        const auto waited = std::chrono::steady_clock::now() - began;
        return (r ? std::string("ran") : r.error().message) + " " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count());
      }));
    }
    // The three limits have passed; the one that took over at 10 s holds on until 20 s.
    std::this_thread::sleep_for(11s);
    std::ofstream out(outcome);
    for (auto& r : runs) {
      if (r.wait_for(0s) == std::future_status::ready) out << r.get() << "\n";
    }
    out.close();
    std::_Exit(0);
  }
  const auto lines =
      outcome_of_copy("StartsWaitingBehindASilentKeeperGiveUpAtTheirOwnLimits", "VESSAMOND_SILENT_KEEPER");
  EXPECT_EQ(lines, (std::vector<std::string>(2, "the supervisor program did not answer 10")));
}

// The application is killed with a command running, its tree leaving the command's session,
// group and parent: nothing of the tree is left a moment later, also when
//  - its supervisor is stopped: the keeper ends both;
//  - a forked copy of the application that never execs lives on: it closed its copies of the
//    links at the fork, so the application's end is still seen;
//  - a program the application started lives on: the links are closed on exec.
TEST(Process, ATreeEndsWithAKilledApplicationWhateverHoldsOn) {
  enum class Holder { None, ForkedCopy, StartedProgram };
  for (const auto& [holder, stop] :
       {std::pair{Holder::None, true}, std::pair{Holder::ForkedCopy, false}, std::pair{Holder::ForkedCopy, true},
        std::pair{Holder::StartedProgram, false}, std::pair{Holder::StartedProgram, true}}) {
    SCOPED_TRACE(std::string(holder == Holder::None         ? "nothing holds on"
                             : holder == Holder::ForkedCopy ? "a forked copy holds on"
                                                            : "a started program holds on") +
                 (stop ? ", supervisor stopped" : ""));
    TempDir dir;
    const auto sup = dir.path() / "sup";
    const auto holder_file = dir.path() / "holder";
    const std::string marker = test_support::tree_marker();
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
      asio::io_context io;
      auto work = asio::make_work_guard(io);
      std::thread runtime([&io] { io.run(); });
      auto command = escaping_tree(marker, sup);
      command.timeout = 60s;
      asio::co_spawn(io, run_process(std::move(command)), asio::detached);
      while (!std::filesystem::exists(sup)) std::this_thread::sleep_for(10ms);
      pid_t held = 0;
      if (holder == Holder::ForkedCopy) {
        held = ::fork();
        if (held == 0) {
          ::sleep(30);
          std::_Exit(0);
        }
      } else if (holder == Holder::StartedProgram) {
        std::string sleeper = "/bin/sleep";
        std::string seconds = "31";
        char* argv[] = {sleeper.data(), seconds.data(), nullptr};
        ::posix_spawn(&held, sleeper.c_str(), nullptr, nullptr, argv, environ);
      }
      std::ofstream(holder_file.string() + ".part") << held;
      std::filesystem::rename(holder_file.string() + ".part", holder_file);
      for (;;) ::pause();
    }
    const pid_t supervisor = read_pid(sup);
    ASSERT_GT(supervisor, 0);
    const test_support::HeldProcess held_supervisor(supervisor);
    for (int i = 0; i < 3000 && !std::filesystem::exists(holder_file); ++i) std::this_thread::sleep_for(10ms);
    pid_t held = 0;
    std::ifstream(holder_file) >> held;
    const test_support::HeldProcess held_holder(held);
    if (stop) {
      ::kill(supervisor, SIGSTOP);
      for (int i = 0; i < 300 && state_of(supervisor) != 'T'; ++i) std::this_thread::sleep_for(10ms);
    }
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    EXPECT_TRUE(unmarked_soon(marker)) << test_support::marked_processes(marker, false);
    test_support::marked_processes(marker);
    held_holder.kill();
    held_supervisor.kill();
  }
}

// Whether this process may attach a tracer to a process that is not its tracer's descendant.
bool may_trace_others() {
  int scope = 0;
  std::ifstream("/proc/sys/kernel/yama/ptrace_scope") >> scope;
  if (scope == 0) return true;
  if (scope == 3) return false;
  const std::string status = proc_text(::getpid(), "status");
  const auto at = status.find("CapEff:");
  if (at == std::string::npos) return false;
  const unsigned long long caps = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return (caps >> 19 & 1) != 0;  // CAP_SYS_PTRACE
}

// A debugger left at its prompt, attached to a process of a command's tree, never reaps it: its
// zombie is then the tracer's alone. The run still returns the command's output and status (or
// its time-out) at once, the rest of the tree ends, a tracer inside the tree too, and new
// supervisors still come from the keeper. Once a tracer outside lets go, the zombie is reaped.
TEST(Process, ATracedProcessHoldsUpNoEndOfItsTree) {
  if (!may_trace_others()) GTEST_SKIP() << "this process may not trace a process outside its own tree";
  start_as_the_application();
  struct Case {
    const char* name;
    bool inside;  // the tracer runs two sessions below the command
    bool limit;   // the run ends at its limit
  };
  for (const Case& c : {Case{"tracer outside, the command ends", false, false},
                        Case{"tracer outside, the run meets its limit", false, true},
                        Case{"tracer inside, the command ends", true, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string marker = test_support::tree_marker();
    const auto pid_file = dir.path() / "traced";
    const auto attached = dir.path() / "attached";
    std::string script = "setsid sleep " + marker + "1 & echo $! > \"$1\"; ";
    if (c.inside) script += "setsid sh -c 'setsid \"$0\" \"$1\" \"$2\" \"$3\"; :' \"$3\" $! \"$2\" " + marker + "2 & ";
    script += "while [ ! -e \"$2\" ]; do sleep 0.01; done; echo done";
    if (c.limit) script += "; exec sleep " + marker + "3";
    auto command = sh(script, {pid_file.string(), attached.string(), VESSAMOND_TEST_TRACER});
    command.timeout = c.limit ? 3s : 10s;
    pid_t tracer = -1;
    std::thread outside([&] {
      if (c.inside) return;
      std::string traced = std::to_string(read_pid(pid_file));
      std::string ready = attached.string();
      std::string program = VESSAMOND_TEST_TRACER;
      std::string mark = marker + "4";
      char* argv[] = {program.data(), traced.data(), ready.data(), mark.data(), nullptr};
      if (::posix_spawn(&tracer, program.c_str(), nullptr, nullptr, argv, environ) != 0) tracer = -1;
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = run(std::move(command));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    outside.join();
    const test_support::HeldProcess held_tracer(tracer);
    EXPECT_TRUE(std::filesystem::exists(attached)) << "the tracer did not attach";
    if (c.limit) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ProcessErrorKind::Timeout) << r.error().message;
      EXPECT_LT(elapsed, 3s + 1s);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->out.bytes, "done\n");
      EXPECT_EQ(r->exit_code, 0);
      EXPECT_LT(elapsed, 5s);
    }
    const pid_t traced = read_pid(pid_file);
    ASSERT_GT(traced, 0);
    EXPECT_TRUE(gone_soon(traced));
    if (c.inside) {
      EXPECT_TRUE(unmarked_soon(marker)) << test_support::marked_processes(marker, false);
    } else {
      EXPECT_EQ(test_support::marked_processes(marker, false).find("sleep " + marker), std::string::npos)
          << test_support::marked_processes(marker, false);
    }
    // More commands at once than supervisors wait idle: the keeper makes new ones.
    run_slow_beside_fast();
    held_tracer.kill();
    if (tracer > 0) ::waitpid(tracer, nullptr, 0);
    bool reaped = false;
    for (int i = 0; i < 500 && !reaped; ++i, std::this_thread::sleep_for(10ms)) reaped = !process_alive(traced);
    EXPECT_TRUE(reaped) << "the zombie its tracer let go is not reaped";
    test_support::marked_processes(marker);
  }
}

// The application ends with a command running while both its keeper and the command's
// supervisor are stopped, killed or quitting as it does (its runtime stops, then it ends). The
// kernel sends SIGHUP and SIGCONT to the keeper's group, orphaned with a stopped member: the
// keeper lives on to see its link closed, and nothing of the tree is left, the keeper and the
// supervisor included.
TEST(Process, ATreeEndsWithTheApplicationWhileKeeperAndSupervisorAreStopped) {
  if (const char* folder = std::getenv("VESSAMOND_APP_OF_A_STOPPED_TREE")) {
    const std::filesystem::path dir(folder);
    std::string marker;
    std::ifstream(dir / "marker") >> marker;
    start_as_the_application();
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runtime([&io] { io.run(); });
    auto command =
        sh("setsid sleep " + marker + "1 & echo $PPID > \"$1.part\"; mv \"$1.part\" \"$1\"; exec sleep " + marker + "2",
           {(dir / "sup").string()});
    command.timeout = 60s;
    asio::co_spawn(io, run_process(std::move(command)), asio::detached);
    std::ofstream(dir / "keeper.part") << keeper();
    std::filesystem::rename(dir / "keeper.part", dir / "keeper");
    while (!std::filesystem::exists(dir / "quit")) std::this_thread::sleep_for(10ms);
    io.stop();
    runtime.join();
    std::_Exit(0);
  }
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "the application is killed" : "the application quits");
    TempDir dir;
    const std::string marker = test_support::tree_marker();
    std::ofstream(dir.path() / "marker") << marker;
    // A session of its own: the keeper's group is orphaned when it ends, whoever adopts the keeper.
    const pid_t app = spawn_copy("ATreeEndsWithTheApplicationWhileKeeperAndSupervisorAreStopped",
                                 "VESSAMOND_APP_OF_A_STOPPED_TREE=" + dir.path().string(), -1, true);
    ASSERT_GT(app, 0);
    const pid_t supervisor = read_pid(dir.path() / "sup");
    const pid_t keeper_pid = read_pid(dir.path() / "keeper");
    const test_support::HeldProcess held_supervisor(supervisor);
    const test_support::HeldProcess held_keeper(keeper_pid);
    EXPECT_GT(supervisor, 0);
    EXPECT_GT(keeper_pid, 0);
    for (const pid_t pid : {supervisor, keeper_pid}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGSTOP);
      for (int i = 0; i < 300 && state_of(pid) != 'T'; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(state_of(pid), 'T');
    }
    if (killed) {
      ::kill(app, SIGKILL);
    } else {
      std::ofstream(dir.path() / "quit") << "";
    }
    ::waitpid(app, nullptr, 0);
    EXPECT_TRUE(unmarked_soon(marker)) << test_support::marked_processes(marker, false);
    EXPECT_TRUE(supervisor <= 0 || gone_soon(supervisor)) << "the supervisor lives on";
    EXPECT_TRUE(keeper_pid <= 0 || gone_soon(keeper_pid)) << "the keeper lives on";
    test_support::marked_processes(marker);
    held_supervisor.kill();
    held_keeper.kill();
  }
}

TEST(Process, SaturatingMillis) {
  EXPECT_EQ(saturating_millis(1500), std::chrono::nanoseconds(1'500'000'000));
  EXPECT_FALSE(saturating_millis(UINT64_MAX));
}

}  // namespace
}  // namespace vessamond
