// adb output parsers: device lists, getprop lines, "pm path", .prop lines, /proc/meminfo and
// the version text. Every parser sees the whole input; the line parsers see each line.

#include "fuzz_input.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/device_details.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/ops/inputs.hpp"

namespace adb = vessamond::adb;
namespace ops = vessamond::ops;
using namespace vessamond::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  (void)adb::parse_adb_devices(text);
  (void)ops::first_package_line(text);
  (void)adb::meminfo_value(text, "MemTotal");
  (void)adb::meminfo_value(text, "SwapTotal");
  (void)adb::adb_version_summary(text);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto [line, after] = split_once(rest, '\n');
    (void)adb::parse_adb_device_line(line);
    (void)adb::parse_getprop_line(line);
    (void)ops::parse_property_line(line);
    if (after.empty() && line.size() == rest.size()) break;
    rest = after;
  }
  return 0;
}
