/*
 * Gives ValueType and ValueSchema their JSON form: a type is written as its name from
 * kValueTypeNames, and in a schema default is the only optional key, so a text lacking one of the
 * others is refused.
 */
#include "vessamond/model/value_schema.hpp"

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

constexpr auto json_descriptor(json::tag<ValueType>) { return json::unit_enum<ValueType>(kValueTypeNames); }

auto json_descriptor(json::tag<ValueSchema>) {
  return json::record<ValueSchema>(
      "ValueSchema", json::required("value_type", &ValueSchema::value_type),
      json::required("title", &ValueSchema::title), json::required("description", &ValueSchema::description),
      json::required("required", &ValueSchema::required), json::optional("default", &ValueSchema::default_value),
      json::required("secret", &ValueSchema::secret));
}

VESSAMOND_JSON_DEFINE(ValueType);
VESSAMOND_JSON_DEFINE(ValueSchema);

}  // namespace vessamond::model
