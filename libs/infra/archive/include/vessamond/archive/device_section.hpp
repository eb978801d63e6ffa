/*
 * Holds a compile-time table of device facts and declares the functions that turn it, together
 * with an execution snapshot, into HTML strings. Each row pairs a lookup key with its label and
 * group, and the group text ties the row to one heading in the group list. The renderers take the
 * snapshot by const reference and return new strings, so the header itself holds no mutable state.
 */
#pragma once

// The device environment block of the execution report: a fixed list of device facts, never
// the whole property dump of the device.

#include <array>
#include <string>
#include <string_view>

#include "vessamond/model/execution.hpp"

namespace vessamond::archive {

// Holds views, not copies, so the texts must outlive the row; the string literals used below live
// for the whole program.
struct DeviceReportField {
  std::string_view key;
  std::string_view label;
  // Must match an entry of kDeviceGroups character for character, spaces around "/" included; the
  // compiler does not check this.
  std::string_view group;
  // Rows that leave out the fourth initializer get false, as device_brand does; device_serial sets
  // it to true.
  bool wide = false;
};

inline constexpr std::array<std::string_view, 4> kDeviceGroups = {"设备身份", "Android / Build", "平台 / 硬件",
                                                                  "安全 / 运行环境"};

// The size is fixed at 30: a surplus row fails to compile, but removing one without lowering the
// number leaves a trailing row with empty texts.
inline constexpr std::array<DeviceReportField, 30> DEVICE_REPORT_FIELDS = {{
    {"device_manufacturer", "厂商", "设备身份"},
    {"device_brand", "品牌", "设备身份"},
    {"device_model", "型号", "设备身份"},
    {"device_market_name", "市场名称", "设备身份"},
    {"device_product", "产品名", "设备身份"},
    {"device_name", "设备名", "设备身份"},
    {"device_serial", "序列号", "设备身份", true},
    {"device_android_release", "Android 版本", "Android / Build"},
    {"device_android_sdk", "SDK", "Android / Build"},
    {"device_build_id", "Build ID", "Android / Build"},
    {"device_build_display", "显示版本", "Android / Build"},
    {"device_build_incremental", "增量版本", "Android / Build"},
    {"device_security_patch", "安全补丁", "Android / Build"},
    {"device_build_type", "构建类型", "Android / Build"},
    {"device_build_tags", "Build Tags", "Android / Build"},
    {"device_fingerprint", "Fingerprint", "Android / Build", true},
    {"device_platform", "平台", "平台 / 硬件"},
    {"device_hardware", "硬件", "平台 / 硬件"},
    {"device_boot_hardware", "启动硬件", "平台 / 硬件"},
    {"device_soc_manufacturer", "SoC 厂商", "平台 / 硬件"},
    {"device_soc_model", "SoC 型号", "平台 / 硬件"},
    {"device_cpu_abi", "ABI", "平台 / 硬件"},
    {"device_baseband", "基带", "平台 / 硬件", true},
    {"device_kernel", "Kernel", "平台 / 硬件", true},
    {"device_verified_boot_state", "Verified Boot", "安全 / 运行环境"},
    {"device_bootloader_locked", "Bootloader", "安全 / 运行环境"},
    {"device_vbmeta_device_state", "VBMeta 状态", "安全 / 运行环境"},
    {"device_memory_total_kib", "内存", "安全 / 运行环境"},
    {"device_swap_total_kib", "Swap", "安全 / 运行环境"},
    {"device_low_ram", "低内存配置", "安全 / 运行环境"},
}};

// The row has no flag for this, so a new row's answer comes from this function, not from the
// table.
bool is_basic_device_field(const DeviceReportField& field);

// One <div class="device-field"> block, or nothing when the key is absent.
std::string render_device_field(const model::ExecutionSnapshot& view, const DeviceReportField& field);
std::string render_device_basic_fields(const model::ExecutionSnapshot& view);
std::string render_device_group_fields(const model::ExecutionSnapshot& view, std::string_view group);

// Status badge, capture source and time, basic fields and the grouped details.
std::string render_device_environment_html(const model::ExecutionSnapshot& view);

}  // namespace vessamond::archive
