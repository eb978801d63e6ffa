#include "vessamond/base/time.hpp"

#include <cstdio>

namespace vessamond {

std::string format_rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(time.time_since_epoch());
  const auto day = floor<days>(ns_total);
  const year_month_day ymd{sys_days{day}};
  const auto in_day = ns_total - day;
  const auto secs = duration_cast<seconds>(in_day);
  const long long fraction = (in_day - secs).count();
  const long long s = secs.count();

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), s / 3600, s / 60 % 60,
                        s % 60);
  std::string out(buf, static_cast<std::size_t>(n));
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", fraction / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", fraction);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace vessamond
