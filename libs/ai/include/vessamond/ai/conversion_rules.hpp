#pragma once

// The rules that turn the parts of a compact case into case records: constants, operands
// with their output references, conditions, links, retries, ids and texts, and the per-
// capability input rules. Every failure is InvalidSpec with the text of the first rule that
// failed, which names the offending place so that the service can mend the draft.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/ai/compact_case.hpp"
#include "vessamond/ai/error.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/runtime_condition.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::ai {

inline constexpr std::size_t kMaxCompactText = 8000;

// Operation node id -> the output names its capability declares.
using StepOutputs = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;
using KnownIds = std::set<std::string, std::less<>>;

AiResult<model::RuntimeValue> compact_value_to_runtime_value(const json::Value& value, const std::string& path);
AiResult<model::RuntimeValueRef> convert_compact_operand(const json::Value& operand, const StepOutputs& outputs);
AiResult<model::RuntimeCondition> convert_compact_condition(const CompactCondition& condition,
                                                            const StepOutputs& outputs);

AiResult<void> check_required_text(std::string_view label, std::string_view text);
AiResult<void> check_compact_documentation(const CompactCaseDocumentation& docs);
AiResult<void> check_compact_id(std::string_view id, std::string_view prefix, std::string_view label);
AiResult<std::vector<model::WorkflowEdge>> convert_compact_links(const std::vector<CompactLink>& links,
                                                                 const KnownIds& known);
// own_outputs: the output names of the step's capability, for its until-condition.
AiResult<std::optional<model::RetryPolicy>> convert_compact_retry(const CompactRetry& retry, std::string_view step_id,
                                                                  std::string_view capability_id,
                                                                  const std::set<std::string, std::less<>>& own_outputs,
                                                                  bool graph_step);

AiResult<void> check_enumerated_text(const model::RuntimeValue* value, const std::vector<std::string_view>& allowed,
                                     const std::string& path);
AiResult<void> check_capability_inputs(std::string_view capability_id, const model::RuntimeValueRefMap& inputs,
                                       const std::string& path);

}  // namespace vessamond::ai
