/*
 * Checks how the store keeps SF definitions, project features and compatibility rules, and how
 * generated assets are saved along with them. Tests write through the store's functions, then
 * often change rows with raw SQL to reach states those functions wouldn't produce, and read back
 * through listings or single columns. A revision counter ties the tests together: a row written or
 * deleted through the store raises it by one, and a refused call must leave it alone.
 * WorkspaceFactsTest covers upserts, ordering, damaged rows and deletes. SfGenerationTest covers
 * saving generated cases together with their summary scenario.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store_fixture.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::store {
namespace {

using testing::StoreTest;

// The timestamps are plain strings here, and short markers such as c1 and u1 make it easy to see
// which write a value came from. The feature path is non-ASCII text, so comparing whole records
// also checks that it survives the JSON round trip.
model::StoredSfDefinition sf(std::string id, std::string name = "SF", std::string created = "c1",
                             std::string updated = "u1") {
  model::StoredSfDefinition d;
  d.sf_id = std::move(id);
  d.name = std::move(name);
  d.feature_path = {"显示", "亮度"};
  d.created_at = std::move(created);
  d.updated_at = std::move(updated);
  return d;
}

model::ProjectFeatureSpec feature(std::string key, std::string updated) {
  return {.key = std::move(key), .name = "n", .description = "d", .created_at = "c", .updated_at = std::move(updated)};
}

// Each call without an id makes a new one, so two calls with equal relations build two rules that
// compete for one relation key.
model::CompatibilityRule rule(model::CompatibilityRelation relation, std::string updated = "u",
                              Uuid id = Uuid::new_v4()) {
  model::CompatibilityRule r;
  r.id = id;
  r.relation = std::move(relation);
  r.reason = "互斥";
  r.created_at = "c";
  r.updated_at = std::move(updated);
  return r;
}

// The ends go into the relation key in this order: left A and right D give sf_sf:A:D.
model::CompatibilityRelation sf_sf(std::string left, std::string right) {
  return {model::SfSf{.left_sf_id = std::move(left), .right_sf_id = std::move(right)}};
}

class WorkspaceFactsTest : public StoreTest {
 protected:
  // Returns the ids in listing order, so callers can check order and content at once. A failed
  // listing is recorded as a test failure and gives an empty list.
  std::vector<std::string> sf_ids() {
    auto listed = list_sf_definitions(store_);
    EXPECT_TRUE(listed) << listed.error().message();
    std::vector<std::string> ids;
    for (const auto& d : listed.value_or(std::vector<model::StoredSfDefinition>{})) ids.push_back(d.sf_id);
    return ids;
  }
};

TEST_F(WorkspaceFactsTest, NewDatabaseRevisionIsZeroOnBothReads) {
  // The revision is handed out as decimal text, and a negative value keeps its sign, as the -12
  // below shows.
  EXPECT_EQ(get_workspace_facts_revision(store_), StoreResult<std::string>("0"));
  exec("UPDATE workspace_facts_revision SET revision=-12");
  auto tx = db().transaction();
  ASSERT_TRUE(tx);
  // This read takes the connection instead of the store, so it can run inside a transaction that
  // is already open on it.
  EXPECT_EQ(read_workspace_facts_revision(db()), StoreResult<std::string>("-12"));
  exec("DELETE FROM workspace_facts_revision");
  // A missing counter row is an error and is not read as "0", which would look like a new
  // database.
  auto missing = read_workspace_facts_revision(db());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), StoreError::Kind::Sqlite);
}

// Each listing reports its timing even when it finds nothing. regex_match must cover the whole
// captured text, so an extra line or another order of the three fails the test.
TEST_F(WorkspaceFactsTest, EmptyListingsWritePerfLinesWithZeroItems) {
  const std::string err = testing::perf_output([&] {
    EXPECT_TRUE(list_sf_definitions(store_).value().empty());
    EXPECT_TRUE(list_project_features(store_).value().empty());
    EXPECT_TRUE(list_compatibility_rules(store_).value().empty());
  });
  EXPECT_TRUE(std::regex_match(
      err,
      std::regex(
          R"(\[PERF\] operation=db\.list_sf_definitions duration_ms=\d+\.\d{3} item_count=0 payload_size=-\n)"
          R"(\[PERF\] operation=db\.list_project_features duration_ms=\d+\.\d{3} item_count=0 payload_size=-\n)"
          R"(\[PERF\] operation=db\.list_compatibility_rules duration_ms=\d+\.\d{3} item_count=0 payload_size=-\n)")))
      << err;
}

// The two copies of the creation time part ways on a second upsert: the column stays at c1, while
// the stored JSON takes c2 from the caller. A replacement still counts as one write, so the
// revision goes from 1 to 2.
TEST_F(WorkspaceFactsTest, SfUpsertKeepsCreatedAtColumnAndCountsOne) {
  ASSERT_TRUE(upsert_sf_definition(store_, sf("SF-1", "old", "c1", "u1")));
  EXPECT_EQ(revision(), 1);
  ASSERT_TRUE(upsert_sf_definition(store_, sf("SF-1", "new", "c2", "u2")));
  EXPECT_EQ(revision(), 2);
  EXPECT_EQ(testing::query_text(db(), "SELECT created_at FROM sf_definitions"), "c1");
  EXPECT_EQ(testing::query_text(db(), "SELECT updated_at FROM sf_definitions"), "u2");
  auto listed = list_sf_definitions(store_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], sf("SF-1", "new", "c2", "u2"));  // the JSON is the caller's record
}

TEST_F(WorkspaceFactsTest, BatchUpsertIsOneTransaction) {
  const std::vector<model::StoredSfDefinition> three = {sf("SF-1"), sf("SF-2"), sf("SF-3")};
  ASSERT_TRUE(upsert_sf_definitions(store_, three));
  EXPECT_EQ(revision(), 3);
  // An empty batch succeeds and leaves the revision alone, because the counter follows rows and
  // not calls.
  ASSERT_TRUE(upsert_sf_definitions(store_, {}));
  EXPECT_EQ(revision(), 3);

  // The refused key is the last of its batch, so SF-4 and SF-5 come before it. Their absence
  // afterwards shows that the whole batch was undone, not just the failing row.
  refuse_writes("sf_definitions", "sf_id", "SF-6");
  const std::vector<model::StoredSfDefinition> failing = {sf("SF-4"), sf("SF-5"), sf("SF-6")};
  auto failed = upsert_sf_definitions(store_, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(revision(), 3);
  EXPECT_EQ(sf_ids(), (std::vector<std::string>{"SF-1", "SF-2", "SF-3"}));
}

TEST_F(WorkspaceFactsTest, SfDefinitionsListInByteOrderAndSchemaOneReadsAsTwo) {
  for (const char* id : {"sf-a", "SF-2", "SF-10", "B"}) ASSERT_TRUE(upsert_sf_definition(store_, sf(id)));
  // Byte order puts upper case before lower case and compares digits one by one: B comes before S,
  // SF-10 before SF-2 because 1 is less than 2, and sf-a is last.
  EXPECT_EQ(sf_ids(), (std::vector<std::string>{"B", "SF-10", "SF-2", "sf-a"}));

  exec(
      R"(UPDATE sf_definitions SET definition_json='{"schema_version":1,"sf_id":"B","name":"n","feature_path":[],"created_at":"c","updated_at":"u"}' WHERE sf_id='B')");
  // This record has no schema_version at all, whereas the one above states 1. Both must come back
  // as 2, like the rows written by the store itself.
  exec(
      R"(UPDATE sf_definitions SET definition_json='{"sf_id":"SF-2","name":"n","feature_path":[],"check_metadata":{},"created_at":"c","updated_at":"u"}' WHERE sf_id='SF-2')");
  auto listed = list_sf_definitions(store_);
  ASSERT_TRUE(listed) << listed.error().message();
  for (const auto& d : *listed) EXPECT_EQ(d.schema_version, 2u) << d.sf_id;

  exec(
      R"(UPDATE sf_definitions SET definition_json='{"schema_version":3,"sf_id":"B","name":"n","feature_path":[],"created_at":"c","updated_at":"u"}' WHERE sf_id='B')");
  // One record with an unknown schema fails the whole listing here, since no SkippedRows is passed
  // to collect it.
  listed = list_sf_definitions(store_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), StoreError::Kind::Json);
  EXPECT_NE(listed.error().message().find("unsupported SF definition schema 3"), std::string::npos)
      << listed.error().message();
}

TEST_F(WorkspaceFactsTest, FeaturesAndRulesListLatestFirst) {
  ASSERT_TRUE(upsert_project_feature(store_, feature("a", "2026-01-01")));
  ASSERT_TRUE(upsert_project_feature(store_, feature("b", "2026-01-03")));
  ASSERT_TRUE(upsert_project_feature(store_, feature("c", "2026-01-02")));
  auto features = list_project_features(store_);
  ASSERT_TRUE(features);
  ASSERT_EQ(features->size(), 3u);
  // The expected order b, c, a follows the updated dates 01-03, 01-02, 01-01 and differs from both
  // key order and insertion order.
  EXPECT_EQ((*features)[0].key, "b");
  EXPECT_EQ((*features)[1].key, "c");
  EXPECT_EQ((*features)[2].key, "a");

  const Uuid low = *parse_uuid("00000000-0000-4000-8000-000000000001");
  const Uuid high = *parse_uuid("ffffffff-0000-4000-8000-000000000001");
  // Both rules share one updated time, so the id has to decide between them. The higher id is
  // inserted first, which keeps insertion order from giving the expected result by chance.
  ASSERT_TRUE(upsert_compatibility_rule(store_, rule(sf_sf("A", "B"), "2026-01-01", high)));
  ASSERT_TRUE(upsert_compatibility_rule(store_, rule(sf_sf("A", "C"), "2026-01-01", low)));
  ASSERT_TRUE(upsert_compatibility_rule(store_, rule(sf_sf("A", "D"), "2026-01-02")));
  auto rules = list_compatibility_rules(store_);
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ(model::compatibility_relation_key((*rules)[0].relation), "sf_sf:A:D");
  EXPECT_EQ((*rules)[1].id, low);
  EXPECT_EQ((*rules)[2].id, high);
}

// A relation key belongs to one rule: a second id with the same relation is refused. The same id
// may move to another relation, and its relation_key column must then follow, from sf_sf:A:B to
// sf_sf:A:C.
TEST_F(WorkspaceFactsTest, OneRulePerRelationKey) {
  auto stored = rule(sf_sf("A", "B"));
  ASSERT_TRUE(upsert_compatibility_rule(store_, stored));
  auto twin = upsert_compatibility_rule(store_, rule(sf_sf("A", "B")));
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(count("compatibility_rules"), 1);

  stored.relation = sf_sf("A", "C");
  stored.reason = "改";
  ASSERT_TRUE(upsert_compatibility_rule(store_, stored));
  EXPECT_EQ(testing::query_text(db(), "SELECT relation_key FROM compatibility_rules"), "sf_sf:A:C");
  auto rules = list_compatibility_rules(store_);
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0], stored);
}

TEST_F(WorkspaceFactsTest, ARowHoldingAnotherKeysRecordIsNamedAndDeletedByItsOwnKey) {
  ASSERT_TRUE(upsert_sf_definition(store_, sf("SF-2")));
  ASSERT_TRUE(upsert_project_feature(store_, feature("k", "u")));
  const auto kept = rule(sf_sf("A", "B"));
  ASSERT_TRUE(upsert_compatibility_rule(store_, kept));
  const std::string copied_rule = Uuid::new_v4().to_string();
  // Each statement copies a sound record under a second key, so the row's key and the id inside
  // its JSON disagree. The rule's copy also needs a relation key of its own, because the table
  // refuses a second row with the same one.
  exec(
      "INSERT INTO sf_definitions SELECT 'SF-9',definition_json,created_at,updated_at FROM sf_definitions;"
      "INSERT INTO project_feature_specs SELECT 'k2',definition_json,created_at,updated_at FROM project_feature_specs;"
      "INSERT INTO compatibility_rules SELECT '" +
      copied_rule + "','other',definition_json,created_at,updated_at FROM compatibility_rules;");
  // One listing to try: damaged is the key the copied row is stored under, and own is the id found
  // inside its record.
  struct Case {
    std::string list;
    std::function<StoreResult<std::size_t>(SkippedRows*)> read;
    std::string damaged;
    std::string own;
  };
  // Reduces a listing of some record type to its size or its error, so that the three listings fit
  // one function type in the table below.
  const auto counted = [](auto listed) -> StoreResult<std::size_t> {
    if (!listed) return std::unexpected(listed.error());
    return listed->size();
  };
  const Case cases[] = {
      {"sf", [&](SkippedRows* s) { return counted(list_sf_definitions(store_, s)); }, "SF-9", "SF-2"},
      {"feature", [&](SkippedRows* s) { return counted(list_project_features(store_, s)); }, "k2", "k"},
      {"rule", [&](SkippedRows* s) { return counted(list_compatibility_rules(store_, s)); }, copied_rule,
       kept.id.to_string()},
  };
  for (const Case& c : cases) {
    // With a SkippedRows to fill, the listing returns the sound row and names the other one by its
    // stored key. With a null pointer the same row makes the listing fail.
    SkippedRows skipped;
    EXPECT_EQ(c.read(&skipped).value_or(0), 1u) << c.list;
    ASSERT_EQ(skipped.size(), 1u) << c.list;
    EXPECT_EQ(skipped[0].id, c.damaged) << c.list;
    EXPECT_EQ(skipped[0].error, StoreError::invalid_id("行 " + c.damaged + " 保存的是 " + c.own + " 的记录")) << c.list;
    auto strict = c.read(nullptr);
    ASSERT_FALSE(strict) << c.list;
  }
  // This comes from the relation_key column and not from the record, whose relation would give
  // sf_sf:A:B. An unknown id gives an empty optional and no error.
  EXPECT_EQ(stored_relation_key(store_, copied_rule).value(), "other");
  EXPECT_EQ(stored_relation_key(store_, "none").value(), std::nullopt);
  // The sound row's delete leaves the copy; the copy's own key removes it.
  ASSERT_TRUE(delete_sf_definition_row(store_, "SF-2"));
  EXPECT_EQ(testing::query_text(db(), "SELECT sf_id FROM sf_definitions"), "SF-9");
  ASSERT_TRUE(delete_sf_definition_row(store_, "SF-9"));
  EXPECT_TRUE(delete_compatibility_rule_row(store_, *parse_uuid(copied_rule)).value());
  SkippedRows skipped;
  EXPECT_EQ(list_compatibility_rules(store_, &skipped).value(), std::vector{kept});
  EXPECT_TRUE(skipped.empty());
}

// A delete reports through its bool whether a row went. An unknown key is a success with false and
// leaves the revision at 3; the three real deletes then take it to 6.
TEST_F(WorkspaceFactsTest, DeletesOfUnknownKeysSucceedAndCountNothing) {
  ASSERT_TRUE(upsert_sf_definition(store_, sf("SF-1")));
  ASSERT_TRUE(upsert_project_feature(store_, feature("k", "u")));
  auto r = rule(sf_sf("A", "B"));
  ASSERT_TRUE(upsert_compatibility_rule(store_, r));
  ASSERT_EQ(revision(), 3);

  EXPECT_FALSE(delete_sf_definition_row(store_, "SF-9").value());
  EXPECT_FALSE(delete_project_feature_row(store_, "other").value());
  EXPECT_FALSE(delete_compatibility_rule_row(store_, Uuid::new_v4()).value());
  EXPECT_EQ(revision(), 3);

  EXPECT_TRUE(delete_sf_definition_row(store_, "SF-1").value());
  EXPECT_TRUE(delete_project_feature_row(store_, "k").value());
  EXPECT_TRUE(delete_compatibility_rule_row(store_, r.id).value());
  EXPECT_EQ(revision(), 6);
  EXPECT_EQ(count("sf_definitions") + count("project_feature_specs") + count("compatibility_rules"), 0);
}

// The delete compares UUID values and not text, so upper case, braces or the simple form of the
// same id all match, while another UUID doesn't.
TEST_F(WorkspaceFactsTest, ARuleRowIsDeletedByItsUuidWhateverSpellingItsKeyHas) {
  const auto r = rule(sf_sf("A", "B"));
  const std::string canonical = r.id.to_string();
  std::string upper = canonical;
  // std::toupper needs a value in the range of unsigned char; a negative char passed straight in
  // would be undefined behaviour.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string keys[] = {canonical, upper, "{" + canonical + "}", r.id.to_simple_string()};
  for (const std::string& key : keys) {
    ASSERT_TRUE(upsert_compatibility_rule(store_, r));
    // No WHERE is needed: each round starts with an empty table, so the rule just written is the
    // one row.
    ASSERT_TRUE(db().execute("UPDATE compatibility_rules SET id=?1", key));
    EXPECT_FALSE(delete_compatibility_rule_row(store_, Uuid::new_v4()).value()) << key;
    EXPECT_EQ(count("compatibility_rules"), 1) << key;
    EXPECT_TRUE(delete_compatibility_rule_row(store_, r.id).value()) << key;
    EXPECT_EQ(count("compatibility_rules"), 0) << key;
  }
}

// By its stored key a row goes whatever that key is, and only that row: a sound rule beside it
// and a row whose key is no text stay.
TEST_F(WorkspaceFactsTest, ARuleRowIsDeletedByTheKeyItIsStoredUnder) {
  const auto damaged = rule(sf_sf("A", "B"));
  const auto sound = rule(sf_sf("A", "C"));
  const std::string canonical = damaged.id.to_string();
  // Some of these keys are spellings of a UUID and some are not. The one with quotes must match as
  // plain data, like the others, and not act as part of the SQL statement.
  const std::string keys[] = {"rule-junk", "{" + canonical + "}", damaged.id.to_simple_string(), canonical,
                              "x' OR '1'='1"};
  ASSERT_TRUE(upsert_compatibility_rule(store_, sound));
  // The byte FF can't occur in UTF-8, so this row's key can't be read as proper text. It stays in
  // the table through every round to show that the deletes pass over it.
  ASSERT_TRUE(db().execute("INSERT INTO compatibility_rules VALUES(CAST(X'FF00' AS TEXT),'not text','{}','c','u')"));
  for (const std::string& key : keys) {
    ASSERT_TRUE(upsert_compatibility_rule(store_, damaged));
    ASSERT_TRUE(db().execute("UPDATE compatibility_rules SET id=?1 WHERE id=?2", key, canonical));
    // A trailing space is enough to miss, so the stored key has to match exactly.
    EXPECT_FALSE(delete_compatibility_rule_row_stored_under(store_, key + " ").value()) << key;
    EXPECT_FALSE(delete_compatibility_rule_row(store_, Uuid::new_v4()).value()) << key;
    // The three rows are the sound rule, the row with the unreadable key and the one stored under
    // the key being tried. Deleting by that key must bring the count to two.
    EXPECT_EQ(count("compatibility_rules"), 3) << key;
    EXPECT_TRUE(delete_compatibility_rule_row_stored_under(store_, key).value()) << key;
    EXPECT_EQ(count("compatibility_rules"), 2) << key;
  }
  EXPECT_TRUE(delete_compatibility_rule_row(store_, sound.id).value());
  EXPECT_EQ(testing::query_text(db(), "SELECT relation_key FROM compatibility_rules"), "not text");
}

// The rows a listing names with an empty id (stored under no text, no UTF-8 or an empty text) are
// removed by the empty key, in each library table deleted by its key; the others stay.
TEST_F(WorkspaceFactsTest, TheEmptyKeyRemovesTheRowsStoredUnderNoReadableKey) {
  // What one library table needs for this test: its name and key column for the raw SQL, and
  // functions to add and remove a row by key.
  struct Table {
    const char* name;
    const char* column;
    std::function<void(std::string)> add;  // a sound row under this key
    std::function<StoreResult<bool>(std::string_view)> remove;
  };
  const Table tables[] = {
      {"sf_definitions", "sf_id", [&](std::string key) { ASSERT_TRUE(upsert_sf_definition(store_, sf(key))); },
       [&](std::string_view key) { return delete_sf_definition_row(store_, key); }},
      {"project_feature_specs", "key",
       [&](std::string key) { ASSERT_TRUE(upsert_project_feature(store_, feature(key, "u"))); },
       [&](std::string_view key) { return delete_project_feature_row(store_, key); }},
      {"compatibility_rules", "id",
       [&](std::string key) {
         // The key doubles as the right end of the relation, which gives each rule its own
         // relation key; otherwise the second rule would be refused. A rule's id is a UUID, so the
         // row is written first and then moved to the wanted key.
         auto r = rule(sf_sf("A", key));
         ASSERT_TRUE(upsert_compatibility_rule(store_, r));
         ASSERT_TRUE(db().execute("UPDATE compatibility_rules SET id=?1 WHERE id=?2", key, r.id.to_string()));
       },
       [&](std::string_view key) { return delete_compatibility_rule_row_stored_under(store_, key); }},
  };
  // These are SQL expressions, not values: text that isn't UTF-8, a blob and an empty text.
  const char* unreadable[] = {"CAST(X'FF00' AS TEXT)", "X'0102'", "''"};
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    t.add("kept");
    for (const char* key : unreadable) {
      // The row is first added under a distinct readable key, so the update below can find exactly
      // that row.
      const std::string placeholder = std::string("bad-") + key;
      t.add(placeholder);
      // The expression is formatted into the statement, since a bound string would be stored as
      // its literal characters. The placeholder is an ordinary value and is bound.
      ASSERT_TRUE(
          db().execute(fmt::format("UPDATE {} SET {}={} WHERE {}=?1", t.name, t.column, key, t.column), placeholder));
    }
    EXPECT_EQ(count(t.name), 4);
    // One call removes all three unreadable rows, taking the count from 4 to 1. The second call
    // finds none left and returns false.
    EXPECT_TRUE(t.remove("").value());
    EXPECT_EQ(count(t.name), 1);
    EXPECT_FALSE(t.remove("").value());
    EXPECT_TRUE(t.remove("kept").value());
    EXPECT_EQ(count(t.name), 0);
  }
}

// Two definitions and one baseline draft are three rows, so the revision reaches 3.
TEST_F(WorkspaceFactsTest, SpdImportWritesDefinitionsAndBaselineDraftTogether) {
  auto baseline = model::new_project_baseline_definition("基线");
  const std::vector<model::StoredSfDefinition> defs = {sf("SF-1"), sf("SF-2")};
  ASSERT_TRUE(save_spd_import(store_, baseline, defs, "2026-01-01T00:00:00Z"));
  EXPECT_EQ(revision(), 3);
  auto baselines = list_project_baselines(store_);
  ASSERT_TRUE(baselines);
  ASSERT_EQ(baselines->size(), 1u);
  EXPECT_EQ((*baselines)[0].draft, baseline);
  EXPECT_EQ((*baselines)[0].created_at, "2026-01-01T00:00:00Z");

  // A failing baseline write leaves every definition of the list as it was.
  refuse_writes("project_baseline_assets", "id", baseline.id.to_string());
  // The failing import both renames SF-1 and adds SF-3, so an overwritten row and a new row must
  // each be undone. Afterwards SF-1 has its old name and SF-3 is absent.
  const std::vector<model::StoredSfDefinition> changed = {sf("SF-1", "改名"), sf("SF-3")};
  auto failed = save_spd_import(store_, baseline, changed, "2026-01-02T00:00:00Z");
  ASSERT_FALSE(failed);
  EXPECT_EQ(revision(), 3);
  EXPECT_EQ(sf_ids(), (std::vector<std::string>{"SF-1", "SF-2"}));
  EXPECT_EQ(list_sf_definitions(store_).value()[0].name, "SF");
}

// Holds one generated case at version 1.0.0 and one summary scenario. Tests vary copies of the
// case, but save passes the scenario_ member itself, so a test that wants another scenario changes
// that member before the call.
class SfGenerationTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    generated_ = model::new_case_definition("SF-1 核例");
    generated_.version = "1.0.0";
    scenario_ = model::new_scenario_definition("SF 汇总");
  }
  StoreResult<void> save(const std::vector<model::PublishedCaseSnapshot>& cases, std::string_view now) {
    return save_sf_generation_assets(store_, cases, scenario_, now);
  }
  // Expects exactly one stored case. If there is none it returns an empty asset, so the caller's
  // checks fail normally instead of reading past an empty list.
  model::CaseAsset only_case() {
    auto cases = list_cases(store_);
    EXPECT_TRUE(cases);
    EXPECT_EQ(cases.value_or(std::vector<model::CaseAsset>{}).size(), 1u);
    return cases && !cases->empty() ? (*cases)[0] : model::CaseAsset{};
  }

  model::CaseDefinition generated_;
  model::ScenarioDefinition scenario_;
};

// Both kinds are saved by one call but end in different states: the case goes straight to
// published with no draft, while the scenario waits as a draft.
TEST_F(SfGenerationTest, NewCasesArePublishedAndTheScenarioIsADraft) {
  ASSERT_TRUE(save({testing::case_snapshot(generated_, "2026-01-01T00:00:00Z")}, "2026-01-01T00:00:00Z"));
  EXPECT_EQ(revision(), 3);  // case row, version row, scenario row
  auto c = only_case();
  EXPECT_EQ(c.status, model::AssetStatus::Published);
  EXPECT_EQ(c.latest_version, std::optional<std::string>("1.0.0"));
  EXPECT_FALSE(c.draft);
  EXPECT_EQ(c.created_at, "2026-01-01T00:00:00Z");
  ASSERT_EQ(c.versions.size(), 1u);
  auto scenarios = list_scenarios(store_);
  ASSERT_TRUE(scenarios);
  ASSERT_EQ(scenarios->size(), 1u);
  EXPECT_EQ((*scenarios)[0].status, model::AssetStatus::Draft);
  EXPECT_EQ((*scenarios)[0].draft, scenario_);
}

// Saving an identical snapshot again adds no version row and isn't refused, but the case's
// updated_at still moves to the second call's time.
TEST_F(SfGenerationTest, SameSnapshotAgainIsIdempotent) {
  const auto snapshot = testing::case_snapshot(generated_, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(save({snapshot}, "2026-01-01T00:00:00Z"));
  auto again = save({snapshot}, "2026-01-02T00:00:00Z");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(count("case_versions"), 1);
  EXPECT_EQ(only_case().updated_at, "2026-01-02T00:00:00Z");
}

TEST_F(SfGenerationTest, ADifferentSnapshotUnderAStoredVersionIsRefused) {
  ASSERT_TRUE(save({testing::case_snapshot(generated_, "2026-01-01T00:00:00Z")}, "2026-01-01T00:00:00Z"));
  const std::int64_t before = revision();
  auto changed = generated_;
  changed.description = "重新生成";
  // The scenario is renamed as well, so its old name in the table at the end shows that the
  // refusal undid the whole save and not just the case.
  scenario_.name = "新汇总";
  auto refused = save({testing::case_snapshot(changed, "2026-01-02T00:00:00Z")}, "2026-01-02T00:00:00Z");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::immutable_version(generated_.id.to_string(), "1.0.0"));
  EXPECT_EQ(revision(), before);
  auto stored = get_case_version(store_, generated_.id, "1.0.0");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->case_definition, generated_);
  EXPECT_EQ(only_case().updated_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(testing::query_text(db(), "SELECT name FROM scenario_assets"), "SF 汇总");
}

TEST_F(SfGenerationTest, AnEditedDraftOfTheCaseIsKept) {
  ASSERT_TRUE(save({testing::case_snapshot(generated_, "2026-01-01T00:00:00Z")}, "2026-01-01T00:00:00Z"));
  auto edited = generated_;
  edited.description = "手工修改";
  ASSERT_TRUE(save_case_draft(store_, edited, "2026-01-02T00:00:00Z"));

  auto next = generated_;
  next.version = "1.0.1";
  ASSERT_TRUE(save({testing::case_snapshot(next, "2026-01-03T00:00:00Z")}, "2026-01-03T00:00:00Z"));
  auto c = only_case();
  EXPECT_EQ(c.latest_version, std::optional<std::string>("1.0.1"));
  EXPECT_EQ(c.status, model::AssetStatus::Draft);
  EXPECT_EQ(c.draft, edited);
  EXPECT_EQ(c.versions.size(), 2u);
}

// An empty case list is accepted, and the scenario is saved alone. It returns to draft and loses
// latest_version, but the version published earlier stays in its list.
TEST_F(SfGenerationTest, APublishedScenarioBecomesADraftWithoutLatestVersion) {
  ASSERT_TRUE(save_scenario_draft(store_, scenario_, "2026-01-01T00:00:00Z"));
  ASSERT_TRUE(publish_scenario_version(store_, testing::scenario_snapshot(scenario_, "2026-01-02T00:00:00Z")));
  ASSERT_TRUE(save({}, "2026-01-03T00:00:00Z"));
  auto scenarios = list_scenarios(store_);
  ASSERT_TRUE(scenarios);
  ASSERT_EQ(scenarios->size(), 1u);
  EXPECT_EQ((*scenarios)[0].status, model::AssetStatus::Draft);
  EXPECT_FALSE((*scenarios)[0].latest_version);
  EXPECT_EQ((*scenarios)[0].versions.size(), 1u);
}

}  // namespace
}  // namespace vessamond::store
