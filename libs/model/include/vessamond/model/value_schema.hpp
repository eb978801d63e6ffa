#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::model {

// Kind of value a schema declares; every member but Any names the RuntimeValue kind.
enum class ValueType { Any, Null, Boolean, Number, String, List, Object };

inline constexpr std::array<std::string_view, 7> kValueTypeNames = {"any",    "null", "boolean", "number",
                                                                    "string", "list", "object"};

constexpr std::string_view value_type_name(ValueType type) { return kValueTypeNames[static_cast<std::size_t>(type)]; }

// One declared input or output value. `default_value` is the JSON key "default":
// none (written null) differs from a default that is the null RuntimeValue.
struct ValueSchema {
  ValueType value_type = ValueType::Any;
  std::string title;
  std::string description;
  bool required = false;
  std::optional<RuntimeValue> default_value;
  bool secret = false;

  bool operator==(const ValueSchema&) const = default;
};

using ValueSchemaMap = std::map<std::string, ValueSchema, std::less<>>;

VESSAMOND_JSON_DECLARE(ValueType);
VESSAMOND_JSON_DECLARE(ValueSchema);

}  // namespace vessamond::model
