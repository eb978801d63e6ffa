#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::model {

// Status shared by case, scenario, custom-operation and baseline assets.
enum class AssetStatus { Draft, Published, Archived };

inline constexpr std::array<std::string_view, 3> kAssetStatusNames = {"draft", "published", "archived"};

constexpr std::string_view asset_status_name(AssetStatus status) {
  return kAssetStatusNames[static_cast<std::size_t>(status)];
}

VESSAMOND_JSON_DECLARE(AssetStatus);

// A stored asset whose versions carry text labels (cases, scenarios): one editable draft and
// the immutable published snapshots. Its JSON codec comes from versioned_asset_descriptor.
template <class Definition, class Snapshot>
struct VersionedAsset {
  Uuid id;
  std::string name;
  std::string description;
  AssetStatus status = AssetStatus::Draft;
  std::optional<std::string> latest_version;
  std::optional<Definition> draft;
  std::vector<Snapshot> versions;
  std::string created_at;
  std::string updated_at;

  bool operator==(const VersionedAsset&) const = default;
};

}  // namespace vessamond::model
