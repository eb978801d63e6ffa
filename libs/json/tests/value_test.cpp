/*
 * Pins down JSON reading and writing by comparing results with exact literal text, so a changed
 * message, column or digit fails a test. Table rows go through table::check, which runs
 * probe_outcome once per path letter and expects the same outcome from each. The other tests call
 * the parser, the writers and the Content conversions directly, mostly where a stored type or a
 * round trip matters as well as the text. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "table.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"

namespace json = vessamond::json;
using table::Row;

TEST(ValueParse, SyntaxErrorsCarryLineAndByteColumn) {
  const Row rows[] = {
      {"", "t", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "t", "error: EOF while parsing a value at line 1 column 3"},
      {"[", "t", "error: EOF while parsing a list at line 1 column 1"},
      {"[1", "t", "error: EOF while parsing a list at line 1 column 2"},
      {"[1,]", "t", "error: trailing comma at line 1 column 4"},
      {"[1 2]", "t", "error: expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "t", "error: expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "t", "error: expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "t", "error: key must be a string at line 1 column 2"},
      {R"({"a":1,})", "t", "error: trailing comma at line 1 column 8"},
      {R"({"a")", "t", "error: EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "t", "error: EOF while parsing a string at line 1 column 4"},
      {"nul", "t", "error: EOF while parsing a value at line 1 column 3"},
      {"nulx", "t", "error: expected ident at line 1 column 4"},
      {"x", "t", "error: expected value at line 1 column 1"},
      {"1 2", "t", "error: trailing characters at line 1 column 3"},
      {R"("\x")", "t", "error: invalid escape at line 1 column 3"},
      {R"("\ud800")", "t", "error: unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "t", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "t", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\u12")", "t", "error: EOF while parsing a string at line 1 column 6"},
      {R"("\u12G4")", "t", "error: invalid escape at line 1 column 7"},
      {"\"a\tb\"", "t", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "t", "error: invalid unicode code point at line 1 column 3"},
      {"01", "t", "error: invalid number at line 1 column 2"},
      {"-", "t", "error: EOF while parsing a value at line 1 column 1"},
      {"-a", "t", "error: invalid number at line 1 column 2"},
      {"1.", "t", "error: EOF while parsing a value at line 1 column 2"},
      {"1.a", "t", "error: invalid number at line 1 column 3"},
      {"1e", "t", "error: EOF while parsing a value at line 1 column 2"},
      {"1e+", "t", "error: EOF while parsing a value at line 1 column 3"},
      {"1ea", "t", "error: invalid number at line 1 column 3"},
      {"1e400", "t", "error: number out of range at line 1 column 5"},
      {"-1e400", "t", "error: number out of range at line 1 column 6"},
      {"1" + std::string(400, '0'), "t", "error: number out of range at line 1 column 401"},
      {"\n\n  x", "t", "error: expected value at line 3 column 3"},
      {"[1,\r\n 2,\n x]", "t", "error: expected value at line 3 column 2"},
  };
  table::check<json::Value>(rows);
}

TEST(ValueParse, NumbersKeepTheirKind) {
  // Whole numbers stay exact up to 18446744073709551615 and down to -9223372036854775808; one step
  // beyond either end they become doubles. So does -0, which keeps its sign that way. A fraction
  // also forces a double: 9007199254740993 survives as an integer, but with .0 it rounds to
  // 9007199254740992.0. Exponents too small for a double give zero, whereas 1e400 is an error.
  const Row rows[] = {
      {"0", "tvic", "0"},
      {"18446744073709551615", "tvic", "18446744073709551615"},
      {"18446744073709551616", "tvic", "1.8446744073709552e+19"},
      {"-9223372036854775808", "tvic", "-9223372036854775808"},
      {"-9223372036854775809", "tvic", "-9.223372036854776e+18"},
      {"-0", "tvic", "-0.0"},
      {"1E2", "tvic", "100.0"},
      {"0.1", "tvic", "0.1"},
      {"1e-400", "tvic", "0.0"},
      {"-1e-400", "tvic", "-0.0"},
      {"5e-324", "tvic", "5e-324"},
      {"0e999999999999", "tvic", "0.0"},
      {"1.7976931348623157e308", "tvic", "1.7976931348623157e+308"},
      {"9007199254740993", "tvic", "9007199254740993"},
      {"9007199254740993.0", "tvic", "9007199254740992.0"},
  };
  table::check<json::Value>(rows);
  // The compact text of 1 does not reveal whether it is held signed or unsigned, so the stored
  // alternative is checked directly.
  auto v = json::parse("[1,-1,1.0]");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->as_array()[0].get_if<std::uint64_t>());
  EXPECT_TRUE(v->as_array()[1].get_if<std::int64_t>());
  EXPECT_TRUE(v->as_array()[2].get_if<double>());
}

TEST(ValueParse, ObjectsHoldEachKeyOnceInByteOrder) {
  // The last value of a repeated key wins. Keys sort by unsigned byte, not by number or alphabet:
  // a10 comes before a2 because 1 is less than 2, B before a, and the key starting with byte 0xc3
  // last.
  const Row rows[] = {
      {R"({"b":1,"a":2,"a":3})", "tvic", R"({"a":3,"b":1})"},
      {"{\"\xc3\xa4\":1,\"b\":1,\"B\":1,\"\":1,\"a10\":1,\"a2\":1}", "tvic",
       "{\"\":1,\"B\":1,\"a10\":1,\"a2\":1,\"b\":1,\"\xc3\xa4\":1}"},
      {" \t\r\n[ true , false , null ] \n", "tvic", "[true,false,null]"},
  };
  table::check<json::Value>(rows);
}

TEST(ValueParse, NestingLimitIs128) {
  // 127 levels are accepted and the 128th opening bracket is refused, at its own column.
  EXPECT_EQ(json::probe_outcome<json::Value>(table::nested("[", "]", 127), 't'), table::nested("[", "]", 127));
  EXPECT_EQ(json::probe_outcome<json::Value>(table::nested("[", "]", 128), 't'),
            "error: recursion limit exceeded at line 1 column 128");
  // Each opening takes five bytes, so the 128th brace is byte 127 * 5 + 1 = 636. The text is never
  // closed, which shows that the limit is reported before the end of input is reached.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(json::probe_outcome<json::Value>(objects, 't'), "error: recursion limit exceeded at line 1 column 636");
  // Deep input is refused without exhausting the stack.
  EXPECT_EQ(json::probe_outcome<json::Value>(std::string(100000, '['), 't'),
            "error: recursion limit exceeded at line 1 column 128");
}

TEST(ValueWrite, CompactAndPrettyLayout) {
  auto v = json::parse(R"({"c":[1,{"d":null}],"b":{},"a":[]})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->dump(), R"({"a":[],"b":{},"c":[1,{"d":null}]})");
  // Pretty form indents by two spaces per level, keeps empty containers on one line and adds no
  // final newline.
  EXPECT_EQ(v->dump_pretty(),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");
  EXPECT_EQ(json::Value(json::Value::Array{}).dump_pretty(), "[]");
  EXPECT_EQ(json::Value(5).dump_pretty(), "5");
}

TEST(ValueWrite, StringsEscapeOnlyQuoteBackslashAndControlBytes) {
  const std::string s = "\t\n\x01\"/\\\b\f\r\x1f\xc3\xa9";
  EXPECT_EQ(json::Value(s).dump(), "\"\\t\\n\\u0001\\\"/\\\\\\b\\f\\r\\u001f\xc3\xa9\"");
  auto back = json::parse(json::Value(s).dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_string(), s);
  // The surrogate pair must combine into one four-byte character. The expected string needs its
  // explicit length of 2 + 4 + 1 + 1 = 8 bytes, because it ends in a NUL that a plain literal
  // conversion would drop.
  auto esc = json::parse(R"("\u00e9\ud83d\ude00\/\u0000")");
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->as_string(), std::string("\xc3\xa9\xf0\x9f\x98\x80/\0", 8));
}

// The scan reads eight bytes at a time and the last, shorter run as an overlapping word: a
// byte to escape must be found at every position of texts of every length, in values and keys.
TEST(ValueWrite, EscapesAreFoundAtEveryPositionOfEveryLength) {
  const std::pair<char, std::string_view> specials[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}};
  // Lengths 1 to 20 cover texts shorter than one eight-byte word, exact multiples (8 and 16) and
  // tails after one or two words.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const auto& [special, escaped] : specials) {
        std::string text(length, 'a');
        text[at] = special;
        const std::string quoted =
            "\"" + std::string(at, 'a') + std::string(escaped) + std::string(length - at - 1, 'a') + "\"";
        SCOPED_TRACE(quoted);
        EXPECT_EQ(json::Value(text).dump(), quoted);
        // The same text serves as key and value, so both must be escaped alike and found again
        // after parsing.
        json::Value::Object object;
        object.insert_or_assign(text, json::Value(text));
        const std::string written = json::Value(std::move(object)).dump();
        EXPECT_EQ(written, "{" + quoted + ":" + quoted + "}");
        auto back = json::parse(written);
        ASSERT_TRUE(back) << back.error().message();
        ASSERT_NE(back->find(text), nullptr);
        EXPECT_EQ(back->find(text)->as_string(), text);
      }
    }
  }
}

// Texts that are not UTF-8 as a whole are checked string by string, so the error still
// names the string that holds the bad bytes.
TEST(ValueParse, InvalidUtf8IsReportedAtItsString) {
  // The error column is that of the closing quote: in the first row the bad bytes are 8 and 9 and
  // the quote is byte 10, while the good string before them is not blamed. The last row is valid
  // and takes all four paths.
  const Row rows[] = {
      {"[\"ok\",\"\xe6\x97\"]", "t", "error: invalid unicode code point at line 1 column 10"},
      {"{\"\xc3\":1}", "t", "error: invalid unicode code point at line 1 column 4"},
      {"[\"\\n\xff\"]", "t", "error: invalid unicode code point at line 1 column 6"},
      {"[\"\xe5\xbc\x80\xe5\xa7\x8b\",1]", "tvic", "[\"\xe5\xbc\x80\xe5\xa7\x8b\",1]"},
  };
  table::check<json::Value>(rows);
}

// Text its owner has already checked reads as unchecked text does, errors included.
TEST(ValueParse, TextAlreadyCheckedReadsTheSame) {
  // Every input is valid UTF-8, as utf8_checked asserts; the faults in the last four are of syntax
  // or escapes only.
  const std::string inputs[] = {
      "{\"name\":\"\xe5\xbc\x80\xe5\xa7\x8b\",\"steps\":[1,2.5,null,true]}",
      "[\"\\u00e9\xe5\xbc\x80\\n\",\"\\ud83d\\ude00\"]",
      "{\"a\":\"\xe5\xbc\x80\",}",
      "[\"\\ud800\"]",
      "[\"\xe5\xbc\x80\tx\"]",
      "[1] 2",
  };
  for (const std::string& input : inputs) {
    // Turns success and failure alike into one string, so a single comparison covers the value or
    // the full message.
    const auto show = [](const json::Result<json::Value>& r) {
      return r ? r->dump() : "error: " + r.error().message();
    };
    EXPECT_EQ(show(json::from_json_text<json::Value>(input, json::utf8_checked)),
              show(json::from_json_text<json::Value>(input)))
        << "input: " << input;
  }
}

TEST(ValueWrite, FloatTextForm) {
  // Whole doubles keep .0, so they read back as doubles. Plain notation runs from 0.00001 up to
  // 1e15 here, with exponents at 1e-6 and 1e16. Digits are just enough to identify the double:
  // 1234567890123456.7 is stored as ...456.75, since neighbours there are 0.25 apart, and is
  // written as .8. NaN and the infinities have no JSON number form and become null.
  const std::pair<double, std::string_view> cases[] = {
      {3, "3.0"},
      {1, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123.45, "123.45"},
      {1500, "1500.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.5, "0.5"},
      {1.5e-7, "1.5e-7"},
      {2.5e300, "2.5e+300"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {9007199254740992.0, "9007199254740992.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(json::format_f64(d), text) << d;
  EXPECT_TRUE(json::to_json_value(std::numeric_limits<double>::quiet_NaN()).is_null());
}

TEST(ValueConvert, ContentRoundTripKeepsRepeatedKeysUntilConverted) {
  auto c = json::content_from_json_text(R"({"a":1,"a":[2,-3,4.5,"x",null,true]})");
  ASSERT_TRUE(c);
  // Content still holds both entries named a; only into_value merges them, keeping the later one.
  ASSERT_EQ(c->get_if<json::Content::Map>()->size(), 2u);
  EXPECT_EQ(std::move(*c).into_value().dump(), R"({"a":[2,-3,4.5,"x",null,true]})");
  auto v = json::parse(R"({"b":[1,{"c":"d"}]})");
  ASSERT_TRUE(v);
  json::Content copy = json::Content::from_value(*v);
  // into_value is called on a temporary clone, so this checks from_value, clone and into_value in
  // one chain against the untouched original.
  EXPECT_EQ(copy.clone().into_value(), *v);
}
