#include "vessamond/model/project_baseline.hpp"

#include <utility>

namespace vessamond::model {

ProjectBaselineDefinition new_project_baseline_definition(std::string name) {
  ProjectBaselineDefinition definition;
  definition.schema_version = kProjectBaselineSchemaVersion;
  definition.id = Uuid::new_v4();
  definition.name = std::move(name);
  definition.version = "0.1.0";
  definition.market_property = std::string(kDefaultMarketProperty);
  return definition;
}

}  // namespace vessamond::model
