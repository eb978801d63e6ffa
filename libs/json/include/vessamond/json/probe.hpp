#pragma once

// Registry behind tests/support/json-probe and the table tests: reads one document of a named
// type through a chosen reader path and writes it back in a chosen form.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vessamond/json/codec.hpp"

namespace vessamond::json {

enum class ProbeForm : std::uint8_t { Compact, Pretty, Value };

struct ProbeResult {
  bool ok = false;
  std::string output;  // the written form, or the error's full message
  bool operator==(const ProbeResult&) const = default;
};

// "text", "value" (owned parsed value), "ipc" (borrowed parsed value), "content".
std::optional<Path> parse_probe_path(std::string_view name);
// "compact", "pretty", "value" (converted to a parsed value, then written compact).
std::optional<ProbeForm> parse_probe_form(std::string_view name);

template <class T>
Result<T> probe_read(std::string_view input, Path path) {
  switch (path) {
    case Path::Text:
      return from_json_text<T>(input);
    case Path::Owned: {
      Value v = VESSAMOND_TRY(parse(input));
      return from_json_value<T>(std::move(v));
    }
    case Path::Borrowed: {
      const Value v = VESSAMOND_TRY(parse(input));
      return from_ipc_value<T>(v);
    }
    case Path::Content: {
      Content c = VESSAMOND_TRY(content_from_json_text(input));
      return from_content<T>(std::move(c));
    }
  }
  return from_json_text<T>(input);
}

template <class T>
ProbeResult probe_run(std::string_view input, Path path, ProbeForm form) {
  auto r = probe_read<T>(input, path);
  if (!r) return {false, r.error().message()};
  switch (form) {
    case ProbeForm::Compact:
      return {true, to_json(*r)};
    case ProbeForm::Pretty:
      return {true, to_json_pretty(*r)};
    case ProbeForm::Value:
      return {true, to_json(to_json_value(*r))};
  }
  return {true, to_json(*r)};
}

// The outcome as json-probe prints it: the written form, or "error: " and the message. Path
// letters for tables: 't' text, 'v' owned value, 'i' borrowed (IPC) value, 'c' content.
inline std::optional<Path> probe_path_letter(char c) {
  switch (c) {
    case 't':
      return Path::Text;
    case 'v':
      return Path::Owned;
    case 'i':
      return Path::Borrowed;
    case 'c':
      return Path::Content;
    default:
      return std::nullopt;
  }
}
template <class T>
std::string probe_outcome(std::string_view input, char path, ProbeForm form = ProbeForm::Compact) {
  auto p = probe_path_letter(path);
  if (!p) return "bad path letter";
  ProbeResult r = probe_run<T>(input, *p, form);
  return r.ok ? r.output : "error: " + r.output;
}

class ProbeRegistry {
 public:
  using Runner = ProbeResult (*)(std::string_view, Path, ProbeForm);

  template <class T>
  void add(std::string name) {
    runners_.insert_or_assign(std::move(name), &probe_run<T>);
  }
  // Nothing when the type is not registered.
  std::optional<ProbeResult> run(std::string_view type, Path path, ProbeForm form, std::string_view input) const {
    auto it = runners_.find(type);
    if (it == runners_.end()) return std::nullopt;
    return it->second(input, path, form);
  }
  bool contains(std::string_view type) const { return runners_.find(type) != runners_.end(); }
  const std::map<std::string, Runner, std::less<>>& runners() const noexcept { return runners_; }

 private:
  std::map<std::string, Runner, std::less<>> runners_;
};

}  // namespace vessamond::json
