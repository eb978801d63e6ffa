/*
 * Builds two closed sets of alternatives on std::variant, where the position of an alternative
 * also selects its enum value or name. Values are made through named factories and inspected
 * through typed pointers, while a reference only records a constant or the keys to look up and
 * resolves nothing itself. The inline functions at the end connect both types, and the maps and
 * lists of them, to the JSON layer. They differ in whether they continue a reader or writer
 * already in progress, consume a tree or only look at it.
 */
#pragma once

// RuntimeValue: the typed value that flows through a run (undefined, null, boolean, number,
// string, list, object), and RuntimeValueRef: where a value comes from when a case runs.
// Named maps are ordered by the keys' bytes; a name repeated in the input keeps the later value.

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vessamond/json/codec.hpp"

namespace vessamond::model {

// The forward declaration lets the list and map aliases name the class that in turn stores them,
// which is how values nest inside one another.
class RuntimeValue;
using RuntimeValueList = std::vector<RuntimeValue>;
using RuntimeValueMap = std::map<std::string, RuntimeValue, std::less<>>;

// Owns its content, including nested lists and objects, so copying a value copies the whole tree
// below it.
class RuntimeValue {
 public:
  // Variant index order; also the order of the JSON names and of numeric tags.
  enum class Kind : std::uint8_t { Undefined, Null, Boolean, Number, String, List, Object };
  // An empty tag type, separate from Null, so that the variant can tell the two apart: undefined
  // equals undefined and null equals null, but undefined never equals null.
  struct Undefined {
    bool operator==(const Undefined&) const = default;
  };
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Storage = std::variant<Undefined, Null, bool, double, std::string, RuntimeValueList, RuntimeValueMap>;

  // Undefined is the starting state, so operator[] on a RuntimeValueMap creates an undefined value
  // for a missing key, and OperationResult::value is undefined until it is set.
  RuntimeValue() noexcept : data_(Undefined{}) {}

  static RuntimeValue undefined() { return RuntimeValue(); }
  static RuntimeValue null() { return RuntimeValue(Null{}); }
  static RuntimeValue boolean(bool b) { return RuntimeValue(b); }
  // A number must be finite: NaN and the infinities could be written (as null) but never read
  // back, so they are refused here.
  static std::expected<RuntimeValue, std::string> number(double d);
  // Takes the text by value and moves it on, so a caller that passes a temporary or a moved string
  // avoids a copy; list and object work the same way.
  static RuntimeValue string(std::string s) { return RuntimeValue(std::move(s)); }
  static RuntimeValue list(RuntimeValueList l) { return RuntimeValue(std::move(l)); }
  static RuntimeValue object(RuntimeValueMap m) { return RuntimeValue(std::move(m)); }

  // The cast holds only while Kind and Storage list their alternatives in the same order. A double
  // is alternative 3, which is Kind::Number, and entry 3 of kRuntimeValueKindNames is "number".
  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  // "undefined", "null", "boolean", "number", "string", "list", "object".
  std::string_view kind_name() const noexcept;
  bool is_undefined() const noexcept { return kind() == Kind::Undefined; }
  bool is_null() const noexcept { return kind() == Kind::Null; }

  // The if_ accessors return null when the value is of another kind and never convert: if_number
  // on the string "3" gives null. The pointer refers into this value, so it must not be used after
  // the value is destroyed or assigned another kind.
  const bool* if_boolean() const noexcept { return std::get_if<bool>(&data_); }
  // Has no mutable counterpart, unlike strings, lists and objects. A writable double would let a
  // caller store NaN or an infinity without passing the check in number().
  const double* if_number() const noexcept { return std::get_if<double>(&data_); }
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&data_); }
  std::string* if_string() noexcept { return std::get_if<std::string>(&data_); }
  const RuntimeValueList* if_list() const noexcept { return std::get_if<RuntimeValueList>(&data_); }
  RuntimeValueList* if_list() noexcept { return std::get_if<RuntimeValueList>(&data_); }
  const RuntimeValueMap* if_object() const noexcept { return std::get_if<RuntimeValueMap>(&data_); }
  RuntimeValueMap* if_object() noexcept { return std::get_if<RuntimeValueMap>(&data_); }

  // Gives read access to the variant, for instance for std::visit; being const, it keeps the
  // finite-number rule out of callers' reach.
  const Storage& storage() const noexcept { return data_; }

  // Kinds must match before contents are compared, so the number 1 and the string "1" differ.
  // Lists compare in order. Because numbers are meant to be finite, a value equals itself, which a
  // NaN would break.
  bool operator==(const RuntimeValue&) const = default;

 private:
  // Private and explicit, so outside code has to use the factories and a raw double cannot skip
  // number(). The constraint keeps this template from winning over the copy constructor when a
  // non-const RuntimeValue is copied.
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, RuntimeValue>) explicit RuntimeValue(T&& v)
      : data_(std::forward<T>(v)) {}
  Storage data_;
};

inline constexpr std::array<std::string_view, 7> kRuntimeValueKindNames = {"undefined", "null", "boolean", "number",
                                                                           "string",    "list", "object"};

// Describes a source without reaching it: the lookup needs the data of a running case, which this
// type does not hold.
class RuntimeValueRef {
 public:
  // The one alternative that carries its value itself instead of a key.
  struct Constant {
    RuntimeValue value;
    bool operator==(const Constant&) const = default;
  };
  // Several alternatives hold nothing but a key, yet each is a type of its own. This keeps
  // ScenarioInput "x" and CaseInput "x" unequal and lets get_if tell them apart.
  struct ScenarioInput {
    std::string key;
    bool operator==(const ScenarioInput&) const = default;
  };
  struct CaseInput {
    std::string key;
    bool operator==(const CaseInput&) const = default;
  };
  struct Variable {
    std::string key;
    bool operator==(const Variable&) const = default;
  };
  struct DeviceContext {
    std::string key;
    bool operator==(const DeviceContext&) const = default;
  };
  struct ProjectSfState {
    std::string sf_id;
    bool operator==(const ProjectSfState&) const = default;
  };
  struct ProjectFeature {
    std::string key;
    bool operator==(const ProjectFeature&) const = default;
  };
  // Addresses an entry in the outputs of a finished step, as collect_operation_outputs builds
  // them. With key "exitCode" it means the step's exit code; if the result has none, that key
  // exists only when the operation itself produced an output of that name.
  struct OperationOutput {
    std::string node_id;
    std::string key;
    bool operator==(const OperationOutput&) const = default;
  };
  struct CaseOutput {
    std::string instance_id;
    std::string key;
    bool operator==(const CaseOutput&) const = default;
  };
  // Has the same fields as CaseOutput, so only the type, and with it the variant index, separates
  // a conclusion from an output.
  struct CaseConclusion {
    std::string instance_id;
    std::string key;
    bool operator==(const CaseConclusion&) const = default;
  };
  // Alternative order is the variant index (and the numeric source); do not reorder.
  using Variant = std::variant<Constant, ScenarioInput, CaseInput, Variable, DeviceContext, ProjectSfState,
                               ProjectFeature, OperationOutput, CaseOutput, CaseConclusion>;
  // Derived from the variant, currently 10, and used to size kRuntimeValueRefSources. A new
  // alternative enlarges that table without a compile error, leaving an empty name until one is
  // added.
  static constexpr std::size_t kVariantCount = std::variant_size_v<Variant>;

  // The first alternative is the default, so this is a Constant that holds an undefined value and
  // not an "empty" reference.
  RuntimeValueRef() = default;
  // Lets an alternative be passed where a reference is expected, as in RuntimeValueRef r =
  // RuntimeValueRef::CaseInput{"serial"}. The second condition leaves copies and moves of a
  // RuntimeValueRef to the built-in constructors.
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, RuntimeValueRef>)RuntimeValueRef(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit by design

  std::size_t index() const noexcept { return value.index(); }
  // The JSON "source" text ("constant" ... "case_conclusion").
  std::string_view source_name() const noexcept;
  // T must be one of the alternatives, otherwise the call does not compile; the result is null
  // when a different one is held.
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&value);
  }

  bool operator==(const RuntimeValueRef&) const = default;

  // Public, because any alternative is acceptable here; a number inside a Constant is still
  // guarded by RuntimeValue's own interface.
  Variant value;
};

// Indexed by RuntimeValueRef::index(): OperationOutput is alternative 7, and entry 7 is
// "operation_output".
inline constexpr std::array<std::string_view, RuntimeValueRef::kVariantCount> kRuntimeValueRefSources = {
    "constant",         "scenario_input",  "case_input",       "variable",    "device_context",
    "project_sf_state", "project_feature", "operation_output", "case_output", "case_conclusion"};

using RuntimeValueRefMap = std::map<std::string, RuntimeValueRef, std::less<>>;
using RuntimeValueRefList = std::vector<RuntimeValueRef>;

VESSAMOND_JSON_DECLARE(RuntimeValue);
VESSAMOND_JSON_DECLARE(RuntimeValueRef);

// Named entry points, for callers that want the system's own names.
// The readers "from_json_text" read one value where the text reader stands (inside a record);
// runtime_value_from_json_document reads a whole text with a fresh nesting count.
inline json::Result<RuntimeValue> runtime_value_from_json_text(json::TextSource& s) {
  return json::Codec<RuntimeValue>::read(s);
}
inline json::Result<RuntimeValue> runtime_value_from_json_document(std::string_view text) {
  return json::from_json_text<RuntimeValue>(text);
}
// Consumes the tree, so the caller must hand over a temporary or move its value in; the IPC reader
// next to it only borrows.
inline json::Result<RuntimeValue> runtime_value_from_json_value(json::Value&& v) {
  return json::from_json_value<RuntimeValue>(std::move(v));
}
inline json::Result<RuntimeValue> runtime_value_from_ipc_value(const json::Value& v) {
  return json::from_ipc_value<RuntimeValue>(v);
}
inline json::Result<RuntimeValue> runtime_value_from_buffered_content(json::Content&& c) {
  return json::from_content<RuntimeValue>(std::move(c));
}
// Three outcomes need separate handling: a failed Result, a Result with an empty optional, and a
// present value whose own kind may still be undefined or null.
inline json::Result<std::optional<RuntimeValue>> optional_runtime_value_from_json_text(json::TextSource& s) {
  return json::Codec<std::optional<RuntimeValue>>::read(s);
}
inline json::Result<std::optional<RuntimeValue>> optional_runtime_value_from_json_value(json::Value&& v) {
  return json::from_json_value<std::optional<RuntimeValue>>(std::move(v));
}
inline json::Result<std::optional<RuntimeValue>> optional_runtime_value_from_ipc_value(const json::Value& v) {
  return json::from_ipc_value<std::optional<RuntimeValue>>(v);
}
inline void write_runtime_value_json(const RuntimeValue& v, std::string& out) { json::write_json(out, v); }
inline void write_runtime_value_json_pretty(const RuntimeValue& v, std::string& out) {
  json::write_json_pretty(out, v);
}
// Writes into a sink that the caller already has open, whereas the string overload above handles a
// complete value by itself.
inline void write_runtime_value_json_pretty(const RuntimeValue& v, json::PrettySink& k) {
  json::Codec<RuntimeValue>::write(k, v);
}
inline json::Value runtime_value_to_json_value(const RuntimeValue& v) { return json::to_json_value(v); }

inline json::Result<RuntimeValueRef> runtime_value_ref_from_json_text(json::TextSource& s) {
  return json::Codec<RuntimeValueRef>::read(s);
}
inline json::Result<RuntimeValueRef> runtime_value_ref_from_json_value(json::Value&& v) {
  return json::from_json_value<RuntimeValueRef>(std::move(v));
}
inline json::Result<RuntimeValueRef> runtime_value_ref_from_ipc_value(const json::Value& v) {
  return json::from_ipc_value<RuntimeValueRef>(v);
}
inline json::Result<RuntimeValueRef> runtime_value_ref_from_buffered_content(json::Content&& c) {
  return json::from_content<RuntimeValueRef>(std::move(c));
}
inline void write_runtime_value_ref_json(const RuntimeValueRef& v, std::string& out) { json::write_json(out, v); }
inline void write_runtime_value_ref_json_pretty(const RuntimeValueRef& v, std::string& out) {
  json::write_json_pretty(out, v);
}
// Inside an enclosing pretty writer: the reference's members one level deeper than its key.
inline void write_runtime_value_ref_json_pretty(const RuntimeValueRef& v, json::PrettySink& k) {
  json::Codec<RuntimeValueRef>::write(k, v);
}
inline json::Value runtime_value_ref_to_json_value(const RuntimeValueRef& v) { return json::to_json_value(v); }

// Goes to the codec with the caller's source, so an enclosing record can go on reading from that
// same source afterwards.
inline json::Result<RuntimeValueMap> runtime_value_map_from_json_text(json::TextSource& s) {
  return json::Codec<RuntimeValueMap>::read(s);
}
inline json::Result<RuntimeValueMap> runtime_value_map_from_buffered_content(json::Content&& c) {
  return json::from_content<RuntimeValueMap>(std::move(c));
}
inline json::Result<RuntimeValueMap> runtime_value_map_from_json_value(json::Value&& v) {
  return json::from_json_value<RuntimeValueMap>(std::move(v));
}
inline json::Result<RuntimeValueMap> runtime_value_map_from_ipc_value(const json::Value& v) {
  return json::from_ipc_value<RuntimeValueMap>(v);
}
// Yields references that still have to be resolved, not values; runtime_value_map_from_json_value
// is the counterpart for finished values.
inline json::Result<RuntimeValueRefMap> runtime_value_ref_map_from_json_value(json::Value&& v) {
  return json::from_json_value<RuntimeValueRefMap>(std::move(v));
}
inline json::Result<RuntimeValueRefMap> runtime_value_ref_map_from_ipc_value(const json::Value& v) {
  return json::from_ipc_value<RuntimeValueRefMap>(v);
}
inline json::Result<RuntimeValueRefMap> runtime_value_ref_map_from_json_text(json::TextSource& s) {
  return json::Codec<RuntimeValueRefMap>::read(s);
}
inline json::Result<RuntimeValueRefMap> runtime_value_ref_map_from_buffered_content(json::Content&& c) {
  return json::from_content<RuntimeValueRefMap>(std::move(c));
}
// Returns the same vector type that conditions such as InSet hold; unlike the maps, it can contain
// equal references more than once.
inline json::Result<RuntimeValueRefList> runtime_value_refs_from_buffered_content(json::Content&& c) {
  return json::from_content<RuntimeValueRefList>(std::move(c));
}
// The optional is what expresses "no reference", since a default RuntimeValueRef already means a
// constant undefined value.
inline json::Result<std::optional<RuntimeValueRef>> optional_runtime_value_ref_from_buffered_content(
    json::Content&& c) {
  return json::from_content<std::optional<RuntimeValueRef>>(std::move(c));
}

}  // namespace vessamond::model
