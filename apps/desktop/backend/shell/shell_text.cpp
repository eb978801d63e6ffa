#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::desktop {

std::string ipc_envelope_ok(std::string_view value_json) {
  std::string out = "{\"ok\":true,\"value\":";
  out += value_json;
  out += '}';
  return out;
}

std::string ipc_envelope_error(std::string_view error_json) {
  std::string out = "{\"ok\":false,\"error\":";
  out += error_json;
  out += '}';
  return out;
}

std::string json_quote(std::string_view text) { return json::to_json(std::string(text)); }

}  // namespace vessamond::desktop
