/*
 * Reads a date-time text at fixed positions into its calendar fields and the matching UTC instant.
 * One pass checks the 19-character date and time, then an optional fraction, then a mandatory
 * zone, and gives up at the first mismatch. The calendar and clock ranges are checked last.
 */
#include "rfc3339.hpp"

#include <cstddef>

namespace vessamond::archive::detail {

namespace {

// On failure `out` keeps its old value. Signs and blanks are refused.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::optional<DateTime> parse_rfc3339(std::string_view text) {
  DateTime t{};
  // The size check covers indexes up to 18, so the direct indexing of the fixed part stays in
  // bounds.
  if (!digits(text, 0, 4, t.year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, t.month) ||
      text[7] != '-' || !digits(text, 8, 2, t.day))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!digits(text, 11, 2, t.hour) || text[13] != ':' || !digits(text, 14, 2, t.minute) || text[16] != ':' ||
      !digits(text, 17, 2, t.second))
    return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    long long nanos = 0;
    int scale = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates to nanoseconds.
      if (scale < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Pads to nine digits: ".25" gives 25 at scale 2, then 250000000.
    for (; scale < 9; ++scale) nanos *= 10;
    fraction = std::chrono::nanoseconds(nanos);
  }
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    t.offset_minutes = 0;
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh = 0;
    int om = 0;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // "-05:30" gives -(5 * 60 + 30) = -330.
    t.offset_minutes = (text[pos] == '-' ? -1 : 1) * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{year(t.year), month(static_cast<unsigned>(t.month)), day(static_cast<unsigned>(t.day))};
  // A leap second (60) is accepted as RFC 3339 allows it.
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
  // An eastern offset is subtracted: 08:00:00+08:00 is 00:00:00 UTC. Second 60 rolls into the next
  // minute.
  t.instant =
      sys_days(date) + hours(t.hour) + minutes(t.minute) + seconds(t.second) + fraction - minutes(t.offset_minutes);
  return t;
}

}  // namespace vessamond::archive::detail
