#include "registry.hpp"

#include "vessamond/json/value.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/runtime_condition.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/case_definition.hpp"

namespace vessamond::testing {

void register_json_types(json::ProbeRegistry& registry) {
  using namespace vessamond::model;
  registry.add<json::Value>("Value");
  registry.add<RuntimeValue>("RuntimeValue");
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
  registry.add<CaseNodeKind>("CaseNodeKind");
  registry.add<WorkflowEdge>("WorkflowEdge");
  registry.add<WorkflowPosition>("WorkflowPosition");
  registry.add<WorkflowLayout>("WorkflowLayout");
  registry.add<OperationSpec>("OperationSpec");
  registry.add<OperationFailurePolicy>("OperationFailurePolicy");
  registry.add<RetryPolicy>("RetryPolicy");
  registry.add<std::optional<RetryPolicy>>("OptionalRetryPolicy");
  registry.add<CleanupStep>("CleanupStep");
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
  registry.add<std::map<std::string, PublishedCaseSnapshot, std::less<>>>("PublishedCaseSnapshotMap");
  registry.add<CaseAsset>("CaseAsset");
  registry.add<std::vector<CaseAsset>>("CaseAssets");
}

}  // namespace vessamond::testing
