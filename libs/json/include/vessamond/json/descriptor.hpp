#pragma once

// Record descriptors: each record, unit enum and tagged union is declared once, and every
// reader path and writer comes from that declaration. Include this header only in the .cpp
// of a record family; headers include codec.hpp and use VESSAMOND_JSON_DECLARE.
//
// Usage (namespace of the record; `json` = vessamond::json):
//
//   // header ------------------------------------------------------------------------------
//   struct WorkflowEdge {
//     std::string from;
//     std::string to;
//     std::optional<std::string> branch;
//     std::map<std::string, RuntimeValue, std::less<>> extra;  // a map field
//   };
//   enum class OperationFailurePolicy { Continue, StopWithError };   // enumerators from 0
//   class CaseNodeKind {                                             // tagged union
//    public:
//     struct Start {};
//     struct Wait { std::uint64_t duration_ms = 0; };
//     using Variant = std::variant<Start, Wait>;                     // index = tag index
//     Variant value;
//   };
//   VESSAMOND_JSON_DECLARE(WorkflowEdge);
//   VESSAMOND_JSON_DECLARE(OperationFailurePolicy);
//   VESSAMOND_JSON_DECLARE(CaseNodeKind);
//
//   // .cpp --------------------------------------------------------------------------------
//   #include "vessamond/json/descriptor.hpp"
//   constexpr auto json_descriptor(json::tag<WorkflowEdge>) {
//     return json::record<WorkflowEdge>("WorkflowEdge",
//         json::required("from", &WorkflowEdge::from),
//         json::required("to", &WorkflowEdge::to),
//         json::optional("branch", &WorkflowEdge::branch),       // absent or null: no value
//         json::defaulted("extra", &WorkflowEdge::extra));       // absent: the member's initial value
//   }                                                            // defaulted(key, m, value): that value
//   auto json_descriptor(json::tag<OperationFailurePolicy>) {
//     return json::unit_enum<OperationFailurePolicy>("continue", "stop_with_error");
//   }
//   auto json_descriptor(json::tag<CaseNodeKind>) {
//     return json::tagged<CaseNodeKind>("CaseNodeKind", "type", &CaseNodeKind::value,
//         json::unit_alt<CaseNodeKind::Start>("start"),
//         json::alt<CaseNodeKind::Wait>("wait", "Wait",
//             json::required("duration_ms", &CaseNodeKind::Wait::duration_ms)));
//   }
//   VESSAMOND_JSON_DEFINE(WorkflowEdge);   // defines and explicitly instantiates the codec for
//   VESSAMOND_JSON_DEFINE(OperationFailurePolicy);   // the four sources and three sinks, once
//   VESSAMOND_JSON_DEFINE(CaseNodeKind);
//
// Custom codec of one field: a struct with `template <class S> static json::Result<F> read(S&)`
// and `template <class K> static void write(K&, const F&)`, given as
//   json::required("k", &T::k, json::with_codec<MyCodec>)
// A whole type with a hand-written codec defines the templates json_read(json::tag<T>, S&) and
// json_write(K&, const T&) itself in its .cpp and then writes VESSAMOND_JSON_INSTANTIATE(T).
// Fields that several records share are written once in a helper (the type generator expands
// it by its text, so its type parameter is not the name the descriptors pass it):
//   template <class Rec>
//   constexpr auto head_fields() { return json::fields(json::required("id", &Rec::id), ...); }
//   json::record<R>("Name", head_fields<R>(), json::required("more", &R::more))
// Record options: json::record<T>(...).deny_unknown_fields() refuses keys it does not define;
// json::tagged<T>(...).deny_unknown_fields() does the same for the payload keys of a variant.
//
// Entry points (codec.hpp): json::from_json_text<T>(text), from_json_value<T>(Value&&),
// from_ipc_value<T>(const Value&), from_content<T>(Content&&), to_json(v), to_json_pretty(v),
// write_json(out, v), to_json_value(v). Errors: json::Error, message() is the full text.
// Every member of a record (and of a variant's alternative) is a field or json::kept_out(&T::m);
// VESSAMOND_JSON_DEFINE fails to compile otherwise. A described record is an aggregate.
// json-probe: add `registry.add<T>("TypeName");` to tests/support/json-probe/registry.cpp.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "vessamond/json/codec.hpp"

namespace vessamond::json {

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class C>
struct codec_t {};
template <class C>
inline constexpr codec_t<C> with_codec{};

struct KeepInitial {};  // a defaulted field keeps the value the default-constructed record holds
template <class F>
struct DefaultValue {
  F value;
};

template <class T, class F, class C, class D>
struct FieldDesc {
  using record_type = T;
  using value_type = F;
  using codec = C;
  std::string_view key;
  F T::*member;
  Presence presence;
  D fallback;
};

template <class T, class F>
constexpr auto required(std::string_view key, F T::*m) {
  return FieldDesc<T, F, Codec<F>, KeepInitial>{key, m, Presence::Required, {}};
}
template <class T, class F, class C>
constexpr auto required(std::string_view key, F T::*m, codec_t<C>) {
  return FieldDesc<T, F, C, KeepInitial>{key, m, Presence::Required, {}};
}
template <class T, class F>
requires is_optional_v<F>
constexpr auto optional(std::string_view key, F T::*m) {
  return FieldDesc<T, F, Codec<F>, KeepInitial>{key, m, Presence::Optional, {}};
}
template <class T, class F, class C>
requires is_optional_v<F>
constexpr auto optional(std::string_view key, F T::*m, codec_t<C>) {
  return FieldDesc<T, F, C, KeepInitial>{key, m, Presence::Optional, {}};
}
template <class T, class F>
constexpr auto defaulted(std::string_view key, F T::*m) {
  return FieldDesc<T, F, Codec<F>, KeepInitial>{key, m, Presence::Defaulted, {}};
}
template <class T, class F, class C>
constexpr auto defaulted(std::string_view key, F T::*m, codec_t<C>) {
  return FieldDesc<T, F, C, KeepInitial>{key, m, Presence::Defaulted, {}};
}
template <class T, class F, class V>
requires std::is_constructible_v<F, V&&>
constexpr auto defaulted(std::string_view key, F T::*m, V&& v) {
  return FieldDesc<T, F, Codec<F>, DefaultValue<F>>{key, m, Presence::Defaulted, {F(std::forward<V>(v))}};
}
template <class T, class F, class V, class C>
requires std::is_constructible_v<F, V&&>
constexpr auto defaulted(std::string_view key, F T::*m, V&& v, codec_t<C>) {
  return FieldDesc<T, F, C, DefaultValue<F>>{key, m, Presence::Defaulted, {F(std::forward<V>(v))}};
}

// A member that is neither read nor written, on purpose: json::kept_out(&T::cache) stands
// among the fields, so that every member of the record is named in its descriptor.
template <class T, class F>
struct KeptOut {
  F T::*member;
};
template <class T, class F>
constexpr KeptOut<T, F> kept_out(F T::*m) {
  return {m};
}

// A run of fields that several records share, written once in a helper and given among the
// fields of each (see the usage above); it stands for its fields, in order.
template <class... Fs>
struct FieldRun {
  std::tuple<Fs...> fields;
};

namespace detail {

template <class X>
inline constexpr bool is_kept_out_v = false;
template <class T, class F>
inline constexpr bool is_kept_out_v<KeptOut<T, F>> = true;

template <class... Xs>
inline constexpr std::size_t kept_out_count_v = (std::size_t{0} + ... + std::size_t{is_kept_out_v<Xs>});

template <class X>
inline constexpr bool is_field_run_v = false;
template <class... Fs>
inline constexpr bool is_field_run_v<FieldRun<Fs...>> = true;

// The fields of a list of fields and kept-out members, in order.
template <class... Xs>
constexpr auto keyed_fields(Xs... xs) {
  auto one = []<class X>(X x) {
    if constexpr (is_kept_out_v<X>)
      return std::tuple<>{};
    else if constexpr (is_field_run_v<X>)
      return std::move(x.fields);
    else
      return std::tuple<X>{std::move(x)};
  };
  return std::tuple_cat(one(std::move(xs))...);
}

}  // namespace detail

template <class... Fs>
constexpr FieldRun<Fs...> fields(Fs... fs) {
  static_assert(((!detail::is_kept_out_v<Fs> && !detail::is_field_run_v<Fs>)&&...),
                "json::fields holds keyed fields only");
  return {{std::move(fs)...}};
}

// Kept is the number of members marked json::kept_out.
template <class T, std::size_t Kept, class... Fs>
struct RecordDesc {
  static constexpr std::size_t named = sizeof...(Fs) + Kept;
  std::string_view name;
  std::tuple<Fs...> fields;
  bool deny_unknown = false;
  constexpr RecordDesc deny_unknown_fields() const {
    RecordDesc d = *this;
    d.deny_unknown = true;
    return d;
  }
};
template <class T, class... Xs>
constexpr auto record(std::string_view name, Xs... fields) {
  constexpr std::size_t kept = detail::kept_out_count_v<Xs...>;
  return std::apply(
      [&](auto&&... f) {
        return RecordDesc<T, kept, std::remove_cvref_t<decltype(f)>...>{name, {std::move(f)...}};
      },
      detail::keyed_fields(std::move(fields)...));
}

template <class E, std::size_t N>
struct UnitEnumDesc {
  std::array<std::string_view, N> names;
};
template <class E, class... Names>
constexpr auto unit_enum(Names... names) {
  return UnitEnumDesc<E, sizeof...(Names)>{{std::string_view(names)...}};
}
// The names from the array the enumeration's header declares beside it (one per enumerator,
// in order), so that they are spelled once: json::unit_enum<AssetStatus>(kAssetStatusNames).
template <class E, std::size_t N>
constexpr auto unit_enum(const std::array<std::string_view, N>& names) {
  return UnitEnumDesc<E, N>{names};
}

// One alternative of a tagged union: its tag text, the type name used in length errors
// ("struct variant E::V with N elements") and its payload fields.
template <class A, bool Unit, std::size_t Kept, class... Fs>
struct AltDesc {
  using type = A;
  static constexpr bool unit = Unit;
  static constexpr std::size_t named = sizeof...(Fs) + Kept;
  std::string_view tag;
  std::string_view type_name;
  std::tuple<Fs...> fields;
};
template <class A, class... Xs>
constexpr auto alt(std::string_view tag, std::string_view type_name, Xs... fields) {
  constexpr std::size_t kept = detail::kept_out_count_v<Xs...>;
  return std::apply(
      [&](auto&&... f) {
        return AltDesc<A, false, kept, std::remove_cvref_t<decltype(f)>...>{tag, type_name, {std::move(f)...}};
      },
      detail::keyed_fields(std::move(fields)...));
}
template <class A>
constexpr auto unit_alt(std::string_view tag) {
  return AltDesc<A, true, 0>{tag, {}, {}};
}

template <class T, class V, class... Alts>
struct TaggedDesc {
  std::string_view name;
  std::string_view tag_key;
  V T::*member;
  std::tuple<Alts...> alts;
  bool deny_unknown = false;  // payload keys no variant field names are refused
  static constexpr std::size_t size = sizeof...(Alts);
  constexpr TaggedDesc deny_unknown_fields() const {
    TaggedDesc d = *this;
    d.deny_unknown = true;
    return d;
  }
  std::array<std::string_view, sizeof...(Alts)> tags() const {
    return std::apply([](const auto&... a) { return std::array<std::string_view, sizeof...(Alts)>{a.tag...}; }, alts);
  }
};
// The variant may be a member of a base class of T.
template <class T, class V, class Owner, class... Alts>
requires std::is_base_of_v<Owner, T>
constexpr auto tagged(std::string_view name, std::string_view tag_key, V Owner::*member, Alts... alts) {
  static_assert(std::variant_size_v<V> == sizeof...(Alts), "one alternative per variant member");
  return TaggedDesc<T, V, Alts...>{name, tag_key, member, std::tuple<Alts...>(std::move(alts)...)};
}

namespace detail {

int find_name(std::span<const std::string_view> names, std::string_view name) noexcept;
// The same, trying `hint` first (records are mostly read in the order they are written).
inline int find_name(std::span<const std::string_view> names, std::string_view name, std::size_t hint) noexcept {
  if (hint < names.size() && names[hint] == name) return static_cast<int>(hint);
  return find_name(names, name);
}

// Reads a field's value into the record.
template <class Field, class Src, class T>
Result<void> read_field(const Field& f, Src& src, T& out) {
  auto r = Field::codec::read(src);
  if (!r) return std::unexpected(std::move(r).error());
  out.*(f.member) = std::move(*r);
  return {};
}

template <class Field, class T>
void apply_default(const Field& f, T& out) {
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.fallback)>, KeepInitial>)
    out.*(f.member) = f.fallback.value;
}

// Object form (F2) of a field list.
template <class T, class Tuple, class S>
Result<T> read_object_form(S& s, const Tuple& fields, bool deny_unknown) {
  constexpr std::size_t N = std::tuple_size_v<Tuple>;
  const auto keys = std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, fields);
  auto obj = VESSAMOND_TRY(s.object());
  T out{};
  std::array<bool, N> seen{};
  std::size_t next = 0;
  while (true) {
    auto key = obj.next_key();
    if (!key) return std::unexpected(std::move(key).error());
    if (!*key) break;
    int idx = find_name(keys, **key, next);
    if (idx < 0) {
      if (deny_unknown) return std::unexpected(obj.fail(errors::unknown_field(**key, keys)));
      VESSAMOND_CHECK(obj.skip_value());
      continue;
    }
    if (seen[idx]) return std::unexpected(obj.fail(errors::duplicate_field(keys[idx])));
    seen[idx] = true;
    next = static_cast<std::size_t>(idx) + 1;
    VESSAMOND_CHECK(obj.before_value());
    auto&& child = obj.value();
    Result<void> r;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((static_cast<std::size_t>(idx) == I ? (r = read_field(std::get<I>(fields), child, out), true) : false) ||
             ...);
    }
    (std::make_index_sequence<N>());
    if (!r) return std::unexpected(obj.fail(std::move(r).error()));
  }
  VESSAMOND_CHECK(obj.end());
  std::optional<Error> missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((seen[I] ? false
                    : (std::get<I>(fields).presence == Presence::Required
                           ? (missing = errors::missing_field(keys[I]), true)
                           : (apply_default(std::get<I>(fields), out), false))) ||
           ...);
  }
  (std::make_index_sequence<N>());
  if (missing) return std::unexpected(s.fail(std::move(*missing)));
  return out;
}

// Array form (F3) of a field list; prefix is "struct X" or "struct variant E::V".
// Once the array has ended, defaulted fields take their defaults and the first field that
// needs an element fails with its position. That is the number of elements present when the
// defaulted fields stand at the end; a record with defaulted fields in front counts them too.
template <class T, class Tuple, class S>
Result<T> read_array_form(S& s, const Tuple& fields, std::string_view prefix) {
  constexpr std::size_t N = std::tuple_size_v<Tuple>;
  auto arr = VESSAMOND_TRY(s.array());
  T out{};
  std::size_t present = 0;
  std::optional<Error> err;
  bool ended = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto step = [&](const auto& f, std::size_t position) -> bool {  // false stops the loop
      if (!ended) {
        auto more = arr.next();
        if (!more) {
          err = std::move(more).error();
          return false;
        }
        ended = !*more;
      }
      if (ended) {
        if (f.presence != Presence::Defaulted) {
          err = arr.fail(errors::invalid_length(position, errors::length_text(prefix, N)));
          return false;
        }
        apply_default(f, out);
        return true;
      }
      auto&& child = arr.element();
      auto r = read_field(f, child, out);
      if (!r) {
        err = arr.fail(std::move(r).error());
        return false;
      }
      ++present;
      return true;
    };
    (void)(step(std::get<I>(fields), I) && ...);
  }
  (std::make_index_sequence<N>());
  if (err) return std::unexpected(std::move(*err));
  VESSAMOND_CHECK(arr.end(present));
  return out;
}

template <class K, class T, class Tuple>
void write_fields(K& k, const T& v, const Tuple& fields) {
  std::apply(
      [&](const auto&... f) {
        ((k.field_key(f.key), std::remove_cvref_t<decltype(f)>::codec::write(k, v.*(f.member))), ...);
      },
      fields);
}

std::string struct_text(std::string_view name);                                    // "struct X"
std::string variant_text(std::string_view enum_name, std::string_view type_name);  // "struct variant E::V"

}  // namespace detail

// --- records ---------------------------------------------------------------------------------

template <class S, class T, std::size_t K, class... Fs>
Result<T> read_described(S& s, const RecordDesc<T, K, Fs...>& d) {
  Kind k = VESSAMOND_TRY(s.peek());
  if (k == Kind::Object) return detail::read_object_form<T>(s, d.fields, d.deny_unknown);
  if (k == Kind::Array) return detail::read_array_form<T>(s, d.fields, detail::struct_text(d.name));
  return std::unexpected(detail::invalid_type(s, detail::struct_text(d.name)));
}

template <class K, class T, std::size_t Kept, class... Fs>
void write_described(K& k, const T& v, const RecordDesc<T, Kept, Fs...>& d) {
  k.begin_object();
  detail::write_fields(k, v, d.fields);
  k.end_object();
}

// The record as write_described writes it, but with the value of the field of `member` written
// by write_value(k) (one value) in its place.
template <class K, class T, std::size_t Kept, class... Fs, class F, class WriteValue>
void write_described_with(K& k, const T& v, const RecordDesc<T, Kept, Fs...>& d, F T::*member,
                          WriteValue&& write_value) {
  k.begin_object();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using Field = std::remove_cvref_t<decltype(field)>;
          k.field_key(field.key);
          if constexpr (std::is_same_v<typename Field::value_type, F>) {
            if (field.member == member) {
              write_value(k);
              return;
            }
          }
          Field::codec::write(k, v.*(field.member));
        };
        (one(f), ...);
      },
      d.fields);
  k.end_object();
}

// --- unit enums ------------------------------------------------------------------------------

// The variant index of a unit enum (J): a name in a string, or {"name": null}. From buffered
// content the single value may also be an empty map, unless `null_only`.
template <class S>
Result<std::size_t> read_unit_variant(S& s, std::span<const std::string_view> names, bool null_only = false) {
  if constexpr (S::path == Path::Text) {
    int b = s.peek_byte();
    if (b == '"') {
      std::string_view name = VESSAMOND_TRY(s.take_string_view());
      int idx = detail::find_name(names, name);
      if (idx < 0) return std::unexpected(s.fail(errors::unknown_variant(name, names)));
      return static_cast<std::size_t>(idx);
    }
    if (b != '{') return std::unexpected(s.fail_at_peek(b < 0 ? "EOF while parsing a value" : "expected value"));
    VESSAMOND_CHECK(s.enter());
    b = s.peek_byte();
    if (b < 0) return std::unexpected(s.fail_at_peek("EOF while parsing a value"));
    if (b == '}') return std::unexpected(s.fail_at_peek("expected value"));
    if (b != '"') return std::unexpected(s.fail_at_peek("key must be a string"));
    std::string_view name = VESSAMOND_TRY(s.take_string_view());
    int idx = detail::find_name(names, name);
    if (idx < 0) return std::unexpected(s.fail(errors::unknown_variant(name, names)));
    VESSAMOND_CHECK(s.colon());
    if (VESSAMOND_TRY(s.peek()) != Kind::Null) return std::unexpected(detail::invalid_type(s, "unit"));
    VESSAMOND_CHECK(s.take_null());
    b = s.peek_byte();
    if (b != '}') return std::unexpected(s.fail_here(b < 0 ? "EOF while parsing an object" : "expected value"));
    s.eat();
    s.leave();
    return static_cast<std::size_t>(idx);
  } else {
    Kind k = VESSAMOND_TRY(s.peek());
    if (k == Kind::String) {
      std::string_view name = VESSAMOND_TRY(s.take_string_view());
      int idx = detail::find_name(names, name);
      if (idx < 0) return std::unexpected(errors::unknown_variant(name, names));
      return static_cast<std::size_t>(idx);
    }
    if (k != Kind::Object) return std::unexpected(detail::invalid_type(s, "string or map"));
    auto obj = VESSAMOND_TRY(s.object());
    auto key = VESSAMOND_TRY(obj.next_key());
    if (!key || s.object_size() != 1)
      return std::unexpected(errors::invalid_value(unexpected::map(), "map with a single key"));
    int idx = detail::find_name(names, *key);
    if (idx < 0) return std::unexpected(errors::unknown_variant(*key, names));
    auto&& child = obj.value();
    Kind vk = VESSAMOND_TRY(child.peek());
    bool unit = vk == Kind::Null;
    if constexpr (S::path == Path::Content) {
      if (auto* m = child.content().template get_if<Content::Map>(); m && m->empty() && !null_only) unit = true;
    }
    if (!unit) return std::unexpected(detail::invalid_type(child, "unit"));
    return static_cast<std::size_t>(idx);
  }
}

// The variant named by a tag (K4): a string; from buffered content also an index.
template <class S>
Result<std::size_t> read_variant_identifier(S& s, std::span<const std::string_view> names) {
  Kind k = VESSAMOND_TRY(s.peek());
  if (k == Kind::String) {
    std::string_view name = VESSAMOND_TRY(s.take_string_view());
    int idx = detail::find_name(names, name);
    if (idx < 0) return std::unexpected(s.fail(errors::unknown_variant(name, names)));
    return static_cast<std::size_t>(idx);
  }
  if constexpr (S::path == Path::Content) {
    if (k == Kind::Number) {
      if (auto* u = s.content().template get_if<std::uint64_t>()) {
        if (*u < names.size()) return static_cast<std::size_t>(*u);
        return std::unexpected(errors::invalid_value(unexpected::unsigned_integer(*u),
                                                     "variant index 0 <= i < " + std::to_string(names.size())));
      }
    }
  }
  return std::unexpected(detail::invalid_type(s, "variant identifier"));
}

template <class S, class E, std::size_t N>
Result<E> read_described(S& s, const UnitEnumDesc<E, N>& d) {
  std::size_t idx = VESSAMOND_TRY(read_unit_variant(s, d.names));
  return static_cast<E>(idx);
}

template <class K, class E, std::size_t N>
void write_described(K& k, const E& v, const UnitEnumDesc<E, N>& d) {
  k.string(d.names[static_cast<std::size_t>(v)]);
}

// --- internally tagged unions ----------------------------------------------------------------

namespace detail {

template <class T, class V, class... Alts, std::size_t... I>
Result<T> read_payload(const TaggedDesc<T, V, Alts...>& d, std::size_t variant, Content& payload, bool array_form,
                       std::index_sequence<I...>) {
  Result<T> result = std::unexpected(Error());
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    const auto& a = std::get<J>(d.alts);
    using A = typename std::remove_cvref_t<decltype(a)>::type;
    ContentSource cs(payload);
    Result<A> r = [&]() -> Result<A> {
      if constexpr (std::remove_cvref_t<decltype(a)>::unit) {
        if (array_form) {
          auto& list = *payload.get_if<Content::List>();
          if (!list.empty()) return std::unexpected(errors::invalid_length(list.size(), errors::in_sequence_text(0)));
        }
        return A{};
      } else {
        if (array_form) return read_array_form<A>(cs, a.fields, variant_text(d.name, a.type_name));
        return read_object_form<A>(cs, a.fields, d.deny_unknown);
      }
    }();
    if (!r) {
      result = std::unexpected(std::move(r).error());
      return;
    }
    T out{};
    (out.*(d.member)).template emplace<J>(std::move(*r));
    result = std::move(out);
  };
  (void)((variant == I ? (one(std::integral_constant<std::size_t, I>()), true) : false) || ...);
  return result;
}

}  // namespace detail

template <class S, class T, class V, class... Alts>
Result<T> read_described(S& s, const TaggedDesc<T, V, Alts...>& d) {
  const auto tags = d.tags();
  Kind k = VESSAMOND_TRY(s.peek());
  std::size_t variant = 0;
  Content payload;
  bool array_form = false;
  if (k == Kind::Object) {
    auto obj = VESSAMOND_TRY(s.object());
    bool have_tag = false;
    Content::Map rest;
    while (true) {
      auto key = obj.next_key();
      if (!key) return std::unexpected(std::move(key).error());
      if (!*key) break;
      if (**key == d.tag_key) {
        if (have_tag) return std::unexpected(obj.fail(errors::duplicate_field(d.tag_key)));
        VESSAMOND_CHECK(obj.before_value());
        auto&& child = obj.value();
        auto idx = read_variant_identifier(child, tags);
        if (!idx) return std::unexpected(obj.fail(std::move(idx).error()));
        variant = *idx;
        have_tag = true;
        continue;
      }
      std::string name(**key);
      VESSAMOND_CHECK(obj.before_value());
      auto&& child = obj.value();
      auto c = child.take_content();
      if (!c) return std::unexpected(obj.fail(std::move(c).error()));
      rest.emplace_back(std::move(name), std::move(*c));
    }
    VESSAMOND_CHECK(obj.end());
    if (!have_tag) return std::unexpected(s.fail(errors::missing_field(d.tag_key)));
    payload = Content(std::move(rest));
  } else if (k == Kind::Array) {
    array_form = true;
    auto arr = VESSAMOND_TRY(s.array());
    if (!VESSAMOND_TRY(arr.next())) return std::unexpected(arr.fail(errors::missing_field(d.tag_key)));
    {
      auto&& child = arr.element();
      auto idx = read_variant_identifier(child, tags);
      if (!idx) return std::unexpected(arr.fail(std::move(idx).error()));
      variant = *idx;
    }
    Content::List rest;
    while (VESSAMOND_TRY(arr.next())) {
      auto&& child = arr.element();
      auto c = child.take_content();
      if (!c) return std::unexpected(arr.fail(std::move(c).error()));
      rest.push_back(std::move(*c));
    }
    VESSAMOND_CHECK(arr.end(rest.size() + 1));
    payload = Content(std::move(rest));
  } else {
    return std::unexpected(detail::invalid_type(s, "internally tagged enum " + std::string(d.name)));
  }
  auto r = detail::read_payload(d, variant, payload, array_form, std::index_sequence_for<Alts...>());
  if (!r) return std::unexpected(s.fail(std::move(r).error()));
  return r;
}

template <class K, class T, class V, class... Alts>
void write_described(K& k, const T& v, const TaggedDesc<T, V, Alts...>& d) {
  const V& var = v.*(d.member);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&](const auto& a, const auto& payload) {
      k.begin_object();
      k.field_key(d.tag_key);
      k.string(a.tag);
      if constexpr (!std::remove_cvref_t<decltype(a)>::unit) detail::write_fields(k, payload, a.fields);
      k.end_object();
    };
    (void)((var.index() == I ? (one(std::get<I>(d.alts), std::get<I>(var)), true) : false) || ...);
  }
  (std::index_sequence_for<Alts...>());
}

// --- every member named ----------------------------------------------------------------------

namespace detail {

template <class T, std::size_t Members, std::size_t Named>
constexpr bool every_member_named() {
  static_assert(Members == Named,
                "a member of the record has no key: give it a field, or name it with json::kept_out(&T::member)");
  return true;
}

// Stands for a value of any type in an aggregate initialiser.
struct AnyMember {
  template <class U>
  operator U() const noexcept;  // only named in unevaluated initialisers
};

template <class A, std::size_t... I>
constexpr bool initialises_with(std::index_sequence<I...>) {
  return requires { A{(void(I), AnyMember{})...}; };
}

// The number of members: the longest aggregate initialiser the type takes. (Boost.PFR's count
// stops g++ 12 on a member with a braced default.)
template <class A, std::size_t N = 0>
constexpr std::size_t member_count() {
  static_assert(std::is_aggregate_v<A>, "a described record is an aggregate");
  if constexpr (initialises_with<A>(std::make_index_sequence<N + 1>{}))
    return member_count<A, N + 1>();
  else
    return N;
}

template <class T, std::size_t K, class... Fs>
constexpr bool names_every_member(std::type_identity<RecordDesc<T, K, Fs...>>) {
  return every_member_named<T, member_count<T>(), RecordDesc<T, K, Fs...>::named>();
}
template <class E, std::size_t N>
constexpr bool names_every_member(std::type_identity<UnitEnumDesc<E, N>>) {
  return true;
}
// Each alternative's members; the union's own member is the variant.
template <class T, class V, class... Alts>
constexpr bool names_every_member(std::type_identity<TaggedDesc<T, V, Alts...>>) {
  return (every_member_named<typename Alts::type, member_count<typename Alts::type>(), Alts::named>() && ...);
}

}  // namespace detail

}  // namespace vessamond::json

// Defines the codec of T from json_descriptor(json::tag<T>) and instantiates it (in the .cpp,
// T's namespace, after the descriptor function).
#define VESSAMOND_JSON_DEFINE(T)                                                                           \
  static_assert(::vessamond::json::detail::names_every_member(                                             \
      std::type_identity<std::remove_cvref_t<decltype(json_descriptor(::vessamond::json::tag<T>{}))>>{})); \
  template <class VjS>                                                                                     \
  ::vessamond::json::Result<T> json_read(::vessamond::json::tag<T>, VjS& s) {                              \
    static const auto vj_d = json_descriptor(::vessamond::json::tag<T>{});                                 \
    return ::vessamond::json::read_described(s, vj_d);                                                     \
  }                                                                                                        \
  template <class VjK>                                                                                     \
  void json_write(VjK& k, const T& v) {                                                                    \
    static const auto vj_d = json_descriptor(::vessamond::json::tag<T>{});                                 \
    ::vessamond::json::write_described(k, v, vj_d);                                                        \
  }                                                                                                        \
  VESSAMOND_JSON_INSTANTIATE(T)
