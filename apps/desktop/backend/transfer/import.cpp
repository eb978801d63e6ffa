#include <utility>

#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/desktop/operations/externalize.hpp"
#include "vessamond/desktop/transfer/transfer.hpp"
#include "vessamond/store/transfer_import.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/transfer/import.hpp"
#include "vessamond/transfer/validation.hpp"

namespace vessamond::desktop {

namespace {

using transfer::ImportPreview;
using transfer::ImportResult;
using transfer::VessamondTransferPackage;

// Unpacked in place: g++ 12 at -O2 misreads a large answer moved through the generic conversion.
template <class T>
CommandResult<T> converted(transfer::TransferResult<T>&& outcome) {
  if (!outcome) return std::unexpected(command_error_from_transfer(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return CommandResult<T>(std::in_place, std::move(*outcome));
  }
}

std::uint32_t count(const auto& list) { return static_cast<std::uint32_t>(list.size()); }

// The SF library as the bootstrap reads it: a row that cannot be read is left out (the page
// names it since its load), and a package SF of the same id takes its place.
CommandResult<std::vector<model::StoredSfDefinition>> readable_sf_definitions(const store::WorkspaceStore& store) {
  return std::move(VESSAMOND_TRY(read_sf_library(store)).definitions);
}

// The stored rules without their damaged rows; a package rule between the two ends of a
// damaged row is refused, since its conflict cannot be judged.
CommandResult<std::vector<model::CompatibilityRule>> rules_beside(const store::WorkspaceStore& store,
                                                                  const VessamondTransferPackage& package) {
  ReadableRules stored = VESSAMOND_TRY(read_compatibility_rules(store));
  for (const auto& rule : package.compatibility_rules) {
    VESSAMOND_CHECK(check_relation_readable(stored, model::compatibility_relation_key(rule.relation)));
  }
  return std::move(stored.rules);
}

}  // namespace

CommandResult<VessamondTransferPackage> upgrade_transfer_package(VessamondTransferPackage package,
                                                                 const store::ScriptStore& scripts) {
  if (auto stored = store::import_script_assets(scripts, package.script_files); !stored) {
    return std::unexpected(script_error_to_import_command_error(stored.error()));
  }
  json::Value value = transfer::transfer_package_to_value(package);
  VESSAMOND_CHECK(converted(transfer::check_package_script_references(value)));
  VESSAMOND_CHECK(externalize_scripts_in_json(value, scripts));
  return converted(transfer::read_upgraded_package(std::move(value)));
}

CommandResult<ImportPreview> preview_transfer_import(AppState& state, std::string_view content) {
  auto package = VESSAMOND_TRY(converted(transfer::parse_transfer_package(content)));
  auto preview = VESSAMOND_TRY(converted(transfer::validate_transfer_package(package)));
  auto stored_sfs = VESSAMOND_TRY(readable_sf_definitions(state.store));
  preview.sf_conflicts = transfer::collect_transfer_sf_conflicts(
      package.sf_definitions, baselines::index_sf_definitions(std::move(stored_sfs)));
  auto stored_rules = VESSAMOND_TRY(rules_beside(state.store, package));
  preview.compatibility_rule_conflicts =
      transfer::collect_transfer_rule_conflicts(package.compatibility_rules, stored_rules);
  return preview;
}

namespace {

// One import against the workspace facts as they stand at `bond`.
CommandResult<ImportResult> import_at(AppState& state, std::string_view content, bool confirm_high_risk,
                                      const model::SfConflictResolutionMap& sf_resolutions,
                                      const model::SfConflictResolutionMap& rule_resolutions, FactsBond& bond) {
  auto package = VESSAMOND_TRY(converted(transfer::parse_transfer_package(content)));
  package = VESSAMOND_TRY(upgrade_transfer_package(std::move(package), state.scripts));
  const auto preview = VESSAMOND_TRY(converted(transfer::validate_transfer_package(package)));
  VESSAMOND_CHECK(converted(transfer::check_high_risk_confirmed(preview, confirm_high_risk)));

  const auto stored_sfs = baselines::index_sf_definitions(VESSAMOND_TRY(readable_sf_definitions(state.store)));
  VESSAMOND_CHECK(converted(transfer::settle_sf_definitions(package, stored_sfs, sf_resolutions, now_rfc3339())));
  const auto stored_rules = VESSAMOND_TRY(rules_beside(state.store, package));
  VESSAMOND_CHECK(converted(transfer::settle_compatibility_rules(package, stored_rules, rule_resolutions)));
  package = VESSAMOND_TRY(converted(transfer::import_transfer_contents(std::move(package), confirm_high_risk)));
  transfer::merge_stored_compatibility_rules(package, stored_rules, rule_resolutions);

  VESSAMOND_CHECK(bond.written(store::import_transfer_rows(state.store, package, now_rfc3339(), bond.expected())));
  return ImportResult{.cases = count(package.cases),
                      .scenarios = count(package.scenarios),
                      .project_baselines = count(package.project_baselines),
                      .project_features = count(package.project_features),
                      .sf_definitions = count(package.sf_definitions),
                      .custom_operations = count(package.custom_operations),
                      .compatibility_rules = count(package.compatibility_rules)};
}

}  // namespace

CommandResult<ImportResult> import_transfer_package(AppState& state, std::string_view content, bool confirm_high_risk,
                                                    const model::SfConflictResolutionMap& sf_resolutions,
                                                    const model::SfConflictResolutionMap& rule_resolutions) {
  // The import may run beside other commands: one that changes the SF library, the features
  // or the rules while the package is prepared sends it round again.
  return at_current_facts(state.store, [&](FactsBond& bond) {
    return import_at(state, content, confirm_high_risk, sf_resolutions, rule_resolutions, bond);
  });
}

}  // namespace vessamond::desktop
