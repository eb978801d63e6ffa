#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vessamond {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace vessamond
