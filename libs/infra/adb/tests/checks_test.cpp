/*
 * Feeds tables of input and expected verdict to the checks that typed ADB arguments must pass, and
 * to the file name pattern matcher. The functions are called directly, so no adb, fake or real,
 * takes part. Most rows sit on a boundary: the longest accepted length next to one more character,
 * or an allowed prefix next to a lookalike. The error texts are compared in full, so rewording a
 * message breaks these tests too.
 */
#include "vessamond/adb/checks.hpp"

#include <gtest/gtest.h>

namespace vessamond::adb {
namespace {

TEST(AdbChecks, DevicePathAllowList) {
  // A folder matches only at a component boundary: "/data/ylog" and what lies below it pass,
  // "/data/ylogs/a" does not. ".." is refused only as a whole component, so "a..b" and "..." pass.
  // The length limit counts the whole path: "/sdcard/" has 8 characters, so 504 more make 512 and
  // pass, and 505 make 513 and fail.
  const std::pair<std::string, bool> cases[] = {
      {"/sdcard/", true},
      {"/sdcard", false},
      {"/sdcardx/a", false},
      {"/SDCARD/a", false},
      {"/data/ylog", true},
      {"/data/ylog/ap/log.txt", true},
      {"/data/ylogs/a", false},
      {"/data/debuglogger", true},
      {"/data/debuglogger/mobilelog/x", true},
      {"/data/vendor/wifi/a.conf", true},
      {"/data/system/a", false},
      {"/sdcard/../data/x", false},
      {"/sdcard/a..b", true},
      {"/sdcard/.../x", true},
      {"/sdcard//x", true},
      {"/sdcard/..", false},
      {"/sdcard/a b", false},
      {"/sdcard/a;b", false},
      {"/sdcard/$x", false},
      {"/sdcard/\xe4\xb8\xad", false},
      {"/sdcard/'x'", false},
      {"/sdcard/" + std::string(504, 'a'), true},
      {"/sdcard/" + std::string(505, 'a'), false},
      {"/qz_product/etc/a", true},
      {"/data/local/tmp/s.png", true},
      {"/etc/hosts", false},
  };
  for (const auto& [path, allowed] : cases) {
    auto r = check_device_path_allowed(path);
    EXPECT_EQ(r.has_value(), allowed) << path;
    if (!r) {
      EXPECT_EQ(r.error().message(), "invalid typed ADB argument: device path is outside the allow-list: " + path);
    }
  }
}

TEST(AdbChecks, NamesAndBuffers) {
  using Check = AdbCheck (*)(std::string_view);
  // The validators share one signature, so a function pointer in each row lets a single table
  // cover them all.
  struct Case {
    Check check;
    std::string text;
    bool ok;
  };
  // The rules differ by kind. A file name may have 255 characters and a property name 128. A file
  // name refuses ".." anywhere, even inside "a..b", which a device path accepts. A package name
  // needs a dot but is not checked for empty parts, so "." passes. Buffer names are
  // case-sensitive.
  const Case cases[] = {
      {validate_device_file_name, "build.prop", true},
      {validate_device_file_name, "", false},
      {validate_device_file_name, std::string(255, 'a'), true},
      {validate_device_file_name, std::string(256, 'a'), false},
      {validate_device_file_name, "a..b", false},
      {validate_device_file_name, "..prop", false},
      {validate_device_file_name, "a/b", false},
      {validate_device_file_name, "*.prop", false},
      {validate_property_name, "persist.sys.locale", true},
      {validate_property_name, "ro.qz_build.sw_market", true},
      {validate_property_name, "ro.x!", false},
      {validate_property_name, std::string(128, 'a'), true},
      {validate_property_name, std::string(129, 'a'), false},
      {validate_property_name, "", false},
      {validate_property_name, "a/b", false},
      {validate_property_name, "-Z", false},  // would be an option of getprop
      {validate_property_name, "a-b", true},
      {validate_package_name, "com.example.app", true},
      {validate_package_name, "android", false},
      {validate_package_name, "com.example-app", false},
      {validate_package_name, ".", true},
      {validate_package_name, "a..b", true},
      {validate_dumpsys_service, "battery", true},
      {validate_dumpsys_service, "SurfaceFlinger", true},
      {validate_dumpsys_service, "battery --checkin", false},
      {validate_dumpsys_service, "-l", false},  // would be an option of dumpsys
      {validate_dumpsys_service, "--checkin", false},
      {validate_dumpsys_service, "vendor.foo-hal", true},
      {validate_logcat_buffer, "main", true},
      {validate_logcat_buffer, "all", true},
      {validate_logcat_buffer, "Main", false},
      {validate_logcat_buffer, "kernel", false},
      {validate_logcat_buffer, "default", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text).has_value(), c.ok) << c.text;

  EXPECT_EQ(validate_device_file_name("a/b").error().message(),
            "invalid typed ADB argument: invalid device file name: a/b");
  EXPECT_EQ(validate_package_name("android").error().message(),
            "invalid typed ADB argument: invalid package name: android");
  EXPECT_EQ(validate_dumpsys_service("a b").error().message(),
            "invalid typed ADB argument: invalid dumpsys service name: a b");
  EXPECT_EQ(validate_logcat_buffer("Main").error().message(),
            "invalid typed ADB argument: unsupported logcat buffer: Main");
  // A bad property name is reported as a failed command with code -1, not as an invalid typed
  // argument like the four above.
  EXPECT_EQ(validate_property_name("a/b").error().message(), "ADB command failed (-1): invalid property name: a/b");
}

TEST(AdbChecks, FileNamePatterns) {
  // The text before and after the star may not overlap in the name: "a*a" needs at least two
  // characters, so "a" fails and "aa" passes. The star may stand for nothing, as in "*.prop" with
  // ".prop". "a**", "..*" and "a b*" are refused as patterns, although read as plain wildcards
  // they would fit the names beside them.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"build.prop", "build.prop", true},
      {"build.prop", "Build.prop", false},
      {"*.prop", "vendor.prop", true},
      {"*.prop", ".prop", true},
      {"*.prop", "a.props", false},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"*", "anything", true},
      {"a**", "ab", false},
      {"..*", "..x", false},
      {"a b*", "a bc", false},
      {"no-star", "other", false},
  };
  for (const auto& [pattern, name, match] : cases) {
    EXPECT_EQ(device_file_name_matches(pattern, name), match) << pattern << " " << name;
  }
}

}  // namespace
}  // namespace vessamond::adb
