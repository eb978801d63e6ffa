/*
 * Reads and writes RuntimeCondition, a recursive tree of tests, as JSON objects whose "type" key
 * selects the alternative. One descriptor drives both directions; small templates build the
 * entries for alternatives with the same fields. Nested conditions come back through json_read,
 * which counts its depth per thread and refuses input nested too deeply. The functions at the end
 * are entry points for different inputs and outputs, such as text, an open source or sink, a value
 * tree and buffered content, and they share this one mapping.
 */
#include "vessamond/model/runtime_condition.hpp"

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

namespace {

using RC = RuntimeCondition;

// The single nested condition of `Not`, read and written as a plain condition.
struct BoxedConditionCodec {
  template <class S>
  static json::Result<Box<RuntimeCondition>> read(S& s) {
    // Reads the nested condition through the ordinary codec, so it passes the depth check in
    // json_read like any other level.
    auto r = json::Codec<RuntimeCondition>::read(s);
    // The error has to be moved into a new std::unexpected, because the result type here holds a
    // Box and not a plain condition.
    if (!r) return std::unexpected(std::move(r).error());
    return Box<RuntimeCondition>(std::move(*r));
  }
  template <class K>
  static void write(K& k, const Box<RuntimeCondition>& b) {
    // Dereferences without a test, so the box has to hold a condition when it is written.
    json::Codec<RuntimeCondition>::write(k, *b);
  }
};

// Conditions nest through buffered content; the JSON readers already bound the
// nesting of their input, and this guard keeps any other deep input (a value
// tree built in code) from exhausting the stack.
thread_local int condition_depth = 0;

// Ties the depth count to a scope: the destructor takes the level off on error returns too, so a
// failed read leaves no stale count for the next one on this thread. Copying is deleted because a
// copy would decrement without having incremented.
struct DepthGuard {
  DepthGuard() { ++condition_depth; }
  ~DepthGuard() { --condition_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  // The constructor has already counted the current level. With a limit of N, the Nth nested
  // condition is therefore accepted and the one at N + 1 refused.
  bool exceeded() const { return condition_depth > json::kMaxDepth; }
};

// Field set of the equality and ordering comparisons. The first argument is the "type" string in
// the JSON, so changing one breaks conditions already stored.
template <class V>
constexpr auto two_operands(std::string_view tag, std::string_view name) {
  return json::alt<V>(tag, name, json::required("left", &V::left), json::required("right", &V::right));
}

template <class V>
constexpr auto one_operand(std::string_view tag, std::string_view name) {
  return json::alt<V>(tag, name, json::required("value", &V::value));
}

// The member pointers fix the field types, so alternatives can share these keys even where V
// declares expected with a different type.
template <class V>
constexpr auto value_expected(std::string_view tag, std::string_view name) {
  return json::alt<V>(tag, name, json::required("value", &V::value), json::required("expected", &V::expected));
}

template <class V>
constexpr auto value_pattern(std::string_view tag, std::string_view name) {
  return json::alt<V>(tag, name, json::required("value", &V::value), json::required("pattern", &V::pattern));
}

// The key is the plural "values" here, while collection_contains has a single "value" and is
// therefore spelled out in the descriptor.
template <class V>
constexpr auto collection_values(std::string_view tag, std::string_view name) {
  return json::alt<V>(tag, name, json::required("collection", &V::collection), json::required("values", &V::values));
}

// Used for all and any, whose lists hold further conditions; together with not, these make the
// structure recursive.
template <class V>
constexpr auto condition_list(std::string_view tag, std::string_view name) {
  return json::alt<V>(tag, name, json::required("conditions", &V::conditions));
}

auto json_descriptor(json::tag<RuntimeCondition>) {
  // The tag stands beside the fields of the chosen alternative in one object. In {"type": "not",
  // "condition": {"type": "all", "conditions": []}} the outer object is read at depth 1 and the
  // inner one, reached through BoxedConditionCodec, at depth 2.
  return json::tagged<RC>(
      "RuntimeCondition", "type", &RC::value,  //
      condition_list<RC::All>("all", "All"), condition_list<RC::Any>("any", "Any"),
      json::alt<RC::Not>("not", "Not",
                         json::required("condition", &RC::Not::condition, json::with_codec<BoxedConditionCodec>)),
      two_operands<RC::Equals>("equals", "Equals"), two_operands<RC::NotEquals>("not_equals", "NotEquals"),
      two_operands<RC::GreaterThan>("greater_than", "GreaterThan"),
      two_operands<RC::GreaterThanOrEqual>("greater_than_or_equal", "GreaterThanOrEqual"),
      two_operands<RC::LessThan>("less_than", "LessThan"),
      two_operands<RC::LessThanOrEqual>("less_than_or_equal", "LessThanOrEqual"),
      value_expected<RC::Contains>("contains", "Contains"),
      value_expected<RC::NotContains>("not_contains", "NotContains"),
      value_expected<RC::StartsWith>("starts_with", "StartsWith"),
      value_expected<RC::EndsWith>("ends_with", "EndsWith"), value_pattern<RC::Regex>("regex", "Regex"),
      value_pattern<RC::RegexNotMatch>("regex_not_match", "RegexNotMatch"),
      json::alt<RC::InSet>("in_set", "InSet", json::required("value", &RC::InSet::value),
                           json::required("set", &RC::InSet::set)),
      json::alt<RC::CollectionContains>("collection_contains", "CollectionContains",
                                        json::required("collection", &RC::CollectionContains::collection),
                                        json::required("value", &RC::CollectionContains::value)),
      collection_values<RC::CollectionContainsAll>("collection_contains_all", "CollectionContainsAll"),
      collection_values<RC::CollectionContainsAny>("collection_contains_any", "CollectionContainsAny"),
      one_operand<RC::Empty>("empty", "Empty"), one_operand<RC::NotEmpty>("not_empty", "NotEmpty"),
      one_operand<RC::IsNull>("is_null", "IsNull"), one_operand<RC::IsUndefined>("is_undefined", "IsUndefined"),
      one_operand<RC::IsDefined>("is_defined", "IsDefined"), value_expected<RC::Boolean>("boolean", "Boolean"));
}

}  // namespace

template <class S>
json::Result<RuntimeCondition> json_read(json::tag<RuntimeCondition>, S& s) {
  // Built on the first call and reused afterwards, once for each source type S; C++ makes the
  // initialisation of a local static thread-safe.
  static const auto descriptor = json_descriptor(json::tag<RuntimeCondition>{});
  // Must be a named local that lives until the return, so that the level still counts while
  // read_described goes into nested conditions.
  DepthGuard guard;
  // Checked before descending, so the read stops with an error while there is still stack left.
  if (guard.exceeded()) return std::unexpected(s.fail(json::Error("recursion limit exceeded")));
  return json::read_described(s, descriptor);
}

template <class K>
void json_write(K& k, const RuntimeCondition& v) {
  static const auto descriptor = json_descriptor(json::tag<RuntimeCondition>{});
  json::write_described(k, v, descriptor);
}

// json_read and json_write are templates with their bodies in this source file, so other units
// depend on the instantiations made here.
VESSAMOND_JSON_INSTANTIATE(RuntimeCondition);

json::Result<RuntimeCondition> runtime_condition_from_json_text(std::string_view text) {
  return json::from_json_text<RuntimeCondition>(text);
}

// The result keeps two cases apart: an error means the text could not be read, while an empty
// optional is a successful read without a condition.
json::Result<std::optional<RuntimeCondition>> optional_runtime_condition_from_json_text(std::string_view text) {
  return json::from_json_text<std::optional<RuntimeCondition>>(text);
}

// Reads from a source the caller already holds, so a condition can be picked up in the middle of a
// larger read.
json::Result<RuntimeCondition> runtime_condition_from_json_text(json::TextSource& source) {
  return json::Codec<RuntimeCondition>::read(source);
}

json::Result<std::optional<RuntimeCondition>> optional_runtime_condition_from_json_text(json::TextSource& source) {
  return json::Codec<std::optional<RuntimeCondition>>::read(source);
}

// Takes the tree by rvalue so that its contents can be moved out; callers should treat the value
// as used up afterwards.
json::Result<RuntimeCondition> runtime_condition_from_json_value(json::Value&& value) {
  return json::from_json_value<RuntimeCondition>(std::move(value));
}

json::Result<std::optional<RuntimeCondition>> optional_runtime_condition_from_json_value(json::Value&& value) {
  return json::from_json_value<std::optional<RuntimeCondition>>(std::move(value));
}

// Leaves the caller's value unchanged, unlike the rvalue overloads for value trees and buffered
// content.
json::Result<RuntimeCondition> runtime_condition_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<RuntimeCondition>(value);
}

json::Result<RuntimeCondition> runtime_condition_from_buffered_content(json::Content&& content) {
  return json::from_content<RuntimeCondition>(std::move(content));
}

json::Result<std::optional<RuntimeCondition>> optional_runtime_condition_from_buffered_content(
    json::Content&& content) {
  return json::from_content<std::optional<RuntimeCondition>>(std::move(content));
}

void write_runtime_condition_json(const RuntimeCondition& condition, std::string& out) {
  json::write_json(out, condition);
}

// Writes into a sink that is already open, so the condition can become part of a larger document.
void write_runtime_condition_json(const RuntimeCondition& condition, json::CompactSink& sink) {
  json::Codec<RuntimeCondition>::write(sink, condition);
}

void write_runtime_condition_json_pretty(const RuntimeCondition& condition, std::string& out) {
  json::write_json_pretty(out, condition);
}

void write_runtime_condition_json_pretty(const RuntimeCondition& condition, json::PrettySink& sink) {
  json::Codec<RuntimeCondition>::write(sink, condition);
}

json::Value runtime_condition_to_json_value(const RuntimeCondition& condition) {
  return json::to_json_value(condition);
}

}  // namespace vessamond::model
