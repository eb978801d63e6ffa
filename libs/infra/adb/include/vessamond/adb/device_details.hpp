#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/adb/client.hpp"

namespace vessamond::adb {

// A device fact: a string, or a number (the two memory sizes). The caller turns these into
// the string and number variants of the runtime value.
using DeviceDetailValue = std::variant<std::string, double>;
using DeviceDetails = std::map<std::string, DeviceDetailValue, std::less<>>;

inline constexpr std::string_view kDeviceInfoSource = "ADB getprop + /proc/meminfo + uname -r";

// The device context of a round. Never fails: errors go into "device_info_error" and the
// status "partial".
boost::asio::awaitable<DeviceDetails> collect_device_details(std::string captured_at,
                                                             std::optional<AdbClient> client,
                                                             std::optional<std::string> serial);

// Adds "device_info_status" and, with errors, "device_info_error" (joined with "；").
DeviceDetails finish_device_details(DeviceDetails details, const std::vector<std::string>& errors);

// The figure of the first "<key>: <number> ..." line of /proc/meminfo.
std::optional<double> meminfo_value(std::string_view text, std::string_view key);

}  // namespace vessamond::adb
