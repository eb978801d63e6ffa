#pragma once

// The one write of a transfer-package import: every row of the prepared package in one
// transaction, or none.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/store_error.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

// The seven lists of a prepared package that the import writes, borrowed from the caller.
struct TransferImportRows {
  std::span<const model::CaseAsset> cases;
  std::span<const model::ScenarioAsset> scenarios;
  std::span<const model::ProjectBaselineAsset> project_baselines;
  std::span<const model::ProjectFeatureSpec> project_features;
  std::span<const model::StoredSfDefinition> sf_definitions;
  std::span<const model::CustomOperationAsset> custom_operations;
  std::span<const model::CompatibilityRule> compatibility_rules;
};

// Assets, their versions and project features are plain inserts (a stored key fails the
// whole import); SF definitions and rules are upserts. Asset and feature rows get `now` as
// both times; versions keep their snapshots' published_at. With `expected_facts_revision`
// (the revision the rows were prepared against), nothing is written and PreflightStale is
// returned when the workspace facts changed since.
StoreResult<void> import_transfer_rows(const WorkspaceStore& store, const TransferImportRows& rows,
                                       std::string_view now,
                                       const std::optional<std::string>& expected_facts_revision = std::nullopt);

// The same for any package record with those seven list members.
template <class Package>
requires requires(const Package& p) { p.compatibility_rules.size(); }
StoreResult<void> import_transfer_rows(const WorkspaceStore& store, const Package& package, std::string_view now,
                                       const std::optional<std::string>& expected_facts_revision = std::nullopt) {
  return import_transfer_rows(store,
                              TransferImportRows{
                                  .cases = package.cases,
                                  .scenarios = package.scenarios,
                                  .project_baselines = package.project_baselines,
                                  .project_features = package.project_features,
                                  .sf_definitions = package.sf_definitions,
                                  .custom_operations = package.custom_operations,
                                  .compatibility_rules = package.compatibility_rules,
                              },
                              now, expected_facts_revision);
}

}  // namespace vessamond::store
