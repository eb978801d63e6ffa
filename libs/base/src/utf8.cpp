#include "vessamond/base/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace vessamond {
namespace {

struct Scan {
  bool valid;
  std::size_t length;  // whole sequence when valid, else the maximal invalid subpart
  char32_t code_point;
};

// Walks one sequence by the table of well-formed UTF-8 byte sequences.
Scan scan(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {true, 1, b0};

  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {false, 1, 0};
  }

  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= text.size()) return {false, i, 0};
    const unsigned char b = byte(i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {false, i, 0};
    cp = cp << 6 | (b & 0x3F);
  }
  return {true, need + 1, cp};
}

}  // namespace

std::optional<DecodedCodePoint> decode_utf8(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return std::nullopt;
  const Scan s = scan(text, pos);
  if (!s.valid) return std::nullopt;
  return DecodedCodePoint{s.code_point, s.length};
}

std::size_t utf8_invalid_length(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return 1;
  const Scan s = scan(text, pos);
  return s.valid ? 0 : s.length;
}

namespace {

// The table of well-formed byte sequences as a state machine whose rows are packed into one
// word per byte: each state is a bit offset, and the next state is the six bits at that offset
// of the byte's word. One shift a byte, no branches on the text.
enum Utf8State : unsigned {
  kAccept = 0,
  kReject = 6,
  kNeed1 = 12,    // one continuation byte left
  kNeed2 = 18,    // two left
  kNeed3 = 24,    // three left
  kAfterE0 = 30,  // next A0..BF
  kAfterED = 36,  // next 80..9F (no surrogates)
  kAfterF0 = 42,  // next 90..BF
  kAfterF4 = 48,  // next 80..8F (at most U+10FFFF)
};

constexpr std::uint64_t next_states(unsigned byte) {
  const auto to = [](unsigned from, unsigned next) { return std::uint64_t{next} << from; };
  // Every state rejects unless set below; the reject state stays there.
  std::uint64_t row = 0;
  for (unsigned state = kAccept; state <= kAfterF4; state += 6) row |= to(state, kReject);
  const auto set = [&](unsigned from, unsigned next) { row = (row & ~to(from, 63)) | to(from, next); };
  const bool cont = byte >= 0x80 && byte <= 0xBF;
  if (byte < 0x80) set(kAccept, kAccept);
  if (byte >= 0xC2 && byte <= 0xDF) set(kAccept, kNeed1);
  if (byte == 0xE0) set(kAccept, kAfterE0);
  if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) set(kAccept, kNeed2);
  if (byte == 0xED) set(kAccept, kAfterED);
  if (byte == 0xF0) set(kAccept, kAfterF0);
  if (byte >= 0xF1 && byte <= 0xF3) set(kAccept, kNeed3);
  if (byte == 0xF4) set(kAccept, kAfterF4);
  if (cont) {
    set(kNeed1, kAccept);
    set(kNeed2, kNeed1);
    set(kNeed3, kNeed2);
  }
  if (byte >= 0xA0 && byte <= 0xBF) set(kAfterE0, kNeed1);
  if (byte >= 0x80 && byte <= 0x9F) set(kAfterED, kNeed1);
  if (byte >= 0x90 && byte <= 0xBF) set(kAfterF0, kNeed2);
  if (byte >= 0x80 && byte <= 0x8F) set(kAfterF4, kNeed2);
  return row;
}

constexpr auto kNextStates = [] {
  std::array<std::uint64_t, 256> rows{};
  for (unsigned b = 0; b < 256; ++b) rows[b] = next_states(b);
  return rows;
}();

bool ascii_block(const char* at) noexcept {
  std::uint64_t w[2];
  std::memcpy(w, at, 16);
  return ((w[0] | w[1]) & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint64_t state = kAccept;
  std::size_t pos = 0;
  while (size - pos >= 16) {
    // ASCII between sequences is skipped sixteen bytes at a time.
    if ((state & 63) == kAccept && ascii_block(text.data() + pos)) {
      pos += 16;
      continue;
    }
    for (std::size_t end = pos + 16; pos < end; ++pos) state = kNextStates[bytes[pos]] >> (state & 63);
    if ((state & 63) == kReject) return false;
  }
  for (; pos < size; ++pos) state = kNextStates[bytes[pos]] >> (state & 63);
  return (state & 63) == kAccept;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Scan s = scan(bytes, pos);
    if (s.valid) {
      out.append(bytes.substr(pos, s.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    pos += s.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

}  // namespace vessamond
