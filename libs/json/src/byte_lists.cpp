#include "vessamond/json/byte_lists.hpp"

#include <algorithm>
#include <cstdint>

#include "vessamond/base/try.hpp"
#include "vessamond/json/source.hpp"

namespace vessamond::json {

const std::string_view* ByteLists::find(std::string_view key) const noexcept {
  const auto it = lists_.find(key);
  return it == lists_.end() ? nullptr : &it->second;
}

std::vector<std::uint8_t> ByteLists::decode(std::string_view list, std::size_t limit) {
  // The list was checked when it was kept: digits, blanks and commas between "[" and "]".
  // Each element takes two characters or more with its comma: room reserved for half the text
  // is enough, and pages never written take no memory.
  std::vector<std::uint8_t> out;
  out.reserve(std::min(list.size() / 2 + 1, limit == SIZE_MAX ? limit : limit + 1));
  unsigned value = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const char c = list[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
    } else if (c == ',' || c == ']') {
      out.push_back(static_cast<std::uint8_t>(value));
      if (out.size() > limit) break;
      value = 0;
    }
  }
  return out;
}

struct ByteListsBuilder {
  // The members of the object the source stands at, byte lists apart.
  static Result<Value> read_members(TextSource& s, ByteLists& lists) {
    auto obj = VESSAMOND_TRY(s.object());
    Value::Object members;
    while (auto key = VESSAMOND_TRY(obj.next_key())) {
      std::string name(*key);
      VESSAMOND_CHECK(obj.before_value());
      if (s.peek_byte() == '[') {
        if (auto list = s.take_byte_list()) {
          members.erase(name);
          lists.lists_.insert_or_assign(std::move(name), *list);
          continue;
        }
      }
      Value item = VESSAMOND_TRY(s.take_value());
      if (const auto it = lists.lists_.find(name); it != lists.lists_.end()) lists.lists_.erase(it);
      members.insert_or_assign(std::move(name), std::move(item));
    }
    VESSAMOND_CHECK(obj.end());
    return Value(std::move(members));
  }

  static Result<ParsedKeepingByteLists> parse(std::shared_ptr<const std::string> text, std::string_view key) {
    TextSource s(*text);
    if (VESSAMOND_TRY(s.peek()) != Kind::Object) {
      Value value = VESSAMOND_TRY(s.take_value());
      VESSAMOND_CHECK(s.finish());
      return ParsedKeepingByteLists{std::move(value), {}};
    }
    ParsedKeepingByteLists out;
    auto obj = VESSAMOND_TRY(s.object());
    Value::Object members;
    while (auto name = VESSAMOND_TRY(obj.next_key())) {
      std::string member(*name);
      VESSAMOND_CHECK(obj.before_value());
      Value item;
      if (member == key) {
        out.lists.lists_.clear();  // a later duplicate replaces the earlier, lists and all
        if (s.peek_byte() == '{') item = VESSAMOND_TRY(read_members(s, out.lists));
      }
      if (member != key || item.is_null()) item = VESSAMOND_TRY(s.take_value());
      members.insert_or_assign(std::move(member), std::move(item));
    }
    VESSAMOND_CHECK(obj.end());
    VESSAMOND_CHECK(s.finish());
    out.value = Value(std::move(members));
    if (!out.lists.empty()) out.lists.text_ = std::move(text);
    return out;
  }
};

Result<ParsedKeepingByteLists> parse_keeping_byte_lists(std::shared_ptr<const std::string> text,
                                                        std::string_view key) {
  auto kept = ByteListsBuilder::parse(text, key);
  if (kept) return kept;
  // A faulty text: the plain parser's error, word for word and at its position.
  auto parsed = parse(*text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return ParsedKeepingByteLists{std::move(*parsed), {}};
}

}  // namespace vessamond::json
