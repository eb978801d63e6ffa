/*
 * Checks the performance log: which values of the environment switch turn it on, the exact text of
 * a line, and when a line or a timed span reaches standard error. Tests that change the switch
 * share a fixture that puts the caller's value back, since the environment belongs to the whole
 * process. Output is checked by pointing descriptor 2 at a temporary file while a callback runs,
 * then comparing the bytes.
 */
#include "vessamond/base/perf.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vessamond {
namespace {

using namespace std::chrono_literals;

// Sets or clears VESSAMOND_PERF for one test and restores it afterwards.
class PerfEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable leaves saved_ empty, which differs from a variable set to "", so TearDown
    // knows whether to restore or unset.
    if (const char* v = std::getenv(kPerfEnvVar)) saved_ = v;
  }
  void TearDown() override {
    if (saved_)
      ::setenv(kPerfEnvVar, saved_->c_str(), 1);
    else
      ::unsetenv(kPerfEnvVar);
  }
  static void set(const char* value) {
    if (value)
      ::setenv(kPerfEnvVar, value, 1);
    else
      ::unsetenv(kPerfEnvVar);
  }
  std::optional<std::string> saved_;
};

// Captures what is written to file descriptor 2 while `fn` runs.
template <class Fn>
std::string capture_stderr(Fn fn) {
  std::FILE* tmp = std::tmpfile();
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(tmp), STDERR_FILENO);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string out;
  // The duplicated descriptor shares its file offset with tmp, so after fn has written, the offset
  // stands at the end; without the rewind the read would find nothing.
  std::rewind(tmp);
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

TEST_F(PerfEnv, SwitchIsOneOrTrueInAnyAsciiCase) {
  for (const char* on : {"1", "true", "TRUE", "True", "tRuE"}) {
    set(on);
    EXPECT_TRUE(perf_enabled()) << on;
  }
  for (const char* off :
       {"0", "yes", "on", "", "11", "true ", " true", "1 ", " 1", "truee", "t", "01", "\xC5\xA3rue"}) {
    set(off);
    EXPECT_FALSE(perf_enabled()) << '"' << off << '"';
  }
  set(nullptr);
  EXPECT_FALSE(perf_enabled());
}

TEST(PerfLine, FormatsDurationWithThreeDecimalsAndDashesForAbsentCounts) {
  EXPECT_EQ(format_perf_line("db.list_cases", 1500us, 3, std::nullopt),
            "[PERF] operation=db.list_cases duration_ms=1.500 item_count=3 payload_size=-\n");
  // 2 s plus 250 us is 2000.250 ms; the payload is the largest 64-bit unsigned value and must
  // print in full.
  EXPECT_EQ(format_perf_line("adb.command", 2s + 250us, std::nullopt, 18446744073709551615ull),
            "[PERF] operation=adb.command duration_ms=2000.250 item_count=- "
            "payload_size=18446744073709551615\n");
  EXPECT_EQ(format_perf_line("x", 0ns, std::nullopt, std::nullopt),
            "[PERF] operation=x duration_ms=0.000 item_count=- payload_size=-\n");
  EXPECT_EQ(format_perf_line("x", 1ns, 0, 0), "[PERF] operation=x duration_ms=0.000 item_count=0 payload_size=0\n");
  // 999999 ns is 0.999999 ms, so the expected 1.000 requires rounding, not truncation. The 1 ns
  // case above rounds down to 0.000.
  EXPECT_EQ(format_perf_line("x", 999999ns, 1, 1),
            "[PERF] operation=x duration_ms=1.000 item_count=1 payload_size=1\n");
}

TEST_F(PerfEnv, PrintTestsTheSwitchOnEveryCall) {
  set("1");
  const std::string on = capture_stderr([] { print_perf_line("app.bootstrap", 1500us, 42, std::nullopt); });
  EXPECT_EQ(on, "[PERF] operation=app.bootstrap duration_ms=1.500 item_count=42 payload_size=-\n");
  set("0");
  EXPECT_EQ(capture_stderr([] { print_perf_line("app.bootstrap", 1ms, 1, 1); }), "");
}

TEST_F(PerfEnv, SpanWritesOnlyWhenOnAtStartAndFinish) {
  set(nullptr);
  PerfSpan off_at_start = perf_span_start("db.list_cases");
  EXPECT_FALSE(off_at_start.start.has_value());
  set("true");
  // The span holds no start time, so turning the switch on later cannot make it write.
  EXPECT_EQ(capture_stderr([&] { perf_span_finish(off_at_start, 1, std::nullopt); }), "");

  PerfSpan on_at_start = perf_span_start("db.list_cases");
  ASSERT_TRUE(on_at_start.start.has_value());
  set("no");
  EXPECT_EQ(capture_stderr([&] { perf_span_finish(on_at_start, 1, std::nullopt); }), "");

  set("TRUE");
  PerfSpan span = perf_span_start("db.list_scenarios");
  std::this_thread::sleep_for(2ms);
  const std::string line = capture_stderr([&] { perf_span_finish(span, 7, std::nullopt); });
  ASSERT_TRUE(line.starts_with("[PERF] operation=db.list_scenarios duration_ms=")) << line;
  EXPECT_TRUE(line.ends_with(" item_count=7 payload_size=-\n")) << line;
  // 12 is the length of "duration_ms="; strtod stops at the space before item_count.
  const double ms = std::strtod(line.c_str() + line.find("duration_ms=") + 12, nullptr);
  EXPECT_GE(ms, 2.0);
}

}  // namespace
}  // namespace vessamond
