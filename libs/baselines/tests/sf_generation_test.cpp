/*
 * Exercises the path from SF metadata to runnable cases. Attributes parsed from the metadata are
 * hashed into a recipe and built into a case graph, existing assets are then checked to decide
 * between create, reuse and upgrade, and a summary scenario calls the resulting cases. The tests
 * feed the output of one step into the next, and the recipe hash stored in a case's tags ties them
 * together. Several expectations pin exact ids, hashes and JSON text, so a change to those formats
 * fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "vessamond/baselines/sf_generation.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/baselines/unicode_text.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::baselines {
namespace {

using model::CaseAsset;
using model::StoredSfDefinition;

// The pinned case id, recipe hashes, tags and instance keys below belong to this id, so changing
// it means updating those literals.
constexpr const char* kSf = "SF-000001-000002";

// Varies just the id, name and metadata; the remaining fields are constants, so definitions built
// from equal arguments are identical.
StoredSfDefinition sf(std::string sf_id, std::string name, model::TextMap metadata = {}) {
  return {2, std::move(sf_id), std::move(name), {"影像"}, std::move(metadata), "t0", "t0"};
}

// Keeps order and duplicates, so a single comparison checks the count, the order and the identity
// of the attributes.
std::vector<std::string> keys(const std::vector<SfRecipeAttribute>& attributes) {
  std::vector<std::string> out;
  for (const auto& a : attributes) out.push_back(a.key);
  return out;
}

std::vector<std::string> node_ids(const model::CaseGraph& graph) {
  std::vector<std::string> out;
  for (const auto& n : graph.nodes) out.push_back(n.id);
  return out;
}

// ---------------------------------------------------------------- unicode rules

TEST(BaselinesUnicode, FullCaseMappingAndPackageWordBoundaries) {
  // One ß becomes two letters, so the result can have more characters than the input.
  EXPECT_EQ(unicode_uppercase("straße sf-1"), "STRASSE SF-1");
  EXPECT_EQ(find_package_names("见 com.example.app 与 Com.Foo.bar_2"),
            (std::vector<std::string>{"com.example.app", "Com.Foo.bar_2"}));
  // Next to a Chinese character there is no word boundary; two segments are not a package.
  EXPECT_TRUE(find_package_names("包名com.example.app").empty());
  EXPECT_TRUE(find_package_names("com.example.app应用").empty());
  // In 1com.a.b no word boundary lies between 1 and c, and a match starting at a would have two
  // segments, one too few.
  EXPECT_TRUE(find_package_names("com.example 1com.a.b").empty());
}

// ---------------------------------------------------------------- attributes

TEST(BaselinesSfAttributes, PropertyObjectsScan) {
  // One cell mixes prose, loose objects and an array. The extra member of ro.a is ignored and its
  // name trimmed. Left out are ro.c with a blank value, ro.d with a missing one, ro.e with a
  // number instead of a string, the invalid {not json}, the stray brace and the unterminated ro.f.
  const std::string cell =
      R"(说明 {"attrCode":" ro.a ","supportAttrValue":"1","notSupportAttrValue":"0","extra":1} 然后 )"
      R"([{"attrCode":"ro.b","supportAttrValue":"x}","notSupportAttrValue":"y"},)"
      R"({"attrCode":"ro.b","supportAttrValue":"x}","notSupportAttrValue":"y"},)"
      R"({"attrCode":"ro.b","supportAttrValue":"2","notSupportAttrValue":"3"}])"
      R"({"attrCode":"ro.c","supportAttrValue":"1","notSupportAttrValue":"  "})"
      R"({"attrCode":"ro.d","supportAttrValue":"1"}{"attrCode":"ro.e","supportAttrValue":"1","notSupportAttrValue":0})"
      R"({not json} } {"attrCode":"ro.f","supportAttrValue":"1","notSupportAttrValue":"0")";
  const auto attributes = parse_spd_attributes({{"配置属性名", cell}});
  // The exact repeat of ro.b collapses, but the entry with values 2 and 3 stays, so keys are not
  // unique within a result.
  EXPECT_EQ(keys(attributes), (std::vector<std::string>{"property:ro.a", "property:ro.b", "property:ro.b"}));
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[0].label, "属性 ro.a");
  EXPECT_EQ(attributes[0].params.at("property_name"), model::RuntimeValue::string("ro.a"));
  // The brace inside the quoted value must not end the object, so the scan has to respect JSON
  // strings.
  EXPECT_EQ(attributes[1].params.at("supported_value"), model::RuntimeValue::string("x}"));
  EXPECT_EQ(attributes[2].params.at("supported_value"), model::RuntimeValue::string("2"));
}

TEST(BaselinesSfAttributes, PackagesSortBeforeProperties) {
  // The names are split by three different separators and com.b.app appears twice. It is returned
  // once, after com.a.App although it came first in the text, and com.two is dropped for having
  // two segments.
  const auto attributes = parse_spd_attributes({
      {"关联应用包名", "com.b.app、com.a.App；com.b.app, com.two"},
      {"配置属性名", R"({"attrCode":"persist.x","supportAttrValue":"on","notSupportAttrValue":"off"})"},
  });
  EXPECT_EQ(keys(attributes),
            (std::vector<std::string>{"package:com.a.App", "package:com.b.app", "property:persist.x"}));
  EXPECT_EQ(attributes[0].kind, SfRecipeAttributeKind::Package);
  EXPECT_EQ(attributes[0].label, "应用 com.a.App");
}

TEST(BaselinesSfAttributes, ManualReasons) {
  // The rows fix the precedence of reasons. A category containing 无需配置 wins over an unparsable
  // property, which in turn wins over the method category; a blank property falls through to the
  // package column. A category of two spaces is quoted as given, while an empty one gives the same
  // reason as a missing one.
  const std::vector<std::pair<model::TextMap, std::string>> table = {
      {{{"配置方法分类", "属于无需配置类"}, {"配置属性名", "x"}}, "SPD 标记为无需配置，没有可执行的属性或应用检查"},
      {{{"配置属性名", " {bad} "}, {"配置方法分类", "手工"}}, "配置属性信息缺少可可靠解析的属性名、支持值或不支持值"},
      {{{"配置属性名", " "}, {"关联应用包名", "无"}}, "关联应用信息中没有可可靠识别的 Android 包名"},
      {{{"配置方法分类", "  "}}, "配置方法“  ”没有可自动执行的检查"},
      {{{"配置方法分类", ""}}, "SPD 未提供配置方法"},
      {{}, "SPD 未提供配置方法"},
  };
  for (const auto& [metadata, reason] : table) EXPECT_EQ(manual_sf_reason(metadata), reason);
}

// ---------------------------------------------------------------- ids and hashes

TEST(BaselinesSfHashes, StableIdsAndRecipeHashes) {
  // The id is derived from text, so the same SF maps to the same case in every run. A different
  // derivation would stop existing cases from being found by their stable id.
  EXPECT_EQ(sf_runtime_case_id(kSf).to_string(), "513a5521-0eb2-5215-9aa8-ae9ad56502e1");
  // ScenarioShape expects this same value as the scenario id for this request.
  EXPECT_EQ(stable_id_from_text("sf-generation-request:00000000-0000-4000-8000-000000000001").to_string(),
            "30adfed8-858f-5376-a08f-63f0f8a6cc44");

  const StoredSfDefinition nfc =
      sf(kSf, "NFC",
         {{"关联应用包名", "com.example.nfc"},
          {"配置属性名", R"({"attrCode":"ro.nfc","supportAttrValue":"1","notSupportAttrValue":"0"})"},
          {"其他", "不影响配方"}});
  // Generated cases carry this hash in a tag, and a differing hash marks them as stale. Any change
  // in how it is computed therefore makes existing cases look out of date.
  EXPECT_EQ(build_sf_recipe(nfc, parse_spd_attributes(nfc.check_metadata)),
            "bd695059b65a39e4bd041f08af4546eeceb97aff20a20afeee34fe202d5bd94f");
  // An SF without attributes still gets a recipe hash, so manual cases can be checked for
  // staleness in the same way.
  EXPECT_EQ(build_sf_recipe(sf(kSf, "NFC"), {}), "10ebbc0c16410fec50aaed92f12a4a462a1276b99542626e72854e480cf5769d");
}

// ---------------------------------------------------------------- runtime case

TEST(BaselinesSfRuntimeCase, AutomatedGraph) {
  const StoredSfDefinition nfc =
      sf(kSf, "NFC",
         {{"关联应用包名", "com.example.nfc"},
          {"配置属性名", R"({"attrCode":"ro.nfc","supportAttrValue":"1","notSupportAttrValue":"0"})"}});
  const auto attributes = parse_spd_attributes(nfc.check_metadata);
  // Hash and version are supplied by the caller; "abc" ends up in the tag as it is, without being
  // compared with the real recipe.
  const model::CaseDefinition built = build_sf_runtime_case(nfc, attributes, "abc", "1.0.0");
  EXPECT_EQ(built.id, sf_runtime_case_id(kSf));
  EXPECT_EQ(built.name, "NFC · 运行时预期验证");
  EXPECT_EQ(built.documentation.method, "读取并核对 2 项公共 SF 技术配置，全部满足才通过。");
  EXPECT_EQ(built.tags,
            (std::vector<std::string>{"generated_sf_runtime_case", "sf_id:SF-000001-000002", "sf_recipe_hash:abc"}));
  EXPECT_TRUE(is_sf_runtime_case_for(kSf, built));
  EXPECT_TRUE(built.graph.layout.empty());
  // Every attribute yields a read and a match node numbered by its index, here 0 for the package
  // and 1 for the property; all checks share one pass and one fail node.
  EXPECT_EQ(node_ids(built.graph),
            (std::vector<std::string>{"start", "read_0", "matches_0", "read_1", "matches_1", "pass", "fail"}));
  // The checks form a chain: a false match goes straight to fail, and a true one moves to the next
  // read or, after the last, to pass. If the package matches but the property does not, the path
  // is read_0, matches_0, read_1, matches_1, fail.
  const std::vector<model::WorkflowEdge> edges = {
      {"start", "read_0", std::nullopt}, {"read_0", "matches_0", std::nullopt}, {"matches_0", "fail", false},
      {"matches_0", "read_1", true},     {"read_1", "matches_1", std::nullopt}, {"matches_1", "fail", false},
      {"matches_1", "pass", true},
  };
  EXPECT_EQ(built.graph.edges, edges);
  EXPECT_EQ(built.graph.nodes[1].title, "查询应用 com.example.nfc");
  EXPECT_EQ(built.graph.nodes[3].title, "读取属性 ro.nfc");
  // Unset timeout and retry values are written as null instead of being left out.
  EXPECT_EQ(
      json::to_json(built.graph.nodes[1]),
      R"({"id":"read_0","title":"查询应用 com.example.nfc","kind":{"type":"operation","operation":{"operation_id":"package.query",)"
      R"("version":1,"inputs":{"packageName":{"source":"constant","value":{"type":"string","value":"com.example.nfc"}}},)"
      R"("timeout_ms":null,"on_failure":"continue","retry":null}}})");
}

TEST(BaselinesSfRuntimeCase, ManualGraph) {
  // With no attributes the builder switches to a graph that asks a person, with separate branches
  // for supported and unsupported.
  const model::CaseDefinition built = build_sf_runtime_case(sf(kSf, "NFC"), {}, "h", "1.0.0");
  // Each of the two branches has four nodes (manual, passed, failed, blocked); start,
  // is_unsupported and four shared endings bring the total to 14.
  EXPECT_EQ(built.graph.nodes.size(), 14u);
  EXPECT_EQ(built.graph.edges.size(), 17u);
  EXPECT_EQ(built.documentation.method, "当前 SF 没有可自动执行的配方，运行时进行一次人工确认。");
  EXPECT_EQ(
      node_ids(built.graph),
      (std::vector<std::string>{"start", "is_unsupported", "supported_manual", "supported_passed", "supported_failed",
                                "supported_blocked", "unsupported_manual", "unsupported_passed", "unsupported_failed",
                                "unsupported_blocked", "pass", "fail", "blocked_result", "not_applicable"}));
  // Index 6 is unsupported_manual in the order checked above, so reordering the nodes breaks this
  // lookup.
  const auto* manual = built.graph.nodes[6].kind.get_if<model::CaseNodeKind::Operation>();
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(manual->operation.operation_id, "manual.task");
  EXPECT_EQ(
      json::to_json(manual->operation.inputs.at("instructions")),
      R"({"source":"constant","value":{"type":"string","value":"确认 SF-000001-000002 NFC 已按项目预期关闭或不可用。"}})");
  // The true side of is_unsupported leads to the unsupported branch, which asks for confirmation
  // that the feature is off or unavailable.
  EXPECT_EQ(built.graph.edges[9], (model::WorkflowEdge{"is_unsupported", "unsupported_manual", true}));
}

// ---------------------------------------------------------------- plan

model::PublishedCaseSnapshot snapshot_of(model::CaseDefinition definition) {
  // Wraps a definition as a published version; the schema version and publication time are fixed,
  // so snapshots differ by their definition alone.
  model::PublishedCaseSnapshot snapshot;
  snapshot.schema_version = 18;
  snapshot.case_definition = std::move(definition);
  snapshot.published_at = "t";
  return snapshot;
}

// Takes id, name and latest version from one definition, which becomes the first entry in
// versions. Tests that need older versions append them, so versions.front() remains the latest.
CaseAsset published_asset(const model::CaseDefinition& definition) {
  CaseAsset asset;
  asset.id = definition.id;
  asset.name = definition.name;
  asset.status = model::AssetStatus::Published;
  asset.latest_version = definition.version;
  asset.versions.push_back(snapshot_of(definition));
  return asset;
}

TEST(BaselinesSfPlan, SelectionItemsAndHash) {
  // The three entries cover an SF with a usable property, one marked as needing no configuration,
  // and one without metadata that stays unselected.
  const model::StoredSfDefinitionMap library = {
      {"SF-000001-000001",
       sf("SF-000001-000001", "A",
          {{"配置属性名", R"({"attrCode":"a","supportAttrValue":"1","notSupportAttrValue":"0"})"}})},
      {"SF-000001-000002", sf("SF-000001-000002", "B", {{"配置方法分类", "无需配置"}})},
      {"SF-000001-000003", sf("SF-000001-000003", "C")},
  };
  const Uuid request = Uuid::new_v4();
  // Blank entries are dropped before the check, so a list of blanks counts as an empty selection.
  EXPECT_EQ(build_sf_generation_plan(request, {" ", ""}, {}, library),
            std::unexpected(BaselineError::sf_generation("请至少选择一个 SF")));
  // Neither id exists. The error names the lower-case one, given second, because ids are
  // uppercased and sorted before the lookup.
  EXPECT_EQ(build_sf_generation_plan(request, {"SF-000009-000002", "sf-000009-000001"}, {}, library),
            std::unexpected(BaselineError::sf_generation("SF 库不存在 SF-000009-000001")));

  // Four entries reduce to two: the blank goes, " sf-000001-000001 " is trimmed and uppercased
  // into a duplicate of the next entry, and the rest is sorted.
  auto plan = build_sf_generation_plan(request, {"SF-000001-000002", " sf-000001-000001 ", "SF-000001-000001", ""}, {},
                                       library);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->selected_sf_ids, (std::vector<std::string>{"SF-000001-000001", "SF-000001-000002"}));
  // With no existing cases both actions are Create; the manual item also explains why it cannot be
  // automated.
  const std::vector<SfGenerationItem> items = {
      {"SF-000001-000001", "A", SfGenerationCoverage::Automated, SfGenerationAction::Create, std::nullopt},
      {"SF-000001-000002", "B", SfGenerationCoverage::Manual, SfGenerationAction::Create,
       "SPD 标记为无需配置，没有可执行的属性或应用检查"},
  };
  EXPECT_EQ(plan->items, items);
  EXPECT_EQ(
      json::to_json(plan->items[1]),
      R"({"sf_id":"SF-000001-000002","name":"B","coverage":"manual","action":"create","reason":"SPD 标记为无需配置，没有可执行的属性或应用检查"})");

  // Same inputs, same hash; renaming an SF that is not selected changes it.
  auto again = build_sf_generation_plan(request, {"SF-000001-000001", "SF-000001-000002"}, {}, library);
  EXPECT_EQ(again->plan_hash, plan->plan_hash);
  auto renamed_library = library;
  renamed_library["SF-000001-000003"].name = "C2";
  EXPECT_NE(build_sf_generation_plan(request, {"SF-000001-000001", "SF-000001-000002"}, {}, renamed_library)->plan_hash,
            plan->plan_hash);
  // Any case asset changes it too.
  CaseAsset unrelated;
  unrelated.id = Uuid::new_v4();
  EXPECT_NE(build_sf_generation_plan(request, {"SF-000001-000001"}, {unrelated}, library)->plan_hash,
            build_sf_generation_plan(request, {"SF-000001-000001"}, {}, library)->plan_hash);
}

TEST(BaselinesSfPlan, ActionsFromExistingCases) {
  const StoredSfDefinition a =
      sf(kSf, "A", {{"配置属性名", R"({"attrCode":"a","supportAttrValue":"1","notSupportAttrValue":"0"})"}});
  const model::StoredSfDefinitionMap library = {{kSf, a}};
  const auto attributes = parse_spd_attributes(a.check_metadata);
  const std::string hash = build_sf_recipe(a, attributes);
  // One SF is selected, so the first item is the decision for it.
  const auto action_with = [&](std::vector<CaseAsset> cases) {
    return plan_sf_generation_items({kSf}, library, cases).front();
  };

  // The latest version carries the current hash and the older one does not. Reuse shows that the
  // latest version decides.
  CaseAsset current = published_asset(build_sf_runtime_case(a, attributes, hash, "1.0.1"));
  current.versions.push_back(snapshot_of(build_sf_runtime_case(a, attributes, "old", "1.0.0")));
  EXPECT_EQ(action_with({current}).action, SfGenerationAction::Reuse);

  CaseAsset stale = published_asset(build_sf_runtime_case(a, attributes, "old", "1.0.0"));
  SfGenerationItem upgrade = action_with({stale});
  EXPECT_EQ(upgrade.action, SfGenerationAction::Upgrade);
  EXPECT_EQ(upgrade.reason, std::nullopt);

  // The published hash still matches, yet the pending draft turns Reuse into Upgrade and supplies
  // the reason.
  CaseAsset drafted = current;
  drafted.draft = current.versions.front().case_definition;
  SfGenerationItem draft = action_with({drafted});
  EXPECT_EQ(draft.action, SfGenerationAction::Upgrade);
  EXPECT_EQ(draft.reason, std::string(kDraftReason));

  // Found by its stable id alone; a hand-made case with a second coverage entry is not found.
  CaseAsset bare;
  bare.id = sf_runtime_case_id(kSf);
  // The lookup returns a pointer into the vector it was given, so the vector needs a name that
  // outlives the call.
  const std::vector<CaseAsset> bare_only = {bare};
  EXPECT_EQ(find_sf_runtime_case(bare_only, kSf), &bare_only[0]);
  model::CaseDefinition hand = build_sf_runtime_case(a, attributes, hash, "1.0.0");
  // The fresh id rules out a match by stable id, and the added coverage entry rules out the other
  // route, even though the generated tags are still there.
  hand.id = Uuid::new_v4();
  hand.sf_coverage.push_back({"SF-000001-000009", model::SfCheckTarget::Supported});
  EXPECT_EQ(find_sf_runtime_case({published_asset(hand)}, kSf), nullptr);
}

// ---------------------------------------------------------------- regeneration

const model::CaseDefinition* generated(const SfCaseResolution& resolution) {
  // The pointer refers into the resolution and is null for the other outcomes, so callers must
  // keep the resolution in a variable while they use it.
  const auto* g = std::get_if<SfCaseResolution::Generated>(&resolution.value);
  return g ? &g->definition : nullptr;
}

// The same lifetime rule applies here: the result is valid as long as the resolution is.
const SfCaseResolution::Refused* refused(const SfCaseResolution& resolution) {
  return std::get_if<SfCaseResolution::Refused>(&resolution.value);
}

TEST(BaselinesSfRegeneration, Decisions) {
  const StoredSfDefinition a = sf(kSf, "A");
  const std::string hash = build_sf_recipe(a, {});

  // With no existing asset the first version is 1.0.0.
  const SfCaseResolution first = regenerate_stale_sf_case(a, {});
  ASSERT_TRUE(generated(first));
  EXPECT_EQ(generated(first)->version, "1.0.0");

  CaseAsset current = published_asset(build_sf_runtime_case(a, {}, hash, "1.0.0"));
  EXPECT_TRUE(std::holds_alternative<SfCaseResolution::Reuse>(regenerate_stale_sf_case(a, {current}).value));

  // A missing patch number counts as zero, so 1.2 is followed by 1.2.1.
  CaseAsset stale = published_asset(build_sf_runtime_case(a, {}, "old", "1.2"));
  const SfCaseResolution upgrade_resolution = regenerate_stale_sf_case(a, {stale});
  const model::CaseDefinition* upgraded = generated(upgrade_resolution);
  ASSERT_NE(upgraded, nullptr);
  EXPECT_EQ(upgraded->version, "1.2.1");
  EXPECT_EQ(upgraded->id, sf_runtime_case_id(kSf));

  // Planning reports a drafted case as an upgrade with a reason; regeneration refuses it, so the
  // draft is not replaced.
  CaseAsset drafted = stale;
  drafted.draft = stale.versions.front().case_definition;
  const SfCaseResolution draft_resolution = regenerate_stale_sf_case(a, {drafted});
  const auto* draft = refused(draft_resolution);
  ASSERT_NE(draft, nullptr);
  EXPECT_EQ(draft->error.kind, BaselineErrorKind::SfGeneration);
  EXPECT_EQ(draft->error.message(), "SF-000001-000002 已有未发布的动态核例草稿，请先发布或删除该草稿");

  // 4294967295 is the largest 32-bit unsigned value, so there is no next patch number, and the
  // request is refused instead of wrapping to 1.0.0.
  CaseAsset exhausted = published_asset(build_sf_runtime_case(a, {}, "old", "1.0.4294967295"));
  const SfCaseResolution overflow_resolution = regenerate_stale_sf_case(a, {exhausted});
  const auto* overflow = refused(overflow_resolution);
  ASSERT_NE(overflow, nullptr);
  EXPECT_EQ(overflow->error, BaselineError::sf_generation(std::string(kPatchVersionExhausted)));
}

TEST(BaselinesSfRegeneration, StableAssetIsNeverOverwritten) {
  const StoredSfDefinition a = sf(kSf, "A");
  // A copy under another id (as a transfer import makes) is found first; the stable-id asset
  // behind it already holds 1.0.1 and 1.0.2.
  model::CaseDefinition copy = build_sf_runtime_case(a, {}, "old", "1.0.0");
  copy.id = Uuid::new_v4();
  CaseAsset stable = published_asset(build_sf_runtime_case(a, {}, "older", "1.0.2"));
  stable.versions.push_back(snapshot_of(build_sf_runtime_case(a, {}, "older", "1.0.1")));
  stable.id = sf_runtime_case_id(kSf);
  // The copy comes first in the list. Counting from its 1.0.0 would give 1.0.1, which the stable
  // asset already holds, so the number continues from that asset's 1.0.2 and the new definition
  // takes its id.
  const SfCaseResolution next_resolution = regenerate_stale_sf_case(a, {published_asset(copy), stable});
  const model::CaseDefinition* next = generated(next_resolution);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->version, "1.0.3");
  EXPECT_EQ(next->id, stable.id);

  // The draft sits on the stable asset, not on the copy that is found first, and still blocks
  // generation. The error kind differs from the one in Decisions, where the drafted asset is the
  // sole candidate.
  stable.draft = stable.versions.front().case_definition;
  const SfCaseResolution draft_resolution = regenerate_stale_sf_case(a, {published_asset(copy), stable});
  const auto* draft = refused(draft_resolution);
  ASSERT_NE(draft, nullptr);
  EXPECT_EQ(draft->error.kind, BaselineErrorKind::SfGenerationDraft);
}

// ---------------------------------------------------------------- summary scenario

TEST(BaselinesSfSummary, ScenarioShape) {
  // A fixed request id makes the derived scenario id and tag predictable.
  const Uuid request = *parse_uuid("00000000-0000-4000-8000-000000000001");
  const StoredSfDefinition nfc = sf(kSf, "NFC");
  const model::PublishedCaseSnapshot snapshot = snapshot_of(build_sf_runtime_case(nfc, {}, "h", "1.0.0"));

  SfSummaryScenario one = build_sf_summary_scenario(request, {nfc}, {snapshot});
  EXPECT_EQ(one.scenario.name, "NFC · 验证");
  EXPECT_EQ(one.scenario.id.to_string(), "30adfed8-858f-5376-a08f-63f0f8a6cc44");
  EXPECT_EQ(
      one.scenario.tags,
      (std::vector<std::string>{"generated_sf_assets", "sf_generation_request:00000000-0000-4000-8000-000000000001"}));
  ASSERT_EQ(one.scenario.graph.nodes.size(), 3u);
  const auto& call = one.scenario.graph.nodes[1];
  // The SF id is lower-cased, its dashes become underscores and sf_ is put in front. Node id,
  // instance id and the key in cases have to agree, as the checks below show.
  EXPECT_EQ(call.id, "sf_sf_000001_000002");
  EXPECT_EQ(call.title, "SF-000001-000002 · NFC");
  const auto* kind = call.kind.get_if<model::ScenarioNodeKind::CaseCall>();
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->instance_id, "sf_sf_000001_000002");
  // The call takes over the coverage of the snapshot it runs.
  EXPECT_EQ(kind->sf_checks, snapshot.case_definition.sf_coverage);
  EXPECT_TRUE(one.cases.contains("sf_sf_000001_000002"));
  EXPECT_EQ(scenario_case_refs(one.scenario.graph.nodes),
            (std::vector<model::CaseVersionRef>{{snapshot.case_definition.id, "1.0.0"}}));

  const StoredSfDefinition other = sf("SF-000001-000003", "X");
  // Three definitions but two snapshots are passed. The name and description count the
  // definitions, while the calls follow the snapshots: start, two calls and the end make four
  // nodes in a line with three edges.
  SfSummaryScenario three = build_sf_summary_scenario(request, {nfc, other, other}, {snapshot, snapshot});
  EXPECT_EQ(three.scenario.name, "SF 验证场景（3 项）");
  EXPECT_TRUE(three.scenario.description.ends_with("共 3 个 SF。"));
  EXPECT_EQ(three.scenario.graph.nodes.size(), 4u);
  EXPECT_EQ(three.scenario.graph.edges.size(), 3u);
  for (const auto& edge : three.scenario.graph.edges) EXPECT_EQ(edge.branch, std::nullopt);

  // An empty request still gives a connected graph, with start joined directly to complete.
  SfSummaryScenario empty = build_sf_summary_scenario(request, {}, {});
  EXPECT_EQ(empty.scenario.name, "SF 验证场景（0 项）");
  EXPECT_EQ(empty.scenario.graph.edges, (std::vector<model::WorkflowEdge>{{"start", "complete", std::nullopt}}));
  EXPECT_TRUE(scenario_case_refs(empty.scenario.graph.nodes).empty());
  // The dash and é each become one underscore, so replacement works per character and not per
  // UTF-8 byte.
  EXPECT_EQ(sf_instance_key("Sf-é1"), "sf__1");
}

TEST(BaselinesSfSummary, RequestDraftAndDraftConflictItem) {
  model::ScenarioAsset asset;
  asset.draft = model::new_scenario_definition("s");
  asset.draft->tags = {"sf_generation_request:x"};
  const std::vector<model::ScenarioAsset> assets = {asset};
  // The result must be the draft stored inside the vector, not a copy, hence the comparison of
  // addresses.
  EXPECT_EQ(find_request_draft_scenario(assets, "sf_generation_request:x"), &*assets[0].draft);
  EXPECT_EQ(find_request_draft_scenario(assets, "sf_generation_request:y"), nullptr);

  // Item a has a reason but not the draft one, and item b is an upgrade without a reason. Only c
  // carries kDraftReason, so it is the reason text that identifies a conflict and must stay the
  // same constant in planning and lookup.
  const std::vector<SfGenerationItem> items = {
      {"a", "a", SfGenerationCoverage::Manual, SfGenerationAction::Create, "SPD 未提供配置方法"},
      {"b", "b", SfGenerationCoverage::Automated, SfGenerationAction::Upgrade, std::nullopt},
      {"c", "c", SfGenerationCoverage::Automated, SfGenerationAction::Upgrade, std::string(kDraftReason)},
  };
  EXPECT_EQ(find_draft_conflict_item(items), &items[2]);
}

}  // namespace
}  // namespace vessamond::baselines
