// What device commands hand back beyond the device lists: `ls -1` listings filtered by file
// name patterns, .prop files, logcat and dumpsys text, JSON device files matched against an
// expected object, the chip properties naming a log platform, and the listing of an exported
// log folder. Input: NUL-separated parts, patterns / device text / expected object / JSON file /
// export folder ("name<TAB>content" lines, "@name<TAB>target" for a symbolic link).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "vessamond/adb/checks.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/ops/device_files.hpp"
#include "vessamond/ops/inputs.hpp"

namespace adb = vessamond::adb;
namespace fs = std::filesystem;
namespace ops = vessamond::ops;
using namespace vessamond::fuzz;

namespace {

// The views point into the given text, which must outlive them. A final newline adds no empty
// line, so "a\n" and "a" both give one line, but empty lines in the middle are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto [line, rest] = split_once(text, '\n');
    lines.push_back(line);
    if (rest.empty() && line.size() == text.size()) break;
    text = rest;
  }
  return lines;
}

void list_export_folder(std::string_view spec) {
  std::error_code ec;
  // Clears what an earlier run may have left, so the listing depends on this input alone.
  fs::remove_all(scratch_folder("adb"), ec);
  const fs::path archive = scratch_folder("adb") / "archive";
  const fs::path folder = archive / "logs";
  fs::create_directories(folder, ec);
  int made = 0;
  for (std::string_view line : lines_of(spec)) {
    // Counts every line, including those skipped below, so at most 16 lines are looked at.
    if (++made > 16) break;
    auto [name, content] = split_once(line, '\t');
    const bool link = name.starts_with('@');
    if (link) name.remove_prefix(1);
    // An absolute name would replace the folder when joined with "/", and ".." would climb out of
    // it, so neither is used to create an entry.
    if (name.empty() || name.find('\0') != std::string_view::npos || name.find("..") != std::string_view::npos ||
        name.starts_with('/') || name.size() > 64)
      continue;
    const fs::path path = folder / std::string(name);
    // A name such as "a/b" needs its parent folder first. Errors go into ec and are ignored: an
    // entry that cannot be made is simply absent from the listing.
    fs::create_directories(path.parent_path(), ec);
    if (link) {
      // Unlike the name, the target may be absolute, contain ".." or lead nowhere, so the listing
      // meets such links too.
      if (content.find('\0') == std::string_view::npos) fs::create_symlink(std::string(content), path, ec);
    } else {
      std::ofstream(path, std::ios::binary) << content;
    }
  }
  auto listed = ops::list_exported_files(folder, archive);
  // An error is an acceptable answer; only a listing that succeeds is held to the rule on its
  // paths.
  if (listed) {
    for (const auto& file : *listed) {
      if (file.relative_path.starts_with('/') || file.relative_path.find("..") != std::string::npos)
        fail("exported file outside its folder", file.relative_path);
    }
  }
  fs::remove_all(scratch_folder("adb"), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  auto [patterns_text, rest1] = split_once(text, '\0');
  auto [device_text, rest2] = split_once(rest1, '\0');
  auto [expected_text, rest3] = split_once(rest2, '\0');
  auto [json_text, export_text] = split_once(rest3, '\0');

  std::vector<std::string_view> patterns = lines_of(patterns_text);
  // Every pattern is tried against every accepted name, so this limit keeps the work per input
  // down.
  if (patterns.size() > 8) patterns.resize(8);
  // The results are dropped on purpose: any answer will do, as long as the call returns.
  for (std::string_view pattern : patterns) {
    (void)adb::validate_device_file_name(pattern);
    (void)adb::check_device_path_allowed(pattern);
    (void)ops::validate_device_path(pattern);
    (void)adb::validate_dumpsys_service(pattern);
    (void)adb::validate_logcat_buffer(pattern);
  }

  // Kept in a named string because the views taken from it below must stay valid.
  const std::string device = vessamond::utf8_lossy(device_text);
  if (!vessamond::is_valid_utf8(device)) fail("lossy text is not UTF-8");
  (void)ops::log_platform_from_text(device);
  (void)ops::is_unisoc_platform_text(device);
  for (std::string_view line : lines_of(device)) {
    // Device text may end its lines with CR LF; splitting at the newline leaves the CR behind.
    if (line.ends_with('\r')) line.remove_suffix(1);
    (void)ops::parse_property_line(line);
    const std::string_view name = vessamond::trim_white_space(line);
    // Matching is only tried with names that pass the name check.
    if (name.empty() || !adb::validate_device_file_name(name)) continue;
    for (std::string_view pattern : patterns) (void)adb::device_file_name_matches(pattern, name);
  }

  auto expected = vessamond::model::runtime_value_from_json_document(expected_text);
  auto document = vessamond::json::parse(json_text);
  // if_object() gives a null pointer for anything but an object, so it is tested before being
  // dereferenced.
  if (expected && document && expected->if_object()) {
    (void)ops::json_contains_object(*document, *expected->if_object());
  }
  if (expected && document) (void)ops::json_value_matches(*expected, *document);

  // Inputs without the last part skip all work on the file system.
  if (!export_text.empty()) list_export_folder(export_text);
  return 0;
}
