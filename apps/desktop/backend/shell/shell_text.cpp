#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::desktop {

namespace {

// head, the value and "}" in one allocation of their size: answers can be megabytes.
std::string envelope(std::string_view head, std::string_view value_json) {
  std::string out;
  out.reserve(head.size() + value_json.size() + 1);
  out.append(head).append(value_json).push_back('}');
  return out;
}

}  // namespace

std::string ipc_envelope_ok(std::string value_json) {
  // Framed in the value's own buffer: an answer of tens of megabytes is moved along, not copied
  // into a fresh one (whose every page would be touched anew).
  constexpr std::string_view head = "{\"ok\":true,\"value\":";
  value_json.reserve(head.size() + value_json.size() + 1);
  value_json.insert(0, head);
  value_json.push_back('}');
  return value_json;
}

std::string ipc_envelope_error(std::string_view error_json) { return envelope("{\"ok\":false,\"error\":", error_json); }

std::string json_quote(std::string_view text) { return json::to_json(std::string(text)); }

}  // namespace vessamond::desktop
