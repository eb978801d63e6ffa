/*
 * Assembles one transfer package in memory out of small builders. The parts are made in order of
 * dependence: the custom operation first, then the case whose steps name its id, then the scenario
 * that calls the case, since each later asset takes ids, versions or a whole snapshot from an
 * earlier one. The draft, the published version and the scenario's frozen case are separate
 * copies, so changing a definition in one place leaves the others as they were. Ids drawn with
 * Uuid::new_v4() differ between calls; SF ids, texts and timestamps are fixed.
 */
#pragma once

// A transfer package of every asset kind, and the small builders it is made of, for the tests
// of the transfer library and of the transfer commands.

#include <optional>
#include <string>
#include <string_view>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/transfer/package.hpp"

namespace vessamond::test_support::transfer_fixture {

// The case covers kSfA, and both rules start from it; kSfB appears only as the other side of the
// first rule.
constexpr std::string_view kSfA = "SF-000001-000001";
constexpr std::string_view kSfB = "SF-000001-000002";
constexpr std::string_view kScript = "#!/bin/sh\necho cleaned\n";

// The feature path is the same whatever the name, so the NFC definition also sits under 相机.
inline model::StoredSfDefinition sf(std::string_view id, std::string name) {
  return {.sf_id = std::string(id),
          .name = std::move(name),
          .feature_path = {"相机"},
          .check_metadata = {},
          .created_at = "2026-01-01T00:00:00+00:00",
          .updated_at = "2026-01-01T00:00:00+00:00"};
}

// The id is new on each call, so a test has to read it from the package.
inline model::CompatibilityRule rule(model::CompatibilityRelation relation, std::string reason) {
  return {.id = Uuid::new_v4(),
          .relation = std::move(relation),
          .reason = std::move(reason),
          .created_at = "2026-01-01T00:00:00+00:00",
          .updated_at = "2026-01-01T00:00:00+00:00"};
}

// Inputs are left empty for the caller to fill. Version 1 agrees with the "@1" key under which the
// published case freezes the custom operation.
inline model::OperationSpec operation(const std::string& id) {
  model::OperationSpec spec;
  spec.operation_id = id;
  spec.version = 1;
  return spec;
}

// A host `shell.execute` step running `command`, put first after the start step.
inline void insert_host_command(model::CaseDefinition& definition, std::string command) {
  // Call this once per definition: the node id "host" is fixed, and a second call would add the id
  // again and turn the edge start→host into host→host.
  model::OperationSpec spec = operation("shell.execute");
  spec.inputs.insert_or_assign("target", model::RuntimeValueRef::Constant{model::RuntimeValue::string("host")});
  spec.inputs.insert_or_assign("command",
                               model::RuntimeValueRef::Constant{model::RuntimeValue::string(std::move(command))});
  definition.graph.nodes.push_back({"host", "主机命令", model::CaseNodeKind::Operation{std::move(spec)}});
  // With the fixture's case, start→op and op→end become host→op and op→end.
  for (auto& edge : definition.graph.edges) {
    if (edge.from == "start") edge.from = "host";
  }
  // This edge is added after the loop, which would otherwise rewrite it to host→host.
  definition.graph.edges.push_back({"start", "host", std::nullopt});
}

// The scenario's frozen copy of the case, as its published version holds it.
inline model::PublishedCaseSnapshot& frozen_login(transfer::VessamondTransferPackage& package) {
  // The frozen cases are keyed by the instance id of the scenario's call, not by case id or name,
  // so "login" must match the call in fixture_package(). The package must still hold its first
  // scenario and version.
  return package.scenarios[0].versions[0].cases.at("login");
}

// A package of every asset kind: a custom operation with an inline script, a published case
// that calls it in a step and in a cleanup step, a published scenario that calls that case, a
// baseline that names a project feature, two SF definitions and two rules.
inline transfer::VessamondTransferPackage fixture_package() {
  // The key feature_old ties together the project feature, the second rule and the baseline's
  // variant; rename it in each of them or the references part.
  transfer::VessamondTransferPackage package;
  package.exported_at = "2026-12-14T16:16:03+00:00";
  package.sf_definitions = {sf(kSfA, "相机"), sf(kSfB, "NFC")};
  package.project_features = {{.key = "feature_old",
                               .name = "五G",
                               .description = "",
                               .created_at = "2026-01-01T00:00:00+00:00",
                               .updated_at = "2026-01-01T00:00:00+00:00"}};
  package.compatibility_rules = {rule({model::SfSf{std::string(kSfA), std::string(kSfB)}}, "互斥"),
                                 rule({model::SfProjectFeature{std::string(kSfA), "feature_old"}}, "需要五G")};

  model::CustomOperationAsset op;
  op.id = Uuid::new_v4();
  // Derived from the random id, so steps have to take the operation id from op and cannot spell it
  // out.
  op.operation_id = model::custom_operation_id_for(op.id);
  op.name = "清理";
  op.status = model::AssetStatus::Published;
  op.latest_version = 1;
  auto op_definition = model::new_custom_operation_definition("清理");
  // The new definition's own identity is replaced by the asset's, so that draft, version and asset
  // name the same operation.
  op_definition.id = op.id;
  op_definition.operation_id = op.operation_id;
  op_definition.version = 1;
  op_definition.script = std::string(kScript);
  op.draft = op_definition;
  // The hash is computed from the finished definition; a later change to op_definition's script or
  // other fields would not reach this version or its hash.
  op.versions.push_back({.schema_version = 18,
                         .definition = op_definition,
                         .content_hash = model::custom_operation_content_hash(op_definition),
                         .published_at = "2026-02-01T00:00:00+00:00"});
  op.created_at = op.updated_at = "2026-02-01T00:00:00+00:00";
  package.custom_operations.push_back(op);

  auto definition = model::new_case_definition("登录");
  definition.sf_coverage.push_back({std::string(kSfA), model::SfCheckTarget::RuntimeExpected});
  definition.graph.nodes.push_back({"op", "执行清理", model::CaseNodeKind::Operation{operation(op.operation_id)}});
  definition.graph.nodes.push_back(
      {"end", "结论", model::CaseNodeKind::Conclusion{model::ConclusionSpec{.summary = "通过"}}});
  // The edges count on the "start" node that a new case definition already has; only "op" and
  // "end" are added above. The assignment replaces whatever edges were there.
  definition.graph.edges = {{"start", "op", std::nullopt}, {"op", "end", std::nullopt}};
  definition.cleanup.push_back({"c1", "收尾清理", operation(op.operation_id)});
  model::CaseAsset case_asset;
  case_asset.id = definition.id;
  case_asset.name = definition.name;
  case_asset.status = model::AssetStatus::Published;
  case_asset.latest_version = definition.version;
  case_asset.draft = definition;
  model::PublishedCaseSnapshot case_snapshot;
  case_snapshot.schema_version = 18;
  // Draft and published version share one definition, so the case has no unpublished change.
  case_snapshot.case_definition = definition;
  case_snapshot.operation_versions = {{op.operation_id, 1}};
  // The key is the operation id, "@" and the version, and must agree with the pair in
  // operation_versions.
  case_snapshot.custom_operations = {{op.operation_id + "@1", op.versions.front()}};
  case_snapshot.published_at = "2026-03-01T00:00:00+00:00";
  case_asset.versions.push_back(case_snapshot);
  case_asset.created_at = case_asset.updated_at = "2026-03-01T00:00:00+00:00";
  package.cases.push_back(case_asset);

  auto scenario = model::new_scenario_definition("回归");
  model::ScenarioNodeKind::CaseCall call;
  call.case_ref = {definition.id, definition.version};
  // This instance id is also the key of the frozen case in the version below.
  call.instance_id = "login";
  call.sf_checks = definition.sf_coverage;
  scenario.graph.nodes.push_back({"call", "登录", call});
  scenario.graph.nodes.push_back({"end", "汇总", model::ScenarioNodeKind::Conclusion{}});
  scenario.graph.edges = {{"start", "call", std::nullopt}, {"call", "end", std::nullopt}};
  model::ScenarioAsset scenario_asset;
  scenario_asset.id = scenario.id;
  scenario_asset.name = scenario.name;
  scenario_asset.status = model::AssetStatus::Published;
  scenario_asset.latest_version = scenario.version;
  scenario_asset.draft = scenario;
  scenario_asset.versions.push_back({.schema_version = 18,
                                     .scenario = scenario,
                                     .cases = {{"login", case_snapshot}},
                                     .published_at = "2026-04-01T00:00:00+00:00"});
  scenario_asset.created_at = scenario_asset.updated_at = "2026-04-01T00:00:00+00:00";
  package.scenarios.push_back(scenario_asset);

  auto baseline = model::new_project_baseline_definition("项目");
  // The variant key "op" is the key used in features_by_variant; it has nothing to do with the
  // case's node of the same id.
  baseline.variants.push_back({"op", "运营商", {"op"}});
  baseline.features_by_variant["op"] = {"feature_old"};
  model::ProjectBaselineAsset baseline_asset;
  baseline_asset.id = baseline.id;
  baseline_asset.name = baseline.name;
  // Only a draft is set here, unlike the published operation, case and scenario.
  baseline_asset.draft = baseline;
  baseline_asset.created_at = baseline_asset.updated_at = "2026-05-01T00:00:00+00:00";
  package.project_baselines.push_back(baseline_asset);
  return package;
}

}  // namespace vessamond::test_support::transfer_fixture
