#include "vessamond/model/sf_definition.hpp"

namespace vessamond::model {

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

}  // namespace vessamond::model
