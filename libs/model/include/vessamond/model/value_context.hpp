#pragma once

// The values a RuntimeValueRef can name while a run goes on. A plain value: walks copy it, hand
// it on and take it back; steps add entries as they finish.

#include <map>
#include <string>

#include "vessamond/model/case_result.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::model {

struct ValueContext {
  RuntimeValueMap scenario_inputs;
  RuntimeValueMap case_inputs;
  RuntimeValueMap variables;
  RuntimeValueMap device_context;
  RuntimeValueMap project_sf_states;  // SF id -> string value of the effective state
  RuntimeValueMap project_features;   // feature key -> boolean value
  std::map<std::string, RuntimeValueMap, std::less<>> operation_outputs;  // step id -> outputs
  std::map<std::string, RuntimeValueMap, std::less<>> case_outputs;       // case instance id -> outputs
  std::map<std::string, ConclusionRecord, std::less<>> case_conclusions;  // case instance id -> verdict

  bool operator==(const ValueContext&) const = default;
};

}  // namespace vessamond::model
