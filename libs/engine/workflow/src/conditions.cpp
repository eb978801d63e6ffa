/*
 * Evaluates condition trees against the current run's values. Each operand is a reference that is
 * first resolved to a runtime value, with undefined standing for anything not found, and the
 * chosen operator then tests the resolved values. Operators given a kind they cannot handle yield
 * a plain false, or true in their negated forms, rather than an error; errors start from patterns
 * that do not compile. Nothing here changes the value context, so operands can be resolved
 * repeatedly and in any order.
 */
#include "vessamond/engine/conditions.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <re2/re2.h>

namespace vessamond::engine {

using model::RuntimeCondition;
using model::RuntimeValue;
using model::RuntimeValueRef;
using model::ValueContext;

namespace {

// Returns a copy, with a missing key reported as undefined. That differs from a key that is
// present and holds null, which IsNull and IsUndefined tell apart.
template <class Map>
RuntimeValue lookup(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? RuntimeValue::undefined() : it->second;
}

// A missing outer entry and a missing inner key both give undefined, so a condition cannot tell a
// node without outputs from one that lacks this particular output.
template <class Map>
RuntimeValue lookup2(const Map& map, std::string_view outer, std::string_view key) {
  auto it = map.find(outer);
  return it == map.end() ? RuntimeValue::undefined() : lookup(it->second, key);
}

// Conclusions are structs rather than maps, so the supported keys are matched by hand; an unknown
// key gives undefined, just like an unknown instance.
RuntimeValue conclusion_field(const ValueContext& values, const RuntimeValueRef::CaseConclusion& ref) {
  auto it = values.case_conclusions.find(ref.instance_id);
  if (it == values.case_conclusions.end()) return RuntimeValue::undefined();
  const auto& c = it->second;
  if (ref.key == "status") return RuntimeValue::string(std::string(model::conclusion_status_name(c.status)));
  if (ref.key == "summary") return RuntimeValue::string(c.summary);
  if (ref.key == "details") return RuntimeValue::string(c.details);
  return RuntimeValue::undefined();
}

// The flag separates a real length of 0 from a kind that has no length, such as a number or null.
// Strings are measured in bytes.
std::size_t value_length(const RuntimeValue& v, bool& has_length) {
  has_length = true;
  if (auto* s = v.if_string()) return s->size();
  if (auto* l = v.if_list()) return l->size();
  if (auto* o = v.if_object()) return o->size();
  has_length = false;
  return 0;
}

// Only strings, lists and objects can be empty. Undefined, null, false and 0 are not, so NotEmpty
// is true for a missing value.
bool is_empty(const RuntimeValue& v) {
  bool has_length = false;
  const auto n = value_length(v, has_length);
  return has_length && n == 0;
}

// Both sides must be numbers; text is not converted. Comparing the string "5" with 3 is therefore
// false for greater-than and for less-than-or-equal alike, so the two operators are not each
// other's negation.
template <class Compare>
bool compare_numbers(const RuntimeValue& a, const RuntimeValue& b, Compare cmp) {
  auto* x = a.if_number();
  auto* y = b.if_number();
  return x && y && cmp(*x, *y);
}

bool list_has(const model::RuntimeValueList& list, const RuntimeValue& v) {
  for (const auto& e : list) {
    if (runtime_values_equal(e, v)) return true;
  }
  return false;
}

// The pattern is compiled on every call and checked before the operand is resolved, so a bad
// pattern is an error whatever the operand holds.
std::expected<bool, model::EngineError> regex_matches(const RuntimeValueRef& operand, const std::string& pattern,
                                                      const ValueContext& values) {
  RE2::Options options;
  // The failure is returned to the caller with RE2's message, so RE2's own logging is switched
  // off.
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) {
    return std::unexpected(model::EngineError::invalid(fmt::format("无效的正则表达式 {}：{}", pattern, re.error())));
  }
  const auto value = resolve_condition_operand(operand, values);
  const std::string* text = value.if_string();
  // A non-string operand is searched as empty text: the pattern "a*" matches an undefined value,
  // while "a+" does not. The view points into value, which must stay alive until the match is
  // done.
  const std::string_view searched = text ? std::string_view(*text) : std::string_view();
  // Finds the pattern anywhere in the text, so a whole-text match needs ^ and $ in the pattern.
  return RE2::PartialMatch(searched, re);
}

}  // namespace

RuntimeValue resolve_condition_operand(const RuntimeValueRef& ref, const ValueContext& values) {
  return std::visit(
      [&](const auto& r) -> RuntimeValue {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, RuntimeValueRef::Constant>) {
          return r.value;
        } else if constexpr (std::is_same_v<T, RuntimeValueRef::ScenarioInput>) {
          return lookup(values.scenario_inputs, r.key);
        } else if constexpr (std::is_same_v<T, RuntimeValueRef::CaseInput>) {
          return lookup(values.case_inputs, r.key);
        } else if constexpr (std::is_same_v<T, RuntimeValueRef::Variable>) {
          return lookup(values.variables, r.key);
        } else if constexpr (std::is_same_v<T, RuntimeValueRef::DeviceContext>) {
          return lookup(values.device_context, r.key);
        } else if constexpr (std::is_same_v<T, RuntimeValueRef::ProjectSfState>) {
          return lookup(values.project_sf_states, r.sf_id);
        } else if constexpr (std::is_same_v<T, RuntimeValueRef::ProjectFeature>) {
          return lookup(values.project_features, r.key);
        } else if constexpr (std::is_same_v<T, RuntimeValueRef::OperationOutput>) {
          return lookup2(values.operation_outputs, r.node_id, r.key);
        } else if constexpr (std::is_same_v<T, RuntimeValueRef::CaseOutput>) {
          return lookup2(values.case_outputs, r.instance_id, r.key);
        } else {
          // A newly added reference kind fails to compile here instead of being treated as a case
          // conclusion.
          static_assert(std::is_same_v<T, RuntimeValueRef::CaseConclusion>);
          return conclusion_field(values, r);
        }
      },
      ref.value);
}

// Names whose reference finds nothing are kept with an undefined value, so the result has the same
// names as the input.
model::RuntimeValueMap resolve_value_refs(const model::RuntimeValueRefMap& refs, const ValueContext& values) {
  model::RuntimeValueMap out;
  for (const auto& [name, ref] : refs) out.emplace(name, resolve_condition_operand(ref, values));
  return out;
}

// Deep equality without conversion between kinds: the string "1" differs from the number 1, and
// undefined differs from null. Lists must agree in order as well as content.
bool runtime_values_equal(const RuntimeValue& a, const RuntimeValue& b) {
  // The accessors below are dereferenced without checks, which relies on both kinds being equal
  // from here on.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case RuntimeValue::Kind::Undefined:
    case RuntimeValue::Kind::Null:
      return true;
    case RuntimeValue::Kind::Boolean:
      return *a.if_boolean() == *b.if_boolean();
    case RuntimeValue::Kind::Number:
      return *a.if_number() == *b.if_number();
    case RuntimeValue::Kind::String:
      return *a.if_string() == *b.if_string();
    case RuntimeValue::Kind::List: {
      const auto& x = *a.if_list();
      const auto& y = *b.if_list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!runtime_values_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case RuntimeValue::Kind::Object: {
      const auto& x = *a.if_object();
      const auto& y = *b.if_object();
      if (x.size() != y.size()) return false;
      // Entries are paired by position, so this depends on both maps iterating in the same key
      // order. The size check above keeps j from running past its end.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !runtime_values_equal(i->second, j->second)) return false;
      }
      return true;
    }
  }
  return false;
}

// Containment depends on the container: an equal element for a list, a substring for a string, a
// key (not a value) for an object. Only lists accept a non-string expected value. An empty
// expected string is found in every string.
bool runtime_value_contains(const RuntimeValue& value, const RuntimeValue& expected) {
  if (auto* list = value.if_list()) return list_has(*list, expected);
  const std::string* needle = expected.if_string();
  if (!needle) return false;
  if (auto* text = value.if_string()) return text->find(*needle) != std::string::npos;
  if (auto* object = value.if_object()) return object->contains(*needle);
  return false;
}

std::expected<bool, model::EngineError> evaluate_condition(const RuntimeCondition& condition,
                                                           const ValueContext& values) {
  auto resolve = [&](const RuntimeValueRef& ref) { return resolve_condition_operand(ref, values); };
  using C = RuntimeCondition;
  return std::visit(
      [&](const auto& c) -> std::expected<bool, model::EngineError> {
        using T = std::decay_t<decltype(c)>;
        // Stops at the first child that is not true. A child's error counts as not true and is not
        // passed on, and an empty list gives true.
        if constexpr (std::is_same_v<T, C::All>) {
          for (const auto& child : c.conditions) {
            auto r = evaluate_condition(child, values);
            if (!r || !*r) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, C::Any>) {
          // A child's error is passed over, so a later true child still decides the result; an
          // empty list gives false.
          for (const auto& child : c.conditions) {
            auto r = evaluate_condition(child, values);
            if (r && *r) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, C::Not>) {
          // Unlike the two groups above, an error is passed on here rather than inverted into
          // true.
          auto r = evaluate_condition(*c.condition, values);
          if (!r) return r;
          return !*r;
        } else if constexpr (std::is_same_v<T, C::Equals>) {
          auto l = resolve(c.left);
          return runtime_values_equal(l, resolve(c.right));
        } else if constexpr (std::is_same_v<T, C::NotEquals>) {
          auto l = resolve(c.left);
          return !runtime_values_equal(l, resolve(c.right));
        } else if constexpr (std::is_same_v<T, C::GreaterThan>) {
          auto l = resolve(c.left);
          return compare_numbers(l, resolve(c.right), [](double x, double y) { return x > y; });
        } else if constexpr (std::is_same_v<T, C::GreaterThanOrEqual>) {
          auto l = resolve(c.left);
          return compare_numbers(l, resolve(c.right), [](double x, double y) { return x >= y; });
        } else if constexpr (std::is_same_v<T, C::LessThan>) {
          auto l = resolve(c.left);
          return compare_numbers(l, resolve(c.right), [](double x, double y) { return x < y; });
        } else if constexpr (std::is_same_v<T, C::LessThanOrEqual>) {
          auto l = resolve(c.left);
          return compare_numbers(l, resolve(c.right), [](double x, double y) { return x <= y; });
        } else if constexpr (std::is_same_v<T, C::Contains>) {
          auto v = resolve(c.value);
          return runtime_value_contains(v, resolve(c.expected));
        } else if constexpr (std::is_same_v<T, C::NotContains>) {
          // True also when the value is undefined or cannot contain anything, because the helper
          // returns false for those.
          auto v = resolve(c.value);
          return !runtime_value_contains(v, resolve(c.expected));
        } else if constexpr (std::is_same_v<T, C::StartsWith>) {
          // The resolved value needs a named local because the string pointer refers into it.
          auto v = resolve(c.value);
          auto* s = v.if_string();
          return s && s->starts_with(c.expected);
        } else if constexpr (std::is_same_v<T, C::EndsWith>) {
          auto v = resolve(c.value);
          auto* s = v.if_string();
          return s && s->ends_with(c.expected);
        } else if constexpr (std::is_same_v<T, C::Regex>) {
          return regex_matches(c.value, c.pattern, values);
        } else if constexpr (std::is_same_v<T, C::RegexNotMatch>) {
          // An invalid pattern stays an error instead of becoming "no match". An undefined operand
          // is searched as empty text, so it passes for a pattern such as "a+".
          auto r = regex_matches(c.value, c.pattern, values);
          if (!r) return r;
          return !*r;
        } else if constexpr (std::is_same_v<T, C::InSet>) {
          // The members are references too, resolved one by one until a match. An undefined value
          // equals a member that also resolves to undefined.
          auto v = resolve(c.value);
          for (const auto& ref : c.set) {
            if (runtime_values_equal(v, resolve(ref))) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, C::CollectionContains>) {
          // Accepts lists only, whereas Contains also handles substrings and object keys.
          auto collection = resolve(c.collection);
          auto v = resolve(c.value);
          auto* list = collection.if_list();
          return list && list_has(*list, v);
        } else if constexpr (std::is_same_v<T, C::CollectionContainsAll>) {
          auto collection = resolve(c.collection);
          auto* list = collection.if_list();
          // A non-list fails even when no values are required, while a real list with no required
          // values passes. Repeats are not counted: the list [1] satisfies the values 1 and 1.
          if (!list) return false;
          for (const auto& ref : c.values) {
            if (!list_has(*list, resolve(ref))) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, C::CollectionContainsAny>) {
          auto collection = resolve(c.collection);
          auto* list = collection.if_list();
          if (!list) return false;
          for (const auto& ref : c.values) {
            if (list_has(*list, resolve(ref))) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, C::Empty>) {
          return is_empty(resolve(c.value));
        } else if constexpr (std::is_same_v<T, C::NotEmpty>) {
          return !is_empty(resolve(c.value));
        } else if constexpr (std::is_same_v<T, C::IsNull>) {
          return resolve(c.value).is_null();
        } else if constexpr (std::is_same_v<T, C::IsUndefined>) {
          return resolve(c.value).is_undefined();
        } else if constexpr (std::is_same_v<T, C::IsDefined>) {
          // Null counts as defined, since only undefined is excluded.
          return !resolve(c.value).is_undefined();
        } else {
          static_assert(std::is_same_v<T, C::Boolean>);
          auto v = resolve(c.value);
          auto* b = v.if_boolean();
          // A non-boolean fails for either expected value, so a missing flag does not count as
          // false.
          return b && *b == c.expected;
        }
      },
      condition.value);
}

}  // namespace vessamond::engine
