/*
 * Converts JSON data between two tree types, Content and Value, by recursion over the variant each
 * one holds. The alternative in the variant picks the branch, lists and maps run the conversion
 * again for their children, and the other alternatives are passed on as they are. The
 * take_number() at the end hands a Content number to a reader in the numeric type it was stored
 * with.
 */
#include "vessamond/json/content.hpp"

namespace vessamond::json {

Kind Content::kind() const noexcept { return kind_of_alternative(data_.index()); }

Content Content::clone() const {
  return std::visit(
      [](const auto& x) -> Content {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, List>) {
          List out;
          out.reserve(x.size());
          for (const auto& e : x) out.push_back(e.clone());
          return Content(std::move(out));
        } else if constexpr (std::is_same_v<X, Map>) {
          Map out;
          out.reserve(x.size());
          for (const auto& [k, e] : x) out.emplace_back(k, e.clone());
          return Content(std::move(out));
        } else {
          return Content(x);
        }
      },
      data_);
}

namespace {
template <class V>
Content convert(V&& v) {
  // Ownership is read from constness, not from the value category: from_value(Value&&) passes its
  // named parameter as an lvalue, V becomes Value&, and strings are still moved out. A const
  // Value& gives false, and everything is copied.
  constexpr bool owned = !std::is_const_v<std::remove_reference_t<V>>;
  return std::visit(
      [](auto&& x) -> Content {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::nullptr_t>)
          return Content();
        else if constexpr (std::is_same_v<X, Value::Array>) {
          Content::List out;
          out.reserve(x.size());
          for (auto&& e : x) {
            if constexpr (owned)
              out.push_back(convert(std::move(e)));
            else
              out.push_back(convert(e));
          }
          return Content(std::move(out));
        } else if constexpr (std::is_same_v<X, Value::Object>) {
          Content::Map out;
          out.reserve(x.size());
          for (auto&& [k, e] : x) {
            // Only the child is moved; the key is copied even from an owned object.
            if constexpr (owned)
              out.emplace_back(k, convert(std::move(e)));
            else
              out.emplace_back(k, convert(e));
          }
          return Content(std::move(out));
        } else if constexpr (std::is_same_v<X, std::string>) {
          if constexpr (owned)
            return Content(std::move(x));
          else
            return Content(std::string(x));
        } else {
          return Content(x);
        }
      },
      std::forward<V>(v).storage());
}
}  // namespace

Content Content::from_value(const Value& v) { return convert(v); }
Content Content::from_value(Value&& v) { return convert(v); }

Value Content::into_value() && {
  return std::visit(
      [](auto&& x) -> Value {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Unit>)
          return Value();
        else if constexpr (std::is_same_v<X, List>) {
          Value::Array out;
          out.reserve(x.size());
          for (auto& e : x) out.push_back(std::move(e).into_value());
          return Value(std::move(out));
        } else if constexpr (std::is_same_v<X, Map>) {
          Value::Object out;
          // Entries go in one at a time and in order, so for {"a":1,"a":2} the second assignment
          // replaces 1 with 2.
          for (auto& [k, e] : x) out.insert_or_assign(std::move(k), std::move(e).into_value());
          return Value(std::move(out));
        } else {
          return Value(std::move(x));
        }
      },
      std::move(data_));
}

}  // namespace vessamond::json

#include "vessamond/json/source.hpp"

namespace vessamond::json {

Result<Number> ContentSource::take_number() const noexcept {
  if (auto* u = c_->get_if<std::uint64_t>()) return Number(*u);
  if (auto* i = c_->get_if<std::int64_t>()) return Number(*i);
  // The caller must have made sure that the content is a number: once both integer types are ruled
  // out, the double is dereferenced without a check.
  return Number(*c_->get_if<double>());
}

}  // namespace vessamond::json
