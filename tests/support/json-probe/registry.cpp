/*
 * Binds the type names that json-probe takes on its command line to the C++ types they select. The
 * probe's main creates a registry, has it filled here once, then looks up its first argument and
 * runs the conversion under that name. The template argument of add fixes the type at compile
 * time, while the string is what a caller gives at run time, so a type without an entry cannot be
 * reached and the probe exits with 2. Nothing is kept here between calls; the entries go into the
 * caller's registry.
 */
#include "registry.hpp"

#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/ai/compact_case.hpp"
#include "vessamond/ai/completion.hpp"
#include "vessamond/ai/generation.hpp"
#include "vessamond/ai/settings.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/operation_descriptor.hpp"
#include "vessamond/model/runtime_condition.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::testing {

// Has to run before the registry is asked for a name, as json-probe and the registry test both do
// on a fresh registry. The compiler does not compare a string with the type beside it, so a wrong
// pairing still builds and shows only once a document is read as another type. Scripts and tests
// pass these strings, so renaming one makes their runs end with exit 2.
void register_json_types(json::ProbeRegistry& registry) {
  using namespace vessamond::model;
  // Takes a document without a record type: probe_test.cpp sends [1,2] through this entry and
  // expects [1,2] back. The registry test there checks the names from here to RuntimeValueRefList
  // one by one, so renaming any of them means changing that test too.
  registry.add<json::Value>("Value");
  // Unqualified types such as this one are found in vessamond::model through the directive above;
  // json::, adb:: and ai:: are found from the enclosing vessamond namespace. A type of the same
  // name declared in vessamond::testing would hide the model's type here.
  registry.add<RuntimeValue>("RuntimeValue");
  // An optional is a C++ type of its own and needs its own entry beside the plain one. Its name is
  // Optional followed by the plain type's name, a pattern the rest of the list keeps.
  registry.add<std::optional<RuntimeValue>>("OptionalRuntimeValue");
  registry.add<RuntimeValueRef>("RuntimeValueRef");
  registry.add<std::optional<RuntimeValueRef>>("OptionalRuntimeValueRef");
  registry.add<RuntimeValueMap>("RuntimeValueMap");
  registry.add<RuntimeValueRefMap>("RuntimeValueRefMap");
  registry.add<RuntimeValueRefList>("RuntimeValueRefList");
  // One line per record type; keep them in the order the types are built.
  registry.add<RuntimeCondition>("RuntimeCondition");
  registry.add<std::optional<RuntimeCondition>>("OptionalRuntimeCondition");
  registry.add<CaseGraph>("CaseGraph");
  registry.add<CaseNode>("CaseNode");
  // Registered by itself so that a whole input document can be a single kind, without a CaseNode
  // around it.
  registry.add<CaseNodeKind>("CaseNodeKind");
  registry.add<WorkflowEdge>("WorkflowEdge");
  registry.add<WorkflowPosition>("WorkflowPosition");
  registry.add<WorkflowLayout>("WorkflowLayout");
  registry.add<OperationSpec>("OperationSpec");
  registry.add<OperationFailurePolicy>("OperationFailurePolicy");
  registry.add<RetryPolicy>("RetryPolicy");
  registry.add<std::optional<RetryPolicy>>("OptionalRetryPolicy");
  registry.add<CleanupStep>("CleanupStep");
  // A vector entry takes the element's name with an s added, so one letter decides what is read:
  // CleanupStep selects one step, CleanupSteps a std::vector of them.
  registry.add<std::vector<CleanupStep>>("CleanupSteps");
  registry.add<ConclusionSpec>("ConclusionSpec");
  registry.add<ConclusionStatus>("ConclusionStatus");
  registry.add<ValueType>("ValueType");
  registry.add<ValueSchema>("ValueSchema");
  registry.add<std::optional<ValueSchema>>("OptionalValueSchema");
  registry.add<ValueSchemaMap>("ValueSchemaMap");
  registry.add<SfCheckTarget>("SfCheckTarget");
  registry.add<CaseSfCoverage>("CaseSfCoverage");
  registry.add<std::vector<CaseSfCoverage>>("CaseSfCoverages");
  registry.add<CaseDocumentation>("CaseDocumentation");
  registry.add<CaseDefinition>("CaseDefinition");
  registry.add<std::optional<CaseDefinition>>("OptionalCaseDefinition");
  registry.add<AssetStatus>("AssetStatus");
  registry.add<PublishedCaseSnapshot>("PublishedCaseSnapshot");
  // Spelled out in full, while RuntimeValueMap above is registered under its own type name. The
  // comparator is part of the type: a std::map with the default std::less<std::string> would be a
  // different type, so std::less<> has to match the map type whose conversion is meant to be
  // probed.
  registry.add<std::map<std::string, PublishedCaseSnapshot, std::less<>>>("PublishedCaseSnapshotMap");
  registry.add<CaseAsset>("CaseAsset");
  registry.add<std::vector<CaseAsset>>("CaseAssets");
  registry.add<CaseVersionRef>("CaseVersionRef");
  registry.add<ScenarioConclusionMode>("ScenarioConclusionMode");
  registry.add<ScenarioNodeKind>("ScenarioNodeKind");
  registry.add<ScenarioNode>("ScenarioNode");
  registry.add<ScenarioGraph>("ScenarioGraph");
  registry.add<ScenarioDefinition>("ScenarioDefinition");
  registry.add<std::optional<ScenarioDefinition>>("OptionalScenarioDefinition");
  registry.add<PublishedScenarioSnapshot>("PublishedScenarioSnapshot");
  registry.add<ScenarioAsset>("ScenarioAsset");
  registry.add<std::vector<ScenarioAsset>>("ScenarioAssets");
  registry.add<CustomOperationTarget>("CustomOperationTarget");
  registry.add<ScriptInterpreter>("ScriptInterpreter");
  registry.add<CustomOperationStream>("CustomOperationStream");
  registry.add<CustomOperationOutputSource>("CustomOperationOutputSource");
  registry.add<CustomOperationOutputSpec>("CustomOperationOutputSpec");
  registry.add<CustomOperationDefinition>("CustomOperationDefinition");
  registry.add<PublishedCustomOperationSnapshot>("PublishedCustomOperationSnapshot");
  // Same map form as PublishedCaseSnapshotMap, including the std::less<> comparator.
  registry.add<std::map<std::string, PublishedCustomOperationSnapshot, std::less<>>>(
      "PublishedCustomOperationSnapshotMap");
  registry.add<CustomOperationAsset>("CustomOperationAsset");
  registry.add<std::vector<CustomOperationAsset>>("CustomOperationAssets");
  registry.add<OperationCategory>("OperationCategory");
  registry.add<OperationRisk>("OperationRisk");
  registry.add<RecoveryPolicy>("RecoveryPolicy");
  registry.add<DeviceEffect>("DeviceEffect");
  registry.add<OperationDescriptor>("OperationDescriptor");
  registry.add<std::vector<OperationDescriptor>>("OperationDescriptors");
  registry.add<SfState>("SfState");
  registry.add<ProjectVariantDefinition>("ProjectVariantDefinition");
  registry.add<ProjectSfAssignment>("ProjectSfAssignment");
  registry.add<ProjectBaselineImportRecord>("ProjectBaselineImportRecord");
  registry.add<ProjectBaselineDefinition>("ProjectBaselineDefinition");
  registry.add<std::optional<ProjectBaselineDefinition>>("OptionalProjectBaselineDefinition");
  registry.add<ProjectFeatureSpec>("ProjectFeatureSpec");
  registry.add<std::vector<ProjectFeatureSpec>>("ProjectFeatureSpecs");
  registry.add<StoredSfDefinition>("StoredSfDefinition");
  // StoredSfDefinition can be probed in three shapes: a single definition, this map, and the
  // vector under the plural name below.
  registry.add<StoredSfDefinitionMap>("StoredSfDefinitionMap");
  registry.add<std::vector<StoredSfDefinition>>("StoredSfDefinitions");
  registry.add<CompatibilityRelation>("CompatibilityRelation");
  registry.add<CompatibilityRule>("CompatibilityRule");
  registry.add<std::vector<CompatibilityRule>>("CompatibilityRules");
  registry.add<CompatibilityFinding>("CompatibilityFinding");
  registry.add<std::vector<CompatibilityFinding>>("CompatibilityFindings");
  registry.add<CompatibilityEvaluationStatus>("CompatibilityEvaluationStatus");
  registry.add<CompatibilityAudit>("CompatibilityAudit");
  registry.add<PublishedProjectBaselineSnapshot>("PublishedProjectBaselineSnapshot");
  registry.add<ProjectBaselineAsset>("ProjectBaselineAsset");
  registry.add<std::vector<ProjectBaselineAsset>>("ProjectBaselineAssets");
  registry.add<FeatureContextSource>("FeatureContextSource");
  // Here the optional stands before its plain type, the reverse of the other pairs. Both types are
  // complete from the included headers, so neither line needs the other to come first.
  registry.add<std::optional<ResolvedFeatureContext>>("OptionalResolvedFeatureContext");
  registry.add<ResolvedFeatureContext>("ResolvedFeatureContext");
  registry.add<VariantSelectionSource>("VariantSelectionSource");
  registry.add<ResolvedProjectBaselineContext>("ResolvedProjectBaselineContext");
  registry.add<std::optional<ResolvedProjectBaselineContext>>("OptionalResolvedProjectBaselineContext");
  registry.add<SfConflictResolution>("SfConflictResolution");
  registry.add<SfConflictResolutionMap>("SfConflictResolutionMap");
  registry.add<ConfirmSpdImportRequest>("ConfirmSpdImportRequest");
  registry.add<ConfirmSfCatalogSpdImportRequest>("ConfirmSfCatalogSpdImportRequest");
  // Execution and test-session records.
  registry.add<OperationError>("OperationError");
  registry.add<OperationResult>("OperationResult");
  registry.add<OperationExecutionRecord>("OperationExecutionRecord");
  registry.add<ConclusionRecord>("ConclusionRecord");
  registry.add<std::optional<ConclusionRecord>>("OptionalConclusionRecord");
  registry.add<CaseExecutionRecord>("CaseExecutionRecord");
  registry.add<std::vector<CaseExecutionRecord>>("CaseExecutionRecords");
  registry.add<EvidenceKind>("EvidenceKind");
  registry.add<EvidenceArtifact>("EvidenceArtifact");
  registry.add<std::vector<EvidenceArtifact>>("EvidenceArtifacts");
  registry.add<ManualTaskType>("ManualTaskType");
  registry.add<ManualEvidencePolicy>("ManualEvidencePolicy");
  registry.add<PendingManualTask>("PendingManualTask");
  registry.add<std::optional<PendingManualTask>>("OptionalPendingManualTask");
  registry.add<ManualOutcome>("ManualOutcome");
  registry.add<ManualTaskSubmission>("ManualTaskSubmission");
  registry.add<RecoveryDecision>("RecoveryDecision");
  registry.add<ExecutionStatus>("ExecutionStatus");
  registry.add<ExecutionCursor>("ExecutionCursor");
  registry.add<ExecutionReportInfo>("ExecutionReportInfo");
  registry.add<ExecutionSnapshot>("ExecutionSnapshot");
  registry.add<ExecutionPlanRecord>("ExecutionPlanRecord");
  registry.add<ExecutionStateRecord>("ExecutionStateRecord");
  registry.add<std::optional<ExecutionStateRecord>>("OptionalExecutionStateRecord");
  registry.add<ExecutionProgressDelta>("ExecutionProgressDelta");
  registry.add<ExecutionProgressSnapshot>("ExecutionProgressSnapshot");
  registry.add<TestSessionStatus>("TestSessionStatus");
  registry.add<EffectiveCaseResult>("EffectiveCaseResult");
  registry.add<TestSessionSnapshot>("TestSessionSnapshot");
  registry.add<StoredEffectiveResult>("StoredEffectiveResult");
  // StoredTestSession and TestSessionSnapshot are separate types with separate entries, so a
  // document written as one has to be probed under that one's name.
  registry.add<StoredTestSession>("StoredTestSession");
  registry.add<SessionRoundKind>("SessionRoundKind");
  registry.add<SessionRoundMode>("SessionRoundMode");
  registry.add<TestSessionRoundSnapshot>("TestSessionRoundSnapshot");
  registry.add<StoredSessionRound>("StoredSessionRound");
  registry.add<SessionCoverage>("SessionCoverage");
  registry.add<SessionEvent>("SessionEvent");
  registry.add<std::vector<SessionEvent>>("SessionEvents");
  registry.add<RetestPlan>("RetestPlan");
  // Device bridge records.
  registry.add<adb::AdbDeviceState>("AdbDeviceState");
  registry.add<adb::DeviceDescriptor>("DeviceDescriptor");
  registry.add<std::vector<adb::DeviceDescriptor>>("DeviceDescriptors");
  registry.add<adb::AdbCandidate>("AdbCandidate");
  registry.add<adb::AdbDiscovery>("AdbDiscovery");
  // AI protocol and generation records (the protocol's own readers take a parsed value).
  registry.add<ai::CompactCaseSpec>("CompactCaseSpec");
  registry.add<ai::CompactNode>("CompactNode");
  registry.add<ai::CompactLink>("CompactLink");
  registry.add<ai::CompactRetry>("CompactRetry");
  // A different type from the model's RuntimeCondition registered above; the distinct strings keep
  // both reachable.
  registry.add<ai::CompactCondition>("CompactCondition");
  registry.add<ai::CompletionResponse>("CompletionResponse");
  registry.add<ai::CompletionUsage>("CompletionUsage");
  registry.add<ai::AiProvider>("AiProvider");
  registry.add<ai::StoredAiSettings>("StoredAiSettings");
  registry.add<ai::AiSettingsView>("AiSettingsView");
  // A further type needs its header included at the top and an add line in this function.
  // Forgetting the line is no compile error: the probe prints "unknown type: " with the name on
  // standard error and exits with 2, as the NoSuchType case in probe_test.cpp expects.
  registry.add<ai::GeneratedCasePreview>("GeneratedCasePreview");
}

}  // namespace vessamond::testing
