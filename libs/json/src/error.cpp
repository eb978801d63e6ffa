/*
 * Builds the texts of JSON errors. The functions in unexpected describe what was found, and their
 * result can be passed as `found` to invalid_type or invalid_value, which join it to what was
 * expected. The builders in errors make an Error from text alone; message() adds line and column
 * if a position is present.
 */
#include "vessamond/json/error.hpp"

#include <fmt/format.h>

#include "vessamond/base/text.hpp"
#include "vessamond/json/sink.hpp"

namespace vessamond::json {

std::string Error::message() const {
  if (!position_) return text_;
  return fmt::format("{} at line {} column {}", text_, position_->line, position_->column);
}

namespace unexpected {

std::string null() { return "null"; }
std::string boolean(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string unsigned_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string signed_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
// format_f64 keeps 1.0 apart from the integer 1: the text reads floating point `1.0`.
std::string floating(double v) { return fmt::format("floating point `{}`", format_f64(v)); }
std::string sequence() { return "sequence"; }
std::string map() { return "map"; }

std::string string(std::string_view v) { return "string \"" + escape_for_message(v) + "\""; }

}  // namespace unexpected

namespace errors {

namespace {
// Two names read `a` or `b`; three or more read one of `a`, `b`, `c`, in the order given.
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}
}  // namespace

Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }
Error duplicate_field(std::string_view key) { return Error(fmt::format("duplicate field `{}`", key)); }
Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  // The empty list is caught here because one_of would answer with its wording for variants.
  if (expected.empty()) return Error(fmt::format("unknown field `{}`, there are no fields", key));
  return Error(fmt::format("unknown field `{}`, expected {}", key, one_of(expected)));
}
Error invalid_length(std::size_t n, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", n, expected));
}
Error invalid_type(std::string_view found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", found, expected));
}
Error invalid_value(std::string_view found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", found, expected));
}
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  // With no names the word "expected" has to go too, so one_of is not used here.
  if (expected.empty()) return Error(fmt::format("unknown variant `{}`, there are no variants", name));
  return Error(fmt::format("unknown variant `{}`, expected {}", name, one_of(expected)));
}
std::string length_text(std::string_view prefix, std::size_t n) {
  // Only 1 is singular, so 0 gives `0 elements`.
  return fmt::format("{} with {} element{}", prefix, n, n == 1 ? "" : "s");
}
std::string in_sequence_text(std::size_t n) { return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s"); }

}  // namespace errors
}  // namespace vessamond::json
