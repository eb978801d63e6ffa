#pragma once

// The one error type of every JSON reader: a message and, on the JSON-text path, the
// line and byte column where the reader found the fault.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vessamond::json {

struct Position {
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // bytes from the start of the line
  bool operator==(const Position&) const = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, std::optional<Position> position = std::nullopt)
      : text_(std::move(text)), position_(position) {}

  // The message without position.
  const std::string& text() const noexcept { return text_; }
  const std::optional<Position>& position() const noexcept { return position_; }
  void set_position(Position p) { position_ = p; }
  // The full display text: the message, then " at line L column C" where a position is known.
  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  std::string text_;
  std::optional<Position> position_;
};

template <class T>
using Result = std::expected<T, Error>;

// What a reader found, as error texts describe it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
namespace unexpected {
std::string null();
std::string boolean(bool v);
std::string unsigned_integer(std::uint64_t v);
std::string signed_integer(std::int64_t v);
std::string floating(double v);
std::string string(std::string_view v);
std::string sequence();
std::string map();
}  // namespace unexpected

// The fixed error texts.
namespace errors {
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// "struct X with N elements" / "... with 1 element"; prefix is "struct X" or "struct variant E::V".
std::string length_text(std::string_view prefix, std::size_t n);
// "N elements in sequence" / "1 element in sequence".
std::string in_sequence_text(std::size_t n);
}  // namespace errors

}  // namespace vessamond::json
