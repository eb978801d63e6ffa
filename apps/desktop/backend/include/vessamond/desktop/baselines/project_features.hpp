#pragma once

// Project features: create, save and delete (refused while referred to), and the two walks
// over feature references in the JSON form of a definition.

#include <map>
#include <string>
#include <string_view>

#include "vessamond/desktop/baselines/project_baselines.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// "feature_" + 32 hex digits; "validation" "项目特性名称不能为空" for a blank name.
CommandResult<model::ProjectFeatureSpec> create_project_feature(const store::WorkspaceStore& store,
                                                                std::string_view name);
// Keeps the stored created_at; "not_found" "项目特性不存在" for a key that is not stored.
CommandResult<model::ProjectFeatureSpec> save_project_feature(const store::WorkspaceStore& store,
                                                              model::ProjectFeatureSpec definition);
// "feature_in_use" with the referrers while anything refers to the key.
CommandResult<void> delete_project_feature(const store::WorkspaceStore& store, std::string_view key);

// Whether the compact JSON text holds the member "key":"<feature key>" (unescaped).
bool find_feature_key_references(std::string_view json_text, std::string_view feature_key);

// Rewrites the "key" of every object whose "source" is "project_feature" through `key_map`;
// "import_dependency" for a reference without a string key or with an unmapped one. On a
// failure the value may be partly rewritten.
CommandResult<void> remap_feature_references(json::Value& value,
                                             const std::map<std::string, std::string, std::less<>>& key_map);

}  // namespace vessamond::desktop
