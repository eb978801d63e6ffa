/*
 * Times operations and writes a line for each to standard error while an environment switch is on.
 * A span started with the switch off holds no start time, so finishing it does nothing. Printing
 * checks the switch again, so turning it off during a span silences that span too. Formatting is
 * separate and does not depend on the switch.
 */
#include "vessamond/base/perf.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "vessamond/base/text.hpp"

namespace vessamond {
namespace {

void append_count(std::string& out, std::optional<std::uint64_t> value) {
  if (!value) {
    // A dash marks a count that was not given, as distinct from 0.
    out.push_back('-');
    return;
  }
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, *value);
  out.append(buf, r.ptr);
}

}  // namespace

bool perf_switch_value_on(std::string_view value) noexcept {
  return value == "1" || equals_ignore_ascii_case(value, "true");
}

bool perf_enabled() {
  // Read on every call so the environment decides at each moment.
  const char* value = std::getenv(kPerfEnvVar);
  return value != nullptr && perf_switch_value_on(value);
}

PerfSpan perf_span_start(std::string_view label) {
  PerfSpan span{label, std::nullopt};
  // The steady clock does not jump when the system time is set, so the difference stays a true
  // duration.
  if (perf_enabled()) span.start = std::chrono::steady_clock::now();
  return span;
}

void perf_span_finish(const PerfSpan& span, std::optional<std::uint64_t> item_count,
                      std::optional<std::uint64_t> payload_size) {
  if (!span.start) return;
  const auto elapsed = std::chrono::steady_clock::now() - *span.start;
  print_perf_line(span.label, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), item_count, payload_size);
}

std::string format_perf_line(std::string_view label, std::chrono::nanoseconds elapsed,
                             std::optional<std::uint64_t> item_count, std::optional<std::uint64_t> payload_size) {
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds::zero();
  const long long whole_seconds = elapsed.count() / 1'000'000'000;
  const long long nanos = elapsed.count() % 1'000'000'000;
  // For 1'234'567'890 ns the parts are 1 and 234'567'890, giving 1234.56789 and, with three
  // decimals, "1234.568".
  const double millis = (static_cast<double>(whole_seconds) + static_cast<double>(nanos) / 1'000'000'000.0) * 1000.0;

  std::string out = "[PERF] operation=";
  out.append(label);
  out += " duration_ms=";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, millis, std::chars_format::fixed, 3);
  out.append(buf, r.ptr);
  out += " item_count=";
  append_count(out, item_count);
  out += " payload_size=";
  append_count(out, payload_size);
  out.push_back('\n');
  return out;
}

void print_perf_line(std::string_view label, std::chrono::nanoseconds elapsed, std::optional<std::uint64_t> item_count,
                     std::optional<std::uint64_t> payload_size) {
  if (!perf_enabled()) return;
  const std::string line = format_perf_line(label, elapsed, item_count, payload_size);
  // One write so lines from several threads never interleave.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A line that cannot be written is given up, and the caller is not told.
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vessamond
