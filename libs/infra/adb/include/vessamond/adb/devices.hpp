#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/adb/client.hpp"
#include "vessamond/adb/runner.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::adb {

enum class AdbDeviceState { Device, Offline, Unauthorized, Unknown };

// The word of each state, in enumerator order: its JSON form and the state of a DeviceState error.
inline constexpr std::array<std::string_view, 4> kAdbDeviceStateWords = {"device", "offline", "unauthorized",
                                                                         "unknown"};

std::string_view adb_device_state_word(AdbDeviceState state) noexcept;

struct DeviceDescriptor {
  std::string serial;
  AdbDeviceState state = AdbDeviceState::Unknown;
  std::optional<std::string> model;
  std::optional<std::string> product;
  std::optional<std::string> transport_id;

  bool operator==(const DeviceDescriptor&) const = default;
};

// {"serial", "state", "model", "product", "transport_id"}; absent options are written as null.
VESSAMOND_JSON_DECLARE(AdbDeviceState);
VESSAMOND_JSON_DECLARE(DeviceDescriptor);

inline constexpr AdbDuration kDeviceListTimeout = AdbDuration::seconds(8);

// "devices -l" through run_adb_text (8 s); errors unchanged.
AdbTask<std::vector<DeviceDescriptor>> adb_list_devices(AdbClient client);

// The device lines after the first "List of devices attached" header; never fails.
std::vector<DeviceDescriptor> parse_adb_devices(std::string_view text);
std::optional<DeviceDescriptor> parse_adb_device_line(std::string_view line);

std::optional<DeviceDescriptor> take_device_by_serial(std::vector<DeviceDescriptor> devices, std::string_view serial);

// Success only when the device is listed in state "device"; else DeviceState.
AdbTask<void> adb_require_device(AdbClient client, std::string serial);

}  // namespace vessamond::adb
