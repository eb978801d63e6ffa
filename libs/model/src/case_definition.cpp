#include "vessamond/model/case_definition.hpp"

#include <utility>

namespace vessamond::model {

CaseDefinition new_case_definition(std::string name) {
  CaseDefinition definition;
  definition.schema_version = kCaseSchemaVersion;
  definition.id = Uuid::new_v4();
  definition.name = std::move(name);
  definition.version = std::string(kInitialAssetVersion);
  definition.graph = new_case_graph();
  return definition;
}

}  // namespace vessamond::model
