#pragma once

// The task a "manual.task" step hands to the operator, read from the step's inputs (taskType,
// instructions, responseType, commentRequired, minimumAttachments, allowedEvidenceKinds,
// criteria), each resolved against the run's values. A value of another kind than expected
// counts as absent.

#include <expected>
#include <string>

#include "vessamond/model/engine_error.hpp"
#include "vessamond/model/manual_task.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/value_context.hpp"

namespace vessamond::engine {

// Invalid "人工任务类型 {} 无效", "人工任务必须填写操作说明" or "人工任务响应类型 {} 无效",
// checked in that order.
std::expected<model::PendingManualTask, model::EngineError> parse_manual_task_spec(
    const std::string& case_instance_id, const std::string& node_id, const model::RuntimeValueRefMap& inputs,
    const model::ValueContext& values);

}  // namespace vessamond::engine
