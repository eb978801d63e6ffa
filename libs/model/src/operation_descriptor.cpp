/*
 * Maps operation descriptors and their enums to JSON, and reduces a list that may hold several
 * versions of an operation to a catalogue with the newest of each. The reduction goes through an
 * ordered map keyed by id, which both removes duplicates and fixes the output order.
 */
#include "vessamond/model/operation_descriptor.hpp"

#include <map>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

constexpr auto json_descriptor(json::tag<OperationCategory>) {
  return json::unit_enum<OperationCategory>(kOperationCategoryNames);
}

constexpr auto json_descriptor(json::tag<OperationRisk>) { return json::unit_enum<OperationRisk>(kOperationRiskNames); }

constexpr auto json_descriptor(json::tag<RecoveryPolicy>) {
  return json::unit_enum<RecoveryPolicy>(kRecoveryPolicyNames);
}

constexpr auto json_descriptor(json::tag<DeviceEffect>) { return json::unit_enum<DeviceEffect>(kDeviceEffectNames); }

auto json_descriptor(json::tag<OperationDescriptor>) {
  using D = OperationDescriptor;
  return json::record<D>(
      "OperationDescriptor", json::required("id", &D::id), json::required("version", &D::version),
      json::required("title", &D::title), json::required("description", &D::description),
      json::required("category", &D::category), json::required("inputs", &D::inputs),
      json::required("outputs", &D::outputs), json::required("read_only", &D::read_only),
      json::required("parallel_safe", &D::parallel_safe), json::required("risk", &D::risk),
      json::required("recovery_policy", &D::recovery_policy), json::required("device_effects", &D::device_effects),
      json::required("permissions", &D::permissions), json::required("default_timeout_ms", &D::default_timeout_ms));
}

VESSAMOND_JSON_DEFINE(OperationCategory);
VESSAMOND_JSON_DEFINE(OperationRisk);
VESSAMOND_JSON_DEFINE(RecoveryPolicy);
VESSAMOND_JSON_DEFINE(DeviceEffect);
VESSAMOND_JSON_DEFINE(OperationDescriptor);

// The result is sorted by id, not by input order. Versions 1, 3 and 2 of one id leave version 3:
// it replaces 1, and then 2 fails the comparison. The comparison is strict, so of two entries with
// equal id and version the first one stays. An empty input gives an empty result.
std::vector<OperationDescriptor> latest_descriptors_by_id(std::vector<OperationDescriptor> descriptors) {
  std::map<std::string, OperationDescriptor, std::less<>> latest;
  for (OperationDescriptor& descriptor : descriptors) {
    auto it = latest.find(descriptor.id);
    if (it == latest.end()) {
      // The key gets its own copy because the descriptor, id included, is moved into the map
      // value.
      std::string id = descriptor.id;
      latest.emplace(std::move(id), std::move(descriptor));
    } else if (it->second.version < descriptor.version) {
      it->second = std::move(descriptor);
    }
  }
  std::vector<OperationDescriptor> catalogue;
  catalogue.reserve(latest.size());
  // Moving out of the map values is fine because the map is discarded on return.
  for (auto& [id, descriptor] : latest) catalogue.push_back(std::move(descriptor));
  return catalogue;
}

}  // namespace vessamond::model
