#include "vessamond/base/utf8.hpp"

#include <gtest/gtest.h>

namespace vessamond {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Lossy, OneReplacementPerMaximalInvalidSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      // The example sequence of the Unicode standard's chapter on conformance.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
      {"\xE0\x80\xAF", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5\x80", R + R},
      {"ab\xE2\x82", "ab" + R},  // truncated at the end: one subpart
      {"\xE2\x82x", R + "x"},
      {"\xF0\x9F\x98", R},
      {"\xFF", R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

// ASCII is skipped in blocks of 16 bytes: a bad byte must be found wherever it falls, and
// a text that ends exactly at the end of a run must not be read past.
TEST(Utf8Valid, BadBytesAreFoundAtEveryPositionOfEveryLength) {
  for (std::size_t length = 0; length <= 70; ++length) {
    const std::string ascii(length, 'a');
    EXPECT_TRUE(is_valid_utf8(ascii)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string bad = ascii;
      bad[at] = '\xFF';
      EXPECT_FALSE(is_valid_utf8(bad)) << length << " at " << at;
      std::string wide = ascii;
      wide.replace(at, 1, "\xE4\xB8\xAD");
      EXPECT_TRUE(is_valid_utf8(wide)) << length << " at " << at;
      EXPECT_FALSE(is_valid_utf8(std::string_view(wide).substr(0, at + 2))) << length << " at " << at;
    }
  }
}

// Against a walk by the decoder: every sequence of up to four bytes drawn from the bytes at
// the edges of the well-formedness table, bare and placed across the end of a 16-byte block.
TEST(Utf8Valid, AgreesWithTheDecoderOnEverySequenceOfEdgeBytes) {
  const auto decodes_whole = [](std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const auto d = decode_utf8(text, pos);
      if (!d) return false;
      pos += d->length;
    }
    return true;
  };
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::size_t mismatches = 0;
  std::string seq;
  const auto check = [&] {
    for (std::size_t lead : {0, 13, 15, 16}) {
      const std::string text = std::string(lead, 'a') + seq + std::string(lead == 0 ? 0 : 20, 'b');
      if (is_valid_utf8(text) != decodes_whole(text) && ++mismatches <= 5) {
        ADD_FAILURE() << "lead " << lead << ", sequence of " << seq.size() << " bytes starting "
                      << static_cast<unsigned>(static_cast<unsigned char>(seq[0]));
      }
    }
  };
  for (unsigned char a : edges) {
    seq.assign(1, static_cast<char>(a));
    check();
    for (unsigned char b : edges) {
      seq.assign({static_cast<char>(a), static_cast<char>(b)});
      check();
      for (unsigned char c : edges) {
        seq.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        check();
        for (unsigned char d : edges) {
          seq.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          check();
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Utf8Codec, EncodeDecodeBoundaries) {
  for (char32_t cp :
       {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000', U'\xFFFF', U'\U00010000', U'\U0010FFFF'}) {
    const std::string s = encode_utf8(cp);
    auto d = decode_utf8(s);
    ASSERT_TRUE(d.has_value()) << static_cast<unsigned>(cp);
    EXPECT_EQ(d->code_point, cp);
    EXPECT_EQ(d->length, s.size());
  }
  EXPECT_EQ(encode_utf8(0xD800), R);
  EXPECT_EQ(encode_utf8(0x110000), R);
  EXPECT_FALSE(decode_utf8("").has_value());
  EXPECT_FALSE(decode_utf8("\xE2\x82").has_value());
  EXPECT_EQ(utf8_invalid_length("\xF1\x80\x80", 0), 3u);
  auto second = decode_utf8("a\xC3\xA9", 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->code_point, U'\xE9');
}

}  // namespace
}  // namespace vessamond
