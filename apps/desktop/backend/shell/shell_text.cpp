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

std::string ipc_envelope_ok(std::string_view value_json) { return envelope("{\"ok\":true,\"value\":", value_json); }

std::string ipc_envelope_error(std::string_view error_json) { return envelope("{\"ok\":false,\"error\":", error_json); }

std::string json_quote(std::string_view text) { return json::to_json(std::string(text)); }

}  // namespace vessamond::desktop
