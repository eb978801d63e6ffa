/*
 * Writes the rows of a transfer into the workspace store through a single write_at_facts_revision
 * callback. The groups go in one after another on the same connection, and the first failing row
 * ends the callback with its error, so later groups are not tried.
 */
#include "vessamond/store/transfer_import.hpp"

#include "query_rows.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::store {
namespace {

using namespace detail;

template <class Kind>
StoreResult<void> insert_assets(Connection& conn, std::span<const typename Kind::Asset> assets, std::string_view now) {
  // The same `now` is passed for each asset, so one import does not spread its rows over several
  // times.
  for (const auto& asset : assets) VESSAMOND_CHECK(insert_imported_asset<Kind>(conn, asset, now));
  return {};
}

}  // namespace

StoreResult<void> import_transfer_rows(const WorkspaceStore& store, const TransferImportRows& rows,
                                       std::string_view now,
                                       const std::optional<std::string>& expected_facts_revision) {
  return write_at_facts_revision(store, expected_facts_revision, [&](Connection& conn) -> StoreResult<void> {
    VESSAMOND_CHECK(insert_assets<CaseKind>(conn, rows.cases, now));
    VESSAMOND_CHECK(insert_assets<ScenarioKind>(conn, rows.scenarios, now));
    VESSAMOND_CHECK(insert_assets<ProjectBaselineKind>(conn, rows.project_baselines, now));
    // A feature whose key is already stored fails this plain INSERT and ends the import, while
    // definitions and rules overwrite the row that has their key.
    for (const auto& feature : rows.project_features) VESSAMOND_CHECK(insert_project_feature_row(conn, feature, now));
    for (const auto& definition : rows.sf_definitions) VESSAMOND_CHECK(upsert_sf_definition_row(conn, definition));
    VESSAMOND_CHECK(insert_assets<CustomOperationKind>(conn, rows.custom_operations, now));
    for (const auto& rule : rows.compatibility_rules) VESSAMOND_CHECK(upsert_compatibility_rule_row(conn, rule));
    return {};
  });
}

}  // namespace vessamond::store
