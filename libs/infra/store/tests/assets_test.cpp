/*
 * Tests how the store saves, publishes, lists, looks up and deletes versioned assets. The typed
 * tests run once per kind through small adapter structs, which hide the differing function names,
 * tables and version types; the tests after them cover what is special to cases and custom
 * operations. Many tests first write through the store, then damage rows with plain SQL, and check
 * that a listing either fails or notes the bad rows in a fixed order. The closing tests use larger
 * data to compare the decoded listing with the written one, and check that kept read connections
 * see new writes and hold no transaction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "store_fixture.hpp"
#include "vessamond/store/assets.hpp"

namespace vessamond::store {
namespace {

using testing::StoreTest;

// One versioned kind seen through its public operations, so that the same table of
// behaviours runs over all four.
struct CaseApi {
  using Definition = model::CaseDefinition;
  // The table and column names are pasted into the raw SQL of the typed tests, so they must match
  // the schema exactly. kLabel is the operation name expected in the performance line of a
  // listing.
  static constexpr std::string_view kAssets = "case_assets";
  static constexpr std::string_view kVersions = "case_versions";
  static constexpr std::string_view kOwner = "case_id";
  static constexpr std::string_view kLabel = "db.list_cases";
  static Definition make(std::string name) { return model::new_case_definition(std::move(name)); }
  // Turns a number into a three-part text version, so 10 becomes "10.0.0". As text that sorts
  // before "2.0.0", which the ordering tests depend on.
  static void set_version(Definition& d, unsigned n) { d.version = std::to_string(n) + ".0.0"; }
  static std::string version_text(const Definition& d) { return d.version; }
  static auto snapshot(const Definition& d, std::string at) { return testing::case_snapshot(d, std::move(at)); }
  static const Definition& definition_of(const model::PublishedCaseSnapshot& s) { return s.case_definition; }
  static auto list(const WorkspaceStore& s) { return list_cases(s); }
  static auto list(const WorkspaceStore& s, SkippedRows* skipped) { return list_cases(s, skipped); }
  static auto save(const WorkspaceStore& s, const Definition& d, std::string_view now) {
    return save_case_draft(s, d, now);
  }
  static auto publish(const WorkspaceStore& s, const model::PublishedCaseSnapshot& p) {
    return publish_case_version(s, p);
  }
  static auto get(const WorkspaceStore& s, const Definition& d) { return get_case_version(s, d.id, d.version); }
  static auto remove(const WorkspaceStore& s, const Uuid& id) { return delete_case(s, id); }
};

// Same shape as the case adapter. The static names and signatures have to stay alike in all four
// adapters, because the typed tests reach each kind only through them.
struct ScenarioApi {
  using Definition = model::ScenarioDefinition;
  static constexpr std::string_view kAssets = "scenario_assets";
  static constexpr std::string_view kVersions = "scenario_versions";
  static constexpr std::string_view kOwner = "scenario_id";
  static constexpr std::string_view kLabel = "db.list_scenarios";
  static Definition make(std::string name) { return model::new_scenario_definition(std::move(name)); }
  static void set_version(Definition& d, unsigned n) { d.version = std::to_string(n) + ".0.0"; }
  static std::string version_text(const Definition& d) { return d.version; }
  static auto snapshot(const Definition& d, std::string at) { return testing::scenario_snapshot(d, std::move(at)); }
  static const Definition& definition_of(const model::PublishedScenarioSnapshot& s) { return s.scenario; }
  static auto list(const WorkspaceStore& s) { return list_scenarios(s); }
  static auto list(const WorkspaceStore& s, SkippedRows* skipped) { return list_scenarios(s, skipped); }
  static auto save(const WorkspaceStore& s, const Definition& d, std::string_view now) {
    return save_scenario_draft(s, d, now);
  }
  static auto publish(const WorkspaceStore& s, const model::PublishedScenarioSnapshot& p) {
    return publish_scenario_version(s, p);
  }
  static auto get(const WorkspaceStore& s, const Definition& d) { return get_scenario_version(s, d.id, d.version); }
  static auto remove(const WorkspaceStore& s, const Uuid& id) { return delete_scenario(s, id); }
};

// The odd one out: its version is a plain number, its versions are looked up by operation id
// instead of asset id, and its listing orders versions by number. Tests branch on this type where
// those differences show.
struct CustomOperationApi {
  using Definition = model::CustomOperationDefinition;
  static constexpr std::string_view kAssets = "custom_operation_assets";
  static constexpr std::string_view kVersions = "custom_operation_versions";
  static constexpr std::string_view kOwner = "asset_id";
  static constexpr std::string_view kLabel = "db.list_custom_operations";
  static Definition make(std::string name) { return model::new_custom_operation_definition(name); }
  static void set_version(Definition& d, unsigned n) { d.version = n; }
  static std::string version_text(const Definition& d) { return std::to_string(d.version); }
  static auto snapshot(const Definition& d, std::string at) {
    return testing::custom_operation_snapshot(d, std::move(at));
  }
  static const Definition& definition_of(const model::PublishedCustomOperationSnapshot& s) { return s.definition; }
  static auto list(const WorkspaceStore& s) { return list_custom_operations(s); }
  static auto list(const WorkspaceStore& s, SkippedRows* skipped) { return list_custom_operations(s, skipped); }
  static auto save(const WorkspaceStore& s, const Definition& d, std::string_view now) {
    return save_custom_operation_draft(s, d, now);
  }
  static auto publish(const WorkspaceStore& s, const model::PublishedCustomOperationSnapshot& p) {
    return publish_custom_operation_version(s, p);
  }
  static auto get(const WorkspaceStore& s, const Definition& d) {
    return get_custom_operation_version(s, d.operation_id, d.version);
  }
  static auto remove(const WorkspaceStore& s, const Uuid& id) { return delete_custom_operation_rows(s, id); }
};

// Versions are text here as for cases and scenarios, so this kind takes the same branch as they do
// in the ordering tests.
struct ProjectBaselineApi {
  using Definition = model::ProjectBaselineDefinition;
  static constexpr std::string_view kAssets = "project_baseline_assets";
  static constexpr std::string_view kVersions = "project_baseline_versions";
  static constexpr std::string_view kOwner = "baseline_id";
  static constexpr std::string_view kLabel = "db.list_project_baselines";
  static Definition make(std::string name) { return model::new_project_baseline_definition(std::move(name)); }
  static void set_version(Definition& d, unsigned n) { d.version = std::to_string(n) + ".0.0"; }
  static std::string version_text(const Definition& d) { return d.version; }
  static auto snapshot(const Definition& d, std::string at) { return testing::baseline_snapshot(d, std::move(at)); }
  static const Definition& definition_of(const model::PublishedProjectBaselineSnapshot& s) { return s.baseline; }
  static auto list(const WorkspaceStore& s) { return list_project_baselines(s); }
  static auto list(const WorkspaceStore& s, SkippedRows* skipped) { return list_project_baselines(s, skipped); }
  static auto save(const WorkspaceStore& s, const Definition& d, std::string_view now) {
    return save_project_baseline_draft(s, d, now);
  }
  static auto publish(const WorkspaceStore& s, const model::PublishedProjectBaselineSnapshot& p) {
    return publish_project_baseline_version(s, p);
  }
  static auto get(const WorkspaceStore& s, const Definition& d) {
    return get_project_baseline_version(s, d.id, d.version);
  }
  static auto remove(const WorkspaceStore& s, const Uuid& id) { return delete_project_baseline(s, id); }
};

// The fixture behind the typed tests. Its base depends on the template parameter, so tests must
// write this-> before inherited and fixture members for the names to be found.
template <class Api>
class AssetKindTest : public StoreTest {
 protected:
  using Definition = typename Api::Definition;

  // Reads a column straight from the asset table, so a test can check what was stored without
  // going through the listing code it is testing.
  std::string row_text(std::string_view column, const Definition& d) {
    return testing::query_text(db(), "SELECT " + std::string(column) + " FROM " + std::string(Api::kAssets) +
                                         " WHERE id='" + d.id.to_string() + "'");
  }
  // Asks SQL for IS NULL, which yields 1 or 0, so a null column cannot be mistaken for an empty
  // text.
  bool row_is_null(std::string_view column, const Definition& d) {
    return testing::query_i64(db(), "SELECT " + std::string(column) + " IS NULL FROM " + std::string(Api::kAssets) +
                                        " WHERE id='" + d.id.to_string() + "'") == 1;
  }
  // ASSERT cannot be used in a function that returns a value, so a failed listing is recorded with
  // EXPECT and an empty list is returned. The size checks in the callers then stop the test.
  auto listed() {
    auto assets = Api::list(store_);
    EXPECT_TRUE(assets) << assets.error().message();
    return assets.value_or(typename decltype(assets)::value_type{});
  }
  // A failed ASSERT ends this helper but not the test that called it; the failure is still
  // reported.
  void save(const Definition& d, std::string_view now) {
    auto saved = Api::save(store_, d, now);
    ASSERT_TRUE(saved) << saved.error().message();
  }
  void publish(const Definition& d, std::string at) {
    auto published = Api::publish(store_, Api::snapshot(d, std::move(at)));
    ASSERT_TRUE(published) << published.error().message();
  }
  // A published asset and a draft; then the draft's JSON and the published version's are set to
  // the given SQL values.
  std::pair<Definition, Definition> kept_and_damaged(std::string_view draft_json, std::string_view snapshot_json) {
    auto kept = Api::make("kept");
    Api::set_version(kept, 1);
    save(kept, "2026-01-01T00:00:00Z");
    publish(kept, "2026-01-02T00:00:00Z");
    auto damaged = Api::make("damaged");
    save(damaged, "2026-01-03T00:00:00Z");
    // Both arguments are SQL expressions, not plain texts: a caller passes "'{'" with its quotes,
    // or a CAST. That is what allows bytes to be stored which a quoted literal could not carry
    // readably.
    exec("UPDATE " + std::string(Api::kAssets) + " SET draft_json=" + std::string(draft_json) + " WHERE id='" +
         damaged.id.to_string() + "'");
    exec("UPDATE " + std::string(Api::kVersions) + " SET snapshot_json=" + std::string(snapshot_json) + " WHERE " +
         std::string(Api::kOwner) + "='" + kept.id.to_string() + "'");
    // The published asset comes first and the draft second. The draft is the more recently updated
    // of the two, which matters when the order of skipped rows is checked.
    return {kept, damaged};
  }
};

using Kinds = ::testing::Types<CaseApi, ScenarioApi, CustomOperationApi, ProjectBaselineApi>;
TYPED_TEST_SUITE(AssetKindTest, Kinds);

TYPED_TEST(AssetKindTest, EmptyWorkspaceListsNothingAndWritesPerfLine) {
  // The listing has to run inside the lambda whose output is captured, so an optional takes the
  // result out for the checks that follow.
  std::optional<decltype(TypeParam::list(this->store_))> listed;
  const std::string err = testing::perf_output([&] { listed.emplace(TypeParam::list(this->store_)); });
  ASSERT_TRUE(*listed) << listed->error().message();
  EXPECT_TRUE((*listed)->empty());
  // regex_match must cover the whole captured text, so a second line or any extra output fails the
  // test as well. The duration needs exactly three decimals, and a dash stands where a payload
  // size would be.
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[PERF\] operation=)" + std::string(TypeParam::kLabel) +
                                               R"( duration_ms=\d+\.\d{3} item_count=0 payload_size=-\n)")))
      << err;
}

// A row that cannot be read fails the listing, unless the caller takes the skipped rows: then
// a bad version row leaves its asset listed without it, and a bad asset row leaves it out.
TYPED_TEST(AssetKindTest, RowsThatCannotBeReadAreSkippedOnlyWhenAsked) {
  // Both texts are JSON cut off after the opening bracket, so each of the two rows fails in the
  // parser.
  const auto [kept, damaged] = this->kept_and_damaged("'{'", "'['");

  const auto strict = TypeParam::list(this->store_);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind(), StoreError::Kind::Json);
  SkippedRows skipped;
  const auto assets = TypeParam::list(this->store_, &skipped);
  ASSERT_TRUE(assets) << assets.error().message();
  ASSERT_EQ(assets->size(), 1u);
  EXPECT_EQ((*assets)[0].id, kept.id);
  EXPECT_TRUE((*assets)[0].versions.empty());
  // Version rows are noted before asset rows. The damaged asset is the later one by time, yet it
  // comes second here, behind the version of the kept asset.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].id, kept.id.to_string());
  EXPECT_EQ(skipped[0].version, TypeParam::version_text(kept));
  EXPECT_EQ(skipped[0].error.kind(), StoreError::Kind::Json);
  EXPECT_EQ(skipped[1].id, damaged.id.to_string());
  // An empty version tells the caller that the asset row itself was bad, not one of its versions.
  EXPECT_FALSE(skipped[1].version);
  EXPECT_EQ(skipped[1].error.kind(), StoreError::Kind::Json);
}

// A version row holding another asset's snapshot, or another version's, is a row that cannot
// be read: listed under its owner it would stand twice. A damaged draft of an asset with
// published versions leaves the asset listed with them, its draft named.
TYPED_TEST(AssetKindTest, AVersionRowOfAnotherAssetAndADamagedDraftAreNamed) {
  // Asset a has a draft save and published version 1, while b has just a draft. Any version found
  // under b can therefore come only from the copy made below.
  auto a = TypeParam::make("a");
  TypeParam::set_version(a, 1);
  this->save(a, "2026-01-01T00:00:00Z");
  this->publish(a, "2026-01-02T00:00:00Z");
  auto b = TypeParam::make("b");
  this->save(b, "2026-01-03T00:00:00Z");
  const std::string versions(TypeParam::kVersions);
  const std::string owner(TypeParam::kOwner);
  // b's version row is a copy of a's, version and snapshot.
  this->exec("PRAGMA foreign_keys=OFF");
  this->exec("INSERT INTO " + versions + " SELECT '" + b.id.to_string() + "',version,snapshot_json,published_at FROM " +
             versions + " WHERE " + owner + "='" + a.id.to_string() + "'");
  this->exec("PRAGMA foreign_keys=ON");
  const auto strict = TypeParam::list(this->store_);
  ASSERT_FALSE(strict);
  // The copied snapshot parses without trouble. What fails is the comparison of its identity with
  // the key of the row, hence InvalidId and not Json.
  EXPECT_EQ(strict.error().kind(), StoreError::Kind::InvalidId);

  // Publishing had cleared a's draft, so this puts a broken one in its place while its version row
  // stays sound.
  this->exec("UPDATE " + std::string(TypeParam::kAssets) + " SET draft_json='{' WHERE id='" + a.id.to_string() + "'");
  SkippedRows skipped;
  const auto assets = TypeParam::list(this->store_, &skipped);
  ASSERT_TRUE(assets) << assets.error().message();
  ASSERT_EQ(assets->size(), 2u);
  // b leads because it was saved on January 3, one day after a was published.
  EXPECT_EQ((*assets)[0].id, b.id);
  EXPECT_TRUE((*assets)[0].versions.empty());
  EXPECT_EQ((*assets)[1].id, a.id);
  EXPECT_FALSE((*assets)[1].draft);
  // a still owns its real version row; the copy under b neither moved nor removed it.
  ASSERT_EQ((*assets)[1].versions.size(), 1u);
  ASSERT_EQ(skipped.size(), 2u);
  // The skipped row is named by its own key, so it carries b's id together with the version text
  // copied from a.
  EXPECT_EQ(skipped[0].id, b.id.to_string());
  EXPECT_EQ(skipped[0].version, TypeParam::version_text(a));
  // The message gives the key of the row first and the identity found inside the snapshot second,
  // so both sides of the mismatch can be traced.
  EXPECT_EQ(skipped[0].error.message(), "stored identifier is invalid: 版本行 " + b.id.to_string() + "@" +
                                            TypeParam::version_text(a) + " 保存的是 " + a.id.to_string() + "@" +
                                            TypeParam::version_text(a) + " 的快照");
  EXPECT_EQ(skipped[1].id, a.id.to_string());
  EXPECT_FALSE(skipped[1].version);
  EXPECT_EQ(skipped[1].error.kind(), StoreError::Kind::Json);
}

// Stored JSON whose bytes are not UTF-8 is refused as text, version rows first, before any of
// it is read as JSON.
TYPED_TEST(AssetKindTest, JsonColumnsThatAreNotUtf8AreRefusedAsText) {
  // {"a":"<ff>"} and ["<ff>"]
  const auto [kept, damaged] =
      this->kept_and_damaged("CAST(X'7B2261223A22FF227D' AS TEXT)", "CAST(X'5B22FF225D' AS TEXT)");

  // Both stored columns are bad, but the failure names snapshot_json, which shows that version
  // rows are read ahead of the drafts.
  const auto strict = TypeParam::list(this->store_);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().text(), "invalid UTF-8 text at index: 1, name: snapshot_json");
  SkippedRows skipped;
  const auto assets = TypeParam::list(this->store_, &skipped);
  ASSERT_TRUE(assets) << assets.error().message();
  ASSERT_EQ(assets->size(), 1u);
  EXPECT_EQ((*assets)[0].id, kept.id);
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].error.text(), "invalid UTF-8 text at index: 1, name: snapshot_json");
  // A custom operation's rows carry its operation id before the name.
  const int draft_index = std::is_same_v<TypeParam, CustomOperationApi> ? 6 : 5;
  EXPECT_EQ(skipped[1].error.text(),
            "invalid UTF-8 text at index: " + std::to_string(draft_index) + ", name: draft_json");
}

TYPED_TEST(AssetKindTest, DraftSavesCreateThenReplaceTheDraftAndCountOnceEach) {
  auto d = TypeParam::make("first");
  this->save(d, "2026-01-01T00:00:00Z");
  EXPECT_EQ(this->revision(), 1);
  EXPECT_EQ(this->row_text("status", d), "draft");
  EXPECT_EQ(this->row_text("created_at", d), "2026-01-01T00:00:00Z");
  EXPECT_EQ(this->row_text("updated_at", d), "2026-01-01T00:00:00Z");
  EXPECT_TRUE(this->row_is_null("latest_version", d));

  // The id is unchanged, so this save meets the existing row and must update it instead of adding
  // another.
  d.name = "renamed";
  d.description = "说明";
  this->save(d, "2026-01-02T00:00:00Z");
  EXPECT_EQ(this->revision(), 2);
  EXPECT_EQ(this->count(TypeParam::kAssets), 1);
  // Replacing a draft moves updated_at but must leave created_at at the time of the first save.
  EXPECT_EQ(this->row_text("created_at", d), "2026-01-01T00:00:00Z");
  EXPECT_EQ(this->row_text("updated_at", d), "2026-01-02T00:00:00Z");

  auto assets = this->listed();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].id, d.id);
  EXPECT_EQ(assets[0].name, "renamed");
  EXPECT_EQ(assets[0].description, "说明");
  EXPECT_EQ(assets[0].status, model::AssetStatus::Draft);
  EXPECT_FALSE(assets[0].latest_version);
  ASSERT_TRUE(assets[0].draft);
  // Compares the whole definition, so a field lost on the way into JSON or back would show up
  // here.
  EXPECT_EQ(*assets[0].draft, d);
  EXPECT_TRUE(assets[0].versions.empty());
}

TYPED_TEST(AssetKindTest, PublishStoresVersionClearsDraftAndCountsTwo) {
  auto d = TypeParam::make("asset");
  this->save(d, "2026-01-01T00:00:00Z");
  TypeParam::set_version(d, 1);
  this->publish(d, "2026-02-01T00:00:00Z");
  // One for the draft save and two for the publish.
  EXPECT_EQ(this->revision(), 3);
  EXPECT_EQ(this->row_text("status", d), "published");
  EXPECT_TRUE(this->row_is_null("draft_json", d));
  EXPECT_EQ(this->row_text("updated_at", d), "2026-02-01T00:00:00Z");  // published_at, not the call time

  // A lookup gives a result that holds an optional. The first check rules out a failure and the
  // second rules out an absent version.
  auto got = TypeParam::get(this->store_, d);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  EXPECT_EQ(TypeParam::definition_of(**got), d);

  // A later draft save reopens the draft but keeps the published version.
  auto next = d;
  TypeParam::set_version(next, 2);
  this->save(next, "2026-03-01T00:00:00Z");
  auto assets = this->listed();
  ASSERT_EQ(assets.size(), 1u);
  // The status goes back to draft although latest_version is still set, so status alone does not
  // tell whether an asset was ever published.
  EXPECT_EQ(assets[0].status, model::AssetStatus::Draft);
  ASSERT_TRUE(assets[0].latest_version);
  ASSERT_TRUE(assets[0].draft);
  EXPECT_EQ(*assets[0].draft, next);
  ASSERT_EQ(assets[0].versions.size(), 1u);
  EXPECT_EQ(TypeParam::definition_of(assets[0].versions[0]), d);
  EXPECT_EQ(this->row_text("created_at", d), "2026-01-01T00:00:00Z");
}

TYPED_TEST(AssetKindTest, RepublishingAVersionIsRefusedAndChangesNothing) {
  auto d = TypeParam::make("asset");
  TypeParam::set_version(d, 1);
  this->save(d, "2026-01-01T00:00:00Z");
  this->publish(d, "2026-02-01T00:00:00Z");
  // Keeps id and version but changes the name. If the second publish did overwrite the stored
  // snapshot, the lookup further down would return "edited" instead of "asset".
  auto edited = d;
  edited.name = "edited";
  this->save(edited, "2026-03-01T00:00:00Z");
  // Taken after the save, publish and second save, so that a single counted write by the refused
  // publish would change it.
  const std::int64_t before = this->revision();

  auto again = TypeParam::publish(this->store_, TypeParam::snapshot(edited, "2026-04-01T00:00:00Z"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), StoreError::Kind::ImmutableVersion);
  EXPECT_EQ(again.error().message(),
            "published version " + d.id.to_string() + "@" + TypeParam::version_text(d) + " is immutable");
  EXPECT_EQ(this->revision(), before);
  // A successful publish would have set the status to published and the time to April. Both still
  // show the March save, so the asset row was left alone too.
  EXPECT_EQ(this->row_text("status", d), "draft");
  EXPECT_EQ(this->row_text("updated_at", d), "2026-03-01T00:00:00Z");
  auto got = TypeParam::get(this->store_, d);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(TypeParam::definition_of(**got).name, "asset");
  EXPECT_EQ((*got)->published_at, "2026-02-01T00:00:00Z");
  auto assets = this->listed();
  ASSERT_EQ(assets.size(), 1u);
  // The draft survives the refusal, so the edits are still there to be published under another
  // version.
  ASSERT_TRUE(assets[0].draft);
  EXPECT_EQ(assets[0].draft->name, "edited");
}

TYPED_TEST(AssetKindTest, PublishWithoutAssetRowFailsOnTheForeignKey) {
  auto d = TypeParam::make("orphan");
  // No draft was saved first, so the asset row that the version must refer to does not exist.
  auto published = TypeParam::publish(this->store_, TypeParam::snapshot(d, "2026-01-01T00:00:00Z"));
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_NE(published.error().message().find("FOREIGN KEY"), std::string::npos) << published.error().message();
  EXPECT_EQ(this->count(TypeParam::kVersions), 0);
  // Nothing remains of the failed publish: neither the version row nor a count in the revision.
  EXPECT_EQ(this->revision(), 0);
}

TYPED_TEST(AssetKindTest, ListsAssetsLatestFirstAndVersionsNewestFirst) {
  auto older = TypeParam::make("older");
  auto newer = TypeParam::make("newer");
  this->save(older, "2026-01-01T00:00:00Z");
  this->save(newer, "2026-01-05T00:00:00Z");
  // Versions of `older`: 2 published before 10, so only custom operations (ordered by
  // number) and text kinds (ordered by published_at) disagree where it matters.
  TypeParam::set_version(older, 2);
  this->publish(older, "2026-01-02T00:00:00Z");
  TypeParam::set_version(older, 10);
  this->publish(older, "2026-01-03T00:00:00Z");
  TypeParam::set_version(older, 3);
  this->publish(older, "2026-01-04T00:00:00Z");

  // Each publish also moved the asset's updated_at, ending at January 4 for the older one. That is
  // still before January 5, so the newer asset comes first.
  auto assets = this->listed();
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].id, newer.id);
  EXPECT_EQ(assets[1].id, older.id);
  EXPECT_TRUE(assets[0].versions.empty());
  std::vector<std::string> versions;
  for (const auto& v : assets[1].versions) versions.push_back(TypeParam::version_text(TypeParam::definition_of(v)));
  // By number the order is 10, 3, 2. By publishing time it is 3 (January 4), 10 (January 3), 2
  // (January 2). Sorting the version texts downwards would give 3, 2, 10, so that mistake would be
  // caught as well.
  if constexpr (std::is_same_v<TypeParam, CustomOperationApi>) {
    EXPECT_EQ(versions, (std::vector<std::string>{"10", "3", "2"}));
  } else {
    EXPECT_EQ(versions, (std::vector<std::string>{"3.0.0", "10.0.0", "2.0.0"}));
  }
}

// The list and its skipped rows come in the order of ORDER BY updated_at DESC on the table:
// rows of one time in table order (a re-saved row keeps its place), a BLOB time before texts.
TYPED_TEST(AssetKindTest, ListAndSkipsFollowOrderByUpdatedAtDescending) {
  // Rows 0, 2, 4 and 6 share January 2, rows 1 and 5 share January 1, and row 3 alone has January
  // 3. The repeated times are there to test how ties are ordered.
  const char* times[] = {"2026-01-02T00:00:00Z", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z",
                         "2026-01-02T00:00:00Z", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"};
  std::vector<typename TypeParam::Definition> rows;
  for (const char* at : times) {
    rows.push_back(TypeParam::make("asset " + std::to_string(rows.size())));
    this->save(rows.back(), at);
  }
  // Saves row 0 again at the time it already had. If a save deleted and reinserted the row, it
  // could end up behind rows 2, 4 and 6 among the ties.
  this->save(rows[0], "2026-01-02T00:00:00Z");
  const std::string table(TypeParam::kAssets);
  const auto where = [&](std::size_t i) { return " WHERE id='" + rows[i].id.to_string() + "'"; };
  // SQLite sorts a BLOB above any TEXT, so in descending order row 5 moves to the front whatever
  // its bytes say. The listing cannot read that time as text, so the row is also a skipped one.
  this->exec("UPDATE " + table + " SET updated_at=CAST('2026-01-01' AS BLOB)" + where(5));
  this->exec("UPDATE " + table + " SET draft_json='{'" + where(2));
  this->exec("UPDATE " + table + " SET draft_json='{'" + where(6));
  // Fetches the expected ids from SQLite one by one, using a growing OFFSET over one fixed query.
  // The expectation thus comes from the database's own ordering and not from a sort written in the
  // test.
  const auto sql_order = [&](std::string_view filter) {
    std::vector<std::string> ids;
    const std::string base = "SELECT id FROM " + table + std::string(filter) + " ORDER BY updated_at DESC";
    const auto n = testing::query_i64(this->db(), "SELECT count(*) FROM (" + base + ")");
    for (std::int64_t k = 0; k < n; ++k) {
      ids.push_back(testing::query_text(this->db(), base + " LIMIT 1 OFFSET " + std::to_string(k)));
    }
    return ids;
  };

  SkippedRows skipped;
  const auto assets = TypeParam::list(this->store_, &skipped);
  ASSERT_TRUE(assets) << assets.error().message();
  std::vector<std::string> listed_ids;
  for (const auto& a : *assets) listed_ids.push_back(a.id.to_string());
  std::vector<std::string> skipped_ids;
  for (const auto& row : skipped) skipped_ids.push_back(row.id);
  // IS and IS NOT compare without yielding NULL, so a row with no draft would not drop out of both
  // filters. With the data above the listed rows are 3, 0, 4, 1 and the skipped ones 5, 2, 6.
  EXPECT_EQ(listed_ids, sql_order(" WHERE draft_json IS NOT '{' AND typeof(updated_at)='text'"));
  EXPECT_EQ(skipped_ids, sql_order(" WHERE draft_json IS '{' OR typeof(updated_at)='blob'"));
  ASSERT_EQ(skipped_ids.size(), 3u);
  EXPECT_EQ(skipped_ids[0], rows[5].id.to_string());
  // Without a list of skips, the first of them in that order is the listing's failure.
  const auto strict = TypeParam::list(this->store_);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), skipped[0].error);
  // The first failure is the unreadable time of row 5, not the broken JSON of row 2, so the kind
  // must differ from Json.
  EXPECT_NE(strict.error().kind(), StoreError::Kind::Json);
}

// Versions come in the order SQLite's ORDER BY gives them, ties and a BLOB time included.
TYPED_TEST(AssetKindTest, VersionsFollowTheirOrderByIncludingTies) {
  auto d = TypeParam::make("asset");
  this->save(d, "2026-01-01T00:00:00Z");
  // Published in an order that matches neither number nor text. Versions 2, 10, 3 and 5 share one
  // time and 7 has a later one, which leaves ties to be settled.
  for (unsigned v : {2u, 10u, 3u, 7u, 5u}) {
    TypeParam::set_version(d, v);
    this->publish(d, v == 7 ? "2026-01-09T00:00:00Z" : "2026-01-05T00:00:00Z");
  }
  const std::string versions_table(TypeParam::kVersions);
  const std::string owner = std::string(TypeParam::kOwner) + "='" + d.id.to_string() + "'";
  // LIKE '5%' on the text form finds both 5 and "5.0.0", so one statement serves number and text
  // versions. Among the five versions nothing else starts with a 5.
  this->exec("UPDATE " + versions_table + " SET published_at=CAST('2026' AS BLOB) WHERE " + owner +
             " AND CAST(version AS TEXT) LIKE '5%'");
  const std::string order = std::is_same_v<TypeParam, CustomOperationApi> ? "version DESC" : "published_at DESC";
  std::vector<std::string> expected;
  // Five is the number of versions published above; change the two together.
  for (int k = 0; k < 5; ++k) {
    expected.push_back(testing::query_text(this->db(), "SELECT CAST(version AS TEXT) FROM " + versions_table +
                                                           " WHERE " + owner + " ORDER BY " + order +
                                                           " LIMIT 1 OFFSET " + std::to_string(k)));
  }
  auto assets = this->listed();
  ASSERT_EQ(assets.size(), 1u);
  std::vector<std::string> listed;
  for (const auto& v : assets[0].versions) listed.push_back(TypeParam::version_text(TypeParam::definition_of(v)));
  EXPECT_EQ(listed, expected);
  if constexpr (!std::is_same_v<TypeParam, CustomOperationApi>) {
    // The BLOB time puts 5 first and the later date puts 7 second. The three ties follow the
    // version text, where "10.0.0" comes before "2.0.0", and not the order 2, 10, 3 in which they
    // were published.
    EXPECT_EQ(listed, (std::vector<std::string>{"5.0.0", "7.0.0", "10.0.0", "2.0.0", "3.0.0"}));
  }
}

TYPED_TEST(AssetKindTest, StatusTextsMapExactlyAndOrphanVersionsAreDropped) {
  auto d = TypeParam::make("asset");
  this->save(d, "2026-01-01T00:00:00Z");
  const std::string table(TypeParam::kAssets);
  const struct {
    const char* stored;
    model::AssetStatus listed;
  } rows[] = {
      {"published", model::AssetStatus::Published}, {"archived", model::AssetStatus::Archived},
      {"draft", model::AssetStatus::Draft},         {"Published", model::AssetStatus::Draft},
      {"retired", model::AssetStatus::Draft},
  };
  for (const auto& row : rows) {
    // There is one asset, so the statement needs no WHERE.
    this->exec("UPDATE " + table + " SET status='" + row.stored + "'");
    auto assets = this->listed();
    ASSERT_EQ(assets.size(), 1u);
    // The match is exact, letter case included: "Published" with a capital and the unknown
    // "retired" both come back as draft instead of failing the listing.
    EXPECT_EQ(assets[0].status, row.listed) << row.stored;
  }

  // A version whose owner has no asset row is read but not listed.
  auto orphan = TypeParam::make("orphan");
  this->exec("PRAGMA foreign_keys=OFF");
  // The values rely on the column order owner, version, snapshot, time. The JSON is pasted between
  // single quotes, so the definition must not contain one.
  this->exec("INSERT INTO " + std::string(TypeParam::kVersions) + " VALUES('" + orphan.id.to_string() + "','" +
             TypeParam::version_text(orphan) + "','" + json::to_json(TypeParam::snapshot(orphan, "t")) + "','t')");
  this->exec("PRAGMA foreign_keys=ON");
  auto assets = this->listed();
  ASSERT_EQ(assets.size(), 1u);
  // The orphan neither fails the listing nor ends up attached to the asset that does exist.
  EXPECT_TRUE(assets[0].versions.empty());
}

TYPED_TEST(AssetKindTest, OneBadRowFailsTheWholeListing) {
  auto good = TypeParam::make("good");
  auto bad = TypeParam::make("bad");
  this->save(good, "2026-01-02T00:00:00Z");
  this->save(bad, "2026-01-01T00:00:00Z");
  const std::string assets(TypeParam::kAssets);
  const std::string where = " WHERE id='" + bad.id.to_string() + "'";

  // This is well-formed JSON, but its id is a number. It still counts as a Json failure, so
  // decoding errors and syntax errors share that kind.
  this->exec("UPDATE " + assets + " SET draft_json='{\"id\":1}'" + where);
  auto listed = TypeParam::list(this->store_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), StoreError::Kind::Json);

  // Setting the draft to NULL removes the first fault, so the failure seen next can come only from
  // the id.
  this->exec("UPDATE " + assets + " SET draft_json=NULL, id='not-a-uuid'" + where);
  listed = TypeParam::list(this->store_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), StoreError::invalid_id("not-a-uuid"));

  // The bad asset row has to go before the version row is tested, or its error could be the one
  // reported.
  this->exec("DELETE FROM " + assets + " WHERE id='not-a-uuid'");
  this->exec("PRAGMA foreign_keys=OFF");
  this->exec("INSERT INTO " + std::string(TypeParam::kVersions) + " VALUES('XYZ',1,'{}','t')");
  this->exec("PRAGMA foreign_keys=ON");
  listed = TypeParam::list(this->store_);
  ASSERT_FALSE(listed);
  // The failure names the owner key XYZ and not the bare {} stored as its snapshot.
  EXPECT_EQ(listed.error(), StoreError::invalid_id("XYZ"));
}

TYPED_TEST(AssetKindTest, DeleteRemovesAssetAndVersionsAndUnknownIdsAreFine) {
  auto d = TypeParam::make("asset");
  this->save(d, "2026-01-01T00:00:00Z");
  TypeParam::set_version(d, 1);
  this->publish(d, "2026-01-02T00:00:00Z");
  TypeParam::set_version(d, 2);
  this->publish(d, "2026-01-03T00:00:00Z");
  const std::int64_t before = this->revision();

  // Deleting an id that matches nothing succeeds and leaves the revision as it was, so callers
  // need not check for existence first.
  ASSERT_TRUE(TypeParam::remove(this->store_, Uuid::new_v4()));
  EXPECT_EQ(this->revision(), before);
  ASSERT_TRUE(TypeParam::remove(this->store_, d.id));
  EXPECT_EQ(this->revision(), before + 3);  // two versions and the asset
  EXPECT_EQ(this->count(TypeParam::kAssets), 0);
  EXPECT_EQ(this->count(TypeParam::kVersions), 0);
  // Once deleted, the version is simply absent: the lookup succeeds and holds nothing.
  auto got = TypeParam::get(this->store_, d);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

class CaseAssetTest : public StoreTest {};

TEST_F(CaseAssetTest, CaseExistsFollowsSaveAndDelete) {
  auto d = model::new_case_definition("case");
  // Compares with a whole result, so a failed query does not pass as "does not exist". A plain
  // EXPECT_FALSE on the result would accept either.
  EXPECT_EQ(case_exists(store_, d.id), StoreResult<bool>(false));
  ASSERT_TRUE(save_case_draft(store_, d, "t"));
  EXPECT_EQ(case_exists(store_, d.id), StoreResult<bool>(true));
  ASSERT_TRUE(delete_case(store_, d.id));
  EXPECT_EQ(case_exists(store_, d.id), StoreResult<bool>(false));
}

TEST_F(CaseAssetTest, DeletingAListIsAllOrNothing) {
  auto a = model::new_case_definition("a");
  auto b = model::new_case_definition("b");
  ASSERT_TRUE(save_case_draft(store_, a, "t"));
  ASSERT_TRUE(save_case_draft(store_, b, "t"));
  // An empty list is valid input, and it must not be taken to mean every case.
  ASSERT_TRUE(delete_case_rows(store_, {}));
  EXPECT_EQ(count("case_assets"), 2);

  // Makes the write to b's row fail. Since a stands before b in the list, a's deletion has to be
  // undone once b is refused.
  refuse_writes("case_assets", "id", b.id.to_string());
  const std::vector<Uuid> ids = {a.id, b.id};
  auto deleted = delete_case_rows(store_, ids);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(count("case_assets"), 2);
  // Just the two saves are counted, so the undone deletion left no trace in the revision either.
  EXPECT_EQ(revision(), 2);
}

TEST_F(CaseAssetTest, PublishFailsWhenTheWriteConnectionIsUnusable) {
  auto d = model::new_case_definition("case");
  ASSERT_TRUE(save_case_draft(store_, d, "t"));
  try {
    auto guard = lock_write_connection(store_);
    ASSERT_TRUE(guard);
    // The guard is destroyed while the exception unwinds. That is what marks the write connection
    // as unusable; leaving the block normally would not reproduce the state this test needs.
    throw std::runtime_error("holder left abnormally");
  } catch (const std::runtime_error&) {
  }
  auto published = publish_case_version(store_, testing::case_snapshot(d, "t2"));
  ASSERT_FALSE(published);
  // The state is reported as an invalid id error with a fixed text, so a caller has to compare the
  // whole error to recognise it, as the kind is shared with real id errors.
  EXPECT_EQ(published.error(), StoreError::invalid_id(kWriteConnectionUnusable));
  EXPECT_EQ(count("case_versions"), 0);
}

class CustomOperationAssetTest : public StoreTest {};

TEST_F(CustomOperationAssetTest, OperationIdIsUniqueAndKeptOnLaterSaves) {
  auto a = model::new_custom_operation_definition("a");
  auto b = model::new_custom_operation_definition("b");
  ASSERT_TRUE(save_custom_operation_draft(store_, a, "t"));
  // b keeps its own asset id, so its save is an insert of a new row, and the operation id already
  // held by a breaks the UNIQUE rule.
  b.operation_id = a.operation_id;
  auto taken = save_custom_operation_draft(store_, b, "t");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_NE(taken.error().message().find("UNIQUE"), std::string::npos) << taken.error().message();

  // This one has a's asset id, so it updates a's row. The save succeeds, but the operation_id
  // column keeps its first value whatever the new draft says.
  auto renamed = a;
  renamed.operation_id = "custom.other";
  ASSERT_TRUE(save_custom_operation_draft(store_, renamed, "t2"));
  EXPECT_EQ(testing::query_text(db(), "SELECT operation_id FROM custom_operation_assets"), a.operation_id);
}

TEST_F(CustomOperationAssetTest, VersionsAreFoundByOperationIdNotAssetId) {
  auto d = model::new_custom_operation_definition("op");
  d.version = 4;
  ASSERT_TRUE(save_custom_operation_draft(store_, d, "t"));
  ASSERT_TRUE(publish_custom_operation_version(store_, testing::custom_operation_snapshot(d, "t2")));

  auto by_operation = get_custom_operation_version(store_, d.operation_id, 4);
  ASSERT_TRUE(by_operation && *by_operation);
  EXPECT_EQ((*by_operation)->definition, d);
  // The asset id is passed where an operation id is expected. It matches no row, which gives an
  // empty result and not an error.
  auto by_asset = get_custom_operation_version(store_, d.id.to_string(), 4);
  ASSERT_TRUE(by_asset);
  EXPECT_FALSE(*by_asset);
  auto other_version = get_custom_operation_version(store_, d.operation_id, 5);
  ASSERT_TRUE(other_version);
  EXPECT_FALSE(*other_version);

  auto listed = list_custom_operations(store_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].operation_id, d.operation_id);
  EXPECT_EQ((*listed)[0].latest_version, std::optional<std::uint32_t>(4));

  // 4294967296 is two to the power of 32, one more than a 32-bit unsigned number can hold. The
  // listing must fail here, since cutting the value down would turn it into version 0.
  exec("UPDATE custom_operation_assets SET latest_version=4294967296");
  listed = list_custom_operations(store_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), StoreError::Kind::Sqlite);
}

// list_cases_written against the decoded `listed` and its `skipped` rows: the same cases in the
// same order, each version as the text its writer gives it, the same rows noted, the same
// failure without `skipped`.
void expect_written_list_matches(const WorkspaceStore& store, const std::vector<model::CaseAsset>& listed,
                                 const SkippedRows& skipped) {
  std::vector<model::CaseAsset> assets;
  std::vector<std::vector<std::string>> versions;
  // Copies the asset and its texts, so the checks below do not depend on the span after the
  // callback has returned.
  const auto keep = [&](const model::CaseAsset& asset, std::span<const std::string> texts) {
    assets.push_back(asset);
    versions.emplace_back(texts.begin(), texts.end());
  };
  SkippedRows written_skipped;
  const auto written = list_cases_written(store, keep, &written_skipped);
  ASSERT_TRUE(written) << written.error().message();
  // The call returns how many cases it handed out; skipped ones are not part of that number.
  EXPECT_EQ(*written, listed.size());
  ASSERT_EQ(assets.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    std::vector<std::string> expected;
    for (const auto& v : listed[i].versions) expected.push_back(json::to_json(v));
    EXPECT_EQ(versions[i], expected) << i;
    model::CaseAsset asset = assets[i];
    // The asset handed out has no decoded versions, because they arrive separately as texts. The
    // decoded ones are put in before comparing, so the remaining fields are checked in one step.
    EXPECT_TRUE(asset.versions.empty());
    asset.versions = listed[i].versions;
    EXPECT_EQ(asset, listed[i]) << i;
  }
  ASSERT_EQ(written_skipped.size(), skipped.size());
  for (std::size_t k = 0; k < skipped.size(); ++k) {
    EXPECT_EQ(written_skipped[k].id, skipped[k].id) << k;
    EXPECT_EQ(written_skipped[k].version, skipped[k].version) << k;
    EXPECT_EQ(written_skipped[k].error, skipped[k].error) << k;
  }
  // Runs both listings again without a place for skipped rows. They must agree on whether they
  // fail and, if so, on the same error.
  const auto strict = list_cases(store);
  const auto written_strict = list_cases_written(store, [](const model::CaseAsset&, std::span<const std::string>) {});
  ASSERT_EQ(strict.has_value(), written_strict.has_value());
  if (!strict) {
    EXPECT_EQ(written_strict.error(), strict.error());
  }
}

// Enough published JSON to be decoded on several threads: each case's versions come newest
// first and the damaged rows are skipped (or fail the list) in the order a single pass meets them.
TEST_F(StoreTest, LargeVersionListsDecodeInRowOrder) {
  constexpr int kCases = 60;
  constexpr int kVersions = 3;
  std::vector<model::CaseDefinition> cases;
  for (int i = 0; i < kCases; ++i) {
    auto d = model::new_case_definition("case " + std::to_string(i));
    d.description = std::string(2000, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(save_case_draft(store_, d, "2026-01-01T00:00:00Z"));
    for (int v = 0; v < kVersions; ++v) {
      d.version = "1.0." + std::to_string(v);
      // The time runs against the version number: 1.0.0 gets January 3, 1.0.1 January 2 and 1.0.2
      // January 1. Newest first therefore reads 1.0.0, 1.0.1, 1.0.2.
      const std::string at = "2026-01-0" + std::to_string(kVersions - v) + "T00:00:0" + std::to_string(i % 10) + "Z";
      ASSERT_TRUE(publish_case_version(store_, testing::case_snapshot(d, at)));
    }
    cases.push_back(d);
  }
  // Breaks the middle version of three cases spread over the data, the last case included, so the
  // failures do not all lie close together.
  for (int i : {3, 31, 59}) {
    exec("UPDATE case_versions SET snapshot_json='{' WHERE case_id='" + cases[i].id.to_string() +
         "' AND version='1.0.1'");
  }
  std::vector<std::string> damaged_in_order;
  // Case ids are random, so the order of the damaged rows by id is unknown until the database is
  // asked. It need not be 3, 31, 59.
  for (std::int64_t k = 0; k < 3; ++k) {
    damaged_in_order.push_back(testing::query_text(
        db(), "SELECT case_id FROM case_versions WHERE snapshot_json='{' ORDER BY case_id LIMIT 1 OFFSET " +
                  std::to_string(k)));
  }

  SkippedRows skipped;
  const auto listed = list_cases(store_, &skipped);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), static_cast<std::size_t>(kCases));
  for (const auto& asset : *listed) {
    std::vector<std::string> versions;
    for (const auto& v : asset.versions) versions.push_back(v.case_definition.version);
    // A damaged case loses just its middle version; the two around it must still be listed in
    // order.
    const bool damaged = std::ranges::find(damaged_in_order, asset.id.to_string()) != damaged_in_order.end();
    const std::vector<std::string> expected =
        damaged ? std::vector<std::string>{"1.0.0", "1.0.2"} : std::vector<std::string>{"1.0.0", "1.0.1", "1.0.2"};
    EXPECT_EQ(versions, expected) << asset.name;
  }
  ASSERT_EQ(skipped.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(skipped[k].id, damaged_in_order[k]);
    EXPECT_EQ(skipped[k].version, "1.0.1");
    EXPECT_EQ(skipped[k].error.kind(), StoreError::Kind::Json);
  }
  const auto strict = list_cases(store_);
  ASSERT_FALSE(strict);
  // The strict listing must report the failure that comes first in row order, even when another
  // damaged row happens to be decoded earlier.
  EXPECT_EQ(strict.error(), skipped[0].error);

  // Handed out written instead of decoded: the same cases and skipped rows, each version the
  // text its writer gives it.
  expect_written_list_matches(store_, *listed, skipped);
}

// Damaged rows of each kind, over enough JSON to be read in several windows: the list handed
// out case by case is the decoded list's, its versions written, and notes the same rows in the
// same order (or fails as it fails).
TEST_F(StoreTest, CasesHandedOutWrittenAreTheDecodedListing) {
  constexpr int kCases = 24;
  std::vector<model::CaseDefinition> cases;
  for (int i = 0; i < kCases; ++i) {
    auto d = model::new_case_definition("case " + std::to_string(i));
    // 64 KiB in each of 24 times 3 versions makes about 4.5 MiB of snapshots, which is what
    // spreads the reading over several windows.
    d.description = std::string(64 * 1024, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(save_case_draft(store_, d, "2026-01-01T00:00:00Z"));
    for (int v = 0; v < 3; ++v) {
      d.version = "1.0." + std::to_string(v);
      // Published oldest first: newest first is not the table's order.
      const std::string at = "2026-01-0" + std::to_string(1 + v) + "T00:00:" + std::to_string(10 + i) + "Z";
      ASSERT_TRUE(publish_case_version(store_, testing::case_snapshot(d, at)));
    }
    cases.push_back(d);
  }
  const auto id = [&](int i) { return cases[static_cast<std::size_t>(i)].id.to_string(); };
  // Builds the WHERE clause that picks one version of case i. It begins with a space, so it can
  // follow a SET clause directly.
  const auto version_of = [&](int i, std::string_view version) {
    return " WHERE case_id='" + id(i) + "' AND version='" + std::string(version) + "'";
  };
  const std::string other = Uuid::new_v4().to_string();
  const std::vector<std::string> damages = {
      "UPDATE case_versions SET snapshot_json='{'" + version_of(1, "1.0.1"),
      "UPDATE case_versions SET snapshot_json=CAST(x'7bff7d' AS TEXT)" + version_of(2, "1.0.0"),
      // Under its case's id in capitals: the same id, still listed with it.
      "UPDATE case_versions SET case_id=upper(case_id)" + version_of(3, "1.0.2"),
      // Under another case's id.
      "UPDATE case_versions SET case_id='" + id(5) + "',version='7.0.0'" + version_of(4, "1.0.1"),
      // Of no case: a sound one, a damaged one, one under a key that is no id.
      "UPDATE case_versions SET case_id='" + other + "'" + version_of(6, "1.0.0"),
      "INSERT INTO case_versions VALUES('" + other + "','9.0.0','{','2026-02-01T00:00:00Z')",
      "INSERT INTO case_versions VALUES('no-id','1.0.0','{}','2026-02-01T00:00:00Z')",
      // A case whose row cannot be read: its versions belong to no listed case.
      "UPDATE case_assets SET id='bad-id' WHERE id='" + id(7) + "'",
      // Damaged drafts: of a case with versions (listed without it), of one without (left out).
      "UPDATE case_assets SET draft_json='{' WHERE id='" + id(8) + "'",
      "UPDATE case_assets SET draft_json='{' WHERE id='" + id(9) + "'",
      "DELETE FROM case_versions WHERE case_id='" + id(9) + "'",
      "UPDATE case_versions SET snapshot_json='[' WHERE case_id='" + id(10) + "'",
      "UPDATE case_assets SET draft_json='{' WHERE id='" + id(10) + "'",
  };
  // Several statements give version rows an owner that has no case row, or change a case id that
  // versions refer to. With foreign keys on, these would be refused.
  exec("PRAGMA foreign_keys=OFF");
  for (const std::string& damage : damages) exec(damage);

  SkippedRows skipped;
  const auto listed = list_cases(store_, &skipped);
  ASSERT_TRUE(listed) << listed.error().message();
  // Cases 7, 9 and 10 are left out: 7 has an unreadable id, while 9 and 10 have a broken draft and
  // no readable version to be listed with. Case 8 has the same broken draft but stays, thanks to
  // its versions.
  EXPECT_EQ(listed->size(), static_cast<std::size_t>(kCases - 3));
  // The thirteen are one version each of cases 1, 2 and 4, the three rows of no case, all three
  // versions of case 10, and the asset rows of cases 7, 8, 9 and 10. The id in capitals is not
  // among them.
  EXPECT_EQ(skipped.size(), 13u);
  expect_written_list_matches(store_, *listed, skipped);
}

// Listings read on connections that the store keeps open between reads: each read still sees
// what other connections wrote since, and a connection dropped inside a transaction is closed,
// not kept, so no read transaction is left behind to hold up a checkpoint.
TEST_F(StoreTest, KeptReadConnectionsSeeLaterWritesAndLeaveNoTransaction) {
  const auto first = model::new_case_definition("first");
  ASSERT_TRUE(save_case_draft(store_, first, "2026-01-01T00:00:00Z"));
  // This first listing gives the store a read connection to keep, so the later listing can show
  // whether a kept one sees newer data.
  ASSERT_EQ(list_cases(store_)->size(), 1u);
  ASSERT_TRUE(save_case_draft(store_, model::new_case_definition("second"), "2026-01-02T00:00:00Z"));
  // One change goes through the store and this one through the fixture's own connection, so the
  // next read has to pick up writes of both sorts.
  exec("UPDATE case_assets SET name='renamed' WHERE id='" + first.id.to_string() + "'");
  const auto listed = list_cases(store_);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].name, "renamed");

  {
    auto held = take_read_connection(store_);
    ASSERT_TRUE(held) << held.error().message();
    // A plain BEGIN takes no snapshot yet; it is the SELECT that starts the read. Leaving the
    // block then drops the connection in the middle of a transaction.
    ASSERT_TRUE((**held).execute_batch("BEGIN; SELECT count(*) FROM case_assets;"));
    ASSERT_FALSE((**held).is_autocommit());
  }
  // More at once than the store keeps: each is outside any transaction.
  std::vector<ReadConnection> taken;
  // If the connection dropped above had been kept as it was, one of these would come back with its
  // transaction still open and fail the autocommit check.
  for (int i = 0; i < 6; ++i) {
    auto conn = take_read_connection(store_);
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_TRUE((**conn).is_autocommit()) << i;
    taken.push_back(std::move(*conn));
  }
  // Gives all six back before the checkpoint, so that whatever could still block it would have to
  // be a connection the store kept.
  taken.clear();
  // Writes once more, so the log has fresh content for the checkpoint to move.
  ASSERT_TRUE(save_case_draft(store_, model::new_case_definition("third"), "2026-01-03T00:00:00Z"));
  // PRAGMA wal_checkpoint answers busy=0 when no reader holds an older snapshot.
  EXPECT_EQ(testing::query_i64(db(), "PRAGMA wal_checkpoint(TRUNCATE)"), 0);
  // Reading still works after the log was truncated, and it sees all three cases.
  EXPECT_EQ(list_cases(store_)->size(), 3u);
}

}  // namespace
}  // namespace vessamond::store
