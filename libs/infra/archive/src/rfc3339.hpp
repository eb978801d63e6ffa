#pragma once

// Reading of RFC 3339 date-times as stored in records.

#include <chrono>
#include <optional>
#include <string_view>

namespace vessamond::archive::detail {

struct DateTime {
  int year, month, day, hour, minute, second;
  int offset_minutes;  // east of UTC
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
};

// "YYYY-MM-DD[T|t| ]HH:MM:SS[.fraction](Z|z|±HH:MM)"; none for anything else.
std::optional<DateTime> parse_rfc3339(std::string_view text);

}  // namespace vessamond::archive::detail
