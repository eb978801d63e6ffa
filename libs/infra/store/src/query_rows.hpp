#pragma once

// Row-level machinery shared by the query families: the versioned-asset queries, the SF
// generation save, the transfer import and the single-statement writes. Each versioned kind is described once by a
// small descriptor; every statement and row read is generic over it. Instantiated for the four kinds in assets.cpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "columns.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/skipped_rows.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store::detail {

struct CaseKind {
  using Definition = model::CaseDefinition;
  using Snapshot = model::PublishedCaseSnapshot;
  using Asset = model::CaseAsset;
  using Version = std::string;
  static constexpr std::string_view kTablePrefix = "case";
  static constexpr std::string_view kOwnerColumn = "case_id";
  static constexpr bool kHasOperationId = false;
  static constexpr const char* kListLabel = perf_labels::kListCases;
  static const Definition& definition_of(const Snapshot& s) { return s.case_definition; }
};

struct ScenarioKind {
  using Definition = model::ScenarioDefinition;
  using Snapshot = model::PublishedScenarioSnapshot;
  using Asset = model::ScenarioAsset;
  using Version = std::string;
  static constexpr std::string_view kTablePrefix = "scenario";
  static constexpr std::string_view kOwnerColumn = "scenario_id";
  static constexpr bool kHasOperationId = false;
  static constexpr const char* kListLabel = perf_labels::kListScenarios;
  static const Definition& definition_of(const Snapshot& s) { return s.scenario; }
};

struct ProjectBaselineKind {
  using Definition = model::ProjectBaselineDefinition;
  using Snapshot = model::PublishedProjectBaselineSnapshot;
  using Asset = model::ProjectBaselineAsset;
  using Version = std::string;
  static constexpr std::string_view kTablePrefix = "project_baseline";
  static constexpr std::string_view kOwnerColumn = "baseline_id";
  static constexpr bool kHasOperationId = false;
  static constexpr const char* kListLabel = perf_labels::kListProjectBaselines;
  static const Definition& definition_of(const Snapshot& s) { return s.baseline; }
};

// Versions are numbers, and version reads go by the operation identifier.
struct CustomOperationKind {
  using Definition = model::CustomOperationDefinition;
  using Snapshot = model::PublishedCustomOperationSnapshot;
  using Asset = model::CustomOperationAsset;
  using Version = std::uint32_t;
  static constexpr std::string_view kTablePrefix = "custom_operation";
  static constexpr std::string_view kOwnerColumn = "asset_id";
  static constexpr bool kHasOperationId = true;
  static constexpr const char* kListLabel = perf_labels::kListCustomOperations;
  static const Definition& definition_of(const Snapshot& s) { return s.definition; }
};

// Steps through every row, handing the statement to `row` until it fails.
template <class Row>
StoreResult<void> for_each_row(Statement& stmt, Row&& row) {
  for (;;) {
    if (!VESSAMOND_TRY(stmt.step())) return {};
    VESSAMOND_CHECK(row(stmt));
  }
}

// A row that could not be read: noted in `skipped`, or, without it, the list's failure.
inline StoreResult<void> skip_or_fail(SkippedRows* skipped, SkippedRow row) {
  if (skipped == nullptr) return std::unexpected(std::move(row.error));
  skipped->push_back(std::move(row));
  return {};
}

// Reads one row with `read`. Without `skipped` its failure is the result; with it, the row is
// noted there (column 0 its key, `version_column` its version unless negative) and passed over.
template <class Read>
StoreResult<void> read_row_or_skip(const Statement& row, SkippedRows* skipped, int version_column, Read&& read) {
  auto ok = read();
  if (ok || skipped == nullptr) return ok;
  SkippedRow entry{.id = row.column_text(0).value_or(std::string()), .version = std::nullopt, .error = ok.error()};
  if (version_column >= 0) entry.version = row.column_text(version_column).value_or(std::string());
  return skip_or_fail(skipped, std::move(entry));
}

// Runs one statement on a connection of its own.
template <class... Args>
StoreResult<void> execute_per_call(const WorkspaceStore& store, std::string_view sql, const Args&... args) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  VESSAMOND_CHECK(conn.execute(sql, args...));
  return {};
}

inline std::string version_text(const std::string& version) { return version; }
inline std::string version_text(std::uint32_t version) { return std::to_string(version); }

template <class Kind>
StoreResult<std::vector<typename Kind::Asset>> list_assets(ReadSource source, SkippedRows* skipped = nullptr);

// The published snapshot stored under (key, version); for custom operations the key is the
// operation identifier, otherwise the asset id text.
template <class Kind>
StoreResult<std::optional<typename Kind::Snapshot>> get_version(const WorkspaceStore& store, std::string_view key,
                                                                const typename Kind::Version& version);

// One upsert of the asset row: status "draft", the new draft, created_at kept.
template <class Kind>
StoreResult<void> save_draft(Connection& conn, const typename Kind::Definition& definition, std::string_view now);

// Inserts the version row (refusing an existing version with ImmutableVersion) and marks the
// asset published with it; runs inside the caller's transaction.
template <class Kind>
StoreResult<void> publish(Connection& conn, const typename Kind::Snapshot& snapshot);

// Deletes the versions, then the asset row, of each id; inside the caller's transaction.
template <class Kind>
StoreResult<void> delete_rows(Connection& conn, std::span<const Uuid> ids);

// Plain inserts of the asset row (import time as both times) and of each of its versions.
template <class Kind>
StoreResult<void> insert_imported_asset(Connection& conn, const typename Kind::Asset& asset, std::string_view now);

// Inserts the version row; when the version exists, succeeds only if its stored snapshot is
// the same text, else ImmutableVersion.
template <class Kind>
StoreResult<void> insert_version_idempotent(Connection& conn, const typename Kind::Snapshot& snapshot);

// Rows of the flat facts tables. The SF and rule upserts keep a stored created_at; the
// feature insert is plain, with the import time as both times.
StoreResult<void> upsert_sf_definition_row(Connection& conn, const model::StoredSfDefinition& definition);
StoreResult<void> upsert_compatibility_rule_row(Connection& conn, const model::CompatibilityRule& rule);
StoreResult<void> insert_project_feature_row(Connection& conn, const model::ProjectFeatureSpec& feature,
                                             std::string_view now);

// Runs `write` in one transaction on a connection of its own that takes the write lock at once.
// With `expected_facts_revision`, nothing is written and PreflightStale is returned when the
// workspace facts revision is no longer that text.
StoreResult<Transaction> begin_at_facts_revision(Connection& conn,
                                                 const std::optional<std::string>& expected_facts_revision);
// The same check inside a transaction the caller began.
StoreResult<void> check_facts_revision(Connection& conn, const ExpectedFactsRevision& expected_facts_revision);

// The library writers' lock for one write of the asset and library tables; refused when the
// command of this thread may not make it (LibraryWriteScope).
StoreResult<std::unique_lock<std::recursive_mutex>> enter_library_write(const WorkspaceStore& store,
                                                                        const ExpectedFactsRevision& expected);

// Every write of the asset and library tables runs in this frame.
template <class Write>
auto write_at_facts_revision(const WorkspaceStore& store, const std::optional<std::string>& expected_facts_revision,
                             Write&& write) -> decltype(write(std::declval<Connection&>())) {
  const auto held = VESSAMOND_TRY(enter_library_write(store, expected_facts_revision));
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto tx = VESSAMOND_TRY(begin_at_facts_revision(conn, expected_facts_revision));
  auto written = write(conn);
  if (!written) return written;
  VESSAMOND_CHECK(tx.commit());
  return written;
}

}  // namespace vessamond::store::detail
