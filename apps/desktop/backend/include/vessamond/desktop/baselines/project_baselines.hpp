#pragma once

// Project baselines: create, read and save drafts with their checks, publication, the
// definition an SPD import changes, the lookup of a published version, and the SPD import
// confirmation. Bodies of the IPC commands; every store failure is "storage", retryable.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// The name and the description trimmed; a blank name is not refused here.
CommandResult<model::ProjectBaselineDefinition> create_project_baseline(const store::WorkspaceStore& store,
                                                                        std::string_view name,
                                                                        std::string_view description);
// "not_found" "项目基线不存在" when no stored baseline has the id.
CommandResult<model::ProjectBaselineAsset> get_project_baseline(const store::WorkspaceStore& store,
                                                                const Uuid& baseline_id);
// The three checks, then the draft; answers the definition as received.
CommandResult<model::ProjectBaselineDefinition> save_project_baseline(
    const store::WorkspaceStore& store, const model::ProjectBaselineDefinition& definition);

// Schema 18, a name and a version that are not blank; else "validation".
CommandResult<void> check_baseline_shape(const model::ProjectBaselineDefinition& definition);
// The first feature key (variants and keys ascending) that is no stored feature: "feature_missing".
CommandResult<void> ensure_baseline_features_exist(const model::ProjectBaselineDefinition& definition,
                                                   const store::WorkspaceStore& store);
// The stored definitions of the keys of `sf_assignments`; the first missing one: "sf_missing".
CommandResult<model::StoredSfDefinitionMap> collect_baseline_sf_definitions(
    const model::ProjectBaselineDefinition& definition, const store::WorkspaceStore& store);

// Neither given: none. Both: the snapshot of that exact pair, or "baseline_version"
// "找不到已发布的项目基线版本". Only one: "baseline_version" "项目基线 ID 和版本必须同时提供".
CommandResult<std::optional<model::PublishedProjectBaselineSnapshot>> load_published_baseline_version(
    const std::optional<Uuid>& baseline_id, const std::optional<std::string>& version,
    const store::WorkspaceStore& store);

// Checks, validates and freezes the definition with its SF definitions and the review of the
// public rules; findings need `acknowledge_compatibility`.
CommandResult<model::PublishedProjectBaselineSnapshot> publish_project_baseline(
    const store::WorkspaceStore& store, const model::ProjectBaselineDefinition& definition,
    bool acknowledge_compatibility);

// What importing the sheet into the baseline would do; writes nothing.
CommandResult<baselines::SpdImportPreview> preview_spd_import(const store::WorkspaceStore& store,
                                                              const Uuid& baseline_id, std::string_view content,
                                                              const std::vector<std::string>& market_columns,
                                                              bool replace);

// Reads, merges and records an SPD sheet whose SHA-256 the preview showed, then writes the SF
// definitions and the baseline draft in one transaction; answers the saved draft.
CommandResult<model::ProjectBaselineDefinition> confirm_spd_import(const store::WorkspaceStore& store,
                                                                   const model::ConfirmSpdImportRequest& request);

}  // namespace vessamond::desktop
