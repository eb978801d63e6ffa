// Transfer packages: export -> import between two workspaces through the headless harness.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "vessamond/base/file.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/desktop/transfer/transfer.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"
#include "vessamond/test_support/transfer_fixture.hpp"
#include "vessamond/transfer/validation.hpp"
#include "vessamond/validation/scenario_validation.hpp"

namespace vessamond::desktop {
namespace {

namespace fs = std::filesystem;
using namespace vessamond::transfer;
using baselines::index_sf_definitions;
using namespace test_support::transfer_fixture;
using test_support::HarnessAnswer;
using test_support::IpcHarness;
using Object = json::Value::Object;
using Array = json::Value::Array;

// ---------------------------------------------------------------- through the harness

class TransferCommandsTest : public ::testing::Test {
 protected:
  // One application instance with its own folder: "data" for the workspace and "archive" for
  // exports. Several can live in one test, which is how a package gets from one workspace into
  // another.
  struct Workspace {
    explicit Workspace(std::string_view name) : dir(std::string("vessamond-transfer-") + std::string(name)) {
      // The archive folder exists from the start but is not yet known to the application; exports
      // are refused until choose_archive has set it.
      fs::create_directories(dir.path() / "archive");
    }
    // Declared before the harness, which takes its data path from it. The harness is therefore
    // also destroyed first, while its folder still exists.
    test_support::TempDir dir;
    IpcHarness harness{{.data_dir = dir.path() / "data"}};

    // For commands that must succeed. A refusal fails the test but does not stop it, so the
    // returned value may then be empty; use call() below when the refusal itself is what is
    // checked.
    json::Value ok(std::string_view cmd, Object args) {
      HarnessAnswer answer = harness.call(std::string(cmd), json::Value(std::move(args)).dump());
      EXPECT_TRUE(answer.ok) << cmd << ": " << answer.line;
      return answer.value;
    }
    HarnessAnswer call(std::string_view cmd, Object args) {
      return harness.call(std::string(cmd), json::Value(std::move(args)).dump());
    }
    // Opens the same database beside the harness, so a test can check the rows that were stored
    // and not only what a command answered.
    store::WorkspaceStore store() { return test_support::open_harness_workspace(dir.path() / "data"); }
    store::ScriptStore scripts() { return *store::open_script_store(dir.path() / "data" / "scripts"); }
    void choose_archive() { ok("set_archive_root", {{"rootPath", (dir.path() / "archive").string()}}); }
  };

  // Without the last two arguments no conflict is decided, so an import that meets a differing SF
  // or rule is refused and does not pick a side by itself.
  static Object import_args(const std::string& content, bool confirm, Object sf = {}, Object rules = {}) {
    return {{"content", content},
            {"confirmHighRisk", confirm},
            {"sfConflictResolutions", std::move(sf)},
            {"compatibilityRuleResolutions", std::move(rules)}};
  }

  // Adds up the rows of all seven kinds that a package can bring in. A refused import into an
  // empty workspace must leave 0, whichever kind would have been written first. Each list is
  // dereferenced without a check, so the database has to be readable.
  static std::size_t row_count(store::WorkspaceStore store) {
    return store::list_cases(store)->size() + store::list_scenarios(store)->size() +
           store::list_custom_operations(store)->size() + store::list_project_baselines(store)->size() +
           store::list_project_features(store)->size() + store::list_sf_definitions(store)->size() +
           store::list_compatibility_rules(store)->size();
  }
};

// A package large enough that importing it takes far longer than a read.
VessamondTransferPackage large_package(int cases) {
  VessamondTransferPackage package = fixture_package();
  // The cases come on top of the one in the fixture: 600 here means 601 cases after the import,
  // the number that the tests below expect.
  for (int i = 0; i < cases; ++i) {
    auto definition = model::new_case_definition("批量 " + std::to_string(i));
    // The text is stored twice for each case, in the definition and in the asset, so 600 cases
    // carry 600 * 2 * 4096 bytes, about 4.9 MB. This is what makes the import slow enough to
    // overlap with other commands.
    definition.description = std::string(4096, 'd');
    definition.graph.nodes.push_back(
        {"end", "结论", model::CaseNodeKind::Conclusion{model::ConclusionSpec{.summary = "通过"}}});
    // Only the "end" node is added above; the "start" node that this edge names has to come from
    // new_case_definition.
    definition.graph.edges = {{"start", "end", std::nullopt}};
    model::CaseAsset asset;
    asset.id = definition.id;
    asset.name = definition.name;
    asset.description = definition.description;
    asset.status = model::AssetStatus::Published;
    asset.latest_version = definition.version;
    asset.versions.push_back(
        {.schema_version = 18, .case_definition = definition, .published_at = "2026-03-01T00:00:00+00:00"});
    asset.created_at = asset.updated_at = "2026-03-01T00:00:00+00:00";
    package.cases.push_back(std::move(asset));
  }
  return package;
}

TEST_F(TransferCommandsTest, AReadIsAnsweredWhileAnImportRuns) {
  Workspace workspace("beside");
  const std::string content = serialize_transfer_package(large_package(600));
  // send() returns the request's id without waiting for the answer, so the read below is made
  // while the import is still at work.
  const std::uint64_t import =
      workspace.harness.send("import_transfer_package", json::Value(import_args(content, true)).dump());
  const HarnessAnswer read = workspace.call("get_archive_settings", {});
  EXPECT_TRUE(read.ok) << read.line;
  // No answer may have been counted under the import's id when the read is done. The check depends
  // on the import taking far longer than a read, so making the package smaller could make it fail
  // without any fault in the application.
  EXPECT_FALSE(workspace.harness.answer_counts().contains(std::to_string(import))) << "the read waited for the import";

  const HarnessAnswer imported = workspace.harness.wait(import);
  ASSERT_TRUE(imported.ok) << imported.line;
  EXPECT_EQ(imported.value, *json::parse(R"({"cases":601,"scenarios":1,"project_baselines":1,"project_features":1,)"
                                         R"("sf_definitions":2,"custom_operations":1,"compatibility_rules":2})"));
  EXPECT_EQ(store::list_cases(workspace.store())->size(), 601u);
}

// An import of a large package that carries SF-000001-000001 and, at `delay` after it was sent,
// an SF sheet that names that SF otherwise, confirmed without choices. Whichever writes second
// must decide on the library the first one left: it is refused with "sf_conflict", never both
// answer ok with the later one written over the other.
class TransferRaceTest : public TransferCommandsTest {
 protected:
  static void race_round(const std::string& package, std::chrono::milliseconds delay) {
    SCOPED_TRACE("confirm sent " + std::to_string(delay.count()) + " ms after the import");
    // A new workspace for each round, because the race needs a library without the SF: once either
    // side has written it, the next round would begin with a conflict.
    Workspace workspace("race");
    const std::string sheet =
        "\xEF\xBB\xBF特性编码,一级特性,OP,IN,配置属性名\r\n" + std::string(kSfA) + ",改名,不适用,,\r\n";
    // The hash covers the exact text sent, including the byte order mark and the line ends, so any
    // change to the sheet has to be made before this point. The empty resolutions mean that a
    // conflict cannot be decided silently.
    const Object request{{"content", sheet},
                         {"skip_invalid", false},
                         {"expected_sha256", sha256_hex(sheet)},
                         {"sf_conflict_resolutions", Object{}}};
    const std::uint64_t import =
        workspace.harness.send("import_transfer_package", json::Value(import_args(package, true)).dump());
    std::this_thread::sleep_for(delay);
    // This call blocks until the confirm is answered, and only then is the import's answer
    // collected. Either one may have finished first.
    const HarnessAnswer confirmed = workspace.call("confirm_sf_catalog_spd_import", {{"request", request}});
    const HarnessAnswer imported = workspace.harness.wait(import);
    // Exactly one of the two may succeed. Two successes would mean that the later writer had
    // decided on an outdated library; two refusals would mean that neither had been applied.
    EXPECT_NE(imported.ok, confirmed.ok) << imported.line.substr(0, 300) << "\n" << confirmed.line;
    const HarnessAnswer& refused = imported.ok ? confirmed : imported;
    EXPECT_EQ(refused.error_code(), "sf_conflict") << refused.line.substr(0, 300);
    const auto library = index_sf_definitions(*store::list_sf_definitions(workspace.store()));
    // The stored name has to be the winner's: 相机 from the package or 改名 from the sheet. If the
    // import lost, none of its 601 cases may remain, since a refused import is undone as a whole.
    EXPECT_EQ(library.at(std::string(kSfA)).name, imported.ok ? "相机" : "改名");
    EXPECT_EQ(store::list_cases(workspace.store())->size(), imported.ok ? 601u : 0u);
    EXPECT_EQ(workspace.harness.finish(), 0);
  }

  // The confirm sent at even steps from the import's start to a little after its end, as long
  // as an import alone takes.
  static void race_rounds(int rounds) {
    const std::string package = serialize_transfer_package(large_package(600));
    std::chrono::milliseconds span{};
    {
      // The time of one import is measured on this machine, in a workspace of its own, so the
      // delays fit a fast and a slow computer alike.
      Workspace alone("race-alone");
      const auto start = std::chrono::steady_clock::now();
      alone.ok("import_transfer_package", import_args(package, true));
      span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    // The delays run evenly from 0 to 6/5 of the measured time. With 5 rounds they are 0, 0.3,
    // 0.6, 0.9 and 1.2 times the span, so the last confirm is sent after the import should be
    // done. At least 2 rounds are needed, because rounds - 1 is a divisor.
    for (int round = 0; round < rounds; ++round) race_round(package, span * 6 * round / (5 * (rounds - 1)));
  }
};

TEST_F(TransferRaceTest, AnSfSheetConfirmedDuringAnImportOfTheSameSfIsAsked) { race_rounds(5); }

// The loop above with the count that catches the rare orders; run on demand:
//   VESSAMOND_LONG_LOOPS=1 ctest --preset release-tests -L long
class TransferRaceLongLoop : public TransferRaceTest {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so an ordinary run spends no time on the
    // thirty rounds.
    if (std::getenv("VESSAMOND_LONG_LOOPS") == nullptr) GTEST_SKIP() << "VESSAMOND_LONG_LOOPS not set";
  }
};

TEST_F(TransferRaceLongLoop, AnSfSheetConfirmedDuringAnImportOfTheSameSfIsAsked) { race_rounds(30); }

TEST_F(TransferCommandsTest, FormatThirteenImportsThenRoundTripsIntoAnotherWorkspace) {
  Workspace source("source");
  auto package = fixture_package();
  package.format_version = 13;
  const std::string content = serialize_transfer_package(package);

  // The preview lists the cleanup step; the import needs the confirmation.
  const json::Value preview = source.ok("preview_transfer_import", {{"content", content}});
  // The same cleanup operation appears twice: as a step of the graph and as a closing step of the
  // case. Both are listed, each as the case's name followed by the step's.
  EXPECT_EQ(preview.find("high_risk_nodes")->dump(), R"(["登录 / 执行清理","登录 / 收尾清理"])");
  // Without the confirmation the import stops before its first write, which the row count of 0
  // proves. The same content with the confirmation then goes through.
  HarnessAnswer refused = source.call("import_transfer_package", import_args(content, false));
  EXPECT_EQ(refused.error_code(), "risk_confirmation_required") << refused.line;
  EXPECT_EQ(row_count(source.store()), 0u);
  const json::Value imported = source.ok("import_transfer_package", import_args(content, true));
  EXPECT_EQ(imported, *json::parse(R"({"cases":1,"scenarios":1,"project_baselines":1,"project_features":1,)"
                                   R"("sf_definitions":2,"custom_operations":1,"compatibility_rules":2})"));

  // The inline script went into the script store and the operation refers to it.
  const auto source_ops = *store::list_custom_operations(source.store());
  ASSERT_EQ(source_ops.size(), 1u);
  // The package carried the script's text inside the operation, but what is stored is a reference.
  // The text itself is read back through the script store.
  const std::string reference = source_ops[0].versions[0].definition.script;
  ASSERT_TRUE(store::is_script_reference(reference)) << reference;
  EXPECT_EQ(*store::read_script_asset(source.scripts(), reference), kScript);

  // Importing into its own workspace again is no failure: the identical SF rule is left out.
  const json::Value again = source.ok("import_transfer_package", import_args(content, true));
  // Only 1 of the 2 rules is written this time. The rule between two SFs is identical to the
  // stored one, while the rule on a project feature names the new key that the feature got in this
  // import, so it is a different rule.
  EXPECT_EQ(again.find("compatibility_rules")->dump(), "1");

  source.choose_archive();
  const json::Value exported = source.ok("export_workspace", {});
  const std::string path = exported.find("path")->as_string();
  EXPECT_TRUE(path.starts_with((source.dir.path() / "archive" / "exports" / "vessamond-workspace-").string())) << path;
  const std::string text = *read_file(path);
  auto written = parse_transfer_package(text);
  ASSERT_TRUE(written) << written.error().message();
  // Exports are written in format 14 even though the data came in as format 13. The workspace now
  // holds two copies of the operation, but both refer to the same text, so the package has a
  // single script file.
  EXPECT_EQ(written->format_version, 14u);
  EXPECT_EQ(written->script_files.size(), 1u);
  EXPECT_EQ(written->script_files.begin()->second, kScript);

  Workspace target("target");
  const json::Value into = target.ok("import_transfer_package", import_args(text, true));
  // The source was imported into twice, and each import made new copies of its assets. That is why
  // there are 2 cases, scenarios, operations and features from here on.
  EXPECT_EQ(into.find("cases")->dump(), "2");

  auto store = target.store();
  const auto cases = *store::list_cases(store);
  const auto scenarios = *store::list_scenarios(store);
  const auto operations = *store::list_custom_operations(store);
  const auto features = *store::list_project_features(store);
  const auto baselines = *store::list_project_baselines(store);
  ASSERT_EQ(cases.size(), 2u);
  ASSERT_EQ(scenarios.size(), 2u);
  ASSERT_EQ(operations.size(), 2u);
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(*store::read_script_asset(target.scripts(), operations[0].versions[0].definition.script), kScript);
  // An operation's id is derived from the id of its asset. Since the import gives the asset a new
  // id, the operation id has to be derived again, and each place that calls the operation has to
  // follow.
  for (const auto& asset : operations) EXPECT_EQ(asset.operation_id, model::custom_operation_id_for(asset.id));
  auto has_operation = [&](const std::string& id) {
    return std::ranges::find(operations, id, &model::CustomOperationAsset::operation_id) != operations.end();
  };
  // An operation is named in many places of a case: the graph step, the cleanup of the version,
  // the cleanup of the draft, the frozen copies and the version map. A place missed by the
  // renaming would point at an operation that this workspace does not have.
  for (const auto& asset : cases) {
    const auto& snapshot = asset.versions.at(0);
    EXPECT_EQ(snapshot.case_definition.id, asset.id);
    const auto& step = std::get<model::CaseNodeKind::Operation>(snapshot.case_definition.graph.nodes[1].kind.value);
    EXPECT_TRUE(has_operation(step.operation.operation_id)) << step.operation.operation_id;
    EXPECT_TRUE(has_operation(snapshot.case_definition.cleanup.at(0).operation.operation_id));
    EXPECT_TRUE(has_operation(asset.draft->cleanup.at(0).operation.operation_id));
    ASSERT_EQ(snapshot.custom_operations.size(), 1u);
    const auto& [key, frozen] = *snapshot.custom_operations.begin();
    // Frozen operations are keyed by operation id and version, as in "<id>@1", so the key has to
    // be renamed together with the step.
    EXPECT_EQ(key, step.operation.operation_id + "@1");
    // Both hashes are computed again from the stored definitions. They have to match the content
    // after the renaming; a hash carried over unchanged from the package would no longer fit.
    EXPECT_EQ(frozen.content_hash, model::custom_operation_content_hash(frozen.definition));
    EXPECT_EQ(snapshot.operation_versions.begin()->first, step.operation.operation_id);
    EXPECT_EQ(snapshot.risk_confirmation_hash, model::case_risk_confirmation_hash(snapshot.case_definition));
  }
  for (const auto& asset : scenarios) {
    // The draft and the published version hold separate copies of the graph, and each has its own
    // reference to the case, so both are checked by the same loop.
    for (const auto* definition : {&*asset.draft, &asset.versions.at(0).scenario}) {
      EXPECT_EQ(definition->id, asset.id);
      const auto& call = std::get<model::ScenarioNodeKind::CaseCall>(definition->graph.nodes[1].kind.value);
      EXPECT_NE(std::ranges::find(cases, call.case_ref.case_id, &model::CaseAsset::id), cases.end());
    }
    // The frozen copy of the called case has its own id inside the scenario version, which has to
    // name an imported case as well.
    const auto& frozen = asset.versions.at(0).cases.at("login");
    EXPECT_NE(std::ranges::find(cases, frozen.case_definition.id, &model::CaseAsset::id), cases.end());
  }
  // A baseline lists features by key for each variant. The imported features have new keys, so the
  // list has to name those.
  for (const auto& asset : baselines) {
    const auto& keys = asset.draft->features_by_variant.at("op");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(std::ranges::find(features, *keys.begin(), &model::ProjectFeatureSpec::key), features.end());
  }
  auto rules = store::list_compatibility_rules(store);
  ASSERT_TRUE(rules.has_value());
  for (const auto& stored : *rules) {
    // Only this kind of rule is checked for a feature key here; a rule between two SFs has none,
    // and SF ids stay the same across workspaces.
    if (const auto* r = std::get_if<model::SfProjectFeature>(&stored.relation.value)) {
      EXPECT_NE(std::ranges::find(features, r->feature_key, &model::ProjectFeatureSpec::key), features.end());
    }
  }
  for (const auto& asset : scenarios) EXPECT_TRUE(validation::validate_scenario_snapshot(asset.versions[0]).empty());
  // The loaded records, packed again, pass every check: no reference points outside them.
  VessamondTransferPackage reloaded;
  reloaded.cases = cases;
  reloaded.scenarios = scenarios;
  reloaded.custom_operations = operations;
  reloaded.project_features = features;
  reloaded.project_baselines = baselines;
  reloaded.sf_definitions = *store::list_sf_definitions(store);
  reloaded.compatibility_rules = *store::list_compatibility_rules(store);
  auto preview_again = validate_transfer_package(reloaded);
  ASSERT_TRUE(preview_again) << preview_again.error().message();
  // Two cases with two high-risk steps each make 4, which also shows that the steps of both copies
  // were kept.
  EXPECT_EQ(preview_again->high_risk_nodes.size(), 4u);
}

TEST_F(TransferCommandsTest, ConflictsNeedChoicesAndChoicesApply) {
  Workspace workspace("conflicts");
  auto package = fixture_package();
  workspace.ok("import_transfer_package", import_args(serialize_transfer_package(package), true));
  // Taken before the conflicting import, so that the later checks can tell a kept record from a
  // replaced one, down to its timestamps.
  const auto stored_rules = *store::list_compatibility_rules(workspace.store());
  const auto first_sfs = index_sf_definitions(*store::list_sf_definitions(workspace.store()));

  package.sf_definitions[0].name = "相机模组";
  package.sf_definitions[1].name = "近场通信";
  package.compatibility_rules[0].reason = "不能同时";
  const std::string content = serialize_transfer_package(package);
  const json::Value preview = workspace.ok("preview_transfer_import", {{"content", content}});
  // Both SFs were given other names and one rule another reason, so the preview reports two SF
  // conflicts and one rule conflict.
  EXPECT_EQ(preview.find("sf_conflicts")->as_array().size(), 2u);
  ASSERT_EQ(preview.find("compatibility_rule_conflicts")->as_array().size(), 1u);
  // A rule is recognised by its kind and its two ends, not by its id or its reason. The same key
  // is used below to hand in the choice for it.
  const std::string key = "sf_sf:SF-000001-000001:SF-000001-000002";
  EXPECT_EQ(preview.find("compatibility_rule_conflicts")->as_array()[0].find("identity_key")->as_string(), key);

  // The import asks for one decision at a time: first for SF A, then, with A decided, for SF B,
  // and only after both for the rule. Each refusal names the item that is still open.
  HarnessAnswer answer = workspace.call("import_transfer_package", import_args(content, true));
  EXPECT_EQ(answer.error_text(), "必须先处理 SF-000001-000001 的公共定义冲突") << answer.line;
  answer =
      workspace.call("import_transfer_package", import_args(content, true, {{"SF-000001-000001", "keep_existing"}}));
  EXPECT_EQ(answer.error_text(), "必须先处理 SF-000001-000002 的公共定义冲突") << answer.line;
  const Object sf_choices = {{"SF-000001-000001", "keep_existing"}, {"SF-000001-000002", "use_incoming"}};
  answer = workspace.call("import_transfer_package", import_args(content, true, sf_choices));
  EXPECT_EQ(answer.error_code(), "compatibility_rule_resolution_required");
  EXPECT_EQ(answer.error_text(), "公共规则内容不同，需要选择处理方式：" + key);

  const json::Value kept =
      workspace.ok("import_transfer_package", import_args(content, true, sf_choices, {{key, "keep_existing"}}));
  EXPECT_EQ(kept.find("compatibility_rules")->dump(), "1");  // the re-keyed feature rule only
  // The choices are applied separately: A keeps the stored name and B takes the incoming one,
  // within the same import.
  auto sfs = index_sf_definitions(*store::list_sf_definitions(workspace.store()));
  EXPECT_EQ(sfs.at(std::string(kSfA)).name, "相机");
  EXPECT_EQ(sfs.at(std::string(kSfB)).name, "近场通信");
  EXPECT_EQ(sfs.at(std::string(kSfA)), first_sfs.at(std::string(kSfA)));  // kept byte for byte
  // Taking the incoming SF changes the existing row and does not make a new one: created_at stays
  // and updated_at moves on.
  EXPECT_EQ(sfs.at(std::string(kSfB)).created_at, first_sfs.at(std::string(kSfB)).created_at);
  EXPECT_NE(sfs.at(std::string(kSfB)).updated_at, first_sfs.at(std::string(kSfB)).updated_at);

  // The same package again, now with the other choice for the rule. The replaced rule keeps its
  // stored id and created_at, so anything that refers to it by id still finds it, and only its
  // content is new.
  workspace.ok("import_transfer_package", import_args(content, true, sf_choices, {{key, "use_incoming"}}));
  const auto rules = *store::list_compatibility_rules(workspace.store());
  auto replaced =
      std::ranges::find_if(rules, [](const auto& r) { return std::holds_alternative<model::SfSf>(r.relation.value); });
  ASSERT_NE(replaced, rules.end());
  auto original = std::ranges::find_if(
      stored_rules, [](const auto& r) { return std::holds_alternative<model::SfSf>(r.relation.value); });
  EXPECT_EQ(replaced->id, original->id);
  EXPECT_EQ(replaced->created_at, original->created_at);
  EXPECT_EQ(replaced->reason, "不能同时");
}

// A published baseline whose review holds findings between project features (each pair of
// neighbours of eight features) and one between an SF and a feature.
VessamondTransferPackage reviewed_baseline_package() {
  VessamondTransferPackage package;
  package.exported_at = "2026-12-14T16:16:03+00:00";
  package.sf_definitions = {sf(kSfA, "相机")};
  // Eight features form a ring, 0-1, 1-2 and so on up to 7-0, which gives 8 findings; with the one
  // between the SF and a feature there are 9. In the closing pair the left key, feature_7, sorts
  // after the right one, so left is not simply the smaller key.
  constexpr int kFeatures = 8;
  for (int i = 0; i < kFeatures; ++i) {
    package.project_features.push_back({.key = "feature_" + std::to_string(i),
                                        .name = "特性" + std::to_string(i),
                                        .description = "",
                                        .created_at = "2026-01-01T00:00:00+00:00",
                                        .updated_at = "2026-01-01T00:00:00+00:00"});
  }
  auto baseline = model::new_project_baseline_definition("评审");
  baseline.variants.push_back({"op", "运营商", {"op"}});
  // The baseline is copied into the version here, before any feature is listed in it. The features
  // collected by the loop below therefore have to be copied over once more at the end.
  model::PublishedProjectBaselineSnapshot version{
      .baseline = baseline, .compatibility_review = {}, .published_at = "2026-06-01T00:00:00+00:00"};
  auto& review = version.compatibility_review;
  // Adds one rule to both lists of the review, so rules[i] and findings[i] belong together; the
  // test relies on this pairing. The relation is brought into its normal form first, while left
  // and right keep the order given by the caller.
  const auto finding = [&](model::CompatibilityRelation relation, std::string left_id, std::string left_name,
                           std::string right_id, std::string right_name) {
    model::CompatibilityRule hit = rule(model::normalize_compatibility_relation(std::move(relation)), "不能并存");
    review.rules.push_back(hit);
    // The two state texts use the number of findings present before this one is added, so they run
    // from 0 to 8. A mix-up of sides or of findings during an import then shows up as a wrong
    // text.
    review.findings.push_back({.rule = hit,
                               .variant_id = "op",
                               .variant_name = "运营商",
                               .left_id = std::move(left_id),
                               .left_name = std::move(left_name),
                               .left_state = "左态 " + std::to_string(review.findings.size()),
                               .right_id = std::move(right_id),
                               .right_name = std::move(right_name),
                               .right_state = "右态 " + std::to_string(review.findings.size()),
                               .evaluated_at = "2026-06-01T00:00:00+00:00"});
  };
  for (int i = 0; i < kFeatures; ++i) {
    const auto& left = package.project_features[i];
    const auto& right = package.project_features[(i + 1) % kFeatures];
    // Each feature is the left end of exactly one pair of the ring, so inserting only the left key
    // still lists all eight.
    baseline.features_by_variant["op"].insert(left.key);
    finding({model::ProjectFeatureProjectFeature{left.key, right.key}}, left.key, left.name, right.key, right.name);
  }
  const auto& feature = package.project_features[3];
  finding({model::SfProjectFeature{std::string(kSfA), feature.key}}, std::string(kSfA), "相机", feature.key,
          feature.name);
  // Brings the feature list filled in the loop into the version, which was copied from the
  // baseline while that list was still empty.
  version.baseline.features_by_variant = baseline.features_by_variant;
  version.sf_definitions = index_sf_definitions(package.sf_definitions);
  model::ProjectBaselineAsset asset;
  asset.id = baseline.id;
  asset.name = baseline.name;
  asset.status = model::AssetStatus::Published;
  asset.latest_version = baseline.version;
  asset.versions.push_back(std::move(version));
  asset.created_at = asset.updated_at = "2026-06-01T00:00:00+00:00";
  package.project_baselines.push_back(std::move(asset));
  return package;
}

// The features named by a relation, whichever end holds them.
std::set<std::string> ends_of(const model::CompatibilityRelation& relation) {
  // Returns a set because a relation in normal form may hold its ends in the other order than the
  // finding does. Any other kind of relation gives an empty set, which cannot equal the two ids of
  // a finding.
  if (const auto* f = std::get_if<model::ProjectFeatureProjectFeature>(&relation.value))
    return {f->left_feature_key, f->right_feature_key};
  if (const auto* r = std::get_if<model::SfProjectFeature>(&relation.value)) return {r->sf_id, r->feature_key};
  return {};
}

// A published review travels A -> B -> C -> D: every finding still names, by id, the features
// its names and states describe, and its rule relates those two features.
TEST_F(TransferCommandsTest, AReviewsFindingsKeepTheirSidesThroughAChainOfImports) {
  const VessamondTransferPackage package = reviewed_baseline_package();
  // Each workspace in the chain is compared with this first review, not with the previous hop, so
  // small errors cannot build up unnoticed.
  const auto& original = package.project_baselines[0].versions[0].compatibility_review.findings;
  std::string content = serialize_transfer_package(package);
  for (const std::string_view name : {"chain-a", "chain-b", "chain-c", "chain-d"}) {
    SCOPED_TRACE(name);
    Workspace workspace(name);
    workspace.ok("import_transfer_package", import_args(content, true));
    const auto store = workspace.store();
    // The map starts with the SF because it is the left side of the last finding and is not among
    // the project features read below.
    std::map<std::string, std::string, std::less<>> feature_names{{std::string(kSfA), "相机"}};
    const auto features = *store::list_project_features(store);
    for (const auto& feature : features) feature_names[feature.key] = feature.name;
    const auto baselines = *store::list_project_baselines(store);
    ASSERT_EQ(baselines.size(), 1u);
    const auto& review = baselines[0].versions.at(0).compatibility_review;
    ASSERT_EQ(review.findings.size(), original.size());
    ASSERT_EQ(review.rules.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
      SCOPED_TRACE(i);
      const model::CompatibilityFinding& was = original[i];
      const model::CompatibilityFinding& is = review.findings[i];
      // The keys change with each import, so an id is checked through the name it leads to. The
      // lookup gives an empty name for an id that is in neither list, which makes a dangling id
      // fail too.
      EXPECT_EQ(feature_names[is.left_id], was.left_name);
      EXPECT_EQ(feature_names[is.right_id], was.right_name);
      EXPECT_EQ(is.left_name, was.left_name);
      EXPECT_EQ(is.left_state, was.left_state);
      EXPECT_EQ(is.right_name, was.right_name);
      EXPECT_EQ(is.right_state, was.right_state);
      EXPECT_EQ(is.variant_id, was.variant_id);
      EXPECT_EQ(is.variant_name, was.variant_name);
      EXPECT_EQ(is.evaluated_at, was.evaluated_at);
      // The id and the reason of the rule inside a finding are a record of the past review and
      // stay as they were; only the ends of its relation follow the new keys.
      EXPECT_EQ(is.rule.id, was.rule.id);
      EXPECT_EQ(is.rule.reason, was.rule.reason);
      EXPECT_EQ(ends_of(is.rule.relation), (std::set<std::string>{is.left_id, is.right_id}));
      // New keys may sort differently from the old ones, so the relation has to be normalised
      // again after the renaming. Normalising it once more must change nothing.
      EXPECT_EQ(model::normalize_compatibility_relation(is.rule.relation), is.rule.relation);
      EXPECT_EQ(review.rules[i], is.rule);
    }
    workspace.choose_archive();
    // The export of this workspace is the input of the next, so the review passes through four
    // imports and the three exports between them.
    content = *read_file(workspace.ok("export_workspace", {}).find("path")->as_string());
  }
}

// A row of the SF library that cannot be read is passed over as the bootstrap passes over it:
// the package still previews and imports, and its SF of that id takes the damaged row's place.
TEST_F(TransferCommandsTest, ADamagedLibraryRowDoesNotStopImports) {
  Workspace workspace("damaged-library");
  auto package = fixture_package();
  const std::string content = serialize_transfer_package(package);
  workspace.ok("import_transfer_package", import_args(content, true));
  {
    auto conn = store::open_store_connection(workspace.store());
    ASSERT_TRUE(conn);
    // Leaves the row in place but makes its content unreadable, since a lone bracket is no
    // complete JSON.
    ASSERT_TRUE(conn->execute("UPDATE sf_definitions SET definition_json='[' WHERE sf_id=?1", std::string(kSfA)));
  }
  const json::Value preview = workspace.ok("preview_transfer_import", {{"content", content}});
  // An unreadable row cannot be compared with the incoming SF, so it counts as absent and not as a
  // conflict. This is why the import below goes through without any choice.
  EXPECT_TRUE(preview.find("sf_conflicts")->as_array().empty()) << preview.dump();
  workspace.ok("import_transfer_package", import_args(content, true, {}, {}));
  store::SkippedRows skipped;
  // The second argument collects the rows that could not be read. It is empty only if the import
  // has written over the damaged row and not merely added data beside it.
  const auto sfs = index_sf_definitions(*store::list_sf_definitions(workspace.store(), &skipped));
  EXPECT_TRUE(skipped.empty());
  EXPECT_EQ(sfs.at(std::string(kSfA)).name, package.sf_definitions[0].name);
}

TEST_F(TransferCommandsTest, RefusedPackagesWriteNoRow) {
  Workspace workspace("refused");
  auto package = fixture_package();
  const std::string good = serialize_transfer_package(package);

  // Half of the text cannot be parsed as JSON, so this refusal comes from reading the package,
  // before any of its content is looked at.
  HarnessAnswer truncated =
      workspace.call("import_transfer_package", import_args(good.substr(0, good.size() / 2), true));
  EXPECT_EQ(truncated.error_code(), "import_format") << truncated.line;
  EXPECT_TRUE(truncated.error_text().starts_with("EOF while parsing")) << truncated.line;

  // File names that a script reference must not carry: the two folder names and one with a control
  // character. The last literal is split in two because "\x01b" would be read as one longer hex
  // escape that swallows the b.
  for (const std::string& name : std::vector<std::string>{"..", ".", std::string("a\x01") + "b"}) {
    auto hostile = package;
    const std::string hash = sha256_hex(kScript);
    // The script file is stored under its true hash, so that part of the package is in order and
    // the refusal can only come from the name in the reference.
    hostile.script_files = {{hash, std::string(kScript)}};
    hostile.custom_operations[0].versions[0].definition.script = "@vessamond-script:" + hash + ":" + name;
    HarnessAnswer answer =
        workspace.call("import_transfer_package", import_args(serialize_transfer_package(hostile), true));
    EXPECT_EQ(answer.error_code(), "import_scripts") << answer.line;
    EXPECT_EQ(answer.error_text(), "invalid script asset reference");
    // The package's script file was stored before the refusal; it is content-addressed.
    EXPECT_TRUE(fs::exists(workspace.dir.path() / "data" / "scripts" / "objects" / hash));
  }

  auto mismatch = package;
  // The key is the hash of another text than the one it holds, so the content check of the script
  // files has to refuse it.
  mismatch.script_files = {{sha256_hex("other"), "text"}};
  HarnessAnswer answer =
      workspace.call("import_transfer_package", import_args(serialize_transfer_package(mismatch), true));
  EXPECT_EQ(answer.error_text(), "script asset hash mismatch") << answer.line;

  // A scenario calling a case the package lacks fails in re-keying... here in validation.
  auto missing = package;
  // The scenario still calls the login case, but the package no longer carries it.
  missing.cases.clear();
  answer = workspace.call("import_transfer_package", import_args(serialize_transfer_package(missing), true));
  EXPECT_EQ(answer.error_code(), "import_dependency") << answer.line;
  // Counted after all the refusals together: none of them may leave a row, even where a script
  // file was stored.
  EXPECT_EQ(row_count(workspace.store()), 0u);
}

// What the preview does not refuse, the import does not meet as a surprise: an operation that
// only a published cleanup step names, a frozen copy whose cleanup step is not its version's,
// two custom operations of one id and a version listed twice, are refused by the package checks, naming them, before
// any row is written.
TEST_F(TransferCommandsTest, CleanupOperationsRepeatedIdsAndVersionsAreRefusedByThePreview) {
  Workspace workspace("cleanup");
  // A well-formed operation id that no package here carries, so the refusal is about the missing
  // operation and not about the form of the id.
  const std::string missing = model::custom_operation_id_for(Uuid::new_v4());
  auto cleanup = fixture_package();
  cleanup.cases[0].versions[0].case_definition.cleanup[0].operation.operation_id = missing;
  // The frozen copy is changed along with the version. Otherwise the two would differ, and the
  // package could be refused for that instead of for the unknown operation.
  frozen_login(cleanup) = cleanup.cases[0].versions[0];
  auto frozen = fixture_package();
  // The opposite case: only the copy inside the scenario is changed, so the version itself is in
  // order and the copy no longer equals it.
  frozen.scenarios[0].versions[0].cases.at("login").case_definition.cleanup[0].operation.operation_id = missing;
  auto twice = fixture_package();
  twice.custom_operations.push_back(twice.custom_operations[0]);
  // The second entry gets version 2, a hash that fits its content and no draft. This leaves the
  // shared asset id as the only thing wrong with it, so a repeated version cannot be what is
  // reported.
  twice.custom_operations[1].versions[0].definition.version = 2;
  twice.custom_operations[1].versions[0].content_hash =
      model::custom_operation_content_hash(twice.custom_operations[1].versions[0].definition);
  twice.custom_operations[1].draft.reset();
  const std::string id = twice.custom_operations[0].id.to_string();
  auto case_twice = fixture_package();
  case_twice.cases[0].versions.push_back(case_twice.cases[0].versions[0]);
  auto scenario_twice = fixture_package();
  scenario_twice.scenarios[0].versions.push_back(scenario_twice.scenarios[0].versions[0]);
  struct Case {
    VessamondTransferPackage package;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {cleanup, "import_operation", "已发布 Case 引用了未知能力：" + missing + "@1"},
      {frozen, "import_dependency",
       "测试场景“回归”版本 0.1.0 冻结的核例“登录”（" + frozen.cases[0].id.to_string() +
           "@0.1.0）与传输包中的该版本不一致"},
      {twice, "import_dependency", "传输包包含重复自定义检查能力 ID：" + id},
      {case_twice, "import_dependency",
       "传输包包含重复版本：核例“登录”（" + case_twice.cases[0].id.to_string() + "@0.1.0）"},
      {scenario_twice, "import_dependency",
       "传输包包含重复版本：测试场景“回归”（" + scenario_twice.scenarios[0].id.to_string() + "@0.1.0）"}};
  for (const Case& c : cases) {
    const std::string content = serialize_transfer_package(c.package);
    // The preview and the confirmed import have to give the same code and the same message, so a
    // user learns of the problem at the preview and not at the import. All of these are marked as
    // not worth retrying, since the package itself has to change.
    for (const HarnessAnswer& answer : {workspace.call("preview_transfer_import", {{"content", content}}),
                                        workspace.call("import_transfer_package", import_args(content, true))}) {
      ASSERT_FALSE(answer.ok) << answer.line;
      EXPECT_EQ(answer.error_code(), c.code) << answer.line;
      EXPECT_EQ(answer.error_text(), c.message) << answer.line;
      EXPECT_FALSE(answer.value.find("retryable")->as_bool()) << answer.line;
    }
  }
  EXPECT_EQ(row_count(workspace.store()), 0u);
}

// A published scenario version runs its frozen copies of case versions and their custom
// operations. A copy that is not the version the package carries (another script, a step only
// the copy has) is refused by the preview and by the import, naming where it stands, before any
// row is written; copies equal to their versions import.
TEST_F(TransferCommandsTest, FrozenCopiesThatAreNotTheirVersionsAreRefusedBeforeAnyRow) {
  Workspace workspace("frozen-copies");
  // A case of low-risk steps only: nothing asks for a confirmation.
  auto low_risk = fixture_package();
  model::OperationSpec low = operation("path.exists");
  low.inputs.insert_or_assign("target", model::RuntimeValueRef::Constant{model::RuntimeValue::string("host")});
  low.inputs.insert_or_assign("path", model::RuntimeValueRef::Constant{model::RuntimeValue::string("/tmp")});
  auto& low_version = low_risk.cases[0].versions[0];
  // The draft and the published version are separate copies, so both have to lose the custom step
  // and the cleanup; a single one left behind would still ask for a confirmation.
  for (model::CaseDefinition* own : {&*low_risk.cases[0].draft, &low_version.case_definition}) {
    own->graph.nodes[1].kind = model::CaseNodeKind::Operation{low};
    own->cleanup.clear();
  }
  // The version's own lists have to follow its graph: the custom operation is no longer called,
  // and the built-in one is now entered with version 1.
  low_version.custom_operations.clear();
  low_version.operation_versions = {{"path.exists", 1}};
  // The former copy, which still calls the custom operation, is kept aside for a package below.
  // Then the copy is set to the new version, so that low_risk itself is consistent.
  const model::PublishedCaseSnapshot frozen_custom = frozen_login(low_risk);
  frozen_login(low_risk) = low_version;
  const json::Value preview =
      workspace.ok("preview_transfer_import", {{"content", serialize_transfer_package(low_risk)}});
  EXPECT_EQ(preview.find("high_risk_nodes")->dump(), "[]");

  auto swapped = fixture_package();
  // Only the script inside the frozen operation changes; the case version and the operation in the
  // package stay as they were. The message then names the operation within the copy, not just the
  // case.
  frozen_login(swapped).custom_operations.begin()->second.definition.script = "#!/bin/sh\necho SWAPPED-SCRIPT\n";
  auto host_step = low_risk;
  insert_host_command(frozen_login(host_step).case_definition, "echo FROZEN-ONLY-STEP");
  auto custom_step = low_risk;
  frozen_login(custom_step) = frozen_custom;  // the case no longer runs the custom operation; the copy does
  auto old_format = low_risk;
  // The copy now differs from its version as well, yet the expected code is "validation": the
  // format of a frozen copy is checked before it is compared.
  frozen_login(old_format).case_definition.schema_version = 17;
  // The part shared by all the messages: it names the scenario, its version and the frozen case
  // with its id, so the user can find the place.
  auto place = [](const VessamondTransferPackage& package) {
    return "测试场景“回归”版本 0.1.0 冻结的核例“登录”（" + package.cases[0].id.to_string() + "@0.1.0）";
  };
  struct Case {
    VessamondTransferPackage package;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {swapped, "import_dependency",
       place(swapped) + "中的自定义检查能力“清理”（" + swapped.custom_operations[0].operation_id +
           "@1）与传输包中的该版本不一致"},
      {host_step, "import_dependency", place(host_step) + "与传输包中的该版本不一致"},
      {custom_step, "import_dependency", place(custom_step) + "与传输包中的该版本不一致"},
      {old_format, "validation", place(old_format) + "：核例必须使用当前数据格式，且名称不能为空"},
  };
  for (const Case& c : cases) {
    const std::string content = serialize_transfer_package(c.package);
    // The import is tried with and without the confirmation. Both get the same refusal as the
    // preview, so a differing copy is neither hidden behind the question about risks nor let
    // through by answering it.
    for (const HarnessAnswer& answer : {workspace.call("preview_transfer_import", {{"content", content}}),
                                        workspace.call("import_transfer_package", import_args(content, false)),
                                        workspace.call("import_transfer_package", import_args(content, true))}) {
      EXPECT_FALSE(answer.ok) << answer.line;
      EXPECT_EQ(answer.error_code(), c.code) << answer.line;
      EXPECT_EQ(answer.error_text(), c.message) << answer.line;
    }
  }
  EXPECT_EQ(row_count(workspace.store()), 0u);

  // The consistent package needs no confirmation, as it has low-risk steps only. This also shows
  // that the refusals above came from the differing copies and not from the rest of the package.
  workspace.ok("import_transfer_package", import_args(serialize_transfer_package(low_risk), false));
  const auto store = workspace.store();
  const auto imported = store::list_scenarios(store)->at(0).versions.at(0).cases.at("login");
  // Copy and version are renamed separately during the import and still have to be equal
  // afterwards; otherwise an export of this workspace could not be imported again.
  EXPECT_EQ(imported, store::list_cases(store)->at(0).versions.at(0));
}

// A scenario on a baseline that the package carries points at the imported copy; one on a
// baseline of the source workspace keeps its id.
TEST_F(TransferCommandsTest, AScenarioFollowsItsBaselineIntoTheImport) {
  Workspace workspace("baseline");
  auto package = fixture_package();
  const Uuid carried = package.project_baselines[0].id;
  const Uuid elsewhere = Uuid::new_v4();
  auto& scenario = package.scenarios[0];
  // The draft and the version name different baselines, so one import covers both outcomes: the
  // reference to a carried baseline changes and the other is left as it is.
  scenario.draft->project_baseline_id = elsewhere;
  scenario.versions[0].scenario.project_baseline_id = carried;
  workspace.ok("import_transfer_package", import_args(serialize_transfer_package(package), true));

  const auto store = workspace.store();
  const auto baselines = *store::list_project_baselines(store);
  const auto scenarios = *store::list_scenarios(store);
  ASSERT_EQ(baselines.size(), 1u);
  ASSERT_EQ(scenarios.size(), 1u);
  // The imported baseline has a new id. Without this check the next one would also pass if nothing
  // had been renamed at all.
  EXPECT_NE(baselines[0].id, carried);
  EXPECT_EQ(scenarios[0].versions.at(0).scenario.project_baseline_id, baselines[0].id);
  EXPECT_EQ(scenarios[0].draft->project_baseline_id, elsewhere);
}

TEST_F(TransferCommandsTest, ExportsNeedAnArchiveRootAndNameTheirFiles) {
  Workspace workspace("exports");
  workspace.ok("import_transfer_package", import_args(serialize_transfer_package(fixture_package()), true));
  const auto store = workspace.store();
  const auto case_id = store::list_cases(store)->at(0).id.to_string();
  // No archive folder has been chosen yet, so an existing case cannot be exported. An unknown case
  // is reported as missing even in this state, so the lookup comes before the check of the folder.
  HarnessAnswer answer = workspace.call("export_case", {{"caseId", case_id}});
  EXPECT_EQ(answer.error_code(), "archive_settings_required") << answer.line;
  answer = workspace.call("export_case", {{"caseId", Uuid::new_v4().to_string()}});
  EXPECT_EQ(answer.error_text(), "核例不存在");

  workspace.choose_archive();
  const auto exported = workspace.ok("export_case", {{"caseId", case_id}});
  EXPECT_EQ(exported.find("path")->as_string(),
            (workspace.dir.path() / "archive" / "exports" / ("case-" + case_id + ".vessamond.json")).string());
  auto package = *parse_transfer_package(*read_file(exported.find("path")->as_string()));
  EXPECT_EQ(package.cases.size(), 1u);
  EXPECT_EQ(package.custom_operations.size(), 1u);
  EXPECT_EQ(package.script_files.size(), 1u);
  // An export takes along all that the case needs to run elsewhere: its custom operation, the
  // script text, its SF, and the rules that touch it. A rule in turn brings the SF at its other
  // end.
  EXPECT_EQ(package.sf_definitions.size(), 2u);  // SF B comes in through the rule
  EXPECT_EQ(package.compatibility_rules.size(), 2u);

  const auto scenario_id = store::list_scenarios(store)->at(0).id.to_string();
  package = *parse_transfer_package(
      *read_file(workspace.ok("export_scenario", {{"scenarioId", scenario_id}}).find("path")->as_string()));
  EXPECT_EQ(package.cases.size(), 1u);
  const auto operation_id = store::list_custom_operations(store)->at(0).id.to_string();
  package = *parse_transfer_package(
      *read_file(workspace.ok("export_custom_operation", {{"operationId", operation_id}}).find("path")->as_string()));
  // A custom operation depends on no case and no SF, so its package holds little more than the
  // operation and its script.
  EXPECT_TRUE(package.cases.empty() && package.sf_definitions.empty());
  EXPECT_EQ(package.script_files.size(), 1u);
  const auto baseline_id = store::list_project_baselines(store)->at(0).id.to_string();
  package = *parse_transfer_package(
      *read_file(workspace.ok("export_project_baseline", {{"baselineId", baseline_id}}).find("path")->as_string()));
  EXPECT_EQ(package.project_features.size(), 1u);
  EXPECT_TRUE(package.custom_operations.empty());

  // The selection has to list all six kinds, even when they are empty. With nothing picked it is
  // refused and no empty package is written.
  const Object empty = {{"cases", Array{}},
                        {"scenarios", Array{}},
                        {"project_baselines", Array{}},
                        {"project_features", Array{}},
                        {"sf_definitions", Array{}},
                        {"custom_operations", Array{}}};
  answer = workspace.call("export_transfer_selection", {{"selection", empty}});
  EXPECT_EQ(answer.error_text(), "请至少选择一项要导出的内容");
  Object picked = empty;
  // Only the scenario is picked, and the case, its operation and the script follow by themselves.
  // The import at the end proves that the result is complete.
  picked["scenarios"] = Array{scenario_id};
  const auto selection = workspace.ok("export_transfer_selection", {{"selection", picked}});
  package = *parse_transfer_package(*read_file(selection.find("path")->as_string()));
  EXPECT_EQ(package.cases.size(), 1u);
  EXPECT_EQ(package.custom_operations.size(), 1u);  // called by the case
  EXPECT_EQ(package.script_files.size(), 1u);
  const json::Value again =
      workspace.ok("import_transfer_package", import_args(*read_file(selection.find("path")->as_string()), true));
  EXPECT_EQ(again.find("scenarios")->dump(), "1");
}

TEST_F(TransferCommandsTest, ADeletedCaseIsRebuiltFromTheScenarioCopy) {
  Workspace workspace("frozen");
  workspace.ok("import_transfer_package", import_args(serialize_transfer_package(fixture_package()), true));
  workspace.choose_archive();
  const auto store = workspace.store();
  // Read before the deletion, because the scenario's id and the case's id are needed afterwards
  // and the case can then no longer be looked up.
  const auto scenario = store::list_scenarios(store)->at(0);
  const auto case_id = store::list_cases(store)->at(0).id;
  HarnessAnswer deleted = workspace.call("delete_case", {{"caseId", case_id.to_string()}});
  ASSERT_TRUE(deleted.ok) << deleted.line;

  // The draft still calls the deleted case, and the published version froze it.
  const std::string text =
      *read_file(workspace.ok("export_scenario", {{"scenarioId", scenario.id.to_string()}}).find("path")->as_string());
  auto package = *parse_transfer_package(text);
  ASSERT_EQ(package.cases.size(), 1u);
  const auto& rebuilt = package.cases[0];
  // The rebuilt case keeps the id of the deleted one, so the calls in the draft and in the version
  // still lead to it. It has only what the frozen copy can give: one published version, no draft,
  // and the publishing time in place of the creation time.
  EXPECT_EQ(rebuilt.id, case_id);
  EXPECT_EQ(rebuilt.status, model::AssetStatus::Published);
  EXPECT_FALSE(rebuilt.draft);
  ASSERT_EQ(rebuilt.versions.size(), 1u);
  EXPECT_EQ(rebuilt.created_at, rebuilt.versions[0].published_at);
  // The rebuilt case is the scenario's copy: the package imports.
  workspace.ok("import_transfer_package", import_args(text, true));

  // A case picked directly and found nowhere is an error: with no scenario in the selection there
  // is no frozen copy to rebuild it from.
  Object selection = {{"cases", Array{Uuid::new_v4().to_string()}},
                      {"scenarios", Array{}},
                      {"project_baselines", Array{}},
                      {"project_features", Array{}},
                      {"sf_definitions", Array{}},
                      {"custom_operations", Array{}}};
  HarnessAnswer answer = workspace.call("export_transfer_selection", {{"selection", selection}});
  EXPECT_EQ(answer.error_code(), "export_dependency");
  EXPECT_TRUE(answer.error_text().starts_with("找不到可导出的核例依赖：")) << answer.line;
  // With the case list empty, the unknown scenario is now the only thing that can be refused, and
  // it has a message of its own.
  selection["cases"] = Array{};
  selection["scenarios"] = Array{Uuid::new_v4().to_string()};
  answer = workspace.call("export_transfer_selection", {{"selection", selection}});
  EXPECT_EQ(answer.error_text(), "部分测试场景已不存在，请刷新后重试");
  // Leaves out one of the six fields altogether, which is a different matter from giving it as an
  // empty list and is refused when the arguments are read.
  selection.erase("custom_operations");
  answer = workspace.call("export_transfer_selection", {{"selection", selection}});
  EXPECT_NE(answer.error_text().find("missing field `custom_operations`"), std::string::npos) << answer.line;
  // The selection may also be given as a plain array with the fields by position. Five elements
  // are too few; with six it is read successfully, and the request then fails only because nothing
  // was picked.
  answer =
      workspace.call("export_transfer_selection", {{"selection", Array{Array{}, Array{}, Array{}, Array{}, Array{}}}});
  EXPECT_NE(answer.error_text().find("struct TransferSelection with 6 elements"), std::string::npos) << answer.line;
  answer = workspace.call("export_transfer_selection",
                          {{"selection", Array{Array{}, Array{}, Array{}, Array{}, Array{}, Array{}}}});
  EXPECT_EQ(answer.error_text(), "请至少选择一项要导出的内容") << answer.line;
}

}  // namespace
}  // namespace vessamond::desktop
