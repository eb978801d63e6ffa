/*
 * Maps a market value read from a device to a baseline variant. The matcher gathers the
 * candidates, and the preview accepts them only when there is exactly one, so zero and several
 * matches both end in an issue asking for a manual choice.
 */
#include "vessamond/baselines/market.hpp"

#include <algorithm>

#include "vessamond/base/text.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::baselines {

namespace json = vessamond::json;

std::vector<const model::ProjectVariantDefinition*> variants_matching_market_value(
    const std::vector<model::ProjectVariantDefinition>& variants, std::string_view value) {
  const std::string_view wanted = trim_white_space(value);
  std::vector<const model::ProjectVariantDefinition*> matching;
  for (const model::ProjectVariantDefinition& variant : variants) {
    // any_of yields one answer per variant, so a variant listing both "CN" and "cn" is still added
    // once and cannot look ambiguous by itself.
    const bool matches = std::ranges::any_of(variant.match_values, [&](const std::string& candidate) {
      return equals_ignore_ascii_case(trim_white_space(candidate), wanted);
    });
    // The pointer refers into the caller's vector, so the result must not outlive or survive a
    // change to `variants`.
    if (matches) matching.push_back(&variant);
  }
  return matching;
}

MarketResolutionPreview market_resolution_preview(const model::ProjectBaselineDefinition& baseline,
                                                  std::string_view detected_value) {
  const std::string value(trim_white_space(detected_value));
  MarketResolutionPreview preview{baseline.market_property, value, std::nullopt, std::nullopt, std::nullopt};
  const auto matching = variants_matching_market_value(baseline.variants, value);
  // The match count is tested before emptiness, so an empty value still resolves when exactly one
  // variant lists a blank match value.
  if (matching.size() == 1) {
    preview.matched_variant_id = matching.front()->id;
    preview.matched_variant_name = matching.front()->name;
  } else if (value.empty()) {
    preview.issue = baseline.market_property + " 为空，请手动选择市场";
  } else {
    preview.issue = baseline.market_property + "=" + value + " 无法唯一匹配，请手动选择市场";
  }
  return preview;
}

auto json_descriptor(json::tag<MarketResolutionPreview>) {
  using M = MarketResolutionPreview;
  return json::record<M>("MarketResolutionPreview", json::required("market_property", &M::market_property),
                         json::optional("detected_value", &M::detected_value),
                         json::optional("matched_variant_id", &M::matched_variant_id),
                         json::optional("matched_variant_name", &M::matched_variant_name),
                         json::optional("issue", &M::issue));
}
VESSAMOND_JSON_DEFINE(MarketResolutionPreview);

}  // namespace vessamond::baselines
