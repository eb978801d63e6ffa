/*
 * Checks the shape of an SF id, such as SF-000123-000456; the length test comes first, which keeps
 * the later positions in range.
 */
#include "vessamond/validation/issue.hpp"

namespace vessamond::validation {
namespace {

bool all_digits(std::string_view text) noexcept {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool is_valid_sf_id(std::string_view text) noexcept {
  return text.size() == 16 && text.substr(0, 3) == "SF-" && all_digits(text.substr(3, 6)) && text[9] == '-' &&
         all_digits(text.substr(10, 6));
}

}  // namespace vessamond::validation
