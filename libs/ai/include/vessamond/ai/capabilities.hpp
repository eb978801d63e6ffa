#pragma once

// Capabilities: the operations a generated case may use, one descriptor per id (the highest
// version), in byte order of the id, without "project.feature.read"; and what the requests
// build from them: the catalog of the system prompt, the strict schema of the compact case and
// its reshaping into the DeepSeek function's parameters.

#include <string_view>
#include <vector>

#include "vessamond/json/value.hpp"
#include "vessamond/model/operation_descriptor.hpp"

namespace vessamond::ai {

using CapabilityList = std::vector<model::OperationDescriptor>;

// Drops the built-ins whose row keeps them from case generation.
void keep_operations_offered_to_ai(std::vector<model::OperationDescriptor>& list);
// Both steps: what a generation offers.
CapabilityList capability_list_from_descriptors(std::vector<model::OperationDescriptor> all);

std::string_view risk_level_name(model::OperationRisk risk);

json::Value build_capability_catalog_json(const CapabilityList& capabilities);
json::Value build_capability_input_schema(const model::OperationDescriptor& capability, std::string_view key,
                                          const model::ValueSchema& schema);
json::Value build_capability_in_schema(const model::OperationDescriptor& capability);
std::vector<json::Value> build_operation_node_branches(const CapabilityList& capabilities, const json::Value& id_schema,
                                                       const json::Value& retry_schema);
std::vector<json::Value> build_cleanup_step_branches(const CapabilityList& capabilities,
                                                     const json::Value& retry_schema);

json::Value build_condition_variant_schema(json::Value op_schema, json::Value::Object properties,
                                           std::vector<std::string> required);
json::Value build_compact_case_schema(const CapabilityList& capabilities);

void keep_required_capability_inputs(json::Value& document, std::string_view pointer,
                                     const CapabilityList& capabilities);
// build_compact_case_schema, the required inputs only, then adapt_schema_for_strict_tool.
json::Value build_strict_tool_parameters(const CapabilityList& capabilities);

}  // namespace vessamond::ai
