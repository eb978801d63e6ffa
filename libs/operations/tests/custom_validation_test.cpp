// The ordered rules of custom-operation validation in draft and publish mode.

#include <functional>

#include <gtest/gtest.h>

#include "custom_fixtures.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::ops::testing {
namespace {

using Mutation = std::function<void(CustomOperationDefinition&)>;

// One mutation applied to a valid definition, with the rule message expected from each validation
// mode. The messages are the bare rule texts, without the prefix that message() puts in front.
struct RuleCase {
  std::string what;
  Mutation mutate;
  std::string draft;    // "" passes
  std::string publish;  // "" passes
};

// insert_or_assign lets a case replace an output that the valid definition may already have under
// the same key, where emplace would keep the old one and leave the case without effect.
void add_output(CustomOperationDefinition& d, std::string name, CustomOperationOutputSource source) {
  d.outputs.insert_or_assign(std::move(name), output_of(std::move(source)));
}

// Folds success into "" so that both modes can be compared with the table's strings directly. The
// kind is checked here as a non-fatal expectation, so a wrong kind fails the case while the text
// is still returned and compared.
std::string outcome_text(const std::expected<void, OperationCallError>& outcome) {
  if (outcome) return "";
  EXPECT_EQ(outcome.error().kind, OperationCallErrorKind::Failed);
  return outcome.error().text;
}

// Blank scripts, bad JSON paths and bad regular expressions are refused only at publication, so
// those rows have an empty draft text. A blank name is refused in both modes, but publication
// words it together with the script.
TEST(CustomValidation, EachRuleInOrderWithItsMessage) {
  // One byte over the longest accepted key; the 64-byte key further down passes.
  const std::string long_key(65, 'k');
  const std::vector<RuleCase> cases = {
      {"valid", [](auto&) {}, "", ""},
      {"rule 1 before everything",
       [](auto& d) {
         // Three fields are broken at once. Version 0 and a blank name have messages of their own,
         // so getting the format message shows that the schema version is looked at first.
         d.schema_version = 17;
         d.name = "";
         d.version = 0;
       },
       "自定义检查能力必须使用当前数据格式", "自定义检查能力必须使用当前数据格式"},
      {"rule 2 blank name", [](auto& d) { d.name = " \t\u3000"; }, "能力名称不能为空", "能力名称和脚本内容不能为空"},
      {"rule 3 blank script only at publication", [](auto& d) { d.script = " \n"; }, "", "能力名称和脚本内容不能为空"},
      {"rule 3 before rule 4",
       [](auto& d) {
         // The same definition stops at different rules: a draft skips the blank script and
         // reaches the version, while publication stops at the script.
         d.script = "";
         d.version = 0;
       },
       "自定义能力标识或版本无效", "能力名称和脚本内容不能为空"},
      {"rule 4 version 0", [](auto& d) { d.version = 0; }, "自定义能力标识或版本无效", "自定义能力标识或版本无效"},
      {"rule 4 hyphenated id", [](auto& d) { d.operation_id = "custom." + d.id.to_string(); },
       "自定义能力标识或版本无效", "自定义能力标识或版本无效"},
      {"rule 4 upper-case digits",
       [](auto& d) { d.operation_id = "custom." + ascii_uppercase(d.id.to_simple_string()); },
       "自定义能力标识或版本无效", "自定义能力标识或版本无效"},
      {"rule 5 999", [](auto& d) { d.default_timeout_ms = 999; }, "默认超时必须在 1 秒到 10 分钟之间",
       "默认超时必须在 1 秒到 10 分钟之间"},
      {"rule 5 600001", [](auto& d) { d.default_timeout_ms = 600001; }, "默认超时必须在 1 秒到 10 分钟之间",
       "默认超时必须在 1 秒到 10 分钟之间"},
      {"rule 5 bounds pass", [](auto& d) { d.default_timeout_ms = 1000; }, "", ""},
      {"rule 6 inputs before outputs",
       [](auto& d) {
         // `1a` starts with a digit and `b-c` holds a hyphen, so both keys are invalid; the
         // message naming the input gives the order.
         d.inputs.emplace("1a", value_schema(ValueType::Any));
         add_output(d, "b-c", CustomOperationOutputSource::Stdout{});
       },
       "字段标识无效：1a", "字段标识无效：1a"},
      {"rule 6 first output key in byte order",
       [](auto& d) {
         // `z z` is added first but `a.b` is reported, so the order of insertion plays no part.
         add_output(d, "z z", CustomOperationOutputSource::Stdout{});
         add_output(d, "a.b", CustomOperationOutputSource::Stdout{});
       },
       "字段标识无效：a.b", "字段标识无效：a.b"},
      {"rule 6 65 bytes", [long_key](auto& d) { d.inputs.emplace(long_key, value_schema(ValueType::Any)); },
       "字段标识无效：" + long_key, "字段标识无效：" + long_key},
      {"rule 6 non-ASCII letter", [](auto& d) { d.inputs.emplace("é", value_schema(ValueType::Any)); },
       "字段标识无效：é", "字段标识无效：é"},
      {"rule 6 passes _ and 64 bytes and an input named stdout",
       [](auto& d) {
         // `stdout` is reserved for outputs only; as an input key it has to meet just the rules on
         // spelling and length.
         d.inputs.emplace("_", value_schema(ValueType::Any));
         d.inputs.emplace(std::string(64, 'k'), value_schema(ValueType::Any));
         d.inputs.emplace("stdout", value_schema(ValueType::Any));
       },
       "", ""},
      {"rule 7 stdout named before exitCode",
       [](auto& d) {
         // By key order `exitCode` would come first, and it is also inserted first. The message
         // still names `stdout`, so reserved names are tested in an order of their own.
         add_output(d, "exitCode", CustomOperationOutputSource::ExitCode{});
         add_output(d, "stdout", CustomOperationOutputSource::Stdout{});
       },
       "输出字段 stdout 由系统保留", "输出字段 stdout 由系统保留"},
      {"rule 7 ExitCode is not reserved",
       [](auto& d) { add_output(d, "ExitCode", CustomOperationOutputSource::ExitCode{}); }, "", ""},
      {"rule 8 empty piece of a JSON path", [](auto& d) { add_output(d, "v", json_source("a..b")); }, "",
       "输出 v 的 JSON 路径无效"},
      {"rule 8 empty JSON path", [](auto& d) { add_output(d, "v", json_source("")); }, "", "输出 v 的 JSON 路径无效"},
      {"rule 8 trailing dot", [](auto& d) { add_output(d, "v", json_source("a.")); }, "", "输出 v 的 JSON 路径无效"},
      {"rule 8 good paths",
       [](auto& d) {
         // A path of two spaces passes because pieces are not trimmed: a piece is refused when it
         // has no characters at all.
         add_output(d, "v", json_source("a.b"));
         add_output(d, "w", json_source("  "));
       },
       "", ""},
      {"rule 8 unbalanced parenthesis", [](auto& d) { add_output(d, "v", regex_source("(ab", 0)); }, "",
       "输出 v 的正则表达式无效：missing ): (ab"},
      {"rule 8 look-behind refused", [](auto& d) { add_output(d, "v", regex_source("(?<=a)b", 0)); }, "",
       "输出 v 的正则表达式无效：invalid perl operator: (?<"},
      {"rule 8 back-reference refused", [](auto& d) { add_output(d, "v", regex_source("(a)\\1", 0)); }, "",
       "输出 v 的正则表达式无效：invalid escape sequence: \\1"},
      {"rule 8 group beyond the pattern's", [](auto& d) { add_output(d, "v", regex_source("v=(\\d+)", 2)); }, "",
       "输出 v 的正则分组不存在"},
      {"rule 8 existing groups, named too",
       [](auto& d) {
         // Both spellings of a named group count as numbered groups, so the second pattern has
         // groups 1 and 2 and asking for 2 is valid.
         add_output(d, "v", regex_source("v=(\\d+)", 1));
         add_output(d, "w", regex_source("(?<major>\\d+)\\.(?P<minor>\\d+)", 2));
       },
       "", ""},
      {"rule 8 first output in byte order decides",
       [](auto& d) {
         // The two outputs break different checks, a path and a pattern. `a` wins although it was
         // added second, so outputs are validated key by key and not one source kind after the
         // other.
         add_output(d, "b", json_source(".x"));
         add_output(d, "a", regex_source("(", 0));
       },
       "", "输出 a 的正则表达式无效：missing ): ("},
  };
  for (const RuleCase& c : cases) {
    // A fresh definition for each row keeps mutations from piling up. Both modes then see the same
    // mutated definition.
    CustomOperationDefinition definition = valid_definition();
    c.mutate(definition);
    EXPECT_EQ(outcome_text(validate_custom_operation_draft(definition)), c.draft) << c.what;
    EXPECT_EQ(outcome_text(validate_custom_operation_for_publish(definition)), c.publish) << c.what;
  }
}

// The table above compares the error's text field; this test pins the full message, where a
// general prefix stands before the rule text.
TEST(CustomValidation, CommandErrorShowsTheRuleMessageInsideTheCallErrorText) {
  CustomOperationDefinition definition = valid_definition();
  definition.name = "";
  EXPECT_EQ(validate_custom_operation_draft(definition).error().message(), "检查能力执行失败：能力名称不能为空");
}

}  // namespace
}  // namespace vessamond::ops::testing
