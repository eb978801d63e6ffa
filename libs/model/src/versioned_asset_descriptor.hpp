/*
 * Builds the JSON record descriptor for any asset type that has the members used here, so the
 * asset families share the same keys in the same order. The caller supplies the record's name;
 * latest_version and draft are the only optional keys.
 */
#pragma once

// Descriptor of a VersionedAsset, for the .cpp of each asset family.

#include <string_view>

#include "vessamond/json/descriptor.hpp"
#include "vessamond/model/asset_status.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::model {

template <class A>
auto versioned_asset_descriptor(std::string_view name) {
  return json::record<A>(name, json::required("id", &A::id), json::required("name", &A::name),
                         json::required("description", &A::description), json::required("status", &A::status),
                         json::optional("latest_version", &A::latest_version), json::optional("draft", &A::draft),
                         json::required("versions", &A::versions), json::required("created_at", &A::created_at),
                         json::required("updated_at", &A::updated_at));
}

}  // namespace vessamond::model
