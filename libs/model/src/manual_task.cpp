/*
 * Describes manual tasks and their submissions for JSON, and converts a finished pair into an
 * ordinary operation record. The task supplies the inputs and the start time, while the submission
 * supplies the outputs and the completion time. Code that handles operation records can then read
 * a human answer in the same shape as an automated step.
 */
#include "vessamond/model/manual_task.hpp"

#include <fmt/format.h>

#include <utility>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

auto json_descriptor(json::tag<ManualTaskType>) { return json::unit_enum<ManualTaskType>(kManualTaskTypeNames); }
auto json_descriptor(json::tag<ManualOutcome>) { return json::unit_enum<ManualOutcome>(kManualOutcomeNames); }
auto json_descriptor(json::tag<RecoveryDecision>) { return json::unit_enum<RecoveryDecision>(kRecoveryDecisionNames); }

constexpr auto json_descriptor(json::tag<ManualEvidencePolicy>) {
  using R = ManualEvidencePolicy;
  return json::record<R>("ManualEvidencePolicy", json::required("comment_required", &R::comment_required),
                         json::required("minimum_attachments", &R::minimum_attachments),
                         json::required("allowed_kinds", &R::allowed_kinds));
}

constexpr auto json_descriptor(json::tag<PendingManualTask>) {
  using R = PendingManualTask;
  return json::record<R>(
      "PendingManualTask", json::required("id", &R::id), json::required("case_instance_id", &R::case_instance_id),
      json::required("node_id", &R::node_id), json::required("task_type", &R::task_type),
      json::required("instructions", &R::instructions), json::required("criteria", &R::criteria),
      json::optional("response_schema", &R::response_schema), json::required("evidence_policy", &R::evidence_policy),
      json::required("requested_at", &R::requested_at));
}

constexpr auto json_descriptor(json::tag<ManualTaskSubmission>) {
  using R = ManualTaskSubmission;
  return json::record<R>("ManualTaskSubmission", json::required("task_id", &R::task_id),
                         json::required("outcome", &R::outcome), json::required("value", &R::value),
                         json::required("comment", &R::comment), json::required("evidence_ids", &R::evidence_ids),
                         json::required("submitted_at", &R::submitted_at));
}

VESSAMOND_JSON_DEFINE(ManualTaskType);
VESSAMOND_JSON_DEFINE(ManualOutcome);
VESSAMOND_JSON_DEFINE(RecoveryDecision);
VESSAMOND_JSON_DEFINE(ManualEvidencePolicy);
VESSAMOND_JSON_DEFINE(PendingManualTask);
VESSAMOND_JSON_DEFINE(ManualTaskSubmission);

// Does not compare submission.task_id with task.id, nor the answer with the evidence policy, so
// the caller must pass a matching pair that it has already accepted.
OperationExecutionRecord manual_task_operation_record(const PendingManualTask& task,
                                                      const ManualTaskSubmission& submission) {
  const auto& policy = task.evidence_policy;
  // Kinds are written as their names, in the policy's order; an empty policy list gives an empty
  // list value.
  RuntimeValueList kinds;
  for (EvidenceKind k : policy.allowed_kinds) kinds.push_back(RuntimeValue::string(std::string(evidence_kind_name(k))));

  OperationExecutionRecord record;
  record.case_instance_id = task.case_instance_id;
  record.node_id = task.node_id;
  record.operation_id = std::string(kManualTaskOperationId);
  // The attempt number is fixed at 1, whatever happened earlier at the node.
  record.attempt = 1;
  record.manual_task_id = task.id;
  auto& in = record.resolved_inputs;
  in.insert_or_assign("taskType", RuntimeValue::string(std::string(manual_task_type_name(task.task_type))));
  in.insert_or_assign("instructions", RuntimeValue::string(task.instructions));
  in.insert_or_assign("criteria", RuntimeValue::string(task.criteria));
  // A task without a response schema records the word "none", so the input key is present either
  // way.
  in.insert_or_assign(
      "responseType",
      RuntimeValue::string(task.response_schema ? std::string(value_type_name(task.response_schema->value_type))
                                                : std::string("none")));
  in.insert_or_assign("commentRequired", RuntimeValue::boolean(policy.comment_required));
  // A u32 is always finite.
  in.insert_or_assign("minimumAttachments", *RuntimeValue::number(static_cast<double>(policy.minimum_attachments)));
  in.insert_or_assign("allowedEvidenceKinds", RuntimeValue::list(std::move(kinds)));

  const std::string outcome(manual_outcome_name(submission.outcome));
  auto& r = record.result;
  // Success means that the manual step was completed, not that the answer was favourable. A
  // negative outcome still gives true here, so read the "outcome" output to learn the verdict.
  r.success = true;
  r.value = submission.value;
  r.outputs.insert_or_assign("outcome", RuntimeValue::string(outcome));
  // The value is stored twice, as the result's value and as a named output.
  // collect_operation_outputs later writes "value" from the result, which gives the same content.
  r.outputs.insert_or_assign("value", submission.value);
  r.outputs.insert_or_assign("comment", RuntimeValue::string(submission.comment));
  r.outputs.insert_or_assign("submittedAt", RuntimeValue::string(submission.submitted_at));
  // Duration is recorded as zero even though the two timestamps below may lie far apart, so the
  // time spent waiting for a person has to be taken from them.
  r.duration_ms = 0;
  r.display_summary = fmt::format("人工任务结果：{}", outcome);
  r.evidence_ids = submission.evidence_ids;
  // The start is when the task was requested, not when someone began to work on it.
  r.started_at = task.requested_at;
  r.completed_at = submission.submitted_at;
  return record;
}

}  // namespace vessamond::model
