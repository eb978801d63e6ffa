#pragma once

// Case graph records: the graph of a case (nodes, edges, canvas layout), the
// six node kinds, operation calls with failure and retry policies, cleanup
// steps and conclusion specs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/runtime_condition.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::model {

// ---------------------------------------------------------------- policies

enum class OperationFailurePolicy { Continue, StopWithError };

inline constexpr std::array<std::string_view, 2> kOperationFailurePolicyNames = {"continue", "stop_with_error"};

struct RetryPolicy {
  std::uint32_t max_attempts = 0;
  std::uint64_t interval_ms = 0;
  double backoff_multiplier = 1.0;
  std::optional<RuntimeCondition> until;

  bool operator==(const RetryPolicy&) const = default;
};

// Number of attempts a policy allows (0 counts as 1); no policy means one.
std::uint32_t retry_max_attempts(const std::optional<RetryPolicy>& policy);

// Wait before retry number `retry` (1 = the wait before the second attempt):
// interval_ms * max(backoff_multiplier, 1)^(retry-1), each step truncated to
// whole milliseconds and saturated at UINT64_MAX (a NaN multiplier counts as 1).
std::uint64_t retry_delay_ms(const RetryPolicy& policy, std::uint32_t retry);

// The wait that follows `previous_ms` under `backoff_multiplier`, truncated
// and saturated as above.
std::uint64_t next_retry_delay_ms(std::uint64_t previous_ms, double backoff_multiplier);

// ---------------------------------------------------------------- operation spec

struct OperationSpec {
  std::string operation_id;
  std::uint32_t version = 0;
  RuntimeValueRefMap inputs;
  std::optional<std::uint64_t> timeout_ms;
  OperationFailurePolicy on_failure = OperationFailurePolicy::Continue;
  std::optional<RetryPolicy> retry;

  bool operator==(const OperationSpec&) const = default;
};

// ---------------------------------------------------------------- cleanup

struct CleanupStep {
  std::string id;
  std::string title;
  OperationSpec operation;

  bool operator==(const CleanupStep&) const = default;
};

// ---------------------------------------------------------------- conclusions

enum class ConclusionStatus { Pass, Fail, Blocked, NotApplicable, Error, Warning };

inline constexpr std::array<std::string_view, 6> kConclusionStatusNames = {"PASS",           "FAIL",  "BLOCKED",
                                                                           "NOT_APPLICABLE", "ERROR", "WARNING"};

// Label shown in the user interface ("通过", "未通过", ...).
std::string_view conclusion_status_label(ConclusionStatus status);
// Order used to combine statuses (higher wins; PASS and NOT_APPLICABLE are 0).
int conclusion_status_rank(ConclusionStatus status);
// JSON text of the status ("PASS", ...).
std::string_view conclusion_status_name(ConclusionStatus status);
// Aggregate over several results: the highest-ranked status among those that
// are not NOT_APPLICABLE; NOT_APPLICABLE when there are none (or all are).
ConclusionStatus aggregate_conclusion_status(const std::vector<ConclusionStatus>& statuses);

struct ConclusionSpec {
  ConclusionStatus status = ConclusionStatus::Pass;
  std::string summary;
  std::string details;
  std::optional<RuntimeValueRef> actual;
  std::optional<RuntimeValueRef> expected;

  bool operator==(const ConclusionSpec&) const = default;
};

// The ConclusionSpec of a new conclusion node: PASS, "流程完成", no details, no references.
ConclusionSpec new_conclusion_spec();

// ---------------------------------------------------------------- node kinds

// The kinds of CaseNodeKind, named through it (CaseNodeKind::Start).
struct CaseNodeKinds {
  struct Start {
    bool operator==(const Start&) const = default;
  };
  struct Operation {
    OperationSpec operation;
    bool operator==(const Operation&) const = default;
  };
  struct Condition {
    RuntimeCondition expression;
    bool operator==(const Condition&) const = default;
  };
  struct Wait {
    std::uint64_t duration_ms = 0;
    bool operator==(const Wait&) const = default;
  };
  struct Conclusion {
    ConclusionSpec conclusion;
    bool operator==(const Conclusion&) const = default;
  };
  struct Unresolved {
    std::string source_kind;
    std::string details;
    bool operator==(const Unresolved&) const = default;
  };

  // Alternative order is the variant index; do not reorder.
  using Variant = std::variant<Start, Operation, Condition, Wait, Conclusion, Unresolved>;
};

class CaseNodeKind : public CaseNodeKinds, public VariantKind<CaseNodeKinds::Variant> {
 public:
  using VariantKind::VariantKind;
};

inline constexpr std::array<std::string_view, 6> kCaseNodeKindTags = {"start", "operation",  "condition",
                                                                      "wait",  "conclusion", "unresolved"};

// ---------------------------------------------------------------- graph

struct CaseNode {
  std::string id;
  std::string title;
  CaseNodeKind kind;

  bool operator==(const CaseNode&) const = default;
};

struct WorkflowEdge {
  std::string from;
  std::string to;
  std::optional<bool> branch;

  bool operator==(const WorkflowEdge&) const = default;
};

struct WorkflowPosition {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const WorkflowPosition&) const = default;
};

// Node id -> canvas position, in byte order of the ids.
using WorkflowLayout = std::map<std::string, WorkflowPosition, std::less<>>;

struct CaseGraph {
  std::vector<CaseNode> nodes;
  std::vector<WorkflowEdge> edges;
  WorkflowLayout layout;

  bool operator==(const CaseGraph&) const = default;
};

// The graph of a new case: one start node "start" titled "开始" at (0, 0).
CaseGraph new_case_graph();

// ---------------------------------------------------------------- JSON

VESSAMOND_JSON_DECLARE(OperationFailurePolicy);
VESSAMOND_JSON_DECLARE(RetryPolicy);
VESSAMOND_JSON_DECLARE(OperationSpec);
VESSAMOND_JSON_DECLARE(CleanupStep);
VESSAMOND_JSON_DECLARE(ConclusionStatus);
VESSAMOND_JSON_DECLARE(ConclusionSpec);
VESSAMOND_JSON_DECLARE(CaseNodeKind);
VESSAMOND_JSON_DECLARE(CaseNode);
VESSAMOND_JSON_DECLARE(WorkflowEdge);
VESSAMOND_JSON_DECLARE(WorkflowPosition);
VESSAMOND_JSON_DECLARE(CaseGraph);

// Named entry points. Every record also reads and writes through the generic
// json::from_json_text<T>, from_json_value<T>, from_ipc_value<T>,
// from_content<T>, to_json<T>, to_json_pretty<T> and to_json_value<T>.
// The text readers take one whole document; their errors carry the position.
// The *_from_*_value readers take the object or the array form; the *_array
// variants are the same readers under the names callers use for array forms.

json::Result<CaseGraph> case_graph_from_json_text(std::string_view text);
json::Result<CaseGraph> case_graph_from_json_array(json::Value&& value);
json::Result<CaseGraph> case_graph_from_ipc_value(const json::Value& value);
json::Result<CaseGraph> case_graph_from_ipc_array(const json::Value& value);
void write_case_graph_json(const CaseGraph& graph, std::string& out);
void write_case_graph_json_pretty(const CaseGraph& graph, std::string& out);
json::Value case_graph_to_json_value(const CaseGraph& graph);

json::Result<std::vector<CleanupStep>> cleanup_steps_from_json_text(std::string_view text);
json::Result<std::vector<CleanupStep>> cleanup_steps_from_ipc_value(const json::Value& value);
void write_cleanup_steps_json(const std::vector<CleanupStep>& steps, std::string& out);
json::Value cleanup_steps_to_json_value(const std::vector<CleanupStep>& steps);

json::Result<OperationSpec> operation_spec_from_json_text(std::string_view text);
json::Result<ConclusionSpec> conclusion_spec_from_buffered_content(json::Content&& content);
void write_conclusion_status_json(ConclusionStatus status, std::string& out);

}  // namespace vessamond::model
