#include "vessamond/model/sf_definition.hpp"

#include <cstddef>
#include <utility>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

namespace json = vessamond::json;

std::expected<StoredSfDefinition, std::string> normalize_sf_definition_schema(
    StoredSfDefinition definition) {
  // Versions 1 and 2 have the same keys; 0 wraps round and is refused with the rest.
  if (definition.schema_version - 1U >= 2U) {
    return std::unexpected("unsupported SF definition schema " +
                           std::to_string(definition.schema_version));
  }
  definition.schema_version = 2;
  return definition;
}

namespace {

using D = StoredSfDefinition;

constexpr std::uint32_t kSchemaVersionWhenAbsent = 1;

auto sf_definition_descriptor() {
  return json::record<D>(
      "StoredSfDefinition",
      json::defaulted("schema_version", &D::schema_version, kSchemaVersionWhenAbsent),
      json::required("sf_id", &D::sf_id), json::required("name", &D::name),
      json::required("feature_path", &D::feature_path),
      json::defaulted("check_metadata", &D::check_metadata),
      json::required("created_at", &D::created_at), json::required("updated_at", &D::updated_at));
}

// One element of the array form. A short array gives the defaulted fields their defaults and
// is refused at the first required field, naming that field's position.
template <class F, class Cursor>
json::Result<void> read_element(Cursor& arr, bool& ended, std::size_t& consumed,
                                std::size_t position, bool defaulted, F& out) {
  if (!ended) ended = !VJ_TRY(arr.next());
  if (ended) {
    if (defaulted) return {};
    return std::unexpected(arr.fail(
        json::errors::invalid_length(position, "struct StoredSfDefinition with 7 elements")));
  }
  auto&& child = arr.element();
  auto value = json::Codec<F>::read(child);
  if (!value) return std::unexpected(arr.fail(std::move(value).error()));
  out = std::move(*value);
  ++consumed;
  return {};
}

template <class S>
json::Result<D> read_array_form(S& s) {
  auto arr = VJ_TRY(s.array());
  D out;
  out.schema_version = kSchemaVersionWhenAbsent;
  bool ended = false;
  std::size_t consumed = 0;
  VJ_CHECK(read_element(arr, ended, consumed, 0, true, out.schema_version));
  VJ_CHECK(read_element(arr, ended, consumed, 1, false, out.sf_id));
  VJ_CHECK(read_element(arr, ended, consumed, 2, false, out.name));
  VJ_CHECK(read_element(arr, ended, consumed, 3, false, out.feature_path));
  VJ_CHECK(read_element(arr, ended, consumed, 4, true, out.check_metadata));
  VJ_CHECK(read_element(arr, ended, consumed, 5, false, out.created_at));
  VJ_CHECK(read_element(arr, ended, consumed, 6, false, out.updated_at));
  VJ_CHECK(arr.end(consumed));
  return out;
}

}  // namespace

template <class S>
json::Result<D> json_read(json::tag<D>, S& s) {
  static const auto descriptor = sf_definition_descriptor();
  json::Result<D> read = VJ_TRY(s.peek()) == json::Kind::Array
                             ? read_array_form(s)
                             : json::read_described(s, descriptor);
  if (!read) return read;
  auto normalized = normalize_sf_definition_schema(std::move(*read));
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
