#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace vessamond::adb::detail {

// Lines ending at "\n" with one "\r" before it removed; a final line break adds no empty line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace vessamond::adb::detail

#include <string>

namespace vessamond::adb::detail {

// An argument list built outside the coroutine: g++ 12 cannot keep an initializer_list's
// array in a coroutine frame.
template <class... Args>
std::vector<std::string> args(Args&&... a) {
  std::vector<std::string> out;
  out.reserve(sizeof...(a));
  (out.emplace_back(std::forward<Args>(a)), ...);
  return out;
}

}  // namespace vessamond::adb::detail
