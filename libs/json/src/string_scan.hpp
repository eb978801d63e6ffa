#pragma once

// Word-at-a-time scan over the bytes of a JSON string that need no special treatment: all
// but the quote, the backslash and the control bytes below 0x20.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vessamond::json::detail {

constexpr bool is_string_special(unsigned char c) noexcept { return c == '"' || c == '\\' || c < 0x20; }

// High bit set in the lowest special byte of the word; bytes above it may be flagged wrongly,
// which a lowest-bit count never looks at.
inline std::uint64_t special_bytes(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w)) & kHigh;
}

// The index of the first special byte at or after `i`, or `size`.
inline std::size_t skip_plain_string_bytes(const char* data, std::size_t i, std::size_t size) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t w;
    while (size - i >= 8) {
      std::memcpy(&w, data + i, 8);
      if (const std::uint64_t hit = special_bytes(w); hit != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
      }
      i += 8;
    }
    // The tail of a longer text: the last eight bytes, shifted so that the bytes before `i`
    // drop out and plain bytes fill the top.
    if (const std::size_t rest = size - i; rest > 0 && size >= 8) {
      std::memcpy(&w, data + size - 8, 8);
      const unsigned shift = static_cast<unsigned>(8 - rest) * 8;
      w = (w >> shift) | ((0x6161616161616161ULL >> (64 - shift)) << (64 - shift));
      const std::uint64_t hit = special_bytes(w);
      return hit == 0 ? size : i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
    }
  }
  while (i < size && !is_string_special(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// Appends `n` bytes that `fill` writes from the pointer it is given, without first zeroing
// them; the capacity at least doubles when it grows.
template <class Fill>
inline void append_room(std::string& out, std::size_t n, Fill&& fill) {
  const std::size_t at = out.size();
  if (out.capacity() - at < n) out.reserve(std::max(at + n, 2 * out.capacity()));
  out.resize_and_overwrite(at + n, [&](char* p, std::size_t size) noexcept {
    fill(p + at);
    return size;
  });
}

}  // namespace vessamond::json::detail
