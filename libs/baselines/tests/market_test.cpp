/*
 * Checks how a detected market value is matched against a baseline's variants, including ambiguous
 * and blank values.
 */
#include <gtest/gtest.h>

#include "vessamond/baselines/market.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::baselines {
namespace {

TEST(BaselinesMarket, ResolutionPreview) {
  model::ProjectBaselineDefinition baseline = model::new_project_baseline_definition("P");
  baseline.variants = {
      {"op", "欧洲", {" OP ", "eu"}}, {"in", "印度", {"IN"}}, {"dup", "重复", {"in"}}, {"e", "空", {""}}};
  EXPECT_EQ(
      json::to_json(market_resolution_preview(baseline, " op\n")),
      R"({"market_property":"ro.qz_build.sw_market","detected_value":"op","matched_variant_id":"op","matched_variant_name":"欧洲","issue":null})");
  // With case ignored, "In" fits both variant in and variant dup, so no winner is picked; the
  // message quotes the value as detected.
  EXPECT_EQ(market_resolution_preview(baseline, "In").issue, "ro.qz_build.sw_market=In 无法唯一匹配，请手动选择市场");
  EXPECT_EQ(market_resolution_preview(baseline, " ").matched_variant_id, "e");
  // Dropping the last variant, e, removes the blank entry that " " matched above.
  baseline.variants.pop_back();
  const MarketResolutionPreview empty = market_resolution_preview(baseline, " ");
  EXPECT_EQ(empty.issue, "ro.qz_build.sw_market 为空，请手动选择市场");
  EXPECT_EQ(empty.matched_variant_id, std::nullopt);
}

}  // namespace
}  // namespace vessamond::baselines
