#pragma once

// Sources: one per reader path, with one duck-typed API that the generic readers use.
//
//   Result<Kind> peek()                  kind of the next value (text: skips blanks)
//   Result<void> take_null()             consume the value of the kind peek() gave
//   Result<bool> take_bool()
//   Result<Number> take_number()
//   Result<std::string_view> take_string_view()   valid until the next call
//   Result<std::string> take_string()
//   Result<Content> take_content()       buffer the whole value
//   Result<void> skip()                  consume any value (text: iterative, no depth count)
//   Result<ObjectCursor> object()        at an object: enter it
//   Result<ArrayCursor> array()          at an array: enter it
//   Error fail(Error)                    attach the position where the path has one
//
//   ObjectCursor: next_key() -> Result<optional<string_view>>, before_value(), value() -> child
//     source, skip_value(), end(), fail(Error)
//   ArrayCursor: next() -> Result<bool>, element() -> child source, end(consumed), fail(Error)
//
// The child source of a text source is the source itself; parsed values and content give a
// new source over the member.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vessamond/base/utf8.hpp"
#include "vessamond/json/content.hpp"
#include "vessamond/json/error.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::json {

enum class Path : std::uint8_t { Text, Owned, Borrowed, Content };

// Tag: the text passed with it is known to be valid UTF-8.
struct Utf8Checked {
  explicit Utf8Checked() = default;
};
inline constexpr Utf8Checked utf8_checked{};

// ---------------------------------------------------------------------------------------------
// JSON text: pull tokeniser over a byte string.
class TextSource {
 public:
  static constexpr Path path = Path::Text;

  // A text that is valid UTF-8 as a whole needs no check of each string it holds.
  explicit TextSource(std::string_view text) noexcept : text_(text), whole_text_utf8_(is_valid_utf8(text)) {}
  // A text its owner has already checked (a stored text column): the check is not repeated.
  TextSource(std::string_view text, Utf8Checked) noexcept : text_(text), whole_text_utf8_(true) {}

  Result<Kind> peek();
  Result<void> take_null();
  Result<bool> take_bool();
  Result<Number> take_number();
  Result<std::string_view> take_string_view();
  Result<std::string> take_string();
  Result<Content> take_content();
  Result<Value> take_value();
  Result<void> skip();
  // At "[": an array of one or more integers 0 to 255 in plain digits is consumed and its text
  // ("[" to "]") returned; any other value leaves the source where it was.
  std::optional<std::string_view> take_byte_list() noexcept;

  // After the document: only blanks may follow.
  Result<void> finish();

  // Position of the byte after the last one consumed, and of the next byte.
  Position position() const noexcept { return position_of(index_); }
  Position peek_position() const noexcept { return position_of(index_ < text_.size() ? index_ + 1 : index_); }
  Error fail(Error e) const {
    if (!e.position()) e.set_position(position());
    return e;
  }
  Error fail_at_peek(std::string text) const { return Error(std::move(text), peek_position()); }
  Error fail_here(std::string text) const { return Error(std::move(text), position()); }

  class ObjectCursor {
   public:
    explicit ObjectCursor(TextSource& s) noexcept : s_(&s) {}
    Result<std::optional<std::string_view>> next_key();
    Result<void> before_value();
    TextSource& value() noexcept { return *s_; }
    Result<void> skip_value();
    Result<void> end();
    // An error met inside the object: the reader first tries to step over the closing "}".
    Error fail(Error e);

   private:
    TextSource* s_;
    bool first_ = true;
  };

  class ArrayCursor {
   public:
    explicit ArrayCursor(TextSource& s) noexcept : s_(&s) {}
    Result<bool> next();
    TextSource& element() noexcept { return *s_; }
    // Too many elements on text: "trailing characters" ("trailing comma" before "]").
    Result<void> end(std::size_t consumed);
    Error fail(Error e);

   private:
    TextSource* s_;
    bool first_ = true;
  };

  Result<ObjectCursor> object();
  Result<ArrayCursor> array();

  // Low-level access for readers with text-only rules (unit enums).
  // Skips blanks; returns the next byte or -1 at the end.
  int peek_byte() noexcept {
    if (index_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[index_]);
      if (b > ' ') return b;  // compact text: no blank to skip
    }
    return peek_byte_after_blanks();
  }
  void eat() noexcept { ++index_; }
  std::size_t index() const noexcept { return index_; }
  Result<void> enter();  // depth check before "[" or "{", then consumes it
  void leave() noexcept { ++remaining_depth_; }
  Result<void> colon();

 private:
  friend class ObjectCursor;
  friend class ArrayCursor;
  Position position_of(std::size_t i) const noexcept;
  int peek_byte_after_blanks() noexcept;
  Result<void> parse_ident(std::string_view rest);
  Result<std::string_view> parse_string_body(bool keep);
  Result<void> parse_escape(std::string& out, bool keep);
  Result<std::uint16_t> hex4();
  Result<Number> parse_number();
  Result<void> skip_number();
  Result<void> end_array();
  Result<void> end_object();
  template <class Tree>
  Result<Tree> take_tree();

  std::string_view text_;
  bool whole_text_utf8_ = false;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxDepth;
  std::string scratch_;
};

// ---------------------------------------------------------------------------------------------
// Parsed values: owned (consumed, strings moved out) or borrowed (copied from).
enum class Ownership : std::uint8_t { Owned, Borrowed };

template <Ownership M>
class ValueSource {
 public:
  static constexpr Path path = M == Ownership::Owned ? Path::Owned : Path::Borrowed;
  using Ref = std::conditional_t<M == Ownership::Owned, Value&, const Value&>;

  explicit ValueSource(Ref v) noexcept : v_(&v) {}

  Result<Kind> peek() const noexcept { return v_->kind(); }
  Result<void> take_null() const noexcept { return {}; }
  Result<bool> take_bool() const noexcept { return v_->as_bool(); }
  Result<Number> take_number() const noexcept { return v_->as_number(); }
  Result<std::string_view> take_string_view() const noexcept { return std::string_view(v_->as_string()); }
  Result<std::string> take_string() const {
    if constexpr (M == Ownership::Owned)
      return std::move(v_->as_string());
    else
      return v_->as_string();
  }
  Result<Content> take_content() const {
    if constexpr (M == Ownership::Owned)
      return Content::from_value(std::move(*v_));
    else
      return Content::from_value(*v_);
  }
  Result<Value> take_value() const {
    if constexpr (M == Ownership::Owned)
      return std::move(*v_);
    else
      return *v_;
  }
  Result<void> skip() const noexcept { return {}; }
  Error fail(Error e) const noexcept { return e; }

  class ObjectCursor {
   public:
    using Obj = std::conditional_t<M == Ownership::Owned, Value::Object, const Value::Object>;
    explicit ObjectCursor(Obj& o) noexcept : it_(o.begin()), end_(o.end()) {}
    Result<std::optional<std::string_view>> next_key() noexcept {
      if (started_) ++it_;
      started_ = true;
      if (it_ == end_) return std::optional<std::string_view>();
      return std::optional<std::string_view>(it_->first);
    }
    Result<void> before_value() const noexcept { return {}; }
    ValueSource value() const noexcept { return ValueSource(it_->second); }
    Result<void> skip_value() const noexcept { return {}; }
    Result<void> end() const noexcept { return {}; }
    Error fail(Error e) const noexcept { return e; }

   private:
    decltype(std::declval<Obj&>().begin()) it_, end_;
    bool started_ = false;
  };

  class ArrayCursor {
   public:
    using Arr = std::conditional_t<M == Ownership::Owned, Value::Array, const Value::Array>;
    explicit ArrayCursor(Arr& a) noexcept : a_(&a) {}
    Result<bool> next() const noexcept { return i_ < a_->size(); }
    ValueSource element() noexcept { return ValueSource((*a_)[i_++]); }
    // Too many elements: "invalid length m, expected fewer elements in array".
    Result<void> end(std::size_t consumed) const {
      if (consumed < a_->size()) return std::unexpected(errors::invalid_length(a_->size(), "fewer elements in array"));
      return {};
    }
    Error fail(Error e) const noexcept { return e; }

   private:
    Arr* a_;
    std::size_t i_ = 0;
  };

  Result<ObjectCursor> object() const noexcept { return ObjectCursor(v_->as_object()); }
  std::size_t object_size() const noexcept { return v_->as_object().size(); }
  Result<ArrayCursor> array() const noexcept { return ArrayCursor(v_->as_array()); }

 private:
  std::remove_reference_t<Ref>* v_;
};

using OwnedSource = ValueSource<Ownership::Owned>;
using BorrowedSource = ValueSource<Ownership::Borrowed>;

// ---------------------------------------------------------------------------------------------
// Buffered content (consumed). Accepts variant indices and the extra unit forms.
class ContentSource {
 public:
  static constexpr Path path = Path::Content;

  explicit ContentSource(Content& c) noexcept : c_(&c) {}

  Result<Kind> peek() const noexcept { return c_->kind(); }
  Result<void> take_null() const noexcept { return {}; }
  Result<bool> take_bool() const noexcept { return *c_->get_if<bool>(); }
  Result<Number> take_number() const noexcept;
  Result<std::string_view> take_string_view() const noexcept { return std::string_view(*c_->get_if<std::string>()); }
  Result<std::string> take_string() const { return std::move(*c_->get_if<std::string>()); }
  Result<Content> take_content() const { return std::move(*c_); }
  Result<Value> take_value() const { return std::move(*c_).into_value(); }
  Result<void> skip() const noexcept { return {}; }
  Error fail(Error e) const noexcept { return e; }
  Content& content() const noexcept { return *c_; }

  class ObjectCursor {
   public:
    explicit ObjectCursor(Content::Map& m) noexcept : m_(&m) {}
    Result<std::optional<std::string_view>> next_key() noexcept {
      if (started_) ++i_;
      started_ = true;
      if (i_ >= m_->size()) return std::optional<std::string_view>();
      return std::optional<std::string_view>((*m_)[i_].first);
    }
    Result<void> before_value() const noexcept { return {}; }
    ContentSource value() const noexcept { return ContentSource((*m_)[i_].second); }
    Result<void> skip_value() const noexcept { return {}; }
    Result<void> end() const noexcept { return {}; }
    Error fail(Error e) const noexcept { return e; }

   private:
    Content::Map* m_;
    std::size_t i_ = 0;
    bool started_ = false;
  };

  class ArrayCursor {
   public:
    explicit ArrayCursor(Content::List& l) noexcept : l_(&l) {}
    Result<bool> next() const noexcept { return i_ < l_->size(); }
    ContentSource element() noexcept { return ContentSource((*l_)[i_++]); }
    // Too many elements: "invalid length m, expected N elements in sequence".
    Result<void> end(std::size_t consumed) const {
      if (consumed < l_->size())
        return std::unexpected(errors::invalid_length(l_->size(), errors::in_sequence_text(consumed)));
      return {};
    }
    Error fail(Error e) const noexcept { return e; }

   private:
    Content::List* l_;
    std::size_t i_ = 0;
  };

  Result<ObjectCursor> object() const noexcept { return ObjectCursor(*c_->get_if<Content::Map>()); }
  std::size_t object_size() const noexcept { return c_->get_if<Content::Map>()->size(); }
  Result<ArrayCursor> array() const noexcept { return ArrayCursor(*c_->get_if<Content::List>()); }

 private:
  Content* c_;
};

}  // namespace vessamond::json
