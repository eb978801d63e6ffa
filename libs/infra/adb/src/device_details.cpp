/*
 * Gathers descriptive facts about one Android device into a key/value map, and reads single
 * figures out of /proc/meminfo text. The collecting coroutine checks that the device is ready,
 * then reads properties, memory sizes and the kernel release one after another over adb. A failed
 * step adds a line to a shared error list instead of throwing away what was already read. That
 * list finally decides the status and error entries, and the capture time goes in last.
 */
#include "vessamond/adb/device_details.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "lines.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::adb {
namespace {

// Pairs the key stored in the details map with the Android property it is read from. The views
// point at string literals, so they stay valid for the whole run.
struct PropertyKey {
  std::string_view key;
  std::string_view property;
};

// The size is spelled out, so a new row means raising 26 as well. Rows are queried in this order,
// which is also the order of their error lines.
constexpr std::array<PropertyKey, 26> kPropertyKeys = {{
    {"device_manufacturer", "ro.product.manufacturer"},
    {"device_brand", "ro.product.brand"},
    {"device_model", "ro.product.model"},
    {"device_market_name", "ro.product.marketname"},
    {"device_product", "ro.product.name"},
    {"device_name", "ro.product.device"},
    {"device_android_release", "ro.build.version.release"},
    {"device_android_sdk", "ro.build.version.sdk"},
    {"device_build_id", "ro.build.id"},
    {"device_build_display", "ro.build.display.id"},
    {"device_build_incremental", "ro.build.version.incremental"},
    {"device_security_patch", "ro.build.version.security_patch"},
    {"device_build_type", "ro.build.type"},
    {"device_build_tags", "ro.build.tags"},
    {"device_fingerprint", "ro.build.fingerprint"},
    {"device_platform", "ro.board.platform"},
    {"device_hardware", "ro.hardware"},
    {"device_boot_hardware", "ro.boot.hardware"},
    {"device_soc_manufacturer", "ro.soc.manufacturer"},
    {"device_soc_model", "ro.soc.model"},
    {"device_cpu_abi", "ro.product.cpu.abilist"},
    {"device_baseband", "gsm.version.baseband"},
    {"device_low_ram", "ro.config.low_ram"},
    {"device_verified_boot_state", "ro.boot.verifiedbootstate"},
    {"device_bootloader_locked", "ro.boot.flash.locked"},
    {"device_vbmeta_device_state", "ro.boot.vbmeta.device_state"},
}};

// Applies to each of the two shell reads separately, not to the collection as a whole.
constexpr AdbDuration kScriptTimeout = AdbDuration::seconds(5);

// A decimal floating-point word: optional sign, digits, fraction, exponent, inf/infinity/nan.
std::optional<double> parse_number(std::string_view word) {
  std::string_view digits = word;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // One sign is already taken off, but from_chars accepts a minus of its own; without this check
  // "+-5" would pass as -5.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole word must be used up: "12kB" stops at the k and gives nothing. A figure outside the
  // range of double is refused too.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

void put_text(DeviceDetails& details, std::string_view key, std::string text) {
  details.insert_or_assign(std::string(key), model::RuntimeValue::string(std::move(text)));
}

// A non-finite figure cannot be a runtime number (it could not be read back once stored).
void put_number(DeviceDetails& details, std::string_view key, double figure) {
  if (auto number = model::RuntimeValue::number(figure)) {
    details.insert_or_assign(std::string(key), std::move(*number));
  }
}

}  // namespace

// For "MemTotal:  3809036 kB" the text before the colon is trimmed and compared exactly, case
// included, and the first word after it gives 3809036; the unit is ignored. A matching line
// without a readable number does not end the search, so a later line with the same key can still
// answer.
std::optional<double> meminfo_value(std::string_view text, std::string_view key) {
  for (std::string_view line : detail::split_lines(text)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_white_space(line.substr(0, colon)) != key) continue;
    auto words = split_white_space(line.substr(colon + 1));
    if (words.empty()) continue;
    if (auto number = parse_number(words.front())) return number;
  }
  return std::nullopt;
}

// No errors gives "captured" and adds no error entry; one or more gives "partial" and a single
// text, with a full-width semicolon between neighbouring errors but none at the ends.
DeviceDetails finish_device_details(DeviceDetails details, const std::vector<std::string>& errors) {
  put_text(details, "device_info_status", errors.empty() ? "captured" : "partial");
  if (!errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) joined += "\uff1b";
      joined += errors[i];
    }
    put_text(details, "device_info_error", std::move(joined));
  }
  return details;
}

// The parameters are taken by value because the coroutine frame must own them across the awaits
// below.
boost::asio::awaitable<DeviceDetails> collect_device_details(std::string captured_at, std::optional<AdbClient> client,
                                                             std::optional<std::string> serial) {
  DeviceDetails details;
  // Without a serial the map comes back empty, without even a status or a capture time.
  if (!serial) co_return details;
  put_text(details, "device_serial", *serial);
  put_text(details, "device_info_source", std::string(kDeviceInfoSource));
  if (!client) {
    put_text(details, "device_info_status", "partial");
    put_text(details, "device_info_error", "未找到可用 ADB，未采集设备详情");
    put_text(details, "device_info_captured_at", std::move(captured_at));
    co_return details;
  }

  std::vector<std::string> errors;
  // A device that is not ready leaves one error line, and none of the later reads are tried.
  if (auto ready = co_await adb_require_device(*client, *serial); !ready) {
    errors.push_back(ready.error().message());
  } else {
    // A failed load is reported once, rather than once per table row, and the memory and kernel
    // reads still follow.
    if (auto loaded = co_await adb_load_properties(*client, *serial); !loaded) {
      errors.push_back("读取设备属性失败：" + loaded.error().message());
    } else {
      for (const auto& row : kPropertyKeys) {
        std::string property(row.property);
        auto value = co_await adb_getprop(*client, *serial, std::move(property));
        // One failing property does not stop the loop. A blank value is neither stored nor
        // reported, so an absent key does not by itself mean an error.
        if (!value) {
          errors.push_back(std::string(row.property) + ": " + value.error().message());
        } else if (!is_blank(*value)) {
          put_text(details, row.key, std::move(*value));
        }
      }
    }

    std::string meminfo_script = "cat /proc/meminfo";
    auto meminfo = co_await adb_shell_script(*client, *serial, std::move(meminfo_script), kScriptTimeout);
    if (!meminfo) {
      errors.push_back("读取 /proc/meminfo 失败：" + meminfo.error().message());
    } else if (meminfo->exit_code != 0) {
      // Here the script ran but failed on the device, so its own stderr is the reason given.
      errors.push_back("读取 /proc/meminfo 失败：" + std::string(trim_white_space(meminfo->stderr_text)));
    } else {
      if (auto total = meminfo_value(meminfo->stdout_text, "MemTotal")) {
        put_number(details, "device_memory_total_kib", *total);
      }
      if (auto swap = meminfo_value(meminfo->stdout_text, "SwapTotal")) {
        put_number(details, "device_swap_total_kib", *swap);
      }
    }

    std::string kernel_script = "uname -r";
    auto kernel = co_await adb_shell_script(*client, *serial, std::move(kernel_script), kScriptTimeout);
    if (!kernel) {
      errors.push_back("读取 Kernel 版本失败：" + kernel.error().message());
    } else if (kernel->exit_code != 0) {
      errors.push_back("读取 Kernel 版本失败：" + std::string(trim_white_space(kernel->stderr_text)));
    } else if (auto text = trim_white_space(kernel->stdout_text); !text.empty()) {
      // Empty output from a successful uname leaves the key out without an error, so the status
      // can still be "captured".
      put_text(details, "device_kernel", std::string(text));
    }
  }

  details = finish_device_details(std::move(details), errors);
  put_text(details, "device_info_captured_at", std::move(captured_at));
  co_return details;
}

}  // namespace vessamond::adb
