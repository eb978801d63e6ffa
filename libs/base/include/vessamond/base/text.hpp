#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vessamond {

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. Not U+200B nor U+FEFF.
bool is_white_space(char32_t c) noexcept;

// False for control, format, surrogate, private-use and unassigned code points, line and
// paragraph separators, space separators other than U+0020, and non-spacing and enclosing
// marks; true for everything else.
bool is_printable(char32_t c) noexcept;

// UTF-8 text as an error message quotes it: `"` and `\` get a backslash; tab, CR, LF and NUL
// become \t \r \n \0; other unprintable characters become \u{hex} (lower case). Bytes that
// are not valid UTF-8 are kept as they are.
std::string escape_for_message(std::string_view text);

// Trimming of UTF-8 text; bytes that are not valid UTF-8 are kept as content.
std::string_view trim_white_space_start(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;
std::string_view trim_white_space(std::string_view text) noexcept;

// True when nothing is left after trimming.
bool is_blank(std::string_view text) noexcept;

// The non-empty pieces between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// ASCII-only case mapping; other bytes are unchanged.
char ascii_lower(char c) noexcept;
char ascii_upper(char c) noexcept;
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// The value of an ASCII hex digit (either case), -1 for any other byte.
int hex_value(char c) noexcept;

// The first `limit` code points of the text with its white-space runs collapsed to one space
// and trimmed, "…" appended when more remained. An invalid UTF-8 sequence counts as one.
std::string collapse_and_shorten(std::string_view text, std::size_t limit);

// The system's text for an errno value.
std::string os_text(int err);

}  // namespace vessamond
