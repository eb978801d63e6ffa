#pragma once

#include <expected>
#include <string_view>

#include "vessamond/adb/error.hpp"

namespace vessamond::adb {

using AdbCheck = std::expected<void, AdbError>;

// Device paths are confined to configuration, temporary, shared-storage and vendor-log folders
// and to "[A-Za-z0-9._/-]", at most 512 bytes, without ".." segments.
AdbCheck check_device_path_allowed(std::string_view path);
AdbCheck validate_device_file_name(std::string_view name);
// Property and service names: 1 to 128 of "[A-Za-z0-9._-]", not beginning with "-".
// A refused property name is CommandFailed with code -1.
AdbCheck validate_property_name(std::string_view name);
AdbCheck validate_dumpsys_service(std::string_view name);
AdbCheck validate_package_name(std::string_view name);
AdbCheck validate_logcat_buffer(std::string_view name);

// A plain file name, or one with a single "*" standing for any run of bytes.
bool device_file_name_matches(std::string_view pattern, std::string_view name);

}  // namespace vessamond::adb
