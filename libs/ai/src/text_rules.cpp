/*
 * Measures UTF-8 text in scalar values; an invalid sequence counts as one step, so broken text is
 * measured rather than refused.
 */
#include "text_rules.hpp"

#include "vessamond/base/utf8.hpp"

namespace vessamond::ai {

namespace {
// Must be at least 1 inside the text, or the loop in scalar_count would not end.
std::size_t step(std::string_view text, std::size_t pos) noexcept {
  auto d = decode_utf8(text, pos);
  return d ? d->length : utf8_invalid_length(text, pos);
}
}  // namespace

std::size_t scalar_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += step(text, pos)) ++n;
  return n;
}

// Cuts between steps: two scalars of "a中b" are "a中", 4 bytes. The result points into the argument.
std::string_view first_scalars(std::string_view text, std::size_t n) noexcept {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += step(text, pos);
  return text.substr(0, pos);
}

}  // namespace vessamond::ai
