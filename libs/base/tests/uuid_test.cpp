/*
 * Checks which texts parse_uuid accepts, the exact description it gives for each text it refuses,
 * and that generated version 4 ids survive being written and parsed again. A parse yields either
 * an id or a description without the common prefix, which uuid_parse_message puts in front.
 * Accepted spellings are compared through to_string, which gives the lowercase hyphenated form.
 */
#include "vessamond/base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vessamond {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidParse, AcceptsEveryTextFormOfOneValue) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410b1426F9247bb680e5fe0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* form : forms) {
    auto id = parse_uuid(form);
    // The streamed operands are evaluated only when the assertion fails, so error() is not called
    // on a result that holds an id.
    ASSERT_TRUE(id.has_value()) << form << ": " << id.error();
    EXPECT_EQ(id->to_string(), kCanonical) << form;
    // Bytes follow the order of the text: the first pair of digits is byte 0 and the last pair is
    // byte 15.
    EXPECT_EQ(id->bytes[0], 0x67);
    EXPECT_EQ(id->bytes[15], 0xc8);
  }
}

TEST(UuidParse, AcceptsNilAndAnyVersionBits) {
  auto nil = parse_uuid("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil.has_value());
  EXPECT_TRUE(nil->is_nil());
  // The version digit here is f, which no generated id has, so this shows that parsing does not
  // check the version.
  auto odd = parse_uuid("ffffffff-ffff-ffff-ffff-ffffffffffff");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->to_string(), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

// Both fields are std::string so that a case can carry a NUL in its text and in the expected
// description.
struct BadUuid {
  std::string text;
  std::string description;
};

// Positions are byte offsets into the text as given, wrapper included: the g after 35 good
// characters and an opening brace is at 36. Groups are numbered from 0, so the last is group 4.
// Braces are taken off only as a pair, and the urn:uuid: prefix only in lowercase. Around the form
// without hyphens neither is accepted, though the bare 32 digits are. Text without hyphens is a
// length fault at 4, 33 or 45 characters, but at 36 it is one group where five are expected.
TEST(UuidParse, DescribesEachFault) {
  const BadUuid cases[] = {
      {"", "invalid length: found 0"},
      {std::string(46, 'a'), "invalid length: found 46"},
      {"not-a-uuid", "invalid character: found `n` at 0"},
      {"1234", "invalid length: found 4"},
      {std::string(33, 'a'), "invalid length: found 33"},
      {std::string(36, 'a'), "invalid group count: expected 5, found 1"},
      {"1234-5678", "invalid group count: expected 5, found 2"},
      {"1-2-3-4-5-6", "invalid group count: expected 5, found 6"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c88", "invalid group length in group 4: expected 12, found 13"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 4, found 3"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 35"},
      {"67e55044_10b1-426f-9247-bb680e5fe0c8", "invalid character: found `_` at 8"},
      {"12\xc3\xa9"
       "4",
       "invalid character: found `\xc3\xa9` at 2"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 0"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 0"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 0"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cg}", "invalid character: found `g` at 36"},
      // The found character stands as written, whatever it is.
      {"\t1234", "invalid character: found `\t` at 0"},
      {std::string("12") + '\0' + "4", std::string("invalid character: found `") + '\0' + "` at 2"},
      {"1\x1F", "invalid character: found `\x1F` at 1"},
      {"12\xE2\x80\x8B", "invalid character: found `\xE2\x80\x8B` at 2"},
      {"\xC2\xA0"
       "1",
       "invalid character: found `\xC2\xA0` at 0"},
      {"e\xCC\x81", "invalid character: found `\xCC\x81` at 1"},
      {"1\xE5\x90\x8D", "invalid character: found `\xE5\x90\x8D` at 1"},
      // A lead byte without its continuation bytes is quoted alone.
      {"1\xE5"
       "AB",
       "invalid character: found `\xE5` at 1"},
      // Length decides first above 45 bytes; up to 45 the first bad character does.
      {"n" + std::string(45, '0'), "invalid length: found 46"},
      {"n" + std::string(44, '0'), "invalid character: found `n` at 0"},
      {std::string(45, 'a'), "invalid length: found 45"},
      // A bad character is reported before a wrong group count or group length.
      {"1234-5678-zz", "invalid character: found `z` at 10"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c!", "invalid character: found `!` at 35"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
  };
  for (const auto& c : cases) {
    auto id = parse_uuid(c.text);
    // Stops the test at the first text that is wrongly accepted, because error() may only be read
    // when there is no id.
    ASSERT_FALSE(id.has_value()) << c.text;
    EXPECT_EQ(id.error(), c.description) << c.text;
  }
}

TEST(UuidParse, MessageCarriesThePrefix) {
  auto id = parse_uuid("1234");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(uuid_parse_message(id.error()), "UUID parsing failed: invalid length: found 4");
  EXPECT_EQ(kUuidParseFailedPrefix, "UUID parsing failed: ");
}

// Version 4 puts 4 in the high half of byte 6, and the variant puts binary 10 in the top two bits
// of byte 8, so that byte lies between 0x80 and 0xbf.
TEST(UuidNewV4, SetsVersionAndVariantAndRoundTrips) {
  std::set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid id = Uuid::new_v4();
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] >> 6, 2);
    const std::string text = id.to_string();
    // 32 digits and 4 hyphens. This has to hold before text[14] is read.
    ASSERT_EQ(text.size(), 36u);
    // Index 14 follows eight digits, a hyphen, four digits and a hyphen, so it is the high half of
    // byte 6 again, now seen in the text.
    EXPECT_EQ(text[14], '4');
    for (char c : text) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
    auto back = parse_uuid(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, id);
    // The form without hyphens has to lead back to the same id as well.
    auto simple = parse_uuid(id.to_simple_string());
    ASSERT_TRUE(simple.has_value());
    EXPECT_EQ(*simple, id);
    seen.insert(id);
  }
  // The set drops equal ids, so a single repeat among the 200 would make it smaller.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace vessamond
