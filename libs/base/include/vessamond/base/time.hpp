#pragma once

#include <chrono>
#include <string>

namespace vessamond {

// RFC 3339 in UTC with the offset "+00:00". The fraction of a second is left out when zero,
// otherwise written with 3, 6 or 9 digits, the fewest that hold it exactly.
std::string format_rfc3339(std::chrono::system_clock::time_point time);

// The current time in the form of format_rfc3339.
std::string now_rfc3339();

}  // namespace vessamond
