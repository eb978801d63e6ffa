/*
 * Binds the export and import functions to their command names, each with its result type and the
 * names of the arguments a request carries. The lambdas only reorder: they receive the decoded
 * arguments first and the app state last, while the functions take the state first. Exports of a
 * single asset are registered as sync commands; the workspace and selection exports, the preview
 * and the import are registered as worker commands.
 */
#include "vessamond/desktop/transfer/commands.hpp"

#include "vessamond/base/try.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/desktop/transfer/transfer.hpp"

namespace vessamond::desktop {

// The argument descriptors after a lambda stand in the same order as its parameters, so the two
// must be changed together.
void add_transfer_commands(CommandTable& table) {
  add_sync_command<transfer::ExportResult>(
      table, "export_case", [](const Uuid& id, AppState& state) { return export_case(state, id); }, arg<Uuid>("caseId"),
      app_state);
  add_sync_command<transfer::ExportResult>(
      table, "export_scenario", [](const Uuid& id, AppState& state) { return export_scenario(state, id); },
      arg<Uuid>("scenarioId"), app_state);
  add_sync_command<transfer::ExportResult>(
      table, "export_custom_operation",
      [](const Uuid& id, AppState& state) { return export_custom_operation(state, id); }, arg<Uuid>("operationId"),
      app_state);
  add_sync_command<transfer::ExportResult>(
      table, "export_project_baseline",
      [](const Uuid& id, AppState& state) { return export_project_baseline(state, id); }, arg<Uuid>("baselineId"),
      app_state);
  add_worker_command<transfer::ExportResult>(
      table, "export_workspace", [](AppState& state) { return export_workspace(state); }, app_state);
  add_worker_command<transfer::ExportResult>(
      table, "export_transfer_selection",
      [](const transfer::TransferSelection& selection, AppState& state) {
        return export_transfer_selection(state, selection);
      },
      arg<transfer::TransferSelection>("selection"), app_state);
  add_worker_command<transfer::ImportPreview>(
      table, "preview_transfer_import",
      [](const std::string& content, AppState& state) { return preview_transfer_import(state, content); },
      arg<std::string>("content"), app_state);
  add_worker_command<transfer::ImportResult>(
      table, "import_transfer_package",
      [](const std::string& content, bool confirm, const model::SfConflictResolutionMap& sf_resolutions,
         const std::optional<model::SfConflictResolutionMap>& rule_resolutions, AppState& state) {
        // compatibilityRuleResolutions may be absent and then becomes an empty map, so the import
        // handles one form only. sfConflictResolutions has no such fallback.
        return import_transfer_package(state, content, confirm, sf_resolutions,
                                       rule_resolutions.value_or(model::SfConflictResolutionMap{}));
      },
      arg<std::string>("content"), arg<bool>("confirmHighRisk"),
      arg<model::SfConflictResolutionMap>("sfConflictResolutions"),
      optional_arg<model::SfConflictResolutionMap>("compatibilityRuleResolutions"), app_state);
}

}  // namespace vessamond::desktop
