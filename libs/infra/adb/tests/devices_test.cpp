/*
 * Checks how the text of an adb device listing becomes device records, and how a serial is then
 * looked up in them. The first tests feed literal strings to the parsers, so the format rules are
 * pinned without a process. The later ones go through FakeAdb, where the same listing arrives from
 * a child process and a device's state decides between success and an error message.
 */
#include "vessamond/adb/devices.hpp"

#include "fake_adb.hpp"

namespace vessamond::adb {
namespace {

using testing::await;
using testing::FakeAdb;

const std::string kHeader = "List of devices attached\n";

TEST(AdbDevices, ParsesTheListing) {
  // The two daemon lines come before the header and must not turn into devices. Of the key:value
  // words, model, product and transport_id are kept, while usb and device:x1 leave no trace in the
  // record.
  const std::string text = "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n" + kHeader +
                           "ABC123     device usb:1-1 product:px model:Phone_X device:x1 transport_id:3\n\n";
  auto devices = parse_adb_devices(text);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0], (DeviceDescriptor{"ABC123", AdbDeviceState::Device, "Phone_X", "px", "3"}));

  // Carriage returns must not stick to the last value, and a tab separates words as well as spaces
  // do. With no transport_id word the field stays none.
  const std::string crlf = "List of devices attached\r\nABC123\tdevice product:px model:Phone_X\r\n";
  devices = parse_adb_devices(crlf);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0], (DeviceDescriptor{"ABC123", AdbDeviceState::Device, "Phone_X", "px", {}}));

  // Without a header line nothing counts as a device, however well formed the lines look.
  EXPECT_TRUE(parse_adb_devices("ABC device\nXYZ device\n").empty());
  EXPECT_TRUE(parse_adb_devices("").empty());
  // A repeated header after the first one is a device line.
  devices = parse_adb_devices(kHeader + kHeader);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].serial, "List");
}

TEST(AdbDevices, ParsesOneLine) {
  struct Case {
    std::string line;
    DeviceDescriptor expected;
  };
  // The state is the second word, matched with case, so "no permissions" and "Device" both give
  // Unknown. A repeated key keeps its last value. A value starts after the first colon, so
  // model:x:y gives "x:y", and "product:" gives an empty string, which differs from none.
  const Case cases[] = {
      {"ABC unauthorized usb:1-1 transport_id:7", {"ABC", AdbDeviceState::Unauthorized, {}, {}, "7"}},
      {"ABC no permissions", {"ABC", AdbDeviceState::Unknown, {}, {}, {}}},
      {"ABC", {"ABC", AdbDeviceState::Unknown, {}, {}, {}}},
      {"ABC offline", {"ABC", AdbDeviceState::Offline, {}, {}, {}}},
      {"ABC Device", {"ABC", AdbDeviceState::Unknown, {}, {}, {}}},
      {"ABC device model:a model:b", {"ABC", AdbDeviceState::Device, "b", {}, {}}},
      {"ABC device model:x:y product: :", {"ABC", AdbDeviceState::Device, "x:y", "", {}}},
      {"  ABC   device  ", {"ABC", AdbDeviceState::Device, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_adb_device_line(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(*parsed, c.expected) << c.line;
  }
  EXPECT_FALSE(parse_adb_device_line(" \t "));
}

TEST(AdbDevices, TakeBySerialIsExact) {
  // With a duplicate serial the first entry wins, here the one in state Device.
  std::vector<DeviceDescriptor> list = {{"ABC", AdbDeviceState::Device, {}, {}, {}},
                                        {"ABC", AdbDeviceState::Offline, {}, {}, {}}};
  EXPECT_EQ(take_device_by_serial(list, "ABC")->state, AdbDeviceState::Device);
  EXPECT_FALSE(take_device_by_serial(list, "abc"));
  EXPECT_FALSE(take_device_by_serial(list, "ABC "));
}

TEST(AdbDevices, ListAndRequireThroughAdb) {
  FakeAdb fake;
  fake.devices(
      "ABC device product:px model:Phone_X transport_id:3\n"
      "OFF offline\nUNAUTH unauthorized usb:1-1 transport_id:7\nNOPERM no permissions\n");
  auto listed = await(adb_list_devices(fake.client()));
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ(fake.runs().back().argv, (std::vector<std::string>{"devices", "-l"}));

  // Each state other than device is an error that names the state. The serial "abc" is missing
  // because the lookup does not fold case.
  const std::pair<std::string, std::string> cases[] = {
      {"OFF", "device OFF is offline"},
      {"UNAUTH", "device UNAUTH is unauthorized"},
      {"NOPERM", "device NOPERM is unknown"},
      {"abc", "device abc is missing"},
  };
  for (const auto& [serial, message] : cases) {
    auto r = await(adb_require_device(fake.client(), serial));
    ASSERT_FALSE(r) << serial;
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_TRUE(await(adb_require_device(fake.client(), "ABC")));
}

TEST(AdbDevices, ListingFailureIsNotClassified) {
  FakeAdb fake;
  // The same stderr would become "device ... is offline" for a command sent to one device. A
  // listing has no serial to blame, so the plain command failure is kept, with its final newline
  // trimmed.
  fake.rules(R"([{"argv": ["devices", "-l"], "stderr": "error: device offline\n", "exit": 1}])");
  auto r = await(adb_list_devices(fake.client()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ADB command failed (1): error: device offline");
}

}  // namespace
}  // namespace vessamond::adb
