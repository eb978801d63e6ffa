/*
 * Checks that a transfer package is consistent in itself and gathers the preview of its contents.
 * validate_transfer_package passes one Walk through the checks and returns at the first failure.
 * The order matters: custom operations come first because case steps are looked up among them, and
 * cases come before scenarios because scenarios refer to case versions. SF references and unknown
 * operations are collected along the way and judged at the end. The two collect functions are
 * separate: they compare incoming definitions and rules with stored ones and list the differences
 * without refusing anything.
 */
#include "vessamond/transfer/validation.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "vessamond/base/text.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/baselines/references.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/ops/registry.hpp"
#include "vessamond/validation/baseline.hpp"
#include "vessamond/validation/case_validation.hpp"
#include "vessamond/validation/compatibility.hpp"
#include "vessamond/validation/scenario_validation.hpp"

namespace vessamond::transfer {

namespace {

using model::TextSet;
using OperationKey = std::pair<std::string, std::uint32_t>;

// Takes the TransferError factory as a pointer, so each call site picks the error kind. The result
// is a TransferResult<void>; a function returning another type has to take its error() and wrap it
// again.
TransferResult<void> fail(TransferError (*make)(std::string), std::string message) {
  return std::unexpected(make(std::move(message)));
}
constexpr auto kDependency = &TransferError::dependency;
constexpr auto kValidation = &TransferError::validation;

// Compares one chosen member and ignores the rest, so two items with equal keys but different
// contents count as duplicates. An empty list has none.
template <class T, class Key>
bool has_duplicate(const std::vector<T>& list, Key T::*member) {
  std::set<Key> seen;
  for (const auto& item : list) {
    if (!seen.insert(item.*member).second) return true;
  }
  return false;
}

// The separator is added only once some text has been written: "a" and "b" joined with "、" give
// "a、b", and an empty first text leaves no leading separator.
std::string join(const auto& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

std::string step_label(const model::CaseDefinition& definition, std::string_view title) {
  return definition.name + " / " + std::string(title);
}

// The validators' messages joined with "；" in their order (their paths are not shown).
TransferError validation_error_from_issues(const validation::ValidationIssues& issues) {
  // The views borrow from the issues, which outlive the join below.
  std::vector<std::string_view> messages;
  for (const auto& issue : issues) messages.emplace_back(issue.message);
  return TransferError::validation(join(messages, "；"));
}

// A package holds many assets: a finding of the validators names the asset it is about.
TransferError asset_validation_error(std::string_view kind, std::string_view name,
                                     const validation::ValidationIssues& issues) {
  // Only the text of the inner error is kept and then wrapped again. Kind 核例, name A and messages
  // m1 and m2 give 核例“A”：m1；m2.
  return TransferError::validation(std::string(kind) + "“" + std::string(name) + "”：" +
                                   validation_error_from_issues(issues).text);
}

// A finding about one step names the step by its title: a scenario's messages alone do not say
// which of its calls they are about.
validation::ValidationIssues naming_steps(const model::ScenarioDefinition& scenario,
                                          validation::ValidationIssues issues) {
  // The issues were taken by value, so the caller's list keeps its original messages. An issue
  // without a step, or with a step id that matches no node, keeps its message unchanged.
  for (auto& issue : issues) {
    if (issue.step.empty()) continue;
    auto named = std::ranges::find(scenario.graph.nodes, issue.step, &model::ScenarioNode::id);
    if (named != scenario.graph.nodes.end()) issue.message = "步骤“" + named->title + "”：" + issue.message;
  }
  return issues;
}

TransferError scenario_validation_error(const model::ScenarioDefinition& scenario,
                                        const validation::ValidationIssues& issues) {
  return asset_validation_error("测试场景", scenario.name, naming_steps(scenario, issues));
}

// State shared by the checks of one package. It is discarded when a check fails; on success only
// the preview leaves validate_transfer_package.
struct Walk {
  // Risk of each known operation by id and version. check_custom_operations must fill it before
  // any case is checked, or every operation step would be noted as unknown.
  std::map<OperationKey, model::OperationRisk> operations;
  // SF ids referred to by cases, scenarios and baselines, compared with the packaged definitions
  // once the whole package has been walked.
  TextSet sf_ids;
  // Unknown operations of drafts and published cases alike, for the preview. As a set it lists an
  // operation once however many steps use it.
  TextSet unknown;
  // The part of unknown that published cases use; a single entry makes the package fail.
  TextSet unknown_published;
  ImportPreview preview;
};

// Validates each custom operation asset, then builds a registry from the published versions to
// learn which operations exist and how risky they are. Drafts are validated but not registered, so
// a draft alone does not make its operation known to case steps.
TransferResult<void> check_custom_operations(const VessamondTransferPackage& package, Walk& walk) {
  std::vector<model::PublishedCustomOperationSnapshot> published;
  for (const auto& asset : package.custom_operations) {
    // The operation id must be the one derived from the asset id, and the draft and each version
    // must repeat both ids.
    bool consistent =
        asset.operation_id == model::custom_operation_id_for(asset.id) &&
        (!asset.draft || (asset.draft->id == asset.id && asset.draft->operation_id == asset.operation_id));
    for (const auto& version : asset.versions) {
      consistent =
          consistent && version.definition.id == asset.id && version.definition.operation_id == asset.operation_id;
    }
    if (!consistent) return fail(kDependency, "自定义检查能力资产标识不一致");
    // An asset without a draft starts as valid. Once something has failed, later versions are
    // skipped, so the message is that of the earliest failure.
    auto valid = asset.draft ? ops::validate_custom_operation_draft(*asset.draft)
                             : std::expected<void, model::OperationCallError>{};
    for (const auto& version : asset.versions) {
      if (valid) valid = ops::validate_custom_operation_for_publish(version.definition);
    }
    if (!valid) return std::unexpected(TransferError::operation(valid.error().message()));
    published.insert(published.end(), asset.versions.begin(), asset.versions.end());
  }
  // Each asset becomes one row; two of one id would only meet at the write.
  std::set<Uuid> ids;
  for (const auto& asset : package.custom_operations) {
    if (!ids.insert(asset.id).second) {
      return fail(kDependency, "传输包包含重复自定义检查能力 ID：" + asset.id.to_string());
    }
  }
  // Only the descriptors are used: no device, archive or script store.
  auto registry = ops::build_operation_registry(std::nullopt, std::nullopt, std::nullopt, published, {});
  if (!registry) return std::unexpected(TransferError::operation(registry.error().message()));
  for (const auto& descriptor : ops::list_operation_descriptors(*registry)) {
    // The version is part of the key, so two versions of one operation can carry different risks.
    walk.operations.emplace(OperationKey{descriptor.id, descriptor.version}, descriptor.risk);
  }
  return {};
}

// Each published version becomes one row of its asset: one listed twice would only meet at the
// write.
template <class Asset, class VersionText>
TransferResult<void> check_versions_listed_once(const std::vector<Asset>& assets, std::string_view kind,
                                                VersionText version_text) {
  for (const auto& asset : assets) {
    // A fresh set per asset: two assets may both have a version 1.0, but one asset may not list it
    // twice.
    std::set<std::string_view> seen;
    for (const auto& version : asset.versions) {
      // version_text has to return a reference into the asset, which is why the lambdas passed in
      // spell out auto&. A returned copy would die at the end of this iteration and leave seen
      // holding a dangling view.
      const std::string& text = version_text(version);
      if (seen.insert(text).second) continue;
      return fail(kDependency, "传输包包含重复版本：" + std::string(kind) + "“" + asset.name + "”（" +
                                   asset.id.to_string() + "@" + text + "）");
    }
  }
  return {};
}

// Checks the shared libraries first and then the identity of the assets. Later code relies on the
// unique ids: a lookup by id stops at the first match, which is then the only one.
TransferResult<void> check_libraries(const VessamondTransferPackage& package) {
  if (has_duplicate(package.sf_definitions, &model::StoredSfDefinition::sf_id)) {
    return fail(kDependency, "传输包包含重复 SF 定义");
  }
  for (const auto& sf : package.sf_definitions) {
    if (!validation::is_valid_sf_id(sf.sf_id) || is_blank(sf.name)) {
      return fail(kValidation, "SF 必须使用有效 ID，且名称不能为空");
    }
  }
  if (has_duplicate(package.project_features, &model::ProjectFeatureSpec::key)) {
    return fail(kDependency, "传输包包含重复项目特性");
  }
  for (const auto& feature : package.project_features) {
    if (is_blank(feature.key) || is_blank(feature.name)) return fail(kValidation, "项目特性名称不能为空");
  }
  if (auto repeated = model::find_duplicate_relation_keys(package.compatibility_rules); !repeated.empty()) {
    return fail(kDependency, "传输包包含重复公共兼容性规则：" + join(repeated, "、"));
  }
  // emplace keeps the first entry of a key and drops later ones silently; the duplicate checks
  // above make sure nothing is dropped here.
  model::StoredSfDefinitionMap sfs;
  for (const auto& sf : package.sf_definitions) sfs.emplace(sf.sf_id, sf);
  validation::ProjectFeatureMap features;
  for (const auto& feature : package.project_features) features.emplace(feature.key, feature);
  for (const auto& rule : package.compatibility_rules) {
    // A returned message means the rule is refused. Rules are judged against the definitions and
    // features in the package itself, not against those already stored.
    if (auto message = validation::validate_compatibility_rule(rule, sfs, features)) {
      return fail(kDependency, "公共兼容性规则无效：" + *message);
    }
  }
  if (has_duplicate(package.cases, &model::CaseAsset::id)) return fail(kDependency, "传输包包含重复 Case ID");
  if (has_duplicate(package.scenarios, &model::ScenarioAsset::id)) {
    return fail(kDependency, "传输包包含重复 Scenario ID");
  }
  if (has_duplicate(package.project_baselines, &model::ProjectBaselineAsset::id)) {
    return fail(kDependency, "传输包包含重复项目基线 ID");
  }
  VESSAMOND_CHECK(check_versions_listed_once(
      package.cases, "核例", [](const auto& v) -> auto& { return v.case_definition.version; }));
  VESSAMOND_CHECK(check_versions_listed_once(
      package.scenarios, "测试场景", [](const auto& v) -> auto& { return v.scenario.version; }));
  return check_versions_listed_once(
      package.project_baselines, "项目基线", [](const auto& v) -> auto& { return v.baseline.version; });
}

// An operation that is not registered counts as not high-risk; note_operation_step lists it as
// unknown instead.
bool is_high_risk(const Walk& walk, const std::string& id, std::uint32_t version) {
  auto it = walk.operations.find({id, version});
  return it != walk.operations.end() && it->second == model::OperationRisk::High;
}

// An operation step or cleanup step: its operation known at its version, else listed among
// the unknown ones; of a published definition, listed when high-risk.
void note_operation_step(const model::CaseDefinition& definition, const model::OperationSpec& operation,
                         std::string_view title, bool published, Walk& walk) {
  // Both id and version must match: with only x at version 1 registered, a step using version 2 is
  // listed as x@2.
  if (!walk.operations.contains({operation.operation_id, operation.version})) {
    auto entry = operation.operation_id + "@" + std::to_string(operation.version);
    // The first insert copies the entry because the second one moves it; swapping them would put a
    // moved-from string in unknown.
    walk.unknown.insert(entry);
    if (published) walk.unknown_published.insert(std::move(entry));
  } else if (published && is_high_risk(walk, operation.operation_id, operation.version)) {
    walk.preview.high_risk_nodes.push_back(step_label(definition, title));
  }
}

// Serves drafts and published versions. The published flag selects the validator and decides
// whether an unknown operation is fatal and whether a high-risk step is listed.
TransferResult<void> check_case(const model::CaseAsset& asset, const model::CaseDefinition& definition, bool published,
                                Walk& walk) {
  if (definition.schema_version != model::kCaseSchemaVersion || is_blank(definition.name)) {
    return fail(kValidation, "核例必须使用当前数据格式，且名称不能为空");
  }
  if (definition.id != asset.id) return fail(kDependency, "Case 资产 ID 与内容不一致：" + asset.id.to_string());
  auto issues = published ? validation::validate_case_definition(definition)
                          : validation::validate_imported_case_definition(definition);
  if (!issues.empty()) return std::unexpected(asset_validation_error("核例", definition.name, issues));
  // Only noted here; whether the package defines these ids is tested at the end of
  // validate_transfer_package.
  for (const auto& coverage : definition.sf_coverage) walk.sf_ids.insert(coverage.sf_id);
  for (const auto& node : definition.graph.nodes) {
    if (const auto* step = node.kind.get_if<model::CaseNodeKind::Operation>()) {
      note_operation_step(definition, step->operation, node.title, published, walk);
    } else if (node.kind.get_if<model::CaseNodeKind::Unresolved>() != nullptr) {
      walk.preview.unresolved_nodes.push_back(step_label(definition, node.title));
    }
  }
  // Cleanup steps run operations too: an unknown one is listed (and refused in a published
  // case) and a high-risk one needs the same confirmation, as for the graph's steps.
  for (const auto& step : definition.cleanup)
    note_operation_step(definition, step.operation, step.title, published, walk);
  return {};
}

constexpr std::string_view kNotPackaged = "在传输包中没有对应的已发布版本";
constexpr std::string_view kDiffers = "与传输包中的该版本不一致";

// A case version named by its name, id and version: the name alone may be blank or shared.
std::string case_version_label(std::string_view name, const model::CaseDefinition& definition) {
  return "核例“" + std::string(name) + "”（" + definition.id.to_string() + "@" + definition.version + "）";
}

// A published case version carries copies of the custom operation versions its steps use, and
// a run executes those copies: each must equal the packaged version it names. A copy of an
// operation the package does not carry is left out by the import.
TransferResult<void> check_custom_operation_copies(const model::PublishedCaseSnapshot& snapshot,
                                                   const VessamondTransferPackage& package, std::string_view holder) {
  // The map key plays no part: the copy is looked up by the operation id and version in its own
  // definition.
  for (const auto& [key, copy] : snapshot.custom_operations) {
    const auto& definition = copy.definition;
    const auto asset = std::ranges::find(package.custom_operations, definition.operation_id,
                                         &model::CustomOperationAsset::operation_id);
    if (asset == package.custom_operations.end()) continue;
    const auto named = std::ranges::find(asset->versions, definition.version,
                                         [](const auto& version) { return version.definition.version; });
    if (named != asset->versions.end() && *named == copy) continue;
    // If the package holds versions 1 and 2, a copy of version 3 is reported as not packaged, and
    // a copy of version 2 with other contents as differing.
    return fail(kDependency, std::string(holder) + "中的自定义检查能力“" + asset->name + "”（" +
                                 definition.operation_id + "@" + std::to_string(definition.version) + "）" +
                                 std::string(named == asset->versions.end() ? kNotPackaged : kDiffers));
  }
  return {};
}

// A published scenario version runs the copies of the case versions it froze. A published
// version never changes, so each copy equals the packaged version it names; one that differs
// would run steps that nobody is shown. Findings name the scenario version that holds the copy.
TransferResult<void> check_frozen_copies(const model::PublishedScenarioSnapshot& version,
                                         const VessamondTransferPackage& package) {
  const std::string place = "测试场景“" + version.scenario.name + "”版本 " + version.scenario.version + " 冻结的";
  for (const auto& [instance, copy] : version.cases) {
    const model::CaseDefinition& definition = copy.case_definition;
    const auto asset = std::ranges::find(package.cases, definition.id, &model::CaseAsset::id);
    // Stays null both when the case is absent and when it lacks this version; the two end in the
    // same message. Otherwise it points into the package, which is not changed during the check.
    const model::PublishedCaseSnapshot* named = nullptr;
    if (asset != package.cases.end()) {
      const auto found =
          std::ranges::find(asset->versions, definition.version,
                            [](const auto& v) -> const std::string& { return v.case_definition.version; });
      if (found != asset->versions.end()) named = &*found;
    }
    // An equal copy needs no validation of its own, because check_case has already accepted the
    // packaged version it equals. This relies on cases being checked before scenarios.
    if (named != nullptr && *named == copy) continue;
    const std::string label =
        place + case_version_label(asset != package.cases.end() ? asset->name : definition.name, definition);
    // From here on the copy is refused in any case, and the remaining steps only choose the most
    // telling reason: wrong form, invalid contents, no packaged version, a differing custom
    // operation, or else a plain difference.
    if (definition.schema_version != model::kCaseSchemaVersion || is_blank(definition.name)) {
      return fail(kValidation, label + "：核例必须使用当前数据格式，且名称不能为空");
    }
    if (auto issues = validation::validate_case_definition(definition); !issues.empty()) {
      return fail(kValidation, label + "：" + validation_error_from_issues(issues).text);
    }
    if (named == nullptr) return fail(kDependency, label + std::string(kNotPackaged));
    // Returns only when a copied custom operation is at fault, so that the message names it;
    // otherwise the general message below is used.
    VESSAMOND_CHECK(check_custom_operation_copies(copy, package, label));
    return fail(kDependency, label + std::string(kDiffers));
  }
  return {};
}

using CaseVersions = std::map<Uuid, TextSet>;

// Applies to a draft and to the definition inside a published version; the copies a published
// version froze are checked separately.
TransferResult<void> check_scenario_definition(const model::ScenarioAsset& asset,
                                               const model::ScenarioDefinition& definition,
                                               const CaseVersions& case_versions,
                                               const VessamondTransferPackage& package, Walk& walk) {
  if (definition.schema_version != model::kScenarioSchemaVersion || is_blank(definition.name)) {
    return fail(kValidation, "测试场景必须使用当前数据格式，且名称不能为空");
  }
  if (definition.id != asset.id) {
    return fail(kDependency, "Scenario 资产 ID 与内容不一致：" + asset.id.to_string());
  }
  if (auto issues = validation::validate_scenario_graph(definition); !issues.empty()) {
    return std::unexpected(scenario_validation_error(definition, issues));
  }
  TextSet feature_keys;
  // References are gathered from the JSON form of the definition. SF ids go to the shared walk for
  // the final test, while feature keys stay local and are tested right away.
  baselines::collect_project_references(json::to_json_value(definition), walk.sf_ids, feature_keys);
  for (const auto& key : feature_keys) {
    if (std::ranges::find(package.project_features, key, &model::ProjectFeatureSpec::key) ==
        package.project_features.end()) {
      return fail(kDependency, "测试场景引用了缺失的项目特性：" + key);
    }
  }
  for (const auto& node : definition.graph.nodes) {
    if (const auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>()) {
      auto it = case_versions.find(call->case_ref.case_id);
      // Fails when the case is not in the package and also when the case is there without the
      // requested version.
      if (it == case_versions.end() || !it->second.contains(call->case_ref.version)) {
        return fail(kDependency,
                    "Scenario 缺少依赖 Case：" + call->case_ref.case_id.to_string() + "@" + call->case_ref.version);
      }
    }
  }
  return {};
}

TransferResult<void> check_baseline_definition(const model::ProjectBaselineDefinition& baseline,
                                               const VessamondTransferPackage& package) {
  if (baseline.schema_version != model::kProjectBaselineSchemaVersion || is_blank(baseline.name) ||
      is_blank(baseline.version)) {
    return fail(kValidation, "项目基线必须使用当前数据格式，且名称和版本不能为空");
  }
  // Only the feature keys are looked up; the variant name is not tested.
  for (const auto& [variant, keys] : baseline.features_by_variant) {
    for (const auto& key : keys) {
      if (std::ranges::find(package.project_features, key, &model::ProjectFeatureSpec::key) ==
          package.project_features.end()) {
        return fail(kDependency, "项目基线引用了缺失的项目特性：" + key);
      }
    }
  }
  return {};
}

}  // namespace

// Returns the preview if the package passes, else the first error met. The conflict lists stay
// empty, since nothing here sees the stored data.
TransferResult<ImportPreview> validate_transfer_package(const VessamondTransferPackage& package) {
  Walk walk;
  VESSAMOND_CHECK(check_custom_operations(package, walk));
  VESSAMOND_CHECK(check_libraries(package));

  CaseVersions case_versions;
  for (const auto& asset : package.cases) {
    auto& versions = case_versions[asset.id];
    if (asset.draft) {
      // The version of a draft also satisfies a case call. Copies frozen in a published scenario
      // are stricter: check_frozen_copies searches the published versions only.
      versions.insert(asset.draft->version);
      VESSAMOND_CHECK(check_case(asset, *asset.draft, false, walk));
    }
    for (const auto& version : asset.versions) {
      versions.insert(version.case_definition.version);
      VESSAMOND_CHECK(check_case(asset, version.case_definition, true, walk));
      VESSAMOND_CHECK(
          check_custom_operation_copies(version, package, case_version_label(asset.name, version.case_definition)));
    }
  }
  for (const auto& asset : package.scenarios) {
    if (asset.draft) VESSAMOND_CHECK(check_scenario_definition(asset, *asset.draft, case_versions, package, walk));
    for (const auto& version : asset.versions) {
      VESSAMOND_CHECK(check_scenario_definition(asset, version.scenario, case_versions, package, walk));
    }
    // A second loop, so the definitions of all versions have passed before any snapshot or frozen
    // copy is examined.
    for (const auto& version : asset.versions) {
      if (auto issues = validation::validate_scenario_snapshot(version); !issues.empty()) {
        return std::unexpected(scenario_validation_error(version.scenario, issues));
      }
      VESSAMOND_CHECK(check_frozen_copies(version, package));
    }
  }
  for (const auto& asset : package.project_baselines) {
    auto note_sfs = [&](const model::ProjectBaselineDefinition& baseline) {
      for (const auto& [sf_id, assignment] : baseline.sf_assignments) walk.sf_ids.insert(sf_id);
    };
    if (asset.draft) note_sfs(*asset.draft);
    for (const auto& version : asset.versions) note_sfs(version.baseline);
    // Without a draft the check starts as true; one deviating version is enough to refuse the
    // asset.
    bool same_id = !asset.draft || asset.draft->id == asset.id;
    for (const auto& version : asset.versions) same_id = same_id && version.baseline.id == asset.id;
    if (!same_id)
      return std::unexpected(fail(kDependency, "项目基线资产 ID 与内容不一致：" + asset.id.to_string()).error());
    if (asset.draft) VESSAMOND_CHECK(check_baseline_definition(*asset.draft, package));
    // Published baselines also go through the full baseline validator, while a draft only needs
    // the right form and existing features.
    for (const auto& version : asset.versions) {
      VESSAMOND_CHECK(check_baseline_definition(version.baseline, package));
      if (auto issues = validation::validate_project_baseline(version.baseline); !issues.empty()) {
        return std::unexpected(asset_validation_error("项目基线", version.baseline.name, issues));
      }
    }
  }
  // Tested after the walk so that one message names the unknown operations of all published cases.
  // Those used only by drafts do not stop the import and appear in the preview.
  if (!walk.unknown_published.empty()) {
    return std::unexpected(
        fail(&TransferError::unknown_operation, "已发布 Case 引用了未知能力：" + join(walk.unknown_published, "、"))
            .error());
  }
  // Ids from cases, scenarios and baselines are tested together, so one used in many places is
  // looked up once. The first missing id ends the check.
  for (const auto& sf_id : walk.sf_ids) {
    if (std::ranges::find(package.sf_definitions, sf_id, &model::StoredSfDefinition::sf_id) ==
        package.sf_definitions.end()) {
      return std::unexpected(fail(kDependency, "传输包缺少公共 SF 定义：" + sf_id).error());
    }
  }

  auto& preview = walk.preview;
  preview.cases = static_cast<std::uint32_t>(package.cases.size());
  preview.scenarios = static_cast<std::uint32_t>(package.scenarios.size());
  preview.project_baselines = static_cast<std::uint32_t>(package.project_baselines.size());
  preview.project_features = static_cast<std::uint32_t>(package.project_features.size());
  preview.sf_definitions = static_cast<std::uint32_t>(package.sf_definitions.size());
  preview.custom_operations = static_cast<std::uint32_t>(package.custom_operations.size());
  preview.compatibility_rules = static_cast<std::uint32_t>(package.compatibility_rules.size());
  // Drafts and custom operation versions are not counted: two cases with 3 and 1 versions and a
  // scenario with 2 give 6.
  std::size_t published = 0;
  for (const auto& asset : package.cases) published += asset.versions.size();
  for (const auto& asset : package.scenarios) published += asset.versions.size();
  for (const auto& asset : package.project_baselines) published += asset.versions.size();
  preview.published_versions = static_cast<std::uint32_t>(published);
  preview.sf_ids.assign(walk.sf_ids.begin(), walk.sf_ids.end());
  preview.unknown_operations.assign(walk.unknown.begin(), walk.unknown.end());
  // preview is a reference into walk, so returning it without the move would copy the lists.
  return std::move(preview);
}

// Lists incoming definitions whose id is stored with other contents, in incoming order. An id that
// is not stored yet is no conflict.
std::vector<baselines::SfDefinitionConflict> collect_transfer_sf_conflicts(
    const std::vector<model::StoredSfDefinition>& incoming, const model::StoredSfDefinitionMap& stored) {
  std::vector<baselines::SfDefinitionConflict> conflicts;
  for (const auto& definition : incoming) {
    auto it = stored.find(definition.sf_id);
    if (it == stored.end()) continue;
    const auto& existing = it->second;
    // All three fields must agree to skip the entry; a changed name alone is enough for a
    // conflict.
    if (existing.name == definition.name && existing.feature_path == definition.feature_path &&
        existing.check_metadata == definition.check_metadata) {
      continue;
    }
    conflicts.push_back({.sf_id = definition.sf_id,
                         .existing_name = existing.name,
                         .existing_feature_path = existing.feature_path,
                         .existing_check_metadata = existing.check_metadata,
                         .incoming_name = definition.name,
                         .incoming_feature_path = definition.feature_path,
                         .incoming_check_metadata = definition.check_metadata});
  }
  return conflicts;
}

// Matches rules by relation key, not by rule id. Only a differing reason counts: the same relation
// and reason under two ids is no conflict.
std::vector<CompatibilityRuleConflict> collect_transfer_rule_conflicts(
    const std::vector<model::CompatibilityRule>& incoming, const std::vector<model::CompatibilityRule>& stored) {
  // Holds pointers into stored, not copies. If stored has a relation twice, insert_or_assign keeps
  // the later rule.
  std::map<std::string, const model::CompatibilityRule*, std::less<>> by_key;
  for (const auto& rule : stored) by_key.insert_or_assign(model::compatibility_relation_key(rule.relation), &rule);
  std::vector<CompatibilityRuleConflict> conflicts;
  for (const auto& rule : incoming) {
    auto key = model::compatibility_relation_key(rule.relation);
    auto it = by_key.find(key);
    if (it == by_key.end() || it->second->reason == rule.reason) continue;
    // The key can be moved because the lookup is done, and it refers to the map's own entry.
    conflicts.push_back({.identity_key = std::move(key),
                         .existing_rule_id = it->second->id,
                         .incoming_rule_id = rule.id,
                         .local_reason = it->second->reason,
                         .incoming_reason = rule.reason});
  }
  return conflicts;
}

}  // namespace vessamond::transfer
