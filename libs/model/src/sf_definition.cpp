/*
 * Reads and writes a StoredSfDefinition as JSON through one descriptor. What is read also passes
 * the schema check, so a reader gets a definition marked version 2 or an error, while writing puts
 * out schema_version as it stands.
 */
#include "vessamond/model/sf_definition.hpp"

#include <utility>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

namespace json = vessamond::json;

// Takes the definition by value and hands it back with its version raised to 2. Version 1 gives 1
// - 1 = 0, which passes; version 3 gives 2, which is refused.
std::expected<StoredSfDefinition, std::string> normalize_sf_definition_schema(StoredSfDefinition definition) {
  // Versions 1 and 2 have the same keys; 0 wraps round and is refused with the rest.
  if (definition.schema_version - 1U >= 2U) {
    return std::unexpected("unsupported SF definition schema " + std::to_string(definition.schema_version));
  }
  definition.schema_version = 2;
  return definition;
}

namespace {

using D = StoredSfDefinition;

// A text without schema_version is read as version 1 and so leaves json_read as version 2.
constexpr std::uint32_t kSchemaVersionWhenAbsent = 1;

auto sf_definition_descriptor() {
  return json::record<D>(
      "StoredSfDefinition", json::defaulted("schema_version", &D::schema_version, kSchemaVersionWhenAbsent),
      json::required("sf_id", &D::sf_id), json::required("name", &D::name),
      json::required("feature_path", &D::feature_path), json::defaulted("check_metadata", &D::check_metadata),
      json::required("created_at", &D::created_at), json::required("updated_at", &D::updated_at));
}

}  // namespace

template <class S>
json::Result<D> json_read(json::tag<D>, S& s) {
  static const auto descriptor = sf_definition_descriptor();
  D read = VESSAMOND_TRY(json::read_described(s, descriptor));
  auto normalized = normalize_sf_definition_schema(std::move(read));
  if (!normalized) return std::unexpected(s.fail(json::Error(std::move(normalized).error())));
  return std::move(*normalized);
}

template <class K>
void json_write(K& k, const D& definition) {
  static const auto descriptor = sf_definition_descriptor();
  json::write_described(k, definition, descriptor);
}

VESSAMOND_JSON_INSTANTIATE(StoredSfDefinition);

}  // namespace vessamond::model
