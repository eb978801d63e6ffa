#include "vessamond/base/time.hpp"

#include <string_view>

namespace vessamond {

namespace {

// `value` (not negative) in `width` digits, zero-padded; returns the end.
char* put_digits(char* at, long long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

}  // namespace

// By hand: snprintf showed in the cost of every operation result, which carries two of these.
// The clock's nanoseconds span the years 1677 to 2262: four digits always.
std::string format_rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(time.time_since_epoch());
  const auto day = floor<days>(ns_total);
  const year_month_day ymd{sys_days{day}};
  const auto in_day = ns_total - day;
  const auto secs = duration_cast<seconds>(in_day);
  long long fraction = (in_day - secs).count();
  const long long s = secs.count();

  char buf[40];
  char* at = put_digits(buf, static_cast<int>(ymd.year()), 4);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(ymd.month()), 2);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(ymd.day()), 2);
  *at++ = 'T';
  at = put_digits(at, s / 3600, 2);
  *at++ = ':';
  at = put_digits(at, s / 60 % 60, 2);
  *at++ = ':';
  at = put_digits(at, s % 60, 2);
  if (fraction != 0) {
    int digits = 9;
    for (; fraction % 1000 == 0; digits -= 3) fraction /= 1000;
    *at++ = '.';
    at = put_digits(at, fraction, digits);
  }
  for (const char c : std::string_view("+00:00")) *at++ = c;
  return std::string(buf, at);
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace vessamond
