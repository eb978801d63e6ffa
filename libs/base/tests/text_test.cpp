/*
 * Pins down how the text helpers classify, trim, split, escape and change the case of UTF-8 text.
 * White space and printability are checked per code point, and the string helpers are then checked
 * on encoded text, including bytes that are not valid UTF-8. Such bytes count as content: they are
 * kept, not dropped or replaced.
 */
#include "vessamond/base/text.hpp"

#include <gtest/gtest.h>

#include "vessamond/base/utf8.hpp"

namespace vessamond {
namespace {

TEST(WhiteSpace, UnicodePropertyNotIsspace) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\x85', U'\xA0', U'\x1680', U'\x2000', U'\x2005',
                     U'\x200A', U'\x2028', U'\x2029', U'\x202F', U'\x205F', U'\x3000'})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Several of these sit right beside the white space above: U+1FFF is one below U+2000, and
  // U+200B is one above U+200A, so a range that is off by one shows here.
  for (char32_t c : {U'\x1C', U'\x1F', U'\x200B', U'\xFEFF', U'\x180E', U'\x2060', U'a', U'\0', U'\x1FFF', U'\x200C'})
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(WhiteSpace, TrimsUtf8AtBothEnds) {
  const std::string ideographic = encode_utf8(0x3000);
  const std::string nbsp = encode_utf8(0xA0);
  const std::string nel = encode_utf8(0x85);
  const std::string zwsp = encode_utf8(0x200B);
  const std::string bom = encode_utf8(0xFEFF);

  EXPECT_EQ(trim_white_space(ideographic + " \t名称" + nbsp + nel + "\n"), "名称");
  // The zero width space and the byte order mark are invisible but lack the White_Space property,
  // so trimming stops at them.
  EXPECT_EQ(trim_white_space(zwsp + "x" + bom), zwsp + "x" + bom);
  EXPECT_EQ(trim_white_space_start(" a "), "a ");
  EXPECT_EQ(trim_white_space_end(" a "), " a");
  EXPECT_EQ(trim_white_space(ideographic + ideographic), "");
  EXPECT_TRUE(is_blank(ideographic + "\r\n"));
  EXPECT_FALSE(is_blank(zwsp));
  EXPECT_TRUE(is_blank(""));
  // Invalid bytes are content, and a continuation byte before white space is not eaten.
  EXPECT_EQ(trim_white_space(" \x80 a \xE3 "), "\x80 a \xE3");
  // U+3000 is E3 80 80, so the input is 80 E3 80 80. Trimming from the end has to take exactly
  // three bytes and leave the first 80.
  EXPECT_EQ(trim_white_space("\x80" + ideographic), "\x80");
}

TEST(WhiteSpace, SplitsOnRunsOfWhiteSpace) {
  // The space, tab and space between "bc" and "d" form one run and yield no empty pieces; neither
  // does the white space at either end.
  const std::string text = "  a" + encode_utf8(0x3000) + "bc \t d" + encode_utf8(0x85) + "é\xFF ";
  const std::vector<std::string_view> expected = {"a", "bc", "d", "é\xFF"};
  EXPECT_EQ(split_white_space(text), expected);
  EXPECT_TRUE(split_white_space("").empty());
  EXPECT_TRUE(split_white_space(" \n ").empty());
  EXPECT_EQ(split_white_space("one"), std::vector<std::string_view>{"one"});
}

TEST(Printable, ControlFormatSeparatorsMarksAndUnassignedAreNot) {
  for (char32_t c :
       {U'\0',     U'\t',     U'\x1F',   U'\x7F',   U'\x85',   U'\x9F',   U'\xA0',       U'\xAD',       U'\x0301',
        U'\x0378', U'\x20DD', U'\x1680', U'\x2000', U'\x200B', U'\x200D', U'\x2028',     U'\x2029',     U'\x202F',
        U'\x3000', U'\xFEFF', U'\xE000', U'\xFFFF', U'\xD800', U'\xDFFF', U'\U000E0001', U'\U000F0000', U'\U0010FFFF'})
    EXPECT_FALSE(is_printable(c)) << std::hex << static_cast<unsigned>(c);
  // U+0903 is a spacing mark and counts as printable, unlike the nonspacing U+0301 and the
  // enclosing U+20DD above. The plain space passes although the other space separators above do
  // not.
  for (char32_t c : {U' ', U'!', U'a', U'~', U'\xA1', U'\xE9', U'\x0903', U'\x4E2D', U'\x3001', U'\xFF0C', U'\xFFFD',
                     U'\U0001F600', U'\U00020000', U'\U0002F800'})
    EXPECT_TRUE(is_printable(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(EscapeForMessage, EscapesWhatCannotBeSeen) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\"b\\c", R"(a\"b\\c)"},
      {"\t\r\n", R"(\t\r\n)"},
      {std::string("a\0b", 3), R"(a\0b)"},
      {"\x1F\x01\x7F", R"(\u{1f}\u{1}\u{7f})"},
      {"a" + encode_utf8(0x200B) + "b", R"(a\u{200b}b)"},
      {encode_utf8(0xA0) + " " + encode_utf8(0x3000), R"(\u{a0} \u{3000})"},
      {"e" + encode_utf8(0x301), R"(e\u{301})"},
      {encode_utf8(0xFEFF) + encode_utf8(0x2028), R"(\u{feff}\u{2028})"},
      {encode_utf8(0x10FFFF), R"(\u{10ffff})"},
      {"名称，中文。", "名称，中文。"},
      {encode_utf8(0x1F600), encode_utf8(0x1F600)},
      // Bytes that are not UTF-8 are left as they are.
      {"a\xFF\xC3", "a\xFF\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_message(c.text), c.escaped) << c.text;
}

TEST(AsciiCase, LeavesNonAsciiAlone) {
  EXPECT_EQ(ascii_lowercase("HeLLo-ÀÉ"), "hello-ÀÉ");
  // Only the ASCII letters change, so ß stays as it is and is not expanded to SS.
  EXPECT_EQ(ascii_uppercase("straße"), "STRAßE");
  EXPECT_TRUE(equals_ignore_ascii_case("TrUe", "true"));
  EXPECT_FALSE(equals_ignore_ascii_case("É", "é"));
  EXPECT_FALSE(equals_ignore_ascii_case("true", "true "));
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));  // 0x40 and 0x60 differ only by the case bit
}

}  // namespace
}  // namespace vessamond
