/*
 * Holds the run-time side of a JSON value kept as a variant. Number access and key lookup test
 * which alternative is present, and the codec's write walks a whole value, turning each node into
 * calls on a sink. The sink decides the form of the result, so the same walk serves compact text,
 * pretty text and a rebuilt value.
 */
#include "vessamond/json/value.hpp"

#include "vessamond/json/codec.hpp"

namespace vessamond::json {

Kind Value::kind() const noexcept { return kind_of_alternative(data_.index()); }

// Tries unsigned, then signed, then double. For a value that is not a number the last std::get
// throws std::bad_variant_access, so check the kind first.
Number Value::as_number() const {
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  return std::get<double>(data_);
}

// Null means either that this is not an object or that the key is absent. Otherwise the pointer
// leads into the object itself, so it must not outlive that entry.
const Value* Value::find(std::string_view key) const noexcept {
  auto* o = std::get_if<Object>(&data_);
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) noexcept {
  auto* o = std::get_if<Object>(&data_);
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

std::string Value::dump() const { return to_json(*this); }
std::string Value::dump_pretty() const { return to_json_pretty(*this); }

template <class K>
void Codec<Value>::write(K& k, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::nullptr_t>)
          k.null();
        else if constexpr (std::is_same_v<X, bool>)
          k.boolean(x);
        else if constexpr (std::is_same_v<X, std::uint64_t>)
          k.u64(x);
        else if constexpr (std::is_same_v<X, std::int64_t>)
          k.i64(x);
        else if constexpr (std::is_same_v<X, double>)
          k.f64(x);
        else if constexpr (std::is_same_v<X, std::string>)
          k.string(x);
        else if constexpr (std::is_same_v<X, Value::Array>) {
          k.begin_array();
          // Recurses once per nesting level, so stack use grows with the depth of the value.
          for (const auto& e : x) write(k, e);
          k.end_array();
        } else {
          k.begin_object();
          for (const auto& [key, e] : x) {
            k.key(key);
            write(k, e);
          }
          k.end_object();
        }
      },
      v.storage());
}

// The template body is visible only in this source file, so a sink type used elsewhere needs its
// own instantiation here or linking fails.
template void Codec<Value>::write(CompactSink&, const Value&);
template void Codec<Value>::write(PrettySink&, const Value&);
template void Codec<Value>::write(ValueSink&, const Value&);

}  // namespace vessamond::json
