#pragma once

// What an export puts into a package: the chosen assets, the cases their scenarios call, and
// the SF definitions, project features, rules and custom operations they refer to.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/transfer/error.hpp"
#include "vessamond/transfer/package.hpp"

namespace vessamond::transfer {

// The workspace's libraries an export picks from.
struct WorkspaceLibraries {
  std::vector<model::ProjectFeatureSpec> features;
  std::vector<model::StoredSfDefinition> sf_definitions;
  std::vector<model::CustomOperationAsset> custom_operations;
  std::vector<model::CompatibilityRule> rules;
};

// The assets as given, the rules that name one of their SFs or features, and the features and
// SFs they (and those rules) refer to; exported now.
VessamondTransferPackage build_export_package(std::vector<model::CaseAsset> cases,
                                              std::vector<model::ScenarioAsset> scenarios,
                                              std::vector<model::ProjectBaselineAsset> project_baselines,
                                              std::vector<model::ProjectFeatureSpec> project_features,
                                              std::vector<model::StoredSfDefinition> sf_definitions,
                                              std::vector<model::CustomOperationAsset> custom_operations,
                                              std::vector<model::CompatibilityRule> compatibility_rules);
// The rules that name one of `sf_ids` or `feature_keys`; both sets then gain what those rules
// name.
std::vector<model::CompatibilityRule> select_related_compatibility_rules(std::vector<model::CompatibilityRule> rules,
                                                                         model::TextSet& sf_ids,
                                                                         model::TextSet& feature_keys);
// The texts of every script the cases, scenarios and custom operations refer to, into
// script_files; ExportScripts when one cannot be read.
TransferResult<void> collect_export_script_files(VessamondTransferPackage& package, const store::ScriptStore& scripts);

// The ids of the cases the scenario's draft and versions call.
std::set<Uuid> scenario_case_ids(const model::ScenarioAsset& scenario);

// Every case of `case_ids` in id order: the stored asset, else the asset rebuilt from the
// copies frozen in the scenarios' published versions; ExportDependency `missing_message` +
// the id when neither exists.
TransferResult<std::vector<model::CaseAsset>> case_closure(const std::set<Uuid>& case_ids,
                                                           const std::vector<model::CaseAsset>& stored,
                                                           const std::vector<model::ScenarioAsset>& scenarios,
                                                           std::string_view missing_message);

// The package of a selection over the workspace's stored assets: the chosen scenarios and
// baselines (ExportSelection when one has gone), the chosen cases and those the scenarios
// call, and what all of them refer to (ExportDependency when a reference has gone); then the
// package's own checks.
TransferResult<VessamondTransferPackage> build_selection_package(
    const TransferSelection& selection, const std::vector<model::CaseAsset>& stored_cases,
    std::vector<model::ScenarioAsset> stored_scenarios, std::vector<model::ProjectBaselineAsset> stored_baselines,
    WorkspaceLibraries libraries, std::string exported_at);

}  // namespace vessamond::transfer
