#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vessamond {

inline constexpr const char* kPerfEnvVar = "VESSAMOND_PERF";

// Whether the perf trace is on now: VESSAMOND_PERF is "1" or "true" in any ASCII case.
// Read again on every call.
bool perf_enabled();

// True for exactly the switch values that turn the trace on.
bool perf_switch_value_on(std::string_view value) noexcept;

struct PerfSpan {
  std::string_view label;  // a fixed text that outlives the span
  std::optional<std::chrono::steady_clock::time_point> start;
};

// Takes the start time only when the trace is on.
PerfSpan perf_span_start(std::string_view label);

// Writes the line when the span has a start and the trace is still on.
void perf_span_finish(const PerfSpan& span, std::optional<std::uint64_t> item_count,
                      std::optional<std::uint64_t> payload_size);

// Writes one "[PERF] ..." line to standard error in one write when the trace is on.
void print_perf_line(std::string_view label, std::chrono::nanoseconds elapsed, std::optional<std::uint64_t> item_count,
                     std::optional<std::uint64_t> payload_size);

// The line print_perf_line writes, line feed included.
std::string format_perf_line(std::string_view label, std::chrono::nanoseconds elapsed,
                             std::optional<std::uint64_t> item_count, std::optional<std::uint64_t> payload_size);

}  // namespace vessamond
