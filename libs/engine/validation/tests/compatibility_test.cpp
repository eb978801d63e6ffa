/*
 * Checks single compatibility rules, then evaluates rule lists into an audit, first for one market
 * and then for the variants of a baseline. Small helpers build rules from plain ids, and the tests
 * share one library of three SFs and one map of two project features. Messages, order and counts
 * are compared exactly, so a change in the sequence of checks or findings fails here even when the
 * same problems are still found.
 */
#include "vessamond/validation/compatibility.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessamond::validation {
namespace {

using model::CompatibilityAudit;
using model::CompatibilityEvaluationStatus;
using model::CompatibilityRelation;
using model::CompatibilityRule;
using model::SfState;

// The default reason is not blank, so a rule built without one can fail on its endpoints alone.
CompatibilityRule rule(CompatibilityRelation relation, std::string reason = "互斥") {
  return CompatibilityRule{.relation = std::move(relation), .reason = std::move(reason)};
}
// Keeps the two ids in the order given and does not sort them, which lets a test build a pair in
// the wrong order.
CompatibilityRelation sfs(std::string left, std::string right) {
  return {model::SfSf{std::move(left), std::move(right)}};
}
CompatibilityRelation sf_feature(std::string sf, std::string key) {
  return {model::SfProjectFeature{std::move(sf), std::move(key)}};
}
CompatibilityRelation features(std::string left, std::string right) {
  return {model::ProjectFeatureProjectFeature{std::move(left), std::move(right)}};
}

// S3, S5, S0 and S9 are left out on purpose: the tests use them as ids that the library does not
// know.
const model::StoredSfDefinitionMap kLibrary = {{"S1", {.sf_id = "S1", .name = "蓝牙"}},
                                               {"S2", {.sf_id = "S2", .name = "NFC"}},
                                               {"S4", {.sf_id = "S4", .name = "红外"}}};
const ProjectFeatureMap kFeatures = {{"F1", {.key = "F1", .name = "双卡"}}, {"F2", {.key = "F2", .name = "快充"}}};

// A rule may break several conditions at once, yet one message comes back. The first row has a
// blank reason, reversed endpoints and unknown ids, and the reason is what gets reported.
TEST(CompatibilityRuleCheck, FirstProblemWins) {
  struct Row {
    CompatibilityRule rule;
    // Holds nullopt when the rule is valid.
    std::optional<std::string> message;
  };
  const std::vector<Row> rows = {
      {rule(sfs("B", "A"), " \u3000"), "兼容性规则必须填写冲突原因"},
      {rule(sfs("S2", "S1")), "兼容性规则端点未按稳定标识规范化"},
      {rule(features("F2", "F1")), "兼容性规则端点未按稳定标识规范化"},
      {rule(sf_feature("Z", "A")), "公共 SF 库中不存在 Z"},
      {rule(sfs("S1", "S1")), "SF 不能与自身冲突"},
      {rule(sfs("S0", "S9")), "公共 SF 库中不存在 S0"},
      {rule(sfs("S1", "S9")), "公共 SF 库中不存在 S9"},
      {rule(sf_feature("S1", "F9")), "项目特性不存在：F9"},
      {rule(features("F1", "F1")), "项目特性不能与自身冲突"},
      {rule(features("F0", "F1")), "项目特性不存在：F0"},
      {rule(sfs("S1", "S2")), std::nullopt},
      {rule(sf_feature("S1", "F1")), std::nullopt},
      {rule(features("F1", "F2")), std::nullopt},
  };
  // Several rows expect the same text, so the relation key is printed to tell which one failed.
  for (const auto& row : rows) {
    EXPECT_EQ(validate_compatibility_rule(row.rule, kLibrary, kFeatures), row.message)
        << model::compatibility_relation_key(row.rule.relation);
  }
}

TEST(CompatibilityEvaluation, FindingsAndAuditStatus) {
  // S2 is unsupported and S3 has no entry at all; neither may produce a finding. S5 has a state
  // but no library entry, which still allows a hit.
  const model::SfStateMap states = {
      {"S1", SfState::Supported}, {"S2", SfState::Unsupported}, {"S4", SfState::Supported}, {"S5", SfState::Supported}};
  // Of these five rules the third, fourth and fifth hit: S1 with S4, S4 with S5, and F1 with F2.
  // The findings keep that order.
  const std::vector<CompatibilityRule> rules = {rule(sfs("S1", "S2")), rule(sfs("S1", "S3")), rule(sfs("S1", "S4")),
                                                rule(sfs("S4", "S5")), rule(features("F1", "F2"))};
  const model::FeatureValueMap values = {{"F1", true}, {"F2", true}};
  const CompatibilityAudit audit = evaluate_compatibility_rules(
      rules, values, states, kLibrary, kFeatures, CompatibilityMarket{"cn", "中国"}, "2026-12-15T00:00:00Z");
  EXPECT_EQ(audit.status, CompatibilityEvaluationStatus::Complete);
  // The audit carries the whole rule list, including the two rules that found nothing.
  EXPECT_EQ(audit.rules, rules);
  // A missing state for one SF, here S3, does not make its rule unevaluated as long as a state map
  // was passed.
  EXPECT_TRUE(audit.unevaluated_rule_categories.empty());
  EXPECT_EQ(audit.unevaluated_reason, std::nullopt);
  EXPECT_EQ(audit.acknowledged_at, std::nullopt);
  // Stops the test on a wrong count, because the lines below index into the findings.
  ASSERT_EQ(audit.findings.size(), 3u);
  EXPECT_EQ(audit.findings[0], (model::CompatibilityFinding{rules[2], "cn", "中国", "S1", "蓝牙", "支持", "S4", "红外",
                                                            "支持", "2026-12-15T00:00:00Z"}));
  // An SF the library lacks is named by its id.
  EXPECT_EQ(audit.findings[1].right_name, "S5");
  // A feature side uses its own wording for the state, different from the one on an SF side.
  EXPECT_EQ(audit.findings[2].left_state, "具备");
  EXPECT_EQ(audit.findings[2].right_name, "快充");

  // With SF states, empty feature values still make a complete audit.
  EXPECT_EQ(evaluate_compatibility_rules(rules, {}, states, kLibrary, kFeatures, std::nullopt, "t").status,
            CompatibilityEvaluationStatus::Complete);
}

// Passing no state map differs from a map that lacks an entry: the SF rules are then skipped and
// their categories named in the audit, while rules between two features are still evaluated.
TEST(CompatibilityEvaluation, WithoutSfStates) {
  const std::string reason = "本次没有可用的项目 SF 支持状态，涉及 SF 的公共兼容性规则未评估";
  const model::FeatureValueMap values = {{"F1", true}, {"F2", true}};
  struct Row {
    std::vector<CompatibilityRule> rules;
    model::FeatureValueMap values;
    CompatibilityEvaluationStatus status;
    // Each category appears once and in a fixed order: the second row lists its SF-to-feature rule
    // first and has two SF pairs, yet expects sf_sf, then sf_project_feature.
    std::vector<std::string> categories;
    std::optional<std::string> reason;
    std::size_t findings;
  };
  // With feature values present, skipped SF rules give Partial and a list of feature rules alone
  // gives Complete, even if F2 is false and nothing hits. With neither states nor values the
  // result is NotApplicable, and a reason is set just when an SF rule was skipped.
  const std::vector<Row> rows = {
      {{rule(features("F1", "F2")), rule(sfs("S1", "S4"))},
       values,
       CompatibilityEvaluationStatus::Partial,
       {"sf_sf"},
       reason,
       1},
      {{rule(sf_feature("S1", "F1")), rule(sfs("S1", "S4")), rule(sfs("S1", "S2"))},
       values,
       CompatibilityEvaluationStatus::Partial,
       {"sf_sf", "sf_project_feature"},
       reason,
       0},
      {{rule(features("F1", "F2"))}, values, CompatibilityEvaluationStatus::Complete, {}, std::nullopt, 1},
      {{rule(sfs("S1", "S4"))}, {}, CompatibilityEvaluationStatus::NotApplicable, {"sf_sf"}, reason, 0},
      {{rule(features("F1", "F2"))}, {}, CompatibilityEvaluationStatus::NotApplicable, {}, std::nullopt, 0},
      {{rule(features("F1", "F2"))},
       {{"F1", true}, {"F2", false}},
       CompatibilityEvaluationStatus::Complete,
       {},
       std::nullopt,
       0},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto audit =
        evaluate_compatibility_rules(row.rules, row.values, std::nullopt, kLibrary, kFeatures, std::nullopt, "t");
    EXPECT_EQ(audit.status, row.status) << i;
    EXPECT_EQ(audit.unevaluated_rule_categories, row.categories) << i;
    EXPECT_EQ(audit.unevaluated_reason, row.reason) << i;
    ASSERT_EQ(audit.findings.size(), row.findings) << i;
    for (const auto& finding : audit.findings) {
      // No market was passed, so a finding must leave both variant fields empty instead of filling
      // in blank strings.
      EXPECT_EQ(finding.variant_id, std::nullopt);
      EXPECT_EQ(finding.variant_name, std::nullopt);
    }
  }
}

TEST(CompatibilityEvaluation, EveryMarketOfABaseline) {
  model::ProjectBaselineDefinition baseline;
  baseline.variants = {{"A", "甲", {}}, {"B", "乙", {}}, {"C", "丙", {}}};
  // C has no entry here and none under S2 below, so the evaluation has to cope with a variant that
  // is missing from these maps.
  baseline.features_by_variant = {{"A", {"F1"}}, {"B", {"F1"}}};
  baseline.sf_assignments = {
      {"S1", {"S1", {}, {{"A", SfState::Supported}, {"B", SfState::Supported}, {"C", SfState::Supported}}}},
      {"S2", {"S2", {}, {{"A", SfState::Supported}, {"B", SfState::Supported}}}}};
  const std::vector<CompatibilityRule> rules = {rule(sfs("S1", "S2")), rule(sf_feature("S1", "F1"))};
  const auto findings = evaluate_baseline_compatibility(baseline, rules, kLibrary, kFeatures, "t");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& finding : findings) {
    // Findings of a baseline must name their variant, since both optionals are dereferenced
    // unchecked. The list keeps duplicates and order: all hits of A come before those of B, and
    // within a variant they follow the rules.
    seen.emplace_back(*finding.variant_id + "/" + *finding.variant_name,
                      model::compatibility_relation_key(finding.rule.relation));
  }
  // Market C has no features and no S2 state: nothing hits there.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"A/甲", "sf_sf:S1:S2"},
                                                                    {"A/甲", "sf_feature:S1:F1"},
                                                                    {"B/乙", "sf_sf:S1:S2"},
                                                                    {"B/乙", "sf_feature:S1:F1"}}));
}

}  // namespace
}  // namespace vessamond::validation
