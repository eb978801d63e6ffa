#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/adb/client.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::adb {

// The device context of a round, ordered by key: string values, and numbers for the two
// memory sizes.
using DeviceDetails = model::RuntimeValueMap;

inline constexpr std::string_view kDeviceInfoSource = "ADB getprop + /proc/meminfo + uname -r";

// The device context of a round. Never fails: errors go into "device_info_error" and the
// status "partial".
boost::asio::awaitable<DeviceDetails> collect_device_details(std::string captured_at, std::optional<AdbClient> client,
                                                             std::optional<std::string> serial);

// Adds "device_info_status" and, with errors, "device_info_error" (joined with "；").
DeviceDetails finish_device_details(DeviceDetails details, const std::vector<std::string>& errors);

// The figure of the first "<key>: <number> ..." line of /proc/meminfo. It may be infinite or
// NaN; such a figure is not a runtime number, so the collection leaves its key out.
std::optional<double> meminfo_value(std::string_view text, std::string_view key);

}  // namespace vessamond::adb
