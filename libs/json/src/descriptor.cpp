/*
 * Small helpers that look up a name in a list, build type and number texts, and turn the probe's
 * option names into enum values.
 */
#include "vessamond/json/descriptor.hpp"

namespace vessamond::json::detail {

// Compares front to back, so with repeated names the first index is returned; -1 means absent and
// must be checked before indexing.
int find_name(std::span<const std::string_view> names, std::string_view name) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

std::string struct_text(std::string_view name) {
  std::string out = "struct ";
  out += name;
  return out;
}

std::string variant_text(std::string_view enum_name, std::string_view type_name) {
  std::string out = "struct variant ";
  out += enum_name;
  out += "::";
  out += type_name;
  return out;
}

std::string number_text(const Number& n) {
  if (auto* u = std::get_if<std::uint64_t>(&n)) return std::to_string(*u);
  if (auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i);
  // Doubles go through format_f64, so 3.0 reads `3.0` while the integer 3 reads `3`.
  return format_f64(std::get<double>(n));
}

}  // namespace vessamond::json::detail

#include "vessamond/json/probe.hpp"

namespace vessamond::json {

// Matches are exact and case-sensitive; another name gives nullopt, not a default.
std::optional<Path> parse_probe_path(std::string_view name) {
  if (name == "text") return Path::Text;
  if (name == "value") return Path::Owned;
  if (name == "ipc") return Path::Borrowed;
  if (name == "content") return Path::Content;
  return std::nullopt;
}

std::optional<ProbeForm> parse_probe_form(std::string_view name) {
  if (name == "compact") return ProbeForm::Compact;
  if (name == "pretty") return ProbeForm::Pretty;
  if (name == "value") return ProbeForm::Value;
  return std::nullopt;
}

}  // namespace vessamond::json
