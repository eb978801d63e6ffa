/*
 * Text helpers that work on UTF-8 without needing it to be valid: trimming, splitting, escaping,
 * shortening, and case and hex handling for ASCII. The white-space functions decode one character
 * at a time and share is_white_space, so trimming and splitting agree on what separates words.
 * Bytes that do not decode count as ordinary text and are kept. Trimming and splitting return
 * views into the caller's text, which must outlive them.
 */
#include "vessamond/base/text.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "vessamond/base/utf8.hpp"

namespace vessamond {
namespace {

// Length of the white-space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
  // A character is at most 4 bytes: step back over continuation bytes to its lead byte.
  std::size_t start = end;
  for (std::size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  // The character must end exactly at `end`. U+3000 (E3 80 80) steps back three bytes and decodes
  // to length 3, a match; a space followed by a stray 0x80 decodes to length 1, falls short of
  // `end` and gives 0.
  const auto d = decode_utf8(text, start);
  if (d && start + d->length == end && is_white_space(d->code_point)) return d->length;
  return 0;
}

// Length of the white-space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
  const auto d = decode_utf8(text, pos);
  return d && is_white_space(d->code_point) ? d->length : 0;
}

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The ranges must be ascending and must not overlap, as is_printable searches them by halves.
constexpr CodePointRange kUnprintable[] = {
#include "unicode_printable_table.inc"
};

}  // namespace

bool is_printable(char32_t c) noexcept {
  // The first range whose end is not below c is the only one that can hold it.
  const auto it = std::lower_bound(std::begin(kUnprintable), std::end(kUnprintable), c,
                                   [](const CodePointRange& r, char32_t v) { return r.last < v; });
  return it == std::end(kUnprintable) || c < it->first;
}

std::string escape_for_message(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto d = decode_utf8(text, pos);
    if (!d) {
      // A byte that does not decode is copied as it is, so the result can still hold invalid
      // UTF-8.
      out.push_back(text[pos++]);
      continue;
    }
    const char32_t c = d->code_point;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_printable(c)) {
          out.append(text, pos, d->length);
        } else {
          char buf[16];
          const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out.append(buf, static_cast<std::size_t>(n));
        }
    }
    pos += d->length;
  }
  return out;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space_start(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = white_space_at(text, pos);
    if (n == 0) break;
    pos += n;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) noexcept {
  return trim_white_space_end(trim_white_space_start(text));
}

bool is_blank(std::string_view text) noexcept { return trim_white_space_start(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = 0;
  while (pos < text.size()) {
    const std::size_t n = white_space_at(text, pos);
    if (n == 0) {
      const auto d = decode_utf8(text, pos);
      pos += d ? d->length : 1;
      continue;
    }
    // A run of spaces yields no empty pieces. For "a  b", the first space pushes "a" and sets
    // piece_start to 2; the second finds pos equal to piece_start and pushes nothing; "b" is
    // pushed after the loop.
    if (pos > piece_start) pieces.push_back(text.substr(piece_start, pos - piece_start));
    pos += n;
    piece_start = pos;
  }
  if (pos > piece_start) pieces.push_back(text.substr(piece_start, pos - piece_start));
  return pieces;
}

// Independent of the locale. Bytes of multi-byte characters lie outside A to Z and pass unchanged,
// so folding a UTF-8 string keeps it valid and the same length.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `limit` counts code points, not bytes, and the added ellipsis is not part of it. "a  b c" with a
// limit of 3 collapses to "a b c" and becomes "a b…"; with a limit of 5 it comes back whole. A
// limit of 0 leaves just the ellipsis, or nothing for blank text.
std::string collapse_and_shorten(std::string_view text, std::size_t limit) {
  std::string collapsed;
  for (std::string_view piece : split_white_space(text)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += piece;
  }
  std::size_t pos = 0;
  for (std::size_t count = 0; count < limit && pos < collapsed.size(); ++count) {
    auto decoded = decode_utf8(collapsed, pos);
    // An invalid sequence uses up one of the limit, and the cut falls after whole characters.
    pos += decoded ? decoded->length : utf8_invalid_length(collapsed, pos);
  }
  if (pos >= collapsed.size()) return collapsed;
  collapsed.resize(pos);
  return collapsed + "…";
}

std::string os_text(int err) { return std::generic_category().message(err); }

}  // namespace vessamond
