/*
 * Checks the exact RFC 3339 text for fixed times, and only the shape of the text for the current
 * time, which cannot be known beforehand.
 */
#include "vessamond/base/time.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vessamond {
namespace {

using namespace std::chrono;

// The fraction takes whole groups of three digits: 120ms keeps its zero as .120, 1500us needs six
// digits as .001500, and zero writes no fraction at all.
TEST(FormatRfc3339, WritesTheFewestFractionDigitsOf3_6_9) {
  const sys_time<nanoseconds> base = sys_days{year{2024} / February / 29} + 23h + 59min + 59s;
  const struct {
    nanoseconds fraction;
    const char* expected;
  } cases[] = {
      {0ns, "2024-02-29T23:59:59+00:00"},
      {500ms, "2024-02-29T23:59:59.500+00:00"},
      {1ms, "2024-02-29T23:59:59.001+00:00"},
      {120ms, "2024-02-29T23:59:59.120+00:00"},
      {1500us, "2024-02-29T23:59:59.001500+00:00"},
      {1us, "2024-02-29T23:59:59.000001+00:00"},
      {1ns, "2024-02-29T23:59:59.000000001+00:00"},
      {123456789ns, "2024-02-29T23:59:59.123456789+00:00"},
      {999999990ns, "2024-02-29T23:59:59.999999990+00:00"},
  };
  for (const auto& c : cases) {
    // The nanosecond cases need a system_clock that ticks in nanoseconds; a coarser one would lose
    // the 1ns here.
    const auto tp = time_point_cast<system_clock::duration>(base + c.fraction);
    EXPECT_EQ(format_rfc3339(tp), c.expected);
  }
}

TEST(FormatRfc3339, HandlesEpochAndTimesBeforeIt) {
  EXPECT_EQ(format_rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  // Seconds have to be rounded down, not towards zero: -1ns is second -1 plus 999999999ns.
  EXPECT_EQ(format_rfc3339(system_clock::time_point{} - 1ns), "1969-12-31T23:59:59.999999999+00:00");
  EXPECT_EQ(format_rfc3339(system_clock::time_point{} + 86399s), "1970-01-01T23:59:59+00:00");
  // The ends of the clock's range: the year keeps four digits.
  EXPECT_EQ(format_rfc3339(system_clock::time_point::min()), "1677-09-21T00:12:43.145224192+00:00");
  // The largest count is 9223372036854775807ns, which is where the fraction .854775807 comes from.
  EXPECT_EQ(format_rfc3339(system_clock::time_point::max()), "2262-04-11T23:47:16.854775807+00:00");
}

TEST(NowRfc3339, HasTheUtcForm) {
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  const std::string now = now_rfc3339();
  EXPECT_TRUE(std::regex_match(now, form)) << now;
  // Four-digit years compare as text in the same order as numbers. The machine's clock has to be
  // set to 2024 or later.
  EXPECT_GE(now.substr(0, 4), "2024");
}

}  // namespace
}  // namespace vessamond
