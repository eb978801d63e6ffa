/*
 * Checks that import_transfer_rows writes a whole package of assets, definitions and rules, or
 * nothing of it. Small builders make single records, and full_package joins them into one package
 * with a record of each kind. The tests import packages into the fixture's store and compare the
 * summed row count and the facts revision before and after. Records are then read back through the
 * listings, and single columns through raw SQL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/transfer_import.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::store {
namespace {

using testing::StoreTest;

// Differs from the timestamps in the builders' records, so a column holding it was set by the
// import and not copied from the package.
constexpr std::string_view kImportTime = "2026-05-01T00:00:00Z";

// A package record as the transfer layer holds it.
struct Package {
  std::vector<model::CaseAsset> cases;
  std::vector<model::ScenarioAsset> scenarios;
  std::vector<model::ProjectBaselineAsset> project_baselines;
  std::vector<model::ProjectFeatureSpec> project_features;
  std::vector<model::StoredSfDefinition> sf_definitions;
  std::vector<model::CustomOperationAsset> custom_operations;
  std::vector<model::CompatibilityRule> compatibility_rules;
};

// Versions are given oldest first: {"1.0.0", "1.1.0"} is published on 2026-01-01 and 2026-01-02,
// and latest_version becomes 1.1.0. The day has a fixed leading zero, so a list may have up to
// nine entries. One definition is reused for the snapshots, so a draft added after the loop
// carries the last version's number. Without versions the asset is a draft with no latest version.
model::CaseAsset case_asset(std::string name, std::vector<std::string> versions, bool with_draft) {
  auto d = model::new_case_definition(name);
  model::CaseAsset a;
  a.id = d.id;
  a.name = name;
  a.description = "d";
  a.status = versions.empty() ? model::AssetStatus::Draft : model::AssetStatus::Published;
  if (!versions.empty()) a.latest_version = versions.back();
  for (std::size_t i = 0; i < versions.size(); ++i) {
    d.version = versions[i];
    a.versions.push_back(testing::case_snapshot(d, "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z"));
  }
  if (with_draft) a.draft = d;
  a.created_at = "exported-created";
  a.updated_at = "exported-updated";
  return a;
}

// The default id is made anew for each call, so two calls with the same ends give one relation
// under two ids. Pass an id to build a replacement for a stored rule.
model::CompatibilityRule sf_rule(std::string left, std::string right, Uuid id = Uuid::new_v4()) {
  model::CompatibilityRule r;
  r.id = id;
  r.relation = {model::SfSf{.left_sf_id = std::move(left), .right_sf_id = std::move(right)}};
  r.reason = "r";
  r.created_at = "rc";
  r.updated_at = "ru";
  return r;
}

model::StoredSfDefinition stored_sf(std::string id, std::string name, std::string created, std::string updated) {
  model::StoredSfDefinition d;
  d.sf_id = std::move(id);
  d.name = std::move(name);
  d.created_at = std::move(created);
  d.updated_at = std::move(updated);
  return d;
}

// Comes to eleven rows in the database. The case has versions and no draft, the scenario has both,
// the baseline has a draft alone. The rule names SF-2, which the package doesn't define; the
// import accepts that.
Package full_package() {
  Package p;
  p.cases.push_back(case_asset("case", {"1.0.0", "1.1.0"}, false));
  auto scenario = model::new_scenario_definition("scenario");
  model::ScenarioAsset s;
  s.id = scenario.id;
  s.name = "scenario";
  s.status = model::AssetStatus::Archived;
  s.draft = scenario;
  s.versions.push_back(testing::scenario_snapshot(scenario, "2026-02-01T00:00:00Z"));
  s.latest_version = scenario.version;
  p.scenarios.push_back(s);
  auto baseline = model::new_project_baseline_definition("baseline");
  model::ProjectBaselineAsset b;
  b.id = baseline.id;
  b.name = "baseline";
  b.draft = baseline;
  p.project_baselines.push_back(b);
  p.project_features.push_back(
      {.key = "nfc", .name = "NFC", .description = "", .created_at = "fc", .updated_at = "fu"});
  p.sf_definitions.push_back(stored_sf("SF-1", "one", "sc", "su"));
  auto op = model::new_custom_operation_definition("op");
  // Set before the snapshot is built from op, so that the definition and latest_version agree on
  // 7.
  op.version = 7;
  model::CustomOperationAsset o;
  o.id = op.id;
  o.operation_id = op.operation_id;
  o.name = "op";
  o.status = model::AssetStatus::Published;
  o.latest_version = 7;
  o.versions.push_back(testing::custom_operation_snapshot(op, "2026-03-01T00:00:00Z"));
  p.custom_operations.push_back(o);
  p.compatibility_rules.push_back(sf_rule("SF-1", "SF-2"));
  return p;
}

class TransferImportTest : public StoreTest {
 protected:
  // Adds up the asset, version and fact tables, so a row left behind in one of them changes the
  // total.
  std::int64_t all_rows() {
    std::int64_t n = 0;
    for (const char* t :
         {"case_assets", "case_versions", "scenario_assets", "scenario_versions", "project_baseline_assets",
          "project_baseline_versions", "project_feature_specs", "sf_definitions", "custom_operation_assets",
          "custom_operation_versions", "compatibility_rules"}) {
      n += count(t);
    }
    return n;
  }
};

TEST_F(TransferImportTest, WritesEveryRowWithTheImportTime) {
  const Package p = full_package();
  ASSERT_TRUE(import_transfer_rows(store_, p, kImportTime));
  // 1+2 case rows, 1+1 scenario, 1 baseline, 1 feature, 1 SF, 1+1 custom operation, 1 rule.
  EXPECT_EQ(all_rows(), 11);
  // The revision rises by one for each row written, so from 0 it ends equal to the row count.
  EXPECT_EQ(revision(), 11);

  auto cases = list_cases(store_);
  ASSERT_TRUE(cases);
  ASSERT_EQ(cases->size(), 1u);
  EXPECT_EQ((*cases)[0].created_at, kImportTime);
  EXPECT_EQ((*cases)[0].updated_at, kImportTime);
  EXPECT_FALSE((*cases)[0].draft);
  EXPECT_EQ((*cases)[0].latest_version, std::optional<std::string>("1.1.0"));
  ASSERT_EQ((*cases)[0].versions.size(), 2u);
  EXPECT_EQ((*cases)[0].versions[0], p.cases[0].versions[1]);  // newest published_at first
  EXPECT_EQ((*cases)[0].versions[1], p.cases[0].versions[0]);

  EXPECT_EQ(testing::query_text(db(), "SELECT status FROM scenario_assets"), "archived");
  EXPECT_EQ(list_scenarios(store_).value()[0].draft, p.scenarios[0].draft);
  EXPECT_EQ(testing::query_text(db(), "SELECT published_at FROM scenario_versions"), "2026-02-01T00:00:00Z");
  EXPECT_EQ(list_project_baselines(store_).value()[0].draft, p.project_baselines[0].draft);

  // The feature's columns get the import time, while the record read back still equals the
  // package's, with fc and fu. For SF definitions and rules the columns keep the record's own
  // times.
  EXPECT_EQ(testing::query_text(db(), "SELECT created_at || ' ' || updated_at FROM project_feature_specs"),
            "2026-05-01T00:00:00Z 2026-05-01T00:00:00Z");
  EXPECT_EQ(list_project_features(store_).value()[0], p.project_features[0]);
  EXPECT_EQ(testing::query_text(db(), "SELECT created_at || ' ' || updated_at FROM sf_definitions"), "sc su");
  EXPECT_EQ(testing::query_text(db(), "SELECT created_at || ' ' || updated_at FROM compatibility_rules"), "rc ru");

  auto ops = list_custom_operations(store_);
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].operation_id, p.custom_operations[0].operation_id);
  EXPECT_EQ((*ops)[0].latest_version, std::optional<std::uint32_t>(7));
  EXPECT_EQ((*ops)[0].versions, p.custom_operations[0].versions);
}

TEST_F(TransferImportTest, EmptyPackageSucceeds) {
  ASSERT_TRUE(import_transfer_rows(store_, TransferImportRows{}, kImportTime));
  EXPECT_EQ(all_rows(), 0);
}

// The first import stores one case with one version, so two rows must remain after each refused
// package. The five rounds share one store, so leftovers of one would also show in the next.
TEST_F(TransferImportTest, ACollisionAnywhereLeavesNothingBehind) {
  const auto stored = case_asset("stored", {"1.0.0"}, true);
  Package first;
  first.cases.push_back(stored);
  ASSERT_TRUE(import_transfer_rows(store_, first, kImportTime));
  const std::int64_t rows = all_rows();
  const std::int64_t before = revision();

  // Each package writes rows before the one that collides.
  Package second_case = full_package();
  second_case.cases.push_back(stored);
  Package feature_twice = full_package();
  feature_twice.project_features.push_back(feature_twice.project_features[0]);
  Package operation_id_twice = full_package();
  auto clash = operation_id_twice.custom_operations[0];
  // With a new id and no versions, neither the asset id nor a version row can cause the refusal.
  clash.id = Uuid::new_v4();
  clash.versions.clear();
  operation_id_twice.custom_operations.push_back(clash);
  Package version_twice = full_package();
  version_twice.cases[0].versions.push_back(version_twice.cases[0].versions[0]);
  Package rule_twin = full_package();
  // sf_rule makes a new id here, which matters because a rule under a stored id is replaced, not
  // refused.
  rule_twin.compatibility_rules.push_back(sf_rule("SF-1", "SF-2"));

  const struct {
    const char* what;
    const Package* package;
  } cases[] = {
      {"second case has a stored id", &second_case},  {"feature key twice", &feature_twice},
      {"operation id twice", &operation_id_twice},    {"owner and version twice", &version_twice},
      {"relation key under a second id", &rule_twin},
  };
  for (const auto& c : cases) {
    auto imported = import_transfer_rows(store_, *c.package, kImportTime);
    ASSERT_FALSE(imported) << c.what;
    EXPECT_EQ(imported.error().kind(), StoreError::Kind::Sqlite) << c.what;
    EXPECT_EQ(all_rows(), rows) << c.what;
    // An unchanged revision shows that the counter is undone together with the rows that had
    // raised it.
    EXPECT_EQ(revision(), before) << c.what;
  }
}

// Unlike a case, an SF definition or a rule whose id is already stored is overwritten. Each table
// keeps one row, and the second package's values win.
TEST_F(TransferImportTest, StoredSfDefinitionsAndRulesAreReplaced) {
  const Uuid rule_id = Uuid::new_v4();
  Package first;
  first.sf_definitions.push_back(stored_sf("SF-1", "old", "stored-created", "u1"));
  first.compatibility_rules.push_back(sf_rule("SF-1", "SF-2", rule_id));
  ASSERT_TRUE(import_transfer_rows(store_, first, kImportTime));

  Package second;
  second.sf_definitions.push_back(stored_sf("SF-1", "new", "stored-created", "u2"));
  auto replaced = sf_rule("SF-1", "SF-2", rule_id);
  replaced.reason = "incoming";
  second.compatibility_rules.push_back(replaced);
  ASSERT_TRUE(import_transfer_rows(store_, second, "2026-06-01T00:00:00Z"));

  EXPECT_EQ(count("sf_definitions"), 1);
  EXPECT_EQ(testing::query_text(db(), "SELECT created_at || ' ' || updated_at FROM sf_definitions"),
            "stored-created u2");
  EXPECT_EQ(list_sf_definitions(store_).value()[0].name, "new");
  auto rules = list_compatibility_rules(store_);
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].reason, "incoming");
}

// Rows prepared against facts that another write has changed since are not written.
TEST_F(TransferImportTest, RowsPreparedAgainstOlderFactsWriteNothing) {
  // Reads "0" here; the upsert that follows moves the revision to 1, so the import below is
  // refused as stale.
  const std::string prepared_against = get_workspace_facts_revision(store_).value();
  ASSERT_TRUE(upsert_sf_definition(store_, stored_sf("SF-1", "saved meanwhile", "c", "u")));
  const std::int64_t rows = all_rows();

  auto stale = import_transfer_rows(store_, full_package(), kImportTime, prepared_against);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), StoreError::Kind::PreflightStale);
  EXPECT_EQ(all_rows(), rows);
  EXPECT_EQ(list_sf_definitions(store_).value()[0].name, "saved meanwhile");

  // A package with the current revision goes in. It holds its own SF-1, which replaces the saved
  // one, so the count goes from 1 to 11.
  ASSERT_TRUE(import_transfer_rows(store_, full_package(), kImportTime, get_workspace_facts_revision(store_).value()));
  EXPECT_GT(all_rows(), rows);
}

}  // namespace
}  // namespace vessamond::store
