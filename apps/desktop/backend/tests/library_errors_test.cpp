// The baselines and transfer errors as the commands answer them: every kind under its code,
// with its display text, never retryable.

#include <gtest/gtest.h>

#include <vector>

#include "vessamond/desktop/commands/command_error.hpp"

namespace vessamond::desktop {
namespace {

using baselines::BaselineError;
using transfer::TransferError;

// Errors are built through the BaselineError factories and compared as whole CommandError values,
// so a change to the code, the text or the retry flag alone fails the row.
TEST(LibraryErrors, BaselineKindsKeepTheirCodesAndTexts) {
  struct Case {
    BaselineError error;
    // Filled by position: code, display text, then the retryable flag.
    CommandError expected;
  };
  // Some factories take the finished text, others only a detail to wrap: sf_conflict given
  // "SF-000001-000002" must answer "必须先处理 SF-000001-000002 的公共定义冲突". spd_content_changed takes no
  // argument and shares the code spd_csv, so only the text tells those two apart.
  const std::vector<Case> cases = {
      {BaselineError::spd_csv("SPD 缺少“特性编码”列"), {"spd_csv", "SPD 缺少“特性编码”列", false}},
      {BaselineError::spd_content_changed(), {"spd_csv", "CSV 内容在预检后发生变化", false}},
      {BaselineError::sf_conflict("SF-000001-000002"),
       {"sf_conflict", "必须先处理 SF-000001-000002 的公共定义冲突", false}},
      {BaselineError::baseline_version("项目基线没有可更新版本"),
       {"baseline_version", "项目基线没有可更新版本", false}},
      {BaselineError::sf_generation("请至少选择一个 SF"), {"sf_generation", "请至少选择一个 SF", false}},
      {BaselineError::sf_generation_draft("d"), {"sf_generation_draft", "d", false}},
      {BaselineError::sf_in_use("核例“A”草稿；项目“P”草稿"),
       {"sf_in_use", "该 SF 仍被引用，不能删除：核例“A”草稿；项目“P”草稿", false}},
      {BaselineError::feature_in_use("兼容性规则“r”"),
       {"feature_in_use", "该项目特性仍被引用，不能删除：兼容性规则“r”", false}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every broken row, each
  // labelled with its expected code.
  for (const Case& c : cases) EXPECT_EQ(command_error_from_baselines(c.error), c.expected) << c.expected.code;
}

TEST(LibraryErrors, TransferKindsKeepTheirCodesAndTexts) {
  struct Case {
    TransferError error;
    CommandError expected;
  };
  // The code can differ from the factory's name: format answers import_format and
  // unknown_operation answers import_operation, while operation keeps its own. sf_conflict repeats
  // the baselines' code and sentence, so both conversions must change together.
  // rule_resolution_required puts its sentence before the rule key it is given.
  const std::vector<Case> cases = {
      {TransferError::format("传输包缺少有效的格式版本"), {"import_format", "传输包缺少有效的格式版本", false}},
      {TransferError::scripts("s"), {"import_scripts", "s", false}},
      {TransferError::dependency("传输包包含重复 SF 定义"), {"import_dependency", "传输包包含重复 SF 定义", false}},
      {TransferError::validation("项目特性名称不能为空"), {"validation", "项目特性名称不能为空", false}},
      {TransferError::operation("检查能力执行失败：x"), {"operation", "检查能力执行失败：x", false}},
      {TransferError::unknown_operation("已发布 Case 引用了未知能力：a@1"),
       {"import_operation", "已发布 Case 引用了未知能力：a@1", false}},
      {TransferError::risk_confirmation_required("导入包包含高风险 Case"),
       {"risk_confirmation_required", "导入包包含高风险 Case", false}},
      {TransferError::sf_conflict("SF-000001-000001"),
       {"sf_conflict", "必须先处理 SF-000001-000001 的公共定义冲突", false}},
      {TransferError::rule_resolution_required("sf_sf:A:B"),
       {"compatibility_rule_resolution_required", "公共规则内容不同，需要选择处理方式：sf_sf:A:B", false}},
      {TransferError::export_dependency("找不到可导出的核例依赖：x"),
       {"export_dependency", "找不到可导出的核例依赖：x", false}},
      {TransferError::export_scripts("e"), {"export_scripts", "e", false}},
      {TransferError::export_selection("请至少选择一项要导出的内容"),
       {"export_selection", "请至少选择一项要导出的内容", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(command_error_from_transfer(c.error), c.expected) << c.expected.code;
}

}  // namespace
}  // namespace vessamond::desktop
