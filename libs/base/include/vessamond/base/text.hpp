#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vessamond {

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. Not U+200B nor U+FEFF.
bool is_white_space(char32_t c) noexcept;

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

}  // namespace vessamond
