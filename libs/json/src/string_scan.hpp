#pragma once

// Word-at-a-time scan over the bytes of a JSON string that need no special treatment: all
// but the quote, the backslash and the control bytes below 0x20.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vessamond::json::detail {

constexpr bool is_string_special(unsigned char c) noexcept { return c == '"' || c == '\\' || c < 0x20; }

// The index of the first special byte at or after `i`, or `size`.
inline std::size_t skip_plain_string_bytes(const char* data, std::size_t i, std::size_t size) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (size - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      // High bit set in the lowest byte that is zero after the xor (or below 0x20); bytes
      // above it may be flagged wrongly, which the lowest-bit count below never looks at.
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t backslash = w ^ (kOnes * '\\');
      const std::uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                    ((w - kOnes * 0x20) & ~w);
      if (const std::uint64_t hit = special & kHigh; hit != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
      }
      i += 8;
    }
  }
  while (i < size && !is_string_special(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

}  // namespace vessamond::json::detail
