// Host file steps whose call blocks (a FIFO that nobody opens, standing for a device or a hung
// network mount), run by the engine with the built-in operations on the steady clock.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "engine_fixtures.hpp"
#include "vessamond/engine/case_walk.hpp"
#include "vessamond/engine/operation_step.hpp"
#include "vessamond/engine/scenario_walk.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/test_support/fake_adb.hpp"

namespace vessamond::engine::testing {
namespace {

namespace asio = boost::asio;
namespace vt = test_support;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Well past every limit below: where a blocked call holds its step, the pipes are opened then,
// so the test ends (and fails on its times) instead of hanging.
constexpr auto kRelease = 4s;
// What "at its limit" allows on a loaded machine.
constexpr auto kSlack = 1500ms;

// FIFOs in a scratch folder; `release` opens each one that a reader waits on, once, so the
// reader sees the end of an empty file.
class Fifos {
 public:
  Fifos()
      : watchdog_([this] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, kRelease, [this] { return done_; })) release_locked();
        }) {}
  ~Fifos() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      release_locked();
    }
    ended_.notify_all();
    watchdog_.join();
  }

  std::string make(const std::string& name) {
    const std::string path = (dir_.path() / name).string();
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
    return path;
  }
  std::string folder() const { return dir_.path().string(); }
  void release() {
    std::lock_guard lock(mutex_);
    release_locked();
  }

 private:
  void release_locked() {
    for (const auto& path : paths_) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

  vt::TempDir dir_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::vector<std::string> paths_;
  std::thread watchdog_;
};

// The application's runtime in small: four task threads, each run on a strand of its own.
class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  template <class T>
  std::future<T> spawn(asio::awaitable<T> run) {
    return asio::co_spawn(asio::make_strand(io_), std::move(run), asio::use_future);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

model::RuntimeValueRefMap host_path(const std::string& path) {
  return {{"target", vt::text("host")}, {"path", vt::text(path)}};
}

model::OperationSpec host_step(std::string operation, const std::string& path, std::uint64_t timeout_ms) {
  model::OperationSpec spec;
  spec.operation_id = std::move(operation);
  spec.version = 1;
  spec.inputs = host_path(path);
  spec.timeout_ms = timeout_ms;
  return spec;
}

// start -> read -> end, the read of `path` under `timeout_ms`.
model::CaseDefinition reading_case(const std::string& path, std::uint64_t timeout_ms) {
  auto definition = vt::make_case({vt::start(), vt::op("read", "file.read", host_path(path)), vt::end()},
                                  {vt::edge("start", "read"), vt::edge("read", "end")});
  definition.graph.nodes[1].kind.get_if<model::CaseNodeKind::Operation>()->operation.timeout_ms = timeout_ms;
  return definition;
}

class BlockedHostCall : public ::testing::Test {
 protected:
  Fifos fifos;
  ops::OperationRegistry registry =
      ops::builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, vt::test_blocking_executor());
  Runtime runtime;

  std::chrono::milliseconds since(Clock::time_point start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  // Many attempts of a read of a pipe that nobody opens, each given up at its limit, under a low
  // descriptor limit, while another run reads an ordinary file: no attempt leaves a descriptor
  // behind, so the other run's reads and a later one go on.
  void stuck_reads_beside_a_run(std::uint32_t attempts, rlim_t limit) {
    // Not one of `fifos`: their release would end the attempt that has it open.
    const std::string fifo = fifos.folder() + "/stuck";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = fifos.folder() + "/file.txt";
    vt::write_file(file, "text");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = std::min(before.rlim_cur, limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    struct Restore {
      rlimit before;
      ~Restore() { ::setrlimit(RLIMIT_NOFILE, &before); }
    } restore{before};

    RecordingHooks stuck_hooks;
    const EngineContext stuck_ctx{registry, stuck_hooks};
    auto stuck = host_step("file.read", fifo, 5);
    stuck.retry = model::RetryPolicy{attempts, 0};
    std::atomic<bool> done{false};
    auto stuck_body = [&]() -> asio::awaitable<EngineResult<OperationStepOutcome>> {
      auto outcome = co_await run_operation_node(std::nullopt, stuck_ctx, "exec", "c1", "stuck", stuck, {});
      done = true;
      co_return outcome;
    };
    auto stuck_run = runtime.spawn(stuck_body());

    RecordingHooks other_hooks;
    const EngineContext other_ctx{registry, other_hooks};
    const auto read_file = host_step("file.read", file, 2000);
    int reads = 0;
    std::vector<std::string> failures;
    auto other = [&]() -> asio::awaitable<void> {
      while (!done || reads == 0) {
        auto outcome = co_await run_operation_node(std::nullopt, other_ctx, "exec2", "c1", "file", read_file, {});
        ++reads;
        if (!outcome || !outcome->succeeded) {
          failures.push_back(outcome ? outcome->attempts.back().result.display_summary : "engine error");
        }
      }
    };
    runtime.spawn(other()).get();
    auto outcome = stuck_run.get();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->attempts.size(), attempts);
    std::size_t timed_out = 0;
    for (const auto& attempt : outcome->attempts) {
      if (attempt.result.error && attempt.result.error->code == "node_timeout") ++timed_out;
    }
    EXPECT_EQ(timed_out, attempts) << outcome->attempts.back().result.display_summary;
    EXPECT_TRUE(failures.empty()) << reads << " reads, first failure: " << failures.front();
    auto after = runtime.spawn(run_operation_node(std::nullopt, other_ctx, "exec3", "c1", "file", read_file, {})).get();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->succeeded) << after->attempts.back().result.display_summary;
  }
};

TEST_F(BlockedHostCall, StepLimitAbandonsTheCall) {
  const std::string fifo = fifos.make("pipe");
  RecordingHooks hooks;
  const EngineContext ctx{registry, hooks};
  const auto spec = host_step("file.read", fifo, 300);
  const auto start = Clock::now();
  auto outcome = runtime.spawn(run_operation_node(std::nullopt, ctx, "exec", "c1", "read", spec, {})).get();
  const auto took = since(start);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->attempts.size(), 1u);
  const auto& result = outcome->attempts[0].result;
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, "node_timeout");
  EXPECT_EQ(result.duration_ms, 300u);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 300ms + kSlack);
}

TEST_F(BlockedHostCall, CaseLimitAbandonsTheCall) {
  const std::string fifo = fifos.make("pipe");
  auto definition = reading_case(fifo, 60000);
  definition.total_timeout_ms = 500;
  RecordingHooks hooks;
  const EngineContext ctx{registry, hooks};
  const auto start = Clock::now();
  auto outcome =
      runtime.spawn(run_case_instance(std::nullopt, std::nullopt, ctx, "exec", "c1", definition, {}, {})).get();
  const auto took = since(start);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, model::EngineErrorKind::CaseTimeout);
  EXPECT_LT(took, 500ms + kSlack);
}

// The pause is read before each scenario step: it is taken as soon as the blocked step has
// been abandoned at its limit, not when the pipe is opened.
TEST_F(BlockedHostCall, PauseIsTakenOnceTheStepIsAbandoned) {
  const std::string fifo = fifos.make("pipe");
  model::PublishedScenarioSnapshot scenario;
  model::PublishedCaseSnapshot pinned;
  pinned.case_definition = reading_case(fifo, 300);
  scenario.cases.insert_or_assign("a", std::move(pinned));
  scenario.scenario = vt::make_scenario({vt::s_start(), vt::call("call", "a"), vt::s_end()},
                                        {vt::edge("start", "call"), vt::edge("call", "end")});
  RecordingHooks hooks;
  std::atomic<bool> cancel{false};
  std::atomic<bool> pause{false};
  const EngineContext ctx{registry, hooks, &cancel, &pause};
  const std::optional<model::ResolvedProjectBaselineContext> baseline;
  const std::optional<model::ResolvedFeatureContext> features;
  const auto start = Clock::now();
  auto walking =
      runtime.spawn(run_scenario_graph(ctx, "exec", scenario, {}, {}, baseline, features, std::nullopt, {}, {}));
  std::this_thread::sleep_for(100ms);
  pause = true;
  auto outcome = walking.get();
  const auto took = since(start);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, model::EngineErrorKind::Paused);
  EXPECT_LT(took, 300ms + kSlack);
}

// Two reads blocked at once, and another run's host check beside them: it answers at once,
// whatever holds the blocked calls.
TEST_F(BlockedHostCall, BlockedCallsHoldNoThreadOtherRunsNeed) {
  const std::string first = fifos.make("first");
  const std::string second = fifos.make("second");
  RecordingHooks reading_hooks;
  const EngineContext reading_ctx{registry, reading_hooks};
  const auto read_first = host_step("file.read", first, 60000);
  const auto read_second = host_step("file.read", second, 60000);
  auto both = [&]() -> asio::awaitable<bool> {
    auto [a, b] = co_await (run_operation_node(std::nullopt, reading_ctx, "exec", "c1", "a", read_first, {}) &&
                            run_operation_node(std::nullopt, reading_ctx, "exec", "c1", "b", read_second, {}));
    co_return a&& b && a->succeeded && b->succeeded;
  };
  auto reading = runtime.spawn(both());
  std::this_thread::sleep_for(200ms);

  RecordingHooks checking_hooks;
  const EngineContext checking_ctx{registry, checking_hooks};
  const auto check = host_step("path.exists", fifos.folder(), 2000);
  const auto start = Clock::now();
  auto checked = runtime.spawn(run_operation_node(std::nullopt, checking_ctx, "exec2", "c1", "check", check, {})).get();
  const auto took = since(start);
  ASSERT_TRUE(checked.has_value());
  EXPECT_TRUE(checked->succeeded) << checked->attempts.at(0).result.display_summary;
  EXPECT_LT(took, 1s);

  fifos.release();
  EXPECT_TRUE(reading.get()) << "the blocked reads answer once their pipes open";
}

// A writer that comes during the second attempt: its data goes to that attempt, not to the
// first, given up at its limit. Eight pipes at once, since the first attempt's reader, where it
// lives on, wins only some of the races.
TEST_F(BlockedHostCall, APipeWrittenDuringTheSecondAttemptGoesToIt) {
  constexpr int kPipes = 8;
  std::vector<std::unique_ptr<RecordingHooks>> hooks;  // one a run, each on a strand of its own
  std::vector<std::unique_ptr<EngineContext>> contexts;
  std::vector<model::OperationSpec> specs;
  std::vector<std::thread> writers;
  std::vector<std::future<EngineResult<OperationStepOutcome>>> reads;
  for (int i = 0; i < kPipes; ++i) {
    const std::string fifo = fifos.make("pipe" + std::to_string(i));
    specs.push_back(host_step("file.read", fifo, 400));
    specs.back().retry = model::RetryPolicy{3, 0};
    hooks.push_back(std::make_unique<RecordingHooks>());
    contexts.push_back(std::make_unique<EngineContext>(EngineContext{registry, *hooks.back()}));
    writers.emplace_back([fifo] {
      std::this_thread::sleep_for(600ms);
      for (int tries = 0; tries < 2000; ++tries) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          EXPECT_EQ(::write(fd, "hello", 5), 5);
          ::close(fd);
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
      ADD_FAILURE() << "no reader opened " << fifo;
    });
  }
  for (int i = 0; i < kPipes; ++i) {
    reads.push_back(runtime.spawn(run_operation_node(std::nullopt, *contexts[i], "exec", "c1", "read", specs[i], {})));
  }
  for (auto& writer : writers) writer.join();
  for (int i = 0; i < kPipes; ++i) {
    auto outcome = reads[i].get();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_GE(outcome->attempts.size(), 2u) << i;
    const auto& first = outcome->attempts[0].result;
    EXPECT_EQ(first.error ? first.error->code : "", "node_timeout") << i;
    const auto& last = outcome->attempts.back().result;
    EXPECT_TRUE(outcome->succeeded) << i << ": " << last.display_summary;
    EXPECT_EQ(last.stdout_text.value_or(""), "hello") << i;
  }
}

// A terminal that never ends its stream: every attempt ends at its limit, and once the step has
// given up nothing reads the device, so a line sent afterwards is there for its next reader.
TEST_F(BlockedHostCall, NothingReadsADeviceAfterItsStepGaveUp) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string device = ::ptsname(master);
  const int own = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(own, 0);
  RecordingHooks hooks;
  const EngineContext ctx{registry, hooks};
  auto spec = host_step("file.read", device, 100);
  spec.retry = model::RetryPolicy{3, 0};
  auto outcome = runtime.spawn(run_operation_node(std::nullopt, ctx, "exec", "c1", "read", spec, {})).get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->attempts.size(), 3u);
  EXPECT_FALSE(outcome->succeeded);
  ASSERT_EQ(::write(master, "hello\n", 6), 6);
  std::string line;
  pollfd ready{own, POLLIN, 0};
  if (::poll(&ready, 1, 1000) == 1) {
    char buffer[64];
    const ssize_t n = ::read(own, buffer, sizeof buffer);
    if (n > 0) line.assign(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(line, "hello\n") << "an abandoned read took the line";
  ::close(own);
  ::close(master);
}

TEST_F(BlockedHostCall, StuckReadsLeaveDescriptorsForOtherRuns) { stuck_reads_beside_a_run(300, 256); }

// The whole count, on demand:
//   VESSAMOND_LONG_LOOPS=1 ctest --preset release-tests -L long
TEST_F(BlockedHostCall, LongLoopAThousandStuckReadsUnderATightDescriptorLimit) {
  if (std::getenv("VESSAMOND_LONG_LOOPS") == nullptr) GTEST_SKIP() << "VESSAMOND_LONG_LOOPS not set";
  stuck_reads_beside_a_run(1000, 1024);
}

}  // namespace
}  // namespace vessamond::engine::testing
