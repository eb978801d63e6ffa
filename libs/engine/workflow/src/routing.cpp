/*
 * Decides where a walk goes after a step and what record it ends with. The edge choice insists on
 * exactly one match, so a gap or an ambiguous fork in the graph surfaces as an error instead of an
 * arbitrary route. The final record is either resolved from the conclusion's own spec or, in
 * aggregate mode, derived from the case records, with the spec as fallback when no case has
 * concluded.
 */
#include "vessamond/engine/routing.hpp"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "vessamond/engine/conditions.hpp"

namespace vessamond::engine {

using model::ConclusionRecord;
using model::ConclusionStatus;

std::expected<std::string, model::EngineError> select_next_step(const std::vector<model::WorkflowEdge>& edges,
                                                                std::string_view current, std::optional<bool> branch) {
  const model::WorkflowEdge* found = nullptr;
  std::size_t count = 0;
  for (const auto& edge : edges) {
    if (edge.from != current) continue;
    // Without a branch, edges are matched by origin alone: a step with both a true and a false
    // edge then counts 2 and fails.
    if (branch && edge.branch != branch) continue;
    // Counting goes on after the first match so that the error can give the full number.
    if (count++ == 0) found = &edge;
  }
  if (count != 1) {
    return std::unexpected(
        model::EngineError::invalid(fmt::format("步骤 {} 找到 {} 条符合条件的后续连线，应当只有一条", current, count)));
  }
  return found->to;
}

ConclusionRecord build_conclusion_record(const model::ConclusionSpec& spec, const model::ValueContext& values,
                                         std::vector<std::string> path) {
  ConclusionRecord out;
  out.status = spec.status;
  out.summary = spec.summary;
  out.details = spec.details;
  // Operands are resolved against the values as they stand at this call; one that the spec lacks
  // stays unset in the record.
  if (spec.actual) out.actual = resolve_condition_operand(*spec.actual, values);
  if (spec.expected) out.expected = resolve_condition_operand(*spec.expected, values);
  out.execution_path = std::move(path);
  return out;
}

namespace {

std::string aggregate_summary(ConclusionStatus status, std::size_t count) {
  switch (status) {
    case ConclusionStatus::Pass:
      return fmt::format("全部 {} 个核例通过", count);
    case ConclusionStatus::Fail:
      return fmt::format("{} 个核例未通过", count);
    case ConclusionStatus::Blocked:
      return fmt::format("{} 个核例无法执行", count);
    case ConclusionStatus::NotApplicable:
      return "全部核例均不适用";
    case ConclusionStatus::Error:
      return fmt::format("{} 个核例执行异常", count);
    case ConclusionStatus::Warning:
      return fmt::format("{} 个核例需要关注", count);
  }
  return {};
}

}  // namespace

ConclusionRecord summarize_case_results(bool aggregate, const model::ConclusionSpec& spec,
                                        const std::vector<model::CaseExecutionRecord>& results,
                                        const model::ValueContext& values, std::vector<std::string> path) {
  if (!aggregate) return build_conclusion_record(spec, values, std::move(path));
  std::vector<const model::CaseExecutionRecord*> concluded;
  bool any_applicable = false;
  for (const auto& r : results) {
    if (!r.conclusion) continue;
    concluded.push_back(&r);
    if (r.conclusion->status != ConclusionStatus::NotApplicable) any_applicable = true;
  }
  if (concluded.empty()) return build_conclusion_record(spec, values, std::move(path));

  // The basis leaves NOT_APPLICABLE out unless nothing else concluded.
  std::optional<ConclusionStatus> worst;
  for (const auto* r : concluded) {
    const auto status = r->conclusion->status;
    if (any_applicable && status == ConclusionStatus::NotApplicable) continue;
    // A tie keeps the earlier status. worst is set once the loop ends, since concluded is not
    // empty and NOT_APPLICABLE is skipped only when some other status is present.
    if (!worst || model::conclusion_status_rank(status) > model::conclusion_status_rank(*worst)) worst = status;
  }
  std::size_t count = 0;
  for (const auto* r : concluded) {
    if (r->conclusion->status == *worst) ++count;
  }
  // A pass speaks for the whole set: two PASS and one NOT_APPLICABLE count 2 above, then 3 here.
  if (*worst == ConclusionStatus::Pass) count = concluded.size();

  std::string details;
  // Lists each concluded case in record order, NOT_APPLICABLE ones included, whatever the basis
  // left out.
  for (const auto* r : concluded) {
    if (!details.empty()) details += '\n';
    details += fmt::format("{}: {} - {}", r->instance_id, model::conclusion_status_name(r->conclusion->status),
                           r->conclusion->summary);
  }
  return model::aggregate_execution_conclusion(*worst, aggregate_summary(*worst, count), std::move(details), results,
                                               std::move(path));
}

}  // namespace vessamond::engine
