#pragma once

// The public SF library: editing and removing entries, and its own SPD import.

#include <string>
#include <string_view>
#include <vector>

#include "vessamond/baselines/spd.hpp"
#include "vessamond/desktop/baselines/project_baselines.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// Updates an existing entry: keeps its created_at, stamps updated_at and stores schema 2.
CommandResult<model::StoredSfDefinition> save_sf_definition(const store::WorkspaceStore& store,
                                                            model::StoredSfDefinition definition);
// Refused with "sf_in_use" and every referrer while a case, published scenario version,
// baseline or rule refers to the SF; an unknown id is no error.
CommandResult<void> delete_sf_definition(const store::WorkspaceStore& store, std::string_view sf_id);

CommandResult<baselines::SpdImportPreview> preview_sf_catalog_spd_import(const store::WorkspaceStore& store,
                                                                         std::string_view content);
// The definitions written, in row order.
CommandResult<std::vector<model::StoredSfDefinition>> confirm_sf_catalog_spd_import(
    const store::WorkspaceStore& store, const model::ConfirmSfCatalogSpdImportRequest& request);

}  // namespace vessamond::desktop
