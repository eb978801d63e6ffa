#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::desktop {

namespace {

// head, the value and "}", framed in the value's own buffer: an answer of tens of megabytes is
// moved along, not copied into a fresh one (whose every page would be touched anew).
std::string envelope(std::string_view head, std::string value_json) {
  value_json.reserve(head.size() + value_json.size() + 1);
  value_json.insert(0, head);
  value_json.push_back('}');
  return value_json;
}

}  // namespace

std::string ipc_envelope_ok(std::string value_json) {
  return envelope("{\"ok\":true,\"value\":", std::move(value_json));
}

std::string ipc_envelope_error(std::string error_json) {
  return envelope("{\"ok\":false,\"error\":", std::move(error_json));
}

std::string json_quote(std::string_view text) { return json::to_json(std::string(text)); }

}  // namespace vessamond::desktop
