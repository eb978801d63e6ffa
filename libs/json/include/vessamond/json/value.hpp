#pragma once

// Parsed JSON value: null, bool, u64, i64 (negative only), f64, string, array, object.
// Objects hold each key once in ascending byte order; a later duplicate replaces the earlier.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vessamond/json/error.hpp"

namespace vessamond::json {

// The JSON kind of the value a source stands at.
enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Value and Content store their alternatives in the same order: null, bool, u64, i64, f64,
// string, array, object.
constexpr Kind kind_of_alternative(std::size_t index) noexcept {
  constexpr Kind kinds[] = {Kind::Null,   Kind::Bool,   Kind::Number, Kind::Number,
                            Kind::Number, Kind::String, Kind::Array,  Kind::Object};
  return kinds[index];
}

// A JSON number as read: unsigned, negative integer or float.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// The nesting limit of JSON text: the 128th level of arrays and objects is refused.
inline constexpr int kMaxDepth = 128;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  Value() noexcept : data_(nullptr) {}
  Value(std::nullptr_t) noexcept : data_(nullptr) {}  // NOLINT(implicit)
  Value(bool b) noexcept : data_(b) {}                // NOLINT(implicit)
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I n)
  noexcept {  // NOLINT(implicit)
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        data_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) noexcept : data_(d) {}                  // NOLINT(implicit)
  Value(std::string s) noexcept : data_(std::move(s)) {}  // NOLINT(implicit)
  Value(std::string_view s) : data_(std::string(s)) {}    // NOLINT(implicit)
  Value(const char* s) : data_(std::string(s)) {}         // NOLINT(implicit)
  Value(Array a) noexcept : data_(std::move(a)) {}        // NOLINT(implicit)
  Value(Object o) noexcept : data_(std::move(o)) {}       // NOLINT(implicit)

  Kind kind() const noexcept;
  bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(data_); }
  bool is_bool() const noexcept { return std::holds_alternative<bool>(data_); }
  bool is_number() const noexcept { return kind() == Kind::Number; }
  bool is_string() const noexcept { return std::holds_alternative<std::string>(data_); }
  bool is_array() const noexcept { return std::holds_alternative<Array>(data_); }
  bool is_object() const noexcept { return std::holds_alternative<Object>(data_); }

  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&data_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&data_);
  }

  // Checked access: the caller has tested the kind.
  bool as_bool() const { return std::get<bool>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }
  // The number, for a number value.
  Number as_number() const;

  // Object member by key, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;

  const Storage& storage() const noexcept { return data_; }
  Storage& storage() noexcept { return data_; }

  bool operator==(const Value&) const = default;

  // Compact and pretty JSON text of this value.
  std::string dump() const;
  std::string dump_pretty() const;

 private:
  Storage data_;
};

// Parses one JSON document (blanks around it allowed) with the nesting limit.
Result<Value> parse(std::string_view text);

}  // namespace vessamond::json
