/*
 * Checks how device details are collected through a scripted fake adb, and how single figures are
 * read from meminfo text. Each collection test sets up a device list, properties, files and
 * failure rules on the fake, awaits collect_device_details, then looks at the resulting map. A
 * failing source marks the result as partial and adds to one error text, while the values that
 * could be read stay in. The run counts pin down how many adb processes a collection may start, so
 * a change in caching or in device checks shows up here.
 */
#include "vessamond/adb/device_details.hpp"

#include <chrono>
#include <cmath>

#include "fake_adb.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::adb {
namespace {

using testing::await;
using testing::FakeAdb;

// The capture time is handed in by the caller, which is why whole JSON texts can be compared
// below.
const std::string kAt = "2026-01-02T03:04:05Z";

// Returns a marker text instead of failing, so a mismatch shows whether the key was absent or held
// another type.
std::string text_of(const DeviceDetails& d, const std::string& key) {
  auto it = d.find(key);
  if (it == d.end()) return "<absent>";
  const std::string* text = it->second.if_string();
  return text ? *text : "<not a string>";
}

// The markers -1 for an absent key and -2 for a value of another type differ from every figure
// expected of this helper below.
double number_of(const DeviceDetails& d, const std::string& key) {
  auto it = d.find(key);
  if (it == d.end()) return -1;
  const double* number = it->second.if_number();
  return number ? *number : -2;
}

TEST(DeviceDetails, NoSerialOrNoClient) {
  EXPECT_TRUE(await(collect_device_details(kAt, std::nullopt, std::nullopt)).empty());
  // A serial without a client still gives a record: it names the device and says why nothing else
  // was collected.
  auto d = await(collect_device_details(kAt, std::nullopt, std::string("S1")));
  EXPECT_EQ(d.size(), 5u);
  EXPECT_EQ(text_of(d, "device_serial"), "S1");
  EXPECT_EQ(text_of(d, "device_info_source"), "ADB getprop + /proc/meminfo + uname -r");
  EXPECT_EQ(text_of(d, "device_info_status"), "partial");
  EXPECT_EQ(text_of(d, "device_info_error"), "未找到可用 ADB，未采集设备详情");
  EXPECT_EQ(text_of(d, "device_info_captured_at"), kAt);
  // The stored device context: string runtime values, ordered by key.
  EXPECT_EQ(json::to_json(d),
            R"({"device_info_captured_at":{"type":"string","value":"2026-01-02T03:04:05Z"},)"
            R"("device_info_error":{"type":"string","value":"未找到可用 ADB，未采集设备详情"},)"
            R"("device_info_source":{"type":"string","value":"ADB getprop + /proc/meminfo + uname -r"},)"
            R"("device_info_status":{"type":"string","value":"partial"},)"
            R"("device_serial":{"type":"string","value":"S1"}})");
}

TEST(DeviceDetails, OfflineDeviceStopsEarly) {
  FakeAdb fake;
  fake.devices("S1 offline\n");
  auto d = await(collect_device_details(kAt, fake.client(), std::string("S1")));
  EXPECT_EQ(d.size(), 5u);
  EXPECT_EQ(text_of(d, "device_info_status"), "partial");
  EXPECT_EQ(text_of(d, "device_info_error"), "device S1 is offline");
  // The one run is the device listing. An offline state ends the collection before any property,
  // memory or kernel read.
  EXPECT_EQ(fake.run_count(), 1u);
}

TEST(DeviceDetails, EverythingReadable) {
  FakeAdb fake;
  fake.devices("S1 device\n");
  // The brand holds only blanks and must be left out like a property that the device does not
  // have, rather than stored as an empty text.
  fake.props("S1",
             "[ro.product.model]: [Phone X]\n[ro.product.brand]: [  ]\n"
             "[ro.build.version.sdk]: [34]\n");
  // There is no SwapTotal line, so the swap key has to be missing. That alone is no error: the
  // status stays captured.
  fake.device_file("S1", "/proc/meminfo", "MemTotal:        2014128 kB\nMemFree: 1 kB\n");
  auto d = await(collect_device_details(kAt, fake.client(), std::string("S1")));
  EXPECT_EQ(text_of(d, "device_info_status"), "captured");
  EXPECT_FALSE(d.contains("device_info_error"));
  EXPECT_EQ(text_of(d, "device_model"), "Phone X");
  EXPECT_EQ(text_of(d, "device_android_sdk"), "34");
  EXPECT_FALSE(d.contains("device_brand"));        // blank value
  EXPECT_FALSE(d.contains("device_market_name"));  // not on the device
  EXPECT_EQ(number_of(d, "device_memory_total_kib"), 2014128.0);
  EXPECT_FALSE(d.contains("device_swap_total_kib"));
  EXPECT_EQ(text_of(d, "device_kernel"), "6.1.0-fake");
  EXPECT_EQ(text_of(d, "device_info_captured_at"), kAt);
  // Device check, check + listing, and check + script twice: the 26 reads start nothing.
  EXPECT_EQ(fake.run_count(), 7u);
  // Memory sizes are number values, everything else string values.
  EXPECT_EQ(json::to_json(d.at("device_memory_total_kib")), R"({"type":"number","value":2014128.0})");
  EXPECT_EQ(json::to_json(d.at("device_android_sdk")), R"({"type":"string","value":"34"})");
  for (const auto& [key, value] : d) {
    EXPECT_EQ(value.kind(),
              key == "device_memory_total_kib" ? model::RuntimeValue::Kind::Number : model::RuntimeValue::Kind::String)
        << key;
  }
}

// A figure such as "inf" is read, but it cannot be a runtime number: its key is left out and
// the collection still counts as captured.
TEST(DeviceDetails, NonFiniteMemoryFigureLeavesItsKeyOut) {
  FakeAdb fake;
  fake.devices("S1 device\n");
  fake.props("S1", "[ro.product.model]: [Phone X]\n");
  // The first MemTotal line can be read as a number, so it is taken, and the 5 on the second line
  // does not step in for it. A figure that cannot be read at all is different: there the search
  // goes on to the next line, as the "x kB" row in MeminfoValue shows.
  fake.device_file("S1", "/proc/meminfo", "MemTotal: inf kB\nMemTotal: 5 kB\nSwapTotal: 3 kB\n");
  auto d = await(collect_device_details(kAt, fake.client(), std::string("S1")));
  EXPECT_EQ(text_of(d, "device_info_status"), "captured");
  EXPECT_FALSE(d.contains("device_memory_total_kib"));
  EXPECT_EQ(number_of(d, "device_swap_total_kib"), 3.0);
  EXPECT_FALSE(json::to_json(d).contains("null"));
}

// Without a usable property list every property is read on its own and can fail by itself.
// The kernel time-out takes 5 s, so it has a test of its own below, which ctest can run
// beside this one.
TEST(DeviceDetails, FailuresAreCollectedInOrder) {
  FakeAdb fake;
  fake.devices("S1 device\n");
  fake.props("S1", "[ro.product.brand]: [Brand]\n");
  // The bare listing succeeds but holds no property line, which is what sends the collection to
  // single reads. An "argv" rule has to match the full argument list, so the first rule does not
  // catch the reads that name a property. The model read fails by its own rule, and the brand read
  // is answered from the properties set above.
  fake.rules(R"([
    {"argv": ["-s", "S1", "shell", "getprop"], "stdout": "warning only\n", "exit": 0},
    {"argv": ["-s", "S1", "shell", "getprop", "ro.product.model"], "stderr": "boom\n", "exit": 1},
    {"contains": "cat /proc/meminfo", "stderr": "cat: /proc/meminfo: Permission denied\n", "exit": 1},
    {"contains": "uname -r", "stderr": "uname: not allowed\n", "exit": 2}
  ])");
  auto d = await(collect_device_details(kAt, fake.client(), std::string("S1")));
  EXPECT_EQ(text_of(d, "device_info_status"), "partial");
  // Errors are joined in the order of the reads: properties, then memory, then kernel. A property
  // error keeps the wording of the failed command, while the two script errors show just the
  // trimmed stderr after their own prefix.
  EXPECT_EQ(text_of(d, "device_info_error"),
            "ro.product.model: ADB command failed (1): boom；"
            "读取 /proc/meminfo 失败：cat: /proc/meminfo: Permission denied；"
            "读取 Kernel 版本失败：uname: not allowed");
  // The single reads still fill the keys they could read.
  EXPECT_EQ(text_of(d, "device_brand"), "Brand");
  EXPECT_FALSE(d.contains("device_model"));
  EXPECT_FALSE(d.contains("device_kernel"));
  // Device check, check + empty listing, 26 x (check + getprop), 2 x (check + script).
  EXPECT_EQ(fake.run_count(), 3u + 52u + 4u);
}

TEST(DeviceDetails, KernelTimeoutComesLastAndKeepsTheRest) {
  FakeAdb fake;
  fake.devices("S1 device\n");
  fake.props("S1", "[ro.product.model]: [Phone X]\n");
  fake.device_file("S1", "/proc/meminfo", "MemTotal: 10 kB\n");
  // The script would sleep for 30 s, far beyond the 5000 ms limit named in the error. Finishing
  // within 25 s therefore shows that the collection gave up on it, with room left for a slow
  // machine.
  fake.rules(R"([{"contains": "uname -r", "sleep": 30, "exit": 0}])");
  const auto start = std::chrono::steady_clock::now();
  auto d = await(collect_device_details(kAt, fake.client(), std::string("S1")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  EXPECT_EQ(text_of(d, "device_info_status"), "partial");
  EXPECT_EQ(text_of(d, "device_info_error"), "读取 Kernel 版本失败：ADB command timed out after 5000ms");
  EXPECT_EQ(text_of(d, "device_model"), "Phone X");
  EXPECT_EQ(number_of(d, "device_memory_total_kib"), 10.0);
  EXPECT_EQ(text_of(d, "device_info_captured_at"), kAt);
}

TEST(DeviceDetails, PropertyListFailureKeepsTheRest) {
  FakeAdb fake;
  fake.devices("S1 device\n");
  fake.device_file("S1", "/proc/meminfo", "MemTotal: 10 kB\nSwapTotal: 0 kB\n");
  // A listing that exits with an error is reported once, and no single reads follow. This differs
  // from a listing that succeeds without properties, which does fall back to them.
  fake.rules(R"([{"argv": ["-s", "S1", "shell", "getprop"], "stderr": "nope\n", "exit": 1}])");
  auto d = await(collect_device_details(kAt, fake.client(), std::string("S1")));
  EXPECT_EQ(text_of(d, "device_info_error"), "读取设备属性失败：ADB command failed (1): nope");
  EXPECT_FALSE(d.contains("device_model"));
  EXPECT_EQ(number_of(d, "device_memory_total_kib"), 10.0);
  // Zero is a real figure and is kept; only a missing or unusable line leaves the key out.
  EXPECT_EQ(number_of(d, "device_swap_total_kib"), 0.0);
  EXPECT_EQ(text_of(d, "device_kernel"), "6.1.0-fake");
}

TEST(DeviceDetails, MeminfoValue) {
  // The key is compared exactly after trimming, so "memtotal" does not match. The first word after
  // the colon must be a number as a whole: "+1.5e3" gives 1500, but "12kB" and "0x10" give
  // nothing. The unit is not needed, as "-2" shows.
  const std::tuple<std::string, std::string, std::optional<double>> cases[] = {
      {"MemTotal:        2014128 kB\n", "MemTotal", 2014128.0},
      {"MemTotal: x kB\nMemTotal: 5 kB\n", "MemTotal", 5.0},
      {"memtotal: 5 kB\n", "MemTotal", std::nullopt},
      {"  MemTotal  :\t7\r\n", "MemTotal", 7.0},
      {"MemTotal:\n", "MemTotal", std::nullopt},
      {"MemTotal: +1.5e3 kB", "MemTotal", 1500.0},
      {"MemTotal: -2", "MemTotal", -2.0},
      {"MemTotal: 12kB", "MemTotal", std::nullopt},
      {"MemTotal: 0x10", "MemTotal", std::nullopt},
      {"no colon 5\n", "no colon", std::nullopt},
  };
  for (const auto& [text, key, expected] : cases) {
    EXPECT_EQ(meminfo_value(text, key), expected) << text;
  }
  // These two are checked apart from the table because NaN never equals itself, so a comparison
  // with an expected value would fail. The reader lets both through; the collection is what keeps
  // an infinite figure out of the record.
  EXPECT_TRUE(std::isinf(*meminfo_value("A: Infinity", "A")));
  EXPECT_TRUE(std::isnan(*meminfo_value("A: NaN", "A")));
}

}  // namespace
}  // namespace vessamond::adb
