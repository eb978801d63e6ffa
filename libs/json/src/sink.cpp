/*
 * Writes JSON events as compact text, as indented text, or into a Value tree. In the text sinks
 * stack_ holds one state mark for each open container, from which the next key, value or closing
 * bracket learns whether a comma or a line break comes first; inside an object a key therefore has
 * to come before its value. ValueSink keeps pointers to the open containers instead, and put()
 * stores each new value in the innermost one. Strings and doubles become text in append_quoted and
 * append_f64.
 */
#include "vessamond/json/sink.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "string_scan.hpp"

namespace vessamond::json {

void append_f64(std::string& out, double d) {
  // JSON has no notation for infinity or NaN, so they become null.
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  if (d == 0) {
    out.append(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  char digits[32];
  std::size_t n = 0;
  for (std::size_t i = 0; i < e_pos; ++i)
    if (sci[i] != '.') digits[n++] = sci[i];
  int exp = 0;
  // from_chars accepts a minus but no plus, so for e+03 the start moves past the sign, while for
  // e-07 it stays on it.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  const int len = static_cast<int>(n);
  // The point falls left of all digits: 0.0015 has digits 15 and exp -3, so two zeros follow `0.`.
  // Below -5 the exponent form takes over.
  if (exp >= -5 && exp < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, n);
  } else if (exp >= 0 && exp < len - 1) {
    // The point falls inside the digits: 123.45 has digits 12345 and exp 2, so three of them go
    // before it.
    out.append(digits, static_cast<std::size_t>(exp + 1));
    out.push_back('.');
    out.append(digits + exp + 1, n - static_cast<std::size_t>(exp + 1));
  } else if (exp >= len - 1 && exp <= 15) {
    // A whole number is padded with zeros: 1500 has digits 15 and exp 3, so two zeros and `.0`
    // follow. From 1e16 on the exponent form is used.
    out.append(digits, n);
    out.append(static_cast<std::size_t>(exp - len + 1), '0');
    out.append(".0");
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
    out.append(eb, static_cast<std::size_t>(er.ptr - eb));
  }
}

std::string format_f64(double d) {
  std::string out;
  append_f64(out, d);
  return out;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t first = detail::skip_plain_string_bytes(s.data(), 0, s.size());
  if (first == s.size()) {
    // Nothing to escape (most keys and texts): one copy with its quotes.
    detail::append_room(out, s.size() + 2, [&](char* d) {
      d[0] = '"';
      if (!s.empty()) std::memcpy(d + 1, s.data(), s.size());
      d[s.size() + 1] = '"';
    });
    return;
  }
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  // The first round uses the hit found above; each later one scans on from p, just after the
  // escaped byte.
  for (;; first = detail::skip_plain_string_bytes(s.data(), static_cast<std::size_t>(p - s.data()), s.size())) {
    p = s.data() + first;
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

namespace {
template <class I>
void append_int(std::string& out, I n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}
}  // namespace

void CompactSink::key(std::string_view k) {
  // field_key copies the key unescaped, so it may be used only for a key with no special byte;
  // others take the escaping path below.
  if (detail::skip_plain_string_bytes(k.data(), 0, k.size()) == k.size()) return field_key(k);
  if (stack_.back() == kObject) out_->push_back(',');
  stack_.back() = kObject;
  append_quoted(*out_, k);
  out_->push_back(':');
}

// [,]"k": in one step.
void CompactSink::field_key(std::string_view k) {
  assert(detail::skip_plain_string_bytes(k.data(), 0, k.size()) == k.size());
  const bool comma = stack_.back() == kObject;
  stack_.back() = kObject;
  // The 3 covers two quotes and the colon. The size must match what the lambda writes, since
  // append_room does not zero the bytes first.
  detail::append_room(*out_, k.size() + 3 + (comma ? 1 : 0), [&](char* d) {
    if (comma) *d++ = ',';
    *d++ = '"';
    if (!k.empty()) std::memcpy(d, k.data(), k.size());
    d[k.size()] = '"';
    d[k.size() + 1] = ':';
  });
}

void CompactSink::u64(std::uint64_t n) {
  value_prefix();
  append_int(*out_, n);
}
void CompactSink::i64(std::int64_t n) {
  value_prefix();
  append_int(*out_, n);
}

void PrettySink::u64(std::uint64_t n) {
  value_prefix();
  append_int(*out_, n);
}
void PrettySink::i64(std::int64_t n) {
  value_prefix();
  append_int(*out_, n);
}

void PrettySink::newline_indent(std::size_t level) {
  out_->push_back('\n');
  out_->append(level * 2, ' ');
}

void PrettySink::value_prefix() {
  if (stack_.empty()) return;
  char& top = stack_.back();
  if (top == kArrayFirst) {
    top = kArray;
    newline_indent(stack_.size());
  } else if (top == kArray) {
    out_->push_back(',');
    newline_indent(stack_.size());
  }
}

void PrettySink::key(std::string_view k) {
  char& top = stack_.back();
  if (top == kObject) out_->push_back(',');
  top = kObject;
  newline_indent(stack_.size());
  append_quoted(*out_, k);
  out_->append(": ");
}

void PrettySink::close(char bracket) {
  const char top = stack_.back();
  stack_.pop_back();
  // The level drops before the line break, so the bracket lines up with the line that opened it; a
  // container that got no entries closes on the same line, as in `[]`.
  if (top == kObject || top == kArray) newline_indent(stack_.size());
  out_->push_back(bracket);
}

void ValueSink::f64(double d) {
  if (std::isfinite(d))
    put(Value(d));
  else
    put(Value());
}

Value* ValueSink::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Value* top = stack_.back();
  if (auto* a = top->get_if<Value::Array>()) {
    a->push_back(std::move(v));
    // push_back may move the array's elements, so the pointers on stack_ stay good only because
    // values are added to the innermost container alone.
    return &a->back();
  }
  auto& o = top->as_object();
  auto [it, inserted] = o.insert_or_assign(std::move(key_), std::move(v));
  key_.clear();
  return &it->second;
}

void ValueSink::begin_object() { stack_.push_back(put(Value(Value::Object{}))); }
void ValueSink::begin_array() { stack_.push_back(put(Value(Value::Array{}))); }

}  // namespace vessamond::json
