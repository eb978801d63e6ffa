/*
 * Defines the JSON forms of RuntimeValue, a typed value, and RuntimeValueRef, which names where a
 * value comes from. A RuntimeValue is read from an object with "type" and "value" in either order,
 * or from a two-element array, and is written as an object. Both read forms first settle the kind
 * as an index and then let read_payload decode the matching content. If "value" comes before
 * "type", the content is buffered until the kind is known. RuntimeValueRef needs no such code and
 * is described by a table keyed on "source".
 */
#include "vessamond/model/runtime_value.hpp"

#include <cmath>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

// Refuses NaN and both infinities, which JSON numbers cannot express. The reader goes through this
// factory too, so the rule also holds for decoded numbers.
std::expected<RuntimeValue, std::string> RuntimeValue::number(double d) {
  if (!std::isfinite(d)) return std::unexpected(std::string("number is not finite"));
  return RuntimeValue(d);
}

// Uses the index of the active alternative, so the name table has to keep the same order as the
// alternatives of data_.
std::string_view RuntimeValue::kind_name() const noexcept { return kRuntimeValueKindNames[data_.index()]; }

// The same positional rule applies here, and the names must also agree with the tags in the
// RuntimeValueRef descriptor below.
std::string_view RuntimeValueRef::source_name() const noexcept { return kRuntimeValueRefSources[value.index()]; }

// --- RuntimeValue: adjacently tagged, "type" and "value" -------------------------------------

namespace {

// Goes into the error text when the input is neither object nor array, or when the array is too
// short.
constexpr std::string_view kExpected = "adjacently tagged enum RuntimeValue";

// The payload of a variant, read from the source where "value" (or element 1) stands.
template <class S>
json::Result<RuntimeValue> read_payload(S& s, std::size_t variant) {
  // The variant number is a position in kRuntimeValueKindNames, so that table and Kind must keep
  // the same order. The tests against 0 and 1 below also rely on Undefined and Null coming first.
  switch (static_cast<RuntimeValue::Kind>(variant)) {
    case RuntimeValue::Kind::Undefined:
    case RuntimeValue::Kind::Null: {
      // A kind without content still accepts an explicit null: {"type": "null", "value": null} is
      // read, while 0 in place of that null is an invalid type.
      if (VESSAMOND_TRY(s.peek()) != json::Kind::Null) {
        return std::unexpected(json::detail::invalid_type(
            s, variant == 0 ? "unit variant RuntimeValue::Undefined" : "unit variant RuntimeValue::Null"));
      }
      // Peeking does not consume the null; it has to be taken so that the source moves on to what
      // follows.
      VESSAMOND_CHECK(s.take_null());
      return variant == 0 ? RuntimeValue::undefined() : RuntimeValue::null();
    }
    case RuntimeValue::Kind::Boolean:
      return RuntimeValue::boolean(VESSAMOND_TRY(json::Codec<bool>::read(s)));
    case RuntimeValue::Kind::Number: {
      double d = VESSAMOND_TRY(json::Codec<double>::read(s));
      auto v = RuntimeValue::number(d);
      // The factory reports a plain string, which is wrapped as a JSON error and passed through
      // the source's fail.
      if (!v) return std::unexpected(s.fail(json::Error(v.error())));
      return std::move(*v);
    }
    case RuntimeValue::Kind::String:
      return RuntimeValue::string(VESSAMOND_TRY(json::Codec<std::string>::read(s)));
    case RuntimeValue::Kind::List:
      return RuntimeValue::list(VESSAMOND_TRY(json::Codec<RuntimeValueList>::read(s)));
    case RuntimeValue::Kind::Object:
      return RuntimeValue::object(VESSAMOND_TRY(json::Codec<RuntimeValueMap>::read(s)));
  }
  // Reached only for a number outside Kind, since the cases above return for each kind they
  // handle.
  return RuntimeValue();
}

// None means that the object has no further "type" or "value" entry.
enum class Entry { None, Type, Value };

// Steps to the next "type" or "value" entry, skipping every other key with its value.
template <class Cursor>
json::Result<Entry> next_entry(Cursor& obj) {
  // In {"x": 1, "type": "null"} the first round passes over x together with its 1, and the second
  // returns Type. The cursor is then at the key, and the caller still has to deal with its value.
  while (true) {
    auto key = VESSAMOND_TRY(obj.next_key());
    if (!key) return Entry::None;
    if (*key == "type") return Entry::Type;
    if (*key == "value") return Entry::Value;
    VESSAMOND_CHECK(obj.skip_value());
  }
}

// The tag under "type": a kind name, or an object holding one kind name with null (on every
// path: buffered content gets no empty-map form here).
template <class Cursor>
json::Result<std::size_t> read_tag(Cursor& obj) {
  // The forwarding reference binds whether the cursor hands out its child by value or by
  // reference.
  auto&& child = obj.value();
  auto idx = json::read_unit_variant(child, kRuntimeValueKindNames, /*null_only=*/true);
  if (!idx) return std::unexpected(obj.fail(std::move(idx).error()));
  return *idx;
}

template <class S>
json::Result<RuntimeValue> read_object_form(S& s) {
  auto obj = VESSAMOND_TRY(s.object());
  RuntimeValue out;
  Entry first = VESSAMOND_TRY(next_entry(obj));
  // The object is closed before the missing tag is reported, so a failure at its end takes
  // precedence over the missing field.
  if (first == Entry::None) {
    VESSAMOND_CHECK(obj.end());
    return std::unexpected(s.fail(json::errors::missing_field("type")));
  }
  // With the tag first, the payload can be decoded directly from the source without a buffer.
  if (first == Entry::Type) {
    VESSAMOND_CHECK(obj.before_value());
    std::size_t variant = VESSAMOND_TRY(read_tag(obj));
    Entry second = VESSAMOND_TRY(next_entry(obj));
    if (second == Entry::Type) return std::unexpected(obj.fail(json::errors::duplicate_field("type")));
    // Only undefined and null can do without "value": {"type": "null"} is complete, while {"type":
    // "number"} gives a missing field error.
    if (second == Entry::None) {
      VESSAMOND_CHECK(obj.end());
      if (variant == 0) return RuntimeValue::undefined();
      if (variant == 1) return RuntimeValue::null();
      return std::unexpected(s.fail(json::errors::missing_field("value")));
    }
    VESSAMOND_CHECK(obj.before_value());
    auto&& child = obj.value();
    auto payload = read_payload(child, variant);
    if (!payload) return std::unexpected(obj.fail(std::move(payload).error()));
    out = std::move(*payload);
  } else {
    VESSAMOND_CHECK(obj.before_value());
    // The kind is still unknown here, so the content is stored untyped. For {"value": 5, "type":
    // "number"} the 5 waits in the buffer until the tag has been read.
    json::Content buffered;
    {
      // The inner scope ends the use of the child before the cursor moves on to the next key.
      auto&& child = obj.value();
      auto c = child.take_content();
      if (!c) return std::unexpected(obj.fail(std::move(c).error()));
      buffered = std::move(*c);
    }
    Entry second = VESSAMOND_TRY(next_entry(obj));
    if (second == Entry::Value) return std::unexpected(obj.fail(json::errors::duplicate_field("value")));
    if (second == Entry::None) {
      VESSAMOND_CHECK(obj.end());
      return std::unexpected(s.fail(json::errors::missing_field("type")));
    }
    VESSAMOND_CHECK(obj.before_value());
    std::size_t variant = VESSAMOND_TRY(read_tag(obj));
    // Replays the stored content through the same read_payload, so both key orders follow the same
    // rules for each kind.
    json::ContentSource cs(buffered);
    auto payload = read_payload(cs, variant);
    if (!payload) return std::unexpected(obj.fail(std::move(payload).error()));
    out = std::move(*payload);
  }
  // The rest of the object: a further tag or content is refused, other keys are skipped.
  Entry rest = VESSAMOND_TRY(next_entry(obj));
  if (rest == Entry::Type) return std::unexpected(obj.fail(json::errors::duplicate_field("type")));
  if (rest == Entry::Value) return std::unexpected(obj.fail(json::errors::duplicate_field("value")));
  VESSAMOND_CHECK(obj.end());
  return out;
}

// Element 0 is the kind name and element 1 the content, as in ["boolean", true]. Unlike the object
// form, the content is required for undefined and null as well: ["null", null] is read, but
// ["null"] fails with length 1.
template <class S>
json::Result<RuntimeValue> read_array_form(S& s) {
  auto arr = VESSAMOND_TRY(s.array());
  if (!VESSAMOND_TRY(arr.next())) return std::unexpected(arr.fail(json::errors::invalid_length(0, kExpected)));
  std::size_t variant = 0;
  {
    auto&& child = arr.element();
    auto idx = json::read_variant_identifier(child, kRuntimeValueKindNames);
    if (!idx) return std::unexpected(arr.fail(std::move(idx).error()));
    variant = *idx;
  }
  if (!VESSAMOND_TRY(arr.next())) return std::unexpected(arr.fail(json::errors::invalid_length(1, kExpected)));
  auto&& child = arr.element();
  auto payload = read_payload(child, variant);
  if (!payload) return std::unexpected(arr.fail(std::move(payload).error()));
  // Closes the array and passes on the number of elements taken so far.
  VESSAMOND_CHECK(arr.end(2));
  return std::move(*payload);
}

}  // namespace

template <class S>
json::Result<RuntimeValue> json_read(json::tag<RuntimeValue>, S& s) {
  // Peeking leaves the value unread, so the chosen form can still open the object or array itself.
  json::Kind k = VESSAMOND_TRY(s.peek());
  if (k == json::Kind::Object) return read_object_form(s);
  if (k == json::Kind::Array) return read_array_form(s);
  return std::unexpected(json::detail::invalid_type(s, kExpected));
}

template <class K>
void json_write(K& k, const RuntimeValue& v) {
  k.begin_object();
  // The tag is written before the content, so reading this output back takes the direct path
  // without buffering.
  k.field_key("type");
  k.string(v.kind_name());
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        // Undefined and null are written as the tag alone, which the object form accepts; true
        // becomes {"type": "boolean", "value": true}.
        if constexpr (!std::is_same_v<X, RuntimeValue::Undefined> && !std::is_same_v<X, RuntimeValue::Null>) {
          k.field_key("value");
          json::Codec<X>::write(k, x);
        }
      },
      v.storage());
  k.end_object();
}

VESSAMOND_JSON_INSTANTIATE(RuntimeValue);

// --- RuntimeValueRef: internally tagged by "source" --------------------------------------------

auto json_descriptor(json::tag<RuntimeValueRef>) {
  using R = RuntimeValueRef;
  // The fields stand next to the tag, as in {"source": "case_output", "instance_id": "a", "key":
  // "b"}. Several alternatives have just a "key", so "source" alone tells them apart.
  return json::tagged<R>(
      "RuntimeValueRef", "source", &R::value,
      json::alt<R::Constant>("constant", "Constant", json::required("value", &R::Constant::value)),
      json::alt<R::ScenarioInput>("scenario_input", "ScenarioInput", json::required("key", &R::ScenarioInput::key)),
      json::alt<R::CaseInput>("case_input", "CaseInput", json::required("key", &R::CaseInput::key)),
      json::alt<R::Variable>("variable", "Variable", json::required("key", &R::Variable::key)),
      json::alt<R::DeviceContext>("device_context", "DeviceContext", json::required("key", &R::DeviceContext::key)),
      json::alt<R::ProjectSfState>("project_sf_state", "ProjectSfState",
                                   json::required("sf_id", &R::ProjectSfState::sf_id)),
      json::alt<R::ProjectFeature>("project_feature", "ProjectFeature", json::required("key", &R::ProjectFeature::key)),
      json::alt<R::OperationOutput>("operation_output", "OperationOutput",
                                    json::required("node_id", &R::OperationOutput::node_id),
                                    json::required("key", &R::OperationOutput::key)),
      json::alt<R::CaseOutput>("case_output", "CaseOutput", json::required("instance_id", &R::CaseOutput::instance_id),
                               json::required("key", &R::CaseOutput::key)),
      json::alt<R::CaseConclusion>("case_conclusion", "CaseConclusion",
                                   json::required("instance_id", &R::CaseConclusion::instance_id),
                                   json::required("key", &R::CaseConclusion::key)));
}

VESSAMOND_JSON_DEFINE(RuntimeValueRef);

}  // namespace vessamond::model
