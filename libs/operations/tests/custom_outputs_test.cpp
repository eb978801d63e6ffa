// Declared outputs of a finished script, the text conversions, and the fixed descriptor.

#include <gtest/gtest.h>

#include "custom_fixtures.hpp"

namespace vessamond::ops::testing {
namespace {

using model::CustomOperationStream;
using model::RuntimeValue;

// One row of the extraction table: a declared output, what the finished script left behind, and
// the expected result.
struct ExtractCase {
  // Printed when the row fails, as the rows share a single assertion.
  std::string what;
  CustomOperationOutputSpec spec;
  std::string stdout_text;
  std::string stderr_text;
  // Signed, because one row uses -1 and expects it back as the number -1.0.
  std::int32_t exit_code;
  std::string expected;  // the value's compact typed JSON, or "error: " + message
};

// Puts a value and an error into one string, so that a single column of the table can expect
// either.
std::string shown(const OutputValue& value) { return value ? json::to_json(*value) : "error: " + value.error(); }

// The rows come in three groups: whole streams and exit status, then JSON paths, then regular
// expressions. Where a message contains the JSON parser's own words, the row gets them by parsing
// the same text, so the parser's wording is not fixed here.
TEST(CustomOutputs, EveryExtractionRuleAndMessage) {
  const auto Stdout = CustomOperationOutputSource::Stdout{};
  const auto Stderr = CustomOperationOutputSource::Stderr{};
  // Stream text is trimmed and then read as the declared type. A number may have a sign and an
  // exponent, so "+1.5e3" gives 1500.0, but hexadecimal and infinity are refused. A boolean must
  // be lower case. Any keeps the text as a string, and Null ignores it. Object and List both parse
  // the text as JSON without checking which of the two it is, so "[1,2]" under Object gives a
  // list. The exit code and success sources ignore the declared type.
  const std::vector<ExtractCase> cases = {
      {"stdout as number, trimmed", output_of(Stdout, ValueType::Number), "  42\n", "", 0,
       R"({"type":"number","value":42.0})"},
      {"empty stdout is no number", output_of(Stdout, ValueType::Number), "", "", 0, "error: 无法把  转为数字"},
      {"signed and exponent", output_of(Stdout, ValueType::Number), "+1.5e3", "", 0,
       R"({"type":"number","value":1500.0})"},
      {"hexadecimal is no decimal", output_of(Stdout, ValueType::Number), "0x10", "", 0, "error: 无法把 0x10 转为数字"},
      {"infinity cannot be held", output_of(Stdout, ValueType::Number), "inf", "", 0, "error: 无法把 inf 转为数字"},
      {"TRUE is no boolean", output_of(Stdout, ValueType::Boolean), "TRUE", "", 0, "error: 无法把 TRUE 转为布尔值"},
      {"true with blanks", output_of(Stdout, ValueType::Boolean), " true\r\n", "", 0,
       R"({"type":"boolean","value":true})"},
      {"any keeps the trimmed text", output_of(Stdout, ValueType::Any), "hello world\n", "", 0,
       R"({"type":"string","value":"hello world"})"},
      {"null whatever the text", output_of(Stdout, ValueType::Null), "hello", "", 0, R"({"type":"null"})"},
      {"stderr stream", output_of(Stderr, ValueType::String), "out", " err \n", 0,
       R"({"type":"string","value":"err"})"},
      {"object declared, list given", output_of(Stdout, ValueType::Object), "[1,2]", "", 0,
       R"({"type":"list","value":[{"type":"number","value":1.0},{"type":"number","value":2.0}]})"},
      {"list declared, text not JSON", output_of(Stdout, ValueType::List), "[1,", "", 0,
       "error: " + json::parse("[1,").error().message()},
      {"exit code ignores the declared type", output_of(CustomOperationOutputSource::ExitCode{}, ValueType::String), "",
       "", -1, R"({"type":"number","value":-1.0})"},
      {"success", output_of(CustomOperationOutputSource::Success{}, ValueType::String), "", "", 3,
       R"({"type":"boolean","value":false})"},
      {"json whole document for a blank path", output_of(json_source("  ")), R"({"a":1})", "", 0,
       R"({"type":"object","value":{"a":{"type":"number","value":1.0}}})"},
      {"json nested member keeps its kind", output_of(json_source("a.b"), ValueType::Number), R"({"a":{"b":[1,2]}})",
       "", 0, R"({"type":"list","value":[{"type":"number","value":1.0},{"type":"number","value":2.0}]})"},
      {"json string stays a string", output_of(json_source("v"), ValueType::Number), R"({"v":"7"})", "", 0,
       R"({"type":"string","value":"7"})"},
      {"json arrays are never indexed", output_of(json_source("items.0")), R"({"items":[1]})", "", 0,
       "error: JSON 输出路径不存在：items.0"},
      {"json missing member", output_of(json_source("a.c")), R"({"a":{"b":1}})", "", 0,
       "error: JSON 输出路径不存在：a.c"},
      {"json segments are not trimmed", output_of(json_source(" a")), R"({"a":1})", "", 0,
       "error: JSON 输出路径不存在： a"},
      {"json from stderr", output_of(json_source("k", CustomOperationStream::Stderr)), "", R"({"k":null})", 0,
       R"({"type":"null"})"},
      {"text after the document", output_of(json_source("")), "{}\nplain text", "", 0,
       "error: 自定义输出不是有效 JSON：" + json::parse("{}\nplain text").error().message()},
      {"regex group 1 as number", output_of(regex_source("version=(\\d+)", 1), ValueType::Number), "version=12\n", "",
       0, R"({"type":"number","value":12.0})"},
      {"regex group 0 is the whole match", output_of(regex_source("version=(\\d+)", 0)), "x version=12\n", "", 0,
       R"({"type":"string","value":"version=12"})"},
      {"regex named group", output_of(regex_source("(?<major>\\d+)\\.(\\d+)", 2)), "v 3.14", "", 0,
       R"({"type":"string","value":"14"})"},
      {"regex leftmost match, alternatives in order", output_of(regex_source("(a|ab)(c|bcd)?", 0)), "xabcd", "", 0,
       R"({"type":"string","value":"abcd"})"},
      {"regex matches Unicode text", output_of(regex_source("型号：(\\p{Han}+)", 1)), "型号：旗舰", "", 0,
       R"({"type":"string","value":"旗舰"})"},
      {"regex no match", output_of(regex_source("version=(\\d+)", 1)), "nothing", "", 0,
       "error: 自定义输出未匹配正则表达式"},
      {"regex group that took no part", output_of(regex_source("a(b)?", 1)), "a", "", 0,
       "error: 自定义输出未匹配正则表达式"},
      {"regex group that does not exist", output_of(regex_source("a(b)", 2)), "ab", "", 0,
       "error: 自定义输出未匹配正则表达式"},
      {"regex that does not compile", output_of(regex_source("(a", 0)), "a", "", 0, "error: missing ): (a"},
  };
  // JSON paths are split at dots and followed through object members alone: "items.0" fails on an
  // array, and " a" does not find "a". A blank path takes the whole document, and a member keeps
  // its own kind, so "7" stays a string under a Number declaration. Regex text, in contrast, is
  // converted: "12" becomes 12.0. A named group counts in the numbering, so group 2 of "3.14" is
  // "14". No match, a group that took no part and a group that does not exist share one message.
  for (const ExtractCase& c : cases) {
    // The alternation row is a good one to trace: on "xabcd" the first alternative, a, matches at
    // the second character, c does not fit there but bcd does, and the whole match is "abcd".
    EXPECT_EQ(shown(extract_custom_output(c.spec, c.stdout_text, c.stderr_text, c.exit_code)), c.expected) << c.what;
  }
}

// Integers have no kind of their own. 18446744073709551615 needs 64 bits, more than a double holds
// exactly, so it comes back rounded as 1.8446744073709552e+19. The keys are given out of order and
// written sorted, and a JSON null becomes the null kind, not undefined.
TEST(CustomOutputs, JsonNumbersBecomeFloatsAndNothingIsUndefined) {
  auto document = json::parse(R"({"big":18446744073709551615,"neg":-3,"f":0.5,"s":"x","n":null,"b":false})");
  ASSERT_TRUE(document);
  EXPECT_EQ(json::to_json(json_to_runtime_value(*document)),
            R"({"type":"object","value":{"b":{"type":"boolean","value":false},)"
            R"("big":{"type":"number","value":1.8446744073709552e+19},"f":{"type":"number","value":0.5},)"
            R"("n":{"type":"null"},"neg":{"type":"number","value":-3.0},"s":{"type":"string","value":"x"}}})");
}

TEST(CustomOutputs, DescriptorIsFixedByTheDefinition) {
  CustomOperationDefinition definition = valid_definition();
  definition.description = "说明";
  // Has to lie within the accepted range of 1 second to 10 minutes, or the executor would not be
  // built.
  definition.default_timeout_ms = 5000;
  definition.inputs.emplace("path", value_schema(ValueType::String, true));
  // A declared output joins the four fixed ones, exitCode, stderr, stdout and success, and sorts
  // in among them by key.
  definition.outputs.emplace("build", output_of(regex_source("b=(\\d+)", 1), ValueType::Number));
  auto host = executor_of(definition);
  const model::OperationDescriptor& d = host->descriptor();
  // The descriptor is identified by operation_id, which the different versions of an operation
  // share.
  EXPECT_EQ(d.id, definition.operation_id);
  EXPECT_EQ(d.version, 1u);
  EXPECT_EQ(d.title, "读取版本");
  EXPECT_EQ(d.description, "说明");
  EXPECT_EQ(d.inputs, definition.inputs);
  EXPECT_EQ(
      json::to_json(d.outputs),
      R"({"build":{"value_type":"number","title":"t","description":"","required":false,"default":null,"secret":false},)"
      R"("exitCode":{"value_type":"number","title":"退出码","description":"","required":false,"default":null,"secret":false},)"
      R"("stderr":{"value_type":"string","title":"标准错误","description":"","required":false,"default":null,"secret":false},)"
      R"("stdout":{"value_type":"string","title":"标准输出","description":"","required":false,"default":null,"secret":false},)"
      R"("success":{"value_type":"boolean","title":"退出状态成功","description":"","required":false,"default":null,"secret":false}})");
  EXPECT_EQ(d.category, model::OperationCategory::Execute);
  // Risk, recovery policy and the two flags are the same whatever the script does; here it is a
  // plain echo.
  EXPECT_EQ(d.risk, model::OperationRisk::High);
  EXPECT_EQ(d.recovery_policy, model::RecoveryPolicy::ManualDecision);
  EXPECT_FALSE(d.read_only);
  EXPECT_FALSE(d.parallel_safe);
  EXPECT_EQ(d.device_effects, std::vector{model::DeviceEffect::None});
  EXPECT_EQ(d.permissions, std::vector<std::string>{"host_process"});
  EXPECT_EQ(d.default_timeout_ms, 5000u);

  // The first executor was built from a copy, so this change does not reach it and a second one is
  // needed. It is built without an adb client: that is checked when the operation runs, not when
  // it is created.
  definition.target = model::CustomOperationTarget::Device;
  auto device = executor_of(definition);
  // The target decides both the effects and the permissions: a device script may touch anything on
  // the device and needs adb_shell access through two entries, where the host script had
  // host_process alone.
  EXPECT_EQ(device->descriptor().device_effects, std::vector{model::DeviceEffect::All});
  EXPECT_EQ(device->descriptor().permissions, (std::vector<std::string>{"adb", "device_shell"}));
}

TEST(CustomOutputs, AnExecutorIsOnlyBuiltFromAPublishableDefinition) {
  CustomOperationDefinition definition = valid_definition("");
  // Calls the factory directly because executor_of expects success. The empty script is refused
  // here, before there is anything to run.
  auto executor = new_custom_operation(definition, nullptr, std::nullopt, nullptr);
  ASSERT_FALSE(executor);
  EXPECT_EQ(executor.error(), OperationCallError::failed("能力名称和脚本内容不能为空"));
}

}  // namespace
}  // namespace vessamond::ops::testing
