/*
 * Looks up values in files on an Android device, either in property files or in a JSON file, and
 * answers whether they match what the step expects. Both query tasks check their inputs first,
 * then ask adb for the bytes, then compare. The property query turns a directory into a sorted
 * list of paths through the lister, while the JSON query searches one parsed document recursively.
 * A mismatch is a successful result holding false; bad input, adb errors and unparsable JSON come
 * back as errors. The tasks take the operation and invocation by reference, so the caller must
 * keep both alive until the task ends.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bodies.hpp"
#include "vessamond/adb/checks.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/ops/device_files.hpp"

namespace vessamond::ops {

namespace {

// The returned views point into `text`, so the buffer behind it must outlive them. "a\r\n\nb\n"
// gives "a", "" and "b": inner empty lines stay, but a final newline adds no empty line.
std::vector<std::string_view> device_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // This break must come before the removal below, since npos + 1 wraps to 0 and nothing would
    // be removed, looping forever on a last line without a newline.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view name) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return adb::device_file_name_matches(p, name); });
}

// Whatever number type the JSON value holds is widened to double, so an expected 3 matches both 3
// and 3.0 in the document.
double number_of(const json::Value& value) {
  return std::visit([](auto n) { return static_cast<double>(n); }, value.as_number());
}

// A subset test: each expected key must be there with a matching value, and extra keys in `object`
// are ignored. {"a":1} matches {"a":1,"b":2}, and an empty `expected` matches any object.
bool object_matches(const model::RuntimeValueMap& expected, const json::Value::Object& object) {
  for (const auto& [key, want] : expected) {
    auto it = object.find(key);
    if (it == object.end() || !json_value_matches(want, it->second)) return false;
  }
  return true;
}

}  // namespace

// The parameters are taken by value so that the coroutine frame owns them across its suspensions.
// A directory entry may also name a file. Subdirectories are not walked.
adb::AdbTask<std::vector<std::string>> list_matching_device_files(adb::AdbClient client, std::string serial,
                                                                  std::vector<std::string> directories,
                                                                  std::vector<std::string> patterns) {
  VESSAMOND_CO_CHECK(co_await adb::adb_require_device(client, serial));
  std::vector<std::string> found;
  for (const std::string& directory : directories) {
    VESSAMOND_CO_CHECK(adb::check_device_path_allowed(directory));
    auto is_file = co_await adb::adb_is_file(client, serial, directory);
    if (!is_file) co_return std::unexpected(std::move(is_file.error()));
    // A path that is itself a file is tested by its last part, so "/system/build.prop" is tried as
    // "build.prop" and kept under its full path.
    if (*is_file) {
      const auto slash = directory.rfind('/');
      const std::string_view name =
          slash == std::string::npos ? std::string_view(directory) : std::string_view(directory).substr(slash + 1);
      if (matches_any(patterns, name)) found.push_back(directory);
      continue;
    }
    std::vector<std::string> arguments{"shell", "ls", "-1", directory};
    auto listing = co_await adb::adb_device_command(client, serial, std::move(arguments), adb::kDeviceQueryTimeout);
    if (!listing) {
      // An error of this kind skips the one directory; any other kind ends the whole call and
      // drops the paths found so far.
      if (listing.error().kind == adb::AdbErrorKind::CommandFailed) continue;
      co_return std::unexpected(std::move(listing.error()));
    }
    // Trailing slashes go so that the join below writes exactly one: "/data/" becomes "/data", and
    // "/" becomes empty, which still gives "/name".
    std::string_view base = directory;
    while (base.ends_with('/')) base.remove_suffix(1);
    for (std::string_view line : device_lines(*listing)) {
      const std::string_view name = trim_white_space(line);
      if (name.empty() || !adb::validate_device_file_name(name)) continue;
      if (matches_any(patterns, name)) found.push_back(std::string(base) + "/" + std::string(name));
    }
  }
  // Sorting gives a stable order and also puts equal paths side by side, which std::unique needs.
  // Duplicates arise when the same directory is passed twice.
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  co_return found;
}

// Kinds are never converted: the string "1" does not match the number 1. Lists must agree in
// length and order, while objects nested at any depth follow the subset rule of object_matches. An
// expected Undefined matches nothing, not even null.
bool json_value_matches(const model::RuntimeValue& expected, const json::Value& value) {
  using Kind = model::RuntimeValue::Kind;
  switch (expected.kind()) {
    case Kind::Undefined:
      return false;
    case Kind::Null:
      return value.is_null();
    case Kind::Boolean:
      return value.is_bool() && value.as_bool() == *expected.if_boolean();
    case Kind::Number:
      return value.is_number() && number_of(value) == *expected.if_number();
    case Kind::String:
      return value.is_string() && value.as_string() == *expected.if_string();
    case Kind::List: {
      const auto& items = *expected.if_list();
      // Comparing sizes first keeps the indexing below in range.
      if (!value.is_array() || value.as_array().size() != items.size()) return false;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!json_value_matches(items[i], value.as_array()[i])) return false;
      }
      return true;
    }
    case Kind::Object:
      return value.is_object() && object_matches(*expected.if_object(), value.as_object());
  }
  return false;
}

// Searches depth first for an object that matches anywhere in the document. With {"x":1} expected,
// {"a":[{"x":1,"y":2}]} fails at the top object, then matches inside the array. Scalars end a
// branch with false.
bool json_contains_object(const json::Value& document, const model::RuntimeValueMap& expected) {
  if (document.is_array()) {
    return std::ranges::any_of(document.as_array(),
                               [&](const json::Value& v) { return json_contains_object(v, expected); });
  }
  if (!document.is_object()) return false;
  if (object_matches(expected, document.as_object())) return true;
  for (const auto& [key, value] : document.as_object()) {
    if (json_contains_object(value, expected)) return true;
  }
  return false;
}

namespace detail {

BuiltinBodyTask property_file_query(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  const auto& inputs = invocation.inputs;
  auto directory = required_string_input(inputs, "directory");
  if (!directory) co_return std::unexpected(std::move(directory.error()));
  auto key_input = optional_string_input(inputs, "key");
  if (!key_input) co_return std::unexpected(std::move(key_input.error()));
  std::optional<std::string> key;
  if (*key_input) {
    std::string trimmed(trim_white_space(**key_input));
    // A blank key counts as no key, so the query then just reports the files.
    if (!trimmed.empty()) key = std::move(trimmed);
  }
  auto expected_input = optional_string_input(inputs, "expectedValue");
  if (!expected_input) co_return std::unexpected(std::move(expected_input.error()));
  std::optional<std::string> expected;
  if (*expected_input) {
    std::string trimmed(trim_white_space(**expected_input));
    // Depends on `key` being settled above. With a key, a blank expected value means "the property
    // is empty" and matches a line "name="; without one it is dropped, so it does not set off the
    // "requires key" refusal below.
    if (!trimmed.empty() || key) expected = std::move(trimmed);
  }
  VESSAMOND_CO_CHECK(validate_device_path(*directory));
  if (key) {
    VESSAMOND_CO_CHECK(validate_property_key(*key));
  }
  if (expected && !key) co_return std::unexpected(std::string("expectedValue requires key"));
  auto serial = require_device_serial(invocation);
  if (!serial) co_return std::unexpected(std::move(serial.error()));
  auto client_ptr = require_device_client(operation.adb());
  if (!client_ptr) co_return std::unexpected(std::move(client_ptr.error()));
  const adb::AdbClient& client = **client_ptr;

  auto is_file = co_await adb::adb_is_file(client, *serial, *directory);
  if (!is_file) co_return failure(is_file.error());
  std::vector<std::string> paths;
  if (*is_file) {
    // A file named directly is read whatever its extension; the *.prop pattern applies to
    // directories alone.
    paths.push_back(*directory);
  } else {
    std::vector<std::string> directories{*directory};
    std::vector<std::string> patterns{"*.prop"};
    auto listed = co_await list_matching_device_files(client, *serial, std::move(directories), std::move(patterns));
    if (!listed) co_return failure(listed.error());
    paths = std::move(*listed);
  }

  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::string> found;
  for (const std::string& path : paths) {
    auto bytes = co_await adb::adb_read_file(client, *serial, path);
    if (!bytes) co_return failure(bytes.error());
    std::string text = utf8_lossy(*bytes);
    // The first match wins, in sorted path order and then line order. Later files are still read,
    // because their text goes into fileContent.
    if (key && !found) {
      for (std::string_view line : device_lines(text)) {
        auto entry = parse_property_line(line);
        if (entry && entry->first == *key) {
          found = std::move(entry->second);
          break;
        }
      }
    }
    // The move has to follow the scan, whose lines are views into `text`.
    files.emplace_back(path, std::move(text));
  }

  const bool exists = !files.empty();
  // Without an expected value this is false even when the key was found; fieldExists tells those
  // cases apart.
  const bool matches = found && expected && *found == *expected;
  auto result = success_result(model::RuntimeValue::boolean(matches));
  result.exists = exists;
  result.outputs.emplace("exists", model::RuntimeValue::boolean(exists));
  result.outputs.emplace("fieldExists", model::RuntimeValue::boolean(found.has_value()));
  result.outputs.emplace("fieldValue", found ? model::RuntimeValue::string(*found) : model::RuntimeValue::undefined());
  result.outputs.emplace("fileContent", model::RuntimeValue::string(combined_file_content(files)));
  result.outputs.emplace("matches", model::RuntimeValue::boolean(matches));
  result.outputs.emplace("value", model::RuntimeValue::boolean(matches));
  co_return result;
}

BuiltinBodyTask json_file_query(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto path = required_string_input(invocation.inputs, "path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  VESSAMOND_CO_CHECK(validate_device_path(*path));
  auto it = invocation.inputs.find(std::string_view("expectedObject"));
  // Points into the invocation's inputs and is used after the awaits below. A missing input and
  // one of another kind both give null and the same refusal.
  const model::RuntimeValueMap* expected = it == invocation.inputs.end() ? nullptr : it->second.if_object();
  if (!expected) co_return std::unexpected(std::string("expectedObject must be an object"));
  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));

  auto bytes = co_await adb::adb_read_file(*access->client, access->serial, *path);
  if (!bytes) co_return failure(bytes.error());
  auto document = json::parse(*bytes);
  if (!document) co_return std::unexpected(document.error().message());
  const bool matches = json_contains_object(*document, *expected);
  auto result = success_result(model::RuntimeValue::boolean(matches));
  result.outputs.emplace("matches", model::RuntimeValue::boolean(matches));
  co_return result;
}

}  // namespace detail

}  // namespace vessamond::ops
