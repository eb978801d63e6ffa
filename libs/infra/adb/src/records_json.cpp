// JSON forms of the device bridge's records: the device list and the discovery result.

#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::adb {

// The words are passed by position with no enumerator named beside them, so kAdbDeviceStateWords
// has to stay in the order of the AdbDeviceState values. A fifth state would need its word added
// here as well.
auto json_descriptor(json::tag<AdbDeviceState>) {
  return json::unit_enum<AdbDeviceState>(kAdbDeviceStateWords[0], kAdbDeviceStateWords[1], kAdbDeviceStateWords[2],
                                         kAdbDeviceStateWords[3]);
}

constexpr auto json_descriptor(json::tag<DeviceDescriptor>) {
  using R = DeviceDescriptor;
  // Serial and state are what a device entry cannot do without. The other three are optional
  // because a listing may not give them.
  return json::record<R>("DeviceDescriptor", json::required("serial", &R::serial), json::required("state", &R::state),
                         json::optional("model", &R::model), json::optional("product", &R::product),
                         json::optional("transport_id", &R::transport_id));
}

constexpr auto json_descriptor(json::tag<AdbCandidate>) {
  using R = AdbCandidate;
  return json::record<R>("AdbCandidate", json::required("path", &R::path), json::required("version", &R::version));
}

constexpr auto json_descriptor(json::tag<AdbDiscovery>) {
  using R = AdbDiscovery;
  // Selected is optional, so a discovery that settled on no adb still has a form that carries its
  // candidates and errors.
  return json::record<R>("AdbDiscovery", json::optional("selected", &R::selected),
                         json::required("candidates", &R::candidates), json::required("errors", &R::errors));
}

VESSAMOND_JSON_DEFINE(AdbDeviceState);
VESSAMOND_JSON_DEFINE(DeviceDescriptor);
VESSAMOND_JSON_DEFINE(AdbCandidate);
VESSAMOND_JSON_DEFINE(AdbDiscovery);

}  // namespace vessamond::adb
