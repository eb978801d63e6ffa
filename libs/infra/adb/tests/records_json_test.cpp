// Written and read JSON forms of the device list and discovery records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/json/probe.hpp"

namespace vessamond::adb {
namespace {

using json::Path;
using json::ProbeForm;
using json::ProbeResult;
using Probe = ProbeResult (*)(std::string_view, Path, ProbeForm);

TEST(AdbRecordsJson, WrittenForms) {
  const DeviceDescriptor full{"ABC123", AdbDeviceState::Device, "Phone_X", "px", "3"};
  EXPECT_EQ(json::to_json(full),
            R"({"serial":"ABC123","state":"device","model":"Phone_X","product":"px","transport_id":"3"})");
  // Fields without a value are written as null and never left out, so a reader finds all five keys
  // in every record.
  const DeviceDescriptor bare{"ABC", AdbDeviceState::Unauthorized, {}, {}, "7"};
  EXPECT_EQ(json::to_json(bare),
            R"({"serial":"ABC","state":"unauthorized","model":null,"product":null,"transport_id":"7"})");

  EXPECT_EQ(json::to_json(AdbDiscovery{}), R"({"selected":null,"candidates":[],"errors":[]})");
  const AdbCandidate sdk{"/sdk/platform-tools/adb", "Android Debug Bridge version 1.0.41 \u00b7 Version 35"};
  AdbDiscovery one;
  one.candidates = {sdk};
  one.selected = sdk;
  one.errors = {"/usr/bin/adb: ADB command timed out after 3000ms"};
  const std::string candidate =
      R"({"path":"/sdk/platform-tools/adb","version":"Android Debug Bridge version 1.0.41 · Version 35"})";
  // The selected entry is written in full, as a second copy of the candidate rather than a
  // reference into the list.
  EXPECT_EQ(json::to_json(one), R"({"selected":)" + candidate + R"(,"candidates":[)" + candidate +
                                    R"(],"errors":["/usr/bin/adb: ADB command timed out after 3000ms"]})");

  // The pretty form indents by two spaces, has a space after each colon and ends without a
  // newline. Empty lists stay on one line as [].
  EXPECT_EQ(json::to_json_pretty(bare),
            "{\n  \"serial\": \"ABC\",\n  \"state\": \"unauthorized\",\n  \"model\": null,\n"
            "  \"product\": null,\n  \"transport_id\": \"7\"\n}");
  EXPECT_EQ(json::to_json_pretty(AdbDiscovery{}),
            "{\n  \"selected\": null,\n  \"candidates\": [],\n  \"errors\": []\n}");
}

// Every state word, in order, is the JSON form of its state.
TEST(AdbRecordsJson, StateWords) {
  const std::pair<AdbDeviceState, std::string> cases[] = {
      {AdbDeviceState::Device, "\"device\""},
      {AdbDeviceState::Offline, "\"offline\""},
      {AdbDeviceState::Unauthorized, "\"unauthorized\""},
      {AdbDeviceState::Unknown, "\"unknown\""},
  };
  // The writer, the reader and adb_device_state_word must all agree on each word, so a renamed
  // state has to change in all three.
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(json::to_json(state), text);
    EXPECT_EQ(json::from_json_text<AdbDeviceState>(text), state) << text;
    EXPECT_EQ("\"" + std::string(adb_device_state_word(state)) + "\"", text);
  }
}

TEST(AdbRecordsJson, ParsedDeviceListIsWrittenWithAllKeys) {
  // XYZ has no state word, which gives "unknown" and three nulls. The usb and device:x1 words of
  // the first line are not part of the record and so do not appear.
  auto devices = parse_adb_devices(
      "List of devices attached\n"
      "ABC123   device usb:1-1 product:px model:Phone_X device:x1 transport_id:3\n"
      "XYZ\n");
  EXPECT_EQ(json::to_json(devices),
            R"([{"serial":"ABC123","state":"device","model":"Phone_X","product":"px","transport_id":"3"},)"
            R"({"serial":"XYZ","state":"unknown","model":null,"product":null,"transport_id":null}])");
  EXPECT_EQ(json::to_json(std::vector<DeviceDescriptor>{}), "[]");
}

// Read through each reader path, then written back compact (or the error's message).
TEST(AdbRecordsJson, ReadForms) {
  // When ok is true, output is the record written back as JSON; otherwise it is the exact error
  // message.
  struct Case {
    Probe probe;
    std::string input;
    Path path;
    bool ok;
    std::string output;
  };
  // Each probe_run instance has the same function type, so one table can mix rows for different
  // record types.
  const Probe device = &json::probe_run<DeviceDescriptor>;
  const Probe devices = &json::probe_run<std::vector<DeviceDescriptor>>;
  const Probe candidate = &json::probe_run<AdbCandidate>;
  const Probe discovery = &json::probe_run<AdbDiscovery>;
  const std::string bare_device = R"({"serial":"A","state":"offline","model":null,"product":null,"transport_id":null})";
  // Records read from objects in any key order or from arrays in field order, and an unknown key
  // such as extra is skipped. Errors on the Text path end with a position, the other paths' errors
  // do not. The column is where the problem was noticed: 18 is the closing brace of
  // {"state":"device"}, and 39 is the end of the repeated "serial" key. A missing selected reads
  // as none, but a missing candidates list is an error.
  const Case cases[] = {
      // Absent and null options both read as none and are written as null.
      {device, R"({"serial":"A","state":"offline"})", Path::Text, true, bare_device},
      {device, R"({"transport_id":null,"state":"offline","serial":"A","extra":1})", Path::Borrowed, true, bare_device},
      {device, R"(["A","offline",null,null,null])", Path::Owned, true, bare_device},
      {device, R"(["A","offline","m","p","9"])", Path::Content, true,
       R"({"serial":"A","state":"offline","model":"m","product":"p","transport_id":"9"})"},
      {devices, R"([{"serial":"A","state":"offline"}])", Path::Text, true, "[" + bare_device + "]"},
      {device, R"({"state":"device"})", Path::Text, false, "missing field `serial` at line 1 column 18"},
      {device, R"({"serial":"A"})", Path::Owned, false, "missing field `state`"},
      {device, R"({"serial":"A","state":"Device"})", Path::Text, false,
       "unknown variant `Device`, expected one of `device`, `offline`, `unauthorized`, `unknown` at line 1 "
       "column 30"},
      {device, R"({"serial":"A","state":"device","serial":"B"})", Path::Text, false,
       "duplicate field `serial` at line 1 column 39"},
      {device, R"({"serial":7,"state":"device"})", Path::Borrowed, false,
       "invalid type: integer `7`, expected a string"},
      {candidate, R"(["/adb","v1"])", Path::Text, true, R"({"path":"/adb","version":"v1"})"},
      {candidate, R"(["/adb"])", Path::Text, false,
       "invalid length 1, expected struct AdbCandidate with 2 elements at line 1 column 8"},
      {candidate, R"({"path":"/adb"})", Path::Content, false, "missing field `version`"},
      {discovery, R"({"candidates":[],"errors":[]})", Path::Text, true,
       R"({"selected":null,"candidates":[],"errors":[]})"},
      {discovery, R"([{"path":"p","version":"v"},[["p","v"]],["e"]])", Path::Owned, true,
       R"({"selected":{"path":"p","version":"v"},"candidates":[{"path":"p","version":"v"}],"errors":["e"]})"},
      {discovery, R"({"selected":null,"errors":[]})", Path::Text, false,
       "missing field `candidates` at line 1 column 29"},
      {discovery, R"({"selected":null,"candidates":[],"errors":[1]})", Path::Borrowed, false,
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    const ProbeResult got = c.probe(c.input, c.path, ProbeForm::Compact);
    // Compares the flag and the text together, so a changed error wording fails here as well.
    EXPECT_EQ(got, (ProbeResult{c.ok, c.output})) << c.input;
  }
}

}  // namespace
}  // namespace vessamond::adb
