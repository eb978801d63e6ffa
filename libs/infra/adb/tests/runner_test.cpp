/*
 * Checks the layer that starts adb, collects its output and turns what went wrong into an
 * AdbError. The lowest form returns the exit code and the bytes of both streams; the text form
 * turns a nonzero exit into an error; the device forms put the serial in front, and one of them
 * also reads the device's state out of stderr. Most runs go through FakeAdb, whose rules choose
 * output, exit code and delay by matching the arguments. The remaining tests cover error texts,
 * durations, the performance line and many runs at once.
 */
#include "vessamond/adb/runner.hpp"

#include <signal.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_adb.hpp"
#include "vessamond/adb/error.hpp"

namespace vessamond::adb {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::FakeAdb;

// The rule in the first device test spells this serial out inside its JSON, so both have to change
// together.
const std::string kSerial = "emulator-5554";

// Builds a command for the runner itself: no serial is added, so the child's arguments are exactly
// args.
AdbCommand command(const FakeAdb& fake, std::vector<std::string> args, AdbDuration timeout = AdbDuration::seconds(8)) {
  return AdbCommand{fake.executable(), std::move(args), timeout};
}

// A limit that only a hung child reaches, for runs whose time is not what they check.
constexpr AdbDuration kRoomy = AdbDuration::seconds(120);

TEST(AdbError, Messages) {
  // The exit code is signed, so a large negative one prints as it is. With empty stderr the
  // message still ends in a colon and a space.
  const std::pair<AdbError, std::string> cases[] = {
      {AdbError::not_found(), "ADB executable was not found"},
      {AdbError::not_executable("/opt/adb"), "ADB path is not an executable file: /opt/adb"},
      {AdbError::timeout(8000), "ADB command timed out after 8000ms"},
      {AdbError::command_failed(1, "boom"), "ADB command failed (1): boom"},
      {AdbError::command_failed(-1073741819, ""), "ADB command failed (-1073741819): "},
      {AdbError::output_too_large(1048576), "ADB output exceeded 1048576 bytes"},
      {AdbError::device_file_too_large(67108864), "ADB device file exceeded 67108864 bytes"},
      {AdbError::device_state("ABC", "offline"), "device ABC is offline"},
      {AdbError::spawn_failed("No such file or directory"), "failed to start ADB: No such file or directory"},
      {AdbError::local_io("background task failed"), "local ADB file operation failed: background task failed"},
      {AdbError::invalid_argument("x"), "invalid typed ADB argument: x"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(format_adb_error(error), text);
  }
}

TEST(AdbError, ClassifiesDeviceStatesFromStderr) {
  // Matching ignores case and looks inside the text. The order of the checks matters:
  // "unauthorized and offline" contains two state words and must give unauthorized.
  const std::pair<std::string, std::string> cases[] = {
      {"error: device unauthorized.", "unauthorized"},
      {"device still authorizing", "unauthorized"},
      {"  error: device offline\n", "offline"},
      {"error: transport is closing", "offline"},
      {"adb: transport error", "offline"},
      {"adb: no devices/emulators found", "missing"},
      {"adb: device 'XYZ' not found", "missing"},
      {"ERROR: DEVICE NOT FOUND", "missing"},
      {"unauthorized and offline", "unauthorized"},  // first match wins
  };
  for (const auto& [stderr_text, state] : cases) {
    EXPECT_EQ(classify_adb_error("S1", AdbError::command_failed(1, stderr_text)), AdbError::device_state("S1", state))
        << stderr_text;
  }
  // Only failed commands are classified, so a spawn failure that mentions "device offline" stays
  // as it is. A quoted device name without "not found" is not enough either.
  for (const auto& unchanged :
       {AdbError::command_failed(1, "permission denied"), AdbError::command_failed(1, "device 'x'"),
        AdbError::timeout(8000), AdbError::spawn_failed("device offline"), AdbError::output_too_large(1048576)}) {
    EXPECT_EQ(classify_adb_error("S1", unchanged), unchanged);
  }
}

TEST(AdbDuration, Millis) {
  // The fields are seconds and nanoseconds: 1 s and 500,000,000 ns make 1500 ms. Part of a
  // millisecond is dropped, so 999,999 ns gives 0. A count too large for 64 bits stops at
  // UINT64_MAX instead of wrapping, and as_chrono gives none for it.
  EXPECT_EQ((AdbDuration{1, 500'000'000}.as_millis()), 1500u);
  EXPECT_EQ((AdbDuration{0, 999'999}.as_millis()), 0u);
  EXPECT_EQ(AdbDuration::millis(1500), (AdbDuration{1, 500'000'000}));
  EXPECT_EQ((AdbDuration{UINT64_MAX, 0}.as_millis()), UINT64_MAX);
  EXPECT_FALSE((AdbDuration{UINT64_MAX, 0}.as_chrono()));
}

TEST(AdbRunner, DeviceCommandPutsSerialFirstAndPassesArgumentsUnchanged) {
  FakeAdb fake;
  fake.devices(kSerial + " device\n");
  // A prefix rule matches just the first words, so the arguments under test can be anything after
  // them.
  fake.rules(R"([{"prefix": ["-s", "emulator-5554", "shell", "echo"], "stdout": "ok\n", "exit": 0}])");
  auto text = await(
      adb_device_command(fake.client(), kSerial, {"shell", "echo", "a b", "it's", "$x", ""}, AdbDuration::seconds(8)));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "ok\n");
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  // The space, the quote, the dollar sign and the empty last argument all arrive as single
  // arguments, which shows that no local shell has split or expanded them.
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"-s", kSerial, "shell", "echo", "a b", "it's", "$x", ""}));
}

TEST(AdbRunner, OutputCapOnEitherStream) {
  FakeAdb fake;
  // The limit is inclusive and applies to either stream: 1048576 bytes pass and one more fails.
  // The 20,000,000 byte row checks that a child still writing far past the limit ends in the same
  // error, not in a hang.
  fake.rules(R"([
    {"argv": ["out", "1048576"], "flood_stdout": 1048576, "exit": 0},
    {"argv": ["out", "1048577"], "flood_stdout": 1048577, "exit": 0},
    {"argv": ["err", "1048576"], "flood_stderr": 1048576, "exit": 0},
    {"argv": ["err", "1048577"], "flood_stderr": 1048577, "exit": 0},
    {"argv": ["out", "20000000"], "flood_stdout": 20000000, "exit": 0}
  ])");
  auto exact = await(run_adb_process(command(fake, {"out", "1048576"}, kRoomy)));
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->stdout_bytes.size(), 1048576u);
  auto exact_err = await(run_adb_process(command(fake, {"err", "1048576"}, kRoomy)));
  ASSERT_TRUE(exact_err) << exact_err.error().message();
  EXPECT_EQ(exact_err->stderr_bytes.size(), 1048576u);
  for (auto args : {std::vector<std::string>{"out", "1048577"}, std::vector<std::string>{"err", "1048577"},
                    std::vector<std::string>{"out", "20000000"}}) {
    auto over = await(run_adb_process(command(fake, args, kRoomy)));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "ADB output exceeded 1048576 bytes");
  }
}

TEST(AdbRunner, TimeoutKillsTheChildAndNamesTheLimit) {
  FakeAdb fake;
  fake.rules(R"([{"argv": ["hang"], "sleep": 60, "exit": 0}])");
  const auto start = std::chrono::steady_clock::now();
  auto r = await(run_adb_process(command(fake, {"hang"}, AdbDuration::millis(1500))));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ADB command timed out after 1500ms");
  // The lower bound shows that the child was given its whole limit before it was killed.
  EXPECT_GE(elapsed, 1500ms);
  EXPECT_LT(elapsed, 30s);  // ended at the limit, far below the child's sleep
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  // Signal 0 sends nothing and just tests whether the process exists. A killed child that nobody
  // has waited for would still exist, so a failure here means it was reaped too.
  EXPECT_NE(::kill(static_cast<pid_t>(runs[0].pid), 0), 0);  // killed and reaped
}

TEST(AdbRunner, FailedCommandsThroughTextAndDeviceForms) {
  FakeAdb fake;
  fake.devices(kSerial + " device\n");
  fake.rules(R"([
    {"contains": "offline-case", "stderr": "  error: device offline\n", "exit": 1},
    {"contains": "empty-case", "exit": 1},
    {"contains": "warning-case", "stdout": "fine", "stderr": "warning: something\n", "exit": 0}
  ])");
  // The device form classifies the failure, so the caller sees a state rather than an exit code.
  auto device = await(adb_device_command(fake.client(), kSerial, {"offline-case"}, AdbDuration::seconds(8)));
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), "device emulator-5554 is offline");

  // The text form has no serial, so the same stderr stays a command failure, trimmed at both ends.
  auto text = await(run_adb_text(command(fake, {"offline-case"})));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "ADB command failed (1): error: device offline");

  auto empty = await(run_adb_text(command(fake, {"empty-case"})));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "ADB command failed (1): ");

  // Stderr output alone is not a failure: with exit code 0 the text form returns stdout and drops
  // the warning.
  auto warning = await(run_adb_text(command(fake, {"warning-case"})));
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning, "fine");

  // Here a nonzero exit is a normal result. The caller gets the code and the untrimmed stderr and
  // has to check them itself.
  auto output = await(adb_device_output(fake.client(), kSerial, {"offline-case"}, AdbDuration::seconds(8)));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 1);
  EXPECT_EQ(output->stderr_text, "  error: device offline\n");
}

// Lines of "[PERF] operation=adb.command" in `text`, each from " item_count=" on.
std::vector<std::string> adb_perf_counts(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = text.find("[PERF] operation=adb.command duration_ms=", pos)) != std::string::npos) {
    const auto end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    // Cuts off the duration, which differs from run to run. A matching line without the item_count
    // field would make substr throw, since find then returns npos.
    out.push_back(line.substr(line.find(" item_count=")));
    // If the last line has no newline, end is npos and the next search finds nothing, which ends
    // the loop.
    pos = end;
  }
  return out;
}

TEST(AdbRunner, PerfLineCountsBothStreamsAndHasNoSizeOnTimeout) {
  FakeAdb fake;
  // The sizes add up both streams: "abc" and "de" give 5. The flood is reported with the byte that
  // broke the limit, 1048577. A timed-out run has no size and prints a dash.
  fake.rules(R"([{"argv": ["both"], "stdout": "abc", "stderr": "de", "exit": 4},
                 {"argv": ["flood"], "flood_stdout": 1048577, "exit": 0},
                 {"argv": ["hang"], "sleep": 30, "exit": 0}])");
  ::setenv("VESSAMOND_PERF", "1", 1);
  ::testing::internal::CaptureStderr();
  // The runs are awaited one after another, so the lines come out in this order.
  auto both = await(run_adb_process(command(fake, {"both"}, kRoomy)));
  auto flood = await(run_adb_process(command(fake, {"flood"}, kRoomy)));
  auto hang = await(run_adb_process(command(fake, {"hang"}, AdbDuration::millis(300))));
  const std::string perf = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VESSAMOND_PERF");
  // The assertions wait until the capture has ended and the variable is unset. An ASSERT that
  // returned earlier would leave both in place for later tests.
  ASSERT_TRUE(both);
  EXPECT_EQ(both->exit_code, 4);
  EXPECT_FALSE(flood);
  EXPECT_FALSE(hang);
  EXPECT_EQ(adb_perf_counts(perf),
            (std::vector<std::string>{" item_count=- payload_size=5", " item_count=- payload_size=1048577",
                                      " item_count=- payload_size=-"}))
      << perf;

  ::testing::internal::CaptureStderr();
  // With the variable unset no line is written. The child's own "de" must not show up either,
  // because its stderr is collected and not passed through.
  ASSERT_TRUE(await(run_adb_process(command(fake, {"both"}, kRoomy))));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(AdbRunner, InvalidUtf8IsReplaced) {
  FakeAdb fake;
  // The fake writes its rule texts with surrogateescape, so \udcff becomes the raw byte 0xFF.
  fake.rules(R"([{"argv": ["bad"], "stdout": "a\udcffb", "exit": 0}])");
  auto text = await(run_adb_text(command(fake, {"bad"})));
  ASSERT_TRUE(text) << text.error().message();
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is
  // split because b is a hex digit and would otherwise be read as part of the \xBD escape.
  EXPECT_EQ(*text,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(AdbRunner, SpawnFailure) {
  // Skips the client, whose creation would already refuse a missing file, so the system's own
  // reason for the failed start reaches the message.
  auto r = await(run_adb_text(AdbCommand{"/nonexistent/platform-tools/adb", {"version"}, AdbDuration::seconds(8)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to start ADB: No such file or directory");
}

TEST(AdbRunner, TwentyConcurrentRunsWithOneSlowChild) {
  FakeAdb fake;
  fake.rules(R"([{"argv": ["slow"], "sleep": 10, "stdout": "slow", "exit": 0},
                 {"argv": ["fast"], "stdout": "fast", "exit": 0}])");
  boost::asio::io_context io;
  using Timed = std::pair<std::expected<std::string, AdbError>, std::chrono::steady_clock::duration>;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<Timed>> futures;
  for (int i = 0; i < 20; ++i) {
    // The lambda captures nothing and takes its data as parameters, which are moved or copied into
    // the coroutine. The lambda object is gone before the coroutine runs, so a capture would
    // dangle.
    futures.push_back(boost::asio::co_spawn(
        io,
        [](AdbCommand c, std::chrono::steady_clock::time_point t0) -> boost::asio::awaitable<Timed> {
          auto r = co_await run_adb_text(std::move(c));
          co_return Timed{std::move(r), std::chrono::steady_clock::now() - t0};
        }(command(fake, {i == 0 ? "slow" : "fast"}, kRoomy), start),
        boost::asio::use_future));
  }
  std::vector<std::thread> pool;
  // The coroutines are queued before the threads start, because run() returns as soon as there is
  // no work left.
  for (int i = 0; i < 4; ++i) pool.emplace_back([&io] { io.run(); });
  for (auto& t : pool) t.join();
  std::vector<Timed> done;
  // Results are collected in launch order, so index 0 is the slow run. get() also rethrows an
  // exception that left a coroutine.
  for (auto& f : futures) done.push_back(f.get());
  ASSERT_TRUE(done[0].first) << done[0].first.error().message();
  EXPECT_EQ(*done[0].first, "slow");
  EXPECT_GE(done[0].second, 10s);
  // The slow child sleeps 10 s from its own start: every fast run ends before it does.
  for (int i = 1; i < 20; ++i) {
    const auto& [r, elapsed] = done[static_cast<std::size_t>(i)];
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "fast");
    EXPECT_LT(elapsed, done[0].second) << "run " << i << " waited for the slow child";
  }
}

}  // namespace
}  // namespace vessamond::adb
