/*
 * Reads and writes AssetStatus as one of the kAssetStatusNames strings, matched by enumerator
 * position.
 */
#include "vessamond/model/asset_status.hpp"

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

constexpr auto json_descriptor(json::tag<AssetStatus>) { return json::unit_enum<AssetStatus>(kAssetStatusNames); }

VESSAMOND_JSON_DEFINE(AssetStatus);

}  // namespace vessamond::model
