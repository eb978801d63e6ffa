#pragma once

// The flat workspace facts (SF library, project features, compatibility rules), the two
// composite writes of the SF library, and the workspace facts revision.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/skipped_rows.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/store/store_error.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

// The library writes. Each takes the revision its caller read the facts at, when it has one
// (ExpectedFactsRevision, library_writes.hpp).

// Upserts keep a stored row's created_at column and replace its JSON and updated_at (rules
// also their relation key, model::compatibility_relation_key). A rule whose relation key another rule holds fails with
// Sqlite.
StoreResult<void> upsert_sf_definition(const WorkspaceStore& store, const model::StoredSfDefinition& definition,
                                       const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
// All in one transaction: a failure leaves none of them written.
StoreResult<void> upsert_sf_definitions(const WorkspaceStore& store,
                                        std::span<const model::StoredSfDefinition> definitions,
                                        const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> upsert_project_feature(const WorkspaceStore& store, const model::ProjectFeatureSpec& feature,
                                         const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<void> upsert_compatibility_rule(const WorkspaceStore& store, const model::CompatibilityRule& rule,
                                            const ExpectedFactsRevision& expected_facts_revision = std::nullopt);

// By sf_id; features latest updated_at first; rules latest updated_at first, then by id.
// Stored SF definitions of schema 1 come back as schema 2. With `skipped`, a row that cannot
// be read is noted there (by its sf_id, key or id) and passed over instead of failing the list.
StoreResult<std::vector<model::StoredSfDefinition>> list_sf_definitions(ReadSource source,
                                                                        SkippedRows* skipped = nullptr);
StoreResult<std::vector<model::ProjectFeatureSpec>> list_project_features(ReadSource source,
                                                                          SkippedRows* skipped = nullptr);
StoreResult<std::vector<model::CompatibilityRule>> list_compatibility_rules(ReadSource source,
                                                                            SkippedRows* skipped = nullptr);

// The relation key stored beside the rule row `id` (a row the rule list passed over), or none
// when there is no such row or its key is not text.
StoreResult<std::optional<std::string>> stored_relation_key(const WorkspaceStore& store, std::string_view id);

// By the key text as stored; whether a row was removed (a key that matches none is no error).
// The empty key removes the rows stored under no readable key (no text, no UTF-8, empty), which
// the tolerant reads name with an empty id. References are not checked here.
StoreResult<bool> delete_sf_definition_row(const WorkspaceStore& store, std::string_view sf_id,
                                           const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
StoreResult<bool> delete_project_feature_row(const WorkspaceStore& store, std::string_view key,
                                             const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
// Every rule row whose key reads as this UUID, whatever its spelling (letter case, hyphens).
StoreResult<bool> delete_compatibility_rule_row(const WorkspaceStore& store, const Uuid& id);
// The rule row stored under exactly this key text, UUID or not (a damaged row, by the key it is
// named by); the empty key as above.
StoreResult<bool> delete_compatibility_rule_row_stored_under(const WorkspaceStore& store, std::string_view key);

// The lists of versioned assets whose damaged rows the notice deletes by their stored key.
enum class DamagedAssetList { Cases, Scenarios, ProjectBaselines, CustomOperations };

// The asset row stored under exactly this key text, UUID or not, with the versions stored under
// it (a damaged row, by the key it is named by); the empty key as above. References are not
// checked here.
StoreResult<bool> delete_asset_row_stored_under(const WorkspaceStore& store, DamagedAssetList list,
                                                std::string_view key,
                                                const ExpectedFactsRevision& expected_facts_revision = std::nullopt);
// The operation identifiers (those that can be read) of the custom operation rows the listing
// names `key`.
StoreResult<std::vector<std::string>> custom_operation_identifiers_stored_under(const WorkspaceStore& store,
                                                                                std::string_view key);

// A confirmed SPD import: the SF definitions it adds or replaces and the merged baseline
// draft, in one transaction.
StoreResult<void> save_spd_import(const WorkspaceStore& store, const model::ProjectBaselineDefinition& baseline,
                                  std::span<const model::StoredSfDefinition> definitions, std::string_view now,
                                  const ExpectedFactsRevision& expected_facts_revision = std::nullopt);

// Generated SF check cases stored as published versions, and the summary scenario as a draft
// with no latest version, in one transaction. A case version that is already stored must
// hold the same snapshot, else ImmutableVersion and nothing is written; a draft that the
// case asset holds is kept (the asset then stays "draft").
StoreResult<void> save_sf_generation_assets(const WorkspaceStore& store,
                                            std::span<const model::PublishedCaseSnapshot> cases,
                                            const model::ScenarioDefinition& scenario, std::string_view now,
                                            const ExpectedFactsRevision& expected_facts_revision = std::nullopt);

// The facts revision as decimal text; compare texts for equality only.
StoreResult<std::string> get_workspace_facts_revision(const WorkspaceStore& store);
// The same on the caller's connection, inside its transaction if one is open.
StoreResult<std::string> read_workspace_facts_revision(Connection& conn);

}  // namespace vessamond::store
