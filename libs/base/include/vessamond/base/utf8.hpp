#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vessamond {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;  // bytes consumed
};

// Decodes the code point that starts at `pos`. Returns nothing for an invalid sequence
// (overlong forms, surrogates, values above U+10FFFF, truncation) or when pos is at the end.
std::optional<DecodedCodePoint> decode_utf8(std::string_view text, std::size_t pos = 0) noexcept;

// Length in bytes of the maximal invalid subpart that starts at `pos` (at least 1), the unit
// that lossy decoding replaces with one U+FFFD. Only meaningful where decode_utf8 fails.
std::size_t utf8_invalid_length(std::string_view text, std::size_t pos) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

// Replaces each maximal invalid subpart with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(char32_t code_point);

}  // namespace vessamond
