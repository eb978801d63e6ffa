#pragma once

// RuntimeCondition: the boolean expression held by condition nodes and by a
// retry policy's `until`. A tree of 25 operators; the variant index (0-24) is
// the order of the alternatives in RuntimeCondition::Variant and is also the
// numeric tag accepted from buffered content.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/variant_kind.hpp"

namespace vessamond::model {

// Owning pointer with value semantics: copies deep. A moved-from box reads as
// a default T, so copying, comparing or writing it stays safe.
// Used for the single nested condition of `Not`.
template <class T>
class Box {
 public:
  Box() : ptr_(std::make_unique<T>()) {}
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : ptr_(std::make_unique<T>(other.get())) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(other.get());
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;
  ~Box() = default;

  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }
  T& get() {
    if (!ptr_) ptr_ = std::make_unique<T>();
    return *ptr_;
  }
  const T& get() const {
    if (!ptr_) {
      static const T empty{};
      return empty;
    }
    return *ptr_;
  }

  friend bool operator==(const Box& a, const Box& b) { return a.get() == b.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

class RuntimeCondition;

// The operators of RuntimeCondition, named through it (RuntimeCondition::Equals).
struct RuntimeConditionKinds {
  struct All {
    std::vector<RuntimeCondition> conditions;
    bool operator==(const All&) const = default;
  };
  struct Any {
    std::vector<RuntimeCondition> conditions;
    bool operator==(const Any&) const = default;
  };
  struct Not {
    Box<RuntimeCondition> condition;
    bool operator==(const Not&) const = default;
  };
  struct Equals {
    RuntimeValueRef left;
    RuntimeValueRef right;
    bool operator==(const Equals&) const = default;
  };
  struct NotEquals {
    RuntimeValueRef left;
    RuntimeValueRef right;
    bool operator==(const NotEquals&) const = default;
  };
  struct GreaterThan {
    RuntimeValueRef left;
    RuntimeValueRef right;
    bool operator==(const GreaterThan&) const = default;
  };
  struct GreaterThanOrEqual {
    RuntimeValueRef left;
    RuntimeValueRef right;
    bool operator==(const GreaterThanOrEqual&) const = default;
  };
  struct LessThan {
    RuntimeValueRef left;
    RuntimeValueRef right;
    bool operator==(const LessThan&) const = default;
  };
  struct LessThanOrEqual {
    RuntimeValueRef left;
    RuntimeValueRef right;
    bool operator==(const LessThanOrEqual&) const = default;
  };
  struct Contains {
    RuntimeValueRef value;
    RuntimeValueRef expected;
    bool operator==(const Contains&) const = default;
  };
  struct NotContains {
    RuntimeValueRef value;
    RuntimeValueRef expected;
    bool operator==(const NotContains&) const = default;
  };
  struct StartsWith {
    RuntimeValueRef value;
    std::string expected;
    bool operator==(const StartsWith&) const = default;
  };
  struct EndsWith {
    RuntimeValueRef value;
    std::string expected;
    bool operator==(const EndsWith&) const = default;
  };
  struct Regex {
    RuntimeValueRef value;
    std::string pattern;
    bool operator==(const Regex&) const = default;
  };
  struct RegexNotMatch {
    RuntimeValueRef value;
    std::string pattern;
    bool operator==(const RegexNotMatch&) const = default;
  };
  struct InSet {
    RuntimeValueRef value;
    std::vector<RuntimeValueRef> set;
    bool operator==(const InSet&) const = default;
  };
  struct CollectionContains {
    RuntimeValueRef collection;
    RuntimeValueRef value;
    bool operator==(const CollectionContains&) const = default;
  };
  struct CollectionContainsAll {
    RuntimeValueRef collection;
    std::vector<RuntimeValueRef> values;
    bool operator==(const CollectionContainsAll&) const = default;
  };
  struct CollectionContainsAny {
    RuntimeValueRef collection;
    std::vector<RuntimeValueRef> values;
    bool operator==(const CollectionContainsAny&) const = default;
  };
  struct Empty {
    RuntimeValueRef value;
    bool operator==(const Empty&) const = default;
  };
  struct NotEmpty {
    RuntimeValueRef value;
    bool operator==(const NotEmpty&) const = default;
  };
  struct IsNull {
    RuntimeValueRef value;
    bool operator==(const IsNull&) const = default;
  };
  struct IsUndefined {
    RuntimeValueRef value;
    bool operator==(const IsUndefined&) const = default;
  };
  struct IsDefined {
    RuntimeValueRef value;
    bool operator==(const IsDefined&) const = default;
  };
  struct Boolean {
    RuntimeValueRef value;
    bool expected = false;
    bool operator==(const Boolean&) const = default;
  };

  // Alternative order is the variant index; do not reorder.
  using Variant = std::variant<All, Any, Not, Equals, NotEquals, GreaterThan, GreaterThanOrEqual, LessThan,
                               LessThanOrEqual, Contains, NotContains, StartsWith, EndsWith, Regex, RegexNotMatch,
                               InSet, CollectionContains, CollectionContainsAll, CollectionContainsAny, Empty, NotEmpty,
                               IsNull, IsUndefined, IsDefined, Boolean>;
};

class RuntimeCondition : public RuntimeConditionKinds, public VariantKind<RuntimeConditionKinds::Variant> {
 public:
  static constexpr std::size_t kVariantCount = 25;

  using VariantKind::VariantKind;
};

// JSON tag texts ("all" ... "boolean"), by variant index.
inline constexpr std::array<std::string_view, RuntimeCondition::kVariantCount> kRuntimeConditionTags = {
    "all",
    "any",
    "not",
    "equals",
    "not_equals",
    "greater_than",
    "greater_than_or_equal",
    "less_than",
    "less_than_or_equal",
    "contains",
    "not_contains",
    "starts_with",
    "ends_with",
    "regex",
    "regex_not_match",
    "in_set",
    "collection_contains",
    "collection_contains_all",
    "collection_contains_any",
    "empty",
    "not_empty",
    "is_null",
    "is_undefined",
    "is_defined",
    "boolean",
};

// Variant type names as error texts use them ("RuntimeCondition::Equals").
inline constexpr std::array<std::string_view, RuntimeCondition::kVariantCount> kRuntimeConditionVariantNames = {
    "All",
    "Any",
    "Not",
    "Equals",
    "NotEquals",
    "GreaterThan",
    "GreaterThanOrEqual",
    "LessThan",
    "LessThanOrEqual",
    "Contains",
    "NotContains",
    "StartsWith",
    "EndsWith",
    "Regex",
    "RegexNotMatch",
    "InSet",
    "CollectionContains",
    "CollectionContainsAll",
    "CollectionContainsAny",
    "Empty",
    "NotEmpty",
    "IsNull",
    "IsUndefined",
    "IsDefined",
    "Boolean",
};

inline std::string_view runtime_condition_tag(const RuntimeCondition& c) { return kRuntimeConditionTags[c.index()]; }

VESSAMOND_JSON_DECLARE(RuntimeCondition);

// Readers, one per input path. The text readers take one whole JSON document
// (blanks around it allowed); their errors carry " at line L column C".
json::Result<RuntimeCondition> runtime_condition_from_json_text(std::string_view text);
// null gives none; any other value is read as a condition.
json::Result<std::optional<RuntimeCondition>> optional_runtime_condition_from_json_text(std::string_view text);
// The same from a text reader positioned at a value inside a larger document;
// the reader is left just behind the value.
json::Result<RuntimeCondition> runtime_condition_from_json_text(json::TextSource& source);
json::Result<std::optional<RuntimeCondition>> optional_runtime_condition_from_json_text(json::TextSource& source);
json::Result<RuntimeCondition> runtime_condition_from_json_value(json::Value&& value);
json::Result<std::optional<RuntimeCondition>> optional_runtime_condition_from_json_value(json::Value&& value);
json::Result<RuntimeCondition> runtime_condition_from_ipc_value(const json::Value& value);
// Buffered content also accepts the variant index (0-24) as the tag.
json::Result<RuntimeCondition> runtime_condition_from_buffered_content(json::Content&& content);
json::Result<std::optional<RuntimeCondition>> optional_runtime_condition_from_buffered_content(json::Content&& content);

// Writers: compact text (stored records, hashes), pretty text (reports, exports)
// and the parsed value tree (keys then in byte order).
void write_runtime_condition_json(const RuntimeCondition& condition, std::string& out);
// Continues an enclosing compact writer (after its key).
void write_runtime_condition_json(const RuntimeCondition& condition, json::CompactSink& sink);
void write_runtime_condition_json_pretty(const RuntimeCondition& condition, std::string& out);
// Continues an enclosing pretty writer at its current indentation.
void write_runtime_condition_json_pretty(const RuntimeCondition& condition, json::PrettySink& sink);
json::Value runtime_condition_to_json_value(const RuntimeCondition& condition);

}  // namespace vessamond::model
