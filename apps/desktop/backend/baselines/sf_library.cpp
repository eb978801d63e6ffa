#include "vessamond/desktop/baselines/sf_library.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::desktop {

CommandResult<void> check_expected_sha256(std::string_view content, std::string_view expected_sha256) {
  if (sha256_hex(content) == expected_sha256) return {};
  return std::unexpected(command_error_new("spd_csv", kSpdContentChanged, false));
}

CommandResult<model::StoredSfDefinition> save_sf_definition(const store::WorkspaceStore& store,
                                                            model::StoredSfDefinition definition) {
  if (!validation::is_valid_sf_id(definition.sf_id) || is_blank(definition.name)) {
    return std::unexpected(command_error_new("validation", "SF 必须使用有效 ID，且名称不能为空", false));
  }
  const auto library = VESSAMOND_TRY(command_result_from_store(store::list_sf_definitions(store)));
  const auto stored = std::ranges::find(library, definition.sf_id, &model::StoredSfDefinition::sf_id);
  if (stored == library.end()) return std::unexpected(command_error_new("not_found", "SF 不存在", false));
  definition.created_at = stored->created_at;
  definition.updated_at = now_rfc3339();
  // The library reads back schemas 1 and 2 only; every entry written here is schema 2.
  definition.schema_version = 2;
  VESSAMOND_CHECK(command_result_from_store(store::upsert_sf_definition(store, definition)));
  return definition;
}

namespace {

bool covers(const model::CaseDefinition& definition, std::string_view sf_id) {
  return std::ranges::any_of(definition.sf_coverage, [&](const auto& c) { return c.sf_id == sf_id; });
}

bool names_sf(const model::CompatibilityRelation& relation, std::string_view sf_id) {
  if (const auto* pair = std::get_if<model::SfSf>(&relation.value)) {
    return pair->left_sf_id == sf_id || pair->right_sf_id == sf_id;
  }
  if (const auto* mixed = std::get_if<model::SfProjectFeature>(&relation.value)) return mixed->sf_id == sf_id;
  return false;
}

std::string joined(const std::set<std::string>& labels) {
  std::string text;
  for (const std::string& label : labels) {
    if (!text.empty()) text += "；";
    text += label;
  }
  return text;
}

}  // namespace

CommandResult<void> delete_sf_definition(const store::WorkspaceStore& store, std::string_view sf_id) {
  const auto cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(store)));
  const auto scenarios = VESSAMOND_TRY(command_result_from_store(store::list_scenarios(store)));
  const auto baselines = VESSAMOND_TRY(command_result_from_store(store::list_project_baselines(store)));
  const auto rules = VESSAMOND_TRY(command_result_from_store(store::list_compatibility_rules(store)));

  std::set<std::string> labels;
  for (const model::CaseAsset& asset : cases) {
    if (asset.draft && covers(*asset.draft, sf_id)) labels.insert("核例“" + asset.name + "”草稿");
    if (std::ranges::any_of(asset.versions, [&](const auto& v) { return covers(v.case_definition, sf_id); })) {
      labels.insert("核例“" + asset.name + "”已发布版本");
    }
  }
  for (const model::ScenarioAsset& asset : scenarios) {
    const bool frozen = std::ranges::any_of(asset.versions, [&](const model::PublishedScenarioSnapshot& version) {
      return std::ranges::any_of(version.cases, [&](const auto& entry) { return covers(entry.second.case_definition, sf_id); });
    });
    if (frozen) labels.insert("测试场景“" + asset.name + "”冻结核例");
  }
  for (const model::ProjectBaselineAsset& asset : baselines) {
    if (asset.draft && asset.draft->sf_assignments.contains(sf_id)) labels.insert("项目“" + asset.name + "”草稿");
    if (std::ranges::any_of(asset.versions, [&](const auto& v) { return v.baseline.sf_assignments.contains(sf_id); })) {
      labels.insert("项目“" + asset.name + "”已发布版本");
    }
  }
  for (const model::CompatibilityRule& rule : rules) {
    if (names_sf(rule.relation, sf_id)) labels.insert("兼容性规则“" + rule.reason + "”");
  }
  if (!labels.empty()) {
    return std::unexpected(command_error_with_message("sf_in_use", "该 SF 仍被引用，不能删除：" + joined(labels), false));
  }
  return command_result_from_store(store::delete_sf_definition_row(store, sf_id));
}

CommandResult<SpdImportPreview> preview_sf_catalog_spd_import(const store::WorkspaceStore& store,
                                                              std::string_view content) {
  const ParsedSpd parsed = VESSAMOND_TRY(parse_spd_csv(content, {}));
  const model::StoredSfDefinitionMap library =
      index_sf_definitions(VESSAMOND_TRY(command_result_from_store(store::list_sf_definitions(store))));
  return sf_catalog_spd_preview(content, parsed, library);
}

CommandResult<std::vector<model::StoredSfDefinition>> confirm_sf_catalog_spd_import(
    const store::WorkspaceStore& store, const model::ConfirmSfCatalogSpdImportRequest& request) {
  VESSAMOND_CHECK(check_expected_sha256(request.content, request.expected_sha256));
  const ParsedSpd parsed = VESSAMOND_TRY(parse_spd_csv(request.content, {}));
  if (!parsed.issues.empty() && !request.skip_invalid) {
    return std::unexpected(command_error_new("spd_csv_issues", kSpdIssuesNotSkipped, false));
  }
  const model::StoredSfDefinitionMap library =
      index_sf_definitions(VESSAMOND_TRY(command_result_from_store(store::list_sf_definitions(store))));
  std::vector<model::StoredSfDefinition> written = VESSAMOND_TRY(
      resolve_incoming_sf_definitions(parsed.rows, library, request.sf_conflict_resolutions, now_rfc3339()));
  VESSAMOND_CHECK(command_result_from_store(store::upsert_sf_definitions(store, written)));
  return written;
}

}  // namespace vessamond::desktop
