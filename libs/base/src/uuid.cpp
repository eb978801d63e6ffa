/*
 * Turns 128-bit identifiers into text and back, and makes new ones from random bytes or from a
 * SHA-256 digest. Parsing takes two passes: a strict one that accepts by exact length and form,
 * and, only after a refusal, a slower one that works out the message. That second pass assumes the
 * first has already refused the text and doesn't look for success. Both makers overwrite the
 * version and variant bits last, so neither raw source shows through there.
 */
#include "vessamond/base/uuid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "vessamond/base/random.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"

namespace vessamond {
namespace {

// 32 hex digits, optionally with hyphens after the 8th, 12th, 16th and 20th digit.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
  // The caller must pass exactly 32 characters, or 36 when hyphenated: nothing here checks bounds
  // or leftover text.
  Uuid id;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // `i` counts bytes of two digits each, so byte 4 follows digit 8.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (s[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = hex_value(s[pos]);
    int lo = hex_value(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return id;
}

constexpr std::string_view kUrnPrefix = "urn:uuid:";

std::optional<Uuid> try_parse(std::string_view text) {
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  // 38 is 36 plus two braces, and 45 below is the 9-character prefix plus 36. Neither wrapper is
  // accepted around 32 bare digits.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_digits(text.substr(1, 36), true);
  if (text.size() == 45 && text.starts_with(kUrnPrefix)) return parse_digits(text.substr(9), true);
  return std::nullopt;
}

std::string invalid_length(std::size_t n) { return "invalid length: found " + std::to_string(n); }

std::string invalid_group_count(std::size_t groups) {
  return "invalid group count: expected 5, found " + std::to_string(groups);
}

// The description of why `text` is in no accepted form.
std::string describe_failure(std::string_view text) {
  if (text.empty() || text.size() > 45) return invalid_length(text.size());

  std::string_view body = text;
  // Keeps reported positions relative to the whole text: a bad first character inside braces is at
  // 1, not 0.
  std::size_t offset = 0;
  bool plain = true;
  if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    plain = false;
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
    plain = false;
  }

  std::size_t hyphens = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '-') {
      ++hyphens;
    } else if (hex_value(c) < 0) {
      // The whole character when it is valid UTF-8, else the stray byte alone.
      const auto d = decode_utf8(body, i);
      const std::size_t len = d ? d->length : 1;
      return "invalid character: found `" + std::string(body.substr(i, len)) + "` at " + std::to_string(offset + i);
    }
  }

  if (hyphens == 0 && plain) {
    // This is the hyphenated form's length, so the missing hyphens are blamed; 31 digits get the
    // length message instead.
    if (body.size() == 36) return invalid_group_count(1);
    return invalid_length(body.size());
  }
  // Also keeps `group` below 5 in the loop that follows.
  if (hyphens != 4) return invalid_group_count(hyphens + 1);

  constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
  std::size_t group = 0;
  std::size_t start = 0;
  // Runs one step past the last character to close the final group, which no hyphen ends; the size
  // test comes first so that step reads nothing.
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '-') {
      std::size_t len = i - start;
      if (len != kGroupLengths[group]) {
        return "invalid group length in group " + std::to_string(group) + ": expected " +
               std::to_string(kGroupLengths[group]) + ", found " + std::to_string(len);
      }
      ++group;
      start = i + 1;
    }
  }
  // Every group has its length yet the form was refused: only a wrapper can be at fault.
  return invalid_length(text.size());
}

}  // namespace

Uuid Uuid::new_v4() {
  Uuid id;
  if (!fill_random(id.bytes)) {
    // No random source at all: identifiers can't be made safely, so stop here.
    std::fputs("vessamond: the kernel random source is unavailable\n", stderr);
    std::abort();
  }
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xAB turns into
  // 0x4B, 0xFF into 0xBF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::array<char, 36> Uuid::text() const noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 36> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = kDigits[bytes[i] >> 4];
    out[at++] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string Uuid::to_string() const {
  const auto chars = text();
  // The array has no terminating zero, so the length must be passed.
  return std::string(chars.data(), chars.size());
}

std::string Uuid::to_simple_string() const { return hex_lower(bytes); }

bool Uuid::is_nil() const noexcept {
  for (std::uint8_t b : bytes)
    if (b != 0) return false;
  return true;
}

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
  if (auto id = try_parse(text)) return *id;
  return std::unexpected(describe_failure(text));
}

std::string uuid_parse_message(const std::string& description) {
  return std::string(kUuidParseFailedPrefix) + description;
}

Uuid uuid_from_sha256(std::string_view text, std::uint8_t version) {
  const Sha256Digest digest = sha256(text);
  Uuid id;
  // Keeps the first 16 of the digest's 32 bytes; equal text and version give an equal result.
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = digest[i];
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | ((version & 0x0f) << 4));
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

}  // namespace vessamond
