/*
 * Stores SF definitions, project features and compatibility rules as JSON beside a few key
 * columns, and lists and deletes them. The public writes hand a callback to
 * write_at_facts_revision, so the steps of one call share a connection and the first error ends
 * them. Listing goes through list_records, which takes a row once its JSON agrees with its key
 * and, for rules, with its relation key. Deletes look at stored keys and never parse the JSON, so
 * a row that cannot be listed can still be removed. The revision functions at the end read the
 * stored revision and compare it with the one a caller expects.
 */
#include "vessamond/store/workspace_facts.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query_rows.hpp"
#include "vessamond/store/timed.hpp"

namespace vessamond::store {

namespace detail {

// Runs on the caller's connection, so it can be one step of a larger write. On a known sf_id the
// JSON is replaced whole but the created_at column keeps its first value: a row created at 1,
// written again with created_at 5 and updated_at 9, ends with the columns 1 and 9.
StoreResult<void> upsert_sf_definition_row(Connection& conn, const model::StoredSfDefinition& definition) {
  const std::string json = json::to_json(definition);
  VESSAMOND_CHECK(conn.execute(
      "INSERT INTO sf_definitions(sf_id,definition_json,created_at,updated_at) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(sf_id) DO UPDATE SET definition_json=excluded.definition_json,updated_at=excluded.updated_at",
      definition.sf_id, json, definition.created_at, definition.updated_at));
  return {};
}

StoreResult<void> upsert_compatibility_rule_row(Connection& conn, const model::CompatibilityRule& rule) {
  const std::string id = rule.id.to_string();
  // The key is derived from the same rule that is serialised below, and the update sets both
  // columns together. If one changed without the other, columns_match would refuse the row when it
  // is listed.
  const std::string relation_key = model::compatibility_relation_key(rule.relation);
  const std::string json = json::to_json(rule);
  // The conflict clause names id alone. A rule with a new id whose relation another row already
  // holds is therefore not turned into an update; the statement fails instead.
  VESSAMOND_CHECK(conn.execute(
      "INSERT INTO compatibility_rules(id,relation_key,definition_json,created_at,updated_at) VALUES(?1,?2,?3,?4,?5) "
      "ON CONFLICT(id) DO UPDATE SET relation_key=excluded.relation_key,definition_json=excluded.definition_json,"
      "updated_at=excluded.updated_at",
      id, relation_key, json, rule.created_at, rule.updated_at));
  return {};
}

// Unlike upsert_project_feature, this refuses a key that is already stored, and it fills both time
// columns from `now` instead of from the feature's own created_at and updated_at.
StoreResult<void> insert_project_feature_row(Connection& conn, const model::ProjectFeatureSpec& feature,
                                             std::string_view now) {
  const std::string json = json::to_json(feature);
  VESSAMOND_CHECK(
      conn.execute("INSERT INTO project_feature_specs(key,definition_json,created_at,updated_at) VALUES(?1,?2,?3,?4)",
                   feature.key, json, now, now));
  return {};
}

}  // namespace detail

namespace {

using namespace detail;

// The key a record is stored under.
std::string record_key(const model::StoredSfDefinition& definition) { return definition.sf_id; }
std::string record_key(const model::ProjectFeatureSpec& feature) { return feature.key; }
// Keys are compared as text, so a row stored under another spelling of the same UUID than
// to_string gives does not count as the rule's own row.
std::string record_key(const model::CompatibilityRule& rule) { return rule.id.to_string(); }

// A record copied under another row's key (by hand or by an old build) would be listed twice
// and deleted by the wrong key: the row cannot be read.
template <class Record>
StoreResult<Record> owned_by_row(std::string_view key, Record record) {
  const std::string own = record_key(record);
  if (own == key) return record;
  return std::unexpected(StoreError::invalid_id(fmt::format("行 {} 保存的是 {} 的记录", key, own)));
}

// Columns beside the JSON that another statement relies on: a rule's relation key is what
// keeps two rules of one relation apart, so one that is not its JSON's would refuse the write
// of the relation it holds and let a second rule of the JSON's relation in.
template <class Record>
StoreResult<void> columns_match(const Statement&, const Record&) {
  // Records without further columns have nothing to compare, so their statements need to select
  // just the key and the JSON.
  return {};
}

// Overload resolution prefers this plain function to the template above for a rule. It reads
// column 2, so a statement that lists rules must select relation_key third.
StoreResult<void> columns_match(const Statement& row, const model::CompatibilityRule& rule) {
  const std::string_view stored = VESSAMOND_TRY(row.column_text_view(2));
  const std::string own = model::compatibility_relation_key(rule.relation);
  if (stored == own) return {};
  return std::unexpected(StoreError::invalid_id(
      fmt::format("行 {} 的关系键 {} 与其记录的 {} 不一致", VESSAMOND_TRY(row.column_text_view(0)), stored, own)));
}

// Every row's JSON column (the second; the first is the row's key, any further ones are
// checked by columns_match) read back as a record, in the statement's order.
template <class Record>
StoreResult<std::vector<Record>> list_records(ReadSource source, const char* label, std::string_view sql,
                                              SkippedRows* skipped) {
  // The work sits in a lambda so that timed_store_operation can run it under `label`; the last
  // argument gives it the number of records read as the size of the result.
  auto body = [&]() -> StoreResult<std::vector<Record>> {
    // `held` must outlive the statement: `conn` is a reference into it, and being declared first
    // it is destroyed last.
    const auto held = VESSAMOND_TRY(source.connect());
    Connection& conn = *held;
    auto stmt = VESSAMOND_TRY(conn.prepare(sql));
    std::vector<Record> records;
    VESSAMOND_CHECK(for_each_row(stmt, [&](const Statement& row) -> StoreResult<void> {
      // Every check below reports through this callback's result, so read_row_or_skip sees a bad
      // key, unreadable JSON and a wrong relation key in the same way, together with `skipped`.
      return read_row_or_skip(row, skipped, -1, [&]() -> StoreResult<void> {
        const std::string_view key = VESSAMOND_TRY(row.column_text_view(0));
        const std::string_view text = VESSAMOND_TRY(row.column_text_view(1));
        Record record = VESSAMOND_TRY(owned_by_row(key, VESSAMOND_TRY(detail::read_json_column<Record>(text))));
        VESSAMOND_CHECK(columns_match(row, record));
        // The push comes last, so a row that fails any check leaves no partial entry in the list.
        records.push_back(std::move(record));
        return {};
      });
    }));
    return records;
  };
  return timed_store_operation(label, body, [](const std::vector<Record>& records) { return records.size(); });
}

// Shared by upsert_sf_definitions and save_spd_import. If an sf_id occurs twice in the span, the
// later entry's JSON and updated_at win, while created_at stays that of the row written first.
StoreResult<void> upsert_sf_definition_rows(Connection& conn, std::span<const model::StoredSfDefinition> definitions) {
  for (const auto& definition : definitions) VESSAMOND_CHECK(upsert_sf_definition_row(conn, definition));
  return {};
}

}  // namespace

StoreResult<void> upsert_sf_definition(const WorkspaceStore& store, const model::StoredSfDefinition& definition,
                                       const ExpectedFactsRevision& expected_facts_revision) {
  return upsert_sf_definitions(store, std::span(&definition, 1), expected_facts_revision);
}

StoreResult<void> upsert_sf_definitions(const WorkspaceStore& store,
                                        std::span<const model::StoredSfDefinition> definitions,
                                        const ExpectedFactsRevision& expected_facts_revision) {
  return write_at_facts_revision(store, expected_facts_revision,
                                 [&](Connection& conn) { return upsert_sf_definition_rows(conn, definitions); });
}

StoreResult<void> upsert_project_feature(const WorkspaceStore& store, const model::ProjectFeatureSpec& feature,
                                         const ExpectedFactsRevision& expected_facts_revision) {
  // Serialised before the write begins, so the callback has only the statement to run.
  const std::string json = json::to_json(feature);
  return write_at_facts_revision(store, expected_facts_revision, [&](Connection& conn) -> StoreResult<void> {
    VESSAMOND_CHECK(conn.execute(
        "INSERT INTO project_feature_specs(key,definition_json,created_at,updated_at) VALUES(?1,?2,?3,?4) "
        "ON CONFLICT(key) DO UPDATE SET definition_json=excluded.definition_json,updated_at=excluded.updated_at",
        feature.key, json, feature.created_at, feature.updated_at));
    return {};
  });
}

StoreResult<void> upsert_compatibility_rule(const WorkspaceStore& store, const model::CompatibilityRule& rule,
                                            const ExpectedFactsRevision& expected_facts_revision) {
  return write_at_facts_revision(store, expected_facts_revision,
                                 [&](Connection& conn) { return upsert_compatibility_rule_row(conn, rule); });
}

StoreResult<std::vector<model::StoredSfDefinition>> list_sf_definitions(ReadSource source, SkippedRows* skipped) {
  // list_records reads by position: the key must be selected first and the JSON second.
  return list_records<model::StoredSfDefinition>(source, perf_labels::kListSfDefinitions,
                                                 "SELECT sf_id,definition_json FROM sf_definitions ORDER BY sf_id",
                                                 skipped);
}

StoreResult<std::vector<model::ProjectFeatureSpec>> list_project_features(ReadSource source, SkippedRows* skipped) {
  return list_records<model::ProjectFeatureSpec>(
      source, perf_labels::kListProjectFeatures,
      "SELECT key,definition_json FROM project_feature_specs ORDER BY updated_at DESC", skipped);
}

StoreResult<std::vector<model::CompatibilityRule>> list_compatibility_rules(ReadSource source, SkippedRows* skipped) {
  // relation_key is selected third for columns_match. The id breaks ties, so rules with the same
  // updated_at keep a fixed order between calls.
  return list_records<model::CompatibilityRule>(
      source, perf_labels::kListCompatibilityRules,
      "SELECT id,definition_json,relation_key FROM compatibility_rules ORDER BY updated_at DESC, id", skipped);
}

// Reads the column as it is stored, without parsing the rule's JSON, so it also answers for a row
// whose JSON cannot be read.
StoreResult<std::optional<std::string>> stored_relation_key(const WorkspaceStore& store, std::string_view id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt = VESSAMOND_TRY(conn.prepare("SELECT relation_key FROM compatibility_rules WHERE id=?1"));
  VESSAMOND_CHECK(stmt.bind(1, id));
  if (!VESSAMOND_TRY(stmt.step())) return std::nullopt;
  auto key = stmt.column_text(0);
  // A relation key that cannot be read as text gives the same empty result as an id with no row;
  // errors are left for failures to connect, prepare, bind or step.
  if (!key) return std::nullopt;
  return std::move(*key);
}

namespace {

// The rows of another table owned by a row: `column` holds the owner's key.
struct OwnedRows {
  // Table and column names cannot be bound as SQL parameters, so delete_row formats them into the
  // statement. They must stay fixed literals, never input; the key itself is bound as ?1.
  std::string_view table;
  std::string_view column;
};

// Deletes the row of `table` stored under `key` in `column` (both fixed names of ours), with the
// rows `owned` names under that key; whether any row was deleted. The empty key stands for the
// rows the tolerant reads name with an empty id: those stored under no text, under a text that
// is no UTF-8, or under an empty one.
StoreResult<bool> delete_row(const WorkspaceStore& store, std::string_view table, std::string_view column,
                             std::string_view key, const ExpectedFactsRevision& expected_facts_revision,
                             std::optional<OwnedRows> owned = std::nullopt) {
  return write_at_facts_revision(store, expected_facts_revision, [&](Connection& conn) -> StoreResult<bool> {
    if (!key.empty()) {
      // Owned rows count too: if the owner is already gone but two versions remain under the key,
      // `deleted` is 2 and the result is true.
      std::int64_t deleted = 0;
      if (owned)
        deleted +=
            VESSAMOND_TRY(conn.execute(fmt::format("DELETE FROM {} WHERE {}=?1", owned->table, owned->column), key));
      deleted += VESSAMOND_TRY(conn.execute(fmt::format("DELETE FROM {} WHERE {}=?1", table, column), key));
      return deleted > 0;
    }
    // Row ids are collected first and the statement's block closes before anything is deleted, so
    // the table is not changed under a running scan. The rowid identifies a row whose key cannot
    // be passed as text.
    std::vector<std::int64_t> unnamed;
    {
      auto stmt = VESSAMOND_TRY(conn.prepare(fmt::format("SELECT rowid,{} FROM {}", column, table)));
      VESSAMOND_CHECK(for_each_row(stmt, [&](const Statement& row) -> StoreResult<void> {
        const auto stored = row.column_text_view(1);
        // A failed read of the key is the very case looked for, so it selects the row instead of
        // ending the scan. A failed read of the rowid does end it, since there would be nothing to
        // delete by.
        if (!stored || stored->empty()) unnamed.push_back(VESSAMOND_TRY(row.column_i64(0)));
        return {};
      }));
    }
    for (const std::int64_t rowid : unnamed) {
      if (owned) {
        // The owner's key is compared inside SQL exactly as stored, because it may have no usable
        // text form. This must run before the owner is deleted: afterwards the subquery would give
        // NULL, which equals nothing, and the versions would stay. For the same reason an owner
        // whose key is NULL matches no versions.
        VESSAMOND_CHECK(conn.execute(fmt::format("DELETE FROM {} WHERE {}=(SELECT {} FROM {} WHERE rowid=?1)",
                                                 owned->table, owned->column, column, table),
                                     rowid));
      }
      VESSAMOND_CHECK(conn.execute(fmt::format("DELETE FROM {} WHERE rowid=?1", table), rowid));
    }
    // One call with the empty key removes every such row: with one NULL key and one empty key in
    // the table, both go and the result is true.
    return !unnamed.empty();
  });
}

// The asset and version tables of each list, with the versions' owner column.
struct AssetTables {
  std::string_view assets;
  OwnedRows versions;
};

// The table names returned here end up in the SQL of delete_row, and the string views point at
// literals, so they stay valid after the return.
AssetTables asset_tables(DamagedAssetList list) {
  switch (list) {
    case DamagedAssetList::Cases:
      return {"case_assets", {"case_versions", "case_id"}};
    case DamagedAssetList::Scenarios:
      return {"scenario_assets", {"scenario_versions", "scenario_id"}};
    case DamagedAssetList::ProjectBaselines:
      return {"project_baseline_assets", {"project_baseline_versions", "baseline_id"}};
    case DamagedAssetList::CustomOperations:
      // Leaves the switch for the return below, which also gives the function a result for a value
      // outside the enumeration. With no default, compilers can warn about a new enumerator that
      // has no case; without its own case it would get the custom operation tables.
      break;
  }
  return {"custom_operation_assets", {"custom_operation_versions", "asset_id"}};
}

}  // namespace

StoreResult<bool> delete_sf_definition_row(const WorkspaceStore& store, std::string_view sf_id,
                                           const ExpectedFactsRevision& expected_facts_revision) {
  // An empty sf_id is not a lookup that finds nothing: delete_row takes it as all rows without a
  // readable key. The same holds for the other callers of delete_row.
  return delete_row(store, "sf_definitions", "sf_id", sf_id, expected_facts_revision);
}

StoreResult<bool> delete_project_feature_row(const WorkspaceStore& store, std::string_view key,
                                             const ExpectedFactsRevision& expected_facts_revision) {
  return delete_row(store, "project_feature_specs", "key", key, expected_facts_revision);
}

// Matches by UUID value, not by text, so several rows that spell the same UUID differently are
// removed together. delete_compatibility_rule_row_stored_under matches the stored text instead.
// Neither takes an expected revision.
StoreResult<bool> delete_compatibility_rule_row(const WorkspaceStore& store, const Uuid& id) {
  return write_at_facts_revision(store, std::nullopt, [&](Connection& conn) -> StoreResult<bool> {
    // A row's key may be any spelling of its UUID (a damaged row's): each is read as one.
    std::vector<std::string> keys;
    {
      auto stmt = VESSAMOND_TRY(conn.prepare("SELECT id FROM compatibility_rules"));
      VESSAMOND_CHECK(for_each_row(stmt, [&](const Statement& row) -> StoreResult<void> {
        // A key that is no text is no spelling of a UUID.
        const auto key = row.column_text_view(0);
        if (!key) return {};
        // The stored spelling is copied, not the parsed id, for two reasons: the DELETE below must
        // bind the exact text, and the copy has to outlive the row it was read from.
        if (const auto parsed = parse_uuid(*key); parsed && *parsed == id) keys.emplace_back(*key);
        return {};
      }));
    }
    for (const std::string& key : keys)
      VESSAMOND_CHECK(conn.execute("DELETE FROM compatibility_rules WHERE id=?1", key));
    return !keys.empty();
  });
}

StoreResult<bool> delete_compatibility_rule_row_stored_under(const WorkspaceStore& store, std::string_view key) {
  return delete_row(store, "compatibility_rules", "id", key, std::nullopt);
}

// Removes the asset together with its rows in the version table, inside the same callback, so a
// failure on either side fails the call.
StoreResult<bool> delete_asset_row_stored_under(const WorkspaceStore& store, DamagedAssetList list,
                                                std::string_view key,
                                                const ExpectedFactsRevision& expected_facts_revision) {
  const AssetTables tables = asset_tables(list);
  return delete_row(store, tables.assets, "id", key, expected_facts_revision, tables.versions);
}

// Matches keys by the rule delete_row uses: an empty key finds the assets whose id is empty or not
// readable as text. It has to be asked before those rows are deleted, as the identifiers are read
// from them.
StoreResult<std::vector<std::string>> custom_operation_identifiers_stored_under(const WorkspaceStore& store,
                                                                                std::string_view key) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt = VESSAMOND_TRY(conn.prepare("SELECT id,operation_id FROM custom_operation_assets"));
  std::vector<std::string> identifiers;
  VESSAMOND_CHECK(for_each_row(stmt, [&](const Statement& row) -> StoreResult<void> {
    const auto stored = row.column_text_view(0);
    const std::string_view named = stored ? *stored : std::string_view();
    auto identifier = row.column_text(1);
    // An asset whose operation_id cannot be read as text is left out without an error, so the list
    // can be shorter than the number of matching rows.
    if (named == key && identifier) identifiers.push_back(std::move(*identifier));
    return {};
  }));
  return identifiers;
}

// The definitions and the baseline draft are saved in one callback, definitions first. If a
// definition fails, save_draft is not reached.
StoreResult<void> save_spd_import(const WorkspaceStore& store, const model::ProjectBaselineDefinition& baseline,
                                  std::span<const model::StoredSfDefinition> definitions, std::string_view now,
                                  const ExpectedFactsRevision& expected_facts_revision) {
  return write_at_facts_revision(store, expected_facts_revision, [&](Connection& conn) -> StoreResult<void> {
    VESSAMOND_CHECK(upsert_sf_definition_rows(conn, definitions));
    return save_draft<ProjectBaselineKind>(conn, baseline, now);
  });
}

StoreResult<void> save_sf_generation_assets(const WorkspaceStore& store,
                                            std::span<const model::PublishedCaseSnapshot> cases,
                                            const model::ScenarioDefinition& scenario, std::string_view now,
                                            const ExpectedFactsRevision& expected_facts_revision) {
  return write_at_facts_revision(store, expected_facts_revision, [&](Connection& conn) -> StoreResult<void> {
    for (const auto& snapshot : cases) {
      // A stored draft survives because draft_json is not in the update list, but the other
      // columns still move on. A case at version 2 with a draft, given a snapshot of version 3,
      // gets the new name and description and latest_version 3, and keeps its draft and the status
      // 'draft'. Without a draft it becomes 'published'.
      const model::CaseDefinition& definition = snapshot.case_definition;
      // A draft edited since the last publish is not generated content: keep it.
      VESSAMOND_CHECK(conn.execute(
          "INSERT INTO case_assets(id,name,description,status,latest_version,draft_json,created_at,updated_at) "
          "VALUES(?1,?2,?3,'published',?4,NULL,?5,?5) "
          "ON CONFLICT(id) DO UPDATE SET name=excluded.name,description=excluded.description,"
          "status=CASE WHEN case_assets.draft_json IS NULL THEN 'published' ELSE 'draft' END,"
          "latest_version=excluded.latest_version,updated_at=excluded.updated_at",
          definition.id.to_string(), definition.name, definition.description, definition.version, now));
      VESSAMOND_CHECK(insert_version_idempotent<CaseKind>(conn, snapshot));
    }
    // Unlike a case, a stored scenario with this id loses its draft to the generated one, and its
    // latest_version is cleared. Rows in scenario_versions are not touched here, and created_at
    // keeps its first value.
    const std::string json = json::to_json(scenario);
    VESSAMOND_CHECK(conn.execute(
        "INSERT INTO scenario_assets(id,name,description,status,latest_version,draft_json,created_at,updated_at) "
        "VALUES(?1,?2,?3,'draft',NULL,?4,?5,?5) "
        "ON CONFLICT(id) DO UPDATE SET name=excluded.name,description=excluded.description,status='draft',"
        "latest_version=NULL,draft_json=excluded.draft_json,updated_at=excluded.updated_at",
        scenario.id.to_string(), scenario.name, scenario.description, json, now));
    return {};
  });
}

// The revision is an integer in the row with id 1 and is handed out as decimal text, so 42 becomes
// "42". A missing row is an error, not revision 0.
StoreResult<std::string> read_workspace_facts_revision(Connection& conn) {
  auto stmt = VESSAMOND_TRY(conn.prepare("SELECT revision FROM workspace_facts_revision WHERE id=1"));
  if (!VESSAMOND_TRY(stmt.step())) return std::unexpected(StoreError::access("Query returned no rows"));
  return std::to_string(VESSAMOND_TRY(stmt.column_i64(0)));
}

// For callers outside a write. The value can be out of date as soon as it is returned, which is
// why check_facts_revision reads it again on the writing connection.
StoreResult<std::string> get_workspace_facts_revision(const WorkspaceStore& store) {
  const auto held = VESSAMOND_TRY(take_read_connection(store));
  return read_workspace_facts_revision(*held);
}

namespace detail {

StoreResult<void> check_facts_revision(Connection& conn, const ExpectedFactsRevision& expected_facts_revision) {
  // Without an expected revision the stored one is not even read. Otherwise the texts must be
  // identical: "41" against a stored 42 is stale, and so is "042".
  if (expected_facts_revision && VESSAMOND_TRY(read_workspace_facts_revision(conn)) != *expected_facts_revision) {
    return std::unexpected(StoreError::preflight_stale());
  }
  return {};
}

StoreResult<Transaction> begin_at_facts_revision(Connection& conn,
                                                 const std::optional<std::string>& expected_facts_revision) {
  // Immediate takes the write lock at the start, before the revision is read. No other connection
  // can then commit a change between the check and this transaction's own writes, which a deferred
  // transaction would allow.
  auto tx = VESSAMOND_TRY(conn.transaction(TransactionKind::Immediate));
  VESSAMOND_CHECK(check_facts_revision(conn, expected_facts_revision));
  // The transaction is handed over still open, and the caller has to commit it. On a stale
  // revision it is dropped above before anything was written.
  return StoreResult<Transaction>(std::move(tx));
}

}  // namespace detail

}  // namespace vessamond::store
