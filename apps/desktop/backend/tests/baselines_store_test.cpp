/*
 * Runs the baseline, SF library, feature, compatibility rule and SF generation commands against a
 * real workspace database in a temporary directory. Tests seed state either through the store,
 * which lets them plant records the commands would refuse, or through the commands themselves.
 * They unwrap results with ok and failed, then read the store back to see what was really written.
 * Errors are mostly compared whole, so code, Chinese text and retryable flag are part of the
 * contract checked here. Several tests depend on step order: an import needs the digest of the
 * exact text, a generation needs the hash of its preview.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessamond/base/sha256.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/desktop/baselines/compatibility_rules.hpp"
#include "vessamond/desktop/baselines/project_baselines.hpp"
#include "vessamond/desktop/baselines/project_features.hpp"
#include "vessamond/desktop/baselines/sf_generation_commands.hpp"
#include "vessamond/desktop/baselines/sf_library.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/test_support/command_results.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

using namespace vessamond::baselines;
using model::SfState;

using test_support::failed;
using test_support::ok;

// Each test gets its own fixture object and so its own database. Members are destroyed in reverse
// order, so store_ goes before dir_; keep dir_ declared first or the directory would go while the
// store still exists.
class BaselinesStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes googletest skip the test body, so no test runs on an unopened
    // store.
    auto opened = store::open_workspace_database(dir_.path() / "vessamond.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
  }

  // Writes the SF straight to the store with the fixed stamp t0, which lets a test tell a kept
  // created_at from a fresh one. The checks are EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  model::StoredSfDefinition add_sf(std::string sf_id, std::string name, model::TextMap metadata = {}) {
    // Copies the name before the initializer below moves it away.
    std::vector<std::string> path = {name};
    model::StoredSfDefinition definition{
        2, std::move(sf_id), std::move(name), std::move(path), std::move(metadata), "t0", "t0"};
    EXPECT_TRUE(store::upsert_sf_definition(store_, definition));
    return definition;
  }

  // Bypasses create_compatibility_rule and its checks, so a test can store a rule with unordered
  // ends or with an SF the library lacks. Ids are kept in insertion order, so rules_.back() is the
  // latest. A failed ASSERT leaves only this helper, not the calling test.
  void add_rule(model::CompatibilityRelation relation, std::string reason) {
    model::CompatibilityRule rule;
    rule.id = Uuid::new_v4();
    rule.relation = std::move(relation);
    rule.reason = std::move(reason);
    ASSERT_TRUE(store::upsert_compatibility_rule(store_, rule));
    rules_.push_back(rule.id);
  }

  // Saves the definition as a draft and publishes it at its version.
  model::PublishedProjectBaselineSnapshot publish(const model::ProjectBaselineDefinition& definition) {
    model::PublishedProjectBaselineSnapshot snapshot;
    snapshot.baseline = definition;
    snapshot.published_at = "t2";
    // Publishing uses up the draft: a baseline that went through this helper has a version and no
    // draft until one is saved again.
    EXPECT_TRUE(store::save_project_baseline_draft(store_, definition, "t1"));
    EXPECT_TRUE(store::publish_project_baseline_version(store_, snapshot));
    return snapshot;
  }

  // Reads the store anew on each call, so tests see what was written and not what a command
  // returned.
  std::vector<model::StoredSfDefinition> library() { return store::list_sf_definitions(store_).value(); }

  // Builds a request whose digest matches its content. Tests then alter one of the two, or set
  // skip_invalid, to reach a single check.
  model::ConfirmSpdImportRequest confirm_request(const Uuid& baseline, std::string content) {
    model::ConfirmSpdImportRequest request;
    request.baseline_id = baseline;
    request.file_name = "spd.csv";
    // The digest has to be taken before the next line moves the content out.
    request.expected_sha256 = sha256_hex(content);
    request.content = std::move(content);
    return request;
  }

  test_support::TempDir dir_{"vessamond-baselines"};
  store::WorkspaceStore store_;
  std::vector<Uuid> rules_;
};

// ---------------------------------------------------------------- SPD import

const std::string kSheetWithBadRow =
    "\xEF\xBB\xBF特性编码,一级特性,OP,IN,说明\r\n"
    "SF-000001-000001,相机,支持,不支持,a\r\n"
    "SF-000001-000002,NFC,不适用,,b\r\n"
    "SF-000001-000003,坏行,是,否,c\r\n";

// Follows one import from refusal to a repeated success. The sheet starts with a UTF-8 byte order
// mark and uses CRLF, so both must be tolerated for the first header cell and the last column to
// be read properly.
TEST_F(BaselinesStoreTest, SpdImportConfirmationRoundTrip) {
  add_sf("SF-000001-000002", "NFC");  // no metadata yet: filled in, no conflict
  // The description begins with U+3000, the ideographic space, so trimming must cover more than
  // ASCII blanks.
  const model::ProjectBaselineDefinition created = ok(create_project_baseline(store_, " 项目 ", "\xE3\x80\x80说明 "));
  EXPECT_EQ(created.name, "项目");
  EXPECT_EQ(created.description, "说明");

  // The guard: another text than the previewed one, or the digest in upper case.
  model::ConfirmSpdImportRequest changed = confirm_request(created.id, kSheetWithBadRow);
  // Only the content grows; expected_sha256 still belongs to the shorter text.
  changed.content += "SF-000001-000004,新,支持,,\r\n";
  EXPECT_EQ(failed(confirm_spd_import(store_, changed)), (CommandError{"spd_csv", "CSV 内容在预检后发生变化", false}));
  model::ConfirmSpdImportRequest upper = confirm_request(created.id, kSheetWithBadRow);
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values. The digest is compared as exact text, so the same hash in capitals is refused.
  for (char& c : upper.expected_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(failed(confirm_spd_import(store_, upper)).message, "CSV 内容在预检后发生变化");

  model::ConfirmSpdImportRequest request = confirm_request(created.id, kSheetWithBadRow);
  // With the digest right, the bad row is the next obstacle. Skipping it needs an explicit flag,
  // and the same request passes once that is set.
  EXPECT_EQ(failed(confirm_spd_import(store_, request)),
            (CommandError{"spd_csv_issues", "SPD 包含无效行，必须明确确认跳过", false}));
  request.skip_invalid = true;
  const model::ProjectBaselineDefinition saved = ok(confirm_spd_import(store_, request));
  ASSERT_EQ(saved.import_history.size(), 1u);
  const model::ProjectBaselineImportRecord& record = saved.import_history[0];
  EXPECT_EQ(record.kind, "spd_csv");
  EXPECT_EQ(record.file_name, "spd.csv");
  EXPECT_EQ(record.sha256, sha256_hex(kSheetWithBadRow));
  EXPECT_EQ(record.market_columns, (std::vector<std::string>{"OP", "IN"}));
  // Counted against the baseline, not the library: SF-000001-000002 is already in the library but
  // new to this baseline, so both good rows count as added.
  EXPECT_EQ(record.added, 2u);
  EXPECT_EQ(record.skipped, 2u);  // two bad cells in one row
  // Market headers become lower-case keys: OP turns into op and IN into in.
  EXPECT_EQ(saved.sf_assignments.at("SF-000001-000001").states,
            (model::SfStateMap{{"in", SfState::Unsupported}, {"op", SfState::Supported}}));
  EXPECT_EQ(saved.variants.size(), 2u);

  const model::ProjectBaselineAsset asset = ok(get_project_baseline(store_, created.id));
  EXPECT_EQ(asset.status, model::AssetStatus::Draft);
  EXPECT_EQ(asset.draft, saved);
  const auto entries = library();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "相机");
  EXPECT_EQ(entries[0].schema_version, 2u);
  // The 说明 column is not a market, so it lands in the metadata. The stored SF had none and takes b
  // from the sheet, while its created_at stays t0.
  EXPECT_EQ(entries[1].check_metadata, (model::TextMap{{"说明", "b"}}));
  EXPECT_EQ(entries[1].created_at, "t0");

  // The same request again: every row unchanged, a second record.
  const model::ProjectBaselineDefinition again = ok(confirm_spd_import(store_, request));
  // History is appended to even when no row changes; the counts compare the sheet with the
  // assignments left by the first import.
  ASSERT_EQ(again.import_history.size(), 2u);
  EXPECT_EQ(again.import_history[1].unchanged, 2u);
  EXPECT_EQ(again.import_history[1].added, 0u);
}

// Imports into a baseline that has a published version and no draft, with a library entry that
// disagrees with the sheet.
TEST_F(BaselinesStoreTest, SpdImportConflictsAndPublishedBaselines) {
  // Differs from the sheet in both name (旧名 against 相机) and 说明 (x against a), unlike an entry with
  // empty metadata, which is simply filled in.
  add_sf("SF-000001-000001", "旧名", {{"说明", "x"}});
  model::ProjectBaselineDefinition published = model::new_project_baseline_definition("P");
  published.version = "1.2.0";
  publish(published);

  model::ConfirmSpdImportRequest request = confirm_request(published.id, kSheetWithBadRow);
  request.skip_invalid = true;
  EXPECT_EQ(failed(confirm_spd_import(store_, request)),
            (CommandError{"sf_conflict", "必须先处理 SF-000001-000001 的公共定义冲突", false}));
  // KeepExisting leaves the library's name alone, while the sheet's 说明 value is kept on the
  // baseline's own assignment. The import loses no data, but the shared definition does not
  // change.
  request.sf_conflict_resolutions["SF-000001-000001"] = model::SfConflictResolution::KeepExisting;
  const model::ProjectBaselineDefinition saved = ok(confirm_spd_import(store_, request));
  // A published version cannot be altered, so the import opens a draft from it and raises the last
  // number: 1.2.0 becomes 1.2.1.
  EXPECT_EQ(saved.version, "1.2.1");
  EXPECT_EQ(saved.sf_assignments.at("SF-000001-000001").metadata, (model::TextMap{{"说明", "a"}}));
  EXPECT_EQ(library()[0].name, "旧名");

  const model::ProjectBaselineAsset asset = ok(get_project_baseline(store_, published.id));
  // The published snapshot is still the only version and still says 1.2.0.
  ASSERT_EQ(asset.versions.size(), 1u);
  EXPECT_EQ(asset.versions[0].baseline.version, "1.2.0");
  EXPECT_EQ(asset.draft->version, "1.2.1");
}

TEST_F(BaselinesStoreTest, SfCatalogImportRoundTrip) {
  add_sf("SF-000001-000001", "相机");
  const CommandResult<SpdImportPreview> preview = preview_sf_catalog_spd_import(store_, kSheetWithBadRow);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->sha256, sha256_hex(kSheetWithBadRow));
  EXPECT_EQ(preview->added, 1u);
  // Unchanged does not mean untouched: SF-000001-000001 matches by name and counts here, yet the
  // confirmation below writes it too, because its empty metadata gets filled.
  EXPECT_EQ(preview->unchanged, 1u);

  // Takes the digest from the preview, as a caller would, and leaves skip_invalid false.
  model::ConfirmSfCatalogSpdImportRequest request{kSheetWithBadRow, false, preview->sha256, {}};
  EXPECT_EQ(failed(confirm_sf_catalog_spd_import(store_, request)).code, "spd_csv_issues");
  request.skip_invalid = true;
  // The text ends in c, CR, LF, so size - 3 is the c. The length stays the same and the edit sits
  // in a row that would be skipped anyway, yet the digest covers the whole text and the import is
  // refused.
  request.content[request.content.size() - 3] = 'd';  // the file changed after the preview
  EXPECT_EQ(failed(confirm_sf_catalog_spd_import(store_, request)).message, "CSV 内容在预检后发生变化");
  request.content = kSheetWithBadRow;
  const auto written = ok(confirm_sf_catalog_spd_import(store_, request));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].sf_id, "SF-000001-000001");  // metadata filled in
  EXPECT_EQ(written[1].sf_id, "SF-000001-000002");
  EXPECT_EQ(library().size(), 2u);
  // The result lists the definitions written, so a repeat with nothing left to change returns an
  // empty list.
  EXPECT_TRUE(ok(confirm_sf_catalog_spd_import(store_, request)).empty());
}

// ---------------------------------------------------------------- baselines

TEST_F(BaselinesStoreTest, SaveChecksInOrder) {
  // Creation accepts an empty name; the check comes at save time. An empty name, a wrong schema
  // version and a blank version share one error, so each is tried with the other two fields valid.
  model::ProjectBaselineDefinition definition = ok(create_project_baseline(store_, "", ""));
  const CommandError shape{"validation", "项目基线必须使用当前数据格式，且名称和版本不能为空", false};
  EXPECT_EQ(failed(save_project_baseline(store_, definition)), shape);
  definition.name = " 名 ";
  definition.schema_version = 17;
  EXPECT_EQ(failed(save_project_baseline(store_, definition)), shape);
  definition.schema_version = 18;
  definition.version = " ";
  EXPECT_EQ(failed(save_project_baseline(store_, definition)), shape);
  definition.version = "1.0.0";

  // Feature keys are checked before SFs, since the unknown SF below is not reported yet. Of three
  // missing keys feature_x is named, although feature_z was inserted first and feature_y is listed
  // before it, so the report does not follow insertion order.
  definition.features_by_variant["b"] = {"feature_z"};
  definition.features_by_variant["a"] = {"feature_y", "feature_x"};
  // The map key and the inner id differ on purpose. The error names the key, and adding an SF with
  // that key is enough for the save to pass, so the lookup goes by key.
  definition.sf_assignments["SF-000009-000009"] = {"other", {}, {}};
  EXPECT_EQ(failed(save_project_baseline(store_, definition)),
            (CommandError{"feature_missing", "项目特性不存在：feature_x", false}));
  definition.features_by_variant.clear();
  EXPECT_EQ(failed(save_project_baseline(store_, definition)),
            (CommandError{"sf_missing", "公共 SF 库中不存在 SF-000009-000009", false}));
  add_sf("SF-000009-000009", "x");
  // Saving stores the definition as given: the blanks around the name survive, whereas creation
  // trims them.
  EXPECT_EQ(ok(save_project_baseline(store_, definition)), definition);
  EXPECT_EQ(ok(get_project_baseline(store_, definition.id)).name, " 名 ");
  EXPECT_EQ(failed(get_project_baseline(store_, Uuid::new_v4())), (CommandError{"not_found", "项目基线不存在", false}));
}

TEST_F(BaselinesStoreTest, PublishedLookup) {
  const model::ProjectBaselineDefinition baseline = model::new_project_baseline_definition("P");
  const model::PublishedProjectBaselineSnapshot snapshot = publish(baseline);

  // Neither id nor version is a valid request for no baseline and succeeds with an empty value.
  // Giving just one of them is an error.
  EXPECT_EQ(ok(load_published_baseline_version(std::nullopt, std::nullopt, store_)), std::nullopt);
  EXPECT_EQ(failed(load_published_baseline_version(baseline.id, std::nullopt, store_)),
            (CommandError{"baseline_version", "项目基线 ID 和版本必须同时提供", false}));
  EXPECT_EQ(failed(load_published_baseline_version(std::nullopt, std::string("0.1.0"), store_)).message,
            "项目基线 ID 和版本必须同时提供");
  // Versions are matched exactly; a leading blank is not trimmed and finds nothing.
  EXPECT_EQ(failed(load_published_baseline_version(baseline.id, std::string(" 0.1.0"), store_)),
            (CommandError{"baseline_version", "找不到已发布的项目基线版本", false}));
  EXPECT_EQ(ok(load_published_baseline_version(baseline.id, std::string("0.1.0"), store_)), snapshot);

  // A second publication of the same version: the store's code and text, not retryable.
  auto again = store::publish_project_baseline_version(store_, snapshot);
  ASSERT_FALSE(again);
  const CommandError immutable = command_error_from_publication(again.error());
  EXPECT_EQ(immutable.code, "storage");
  EXPECT_EQ(immutable.message, "published version " + baseline.id.to_string() + "@0.1.0 is immutable");
  EXPECT_FALSE(immutable.retryable);
  // SQLite code 5 is SQLITE_BUSY, a lock held by another connection, so trying again can succeed.
  // An immutable version stays immutable, hence the difference in the flag.
  EXPECT_TRUE(command_error_from_publication(store::StoreError::sqlite(5, "busy")).retryable);
}

// ---------------------------------------------------------------- features and SF library

model::CaseDefinition case_with(std::string name, std::string sf_id, std::string feature_key) {
  model::CaseDefinition definition = model::new_case_definition(std::move(name));
  // An empty argument leaves that reference out, so a test can build a case that refers to just an
  // SF or just a feature.
  if (!sf_id.empty()) definition.sf_coverage.push_back({std::move(sf_id), model::SfCheckTarget::Supported});
  if (!feature_key.empty()) {
    definition.outputs.emplace("f", model::RuntimeValueRef::ProjectFeature{std::move(feature_key)});
  }
  return definition;
}

// Checks creation, editing and the deletion guard, which has to find referrers in rules, cases and
// baselines.
TEST_F(BaselinesStoreTest, ProjectFeatureLifecycleAndReferrers) {
  EXPECT_EQ(failed(create_project_feature(store_, " \xE3\x80\x80")),
            (CommandError{"validation", "项目特性名称不能为空", false}));
  const model::ProjectFeatureSpec feature = ok(create_project_feature(store_, " 双卡 "));
  EXPECT_EQ(feature.name, "双卡");
  // The prefix feature_ takes 8 characters, leaving 32 for the generated part.
  EXPECT_EQ(feature.key.size(), 40u);
  EXPECT_TRUE(feature.key.starts_with("feature_"));
  EXPECT_EQ(feature.created_at, feature.updated_at);

  model::ProjectFeatureSpec edited = feature;
  // The caller's created_at is ignored in favour of the stored one.
  edited.created_at = "other";
  edited.description = "d";
  EXPECT_EQ(ok(save_project_feature(store_, edited)).created_at, feature.created_at);
  // The key is looked up as it stands, and saving under an unknown key does not create a feature.
  edited.key += " ";
  EXPECT_EQ(failed(save_project_feature(store_, edited)), (CommandError{"not_found", "项目特性不存在", false}));

  // One baseline draft and its published version, one case draft and version, one rule.
  model::ProjectBaselineDefinition baseline = model::new_project_baseline_definition("P");
  baseline.features_by_variant["op"] = {feature.key};
  publish(baseline);
  // Publishing removed the draft, so it is saved again to have both the version and the draft
  // refer to the feature.
  ASSERT_TRUE(store::save_project_baseline_draft(store_, baseline, "t"));
  const model::CaseDefinition referring = case_with("C", "", feature.key);
  ASSERT_TRUE(store::save_case_draft(store_, referring, "t"));
  add_rule({model::SfProjectFeature{"SF-000001-000001", feature.key}}, "冲突");

  // The message names all the referrers at once instead of stopping at the first, and a published
  // version blocks deletion just as a draft does.
  EXPECT_EQ(failed(delete_project_feature(store_, feature.key)),
            (CommandError{"feature_in_use",
                          "该项目特性仍被引用，不能删除：兼容性规则“冲突”；核例“C”草稿；项目“P”已发布版本；项目“P”草稿",
                          false}));
  // Removes the referrers one kind at a time through the store; once none is left the same
  // deletion goes through.
  ASSERT_TRUE(store::delete_compatibility_rule_row(store_, rules_.front()));
  ASSERT_TRUE(store::delete_case(store_, referring.id));
  ASSERT_TRUE(store::delete_project_baseline(store_, baseline.id));
  ok(delete_project_feature(store_, feature.key));
  EXPECT_TRUE(store::list_project_features(store_)->empty());
  // A key that names nothing deletes nothing.
  ok(delete_project_feature(store_, "feature_missing"));
}

TEST_F(BaselinesStoreTest, SfDefinitionSaveAndDelete) {
  const model::StoredSfDefinition stored = add_sf("SF-000001-000001", "相机");
  model::StoredSfDefinition edited = stored;
  const CommandError invalid{"validation", "SF 必须使用有效 ID，且名称不能为空", false};
  // Ids are checked strictly, not normalized: lower case and a trailing blank are both refused.
  edited.sf_id = "sf-000001-000001";
  EXPECT_EQ(failed(save_sf_definition(store_, edited)), invalid);
  edited.sf_id = "SF-000001-000001 ";
  EXPECT_EQ(failed(save_sf_definition(store_, edited)), invalid);
  edited.sf_id = stored.sf_id;
  edited.name = "   ";
  EXPECT_EQ(failed(save_sf_definition(store_, edited)), invalid);
  edited.name = " 相机2 ";
  // created_at and schema_version belong to the store. The save puts back t0 and 2 whatever the
  // caller sends, so a client cannot write a version number of its own.
  edited.created_at = "other";
  edited.schema_version = 7;
  const model::StoredSfDefinition saved = ok(save_sf_definition(store_, edited));
  EXPECT_EQ(saved.created_at, "t0");
  EXPECT_EQ(saved.schema_version, 2u);
  EXPECT_EQ(library().front(), saved);  // the library still reads
  // A well-formed id that the library lacks: saving only edits, it never adds an SF.
  edited.sf_id = "SF-000001-000009";
  EXPECT_EQ(failed(save_sf_definition(store_, edited)), (CommandError{"not_found", "SF 不存在", false}));

  const model::CaseDefinition covering = case_with("C", stored.sf_id, "");
  ASSERT_TRUE(store::save_case_draft(store_, covering, "t"));
  model::PublishedCaseSnapshot version;
  version.schema_version = 18;
  version.case_definition = covering;
  version.published_at = "t";
  ASSERT_TRUE(store::publish_case_version(store_, version));
  // Saved after the publication so that the case has a draft beside its version; the expected
  // message lists them separately.
  ASSERT_TRUE(store::save_case_draft(store_, covering, "t"));
  add_rule({model::SfSf{"SF-000000-000001", stored.sf_id}}, "互斥");
  EXPECT_EQ(
      failed(delete_sf_definition(store_, stored.sf_id)),
      (CommandError{"sf_in_use", "该 SF 仍被引用，不能删除：兼容性规则“互斥”；核例“C”已发布版本；核例“C”草稿", false}));
  // Deleting an unknown id succeeds and leaves the one stored SF in place.
  ok(delete_sf_definition(store_, "SF-000009-000009"));
  EXPECT_EQ(library().size(), 1u);
}

// ---------------------------------------------------------------- publication and rules

TEST_F(BaselinesStoreTest, PublicationReviewsTheRules) {
  add_sf("SF-000001-000001", "A");
  add_sf("SF-000001-000002", "B");
  model::ProjectBaselineDefinition definition = model::new_project_baseline_definition("P");
  // The blanks around the version are trimmed on publication, as the snapshot shows further down.
  definition.version = " 1.0.0 ";
  ASSERT_TRUE(store::save_project_baseline_draft(store_, definition, "t"));
  // Acknowledging warnings does not get round validation: the flag is true and the publication
  // still fails while the variants are not filled in.
  const CommandError no_market = failed(publish_project_baseline(store_, definition, true));
  EXPECT_EQ(no_market.code, "validation");
  EXPECT_FALSE(no_market.message.empty());

  definition.variants = {{"op", "OP", {"op"}}};
  definition.sf_assignments["SF-000001-000001"] = {"SF-000001-000001", {}, {{"op", SfState::Supported}}};
  definition.sf_assignments["SF-000001-000002"] = {"SF-000001-000002", {}, {{"op", SfState::Supported}}};
  // The ends are given in reverse. Creation orders them by id, so one pair has a single stored
  // form whichever way round it was entered.
  const model::CompatibilityRule rule =
      ok(create_compatibility_rule(store_, {model::SfSf{"SF-000001-000002", "SF-000001-000001"}}, "互斥"));
  EXPECT_EQ(std::get<model::SfSf>(rule.relation.value).left_sf_id, "SF-000001-000001");

  // Both SFs are supported in op, the only market, so the one rule gives one finding.
  const auto findings = ok(preview_project_compatibility(store_, definition));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(
      failed(publish_project_baseline(store_, definition, false)),
      (CommandError{"compatibility_acknowledgement_required", "发现项目兼容性告警，请查看后选择“仍然发布”", false}));
  // The refused publication must leave the baseline as a draft.
  EXPECT_EQ(ok(get_project_baseline(store_, definition.id)).status, model::AssetStatus::Draft);

  const auto snapshot = ok(publish_project_baseline(store_, definition, true));
  EXPECT_EQ(snapshot.baseline.version, "1.0.0");
  ASSERT_TRUE(snapshot.compatibility_review.acknowledged_at);
  // Less or equal, because both stamps may fall on the same instant.
  EXPECT_LE(*snapshot.compatibility_review.acknowledged_at, snapshot.published_at);
  EXPECT_EQ(snapshot.compatibility_review.findings.size(), 1u);
  // The snapshot carries the rules and SF definitions it was reviewed against, so it can be read
  // without the current library.
  EXPECT_EQ(snapshot.compatibility_review.rules, std::vector<model::CompatibilityRule>{rule});
  EXPECT_EQ(snapshot.sf_definitions.size(), 2u);
  const model::ProjectBaselineAsset asset = ok(get_project_baseline(store_, definition.id));
  EXPECT_EQ(asset.latest_version, "1.0.0");
  EXPECT_EQ(asset.draft, std::nullopt);
  // The version exists by now, so publishing it again can never succeed and must not be offered
  // for retry.
  EXPECT_FALSE(failed(publish_project_baseline(store_, definition, true)).retryable);
}

TEST_F(BaselinesStoreTest, SpdImportPreviewAgainstThePublishedVersion) {
  add_sf("SF-000001-000001", "相机");
  add_sf("SF-000001-000002", "旧名");
  ok(create_compatibility_rule(store_, {model::SfSf{"SF-000001-000001", "SF-000001-000002"}}, "互斥"));
  model::ProjectBaselineDefinition published = model::new_project_baseline_definition("P");
  published.version = "2.1";
  publish(published);

  const std::string sheet =
      "特性编码,一级特性,OP,OPPJ\n"
      "SF-000001-000001,相机,支持,支持\n"
      "SF-000001-000002,NFC,支持,\n"
      "SF-000001-000003,新,X,\n";
  // Selecting OPPJ leaves the OP column out of the check, so the X in the third row is no issue
  // and all three rows are valid. Blank cells are accepted as well.
  const SpdImportPreview preview = ok(preview_spd_import(store_, published.id, sheet, {"OPPJ"}, false));
  EXPECT_EQ(preview.market_columns, (std::vector<std::string>{"OPPJ"}));
  EXPECT_EQ(preview.available_market_columns, (std::vector<std::string>{"OP", "OPPJ"}));
  EXPECT_EQ(preview.total_rows, 3u);
  EXPECT_EQ(preview.valid_rows, 3u);
  EXPECT_EQ(preview.added, 3u);
  ASSERT_EQ(preview.sf_conflicts.size(), 1u);
  EXPECT_EQ(preview.sf_conflicts[0].existing_name, "旧名");
  EXPECT_TRUE(preview.compatibility_findings.empty());  // only one of the pair is supported in OPPJ

  // An empty selection takes in every market of the sheet. Now the X under OP is an issue, and the
  // first two SFs are both supported in OP, which breaks the rule.
  const SpdImportPreview both = ok(preview_spd_import(store_, published.id, sheet, {}, false));
  EXPECT_EQ(both.issues.size(), 1u);
  EXPECT_EQ(both.compatibility_findings.size(), 1u);
  EXPECT_EQ(ok(get_project_baseline(store_, published.id)).draft, std::nullopt);  // nothing written
}

TEST_F(BaselinesStoreTest, CompatibilityRuleSaveRules) {
  add_sf("SF-000001-000001", "A");
  add_sf("SF-000001-000002", "B");
  EXPECT_EQ(failed(create_compatibility_rule(store_, {model::SfSf{"SF-000001-000001", "SF-000001-000001"}}, "r")),
            (CommandError{"compatibility_rule", "SF 不能与自身冲突", false}));
  // Both ends must exist in the library; the error names the one that does not.
  EXPECT_EQ(
      failed(create_compatibility_rule(store_, {model::SfSf{"SF-000001-000001", "SF-000001-000009"}}, "r")).message,
      "公共 SF 库中不存在 SF-000001-000009");
  model::CompatibilityRule rule =
      ok(create_compatibility_rule(store_, {model::SfSf{"SF-000001-000001", "SF-000001-000002"}}, "r"));
  model::CompatibilityRule edited = rule;
  // The reason is trimmed on save and created_at is taken from the stored rule.
  edited.reason = " 新 ";
  edited.created_at = "other";
  const model::CompatibilityRule saved = ok(save_compatibility_rule(store_, edited));
  EXPECT_EQ(saved.reason, "新");
  EXPECT_EQ(saved.created_at, rule.created_at);
  edited.id = Uuid::new_v4();
  EXPECT_EQ(failed(save_compatibility_rule(store_, edited)),
            (CommandError{"not_found", "公共兼容性规则不存在", false}));

  // A stored rule whose ends are out of order can have no reason saved.
  add_rule({model::SfSf{"SF-000001-000002", "SF-000001-000001"}}, "x");
  const std::vector<model::CompatibilityRule> stored = *store::list_compatibility_rules(store_);
  // Looked up by id because the list also holds the rule created earlier in this test.
  model::CompatibilityRule stored_backwards = *std::ranges::find(stored, rules_.back(), &model::CompatibilityRule::id);
  stored_backwards.reason = "y";
  // Saving refuses unordered ends where creation would swap them.
  EXPECT_EQ(failed(save_compatibility_rule(store_, stored_backwards)).message, "兼容性规则端点未按稳定标识规范化");
}

// ---------------------------------------------------------------- SF generation

// Stands in for case publication: the definition as it is, published now.
CommandResult<model::PublishedCaseSnapshot> publish_as_is(const model::CaseDefinition& definition) {
  // Only builds the snapshot and writes nothing: generation stores the cases itself, as the
  // listing in the next test shows.
  model::PublishedCaseSnapshot snapshot;
  snapshot.schema_version = 18;
  snapshot.case_definition = definition;
  snapshot.published_at = "2026-01-01T00:00:00+00:00";
  return snapshot;
}

// Walks through four requests in one database, each relying on the cases the previous ones left
// behind.
TEST_F(BaselinesStoreTest, SfGenerationCreatesReplaysAndReuses) {
  add_sf("SF-000001-000001", "相机");
  add_sf("SF-000001-000002", "NFC",
         {{"配置属性名", R"({"attrCode":"ro.nfc","supportAttrValue":"1","notSupportAttrValue":"0"})"}});
  const Uuid request = Uuid::new_v4();
  // Lists the second SF first and writes the other id in lower case, so the command has to
  // normalize what it is given.
  const std::vector<std::string> selection = {"SF-000001-000002", "sf-000001-000001"};
  const SfGenerationPreview preview = ok(preview_sf_generation(store_, request, selection));

  // The hash ties a creation to the plan the user saw; a different one means the plan has to be
  // previewed again.
  EXPECT_EQ(failed(create_sf_generation_assets(store_, request, selection, "stale", publish_as_is)),
            (CommandError{"sf_generation_stale", "SF 定义或核例已经变化，请重新预览后再生成", false}));
  const SfGenerationResult created =
      ok(create_sf_generation_assets(store_, request, selection, preview.plan_hash, publish_as_is));
  ASSERT_EQ(created.generated_cases.size(), 2u);
  EXPECT_TRUE(created.reused_cases.empty());
  // The scenario id is derived from the request id alone. That is how a repeated request finds the
  // earlier scenario instead of making another.
  EXPECT_EQ(created.scenario.id, stable_id_from_text("sf-generation-request:" + request.to_string()));
  EXPECT_EQ(created.scenario.name, "SF 验证场景（2 项）");
  const auto cases = *store::list_cases(store_);
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0].status, model::AssetStatus::Published);

  // The same request id again answers the stored scenario, whatever the hash.
  const SfGenerationResult replay =
      ok(create_sf_generation_assets(store_, request, {"SF-000001-000001"}, "x", publish_as_is));
  EXPECT_EQ(replay.scenario, created.scenario);
  EXPECT_TRUE(replay.generated_cases.empty());
  EXPECT_EQ(replay.reused_cases, scenario_case_refs(created.scenario.graph.nodes));
  EXPECT_EQ(store::list_scenarios(store_)->size(), 1u);

  // A new request reuses the current cases; a renamed SF gets its next version.
  model::StoredSfDefinition renamed = library()[0];
  renamed.name = "相机二";
  ASSERT_TRUE(store::upsert_sf_definition(store_, renamed));
  const Uuid second = Uuid::new_v4();
  const SfGenerationPreview next = ok(preview_sf_generation(store_, second, selection));
  // The renamed SF comes first in the plan although the selection lists it second, so the items do
  // not follow the selection's order.
  EXPECT_EQ(next.items[0].action, SfGenerationAction::Upgrade);
  EXPECT_EQ(next.items[1].action, SfGenerationAction::Reuse);
  const SfGenerationResult upgraded =
      ok(create_sf_generation_assets(store_, second, selection, next.plan_hash, publish_as_is));
  ASSERT_EQ(upgraded.generated_cases.size(), 1u);
  // The changed case goes from 1.0.0 to 1.0.1, while the untouched one keeps its version and is
  // only referred to.
  EXPECT_EQ(upgraded.generated_cases[0].version, "1.0.1");
  ASSERT_EQ(upgraded.reused_cases.size(), 1u);
  EXPECT_EQ(upgraded.reused_cases[0].version, "1.0.0");

  // A draft of a generated case stops the next creation.
  ASSERT_TRUE(store::save_case_draft(store_, upgraded.generated_cases[0], "t"));
  const Uuid third = Uuid::new_v4();
  // The preview still succeeds with the draft in place; only the creation, even with the right
  // hash, is refused.
  const SfGenerationPreview drafted = ok(preview_sf_generation(store_, third, selection));
  EXPECT_EQ(failed(create_sf_generation_assets(store_, third, selection, drafted.plan_hash, publish_as_is)),
            (CommandError{"sf_generation_draft", "已有未发布的动态核例草稿，请先发布或删除该草稿", false}));
}

}  // namespace
}  // namespace vessamond::desktop
