#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vessamond {

class Uuid {
 public:
  std::array<std::uint8_t, 16> bytes{};

  // A random version-4 UUID from the kernel's random source.
  static Uuid new_v4();

  // 36 lower-case characters, hyphenated 8-4-4-4-12.
  std::string to_string() const;
  // The same 36 characters without an allocation.
  std::array<char, 36> text() const noexcept;
  // 32 lower-case hexadecimal digits, no hyphens.
  std::string to_simple_string() const;

  bool is_nil() const noexcept;

  auto operator<=>(const Uuid&) const = default;
};

// Prefix callers put before a parse error's description.
inline constexpr std::string_view kUuidParseFailedPrefix = "UUID parsing failed: ";

// Reads the 32-digit, hyphenated, braced and "urn:uuid:" forms, digits in either case.
// The error is the fault's description alone, e.g. "invalid length: found 4".
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

// "UUID parsing failed: " followed by the description.
std::string uuid_parse_message(const std::string& description);

// A name-based UUID: the first 16 bytes of the SHA-256 of `text`, with `version` in the
// version nibble and the RFC 4122 variant bits. The same text always gives the same id.
Uuid uuid_from_sha256(std::string_view text, std::uint8_t version);

}  // namespace vessamond
