#pragma once

// Transfer packages: one JSON file that moves assets, with the texts of their scripts, from one
// workspace to another. Reading, writing, the exports, validation, the import preview, the
// re-keying of identities and the import itself.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/baselines/spd.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/operation_descriptor.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr std::uint32_t kTransferFormatVersion = 14;

using ScriptFiles = std::map<std::string, std::string, std::less<>>;

struct VessamondTransferPackage {
  std::uint32_t format_version = kTransferFormatVersion;
  std::string exported_at;
  ScriptFiles script_files;
  std::vector<model::CaseAsset> cases;
  std::vector<model::ScenarioAsset> scenarios;
  std::vector<model::ProjectBaselineAsset> project_baselines;
  std::vector<model::ProjectFeatureSpec> project_features;
  std::vector<model::StoredSfDefinition> sf_definitions;
  std::vector<model::CompatibilityRule> compatibility_rules;
  std::vector<model::CustomOperationAsset> custom_operations;

  bool operator==(const VessamondTransferPackage&) const = default;
};

struct ExportResult {
  std::string path;
  bool operator==(const ExportResult&) const = default;
};

struct TransferSelection {
  std::vector<Uuid> cases;
  std::vector<Uuid> scenarios;
  std::vector<Uuid> project_baselines;
  std::vector<std::string> project_features;
  std::vector<std::string> sf_definitions;
  std::vector<Uuid> custom_operations;
};

struct CompatibilityRuleConflict {
  std::string identity_key;
  Uuid existing_rule_id;
  Uuid incoming_rule_id;
  std::string local_reason;
  std::string incoming_reason;
  bool operator==(const CompatibilityRuleConflict&) const = default;
};

struct ImportPreview {
  std::uint32_t cases = 0;
  std::uint32_t scenarios = 0;
  std::uint32_t project_baselines = 0;
  std::uint32_t project_features = 0;
  std::uint32_t sf_definitions = 0;
  std::uint32_t custom_operations = 0;
  std::uint32_t compatibility_rules = 0;
  std::uint32_t published_versions = 0;
  std::vector<std::string> sf_ids;
  std::vector<SfDefinitionConflict> sf_conflicts;
  std::vector<CompatibilityRuleConflict> compatibility_rule_conflicts;
  std::vector<std::string> unresolved_nodes;
  std::vector<std::string> unknown_operations;
  std::vector<std::string> high_risk_nodes;
  bool operator==(const ImportPreview&) const = default;
};

struct ImportResult {
  std::uint32_t cases = 0;
  std::uint32_t scenarios = 0;
  std::uint32_t project_baselines = 0;
  std::uint32_t project_features = 0;
  std::uint32_t sf_definitions = 0;
  std::uint32_t custom_operations = 0;
  std::uint32_t compatibility_rules = 0;
  bool operator==(const ImportResult&) const = default;
};

VESSAMOND_JSON_DECLARE(VessamondTransferPackage);
VESSAMOND_JSON_DECLARE(ExportResult);
VESSAMOND_JSON_DECLARE(TransferSelection);
VESSAMOND_JSON_DECLARE(CompatibilityRuleConflict);
VESSAMOND_JSON_DECLARE(ImportPreview);
VESSAMOND_JSON_DECLARE(ImportResult);

// ---------------------------------------------------------------- format

// Pretty JSON, two spaces per level, no newline at the end.
std::string serialize_transfer_package(const VessamondTransferPackage& package);
json::Value transfer_package_to_value(const VessamondTransferPackage& package);
// Formats 13 and 14; "import_format" for anything else. A format-13 package's script_files is
// dropped.
CommandResult<VessamondTransferPackage> parse_transfer_package(std::string_view content);
// Stores the package's script files, then every script still inline, as references
// ("import_scripts" on failure). Stored files stay whatever happens later.
CommandResult<VessamondTransferPackage> upgrade_transfer_package(VessamondTransferPackage package,
                                                                 const store::ScriptStore& scripts);

// ---------------------------------------------------------------- exports

VessamondTransferPackage build_export_package(std::vector<model::CaseAsset> cases,
                                              std::vector<model::ScenarioAsset> scenarios,
                                              std::vector<model::ProjectBaselineAsset> project_baselines,
                                              std::vector<model::ProjectFeatureSpec> project_features,
                                              std::vector<model::StoredSfDefinition> sf_definitions,
                                              std::vector<model::CustomOperationAsset> custom_operations,
                                              std::vector<model::CompatibilityRule> compatibility_rules);
std::vector<model::CompatibilityRule> select_related_compatibility_rules(std::vector<model::CompatibilityRule> rules,
                                                                         model::TextSet& sf_ids,
                                                                         model::TextSet& feature_keys);
CommandResult<void> collect_export_script_files(VessamondTransferPackage& package, const store::ScriptStore& scripts);
// Into <archive root>/exports/<file name>, replacing a file of that name atomically.
CommandResult<std::string> write_export_file(const AppState& state, std::string_view file_name,
                                             const VessamondTransferPackage& package);

CommandResult<ExportResult> export_case(AppState& state, const Uuid& case_id);
CommandResult<ExportResult> export_scenario(AppState& state, const Uuid& scenario_id);
CommandResult<ExportResult> export_custom_operation(AppState& state, const Uuid& operation_id);
CommandResult<ExportResult> export_project_baseline(AppState& state, const Uuid& baseline_id);
CommandResult<ExportResult> export_workspace(AppState& state);
CommandResult<ExportResult> export_transfer_selection(AppState& state, const TransferSelection& selection);

// ---------------------------------------------------------------- validation, preview, import

// The checks in their fixed order; the first failure is the answer. `builtins` are the
// descriptors of the built-in operations.
CommandResult<ImportPreview> validate_transfer_package(const VessamondTransferPackage& package,
                                                       const std::vector<model::OperationDescriptor>& builtins);
std::vector<model::OperationDescriptor> builtin_operation_descriptors(const AppState& state);

std::vector<SfDefinitionConflict> collect_transfer_sf_conflicts(
    const std::vector<model::StoredSfDefinition>& incoming, const model::StoredSfDefinitionMap& stored);
std::vector<CompatibilityRuleConflict> collect_transfer_rule_conflicts(
    const std::vector<model::CompatibilityRule>& incoming, const std::vector<model::CompatibilityRule>& stored);

CommandResult<ImportPreview> preview_transfer_import(AppState& state, std::string_view content);

// New identities for every asset, feature and rule, with every reference rewritten.
CommandResult<VessamondTransferPackage> import_transfer_contents(VessamondTransferPackage package,
                                                                 bool confirm_high_risk,
                                                                 const std::vector<model::OperationDescriptor>& builtins);

CommandResult<ImportResult> import_transfer_package(AppState& state, std::string_view content, bool confirm_high_risk,
                                                    const model::SfConflictResolutionMap& sf_resolutions,
                                                    const model::SfConflictResolutionMap& rule_resolutions);

}  // namespace vessamond::desktop
