#pragma once

// Transfer packages: one JSON file that moves assets, with the texts of their scripts, from one
// workspace to another. The records of the package and of the transfer commands, and reading
// and writing the package.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/transfer/error.hpp"

namespace vessamond::transfer {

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
  std::vector<baselines::SfDefinitionConflict> sf_conflicts;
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

// Pretty JSON, two spaces per level, no newline at the end.
std::string serialize_transfer_package(const VessamondTransferPackage& package);
json::Value transfer_package_to_value(const VessamondTransferPackage& package);
// Formats 13 and 14; Format for anything else. A format-13 package's script_files is dropped.
TransferResult<VessamondTransferPackage> parse_transfer_package(std::string_view content);

// Scripts when a script reference of the cases, scenarios or custom operations of the
// package's value is malformed (a package is outside input, and a reference names a file).
TransferResult<void> check_package_script_references(const json::Value& package_value);
// The package from its value after its scripts were moved into the store; Scripts when it
// does not read back.
TransferResult<VessamondTransferPackage> read_upgraded_package(json::Value&& package_value);

}  // namespace vessamond::transfer
