/*
 * Checks a case definition against the workspace and freezes it, with the operations it uses, into
 * a snapshot for publishing. The definition passes its form, SF coverage and validation checks
 * first; then its operation nodes and cleanup steps are matched against the registry built from
 * the workspace, and their findings gather in one StepFindings. High risk is weighed only after
 * all steps have passed. The code here returns the snapshot and leaves storing it to the caller.
 */
#include "vessamond/desktop/assets/publishing.hpp"

#include <set>

#include <fmt/format.h>

#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/baselines/references.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/desktop/operations/catalogue.hpp"
#include "vessamond/desktop/operations/custom_operations.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/validation/case_validation.hpp"

namespace vessamond::desktop {

namespace {

CommandError refusal(std::string_view code, std::string message) {
  return command_error_with_message(code, std::move(message), false);
}

// What the operation and cleanup steps add up to.
struct StepFindings {
  std::map<std::string, std::uint32_t, std::less<>> operation_versions;
  std::map<std::string, model::PublishedCustomOperationSnapshot, std::less<>> custom_operations;
  bool high_risk = false;
};

// One step: registered at its exact version, custom operation frozen, risk noted, and, when
// `parallel` is set, safe to run beside others.
// What the registry of the workspace holds, and the stored versions it was built without.
struct KnownOperations {
  // Searched by id and version together for each step.
  std::vector<model::OperationDescriptor> descriptors;
  // Consulted only when a step is not among the descriptors, to give a more exact reason for the
  // refusal.
  RejectedOperations rejected;
};

CommandResult<void> record_step(const KnownOperations& known, const model::OperationSpec& spec,
                                std::string_view unregistered, bool parallel, const store::WorkspaceStore& store,
                                StepFindings& findings) {
  const auto& descriptors = known.descriptors;
  // Both parts must match: a step asking for version 2 is not found when only version 3 is
  // registered.
  const auto found = std::ranges::find_if(descriptors, [&](const model::OperationDescriptor& d) {
    return d.id == spec.operation_id && d.version == spec.version;
  });
  if (found == descriptors.end()) {
    // This comes before the general message, so a step naming a version that was turned down hears
    // why instead of being called unregistered.
    if (auto refused = rejected_operation_refusal(known.rejected, spec)) return std::unexpected(std::move(*refused));
    return std::unexpected(refusal("operation", fmt::format("{}{}", unregistered, spec.operation_id)));
  }
  VESSAMOND_CHECK(load_referenced_custom_operation(findings.custom_operations, spec, &store));
  if (found->risk == model::OperationRisk::High) findings.high_risk = true;
  if (parallel && !found->parallel_safe) {
    return std::unexpected(refusal("validation", fmt::format("检查能力 {} 不支持并行执行", spec.operation_id)));
  }
  findings.operation_versions.insert_or_assign(spec.operation_id, spec.version);
  return {};
}

// A name made only of white space counts as empty.
bool form_and_name_valid(const model::CaseDefinition& definition) {
  return definition.schema_version == kRecordSchemaVersion && !trim_white_space(definition.name).empty();
}

}  // namespace

// The hash covers the written JSON, so a caller must finish changing the definition before taking
// it.
std::string case_json_sha256(const model::CaseDefinition& definition) {
  return sha256_hex(model::write_case_definition_json(definition));
}

CommandResult<void> check_case_sf_coverage(const std::vector<model::CaseSfCoverage>& coverage,
                                           const store::WorkspaceStore& store) {
  const auto library = VESSAMOND_TRY(read_sf_library(store));
  // The set holds views into library.definitions, so the library has to outlive it unchanged.
  std::set<std::string_view, std::less<>> known;
  for (const model::StoredSfDefinition& sf : library.definitions) known.insert(sf.sf_id);
  std::vector<std::string> unknown;
  // Damaged SFs are absent from the definitions and land in unknown too. With A readable, B absent
  // and C damaged, unknown is B, C, and the damage to C is reported ahead of the missing B.
  for (const model::CaseSfCoverage& entry : coverage) {
    if (!known.contains(entry.sf_id)) unknown.push_back(entry.sf_id);
  }
  // An SF whose row cannot be read is named as such; one that is not there at all is missing.
  VESSAMOND_CHECK(check_sfs_readable(library, unknown));
  if (!unknown.empty()) {
    return std::unexpected(refusal("sf_missing", fmt::format("公共 SF 库中不存在 {}", unknown.front())));
  }
  return {};
}

CommandResult<void> check_case_feature_references(const model::CaseDefinition& definition,
                                                  const store::WorkspaceStore& store) {
  model::TextSet sf_ids;
  model::TextSet feature_keys;
  // The walk fills both sets, but only the feature keys are checked here; SF coverage has its own
  // check.
  baselines::collect_project_references(model::case_definition_to_json_value(definition), sf_ids, feature_keys);
  const auto features = VESSAMOND_TRY(command_result_from_store(store::list_project_features(store)));
  std::set<std::string_view, std::less<>> known;
  for (const model::ProjectFeatureSpec& feature : features) known.insert(feature.key);
  // TextSet is ordered by bytes, so the first missing key is the smallest.
  for (const std::string& key : feature_keys) {
    if (!known.contains(key)) {
      return std::unexpected(refusal("feature_missing", fmt::format("核例引用的项目特性不存在：{}", key)));
    }
  }
  return {};
}

// Takes the definition by value, because its version is trimmed on the way and the result is moved
// into the snapshot.
CommandResult<model::PublishedCaseSnapshot> prepare_published_case_snapshot(model::CaseDefinition definition,
                                                                            bool confirm_high_risk,
                                                                            std::string_view action,
                                                                            const store::WorkspaceStore& store) {
  if (!form_and_name_valid(definition)) {
    return std::unexpected(refusal("validation", "核例必须使用当前数据格式，且名称不能为空"));
  }
  VESSAMOND_CHECK(check_case_sf_coverage(definition.sf_coverage, store));
  if (const auto issues = validation::validate_case_definition(definition); !issues.empty()) {
    return std::unexpected(validation_error_from_issues(issues));
  }
  // The trimmed text is what gets hashed and stored: " 1.0 " becomes "1.0", and a version of
  // blanks is refused just below.
  definition.version = std::string(trim_white_space(definition.version));
  if (definition.version.empty()) return std::unexpected(refusal("validation", "版本不能为空"));

  // Rows that cannot be read and versions that no longer build stay out: a step naming one of
  // them is refused below, and nothing else.
  store::SkippedRows unreadable;
  const auto assets = VESSAMOND_TRY(command_result_from_store(store::list_custom_operations(store, &unreadable)));
  KnownOperations known;
  // Stored versions left out of the registry are collected in known.rejected, which record_step
  // reads when a lookup fails.
  const auto registry = VESSAMOND_TRY(build_workspace_operation_registry(assets, std::nullopt, {}, known.rejected));
  known.descriptors = ops::list_operation_descriptors(registry);

  const auto parallel = validation::parallel_step_ids(definition);
  StepFindings findings;
  for (const model::CaseNode& node : definition.graph.nodes) {
    const auto* operation = node.kind.get_if<model::CaseNodeKind::Operation>();
    // Nodes of other kinds name no operation and have nothing to record.
    if (operation == nullptr) continue;
    VESSAMOND_CHECK(
        record_step(known, operation->operation, "未注册的检查能力：", parallel.contains(node.id), store, findings));
  }
  // Cleanup steps pass false for parallel, so an operation that is not parallel-safe is still
  // accepted here.
  for (const model::CleanupStep& step : definition.cleanup) {
    VESSAMOND_CHECK(record_step(known, step.operation, "未注册的清理能力：", false, store, findings));
  }
  // Asked last, so confirmation is requested only for a case that would otherwise be published.
  if (findings.high_risk && !confirm_high_risk) {
    return std::unexpected(
        refusal("risk_confirmation_required", fmt::format("包含高风险检查能力，需要明确确认后才能{}", action)));
  }

  model::PublishedCaseSnapshot snapshot;
  snapshot.schema_version = kRecordSchemaVersion;
  // The hash has to be taken before the next line moves the definition away. Without a high-risk
  // step the field keeps its default.
  if (findings.high_risk) snapshot.risk_confirmation_hash = case_json_sha256(definition);
  snapshot.case_definition = std::move(definition);
  snapshot.operation_versions = std::move(findings.operation_versions);
  snapshot.custom_operations = std::move(findings.custom_operations);
  snapshot.published_at = now_rfc3339();
  return snapshot;
}

}  // namespace vessamond::desktop
