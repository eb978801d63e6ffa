#pragma once

// Sinks: one event API for the three writers.
//   null() boolean(b) u64(n) i64(n) f64(d) string(s)
//   begin_object() key(k) ... end_object()    begin_array() ... end_array()
// CompactSink writes no whitespace; PrettySink indents by two blanks, writes ": ", keeps empty
// "{}" and "[]" inline and adds no final line feed; ValueSink builds a parsed Value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/json/value.hpp"

namespace vessamond::json {

// The one text form of an f64: shortest round-trip digits, ".0" on integers, exponent form
// (explicit sign) from 1e16 upwards and below 1e-5; null when not finite.
void append_f64(std::string& out, double d);
std::string format_f64(double d);
// A JSON string: only the quote, the backslash and bytes below 0x20 are escaped.
void append_quoted(std::string& out, std::string_view s);

class CompactSink {
 public:
  explicit CompactSink(std::string& out) noexcept : out_(&out) {}
  void null() {
    value_prefix();
    out_->append("null");
  }
  void boolean(bool b) {
    value_prefix();
    out_->append(b ? "true" : "false");
  }
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d) {
    value_prefix();
    append_f64(*out_, d);
  }
  void string(std::string_view s) {
    value_prefix();
    append_quoted(*out_, s);
  }
  void begin_object() {
    value_prefix();
    out_->push_back('{');
    stack_.push_back(kObjectFirst);
  }
  void key(std::string_view k);
  // A key that needs no escaping: a field name the program itself spells.
  void field_key(std::string_view k);
  void end_object() {
    stack_.pop_back();
    out_->push_back('}');
  }
  void begin_array() {
    value_prefix();
    out_->push_back('[');
    stack_.push_back(kArrayFirst);
  }
  void end_array() {
    stack_.pop_back();
    out_->push_back(']');
  }
  // A value given as its compact JSON text, written as it stands.
  void raw_value(std::string_view json) {
    value_prefix();
    out_->append(json);
  }
  // Room for `bytes` more of text.
  void reserve_more(std::size_t bytes) { out_->reserve(out_->size() + bytes); }

 private:
  enum : char { kObjectFirst, kObject, kArrayFirst, kArray };
  void value_prefix() {
    if (stack_.empty()) return;
    char& top = stack_.back();
    if (top == kArray)
      out_->push_back(',');
    else if (top == kArrayFirst)
      top = kArray;
  }
  std::string* out_;
  std::vector<char> stack_;
};

class PrettySink {
 public:
  explicit PrettySink(std::string& out) noexcept : out_(&out) {}
  void null() {
    value_prefix();
    out_->append("null");
  }
  void boolean(bool b) {
    value_prefix();
    out_->append(b ? "true" : "false");
  }
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d) {
    value_prefix();
    append_f64(*out_, d);
  }
  void string(std::string_view s) {
    value_prefix();
    append_quoted(*out_, s);
  }
  void begin_object() {
    value_prefix();
    out_->push_back('{');
    stack_.push_back(kObjectFirst);
  }
  void key(std::string_view k);
  void field_key(std::string_view k) { key(k); }
  void end_object() { close('}'); }
  void begin_array() {
    value_prefix();
    out_->push_back('[');
    stack_.push_back(kArrayFirst);
  }
  void end_array() { close(']'); }

 private:
  enum : char { kObjectFirst, kObject, kArrayFirst, kArray };
  void value_prefix();
  void newline_indent(std::size_t level);
  void close(char bracket);
  std::string* out_;
  std::vector<char> stack_;
};

class ValueSink {
 public:
  void null() { put(Value()); }
  void boolean(bool b) { put(Value(b)); }
  void u64(std::uint64_t n) { put(Value(n)); }
  void i64(std::int64_t n) { put(Value(n)); }
  void f64(double d);  // not finite: null
  void string(std::string_view s) { put(Value(std::string(s))); }
  void begin_object();
  void key(std::string_view k) { key_ = k; }
  void field_key(std::string_view k) { key_ = k; }
  void end_object() { stack_.pop_back(); }
  void begin_array();
  void end_array() { stack_.pop_back(); }
  Value take() && { return std::move(root_); }

 private:
  Value* put(Value v);
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

}  // namespace vessamond::json
