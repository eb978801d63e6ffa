#pragma once

// The transfer commands: the exports into the archive root's exports folder, the import
// preview and the import. The package, its checks and its re-keying are the transfer
// library's (vessamond/transfer).

#include <string>
#include <string_view>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/transfer/package.hpp"

namespace vessamond::desktop {

// Stores the package's script files, then every script still inline, as references
// ("import_scripts" on failure). Stored files stay whatever happens later.
CommandResult<transfer::VessamondTransferPackage> upgrade_transfer_package(transfer::VessamondTransferPackage package,
                                                                           const store::ScriptStore& scripts);

// Into <archive root>/exports/<file name>, replacing a file of that name atomically.
CommandResult<std::string> write_export_file(const AppState& state, std::string_view file_name,
                                             const transfer::VessamondTransferPackage& package);

CommandResult<transfer::ExportResult> export_case(AppState& state, const Uuid& case_id);
CommandResult<transfer::ExportResult> export_scenario(AppState& state, const Uuid& scenario_id);
CommandResult<transfer::ExportResult> export_custom_operation(AppState& state, const Uuid& operation_id);
CommandResult<transfer::ExportResult> export_project_baseline(AppState& state, const Uuid& baseline_id);
CommandResult<transfer::ExportResult> export_workspace(AppState& state);
CommandResult<transfer::ExportResult> export_transfer_selection(AppState& state,
                                                                const transfer::TransferSelection& selection);

CommandResult<transfer::ImportPreview> preview_transfer_import(AppState& state, std::string_view content);

CommandResult<transfer::ImportResult> import_transfer_package(AppState& state, std::string_view content,
                                                              bool confirm_high_risk,
                                                              const model::SfConflictResolutionMap& sf_resolutions,
                                                              const model::SfConflictResolutionMap& rule_resolutions);

}  // namespace vessamond::desktop
