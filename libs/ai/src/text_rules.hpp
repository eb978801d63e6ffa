#pragma once

// Text measures of the AI rules: lengths count Unicode scalar values, not bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace vessamond::ai {

std::size_t scalar_count(std::string_view text) noexcept;
// The first n scalar values of the text (all of it when shorter).
std::string_view first_scalars(std::string_view text, std::size_t n) noexcept;

}  // namespace vessamond::ai
