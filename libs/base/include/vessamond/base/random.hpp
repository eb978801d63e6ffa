#pragma once

#include <cstdint>
#include <span>

namespace vessamond {

// Fills `out` from the kernel's random source (getrandom, else /dev/urandom); false when
// neither gives enough bytes.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> out) noexcept;

}  // namespace vessamond
