/*
 * Checks how the example records are read through four input paths, named by the letters t, v, i
 * and c, and how they are written. A table row holds an input, the letters of the paths it applies
 * to, and the expected outcome, which is either the record written back as compact JSON or a text
 * starting with `error:`. Rows are split by path because t adds a line and column to its messages
 * and because the paths differ on duplicates, array lengths and enum forms. Other tests call the
 * writers directly and read their output back.
 */
#include <gtest/gtest.h>

#include "example_record.hpp"
#include "table.hpp"

namespace json = vessamond::json;
using example::Action;
using example::Cached;
using example::Edge;
using example::Labelled;
using example::Node;
using example::Policy;
using example::Strict;
using table::Row;

// An absent `branch` reads as null, while `from` and `to` must be present. A repeated known field
// is an error on t and c, but on v and i the last value wins. A null still counts as seen, so
// `branch` is refused the second time on t. Unknown keys may repeat, and names are matched with
// their case, so `From` does not supply `from`.
TEST(Record, ObjectFormPresenceClassesAndDuplicates) {
  // Columns count from 1. In `{"from":"a","from":"a","to":"b"}` the second key fills columns 13 to
  // 18, and the duplicate is reported at its closing quote, 18. A missing field is reported at the
  // closing brace, which is column 2 for `{}`.
  const Row rows[] = {
      {R"({"to":"b","from":"a"})", "tvic", R"({"from":"a","to":"b","branch":null})"},
      {R"({"from":"a","to":"b","branch":"x","note":{"deep":[1,2]}})", "tvic", R"({"from":"a","to":"b","branch":"x"})"},
      {R"({"from":"a","to":"b","branch":null})", "tvic", R"({"from":"a","to":"b","branch":null})"},
      {"{}", "t", "error: missing field `from` at line 1 column 2"},
      {"{}", "vic", "error: missing field `from`"},
      {R"({"from":"a"})", "vic", "error: missing field `to`"},
      {R"({"from":"a","from":"a","to":"b"})", "t", "error: duplicate field `from` at line 1 column 18"},
      {R"({"from":"a","from":"a","to":"b"})", "c", "error: duplicate field `from`"},
      {R"({"from":"a","from":"c","to":"b"})", "vi", R"({"from":"c","to":"b","branch":null})"},
      {R"({"from":"a","to":"b","branch":null,"branch":"x"})", "t",
       "error: duplicate field `branch` at line 1 column 43"},
      {R"({"x":1,"x":2,"from":"a","to":"b"})", "tc", R"({"from":"a","to":"b","branch":null})"},
      {R"({"from":1,"to":"b"})", "t", "error: invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"from":1,"to":"b"})", "vic", "error: invalid type: integer `1`, expected a string"},
      {R"({"from":null,"to":"b"})", "vic", "error: invalid type: null, expected a string"},
      {R"({"From":"a","to":"b"})", "vic", "error: missing field `from`"},
      {"5", "t", "error: invalid type: integer `5`, expected struct Edge at line 1 column 1"},
      {R"("x")", "t", "error: invalid type: string \"x\", expected struct Edge at line 1 column 3"},
      {"null", "vic", "error: invalid type: null, expected struct Edge"},
      {"true", "vic", "error: invalid type: boolean `true`, expected struct Edge"},
      {"1.5", "vic", "error: invalid type: floating point `1.5`, expected struct Edge"},
      {R"({"from":"a","to":"b"} x)", "t", "error: trailing characters at line 1 column 23"},
  };
  table::check<Edge>(rows);
}

TEST(Record, UnknownValuesAreSkippedIterativelyButMustBeWellFormed) {
  // Both unknown members nest 200 levels deep, the second as 100 pairs of an object and an array.
  // A nesting limit below that on skipped values would make this read fail.
  const std::string deep = R"({"x":)" + table::nested("[", "]", 200) + R"(,"y":)" +
                           table::nested("{\"k\":[", "]}", 100) + R"(,"from":"a","to":"b"})";
  EXPECT_EQ(json::probe_outcome<Edge>(deep, 't'), R"({"from":"a","to":"b","branch":null})");
  // Skipping still checks brackets, separators and escapes, and reports the position of the fault.
  // Numbers are not converted on the way, so `1e999` passes here, although it is out of range when
  // read into a double field.
  const Row rows[] = {
      {R"({"x":[1,],"from":"a","to":"b"})", "t", "error: expected value at line 1 column 9"},
      {R"({"x":{"a" 1},"from":"a","to":"b"})", "t", "error: expected `:` at line 1 column 11"},
      {R"({"x":[1 2],"from":"a","to":"b"})", "t", "error: expected `,` or `]` at line 1 column 9"},
      {R"({"x":"\q","from":"a","to":"b"})", "t", "error: invalid escape at line 1 column 8"},
      {R"({"x":1e999,"from":"a","to":"b"})", "t", R"({"from":"a","to":"b","branch":null})"},
      {R"({"x":[)", "t", "error: EOF while parsing a list at line 1 column 6"},
  };
  table::check<Edge>(rows);
}

TEST(Record, ArrayFormLengthRulesDifferByPath) {
  // In array form Edge needs an element for each of its three fields, so even the optional
  // `branch` must be given as null, though its key may be left out of an object. Fields are read
  // before any surplus is reported: `["a",1,null,1]` fails on the type of its second element, not
  // on its length of 4. The trailing comma is a fault of the text itself, so its message has a
  // position on all four paths.
  const Row rows[] = {
      {R"(["a","b",null])", "tvic", R"({"from":"a","to":"b","branch":null})"},
      {R"(["a","b"])", "t", "error: invalid length 2, expected struct Edge with 3 elements at line 1 column 9"},
      {R"(["a","b"])", "vic", "error: invalid length 2, expected struct Edge with 3 elements"},
      {"[]", "vic", "error: invalid length 0, expected struct Edge with 3 elements"},
      {R"(["a","b",null,1])", "t", "error: trailing characters at line 1 column 15"},
      {R"(["a","b",null,1])", "vi", "error: invalid length 4, expected fewer elements in array"},
      {R"(["a","b",null,1])", "c", "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["a","b",null,])", "tvic", "error: trailing comma at line 1 column 15"},
      {R"(["a",1,null,1])", "vic", "error: invalid type: integer `1`, expected a string"},
  };
  table::check<Edge>(rows);
  // Defaulted fields may be missing from the end of an array. `[1,2]` fills `max_attempts` and
  // `delay`, and the other four fields take their defaults, while `[1]` fails at the required
  // `delay`. An element that is present replaces the default: `{}` makes `weights` empty instead
  // of leaving `init` in it.
  const Row defaults[] = {
      {"[1,2]", "tvic",
       R"({"max_attempts":1,"delay":2.0,"action":"stop","edges":[],"weights":{"init":1},"limit":null})"},
      {R"([1,2,"retry",[["a","b",null]],{},7])", "tvic",
       R"({"max_attempts":1,"delay":2.0,"action":"retry","edges":[{"from":"a","to":"b","branch":null}],"weights":{},"limit":7})"},
      {"[1]", "vic", "error: invalid length 1, expected struct Policy with 6 elements"},
      {"[1,2,\"stop\",[],{}]", "tvic",
       R"({"max_attempts":1,"delay":2.0,"action":"stop","edges":[],"weights":{},"limit":null})"},
  };
  table::check<Policy>(defaults);
  // A short array fails at the position of the first field that needs an element; defaulted
  // fields before it count.
  const Row in_front[] = {
      {"[]", "vic", "error: invalid length 1, expected struct Versioned with 4 elements"},
      {"[2]", "t", "error: invalid length 1, expected struct Versioned with 4 elements at line 1 column 3"},
      {R"([2,"n"])", "vic", "error: invalid length 3, expected struct Versioned with 4 elements"},
      {R"([2,"n",["t"]])", "vic", "error: invalid length 3, expected struct Versioned with 4 elements"},
      {R"([2,"n",["t"],"i"])", "tvic", R"({"version":2,"name":"n","tags":["t"],"id":"i"})"},
      {R"({"name":"n","id":"i"})", "tvic", R"({"version":1,"name":"n","tags":[],"id":"i"})"},
      {R"([2,"n",["t"],"i",5])", "vi", "error: invalid length 5, expected fewer elements in array"},
  };
  // The reported length is thus the index of the failing field, not the number of elements. `[]`
  // gives 1, because `version` at index 0 takes its default and `name` at index 1 cannot.
  // `[2,"n"]` gives 3, because `tags` at index 2 is defaulted and `id` at index 3 is required.
  table::check<example::Versioned>(in_front);
}

TEST(Record, StringFoundTextIsEscaped) {
  auto policy = [](std::string_view field) { return R"({"delay":0,"max_attempts":)" + std::string(field) + "}"; };
  auto found = [](std::string_view text) {
    return "error: invalid type: string \"" + std::string(text) + "\", expected u32";
  };
  // The input is decoded first and then escaped again for the message. Quotes, backslashes,
  // control characters, invisible characters, a combining accent, and private or unassigned code
  // points come out escaped. An ordinary space stays while U+00A0 and U+3000 do not, and printable
  // text such as `é` or an emoji, given here as a surrogate pair, is shown as it is.
  const Row rows[] = {
      {policy(R"("a\"b\\c")"), "vic", found(R"(a\"b\\c)")},
      {policy(R"("\t\r\n\u0000")"), "vic", found(R"(\t\r\n\0)")},
      {policy(R"("\u001f\u0001\u007f")"), "vic", found(R"(\u{1f}\u{1}\u{7f})")},
      {policy(R"("a\u200bb")"), "vic", found(R"(a\u{200b}b)")},
      {policy(R"("\u00a0 \u3000")"), "vic", found(R"(\u{a0} \u{3000})")},
      {policy(R"("e\u0301")"), "vic", found(R"(e\u{301})")},
      {policy(R"("\ufeff\u2028\u2029\u00ad")"), "vic", found(R"(\u{feff}\u{2028}\u{2029}\u{ad})")},
      {policy(R"("\ue000\u0378")"), "vic", found(R"(\u{e000}\u{378})")},
      {policy(R"("名称 é \ud83d\ude00")"), "vic", found("名称 é \xF0\x9F\x98\x80")},
      {policy(R"("a\u200bb")"), "t", found(R"(a\u{200b}b)") + " at line 1 column 36"},
  };
  table::check<example::Policy>(rows);
}

TEST(Record, NumbersByTargetType) {
  // `max_attempts` comes last so that its value starts at column 27; the ten digits of
  // `4294967296` therefore end at column 36.
  auto policy = [](std::string_view field) { return R"({"delay":0,"max_attempts":)" + std::string(field) + "}"; };
  // 4294967295 is the largest u32. One more, or `-1`, is an invalid value, but a number with a
  // fraction or exponent is an invalid type even when it is whole, as with `1.0` and `1e3`. `-0`
  // and 18446744073709551616, which is 2 to the power 64, arrive as floating point and fail in the
  // same way. A double field does accept integers. Repeated keys in a map are no error on any
  // path: the last value wins.
  const Row rows[] = {
      {policy("4294967295"), "tvic",
       R"({"max_attempts":4294967295,"delay":0.0,"action":"stop","edges":[],"weights":{"init":1},"limit":null})"},
      {policy("4294967296"), "t", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
      {policy("4294967296"), "vic", "error: invalid value: integer `4294967296`, expected u32"},
      {policy("-1"), "vic", "error: invalid value: integer `-1`, expected u32"},
      {policy("1.0"), "vic", "error: invalid type: floating point `1.0`, expected u32"},
      {policy("1e3"), "vic", "error: invalid type: floating point `1000.0`, expected u32"},
      {policy("-0"), "vic", "error: invalid type: floating point `-0.0`, expected u32"},
      {policy("\"1\""), "vic", "error: invalid type: string \"1\", expected u32"},
      {R"({"max_attempts":1,"delay":"x"})", "vic", "error: invalid type: string \"x\", expected f64"},
      {R"({"max_attempts":1,"delay":1e16})", "tvic",
       R"({"max_attempts":1,"delay":1e+16,"action":"stop","edges":[],"weights":{"init":1},"limit":null})"},
      {R"({"max_attempts":1,"delay":1e999})", "t", "error: number out of range at line 1 column 31"},
      {R"({"max_attempts":1,"delay":1,"limit":18446744073709551616})", "vic",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"max_attempts":1,"delay":1,"weights":{"b":1,"a":2,"b":3}})", "tvic",
       R"({"max_attempts":1,"delay":1.0,"action":"stop","edges":[],"weights":{"a":2,"b":3},"limit":null})"},
      {R"({"max_attempts":1,"delay":1,"weights":null})", "vic", "error: invalid type: null, expected a map"},
      {R"({"max_attempts":1,"delay":1,"edges":{}})", "vic", "error: invalid type: map, expected a sequence"},
  };
  table::check<Policy>(rows);
}

TEST(Record, UnitEnumForms) {
  // The action starts at column 38. For `{"bogus":null,"stop":null}` the name ends at column 45,
  // where the text path reports it.
  auto with = [](std::string_view action) {
    return R"({"max_attempts":1,"delay":1,"action":)" + std::string(action) + "}";
  };
  const std::string retry =
      R"({"max_attempts":1,"delay":1.0,"action":"retry","edges":[],"weights":{"init":1},"limit":null})";
  // A variant may be a string or an object with one key whose value is null; path c also takes an
  // empty object there. The text path reads from left to right, so with two keys it meets the
  // unknown name `bogus` first, whereas the other paths refuse the object for its number of keys
  // before looking at the name.
  const Row rows[] = {
      {with(R"("retry")"), "tvic", retry},
      {with(R"({"retry":null})"), "tvic", retry},
      {with(R"({"retry":{}})"), "c", retry},
      {with(R"({"retry":{}})"), "t", "error: invalid type: map, expected unit at line 1 column 46"},
      {with(R"({"retry":{}})"), "vi", "error: invalid type: map, expected unit"},
      {with("{}"), "t", "error: expected value at line 1 column 39"},
      {with("{}"), "vic", "error: invalid value: map, expected map with a single key"},
      {with(R"({"bogus":null,"stop":null})"), "t",
       "error: unknown variant `bogus`, expected one of `continue`, `stop`, `retry` at line 1 column 45"},
      {with(R"({"bogus":null,"stop":null})"), "vic", "error: invalid value: map, expected map with a single key"},
      {with(R"({"stop":null,"retry":null})"), "t", "error: expected value at line 1 column 49"},
      {with(R"({1:null})"), "t", "error: key must be a string at line 1 column 39"},
      {with(R"("Stop")"), "t",
       "error: unknown variant `Stop`, expected one of `continue`, `stop`, `retry` at line 1 column 43"},
      {with(R"("Stop")"), "vic", "error: unknown variant `Stop`, expected one of `continue`, `stop`, `retry`"},
      {with("5"), "t", "error: expected value at line 1 column 38"},
      {with("5"), "vic", "error: invalid type: integer `5`, expected string or map"},
      {with("null"), "vic", "error: invalid type: null, expected string or map"},
      {with(R"({"retry":1})"), "vic", "error: invalid type: integer `1`, expected unit"},
  };
  table::check<Policy>(rows);
  // The object form is for reading only; writing gives the plain string.
  EXPECT_EQ(json::to_json(Action::Continue), R"("continue")");
}

TEST(Record, TaggedUnionForms) {
  // The tag may stand anywhere in an object but must come first in an array, and lengths are
  // counted without it: `["wait"]` has length 0 and `["wait",5,6]` has length 2. Only path c
  // accepts an integer tag, as an index from 0, so 1 means `wait` and 3 is out of range for three
  // alternatives. Unknown fields are skipped, even beside `start`, which has no fields of its own.
  const Row rows[] = {
      {R"({"type":"start"})", "tvic", R"({"type":"start"})"},
      {R"({"x":[1],"type":"start","y":2})", "tvic", R"({"type":"start"})"},
      {R"({"duration_ms":5,"type":"wait"})", "tvic", R"({"type":"wait","duration_ms":5})"},
      {R"(["wait",5])", "tvic", R"({"type":"wait","duration_ms":5})"},
      {R"(["link","t",["a","b",null]])", "tvic",
       R"({"type":"link","target":"t","edge":{"from":"a","to":"b","branch":null}})"},
      {R"(["wait"])", "t",
       "error: invalid length 0, expected struct variant Node::Wait with 1 element at line 1 column 8"},
      {R"(["wait"])", "vic", "error: invalid length 0, expected struct variant Node::Wait with 1 element"},
      {R"(["wait",5,6])", "vic", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["start",1])", "vic", "error: invalid length 1, expected 0 elements in sequence"},
      {"[]", "vic", "error: missing field `type`"},
      {"{}", "t", "error: missing field `type` at line 1 column 2"},
      {R"({"duration_ms":1})", "vic", "error: missing field `type`"},
      {R"({"type":"wait","type":"wait"})", "t", "error: duplicate field `type` at line 1 column 21"},
      {R"({"type":"wait","type":"wait","duration_ms":1})", "vi", R"({"type":"wait","duration_ms":1})"},
      {R"({"type":1,"duration_ms":3})", "tvi",
       "error: invalid type: integer `1`, expected variant identifier" + std::string()},
      {R"({"type":1,"duration_ms":3})", "c", R"({"type":"wait","duration_ms":3})"},
      {R"([1,3])", "c", R"({"type":"wait","duration_ms":3})"},
      {R"({"type":3})", "c", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":-1})", "c", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":"Wait"})", "vic", "error: unknown variant `Wait`, expected one of `start`, `wait`, `link`"},
      {R"({"type":null})", "vic", "error: invalid type: null, expected variant identifier"},
      {R"("start")", "vic", "error: invalid type: string \"start\", expected internally tagged enum Node"},
      {R"({"type":"wait","duration_ms":"x"})", "t",
       "error: invalid type: string \"x\", expected u64 at line 1 column 33"},
      {R"({"type":"wait","duration_ms":1,"duration_ms":2})", "t",
       "error: duplicate field `duration_ms` at line 1 column 47"},
      {R"({"type":"wait","duration_ms":1,"duration_ms":2})", "vi", R"({"type":"wait","duration_ms":2})"},
      // The payload is buffered, so a nested record follows the buffered-content rules.
      {R"({"type":"link","target":"t","edge":["a","b",null,1]})", "tvic",
       "error: invalid length 4, expected 3 elements in sequence"},
  };
  // Messages on the text path carry a position; strip it for rows that list every path.
  for (const Row& row : rows) {
    // This loop takes the place of table::check, which the other tests use, so that one expected
    // message can serve paths with and without a position.
    for (char p : row.paths) {
      std::string got = json::probe_outcome<Node>(row.input, p);
      // Rows for the text path alone are compared in full, so they still check line and column. If
      // an error has no position, find returns npos and substr keeps the whole message.
      if (p == 't' && row.paths.size() > 1 && got.starts_with("error:")) got = got.substr(0, got.find(" at line "));
      EXPECT_EQ(got, row.expected) << row.input << " path " << p;
    }
  }
  // Writing to a Value sorts the keys, so `duration_ms` comes before `type`; the text writers put
  // the tag first.
  EXPECT_EQ(json::probe_outcome<Node>(R"({"type":"wait","duration_ms":5})", 'v', json::ProbeForm::Value),
            R"({"duration_ms":5,"type":"wait"})");
  EXPECT_EQ(json::to_json_pretty(Node{Node::Wait{5}}), "{\n  \"type\": \"wait\",\n  \"duration_ms\": 5\n}");
}

TEST(Record, CustomCodecAndUnknownFieldsRefused) {
  // The read goes through the field's own codec, hence `AB` from `ab`. An unknown key is an error
  // here instead of being skipped, and the text path reports it at the key's closing quote, column
  // 15, before reading its value.
  const Row rows[] = {
      {R"({"name":"ab"})", "tvic", R"({"name":"AB"})"},
      {R"({"name":"a","x":1})", "vic", "error: unknown field `x`, expected `name`"},
      {R"({"name":"a","x":1})", "t", "error: unknown field `x`, expected `name` at line 1 column 15"},
  };
  table::check<Strict>(rows);
}

TEST(Record, WritersEmitEveryKeyInDeclarationOrder) {
  // `action` is left unset and is written as `continue`, from the member's initializer. The
  // default `stop` in the descriptor applies only when a record is read.
  Policy p;
  p.max_attempts = 2;
  p.delay = 0.25;
  p.edges = {Edge{"a", "b", std::nullopt}, Edge{"c", "d", "yes"}};
  // The map sorts its keys, so `a` is written before `z` whatever the order given here.
  p.weights = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(json::to_json(p),
            R"({"max_attempts":2,"delay":0.25,"action":"continue","edges":[{"from":"a","to":"b","branch":null},)"
            R"({"from":"c","to":"d","branch":"yes"}],"weights":{"a":2,"z":1},"limit":null})");
  // Going through a Value loses the declaration order: the keys come out sorted, in the nested
  // edges too.
  EXPECT_EQ(json::to_json(json::to_json_value(p)),
            R"({"action":"continue","delay":0.25,"edges":[{"branch":null,"from":"a","to":"b"},)"
            R"({"branch":"yes","from":"c","to":"d"}],"limit":null,"max_attempts":2,"weights":{"a":2,"z":1}})");
  Policy empty;
  // A new Policy starts with `init` in its weights, so they must be cleared to show how an empty
  // map is printed. Empty lists and maps stay on one line even in the pretty form.
  empty.weights.clear();
  EXPECT_EQ(json::to_json_pretty(empty),
            "{\n  \"max_attempts\": 0,\n  \"delay\": 0.0,\n  \"action\": \"continue\",\n  \"edges\": [],\n"
            "  \"weights\": {},\n  \"limit\": null\n}");
  // Every written record reads back the same on every path.
  for (char path : std::string_view("tvic")) {
    EXPECT_EQ(json::probe_outcome<Policy>(json::to_json(p), path), json::to_json(p));
    // Pretty input must give the same compact output, so white space has no effect on what is
    // read.
    EXPECT_EQ(json::probe_outcome<Policy>(json::to_json_pretty(p), path), json::to_json(p));
  }
}

TEST(Record, KeptOutMemberIsNeitherReadNorWritten) {
  // In an object `hits` is skipped like an unknown key. In an array it has no position, so Cached
  // takes one element and the `3` at column 6 is surplus.
  const Row rows[] = {
      {R"({"name":"a","hits":3})", "tvic", R"({"name":"a"})"},
      {R"(["a"])", "tvic", R"({"name":"a"})"},
      {R"(["a",3])", "t", "error: trailing characters at line 1 column 6"},
  };
  table::check<Cached>(rows);
  EXPECT_EQ(json::to_json(Cached{"a", 3}), R"({"name":"a"})");
  // The outcome text cannot show `hits`, so the member is checked directly: it holds 7 from its
  // initializer, not the 3 in the input.
  EXPECT_EQ(json::from_json_text<Cached>(R"({"name":"a","hits":3})")->hits, 7u);
}

TEST(Record, SharedFieldRunStandsForItsFieldsInOrder) {
  // The two shared fields count one by one, which makes Labelled three elements long: `["a","o"]`
  // has length 2 and lacks `size`. They keep their own rules as well, so a missing `owner` reads
  // as null and a missing `name` is an error.
  const Row rows[] = {
      {R"({"size":2,"owner":"o","name":"a"})", "tvic", R"({"name":"a","owner":"o","size":2})"},
      {R"({"name":"a","size":2})", "tvic", R"({"name":"a","owner":null,"size":2})"},
      {R"(["a","o",2])", "tvic", R"({"name":"a","owner":"o","size":2})"},
      {R"({"owner":"o","size":2})", "vic", "error: missing field `name`"},
      {R"(["a","o"])", "vic", "error: invalid length 2, expected struct Labelled with 3 elements"},
  };
  table::check<Labelled>(rows);
}
