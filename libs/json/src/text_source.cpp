/*
 * Reads JSON from a text through one forward index, index_. peek() tells the kind of the next
 * value and the matching take method consumes it, while object() and array() hand out cursors that
 * move the same index_, so their steps must run in order: next_key, before_value, the value, and
 * end at last. Strings come back as views into the text, or into scratch_ when they hold escapes,
 * so such a view lasts only until the next escaped string. skip() passes over a value without
 * building it; take_tree() builds a whole tree from the same methods.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "string_scan.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/source.hpp"

namespace vessamond::json {

namespace {

constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";

// Sign of the decimal exponent of the first significant digit of a number lexeme, used to
// tell an f64 overflow from an underflow: > 0 overflow.
long decimal_magnitude(std::string_view lex) {
  std::size_t i = 0;
  if (i < lex.size() && lex[i] == '-') ++i;
  long int_len = 0, first_int = -1, first_frac = -1, frac_pos = 0;
  for (; i < lex.size() && is_digit(lex[i]); ++i, ++int_len)
    if (first_int < 0 && lex[i] != '0') first_int = int_len;
  if (i < lex.size() && lex[i] == '.') {
    for (++i; i < lex.size() && is_digit(lex[i]); ++i, ++frac_pos)
      if (first_frac < 0 && lex[i] != '0') first_frac = frac_pos;
  }
  long exp = 0;
  if (i < lex.size() && (lex[i] == 'e' || lex[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < lex.size() && (lex[i] == '+' || lex[i] == '-')) neg = lex[i++] == '-';
    for (; i < lex.size(); ++i) {
      if (exp < 1'000'000'000) exp = exp * 10 + (lex[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // For digits in the integer part the power of ten is their count after the first nonzero one:
  // 1200 gives 3, and 1e400 gives 0 + 400, an overflow.
  if (first_int >= 0) return (int_len - first_int - 1) + exp;
  // For a pure fraction it is negative: 0.001 has two zeros first, giving -3, and 0.001e-400 gives
  // -403, an underflow.
  if (first_frac >= 0) return -(first_frac + 1) + exp;
  return std::numeric_limits<long>::min();  // zero
}

}  // namespace

Position TextSource::position_of(std::size_t i) const noexcept {
  Position p{1, 0};
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < i && k < text_.size(); ++k) {
    if (text_[k] == '\n') {
      ++p.line;
      line_start = k + 1;
    }
  }
  p.column = i - line_start;
  return p;
}

int TextSource::peek_byte_after_blanks() noexcept {
  while (index_ < text_.size() && is_blank(text_[index_])) ++index_;
  // The cast keeps bytes from 0x80 up positive, so none of them can be taken for the -1 that means
  // end of text.
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

// Decides from the first byte alone and consumes nothing of the value, so `nul` still counts as
// Null here; its spelling is checked by the take method.
Result<Kind> TextSource::peek() {
  switch (peek_byte()) {
    case -1:
      return std::unexpected(fail_at_peek("EOF while parsing a value"));
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      return std::unexpected(fail_at_peek("expected value"));
  }
}

Result<void> TextSource::parse_ident(std::string_view rest) {
  for (char c : rest) {
    if (index_ >= text_.size()) return std::unexpected(fail_here("EOF while parsing a value"));
    if (text_[index_++] != c) return std::unexpected(fail_here("expected ident"));
  }
  return {};
}

Result<void> TextSource::take_null() {
  // The first letter is not checked: peek() must have returned Kind::Null before.
  ++index_;
  return parse_ident("ull");
}

Result<bool> TextSource::take_bool() {
  // Any first byte but t is read as the start of false, so peek() must have returned Kind::Bool.
  if (text_[index_++] == 't') {
    VESSAMOND_CHECK(parse_ident("rue"));
    return true;
  }
  VESSAMOND_CHECK(parse_ident("alse"));
  return false;
}

// Scans the number syntax; for a plain integer without overflow gives its digits' value.
Result<Number> TextSource::parse_number() {
  const std::size_t begin = index_;
  bool neg = false;
  if (text_[index_] == '-') {
    neg = true;
    ++index_;
  }
  if (index_ >= text_.size()) return std::unexpected(fail_here("EOF while parsing a value"));
  char c = text_[index_++];
  std::uint64_t sig = 0;
  bool integral = true;
  if (c == '0') {
    if (index_ < text_.size() && is_digit(text_[index_])) return std::unexpected(fail_at_peek("invalid number"));
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (index_ < text_.size() && is_digit(text_[index_])) {
      auto d = static_cast<std::uint64_t>(text_[index_] - '0');
      // Tests before multiplying that sig * 10 + d still fits: with sig at 1844674407370955161 a
      // last digit of 5 passes and 6 does not. Once integral is false the remaining digits are
      // still consumed, and the lexeme is read as a double further down.
      if (integral && sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) integral = false;
      if (integral) sig = sig * 10 + d;
      ++index_;
    }
  } else {
    return std::unexpected(fail_here("invalid number"));
  }
  if (index_ < text_.size() && text_[index_] == '.') {
    integral = false;
    ++index_;
    if (index_ >= text_.size()) return std::unexpected(fail_at_peek("EOF while parsing a value"));
    if (!is_digit(text_[index_])) return std::unexpected(fail_at_peek("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    integral = false;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return std::unexpected(fail_here("EOF while parsing a value"));
    if (!is_digit(text_[index_++])) return std::unexpected(fail_here("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  if (integral) {
    if (!neg) return Number(sig);
    // No integer can hold a negative zero, so -0 becomes the double -0.0.
    if (sig == 0) return Number(-0.0);
    // The negative range reaches one further than the positive: for -9223372036854775808 the
    // unsigned subtraction from 0 wraps to the bit pattern of the lowest int64. One further down
    // goes to double.
    if (sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return Number(static_cast<std::int64_t>(0 - sig));
    return Number(-static_cast<double>(sig));
  }
  std::string_view lex = text_.substr(begin, index_ - begin);
  double d = 0;
  auto [ptr, ec] = std::from_chars(lex.data(), lex.data() + lex.size(), d);
  // from_chars gives the same error for too large and too small and leaves d unchanged, so
  // decimal_magnitude tells them apart: 1e400 is an error, while 1e-400 becomes a zero with the
  // number's sign.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(d))) {
    if (decimal_magnitude(lex) > 0) return std::unexpected(fail_here("number out of range"));
    return Number(neg ? -0.0 : 0.0);
  }
  if (ec != std::errc() || ptr != lex.data() + lex.size()) return std::unexpected(fail_here("invalid number"));
  return Number(d);
}

Result<Number> TextSource::take_number() { return parse_number(); }

Result<void> TextSource::skip_number() {
  // Syntax only: a skipped number is never out of range.
  const std::size_t begin = index_;
  // Checks the same grammar as parse_number, so a malformed number such as 01 or `1.` is refused
  // in a skipped value too, while 1e400 passes.
  if (text_[index_] == '-') ++index_;
  if (index_ >= text_.size()) return std::unexpected(fail_here("EOF while parsing a value"));
  char c = text_[index_++];
  if (c == '0') {
    if (index_ < text_.size() && is_digit(text_[index_])) return std::unexpected(fail_at_peek("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  } else {
    return std::unexpected(fail_here("invalid number"));
  }
  (void)begin;
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    if (index_ >= text_.size()) return std::unexpected(fail_at_peek("EOF while parsing a value"));
    if (!is_digit(text_[index_])) return std::unexpected(fail_at_peek("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return std::unexpected(fail_here("EOF while parsing a value"));
    if (!is_digit(text_[index_++])) return std::unexpected(fail_here("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  return {};
}

Result<std::uint16_t> TextSource::hex4() {
  // Fewer than four bytes left counts as the end of the text, even if the closing quote is among
  // them.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(fail_here("EOF while parsing a string"));
  }
  std::uint16_t n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    // All four digits are read before a bad one is reported, so index_ ends past the group either
    // way. The bits of a bad digit still enter n, but ok keeps n from being returned.
    int h = hex_value(text_[index_ + k]);
    if (h < 0) ok = false;
    n = static_cast<std::uint16_t>((n << 4) | (h & 0xF));
  }
  index_ += 4;
  if (!ok) return std::unexpected(fail_here("invalid escape"));
  return n;
}

// After the backslash. With keep false the escape is checked for syntax only.
Result<void> TextSource::parse_escape(std::string& out, bool keep) {
  if (index_ >= text_.size()) return std::unexpected(fail_here("EOF while parsing a string"));
  char c = text_[index_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(fail_here("invalid escape"));
  }
  std::uint16_t n = VESSAMOND_TRY(hex4());
  // A skipped string stops here with four valid hex digits, so the pairing of surrogates is
  // checked only for strings that are kept.
  if (!keep) return {};
  if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(fail_here("lone leading surrogate in hex escape"));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  for (char expect : {'\\', 'u'}) {
    if (index_ >= text_.size()) return std::unexpected(fail_here("EOF while parsing a string"));
    if (text_[index_++] != expect) return std::unexpected(fail_here("unexpected end of hex escape"));
  }
  std::uint16_t n2 = VESSAMOND_TRY(hex4());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(fail_here("lone leading surrogate in hex escape"));
  char32_t cp = ((static_cast<char32_t>(n - 0xD800) << 10) | static_cast<char32_t>(n2 - 0xDC00)) + 0x10000;
  append_utf8(out, cp);
  return {};
}

// After the opening quote. Returns a view into the text or into the scratch buffer.
Result<std::string_view> TextSource::parse_string_body(bool keep) {
  const std::size_t start = index_;
  const std::size_t size = text_.size();
  const char* data = text_.data();
  index_ = detail::skip_plain_string_bytes(data, index_, size);
  if (index_ >= size) return std::unexpected(fail_here("EOF while parsing a string"));
  if (const auto c = static_cast<unsigned char>(data[index_]); c == '"') {
    std::string_view v = text_.substr(start, index_ - start);
    ++index_;
    // The check is left out when whole_text_utf8_ is set, so whoever sets it vouches for the
    // entire text.
    if (!whole_text_utf8_ && !is_valid_utf8(v)) return std::unexpected(fail_here("invalid unicode code point"));
    return v;
  } else if (c != '\\') {
    ++index_;
    return std::unexpected(fail_here(kControlCharacter));
  }
  // The first backslash rules out a view into the text: what was passed so far is copied to
  // scratch_, and the rest is decoded behind it. assign() overwrites the previous string there.
  scratch_.assign(data + start, index_ - start);
  while (true) {
    if (index_ >= size) return std::unexpected(fail_here("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(data[index_]);
    if (c == '"') {
      ++index_;
      if (!whole_text_utf8_ && !is_valid_utf8(scratch_)) {
        return std::unexpected(fail_here("invalid unicode code point"));
      }
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      ++index_;
      VESSAMOND_CHECK(parse_escape(scratch_, keep));
      continue;
    }
    if (c < 0x20) {
      ++index_;
      return std::unexpected(fail_here(kControlCharacter));
    }
    // Copy the run of plain bytes at once.
    const std::size_t run = detail::skip_plain_string_bytes(data, index_, size);
    scratch_.append(data + index_, run - index_);
    index_ = run;
  }
}

Result<std::string_view> TextSource::take_string_view() {
  ++index_;
  return parse_string_body(true);
}

Result<std::string> TextSource::take_string() {
  ++index_;
  return std::string(VESSAMOND_TRY(parse_string_body(true)));
}

Result<void> TextSource::enter() {
  // The count is lowered first, so a value of 3 allows two open containers and fails on the third.
  // A successful enter() is paired with the leave() in end_object() or end_array().
  if (--remaining_depth_ == 0) return std::unexpected(fail_at_peek("recursion limit exceeded"));
  ++index_;
  return {};
}

Result<void> TextSource::colon() {
  int b = peek_byte();
  if (b == ':') {
    ++index_;
    return {};
  }
  return std::unexpected(fail_at_peek(b < 0 ? "EOF while parsing an object" : "expected `:`"));
}

Result<TextSource::ObjectCursor> TextSource::object() {
  VESSAMOND_CHECK(enter());
  return ObjectCursor(*this);
}

Result<TextSource::ArrayCursor> TextSource::array() {
  VESSAMOND_CHECK(enter());
  return ArrayCursor(*this);
}

Result<void> TextSource::end_object() {
  int b = peek_byte();
  if (b == '}') {
    ++index_;
    leave();
    return {};
  }
  if (b == ',') return std::unexpected(fail_at_peek("trailing comma"));
  if (b < 0) return std::unexpected(fail_at_peek("EOF while parsing an object"));
  return std::unexpected(fail_at_peek("trailing characters"));
}

Result<void> TextSource::end_array() {
  int b = peek_byte();
  if (b == ']') {
    ++index_;
    leave();
    return {};
  }
  if (b == ',') {
    // The comma is consumed only to choose the message: [1,] gives "trailing comma", while [1,2]
    // ended after one element gives "trailing characters".
    ++index_;
    b = peek_byte();
    return std::unexpected(fail_at_peek(b == ']' ? "trailing comma" : "trailing characters"));
  }
  if (b < 0) return std::unexpected(fail_at_peek("EOF while parsing a list"));
  return std::unexpected(fail_at_peek("trailing characters"));
}

Result<std::optional<std::string_view>> TextSource::ObjectCursor::next_key() {
  int b = s_->peek_byte();
  if (b < 0) return std::unexpected(s_->fail_at_peek("EOF while parsing an object"));
  // The brace is left in place for end(), which consumes it and gives back the nesting level;
  // nullopt alone does not finish the object.
  if (b == '}') return std::optional<std::string_view>();
  if (first_) {
    first_ = false;
    if (b != '"') return std::unexpected(s_->fail_at_peek("key must be a string"));
  } else {
    if (b != ',') return std::unexpected(s_->fail_at_peek("expected `,` or `}`"));
    s_->eat();
    b = s_->peek_byte();
    if (b == '}') return std::unexpected(s_->fail_at_peek("trailing comma"));
    if (b < 0) return std::unexpected(s_->fail_at_peek("EOF while parsing a value"));
    if (b != '"') return std::unexpected(s_->fail_at_peek("key must be a string"));
  }
  s_->eat();
  return std::optional<std::string_view>(VESSAMOND_TRY(s_->parse_string_body(true)));
}

Result<void> TextSource::ObjectCursor::before_value() { return s_->colon(); }

Result<void> TextSource::ObjectCursor::skip_value() {
  // Takes the place of before_value() and the read of the value, so call one or the other for a
  // key.
  VESSAMOND_CHECK(s_->colon());
  return s_->skip();
}

Result<void> TextSource::ObjectCursor::end() { return s_->end_object(); }

Error TextSource::ObjectCursor::fail(Error e) {
  // An existing position is kept, so an error raised inside a nested value still points there.
  // Otherwise a closing brace that comes next is consumed first, and fail() runs with index_ past
  // it.
  if (e.position()) return e;
  if (s_->peek_byte() == '}') s_->eat();
  return s_->fail(std::move(e));
}

Result<bool> TextSource::ArrayCursor::next() {
  int b = s_->peek_byte();
  if (b < 0) return std::unexpected(s_->fail_at_peek("EOF while parsing a list"));
  if (b == ']') return false;
  if (first_) {
    first_ = false;
    return true;
  }
  if (b != ',') return std::unexpected(s_->fail_at_peek("expected `,` or `]`"));
  s_->eat();
  b = s_->peek_byte();
  if (b == ']') return std::unexpected(s_->fail_at_peek("trailing comma"));
  if (b < 0) return std::unexpected(s_->fail_at_peek("EOF while parsing a value"));
  return true;
}

// The count is not needed here: the text itself shows whether elements are left.
Result<void> TextSource::ArrayCursor::end(std::size_t) { return s_->end_array(); }

Error TextSource::ArrayCursor::fail(Error e) {
  if (e.position()) return e;
  if (s_->peek_byte() == ']') s_->eat();
  return s_->fail(std::move(e));
}

Result<void> TextSource::skip() {
  std::string stack;  // open brackets; skipped values do not count towards the depth limit
  while (true) {
    int b = peek_byte();
    bool opened = false;
    switch (b) {
      case -1:
        return std::unexpected(fail_at_peek("EOF while parsing a value"));
      case 'n':
        ++index_;
        VESSAMOND_CHECK(parse_ident("ull"));
        break;
      case 't':
        ++index_;
        VESSAMOND_CHECK(parse_ident("rue"));
        break;
      case 'f':
        ++index_;
        VESSAMOND_CHECK(parse_ident("alse"));
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        VESSAMOND_CHECK(skip_number());
        break;
      case '"':
        ++index_;
        VESSAMOND_CHECK(parse_string_body(false));
        break;
      case '[':
      case '{':
        ++index_;
        stack.push_back(static_cast<char>(b));
        opened = true;
        break;
      default:
        return std::unexpected(fail_at_peek("expected value"));
    }
    if (stack.empty()) return {};
    // After a complete value a comma or the closing bracket may follow. Right after an opening
    // bracket only the closing one may, and otherwise the first element begins.
    bool accept_comma = !opened;
    char frame = stack.back();
    while (true) {
      int c = peek_byte();
      if (c == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++index_;
        stack.pop_back();
        if (stack.empty()) return {};
        // The closed container was itself a value of the one around it, so the checks go on one
        // level up: in {"a":[1]} the ] pops back to the object, and the } then empties the stack.
        frame = stack.back();
        accept_comma = true;
        continue;
      }
      if (c < 0)
        return std::unexpected(fail_at_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      if (accept_comma)
        return std::unexpected(fail_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    // Inside an object a key and a colon must come before the next value. A separating comma is
    // already consumed by now, so {"a":1,} fails on the brace.
    if (frame == '{') {
      int c = peek_byte();
      if (c < 0) return std::unexpected(fail_at_peek("EOF while parsing an object"));
      if (c != '"') return std::unexpected(fail_at_peek("key must be a string"));
      ++index_;
      VESSAMOND_CHECK(parse_string_body(false));
      VESSAMOND_CHECK(colon());
    }
  }
}

// Builds a Content or a Value tree from the text; nesting counts towards the depth limit.
template <class Tree>
Result<Tree> TextSource::take_tree() {
  switch (VESSAMOND_TRY(peek())) {
    case Kind::Null:
      VESSAMOND_CHECK(take_null());
      return Tree();
    case Kind::Bool:
      return Tree(VESSAMOND_TRY(take_bool()));
    case Kind::Number: {
      Number n = VESSAMOND_TRY(take_number());
      return std::visit([](auto v) { return Tree(v); }, n);
    }
    case Kind::String:
      return Tree(VESSAMOND_TRY(take_string()));
    case Kind::Array: {
      // array() charges one nesting level, and object() does the same below; this is what bounds
      // the recursion of take_tree.
      auto arr = VESSAMOND_TRY(array());
      std::conditional_t<std::is_same_v<Tree, Value>, Value::Array, Content::List> list;
      while (VESSAMOND_TRY(arr.next())) list.push_back(VESSAMOND_TRY(take_tree<Tree>()));
      VESSAMOND_CHECK(arr.end(list.size()));
      return Tree(std::move(list));
    }
    case Kind::Object: {
      auto obj = VESSAMOND_TRY(object());
      std::conditional_t<std::is_same_v<Tree, Value>, Value::Object, Content::Map> map;
      while (auto key = VESSAMOND_TRY(obj.next_key())) {
        // The key is copied before the value is read, as a string inside the value may overwrite
        // scratch_, where the view can point.
        std::string name(*key);
        VESSAMOND_CHECK(obj.before_value());
        Tree item = VESSAMOND_TRY(take_tree<Tree>());
        // A Value object keeps the last of repeated keys, while a Content map keeps them all in
        // text order.
        if constexpr (std::is_same_v<Tree, Value>)
          map.insert_or_assign(std::move(name), std::move(item));
        else
          map.emplace_back(std::move(name), std::move(item));
      }
      VESSAMOND_CHECK(obj.end());
      return Tree(std::move(map));
    }
  }
  return Tree();
}

// Recognizes a list of integers from 0 to 255 in one pass and returns its text with the brackets.
// On nullopt index_ has not moved, so the list can still be read through array(); this includes
// [], since at least one element is required.
std::optional<std::string_view> TextSource::take_byte_list() noexcept {
  const std::size_t begin = index_;
  const std::size_t size = text_.size();
  // With one level left enter() would fail too, so the list is declined here and array() can
  // report the limit.
  if (begin >= size || text_[begin] != '[' || remaining_depth_ <= 1) return std::nullopt;
  std::size_t i = begin + 1;
  const auto blanks = [&] {
    while (i < size && is_blank(text_[i])) ++i;
  };
  while (true) {
    blanks();
    // One element: "0", or 1 to 3 digits without a leading zero, at most 255.
    if (i >= size || !is_digit(text_[i])) return std::nullopt;
    unsigned value = static_cast<unsigned>(text_[i++] - '0');
    if (value != 0) {
      for (int k = 0; k < 2 && i < size && is_digit(text_[i]); ++k) value = value * 10 + (text_[i++] - '0');
    }
    // A further digit, a fraction or an exponent rules the list out: 007 stops after its first 0,
    // 1234 after 123, and 256 fails by its value.
    if (value > 255 || (i < size && (is_digit(text_[i]) || text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')))
      return std::nullopt;
    blanks();
    if (i >= size) return std::nullopt;
    if (text_[i] == ']') break;
    if (text_[i] != ',') return std::nullopt;
    ++i;
  }
  // index_ moves only now that the whole list is known to match, and remaining_depth_ needs no
  // change since the list is already closed.
  index_ = i + 1;
  return text_.substr(begin, index_ - begin);
}

Result<Content> TextSource::take_content() { return take_tree<Content>(); }
Result<Value> TextSource::take_value() { return take_tree<Value>(); }

Result<void> TextSource::finish() {
  // Without this check the text `1 2` would be accepted as 1.
  if (peek_byte() >= 0) return std::unexpected(fail_at_peek("trailing characters"));
  return {};
}

Result<Content> content_from_json_text(std::string_view text) {
  TextSource s(text);
  Content c = VESSAMOND_TRY(s.take_content());
  VESSAMOND_CHECK(s.finish());
  // Strings and keys were copied into the tree, so it does not depend on s or its scratch_.
  return c;
}

Result<Value> parse(std::string_view text) { return from_json_text<Value>(text); }

}  // namespace vessamond::json
