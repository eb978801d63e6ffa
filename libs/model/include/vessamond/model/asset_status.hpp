#pragma once

#include <array>
#include <string_view>

#include "vessamond/json/codec.hpp"

namespace vessamond::model {

// Status shared by case, scenario, custom-operation and baseline assets.
enum class AssetStatus { Draft, Published, Archived };

inline constexpr std::array<std::string_view, 3> kAssetStatusNames = {"draft", "published",
                                                                      "archived"};

constexpr std::string_view asset_status_name(AssetStatus status) {
  return kAssetStatusNames[static_cast<std::size_t>(status)];
}

VESSAMOND_JSON_DECLARE(AssetStatus);

}  // namespace vessamond::model
