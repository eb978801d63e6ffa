#pragma once

// Byte lists of a parsed document kept as their text: a JSON array of byte numbers (the form
// in which a page sends a file) would cost one Value per number, several times the text.
// They are read into bytes when asked for, and no further than the reader's limit.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/json/error.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::json {

class ByteLists {
 public:
  // The text of the list at `key` ("[" to "]"), or nullptr.
  const std::string_view* find(std::string_view key) const noexcept;
  bool empty() const noexcept { return lists_.empty(); }

  // The bytes of a list's text, read up to limit + 1 of them: a longer list stops there.
  static std::vector<std::uint8_t> decode(std::string_view list, std::size_t limit);

 private:
  friend struct ByteListsBuilder;
  std::shared_ptr<const std::string> text_;
  std::map<std::string, std::string_view, std::less<>> lists_;
};

struct ParsedKeepingByteLists {
  Value value;
  ByteLists lists;
};

// `*text` parsed as parse() parses it, with the same value or the same error, except that in
// the object at member `key` of a top-level object, every member that is an array of one or
// more integers 0 to 255 in plain digits is left out of the value and kept in `lists`.
Result<ParsedKeepingByteLists> parse_keeping_byte_lists(std::shared_ptr<const std::string> text, std::string_view key);

}  // namespace vessamond::json
