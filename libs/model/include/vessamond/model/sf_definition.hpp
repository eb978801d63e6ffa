#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/json/codec.hpp"

namespace vessamond::model {

// One entry of the SF library, keyed by its SF code.
struct StoredSfDefinition {
  std::uint32_t schema_version = 2;  // absent on read: 1; every read hands on 2
  std::string sf_id;
  std::string name;
  std::vector<std::string> feature_path;
  std::map<std::string, std::string, std::less<>> check_metadata;  // absent on read: empty
  std::string created_at;
  std::string updated_at;

  bool operator==(const StoredSfDefinition&) const = default;
};

using StoredSfDefinitionMap = std::map<std::string, StoredSfDefinition, std::less<>>;

// Versions 1 and 2 share one layout; both come out as 2. Anything else is refused with
// "unsupported SF definition schema N".
std::expected<StoredSfDefinition, std::string> normalize_sf_definition_schema(StoredSfDefinition definition);

// Every reader path ends with normalize_sf_definition_schema.
VESSAMOND_JSON_DECLARE(StoredSfDefinition);

// Named reader and writer of the callers (the library's column, the IPC argument `definition`).
inline json::Result<StoredSfDefinition> deserialize_stored_sf_definition(std::string_view text) {
  return json::from_json_text<StoredSfDefinition>(text);
}
inline json::Result<StoredSfDefinition> parse_stored_sf_definition(std::string_view text) {
  return deserialize_stored_sf_definition(text);
}
inline json::Result<StoredSfDefinition> stored_sf_definition_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<StoredSfDefinition>(value);
}
inline std::string serialize_stored_sf_definition(const StoredSfDefinition& definition) {
  return json::to_json(definition);
}

}  // namespace vessamond::model
