/*
 * Reads and writes a Uuid as a JSON string; peeking first gives a value of another kind a type
 * error, while malformed text gets the parser's own message.
 */
#include "vessamond/model/uuid_json.hpp"

#include <string>

namespace vessamond {

template <class VjS>
json::Result<Uuid> json_read(json::tag<Uuid>, VjS& s) {
  if (VESSAMOND_TRY(s.peek()) != json::Kind::String) {
    return std::unexpected(json::detail::invalid_type(s, "a formatted UUID string"));
  }
  std::string_view text = VESSAMOND_TRY(s.take_string_view());
  auto id = parse_uuid(text);
  if (!id) return std::unexpected(s.fail(json::Error(uuid_parse_message(id.error()))));
  return *id;
}

template <class VjK>
void json_write(VjK& k, const Uuid& id) {
  // Kept in a local because the view below points to its data.
  const auto chars = id.text();
  k.string(std::string_view(chars.data(), chars.size()));
}

VESSAMOND_JSON_INSTANTIATE(Uuid);

}  // namespace vessamond
