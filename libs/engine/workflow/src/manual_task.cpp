/*
 * Builds the pending record of a manual step from its input references, resolving them against the
 * current values. Optional fields fall back quietly to a default when they are absent or of the
 * wrong type, while an unknown task type, an unknown response type or blank instructions end the
 * parse with an invalid-input error. The checks come first and the id and request time last, so a
 * rejected spec yields no task at all.
 */
#include "vessamond/engine/manual_task.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/engine/conditions.hpp"

namespace vessamond::engine {

using model::RuntimeValue;

namespace {

RuntimeValue input(const model::RuntimeValueRefMap& inputs, std::string_view name, const model::ValueContext& values) {
  auto it = inputs.find(name);
  return it == inputs.end() ? RuntimeValue::undefined() : resolve_condition_operand(it->second, values);
}

std::string text_of(const RuntimeValue& v) {
  auto* s = v.if_string();
  return s ? *s : std::string();
}

// Counts whole attachments only: 2.9 becomes 2, while 0.5, -3, infinity or a value that is no
// number becomes 0. The cap comes before the cast because converting a double outside the uint32
// range is undefined.
std::uint32_t attachment_count(const RuntimeValue& v) {
  auto* n = v.if_number();
  if (!n || !std::isfinite(*n) || !(*n > 0)) return 0;
  const double whole = std::trunc(*n);
  if (whole >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(whole);
}

}  // namespace

std::expected<model::PendingManualTask, model::EngineError> parse_manual_task_spec(
    const std::string& case_instance_id, const std::string& node_id, const model::RuntimeValueRefMap& inputs,
    const model::ValueContext& values) {
  model::PendingManualTask task;

  const std::string task_type = text_of(input(inputs, "taskType", values));
  if (task_type == "action") {
    task.task_type = model::ManualTaskType::Action;
  } else if (task_type == "data_entry") {
    task.task_type = model::ManualTaskType::DataEntry;
  } else if (task_type == "confirmation" || task_type.empty()) {
    // A missing or non-string taskType reads as empty text and so lands here; any other unknown
    // word is an error.
    task.task_type = model::ManualTaskType::Confirmation;
  } else {
    return std::unexpected(model::EngineError::invalid(fmt::format("人工任务类型 {} 无效", task_type)));
  }

  task.instructions = text_of(input(inputs, "instructions", values));
  if (is_blank(task.instructions)) {
    return std::unexpected(model::EngineError::invalid("人工任务必须填写操作说明"));
  }

  const std::string response_type = text_of(input(inputs, "responseType", values));
  // Empty text, which also stands for an absent or non-string input, leaves response_schema unset,
  // as "none" does.
  if (!response_type.empty() && response_type != "none") {
    std::optional<model::ValueType> type;
    for (auto t : {model::ValueType::Any, model::ValueType::Boolean, model::ValueType::Number, model::ValueType::String,
                   model::ValueType::List, model::ValueType::Object}) {
      if (model::value_type_name(t) == response_type) type = t;
    }
    if (!type) {
      return std::unexpected(model::EngineError::invalid(fmt::format("人工任务响应类型 {} 无效", response_type)));
    }
    model::ValueSchema schema;
    schema.value_type = *type;
    schema.title = "人工提交值";
    schema.description = "由执行人员在运行时提交";
    schema.required = task.task_type == model::ManualTaskType::DataEntry;
    task.response_schema = std::move(schema);
  }

  const auto comment = input(inputs, "commentRequired", values);
  // Only a boolean true turns this on; the text "true" or the number 1 leaves it off.
  task.evidence_policy.comment_required = comment.if_boolean() && *comment.if_boolean();
  task.evidence_policy.minimum_attachments = attachment_count(input(inputs, "minimumAttachments", values));
  const auto kinds = input(inputs, "allowedEvidenceKinds", values);
  if (auto* list = kinds.if_list()) {
    for (const auto& e : *list) {
      auto* s = e.if_string();
      // Entries that are not text, or that name neither kind below, are dropped without an error;
      // a repeated kind is added again.
      if (!s) continue;
      if (*s == "screenshot") task.evidence_policy.allowed_kinds.push_back(model::EvidenceKind::Screenshot);
      if (*s == "file") task.evidence_policy.allowed_kinds.push_back(model::EvidenceKind::File);
    }
  }

  task.id = Uuid::new_v4();
  task.criteria = text_of(input(inputs, "criteria", values));
  task.case_instance_id = case_instance_id;
  task.node_id = node_id;
  task.requested_at = now_rfc3339();
  return task;
}

}  // namespace vessamond::engine
