#pragma once

// Project features: create, save and delete (refused while referred to).

#include <string>
#include <string_view>

#include "vessamond/desktop/baselines/project_baselines.hpp"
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

}  // namespace vessamond::desktop
