/*
 * Creates, saves and publishes project baselines and merges SPD CSV content into them. Saving,
 * publishing and confirming an import run inside at_current_facts: the callback reads the
 * workspace, checks against what it read, and hands bond.expected() to the store with the write,
 * so checks and write belong to one revision. Publishing stores the definition together with the
 * SF definitions it refers to and the compatibility audit. An SPD import takes two calls, a
 * preview that writes nothing and a confirmation that parses the content again. Failures leave
 * early as CommandError through VESSAMOND_TRY and VESSAMOND_CHECK.
 */
#include "vessamond/desktop/baselines/project_baselines.hpp"

#include <algorithm>
#include <utility>

#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/desktop/baselines/compatibility_rules.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/validation/baseline.hpp"
#include "vessamond/validation/compatibility.hpp"

namespace vessamond::desktop {

namespace {

// One code covers both failures of load_published_baseline_version, a half-given reference and a
// version that is not found. The last argument marks them as not retryable.
CommandError baseline_version_error(std::string_view message) {
  return command_error_new("baseline_version", message, false);
}

}  // namespace

// Stores a first draft without a FactsBond: nothing is read from the workspace beforehand, so
// there is no earlier state the write could contradict. Name and description are trimmed at both
// ends before they reach the definition.
CommandResult<model::ProjectBaselineDefinition> create_project_baseline(const store::WorkspaceStore& store,
                                                                        std::string_view name,
                                                                        std::string_view description) {
  model::ProjectBaselineDefinition definition =
      model::new_project_baseline_definition(std::string(trim_white_space(name)));
  definition.description = std::string(trim_white_space(description));
  VESSAMOND_CHECK(command_result_from_store(store::save_project_baseline_draft(store, definition, now_rfc3339())));
  return definition;
}

// Lists the stored baselines and searches them by ID, so the cost grows with the number of
// baselines. An unknown ID becomes a not_found error, which the two SPD import paths pass on
// unchanged.
CommandResult<model::ProjectBaselineAsset> get_project_baseline(const store::WorkspaceStore& store,
                                                                const Uuid& baseline_id) {
  std::vector<model::ProjectBaselineAsset> assets =
      VESSAMOND_TRY(command_result_from_store(store::list_project_baselines(store)));
  const auto found = std::ranges::find(assets, baseline_id, &model::ProjectBaselineAsset::id);
  if (found == assets.end()) return std::unexpected(command_error_new("not_found", "项目基线不存在", false));
  // The iterator itself is const but the element is not, so the asset can be moved out of the
  // local list instead of copied. The list is dropped right after.
  return std::move(*found);
}

// Needs only the definition, so saving and publishing call it before they touch the store. An
// older or newer schema version is refused here and is not converted.
CommandResult<void> check_baseline_shape(const model::ProjectBaselineDefinition& definition) {
  if (definition.schema_version == model::kProjectBaselineSchemaVersion && !is_blank(definition.name) &&
      !is_blank(definition.version)) {
    return {};
  }
  return std::unexpected(command_error_new("validation", "项目基线必须使用当前数据格式，且名称和版本不能为空", false));
}

// Walks the feature keys of each variant and stops at the first one the workspace does not hold,
// naming it in the message. A definition without feature keys passes.
CommandResult<void> ensure_baseline_features_exist(const model::ProjectBaselineDefinition& definition,
                                                   const store::WorkspaceStore& store) {
  const auto features = VESSAMOND_TRY(command_result_from_store(store::list_project_features(store)));
  // Gathered once so that each key is looked up in a set instead of scanning the feature list for
  // every variant.
  model::TextSet keys;
  for (const auto& feature : features) keys.insert(feature.key);
  for (const auto& [variant, feature_keys] : definition.features_by_variant) {
    for (const std::string& key : feature_keys) {
      if (!keys.contains(key)) {
        return std::unexpected(command_error_with_message("feature_missing", "项目特性不存在：" + key, false));
      }
    }
  }
  return {};
}

// Returns just the library entries that sf_assignments names, keyed by SF ID. Saving uses it as a
// check and drops the map; publishing keeps the map and stores it in the snapshot, so a published
// version carries its own copies of the definitions.
CommandResult<model::StoredSfDefinitionMap> collect_baseline_sf_definitions(
    const model::ProjectBaselineDefinition& definition, const store::WorkspaceStore& store) {
  ReadableSfLibrary readable = VESSAMOND_TRY(read_sf_library(store));
  std::vector<std::string> sf_ids;
  for (const auto& [sf_id, assignment] : definition.sf_assignments) sf_ids.push_back(sf_id);
  // Has to come before the definitions are moved out of readable on the next statement. It also
  // comes before the lookup, so an assigned entry that is stored but cannot be read is reported as
  // such and not as missing.
  VESSAMOND_CHECK(check_sfs_readable(readable, sf_ids));
  const model::StoredSfDefinitionMap library = baselines::index_sf_definitions(std::move(readable.definitions));
  model::StoredSfDefinitionMap referenced;
  for (const auto& [sf_id, assignment] : definition.sf_assignments) {
    const auto found = library.find(sf_id);
    if (found == library.end()) {
      return std::unexpected(command_error_with_message("sf_missing", "公共 SF 库中不存在 " + sf_id, false));
    }
    referenced.emplace(sf_id, found->second);
  }
  return referenced;
}

// Returns the definition as it was given once the draft is stored. The shape check stays outside
// the callback because its answer cannot change with the workspace, while features and SFs can be
// changed by other writes and are checked inside.
CommandResult<model::ProjectBaselineDefinition> save_project_baseline(
    const store::WorkspaceStore& store, const model::ProjectBaselineDefinition& definition) {
  VESSAMOND_CHECK(check_baseline_shape(definition));
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<model::ProjectBaselineDefinition> {
    VESSAMOND_CHECK(ensure_baseline_features_exist(definition, store));
    VESSAMOND_CHECK(collect_baseline_sf_definitions(definition, store));
    // The expected revision goes along with the write, which ties it to the features and SF
    // entries read just above. Saving without it would let a feature be deleted between the check
    // and the write.
    VESSAMOND_CHECK(
        bond.written(store::save_project_baseline_draft(store, definition, now_rfc3339(), bond.expected())));
    return definition;
  });
}

// With neither ID nor version the call succeeds with an empty optional, meaning no baseline was
// asked for. With both, the version is looked up, and not finding it is an error. An empty result
// therefore does not stand for a failed lookup.
CommandResult<std::optional<model::PublishedProjectBaselineSnapshot>> load_published_baseline_version(
    const std::optional<Uuid>& baseline_id, const std::optional<std::string>& version,
    const store::WorkspaceStore& store) {
  if (!baseline_id && !version) return std::optional<model::PublishedProjectBaselineSnapshot>();
  if (!baseline_id || !version) return std::unexpected(baseline_version_error("项目基线 ID 和版本必须同时提供"));
  auto snapshot =
      VESSAMOND_TRY(command_result_from_store(store::get_project_baseline_version(store, *baseline_id, *version)));
  if (!snapshot) return std::unexpected(baseline_version_error("找不到已发布的项目基线版本"));
  return snapshot;
}

namespace {

// One run of a publication on the library as read after `bond`'s revision.
CommandResult<model::PublishedProjectBaselineSnapshot> publish_project_baseline_at(
    const store::WorkspaceStore& store, model::ProjectBaselineDefinition definition, bool acknowledge_compatibility,
    FactsBond& bond) {
  // References are checked before the validation rules, so a missing feature or SF is reported
  // ahead of the validation issues.
  VESSAMOND_CHECK(ensure_baseline_features_exist(definition, store));
  model::StoredSfDefinitionMap referenced = VESSAMOND_TRY(collect_baseline_sf_definitions(definition, store));
  const validation::ValidationIssues issues = validation::validate_project_baseline(definition);
  if (!issues.empty()) return std::unexpected(validation_error_from_issues(issues));
  // Done before the definition enters the audit and the snapshot, so both see the trimmed version:
  // " 1.2 " is published as "1.2". The definition is this run's own copy, and the caller's stays
  // as it was.
  definition.version = std::string(trim_white_space(definition.version));
  const validation::ProjectFeatureMap features = VESSAMOND_TRY(load_project_feature_map(store));
  auto rules = VESSAMOND_TRY(whole_compatibility_rules(store));
  model::CompatibilityAudit audit;
  audit.status = model::CompatibilityEvaluationStatus::Complete;
  // The evaluation must finish before rules is moved into the audit below. The audit keeps the
  // rules beside the findings, which shows later what the baseline was measured against.
  audit.findings = validation::evaluate_baseline_compatibility(definition, rules, referenced, features, now_rfc3339());
  audit.rules = std::move(rules);
  if (!audit.findings.empty()) {
    // Findings without the acknowledgement end the run before anything is written, under a code of
    // its own that the caller can tell apart from other failures. With the flag set, the same
    // findings are published and the time of acknowledgement is recorded. Without findings the
    // flag has no effect and acknowledged_at keeps its default.
    if (!acknowledge_compatibility) {
      return std::unexpected(command_error_new("compatibility_acknowledgement_required",
                                               "发现项目兼容性告警，请查看后选择“仍然发布”", false));
    }
    audit.acknowledged_at = now_rfc3339();
  }
  model::PublishedProjectBaselineSnapshot snapshot;
  snapshot.schema_version = model::kProjectBaselineSchemaVersion;
  // definition, referenced and audit are moved only here, after their last use; an earlier move
  // would hand emptied values to the compatibility evaluation.
  snapshot.baseline = std::move(definition);
  snapshot.sf_definitions = std::move(referenced);
  snapshot.compatibility_review = std::move(audit);
  snapshot.published_at = now_rfc3339();
  VESSAMOND_CHECK(bond.published(store::publish_project_baseline_version(store, snapshot, bond.expected())));
  return snapshot;
}

}  // namespace

// The callback passes the caller's definition by value, so each run starts from the same untrimmed
// input, whatever an earlier run moved or changed.
CommandResult<model::PublishedProjectBaselineSnapshot> publish_project_baseline(
    const store::WorkspaceStore& store, const model::ProjectBaselineDefinition& definition,
    bool acknowledge_compatibility) {
  VESSAMOND_CHECK(check_baseline_shape(definition));
  return at_current_facts(store, [&](FactsBond& bond) {
    return publish_project_baseline_at(store, definition, acknowledge_compatibility, bond);
  });
}

// Reads the baseline, the SF library, the features and the rules, and computes the effect of the
// import without storing it. No FactsBond is needed, as there is no write to tie to these reads;
// confirm_spd_import reads the baseline and library again for itself.
CommandResult<baselines::SpdImportPreview> preview_spd_import(const store::WorkspaceStore& store,
                                                              const Uuid& baseline_id, std::string_view content,
                                                              const std::vector<std::string>& market_columns,
                                                              bool replace) {
  const model::ProjectBaselineAsset asset = VESSAMOND_TRY(get_project_baseline(store, baseline_id));
  const model::ProjectBaselineDefinition picked =
      VESSAMOND_TRY(command_result_from_baselines(baselines::select_importable_baseline(asset)));
  const baselines::ParsedSpd parsed =
      VESSAMOND_TRY(command_result_from_baselines(baselines::parse_spd_csv(content, market_columns)));
  model::StoredSfDefinitionMap library =
      baselines::index_sf_definitions(VESSAMOND_TRY(read_sf_library(store)).definitions);
  const validation::ProjectFeatureMap features = VESSAMOND_TRY(load_project_feature_map(store));
  const auto rules = VESSAMOND_TRY(whole_compatibility_rules(store));
  return baselines::baseline_spd_preview(content, parsed, picked,
                                         baselines::selected_market_columns(market_columns, parsed), replace,
                                         std::move(library), rules, features, now_rfc3339());
}

namespace {

// One confirmation against the library and the baseline as they stand at `bond`.
CommandResult<model::ProjectBaselineDefinition> confirm_spd_import_at(const store::WorkspaceStore& store,
                                                                      const model::ConfirmSpdImportRequest& request,
                                                                      FactsBond& bond) {
  const model::ProjectBaselineAsset asset = VESSAMOND_TRY(get_project_baseline(store, request.baseline_id));
  const model::ProjectBaselineDefinition picked =
      VESSAMOND_TRY(command_result_from_baselines(baselines::select_importable_baseline(asset)));
  // The content is parsed again from the request, with the requested market columns, so the merge
  // does not depend on any result kept from the preview.
  const baselines::ParsedSpd parsed =
      VESSAMOND_TRY(command_result_from_baselines(baselines::parse_spd_csv(request.content, request.market_columns)));
  // One parse issue is enough to stop the import unless skip_invalid is set. With it, the parsed
  // rows go on to the merge and the issues are only counted in the import record.
  if (!parsed.issues.empty() && !request.skip_invalid) {
    return std::unexpected(command_error_new("spd_csv_issues", baselines::kSpdIssuesNotSkipped, false));
  }
  const std::vector<std::string> market_columns = baselines::selected_market_columns(request.market_columns, parsed);
  baselines::SpdMergeResult merged = baselines::merge_spd_import(picked, parsed.rows, market_columns, request.replace);
  const model::StoredSfDefinitionMap library =
      baselines::index_sf_definitions(VESSAMOND_TRY(read_sf_library(store)).definitions);
  // One timestamp serves the SF resolution, the import record and the saved draft, so what one
  // import wrote can be matched by time.
  const std::string now = now_rfc3339();
  // Converted by hand: g++ 12 at -O2 misreads the moved vector through the generic conversion.
  auto resolved =
      baselines::resolve_incoming_sf_definitions(parsed.rows, library, request.sf_conflict_resolutions, now);
  if (!resolved) return std::unexpected(command_error_from_baselines(resolved.error()));
  const std::vector<model::StoredSfDefinition> written = std::move(*resolved);

  model::ProjectBaselineImportRecord record;
  record.id = Uuid::new_v4();
  record.kind = "spd_csv";
  record.file_name = request.file_name;
  record.sha256 = sha256_hex(request.content);
  record.imported_at = now;
  record.market_columns = market_columns;
  record.added = merged.added;
  record.updated = merged.updated;
  record.unchanged = merged.unchanged;
  // Counts parse issues: three issues accepted through skip_invalid give 3, and clean content
  // gives 0. The cast narrows the size to the record's 32-bit field.
  record.skipped = static_cast<std::uint32_t>(parsed.issues.size());
  // Appended after the merge and before the save, so the history entry is stored in the same call
  // as the baseline and the SF definitions it describes.
  merged.definition.import_history.push_back(std::move(record));
  VESSAMOND_CHECK(bond.written(store::save_spd_import(store, merged.definition, written, now, bond.expected())));
  // The move is spelled out because a member of a local object is not moved implicitly on return;
  // without it the definition would be copied.
  return std::move(merged.definition);
}

}  // namespace

// The hash check compares the content with the hash the caller expects and needs no workspace
// data, so it runs once, before the callback. Content that differs from it is refused before the
// store is read.
CommandResult<model::ProjectBaselineDefinition> confirm_spd_import(const store::WorkspaceStore& store,
                                                                   const model::ConfirmSpdImportRequest& request) {
  VESSAMOND_CHECK(
      command_result_from_baselines(baselines::check_expected_sha256(request.content, request.expected_sha256)));
  return at_current_facts(store, [&](FactsBond& bond) { return confirm_spd_import_at(store, request, bond); });
}

}  // namespace vessamond::desktop
