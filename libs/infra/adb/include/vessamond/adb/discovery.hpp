#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/json/codec.hpp"

namespace vessamond::adb {

struct AdbCandidate {
  std::string path;     // display form
  std::string version;  // first three lines of "version", joined with " · "

  bool operator==(const AdbCandidate&) const = default;
};

struct AdbDiscovery {
  std::optional<AdbCandidate> selected;  // the first candidate that answered
  std::vector<AdbCandidate> candidates;
  std::vector<std::string> errors;  // "<path>: <message>" per path that did not answer

  bool operator==(const AdbDiscovery&) const = default;
};

// {"path", "version"} and {"selected", "candidates", "errors"}; every key is always written,
// an absent selected as null.
VESSAMOND_JSON_DECLARE(AdbCandidate);
VESSAMOND_JSON_DECLARE(AdbDiscovery);

// What discovery reads of the environment; injected so tests control it.
struct AdbEnvironment {
  std::optional<std::string> android_home;
  std::optional<std::string> android_sdk_root;
  std::optional<std::string> path;
  std::optional<std::string> home;  // the user's home folder

  // ANDROID_HOME, ANDROID_SDK_ROOT, PATH and HOME (else the password database) of this process.
  static AdbEnvironment from_process();
};

// Existing regular files among: $ANDROID_HOME/platform-tools/adb,
// $ANDROID_SDK_ROOT/platform-tools/adb, <each PATH entry>/adb,
// ~/Android/Sdk/platform-tools/adb; each path once. Empty values and empty PATH entries are
// skipped, so the current folder is never searched by accident.
std::vector<std::filesystem::path> adb_candidate_paths(const AdbEnvironment& env);

// Probes every candidate with "version" (3 s each, one after the other). Never fails.
boost::asio::awaitable<AdbDiscovery> discover_adb(AdbEnvironment env);
boost::asio::awaitable<AdbDiscovery> discover_adb();

// First three lines of a version text joined with " · ".
std::string adb_version_summary(std::string_view stdout_text);

}  // namespace vessamond::adb
