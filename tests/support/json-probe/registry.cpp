#include "registry.hpp"

#include "vessamond/json/value.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::testing {

void register_json_types(json::ProbeRegistry& registry) {
  using namespace vessamond::model;
  registry.add<json::Value>("Value");
  registry.add<RuntimeValue>("RuntimeValue");
  registry.add<std::optional<RuntimeValue>>("OptionalRuntimeValue");
  registry.add<RuntimeValueRef>("RuntimeValueRef");
  registry.add<std::optional<RuntimeValueRef>>("OptionalRuntimeValueRef");
  registry.add<RuntimeValueMap>("RuntimeValueMap");
  registry.add<RuntimeValueRefMap>("RuntimeValueRefMap");
  registry.add<RuntimeValueRefList>("RuntimeValueRefList");
  // One line per record type; keep them in the order the types are built.
}

}  // namespace vessamond::testing
