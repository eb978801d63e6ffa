/*
 * Turns the text of "adb devices -l" into device records and answers whether a given serial is
 * ready for use. Listing runs the command and parses its output line by line; the readiness check
 * lists afresh, picks the serial out and accepts only the Device state. Nothing is cached here, so
 * an answer describes the moment of the listing.
 */
#include "vessamond/adb/devices.hpp"

#include <utility>

#include "lines.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::adb {

// The enum value is used as an index, so the word table must keep the order of the enumerators. A
// value past its end reads as "unknown".
std::string_view adb_device_state_word(AdbDeviceState state) noexcept {
  const auto index = static_cast<std::size_t>(state);
  return index < kAdbDeviceStateWords.size() ? kAdbDeviceStateWords[index] : "unknown";
}

// "emulator-5554 device model:Pixel_7 transport_id:3" gives that serial, the Device state, the
// model and the transport id. A blank line gives nothing; a state word not listed here leaves the
// descriptor's default state.
std::optional<DeviceDescriptor> parse_adb_device_line(std::string_view line) {
  auto words = split_white_space(line);
  if (words.empty()) return std::nullopt;
  DeviceDescriptor device;
  device.serial = std::string(words[0]);
  const std::string_view state = words.size() > 1 ? words[1] : std::string_view("unknown");
  if (state == "device") {
    device.state = AdbDeviceState::Device;
  } else if (state == "offline") {
    device.state = AdbDeviceState::Offline;
  } else if (state == "unauthorized") {
    device.state = AdbDeviceState::Unauthorized;
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    auto colon = words[i].find(':');
    // Words without a colon carry no key and are skipped. Only the first colon splits, so a value
    // may contain more of them.
    if (colon == std::string_view::npos) continue;
    const std::string_view key = words[i].substr(0, colon);
    std::string value(words[i].substr(colon + 1));
    if (key == "model") {
      device.model = std::move(value);
    } else if (key == "product") {
      device.product = std::move(value);
    } else if (key == "transport_id") {
      device.transport_id = std::move(value);
    }
  }
  return device;
}

std::vector<DeviceDescriptor> parse_adb_devices(std::string_view text) {
  constexpr std::string_view header = "List of devices attached";
  std::vector<DeviceDescriptor> devices;
  bool listing = false;
  for (std::string_view line : detail::split_lines(text)) {
    if (!listing) {
      // Whatever adb prints before the header, such as notices about starting its daemon, must not
      // be read as devices. Text without the header therefore gives an empty list.
      listing = line.starts_with(header);
      continue;
    }
    if (auto device = parse_adb_device_line(line)) devices.push_back(std::move(*device));
  }
  return devices;
}

std::optional<DeviceDescriptor> take_device_by_serial(std::vector<DeviceDescriptor> devices, std::string_view serial) {
  for (auto& device : devices) {
    // The vector is this function's own copy, so the match can be moved out. With duplicate
    // serials the first one wins.
    if (device.serial == serial) return std::move(device);
  }
  return std::nullopt;
}

AdbTask<std::vector<DeviceDescriptor>> adb_list_devices(AdbClient client) {
  AdbCommand command;
  command.executable = client.executable();
  command.arguments = detail::args("devices", "-l");
  command.timeout = kDeviceListTimeout;
  auto text = co_await run_adb_text(std::move(command));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return parse_adb_devices(*text);
}

AdbTask<void> adb_require_device(AdbClient client, std::string serial) {
  auto devices = co_await adb_list_devices(std::move(client));
  if (!devices) co_return std::unexpected(std::move(devices.error()));
  auto device = take_device_by_serial(std::move(*devices), serial);
  // A serial absent from the list is reported as the state "missing", in the same error kind as
  // offline or unauthorized.
  if (!device) co_return std::unexpected(AdbError::device_state(serial, "missing"));
  if (device->state != AdbDeviceState::Device) {
    co_return std::unexpected(AdbError::device_state(serial, std::string(adb_device_state_word(device->state))));
  }
  co_return std::expected<void, AdbError>{};
}

}  // namespace vessamond::adb
