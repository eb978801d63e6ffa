#pragma once

// Buffered content: a reader's own copy of part of its input, kept until the variant of a
// tagged union is known. Maps keep their entries in the order read, repeated keys included.
// Moved, never copied implicitly.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vessamond/json/value.hpp"

namespace vessamond::json {

class Content {
 public:
  struct Unit {
    bool operator==(const Unit&) const = default;
  };
  using List = std::vector<Content>;
  using Map = std::vector<std::pair<std::string, Content>>;
  using Storage = std::variant<Unit, bool, std::uint64_t, std::int64_t, double, std::string, List, Map>;

  Content() noexcept : data_(Unit{}) {}
  Content(Unit) noexcept : data_(Unit{}) {}                 // NOLINT(implicit)
  Content(bool b) noexcept : data_(b) {}                    // NOLINT(implicit)
  Content(std::uint64_t n) noexcept : data_(n) {}           // NOLINT(implicit)
  Content(std::int64_t n) noexcept : data_(n) {}            // NOLINT(implicit)
  Content(double d) noexcept : data_(d) {}                  // NOLINT(implicit)
  Content(std::string s) noexcept : data_(std::move(s)) {}  // NOLINT(implicit)
  Content(List l) noexcept : data_(std::move(l)) {}         // NOLINT(implicit)
  Content(Map m) noexcept : data_(std::move(m)) {}          // NOLINT(implicit)

  Content(Content&&) noexcept = default;
  Content& operator=(Content&&) noexcept = default;
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;
  ~Content() = default;

  Content clone() const;

  // Unit reports as Kind::Null.
  Kind kind() const noexcept;
  Storage& storage() noexcept { return data_; }
  const Storage& storage() const noexcept { return data_; }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&data_);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&data_);
  }

  bool operator==(const Content& o) const { return data_ == o.data_; }

  // Buffering a parsed value (copied or moved) and turning content back into one
  // (map entries: a later repeated key wins).
  static Content from_value(const Value& v);
  static Content from_value(Value&& v);
  Value into_value() &&;

 private:
  Storage data_;
};

}  // namespace vessamond::json
