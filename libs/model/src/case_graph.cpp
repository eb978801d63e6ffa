/*
 * Holds the rules and the JSON form of a case graph: how long to wait between retries, how several
 * conclusion statuses combine into one, and what a new graph contains. The retry functions build
 * on each other, with retry_delay_ms stepping next_retry_delay_ms from the policy's interval, and
 * aggregation rests on the rank table. Descriptors run from the inner records to CaseGraph, each
 * defined before the line that uses it. The named functions at the end are thin, non-template
 * doors to the generic JSON templates.
 */
#include "vessamond/model/case_graph.hpp"

#include <cmath>
#include <limits>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

// Yields at least 1 whatever the policy says: no policy and a max_attempts of 0 both mean a single
// attempt.
std::uint32_t retry_max_attempts(const std::optional<RetryPolicy>& policy) {
  if (!policy) return 1;
  return policy->max_attempts == 0 ? 1 : policy->max_attempts;
}

// Grows one delay by one step and never returns less than it was given. The product is cut to
// whole milliseconds: 1000 times 1.5 gives 1500, while 3 times 1.5 gives 4.
std::uint64_t next_retry_delay_ms(std::uint64_t previous_ms, double backoff_multiplier) {
  // Zero stays zero for any multiplier. It also keeps NaN out of the product below, since 0 times
  // infinity is NaN.
  if (previous_ms == 0) return 0;
  // NaN and values below 1 count as 1.
  const double factor = (std::isnan(backoff_multiplier) || backoff_multiplier < 1.0) ? 1.0 : backoff_multiplier;
  // Skips the trip through double, which cannot hold every integer above 2^53 and could alter a
  // large delay that should stay the same.
  if (factor == 1.0) return previous_ms;
  const double next = static_cast<double>(previous_ms) * factor;
  // 2^64 is exactly representable; anything at or above it does not fit.
  constexpr double kLimit = 18446744073709551616.0;
  // Converting a double that does not fit into uint64 is undefined behaviour, so the result
  // saturates first. The negated comparison also catches infinity, which an infinite multiplier
  // produces.
  if (!(next < kLimit)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(next);
}

// Counts retries from 1: the first waits interval_ms unchanged and each later one applies the
// multiplier once more. With an interval of 1000 and a multiplier of 2, retries 1, 2 and 3 wait
// 1000, 2000 and 4000 ms.
std::uint64_t retry_delay_ms(const RetryPolicy& policy, std::uint32_t retry) {
  if (retry == 0) return 0;
  std::uint64_t delay = policy.interval_ms;
  for (std::uint32_t i = 1; i < retry; ++i) {
    const std::uint64_t next = next_retry_delay_ms(delay, policy.backoff_multiplier);
    // Once a step changes nothing, no later step will, so a huge retry number does not keep the
    // loop running. Truncation can settle it as well: 1 ms times 1.5 is cut back to 1.
    if (next == delay) break;  // fixed point: 0, saturation or a factor of 1
    delay = next;
  }
  return delay;
}

std::string_view conclusion_status_label(ConclusionStatus status) {
  switch (status) {
    case ConclusionStatus::Pass:
      return "通过";
    case ConclusionStatus::Fail:
      return "未通过";
    case ConclusionStatus::Blocked:
      return "无法执行";
    case ConclusionStatus::NotApplicable:
      return "不适用";
    case ConclusionStatus::Error:
      return "执行异常";
    case ConclusionStatus::Warning:
      return "需关注";
  }
  // Reached only by a value that is no declared enumerator; the switch has no default, so
  // compilers can warn about an enumerator left out.
  return "";
}

// Orders statuses by severity for aggregation: Error 4, Blocked 3, Fail 2, Warning 1. Pass and
// NotApplicable share 0, which is why aggregate_conclusion_status has to treat NotApplicable
// separately.
int conclusion_status_rank(ConclusionStatus status) {
  switch (status) {
    case ConclusionStatus::Pass:
      return 0;
    case ConclusionStatus::Fail:
      return 2;
    case ConclusionStatus::Blocked:
      return 3;
    case ConclusionStatus::NotApplicable:
      return 0;
    case ConclusionStatus::Error:
      return 4;
    case ConclusionStatus::Warning:
      return 1;
  }
  return 0;
}

// The table is indexed by the enumerator's value without a range check, so its order must follow
// the enum and status must be a declared enumerator.
std::string_view conclusion_status_name(ConclusionStatus status) {
  return kConclusionStatusNames[static_cast<std::size_t>(status)];
}

// Picks the most severe status. Pass, Warning and NotApplicable together give Warning; an empty
// list, or one holding nothing but NotApplicable, gives NotApplicable.
ConclusionStatus aggregate_conclusion_status(const std::vector<ConclusionStatus>& statuses) {
  std::optional<ConclusionStatus> best;
  for (ConclusionStatus s : statuses) {
    // Without this skip a leading NotApplicable would tie with a later Pass at rank 0 and win,
    // because only a strictly higher rank replaces the best so far.
    if (s == ConclusionStatus::NotApplicable) continue;
    if (!best || conclusion_status_rank(s) > conclusion_status_rank(*best)) best = s;
  }
  return best.value_or(ConclusionStatus::NotApplicable);
}

ConclusionSpec new_conclusion_spec() {
  ConclusionSpec spec;
  spec.status = ConclusionStatus::Pass;
  spec.summary = "流程完成";
  return spec;
}

// The graph begins with one Start node and no edges. The layout entry is keyed by node id, so its
// "start" must stay equal to the id of the node.
CaseGraph new_case_graph() {
  CaseGraph graph;
  graph.nodes.push_back(CaseNode{"start", "开始", CaseNodeKind::Start{}});
  graph.layout.emplace("start", WorkflowPosition{0.0, 0.0});
  return graph;
}

// ---------------------------------------------------------------- descriptors

constexpr auto json_descriptor(json::tag<OperationFailurePolicy>) {
  return json::unit_enum<OperationFailurePolicy>(kOperationFailurePolicyNames);
}
VESSAMOND_JSON_DEFINE(OperationFailurePolicy);

constexpr auto json_descriptor(json::tag<RetryPolicy>) {
  return json::record<RetryPolicy>("RetryPolicy", json::required("max_attempts", &RetryPolicy::max_attempts),
                                   json::required("interval_ms", &RetryPolicy::interval_ms),
                                   json::required("backoff_multiplier", &RetryPolicy::backoff_multiplier),
                                   json::optional("until", &RetryPolicy::until));
}
VESSAMOND_JSON_DEFINE(RetryPolicy);

constexpr auto json_descriptor(json::tag<OperationSpec>) {
  return json::record<OperationSpec>(
      "OperationSpec", json::required("operation_id", &OperationSpec::operation_id),
      json::required("version", &OperationSpec::version), json::required("inputs", &OperationSpec::inputs),
      json::optional("timeout_ms", &OperationSpec::timeout_ms),
      json::required("on_failure", &OperationSpec::on_failure), json::optional("retry", &OperationSpec::retry));
}
VESSAMOND_JSON_DEFINE(OperationSpec);

constexpr auto json_descriptor(json::tag<CleanupStep>) {
  return json::record<CleanupStep>("CleanupStep", json::required("id", &CleanupStep::id),
                                   json::required("title", &CleanupStep::title),
                                   json::required("operation", &CleanupStep::operation));
}
VESSAMOND_JSON_DEFINE(CleanupStep);

constexpr auto json_descriptor(json::tag<ConclusionStatus>) {
  return json::unit_enum<ConclusionStatus>(kConclusionStatusNames);
}
VESSAMOND_JSON_DEFINE(ConclusionStatus);

constexpr auto json_descriptor(json::tag<ConclusionSpec>) {
  return json::record<ConclusionSpec>(
      "ConclusionSpec", json::required("status", &ConclusionSpec::status),
      json::required("summary", &ConclusionSpec::summary), json::required("details", &ConclusionSpec::details),
      json::optional("actual", &ConclusionSpec::actual), json::optional("expected", &ConclusionSpec::expected));
}
VESSAMOND_JSON_DEFINE(ConclusionSpec);

// The "type" key selects the alternative, and the alternative's own keys accompany it; Start has
// none. These tag strings are part of the stored format, so renaming one makes graphs saved under
// the old tag unreadable.
auto json_descriptor(json::tag<CaseNodeKind>) {
  using K = CaseNodeKind;
  return json::tagged<K>(
      "CaseNodeKind", "type", &K::value,  //
      json::unit_alt<K::Start>("start"),
      json::alt<K::Operation>("operation", "Operation", json::required("operation", &K::Operation::operation)),
      json::alt<K::Condition>("condition", "Condition", json::required("expression", &K::Condition::expression)),
      json::alt<K::Wait>("wait", "Wait", json::required("duration_ms", &K::Wait::duration_ms)),
      json::alt<K::Conclusion>("conclusion", "Conclusion", json::required("conclusion", &K::Conclusion::conclusion)),
      json::alt<K::Unresolved>("unresolved", "Unresolved", json::required("source_kind", &K::Unresolved::source_kind),
                               json::required("details", &K::Unresolved::details)));
}
VESSAMOND_JSON_DEFINE(CaseNodeKind);

constexpr auto json_descriptor(json::tag<CaseNode>) {
  return json::record<CaseNode>("CaseNode", json::required("id", &CaseNode::id),
                                json::required("title", &CaseNode::title), json::required("kind", &CaseNode::kind));
}
VESSAMOND_JSON_DEFINE(CaseNode);

constexpr auto json_descriptor(json::tag<WorkflowEdge>) {
  return json::record<WorkflowEdge>("WorkflowEdge", json::required("from", &WorkflowEdge::from),
                                    json::required("to", &WorkflowEdge::to),
                                    json::optional("branch", &WorkflowEdge::branch));
}
VESSAMOND_JSON_DEFINE(WorkflowEdge);

constexpr auto json_descriptor(json::tag<WorkflowPosition>) {
  return json::record<WorkflowPosition>("WorkflowPosition", json::required("x", &WorkflowPosition::x),
                                        json::required("y", &WorkflowPosition::y));
}
VESSAMOND_JSON_DEFINE(WorkflowPosition);

// Nodes and edges are required, whereas layout is declared defaulted: it holds positions, not the
// flow itself.
constexpr auto json_descriptor(json::tag<CaseGraph>) {
  return json::record<CaseGraph>("CaseGraph", json::required("nodes", &CaseGraph::nodes),
                                 json::required("edges", &CaseGraph::edges),
                                 json::defaulted("layout", &CaseGraph::layout));
}
VESSAMOND_JSON_DEFINE(CaseGraph);

// ---------------------------------------------------------------- named entry points

json::Result<CaseGraph> case_graph_from_json_text(std::string_view text) {
  return json::from_json_text<CaseGraph>(text);
}
// Takes the value over for decoding, so the caller should not rely on its contents afterwards; the
// ipc variants below read theirs through a const reference.
json::Result<CaseGraph> case_graph_from_json_array(json::Value&& value) {
  return json::from_json_value<CaseGraph>(std::move(value));
}
json::Result<CaseGraph> case_graph_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<CaseGraph>(value);
}
// Makes the same call as case_graph_from_ipc_value, so nothing here checks that the value is an
// array.
json::Result<CaseGraph> case_graph_from_ipc_array(const json::Value& value) {
  return json::from_ipc_value<CaseGraph>(value);
}
void write_case_graph_json(const CaseGraph& graph, std::string& out) { json::write_json(out, graph); }
void write_case_graph_json_pretty(const CaseGraph& graph, std::string& out) { json::write_json_pretty(out, graph); }
json::Value case_graph_to_json_value(const CaseGraph& graph) { return json::to_json_value(graph); }

json::Result<std::vector<CleanupStep>> cleanup_steps_from_json_text(std::string_view text) {
  return json::from_json_text<std::vector<CleanupStep>>(text);
}
json::Result<std::vector<CleanupStep>> cleanup_steps_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<std::vector<CleanupStep>>(value);
}
void write_cleanup_steps_json(const std::vector<CleanupStep>& steps, std::string& out) { json::write_json(out, steps); }
json::Value cleanup_steps_to_json_value(const std::vector<CleanupStep>& steps) { return json::to_json_value(steps); }

json::Result<OperationSpec> operation_spec_from_json_text(std::string_view text) {
  return json::from_json_text<OperationSpec>(text);
}
json::Result<ConclusionSpec> conclusion_spec_from_buffered_content(json::Content&& content) {
  return json::from_content<ConclusionSpec>(std::move(content));
}
void write_conclusion_status_json(ConclusionStatus status, std::string& out) { json::write_json(out, status); }

}  // namespace vessamond::model
