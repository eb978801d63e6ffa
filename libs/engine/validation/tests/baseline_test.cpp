/*
 * Tests how project baselines decide whether a case runs, how one market's data becomes runtime
 * values, and which issues a faulty baseline definition yields. The applicability and missing-id
 * tests start from an already resolved context, while the variant and validation tests start from
 * one sound definition with three markets. Validation rows copy that definition, alter one part
 * and compare the whole issue list, so message text, paths and order are all pinned. Changing the
 * shared definition therefore shifts the expectations of several tests at once.
 */
#include "vessamond/validation/baseline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validation_fixtures.hpp"

namespace vessamond::validation {
namespace {

using namespace testing;
using model::CaseSfCoverage;
using model::SfCheckTarget;
using model::SfState;

// The ids ascend in string order, which matters where a result is expected sorted rather than in
// order of first use.
const std::string kS1 = "SF-000001-000001";
const std::string kS2 = "SF-000001-000002";
const std::string kS3 = "SF-000001-000003";

// Builds a context as if a market had already been resolved. The variant id is a fixed placeholder
// that stays the same whatever states are passed in, so the tests vary only the state map.
model::ResolvedProjectBaselineContext context_with(model::SfStateMap states) {
  model::ResolvedProjectBaselineContext context;
  context.variant_id = "cn";
  context.effective_sf_states = std::move(states);
  return context;
}

// Three outcomes are told apart: an empty optional lets the case run, a conclusion record means
// the case does not apply, and an error means the case cannot be judged at all.
TEST(SfApplicability, Results) {
  // One SF for each of the three states. SF-000009-000009 is left out on purpose, so the rows can
  // ask for an SF that has no state.
  const auto context =
      context_with({{kS1, SfState::Supported}, {kS2, SfState::Unsupported}, {kS3, SfState::NotApplicable}});
  using Result = std::expected<std::optional<model::ConclusionRecord>, model::EngineError>;
  // Not applicable is a successful result that carries a conclusion, not an error. All fields but
  // the status, summary and details stay empty, and since whole records are compared, filling in
  // another one would fail the rows.
  auto not_applicable = [](std::string details) -> Result {
    return model::ConclusionRecord{.status = model::ConclusionStatus::NotApplicable,
                                   .summary = "核例不适用于当前项目 SF 状态",
                                   .details = std::move(details),
                                   .actual = std::nullopt,
                                   .expected = std::nullopt,
                                   .failed_node_id = std::nullopt,
                                   .evidence_ids = {},
                                   .execution_path = {}};
  };
  auto invalid = [](std::string text) -> Result {
    return std::unexpected(model::EngineError::invalid(std::move(text)));
  };
  struct Row {
    std::string rule;
    std::vector<CaseSfCoverage> checks;
    bool with_context;
    Result expected;
  };
  // RuntimeExpected accepts Supported and Unsupported but not NotApplicable, and it is the one
  // target here that passes without a baseline. A missing state outranks a mismatch: with kS1
  // supported, asking for Unsupported alone gives a not-applicable conclusion, but adding
  // SF-000009-000009 turns the result into an error, even though the mismatch comes first in the
  // list.
  const std::vector<Row> rows = {
      {"no checks without a baseline", {}, false, std::nullopt},
      {"no checks with a baseline", {}, true, std::nullopt},
      {"runtime expectations without a baseline", {{kS1, SfCheckTarget::RuntimeExpected}}, false, std::nullopt},
      {"a target without a baseline",
       {{kS1, SfCheckTarget::RuntimeExpected}, {kS1, SfCheckTarget::Unsupported}},
       false,
       invalid("核例声明了 SF 验证目标，但本次运行没有项目基线")},
      {"an SF without a state, after a mismatch",
       {{kS1, SfCheckTarget::Unsupported}, {"SF-000009-000009", SfCheckTarget::RuntimeExpected}},
       true,
       invalid("所选项目缺少 SF，或当前市场尚未配置 SF 状态：SF-000009-000009")},
      {"matching states run",
       {{kS1, SfCheckTarget::Supported},
        {kS1, SfCheckTarget::RuntimeExpected},
        {kS2, SfCheckTarget::Unsupported},
        {kS2, SfCheckTarget::RuntimeExpected}},
       true,
       std::nullopt},
      {"supported closed",
       {{kS1, SfCheckTarget::Unsupported}},
       true,
       not_applicable("SF-000001-000001 在当前项目中为支持，无需执行关闭验证")},
      {"mismatches joined in check order, repeats kept",
       {{kS2, SfCheckTarget::Supported}, {kS3, SfCheckTarget::RuntimeExpected}, {kS2, SfCheckTarget::Supported}},
       true,
       not_applicable("SF-000001-000002 在当前项目中为明确不支持，无需执行支持验证；"
                      "SF-000001-000003 在当前项目中为不适用，无需执行运行时预期验证；"
                      "SF-000001-000002 在当前项目中为明确不支持，无需执行支持验证")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    // The explicit std::optional gives both arms of the conditional a common type; a bare context
    // and std::nullopt have none.
    const auto result = evaluate_sf_applicability(row.checks, row.with_context ? std::optional(context) : std::nullopt);
    EXPECT_EQ(result, row.expected);
    if (!result) {
      // The row holds only the bare text; message() is expected to put the category label in front
      // of it.
      EXPECT_EQ(result.error().message(), "核例无效：" + row.expected.error().text);
    }
  }
}

// The sound starting point: validation expects no issue for it, so whatever an altered copy
// reports comes from the alteration. Features and SF states refer to markets A and B, so a row
// that replaces the variants must keep both ids or it also gets unknown-market issues.
model::ProjectBaselineDefinition baseline_with_markets() {
  model::ProjectBaselineDefinition baseline;
  baseline.name = "项目";
  baseline.market_property = "ro.product.market";
  // Each variant holds an id, a display name and its match values. Ids and match values differ
  // only in case here, which lets a lookup by id be told from a lookup by match value.
  baseline.variants = {{"A", "甲", {"a"}}, {"B", "乙", {"b"}}, {"C", "丙", {"c"}}};
  // f2 is shared, f1 and f3 belong to one market each, and C has no entry, so the resolved feature
  // set has to be a union over the markets.
  baseline.features_by_variant = {{"A", {"f1", "f2"}}, {"B", {"f2", "f3"}}};
  // The key is repeated inside the entry and the two must agree. A has no state for kS2 and C has
  // none at all, which gives the resolving test its gaps.
  baseline.sf_assignments = {
      {kS1, {kS1, {}, {{"A", SfState::Supported}, {"B", SfState::NotApplicable}}}},
      {kS2, {kS2, {}, {{"B", SfState::Unsupported}}}},
  };
  return baseline;
}

TEST(BaselineVariant, ResolvesStatesAndFeatures) {
  const auto baseline = baseline_with_markets();
  auto a = resolve_baseline_variant(baseline, "A");
  ASSERT_TRUE(a);
  // States become strings and a missing state leaves no key, so kS2 is absent for A. Features
  // instead get a boolean for each name known to any market: A lists f1 and f2, so f3, known only
  // from B, is present as false.
  model::ValueContext expected_a;
  expected_a.project_sf_states = {{kS1, RuntimeValue::string("SUPPORTED")}};
  expected_a.project_features = {
      {"f1", RuntimeValue::boolean(true)}, {"f2", RuntimeValue::boolean(true)}, {"f3", RuntimeValue::boolean(false)}};
  EXPECT_EQ(*a, expected_a);

  auto b = resolve_baseline_variant(baseline, "B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->project_sf_states, (model::RuntimeValueMap{{kS1, RuntimeValue::string("NOT_APPLICABLE")},
                                                          {kS2, RuntimeValue::string("UNSUPPORTED")}}));

  // C has no entry in either map and still resolves: no SF states, but all three features as
  // false.
  auto c = resolve_baseline_variant(baseline, "C");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->project_sf_states.empty());
  EXPECT_EQ(c->project_features, (model::RuntimeValueMap{{"f1", RuntimeValue::boolean(false)},
                                                         {"f2", RuntimeValue::boolean(false)},
                                                         {"f3", RuntimeValue::boolean(false)}}));

  // "a" is a match value of A and also its id in lower case. It must be rejected, so the lookup is
  // by exact id only.
  auto unknown = resolve_baseline_variant(baseline, "a");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "核例无效：项目基线不存在市场 a");
}

TEST(BaselineVariant, MissingSfIdsOfAScenario) {
  auto scenario = make_scenario(
      {s_start(),
       call("A", "a", {{kS2, SfCheckTarget::Supported}, {"SF-000009-000009", SfCheckTarget::RuntimeExpected}}),
       call("B", "b",
            {{kS2, SfCheckTarget::Supported}, {kS1, SfCheckTarget::Supported}, {kS3, SfCheckTarget::Supported}})},
      {});
  // The result is sorted and free of repeats. Order of first use would give kS2, SF-000009-000009,
  // kS3; kS2 is asked for by both calls but listed once, and kS1 drops out because it has a state.
  // A RuntimeExpected check needs a state as much as the others.
  EXPECT_EQ(missing_baseline_sf_ids(scenario, context_with({{kS1, SfState::Supported}})),
            (std::vector<std::string>{kS2, kS3, "SF-000009-000009"}));
  EXPECT_TRUE(missing_baseline_sf_ids(scenario, context_with({{kS1, SfState::Supported},
                                                              {kS2, SfState::Supported},
                                                              {kS3, SfState::Supported},
                                                              {"SF-000009-000009", SfState::Supported}}))
                  .empty());
}

TEST(ProjectBaselineValidation, OneRowPerRule) {
  struct Row {
    std::string rule;
    model::ProjectBaselineDefinition baseline;
    ValidationIssues expected;
  };
  // Hands the change a fresh copy by reference, so rows cannot affect one another.
  auto with = [](auto change) {
    auto baseline = baseline_with_markets();
    change(baseline);
    return baseline;
  };
  const std::vector<Row> rows = {
      {"sound", baseline_with_markets(), {}},
      {"blank name and property, no markets",
       model::ProjectBaselineDefinition{},
       {{"name", "项目基线名称不能为空"},
        {"market_property", "市场识别属性不能为空"},
        {"variants", "项目基线至少需要一个市场变体"}}},
      {"three markets share an id: once",
       with([](auto& b) {
         b.variants = {{"A", "甲", {}}, {"A", "乙", {}}, {"B", "丙", {}}, {"A", "丁", {}}};
       }),
       {{"variants", "市场数据存在冲突，请重新添加市场"}}},
      {"ids differing in case are different",
       with([](auto& b) {
         // Ids are compared exactly, unlike names and match values, which ignore ASCII case and
         // surrounding blanks.
         b.variants.push_back({"a", "丁", {}});
       }),
       {}},
      {"blank id and blank name",
       with([](auto& b) {
         // One market breaks two rules and gets both issues. The name is a full-width space, so
         // blank means more than ASCII whitespace.
         b.variants.push_back({" ", "\u3000", {}});
       }),
       {{"variants", "市场数据不完整，请重新添加市场"}, {"variants", "市场名称不能为空"}}},
      {"names differing in ASCII case and blanks",
       with([](auto& b) {
         b.variants = {{"A", "Cn", {}}, {"B", " cN ", {}}};
       }),
       {{"variants", "市场名称不能重复"}}},
      {"a match value claimed again in another case",
       with([](auto& b) {
         // Compared trimmed and without case, but quoted as written: the leading blank of " cn" is
         // why the expected message has two spaces in a row.
         b.variants = {{"A", "甲", {"CN"}}, {"B", "乙", {" cn"}}};
       }),
       {{"variants.B", "市场匹配值  cn 同时属于 甲 和 乙"}}},
      {"a value in three markets: two issues",
       with([](auto& b) {
         // Each clash names the market that claimed the value last, not the first one: C is set
         // against 乙, not 甲. Three claimants thus give two issues.
         b.variants = {{"A", "甲", {"x"}}, {"B", "乙", {"x"}}, {"C", "丙", {"x"}}};
       }),
       {{"variants.B", "市场匹配值 x 同时属于 甲 和 乙"}, {"variants.C", "市场匹配值 x 同时属于 乙 和 丙"}}},
      {"repeats within one market and blank values",
       with([](auto& b) {
         b.variants = {{"A", "甲", {"x", " X ", "", "  "}}, {"B", "乙", {}}};
       }),
       {}},
      {"a blank-named market still claims its values",
       with([](auto& b) {
         b.variants = {{"A", "", {"x"}}, {"B", "乙", {"x"}}};
       }),
       {{"variants", "市场名称不能为空"}, {"variants.B", "市场匹配值 x 同时属于  和 乙"}}},
      {"features of an unknown market, and one blank key per entry",
       with([](auto& b) {
         // Two blank keys in A's entry give one issue, since the rule reports per entry and not
         // per key.
         b.features_by_variant = {{"A", {"", "  ", "f"}}, {"Z", {"g"}}};
       }),
       {{"features_by_variant.A", "项目特性的内部标识不能为空"},
        {"features_by_variant.Z", "项目特性引用了不存在的市场：Z"}}},
      {"an invalid SF key only",
       with([](auto& b) {
         b.sf_assignments = {{"SF-1", {"SF-1", {}, {{"A", SfState::Supported}}}}};
       }),
       {{"sf_assignments.SF-1", "SF ID 格式无效：SF-1"}}},
      {"an SF id that differs from its key",
       with([](auto& b) {
         b.sf_assignments = {{kS1, {kS2, {}, {}}}};
       }),
       {{"sf_assignments." + kS1, "SF SF-000001-000001 的市场状态引用无效"}}},
      {"a state for an unknown market",
       with([](auto& b) {
         // An unknown market and an id that differs from its key share one message, so the text
         // alone does not tell which of the two was broken.
         b.sf_assignments = {{kS1, {kS1, {}, {{"Z", SfState::Supported}}}}};
       }),
       {{"sf_assignments." + kS1, "SF SF-000001-000001 的市场状态引用无效"}}},
      {"without markets every market id is unknown",
       with([](auto& b) {
         // The assignment is replaced by one without states, leaving only the two feature entries
         // to refer to markets that are gone.
         b.variants.clear();
         b.sf_assignments = {{kS1, {kS1, {}, {}}}};
       }),
       {{"variants", "项目基线至少需要一个市场变体"},
        {"features_by_variant.A", "项目特性引用了不存在的市场：A"},
        {"features_by_variant.B", "项目特性引用了不存在的市场：B"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    EXPECT_EQ(validate_project_baseline(row.baseline), row.expected);
  }
}

}  // namespace
}  // namespace vessamond::validation
