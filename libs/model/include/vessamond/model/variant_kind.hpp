#pragma once

// The value of a record that is one of several kinds: a std::variant of the kinds, constructed
// from any of them, read with get_if. The kinds are declared in a struct the record derives
// from as well, so that they are named through it (CaseNodeKind::Start).
//
//   struct ShapeKinds {
//     struct Circle { ... };
//     struct Square { ... };
//     using Variant = std::variant<Circle, Square>;
//   };
//   class Shape : public ShapeKinds, public VariantKind<ShapeKinds::Variant> {
//    public:
//     using VariantKind::VariantKind;
//   };

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace vessamond::model {

// Whether T is one of the alternatives of the std::variant V.
template <class T, class V>
struct is_variant_alternative : std::false_type {};
template <class T, class... Ts>
struct is_variant_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <class V>
class VariantKind {
 public:
  // The first alternative, default-constructed.
  VariantKind() = default;
  template <class T>
  requires is_variant_alternative<std::remove_cvref_t<T>, V>::value VariantKind(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit by design

  std::size_t index() const { return value.index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }

  bool operator==(const VariantKind&) const = default;

  V value;
};

}  // namespace vessamond::model
