#pragma once

#include "vessamond/json/probe.hpp"

namespace vessamond::testing {

// Every record type of the system, by its type name.
void register_json_types(json::ProbeRegistry& registry);

}  // namespace vessamond::testing
