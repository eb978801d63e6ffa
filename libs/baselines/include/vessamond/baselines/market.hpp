#pragma once

// Which market variant of a baseline a device's market property value selects.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/project_baseline.hpp"

namespace vessamond::baselines {

struct MarketResolutionPreview {
  std::string market_property;
  std::optional<std::string> detected_value;
  std::optional<std::string> matched_variant_id;
  std::optional<std::string> matched_variant_name;
  std::optional<std::string> issue;

  bool operator==(const MarketResolutionPreview&) const = default;
};

// In list order, each once: the variants with a match value equal to `value`, both trimmed of
// white space and compared with ASCII letters folded to lower case.
std::vector<const model::ProjectVariantDefinition*> variants_matching_market_value(
    const std::vector<model::ProjectVariantDefinition>& variants, std::string_view value);

// The preview for a value read from the device: the one matching variant, or an issue
// ("P 为空，请手动选择市场" for an empty value, else "P=V 无法唯一匹配，请手动选择市场").
MarketResolutionPreview market_resolution_preview(const model::ProjectBaselineDefinition& baseline,
                                                  std::string_view detected_value);

VESSAMOND_JSON_DECLARE(MarketResolutionPreview);

}  // namespace vessamond::baselines
