#pragma once

// Manual tasks: what a waiting execution asks of the operator (PendingManualTask with its
// ManualEvidencePolicy), the operator's answer (ManualTaskSubmission, ManualOutcome) and the
// choice after an interrupted run (RecoveryDecision).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/model/operation_result.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/uuid_json.hpp"
#include "vessamond/model/value_schema.hpp"

namespace vessamond::model {

enum class ManualTaskType { Action, Confirmation, DataEntry };
inline constexpr std::array<std::string_view, 3> kManualTaskTypeNames = {"action", "confirmation", "data_entry"};

enum class ManualOutcome { Pass, Fail, Blocked, NotApplicable };
inline constexpr std::array<std::string_view, 4> kManualOutcomeNames = {"PASS", "FAIL", "BLOCKED", "NOT_APPLICABLE"};

enum class RecoveryDecision { ReplayCase, KeepIncomplete };
inline constexpr std::array<std::string_view, 2> kRecoveryDecisionNames = {"replay_case", "keep_incomplete"};

constexpr std::string_view manual_task_type_name(ManualTaskType t) {
  return kManualTaskTypeNames[static_cast<std::size_t>(t)];
}
constexpr std::string_view manual_outcome_name(ManualOutcome o) {
  return kManualOutcomeNames[static_cast<std::size_t>(o)];
}

struct ManualEvidencePolicy {
  bool comment_required = false;
  std::uint32_t minimum_attachments = 0;
  std::vector<EvidenceKind> allowed_kinds;

  bool operator==(const ManualEvidencePolicy&) const = default;
};

struct PendingManualTask {
  Uuid id;
  std::string case_instance_id;
  std::string node_id;
  ManualTaskType task_type = ManualTaskType::Action;
  std::string instructions;
  std::string criteria;
  std::optional<ValueSchema> response_schema;
  ManualEvidencePolicy evidence_policy;
  std::string requested_at;

  bool operator==(const PendingManualTask&) const = default;
};

struct ManualTaskSubmission {
  Uuid task_id;
  ManualOutcome outcome = ManualOutcome::Pass;
  RuntimeValue value;
  std::string comment;
  std::vector<Uuid> evidence_ids;
  std::string submitted_at;

  bool operator==(const ManualTaskSubmission&) const = default;
};

VESSAMOND_JSON_DECLARE(ManualTaskType);
VESSAMOND_JSON_DECLARE(ManualOutcome);
VESSAMOND_JSON_DECLARE(RecoveryDecision);
VESSAMOND_JSON_DECLARE(ManualEvidencePolicy);
VESSAMOND_JSON_DECLARE(PendingManualTask);
VESSAMOND_JSON_DECLARE(ManualTaskSubmission);

// The attempt record of an answered manual step: operation "manual.task", attempt 1, the
// task in resolved_inputs ("taskType", "instructions", "criteria", "responseType",
// "commentRequired", "minimumAttachments", "allowedEvidenceKinds") and the submission in the
// result ("outcome", "value", "comment", "submittedAt").
OperationExecutionRecord manual_task_operation_record(const PendingManualTask& task,
                                                      const ManualTaskSubmission& submission);

inline json::Result<ManualTaskSubmission> manual_task_submission_from_ipc_value(const json::Value& v) {
  return json::from_ipc_value<ManualTaskSubmission>(v);
}
inline json::Result<RecoveryDecision> recovery_decision_from_ipc_value(const json::Value& v) {
  return json::from_ipc_value<RecoveryDecision>(v);
}

}  // namespace vessamond::model
