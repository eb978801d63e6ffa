/*
 * Tests a parse that leaves arrays of byte-sized integers directly under one named member, here
 * `args`, as raw text instead of building values for them. The ordinary parser is the reference:
 * with the kept lists put back, the result must equal its result, and on faulty text both must
 * give the same error. The last test covers decoding a kept list up to a limit and how long its
 * text lives.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vessamond/json/byte_lists.hpp"
#include "vessamond/json/value.hpp"

namespace json = vessamond::json;

namespace {

json::Result<json::ParsedKeepingByteLists> keep(const std::string& text) {
  return json::parse_keeping_byte_lists(std::make_shared<const std::string>(text), "args");
}

// The kept value with each kept list put back as the array it stands for.
json::Value rejoined(const json::ParsedKeepingByteLists& kept, const std::string& text) {
  // Works on a copy and walks the members the ordinary parser found, so a list kept under a key
  // that the parser does not have is not put back. The text must be valid, as both parses are
  // dereferenced unchecked.
  json::Value value = kept.value;
  const json::Value expected = *json::parse(text);
  const json::Value* args = expected.find("args");
  if (args == nullptr || !args->is_object()) return value;
  for (const auto& [key, member] : args->as_object()) {
    if (const std::string_view* list = kept.lists.find(key)) {
      value.as_object()["args"].as_object()[key] = *json::parse(*list);
    }
  }
  return value;
}

}  // namespace

TEST(ByteLists, DocumentsReadAsTheParserReadsThem) {
  struct Case {
    std::string text;
    std::vector<std::string> kept;
  };
  // A list is kept only if it is not empty and each element is a plain integer from 0 to 255:
  // `256`, `-1`, `1.0` and `1e2` all rule it out. With repeated keys the last one decides, so
  // `"bytes":[1],"bytes":"later"` keeps nothing, and a second `args` drops the lists of the first.
  const Case cases[] = {
      {R"({"cmd":"x","args":{"bytes":[0,1,255],"name":"a"}})", {"bytes"}},
      {R"({"args":{"bytes":[ 7 , 8 ]},"cmd":"x"})", {"bytes"}},
      {R"({"cmd":"x","args":{"bytes":[256]}})", {}},
      {R"({"cmd":"x","args":{"bytes":[1,-1]}})", {}},
      {R"({"cmd":"x","args":{"bytes":[1.0]}})", {}},
      {R"({"cmd":"x","args":{"bytes":[1e2]}})", {}},
      {R"({"cmd":"x","args":{"bytes":[1000]}})", {}},
      {R"({"cmd":"x","args":{"bytes":[18446744073709551616]}})", {}},
      {R"({"cmd":"x","args":{"bytes":[]}})", {}},
      {R"({"cmd":"x","args":{"bytes":[1,"a"]}})", {}},
      {R"({"cmd":"x","args":{"nested":{"bytes":[1,2]},"list":[[1,2]]}})", {}},
      {R"({"cmd":"x","args":{"bytes":[1],"bytes":"later"}})", {}},
      {R"({"cmd":"x","args":{"bytes":"earlier","bytes":[2]}})", {"bytes"}},
      {R"({"cmd":"x","args":{"bytes":[1]},"args":{"other":[2]}})", {"other"}},
      {R"({"cmd":"x","args":{"bytes":[1]},"args":null})", {}},
      {R"({"cmd":"x","other":{"bytes":[1]}})", {}},
      {R"([{"args":{"bytes":[1]}}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto kept = keep(c.text);
    ASSERT_TRUE(kept) << kept.error().message();
    for (const auto& key : c.kept) EXPECT_NE(kept->lists.find(key), nullptr) << key;
    // The comparison below cannot notice a list kept by mistake, because rejoined would put it
    // back, so these rows check for emptiness directly.
    if (c.kept.empty()) {
      EXPECT_TRUE(kept->lists.empty());
    }
    EXPECT_EQ(rejoined(*kept, c.text), *json::parse(c.text));
  }
}

TEST(ByteLists, FaultyTextGivesTheParsersError) {
  const std::string texts[] = {
      R"({"cmd":"x","args":{"bytes":[1,2,]}})",
      R"({"cmd":"x","args":{"bytes":[1,2}})",
      R"({"cmd":"x","args":{"bytes":[01]}})",
      R"({"cmd":"x","args":{"bytes":[1,2]}} x)",
      R"({"cmd":"x","args":{"bytes":[1,2])",
      R"({"cmd":"x","args":{"a":1e999,"bytes":[1]}})",
      "{\"cmd\":\"x\",\"args\":{\"bytes\":[1],\n\"s\":\"\xff\"}}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto kept = keep(text);
    auto parsed = json::parse(text);
    ASSERT_FALSE(parsed);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), parsed.error());
  }
}

TEST(ByteLists, DecodingStopsOnceTheLimitIsPassed) {
  const std::string text = R"({"args":{"bytes":[9,10,200,0,255]}})";
  auto kept = keep(text);
  ASSERT_TRUE(kept);
  const std::string_view list = *kept->lists.find("bytes");
  // Decoding gives at most one element more than the limit: limit 2 yields three bytes and limit 0
  // yields one. The extra element lets a caller tell a list that is too long from one that fits
  // exactly, as with limit 5.
  EXPECT_EQ(json::ByteLists::decode(list, SIZE_MAX), (std::vector<std::uint8_t>{9, 10, 200, 0, 255}));
  EXPECT_EQ(json::ByteLists::decode(list, 5), (std::vector<std::uint8_t>{9, 10, 200, 0, 255}));
  EXPECT_EQ(json::ByteLists::decode(list, 2), (std::vector<std::uint8_t>{9, 10, 200}));
  EXPECT_EQ(json::ByteLists::decode(list, 0), (std::vector<std::uint8_t>{9}));
  // The kept text stays valid with its owner gone.
  json::ByteLists lists;
  {
    auto owner = keep(text);
    // Only the lists are moved out. The parse result and its value die at the end of this block,
    // so the lists themselves must keep the shared text alive.
    lists = std::move(owner->lists);
  }
  EXPECT_EQ(json::ByteLists::decode(*lists.find("bytes"), SIZE_MAX).size(), 5u);
}
