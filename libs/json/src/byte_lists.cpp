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
  static Result<void> read_members(TextSource& s, Value::Object& members, ByteLists& lists) {
    auto obj = VESSAMOND_TRY(s.object());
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
      auto item = s.take_value();
      if (!item) return std::unexpected(std::move(item).error());
      if (const auto it = lists.lists_.find(name); it != lists.lists_.end()) lists.lists_.erase(it);
      members.insert_or_assign(std::move(name), std::move(*item));
    }
    return obj.end();
  }

  // Into `out`, built in place by the caller (a moved temporary trips g++ 12's
  // -Wmaybe-uninitialized at -O3).
  static Result<void> parse(std::shared_ptr<const std::string> text, std::string_view key,
                            ParsedKeepingByteLists& out) {
    TextSource s(*text);
    if (VESSAMOND_TRY(s.peek()) != Kind::Object) {
      auto value = s.take_value();
      if (!value) return std::unexpected(std::move(value).error());
      out.value = std::move(*value);
      return s.finish();
    }
    auto obj = VESSAMOND_TRY(s.object());
    Value::Object members;
    while (auto name = VESSAMOND_TRY(obj.next_key())) {
      std::string member(*name);
      VESSAMOND_CHECK(obj.before_value());
      if (member == key) out.lists.lists_.clear();  // a later duplicate replaces the earlier, lists and all
      if (member == key && s.peek_byte() == '{') {
        Value::Object inner;
        VESSAMOND_CHECK(read_members(s, inner, out.lists));
        members.insert_or_assign(std::move(member), Value(std::move(inner)));
        continue;
      }
      auto item = s.take_value();
      if (!item) return std::unexpected(std::move(item).error());
      members.insert_or_assign(std::move(member), std::move(*item));
    }
    VESSAMOND_CHECK(obj.end());
    VESSAMOND_CHECK(s.finish());
    out.value = Value(std::move(members));
    if (!out.lists.empty()) out.lists.text_ = std::move(text);
    return {};
  }
};

Result<ParsedKeepingByteLists> parse_keeping_byte_lists(std::shared_ptr<const std::string> text, std::string_view key) {
  Result<ParsedKeepingByteLists> kept(std::in_place);
  if (ByteListsBuilder::parse(text, key, *kept)) return kept;
  // A faulty text: the plain parser's error, word for word and at its position.
  auto parsed = parse(*text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  kept.emplace();
  kept->value = std::move(*parsed);
  return kept;
}

}  // namespace vessamond::json
