#pragma once

// The four versioned asset kinds (cases, scenarios, custom operations, project baselines):
// one editable draft per asset and immutable published versions. Each write takes the revision
// its caller read the facts at, when it has one (ExpectedFactsRevision, library_writes.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/skipped_rows.hpp"
#include "vessamond/store/store_error.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

// Every asset of a kind, most recently updated first, each with its versions newest first
// (custom operations: highest version first). One row that cannot be read fails the whole
// listing, unless `skipped` is given: then each such row is noted there and passed over (a
// version row alone, its asset still listed). Database failures fail the listing either way.
StoreResult<std::vector<model::CaseAsset>> list_cases(ReadSource source, SkippedRows* skipped = nullptr);

// list_cases handed out case by case, in the listing's order, each with its versions as the
// compact JSON text of each snapshot (as json::write_json gives it), newest first. The versions
// are read and decoded in that order, a few cases at a time, each case handed out once they are:
// a long list is never held whole, neither as text nor decoded. The same rows are listed, skipped
// or fail it (a failure may come after some cases were handed out); answers how many were listed.
using WrittenCaseSink = std::function<void(const model::CaseAsset&, std::span<const std::string>)>;
StoreResult<std::size_t> list_cases_written(ReadSource source, const WrittenCaseSink& write,
                                            SkippedRows* skipped = nullptr);
StoreResult<std::vector<model::ScenarioAsset>> list_scenarios(ReadSource source, SkippedRows* skipped = nullptr);
StoreResult<std::vector<model::CustomOperationAsset>> list_custom_operations(ReadSource source,
                                                                             SkippedRows* skipped = nullptr);
StoreResult<std::vector<model::ProjectBaselineAsset>> list_project_baselines(ReadSource source,
                                                                             SkippedRows* skipped = nullptr);

StoreResult<bool> case_exists(const WorkspaceStore& store, const Uuid& case_id);

// The operation identifier of the custom-operation asset row with this id, read on its own, so
// also for a row whose draft or other columns cannot be read; none without a row.
StoreResult<std::optional<std::string>> find_custom_operation_identifier(const WorkspaceStore& store,
                                                                         const Uuid& asset_id);

// One published version, or none.
StoreResult<std::optional<model::PublishedCaseSnapshot>> get_case_version(const WorkspaceStore& store,
                                                                          const Uuid& case_id,
                                                                          std::string_view version);
StoreResult<std::optional<model::PublishedScenarioSnapshot>> get_scenario_version(const WorkspaceStore& store,
                                                                                  const Uuid& scenario_id,
                                                                                  std::string_view version);
StoreResult<std::optional<model::PublishedProjectBaselineSnapshot>> get_project_baseline_version(
    const WorkspaceStore& store, const Uuid& baseline_id, std::string_view version);
// Found by the operation identifier that cases use, not by the asset id.
StoreResult<std::optional<model::PublishedCustomOperationSnapshot>> get_custom_operation_version(
    const WorkspaceStore& store, std::string_view operation_id, std::uint32_t version);

// Creates the asset as a draft or replaces its draft; created_at, latest_version and (custom
// operations) operation_id keep their stored values.
StoreResult<void> save_case_draft(const WorkspaceStore& store, const model::CaseDefinition& definition,
                                  std::string_view now,
                                  const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> save_scenario_draft(const WorkspaceStore& store, const model::ScenarioDefinition& definition,
                                      std::string_view now,
                                      const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> save_custom_operation_draft(const WorkspaceStore& store,
                                              const model::CustomOperationDefinition& definition, std::string_view now,
                                              const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> save_project_baseline_draft(const WorkspaceStore& store,
                                              const model::ProjectBaselineDefinition& definition, std::string_view now,
                                              const ExpectedFactsRevision& expected_facts_revision = std::nullopt);

// Stores the snapshot as a new version, clears the draft and marks the asset published. A
// custom operation's latest version (with its name and description) is its highest one, so a
// lower version published later leaves them as they are.
// A version that exists fails with ImmutableVersion and changes nothing; an asset without a
// row fails with the foreign-key error. Cases publish on the shared write connection.
StoreResult<void> publish_case_version(const WorkspaceStore& store, const model::PublishedCaseSnapshot& snapshot,
                                       const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> publish_scenario_version(const WorkspaceStore& store,
                                           const model::PublishedScenarioSnapshot& snapshot,
                                           const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> publish_custom_operation_version(const WorkspaceStore& store,
                                                   const model::PublishedCustomOperationSnapshot& snapshot,
                                                   const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> publish_project_baseline_version(const WorkspaceStore& store,
                                                   const model::PublishedProjectBaselineSnapshot& snapshot,
                                                   const ExpectedFactsRevision& expected_facts_revision = std::nullopt);

// Removes assets with all their versions; unknown ids are no error. References are not
// checked here.
StoreResult<void> delete_case(const WorkspaceStore& store, const Uuid& case_id);
// All ids in one transaction: a failure deletes none of them.
StoreResult<void> delete_case_rows(const WorkspaceStore& store, std::span<const Uuid> case_ids);
StoreResult<void> delete_scenario(const WorkspaceStore& store, const Uuid& scenario_id);
StoreResult<void> delete_custom_operation_rows(const WorkspaceStore& store, const Uuid& asset_id,
                                               const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> delete_project_baseline(const WorkspaceStore& store, const Uuid& baseline_id);

}  // namespace vessamond::store
