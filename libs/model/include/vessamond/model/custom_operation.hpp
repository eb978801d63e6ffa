/*
 * Holds the value types of a script-backed operation and the JSON entry points that read and write
 * them. A definition carries the script with its declared inputs and outputs, and each output
 * pairs a schema with the source its value is taken from. A published snapshot wraps one
 * definition with its hash and publication time, while an asset keeps an optional draft beside a
 * list of such snapshots. Readers return a json::Result, and writers give the compact text that is
 * stored.
 */
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/asset_status.hpp"
#include "vessamond/model/uuid_json.hpp"
#include "vessamond/model/value_schema.hpp"

namespace vessamond::model {

enum class CustomOperationTarget { Host, Device };
// Paired with the enumerators by position: Device has value 1 and entry 1 is "device". A new
// enumerator needs its name at the same index and a larger array size.
inline constexpr std::array<std::string_view, 2> kCustomOperationTargetNames = {"host", "device"};

enum class ScriptInterpreter { Shell, Bash, Python3, Node };
inline constexpr std::array<std::string_view, 4> kScriptInterpreterNames = {"shell", "bash", "python3", "node"};

enum class CustomOperationStream { Stdout, Stderr };
inline constexpr std::array<std::string_view, 2> kCustomOperationStreamNames = {"stdout", "stderr"};

// Where a declared output's value comes from; JSON tag key "type".
class CustomOperationOutputSource {
 public:
  // Empty on purpose: two values of this type are equal, so what tells such a source from another
  // is which alternative the variant holds.
  struct Stdout {
    bool operator==(const Stdout&) const = default;
  };
  struct Stderr {
    bool operator==(const Stderr&) const = default;
  };
  struct ExitCode {
    bool operator==(const ExitCode&) const = default;
  };
  struct Success {
    bool operator==(const Success&) const = default;
  };
  // Carries the stream as data, so one alternative serves both streams, unlike the separate Stdout
  // and Stderr types.
  struct Json {
    CustomOperationStream stream = CustomOperationStream::Stdout;
    std::string path;
    bool operator==(const Json&) const = default;
  };
  struct Regex {
    CustomOperationStream stream = CustomOperationStream::Stdout;
    std::string pattern;
    std::uint32_t group = 0;
    bool operator==(const Regex&) const = default;
  };

  // Alternative order is the variant index; do not reorder.
  using Variant = std::variant<Stdout, Stderr, ExitCode, Success, Json, Regex>;

  // Needed because the constructor template below suppresses the implicit default constructor;
  // without it CustomOperationOutputSpec could not be default-constructed.
  CustomOperationOutputSource() : value(Stdout{}) {}
  // Accepts whatever Variant can be built from, so a Regex converts without naming this class. The
  // second condition leaves copies and moves of the class itself to its implicit constructors.
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, CustomOperationOutputSource>)CustomOperationOutputSource(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit by design

  // Null when another alternative is held. The pointer refers into this object, so it must not be
  // used after `value` changes alternative or the object is gone.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  bool operator==(const CustomOperationOutputSource&) const = default;

  Variant value;
};

// Follows the alternative order of Variant: a Regex has index 5 and entry 5 is "regex". Both lists
// must change together.
inline constexpr std::array<std::string_view, 6> kCustomOperationOutputSourceTags = {"stdout",  "stderr", "exit_code",
                                                                                     "success", "json",   "regex"};

struct CustomOperationOutputSpec {
  ValueSchema schema;
  CustomOperationOutputSource source;

  bool operator==(const CustomOperationOutputSpec&) const = default;
};

using CustomOperationOutputSpecMap = std::map<std::string, CustomOperationOutputSpec, std::less<>>;

// Script-backed operation. Its compact text is hashed into `content_hash`, so the field
// order below is the stored key order.
struct CustomOperationDefinition {
  std::uint32_t schema_version = 0;
  Uuid id;
  std::string operation_id;
  std::string name;
  std::string description;
  std::uint32_t version = 0;
  ValueSchemaMap inputs;
  // Iterates in ascending key order, whatever the order of insertion.
  CustomOperationOutputSpecMap outputs;
  CustomOperationTarget target = CustomOperationTarget::Host;
  ScriptInterpreter interpreter = ScriptInterpreter::Shell;
  std::string script;
  // In milliseconds. A default-constructed definition holds 0 here, not
  // kCustomOperationDefaultTimeoutMs.
  std::uint64_t default_timeout_ms = 0;

  bool operator==(const CustomOperationDefinition&) const = default;
};

// The hash covers the definition alone, so publishing the same definition at two times gives equal
// hashes but unequal snapshots.
struct PublishedCustomOperationSnapshot {
  std::uint32_t schema_version = 0;
  CustomOperationDefinition definition;
  std::string content_hash;
  std::string published_at;

  bool operator==(const PublishedCustomOperationSnapshot&) const = default;
};

// Plain data: the type itself does not tie `latest_version` to `versions`, nor the naming fields
// to those inside `draft`.
struct CustomOperationAsset {
  Uuid id;
  std::string operation_id;
  std::string name;
  std::string description;
  AssetStatus status = AssetStatus::Draft;
  std::optional<std::uint32_t> latest_version;
  std::optional<CustomOperationDefinition> draft;
  std::vector<PublishedCustomOperationSnapshot> versions;
  std::string created_at;
  std::string updated_at;

  bool operator==(const CustomOperationAsset&) const = default;
};

VESSAMOND_JSON_DECLARE(CustomOperationTarget);
VESSAMOND_JSON_DECLARE(ScriptInterpreter);
VESSAMOND_JSON_DECLARE(CustomOperationStream);
VESSAMOND_JSON_DECLARE(CustomOperationOutputSource);
VESSAMOND_JSON_DECLARE(CustomOperationOutputSpec);
VESSAMOND_JSON_DECLARE(CustomOperationDefinition);
VESSAMOND_JSON_DECLARE(PublishedCustomOperationSnapshot);
VESSAMOND_JSON_DECLARE(CustomOperationAsset);

inline constexpr std::uint32_t kCustomOperationSchemaVersion = 18;
// 60 × 1000 ms, the 60 s limit of a new draft.
inline constexpr std::uint64_t kCustomOperationDefaultTimeoutMs = 60000;

// Named readers of the callers (storage columns, IPC arguments).
inline json::Result<CustomOperationDefinition> custom_operation_definition_from_json_text(std::string_view text) {
  return json::from_json_text<CustomOperationDefinition>(text);
}
inline json::Result<CustomOperationDefinition> custom_operation_definition_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<CustomOperationDefinition>(value);
}
inline json::Result<PublishedCustomOperationSnapshot> published_custom_operation_snapshot_from_json_text(
    std::string_view text) {
  return json::from_json_text<PublishedCustomOperationSnapshot>(text);
}
// Consumes the value: the caller must move it in and not rely on its content afterwards.
inline json::Result<PublishedCustomOperationSnapshot> published_custom_operation_snapshot_from_json_value(
    json::Value&& value) {
  return json::from_json_value<PublishedCustomOperationSnapshot>(std::move(value));
}
inline json::Result<CustomOperationDefinition> deserialize_custom_operation_definition(std::string_view text) {
  return custom_operation_definition_from_json_text(text);
}
inline json::Result<PublishedCustomOperationSnapshot> deserialize_published_custom_operation_snapshot(
    std::string_view text) {
  return published_custom_operation_snapshot_from_json_text(text);
}

// Named compact writers (stored columns; `content_hash` is taken over the definition's text).
inline std::string serialize_custom_operation_definition(const CustomOperationDefinition& definition) {
  // Must stay compact: indented output would alter the hashed bytes and so the hash of an
  // unchanged definition.
  return json::to_json(definition);
}
inline std::string serialize_published_custom_operation_snapshot(const PublishedCustomOperationSnapshot& snapshot) {
  return json::to_json(snapshot);
}

// "custom." followed by the 32 lower-case hexadecimal digits of `id`.
std::string custom_operation_id_for(const Uuid& id);

// A new draft: fresh version-4 id, version 1, host/shell, empty script, 60 s limit.
CustomOperationDefinition new_custom_operation_definition(std::string_view name);

// SHA-256 (lower-case hex) of the compact text of `definition`: a snapshot's `content_hash`.
std::string custom_operation_content_hash(const CustomOperationDefinition& definition);

}  // namespace vessamond::model
