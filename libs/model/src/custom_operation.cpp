#include "vessamond/model/custom_operation.hpp"

namespace vessamond::model {

std::string custom_operation_id_for(const Uuid& id) { return "custom." + id.to_simple_string(); }

CustomOperationDefinition new_custom_operation_definition(std::string_view name) {
  CustomOperationDefinition definition;
  definition.schema_version = kCustomOperationSchemaVersion;
  definition.id = Uuid::new_v4();
  definition.operation_id = custom_operation_id_for(definition.id);
  definition.name = std::string(name);
  definition.version = 1;
  definition.target = CustomOperationTarget::Host;
  definition.interpreter = ScriptInterpreter::Shell;
  definition.default_timeout_ms = kCustomOperationDefaultTimeoutMs;
  return definition;
}

}  // namespace vessamond::model
