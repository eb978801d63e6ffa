/*
 * Converts C++ values to and from JSON by choosing a codec at compile time. The entry points near
 * the end wrap their input in a source or their output in a sink and hand it to Codec<T>, and
 * container codecs call Codec again for their elements until scalars are reached. The built-in
 * readers, apart from the one for Value, peek at the kind before taking anything, so a mismatch
 * can still be described from the value itself. Errors come back as Result through every level,
 * and element errors pass through the fail of the enclosing array or object on the way out.
 */
#pragma once

// Codec<T>: how a type is read from every source and written to every sink, and the public
// entry points. Built-in codecs: std::string, bool, integers, double, std::vector,
// std::optional, std::map<std::string, X> (later duplicate wins), Value. Records, enums and
// unions declare themselves with VESSAMOND_JSON_DECLARE (see descriptor.hpp) and are found
// by argument-dependent lookup of json_read(tag<T>, source) and json_write(sink, value).

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vessamond/base/try.hpp"
#include "vessamond/json/content.hpp"
#include "vessamond/json/error.hpp"
#include "vessamond/json/sink.hpp"
#include "vessamond/json/source.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::json {

// Carries T as an empty argument, so json_read can be overloaded by result type without a T at
// hand. Because T is a template argument of the tag, argument-dependent lookup also searches the
// namespace of T.
template <class T>
struct tag {};

// The primary template serves types without a specialization below and forwards to their json_read
// and json_write. Enable stays void for callers; it lets one specialization cover a whole family
// of types by a condition, as the integer codec does.
template <class T, class Enable = void>
struct Codec {
  template <class S>
  static Result<T> read(S& s) {
    return json_read(tag<T>{}, s);
  }
  template <class K>
  static void write(K& k, const T& v) {
    json_write(k, v);
  }
};

namespace detail {

// Describes the value at the source for an "invalid type" error, consuming scalars.
template <class S>
Result<std::string> describe_next(S& s) {
  // Arrays and objects are named without being read, so after this call the source may still stand
  // before them. That suits a caller which is about to fail, not one that wants to read on.
  Kind k = VESSAMOND_TRY(s.peek());
  switch (k) {
    case Kind::Null:
      VESSAMOND_CHECK(s.take_null());
      return unexpected::null();
    case Kind::Bool:
      return unexpected::boolean(VESSAMOND_TRY(s.take_bool()));
    case Kind::Number: {
      Number n = VESSAMOND_TRY(s.take_number());
      if (auto* u = std::get_if<std::uint64_t>(&n)) return unexpected::unsigned_integer(*u);
      if (auto* i = std::get_if<std::int64_t>(&n)) return unexpected::signed_integer(*i);
      return unexpected::floating(std::get<double>(n));
    }
    case Kind::String:
      return unexpected::string(VESSAMOND_TRY(s.take_string_view()));
    case Kind::Array:
      return unexpected::sequence();
    case Kind::Object:
      return unexpected::map();
  }
  // Reached only if k holds none of the kinds listed above.
  return unexpected::null();
}

// "invalid type: <what is there>, expected <expected>", positioned on the text path.
template <class S>
Error invalid_type(S& s, std::string_view expected) {
  // If reading the offending value fails in turn, that error is returned in place of the type
  // mismatch.
  auto found = describe_next(s);
  if (!found) return std::move(found).error();
  return s.fail(errors::invalid_type(*found, expected));
}

std::string number_text(const Number& n);

// The name follows from signedness and size, not from the spelling of the type, so two distinct
// 8-byte signed types both give "i64". The last branch takes every size other than 1, 2 and 4.
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1)
      return "i8";
    else if constexpr (sizeof(I) == 2)
      return "i16";
    else if constexpr (sizeof(I) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(I) == 1)
      return "u8";
    else if constexpr (sizeof(I) == 2)
      return "u16";
    else if constexpr (sizeof(I) == 4)
      return "u32";
    else
      return "u64";
  }
}

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};

}  // namespace detail

// True for a plain std::optional only: a const or reference type does not match the specialization
// and gives false.
template <class T>
inline constexpr bool is_optional_v = detail::is_std_optional<T>::value;

// --- scalars --------------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  template <class S>
  static Result<std::string> read(S& s) {
    if (VESSAMOND_TRY(s.peek()) != Kind::String) return std::unexpected(detail::invalid_type(s, "a string"));
    return s.take_string();
  }
  template <class K>
  static void write(K& k, const std::string& v) {
    k.string(v);
  }
};

template <>
struct Codec<bool> {
  template <class S>
  static Result<bool> read(S& s) {
    if (VESSAMOND_TRY(s.peek()) != Kind::Bool) return std::unexpected(detail::invalid_type(s, "a boolean"));
    return s.take_bool();
  }
  template <class K>
  static void write(K& k, bool v) {
    k.boolean(v);
  }
};

// Covers every integral type but bool, which has its own codec. For an 8-bit unsigned type, 255 is
// accepted, 300 and -5 are invalid values, and a number held as double is an invalid type.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  template <class S>
  static Result<I> read(S& s) {
    constexpr std::string_view name = detail::integer_name<I>();
    if (VESSAMOND_TRY(s.peek()) != Kind::Number) return std::unexpected(detail::invalid_type(s, name));
    Number n = VESSAMOND_TRY(s.take_number());
    if (auto* u = std::get_if<std::uint64_t>(&n)) {
      // The maximum is widened to 64 bits before comparing, so nothing is narrowed until it is
      // known to fit: for i8, 127 passes and 128 is refused.
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(*u);
      return std::unexpected(s.fail(errors::invalid_value(unexpected::unsigned_integer(*u), name)));
    }
    if (auto* i = std::get_if<std::int64_t>(&n)) {
      // Only the lower bound is compared, which relies on the signed alternative carrying negative
      // numbers, with the others arriving as unsigned above. For i8, -128 passes and -129 falls
      // through to the error. Unsigned types compile without this branch and refuse at once.
      if constexpr (std::is_signed_v<I>) {
        if (*i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) return static_cast<I>(*i);
      }
      return std::unexpected(s.fail(errors::invalid_value(unexpected::signed_integer(*i), name)));
    }
    // No rounding or truncation is attempted: even a double holding exactly 2.0 is refused.
    return std::unexpected(s.fail(errors::invalid_type(unexpected::floating(std::get<double>(n)), name)));
  }
  template <class K>
  static void write(K& k, I v) {
    if constexpr (std::is_signed_v<I>) {
      // Only negative values go out as signed. The rest take the unsigned call below, where the
      // cast keeps the value, so 5 is written by the same call whether it was an int or an
      // unsigned.
      if (v < 0) return k.i64(v);
    }
    k.u64(static_cast<std::uint64_t>(v));
  }
};

template <>
struct Codec<double> {
  template <class S>
  static Result<double> read(S& s) {
    if (VESSAMOND_TRY(s.peek()) != Kind::Number) return std::unexpected(detail::invalid_type(s, "f64"));
    Number n = VESSAMOND_TRY(s.take_number());
    // Integers are accepted for a double field. Beyond 2^53 the conversion may round:
    // 9007199254740993 becomes 9007199254740992.
    if (auto* u = std::get_if<std::uint64_t>(&n)) return static_cast<double>(*u);
    if (auto* i = std::get_if<std::int64_t>(&n)) return static_cast<double>(*i);
    return std::get<double>(n);
  }
  template <class K>
  static void write(K& k, double v) {
    k.f64(v);
  }
};

// --- containers -----------------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  template <class S>
  static Result<std::optional<T>> read(S& s) {
    // The null is consumed here and never reaches the codec of T. With nested optionals the outer
    // one therefore takes it, so an engaged outer optional holding an empty inner one is written
    // as null and reads back as an empty outer one.
    if (VESSAMOND_TRY(s.peek()) == Kind::Null) {
      VESSAMOND_CHECK(s.take_null());
      return std::optional<T>();
    }
    return std::optional<T>(VESSAMOND_TRY(Codec<T>::read(s)));
  }
  template <class K>
  static void write(K& k, const std::optional<T>& v) {
    // An empty optional is written as an explicit null, so inside an array it keeps its position.
    if (v)
      Codec<T>::write(k, *v);
    else
      k.null();
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  template <class S>
  static Result<std::vector<T, A>> read(S& s) {
    if (VESSAMOND_TRY(s.peek()) != Kind::Array) return std::unexpected(detail::invalid_type(s, "a sequence"));
    auto arr = VESSAMOND_TRY(s.array());
    std::vector<T, A> out;
    while (true) {
      // Each round asks next() first, and only a true answer allows element() to be called. An
      // error from next() is returned as it is, while one from the element's codec goes through
      // arr.fail.
      auto more = arr.next();
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      // auto&& binds to whatever element() returns, a reference or a temporary, and keeps a
      // temporary alive for the rest of the round.
      auto&& child = arr.element();
      auto item = Codec<T>::read(child);
      if (!item) return std::unexpected(arr.fail(std::move(item).error()));
      out.push_back(std::move(*item));
    }
    // Runs after next() has answered false and receives the number of elements read; for an empty
    // array that is 0.
    VESSAMOND_CHECK(arr.end(out.size()));
    return out;
  }
  template <class K>
  static void write(K& k, const std::vector<T, A>& v) {
    // The codec marks only the start and end of the array and writes the elements between them;
    // separators are left to the sink.
    k.begin_array();
    for (const auto& e : v) Codec<T>::write(k, e);
    k.end_array();
  }
};

// A map is no record: a repeated key keeps its last value. Keys come out in byte order.
template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  template <class S>
  static Result<Map> read(S& s) {
    if (VESSAMOND_TRY(s.peek()) != Kind::Object) return std::unexpected(detail::invalid_type(s, "a map"));
    auto obj = VESSAMOND_TRY(s.object());
    Map out;
    while (true) {
      auto key = obj.next_key();
      if (!key) return std::unexpected(std::move(key).error());
      if (!*key) break;
      // The key is needed again after the value has been read, so it is copied into a string of
      // its own before the source moves on.
      std::string name(**key);
      VESSAMOND_CHECK(obj.before_value());
      auto&& child = obj.value();
      auto item = Codec<T>::read(child);
      if (!item) return std::unexpected(obj.fail(std::move(item).error()));
      // With insert the first value would win; this way {"a":1,"a":2} gives 2 for "a". Every value
      // must still be readable as T, so a bad earlier duplicate fails the whole map.
      out.insert_or_assign(std::move(name), std::move(*item));
    }
    VESSAMOND_CHECK(obj.end());
    return out;
  }
  template <class K>
  static void write(K& k, const Map& m) {
    // Members follow the map's iteration order, which its comparator C decides.
    k.begin_object();
    for (const auto& [key, v] : m) {
      k.key(key);
      Codec<T>::write(k, v);
    }
    k.end_object();
  }
};

template <>
struct Codec<Value> {
  template <class S>
  static Result<Value> read(S& s) {
    // No kind is checked first, since a Value can hold whichever kind comes next.
    return s.take_value();
  }
  template <class K>
  static void write(K& k, const Value& v);
};

// --- entry points ---------------------------------------------------------------------------

namespace detail {
// finish() runs only after the value was read without error, so a fault inside the value is
// reported ahead of anything that trails it. For the text "1 2" read as an integer, the read
// succeeds and finish() refuses the 2.
template <class T>
Result<T> read_whole_text(TextSource& s) {
  auto r = Codec<T>::read(s);
  if (!r) return r;
  VESSAMOND_CHECK(s.finish());
  return r;
}
}  // namespace detail

// One document of JSON text: blanks may surround it, anything else after it is refused.
template <class T>
Result<T> from_json_text(std::string_view text) {
  TextSource s(text);
  return detail::read_whole_text<T>(s);
}
// The same over text already checked as valid UTF-8; the result is the same as above.
template <class T>
Result<T> from_json_text(std::string_view text, Utf8Checked checked) {
  TextSource s(text, checked);
  return detail::read_whole_text<T>(s);
}

// Owned parsed value, consumed.
template <class T>
Result<T> from_json_value(Value&& v) {
  // Unlike the text entry points there is no finish() call: a parsed value is already a single
  // whole, with nothing that could follow it.
  OwnedSource s(v);
  return Codec<T>::read(s);
}

// Borrowed parsed value (IPC arguments), left unchanged.
template <class T>
Result<T> from_ipc_value(const Value& v) {
  BorrowedSource s(v);
  return Codec<T>::read(s);
}

// Buffered content, consumed.
template <class T>
Result<T> from_content(Content&& c) {
  ContentSource s(c);
  return Codec<T>::read(s);
}

// JSON text buffered as content (as the reader of a tagged union would keep it).
Result<Content> content_from_json_text(std::string_view text);

template <class T>
void write_json(std::string& out, const T& v) {
  CompactSink k(out);
  Codec<T>::write(k, v);
}
template <class T>
void write_json_pretty(std::string& out, const T& v) {
  PrettySink k(out);
  Codec<T>::write(k, v);
}
template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}
template <class T>
std::string to_json_pretty(const T& v) {
  std::string out;
  write_json_pretty(out, v);
  return out;
}
template <class T>
Value to_json_value(const T& v) {
  // The codec must have finished writing before take() is called, because the sink builds the
  // value up during the write and gives it up as an rvalue.
  ValueSink k;
  Codec<T>::write(k, v);
  return std::move(k).take();
}

}  // namespace vessamond::json

// Declares the JSON codec of a record, enum or union T (in T's own namespace, in its header).
// The definitions come from VESSAMOND_JSON_DEFINE or VESSAMOND_JSON_INSTANTIATE in one .cpp.
#define VESSAMOND_JSON_DECLARE(T)                                                                                     \
  template <class VjS>                                                                                                \
  ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>, VjS&);                                            \
  template <class VjK>                                                                                                \
  void json_write(VjK&, const T&);                                                                                    \
  extern template ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>, ::vessamond::json::TextSource&);  \
  extern template ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>, ::vessamond::json::OwnedSource&); \
  extern template ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>,                                   \
                                                         ::vessamond::json::BorrowedSource&);                         \
  extern template ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>,                                   \
                                                         ::vessamond::json::ContentSource&);                          \
  extern template void json_write(::vessamond::json::CompactSink&, const T&);                                         \
  extern template void json_write(::vessamond::json::PrettySink&, const T&);                                          \
  extern template void json_write(::vessamond::json::ValueSink&, const T&)

// Instantiates the codec of T for every source and sink (in a .cpp, T's namespace), after
// json_read / json_write templates for T have been defined there.
#define VESSAMOND_JSON_INSTANTIATE(T)                                                                             \
  template ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>, ::vessamond::json::TextSource&);     \
  template ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>, ::vessamond::json::OwnedSource&);    \
  template ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>, ::vessamond::json::BorrowedSource&); \
  template ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>, ::vessamond::json::ContentSource&);  \
  template void json_write(::vessamond::json::CompactSink&, const T&);                                            \
  template void json_write(::vessamond::json::PrettySink&, const T&);                                             \
  template void json_write(::vessamond::json::ValueSink&, const T&)
