#pragma once

// One execution: the in-memory and public form (ExecutionSnapshot), the stored forms it is
// split into (ExecutionPlanRecord, shared under its plan hash, and ExecutionStateRecord) and
// the progress records the front end follows (ExecutionProgressDelta, ExecutionProgressSnapshot).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_result.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/manual_task.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::model {

inline constexpr std::uint32_t kExecutionSchemaVersion = 18;

enum class ExecutionStatus {
  Preparing,
  Running,
  PauseRequested,
  Paused,
  WaitingManual,
  CleaningUp,
  PausedDisconnected,
  Completed,
  Cancelled,
  Error,
};

inline constexpr std::array<std::string_view, 10> kExecutionStatusNames = {
    "preparing",           "running",   "pause_requested", "paused", "waiting_manual", "cleaning_up",
    "paused_disconnected", "completed", "cancelled",       "error"};
// Text of the `status` column of the executions table: the words run together.
inline constexpr std::array<std::string_view, 10> kExecutionStatusColumnTexts = {
    "preparing",          "running",   "pauserequested", "paused", "waitingmanual", "cleaningup",
    "pauseddisconnected", "completed", "cancelled",      "error"};

constexpr std::string_view execution_status_name(ExecutionStatus s) {
  return kExecutionStatusNames[static_cast<std::size_t>(s)];
}
constexpr std::string_view execution_status_column_text(ExecutionStatus s) {
  return kExecutionStatusColumnTexts[static_cast<std::size_t>(s)];
}
// "completed", "cancelled" and "error": the execution no longer runs.
constexpr bool is_final_execution_status(ExecutionStatus s) {
  return s == ExecutionStatus::Completed || s == ExecutionStatus::Cancelled || s == ExecutionStatus::Error;
}
// The statuses whose progress the front end follows.
constexpr bool is_followed_execution_status(ExecutionStatus s) {
  return s == ExecutionStatus::Preparing || s == ExecutionStatus::Running || s == ExecutionStatus::PauseRequested ||
         s == ExecutionStatus::CleaningUp;
}

struct ExecutionCursor {
  std::optional<std::string> scenario_node_id;
  std::optional<std::string> case_instance_id;
  std::optional<std::string> case_node_id;

  bool operator==(const ExecutionCursor&) const = default;
};

struct ExecutionReportInfo {
  std::string json_path = "result.json";
  std::string html_path = "report.html";
  std::optional<std::string> generated_at;
  std::optional<std::string> error;

  bool operator==(const ExecutionReportInfo&) const = default;
};

struct ExecutionSnapshot {
  std::uint32_t schema_version = kExecutionSchemaVersion;
  Uuid id;
  std::optional<Uuid> source_execution_id;
  PublishedScenarioSnapshot scenario;
  ExecutionStatus status = ExecutionStatus::Running;
  ExecutionCursor cursor;
  RuntimeValueMap scenario_inputs;
  RuntimeValueMap device_context;
  std::optional<ResolvedProjectBaselineContext> project_baseline;
  std::optional<ResolvedFeatureContext> feature_context;
  CompatibilityAudit compatibility_audit;
  std::optional<PendingManualTask> pending_manual_task;
  std::vector<std::string> scenario_execution_path;
  std::vector<CaseExecutionRecord> cases;
  std::optional<ConclusionRecord> conclusion;
  std::vector<EvidenceArtifact> evidence;
  ExecutionReportInfo report;
  std::uint64_t sequence = 1;
  std::string started_at;
  std::string updated_at;

  bool operator==(const ExecutionSnapshot&) const = default;
};

// What was fixed before the run, with every run-specific time blanked.
struct ExecutionPlanRecord {
  PublishedScenarioSnapshot scenario;
  std::optional<ResolvedProjectBaselineContext> project_baseline;
  std::optional<ResolvedFeatureContext> feature_context;
  CompatibilityAudit compatibility_audit;

  bool operator==(const ExecutionPlanRecord&) const = default;
};

using TextMap = std::map<std::string, std::string, std::less<>>;

// Everything that changes while the execution runs, plus the times blanked out of the plan.
struct ExecutionStateRecord {
  RuntimeValueMap scenario_inputs;
  RuntimeValueMap device_context;
  ExecutionStatus status = ExecutionStatus::Running;
  ExecutionCursor cursor;
  std::optional<PendingManualTask> pending_manual_task;
  std::vector<std::string> scenario_execution_path;
  std::optional<ConclusionRecord> conclusion;
  std::vector<EvidenceArtifact> evidence;
  ExecutionReportInfo report;
  std::uint64_t sequence = 0;
  std::string started_at;
  std::string updated_at;
  std::string scenario_published_at;
  TextMap case_published_at;
  std::optional<std::string> feature_confirmed_at;
  std::optional<std::string> compatibility_acknowledged_at;
  std::vector<std::string> compatibility_evaluated_at;

  bool operator==(const ExecutionStateRecord&) const = default;
};

// The payload of the event "execution-progress".
struct ExecutionProgressDelta {
  Uuid execution_id;
  std::uint64_t sequence = 0;
  ExecutionStatus status = ExecutionStatus::Running;
  ExecutionCursor cursor;
  std::optional<CaseExecutionRecord> changed_case;
  std::optional<PendingManualTask> pending_manual_task;
  std::string updated_at;

  bool operator==(const ExecutionProgressDelta&) const = default;
};

// The result of get_execution_progress.
struct ExecutionProgressSnapshot {
  Uuid execution_id;
  std::uint64_t sequence = 0;
  ExecutionStatus status = ExecutionStatus::Running;
  ExecutionCursor cursor;
  std::vector<CaseExecutionRecord> cases;
  std::optional<PendingManualTask> pending_manual_task;
  std::string updated_at;

  bool operator==(const ExecutionProgressSnapshot&) const = default;
};

VESSAMOND_JSON_DECLARE(ExecutionStatus);
VESSAMOND_JSON_DECLARE(ExecutionCursor);
VESSAMOND_JSON_DECLARE(ExecutionReportInfo);
VESSAMOND_JSON_DECLARE(ExecutionSnapshot);
VESSAMOND_JSON_DECLARE(ExecutionPlanRecord);
VESSAMOND_JSON_DECLARE(ExecutionStateRecord);
VESSAMOND_JSON_DECLARE(ExecutionProgressDelta);
VESSAMOND_JSON_DECLARE(ExecutionProgressSnapshot);

// --- snapshot -------------------------------------------------------------------------------

// Compact for command results, indented (two spaces) for result.json.
inline std::string serialize_execution_snapshot(const ExecutionSnapshot& s) { return json::to_json(s); }
inline std::string serialize_execution_snapshot_pretty(const ExecutionSnapshot& s) { return json::to_json_pretty(s); }
// Into any sink (compact, pretty, value).
template <class K>
void serialize_execution_snapshot(const ExecutionSnapshot& s, K& out) {
  json::Codec<ExecutionSnapshot>::write(out, s);
}
inline std::string serialize_execution_cursor(const ExecutionCursor& c) { return json::to_json(c); }
template <class K>
void serialize_execution_cursor(const ExecutionCursor& c, K& out) {
  json::Codec<ExecutionCursor>::write(out, c);
}
inline std::string serialize_execution_report_info(const ExecutionReportInfo& r) { return json::to_json(r); }
template <class K>
void serialize_execution_report_info(const ExecutionReportInfo& r, K& out) {
  json::Codec<ExecutionReportInfo>::write(out, r);
}
inline json::Result<ExecutionCursor> read_execution_cursor(std::string_view text) {
  return json::from_json_text<ExecutionCursor>(text);
}
inline json::Result<ExecutionReportInfo> read_execution_report_info(std::string_view text) {
  return json::from_json_text<ExecutionReportInfo>(text);
}
inline json::Result<ExecutionStatus> read_execution_status(std::string_view text) {
  return json::from_json_text<ExecutionStatus>(text);
}

// --- stored forms ---------------------------------------------------------------------------

// The plan of a snapshot: published_at of the scenario and of every case blanked, the
// feature context's confirmed_at, the audit's acknowledged_at nulled and every finding's
// evaluated_at blanked. Nothing else changes.
ExecutionPlanRecord execution_plan_from_snapshot(const ExecutionSnapshot& snapshot);
// Compact text; equal plans give byte-identical text.
inline std::string serialize_execution_plan(const ExecutionPlanRecord& plan) { return json::to_json(plan); }
// SHA-256 of the plan's compact text, 64 lower-case hexadecimal digits.
std::string execution_plan_hash(std::string_view plan_json);
inline std::string execution_plan_hash(const ExecutionPlanRecord& plan) {
  return execution_plan_hash(serialize_execution_plan(plan));
}

ExecutionStateRecord execution_state_from_snapshot(const ExecutionSnapshot& snapshot);
// The same with `evidence` left empty: the store keeps the evidence in rows of its own.
ExecutionStateRecord execution_state_without_evidence(const ExecutionSnapshot& snapshot);
inline std::string serialize_execution_state(const ExecutionStateRecord& state) { return json::to_json(state); }

inline json::Result<ExecutionPlanRecord> read_execution_plan(std::string_view text) {
  return json::from_json_text<ExecutionPlanRecord>(text);
}
inline json::Result<ExecutionStateRecord> read_execution_state(std::string_view text) {
  return json::from_json_text<ExecutionStateRecord>(text);
}
// The literal null (after blanks) gives no state.
inline json::Result<std::optional<ExecutionStateRecord>> read_optional_execution_state(std::string_view text) {
  return json::from_json_text<std::optional<ExecutionStateRecord>>(text);
}

// Plan, state and case records back into a snapshot (schema_version 18). The times of the
// state go back into the plan's copies by exact key and by position; entries without a
// counterpart are dropped.
ExecutionSnapshot assemble_execution_snapshot(Uuid execution_id, std::optional<Uuid> source_execution_id,
                                              ExecutionPlanRecord plan, ExecutionStateRecord state,
                                              std::vector<CaseExecutionRecord> cases);

// --- progress -------------------------------------------------------------------------------

ExecutionProgressDelta execution_progress_delta(const ExecutionSnapshot& execution,
                                                std::optional<CaseExecutionRecord> changed_case);
ExecutionProgressSnapshot execution_progress_snapshot(const ExecutionSnapshot& execution);

inline std::string serialize_execution_progress_delta(const ExecutionProgressDelta& d) { return json::to_json(d); }
inline std::string serialize_execution_progress_snapshot(const ExecutionProgressSnapshot& s) {
  return json::to_json(s);
}
template <class K>
void serialize_execution_progress_delta(const ExecutionProgressDelta& d, K& out) {
  json::Codec<ExecutionProgressDelta>::write(out, d);
}
// The delta of `execution` with the changed case written by write_case(out) (it writes one
// value: the record or null) and `pending_manual_task` (null when absent), straight from the
// records: the same text as the delta built from copies of them.
template <class K, class WriteCase>
void write_execution_progress_delta(const ExecutionSnapshot& execution, WriteCase&& write_case,
                                    const PendingManualTask* pending_manual_task, K& out) {
  out.begin_object();
  out.field_key("execution_id");
  json::Codec<Uuid>::write(out, execution.id);
  out.field_key("sequence");
  json::Codec<std::uint64_t>::write(out, execution.sequence);
  out.field_key("status");
  json::Codec<ExecutionStatus>::write(out, execution.status);
  out.field_key("cursor");
  json::Codec<ExecutionCursor>::write(out, execution.cursor);
  out.field_key("changed_case");
  write_case(out);
  out.field_key("pending_manual_task");
  if (pending_manual_task != nullptr)
    json::Codec<PendingManualTask>::write(out, *pending_manual_task);
  else
    out.null();
  out.field_key("updated_at");
  json::Codec<std::string>::write(out, execution.updated_at);
  out.end_object();
}
template <class K>
void serialize_execution_progress_delta(const ExecutionSnapshot& execution, const CaseExecutionRecord* changed_case,
                                        const PendingManualTask* pending_manual_task, K& out) {
  write_execution_progress_delta(
      execution,
      [&](K& sink) {
        if (changed_case != nullptr)
          json::Codec<CaseExecutionRecord>::write(sink, *changed_case);
        else
          sink.null();
      },
      pending_manual_task, out);
}
inline std::string serialize_execution_progress_delta(const ExecutionSnapshot& execution,
                                                      const CaseExecutionRecord* changed_case,
                                                      const PendingManualTask* pending_manual_task) {
  std::string text;
  json::CompactSink out(text);
  serialize_execution_progress_delta(execution, changed_case, pending_manual_task, out);
  return text;
}
template <class K>
void serialize_execution_progress_snapshot(const ExecutionProgressSnapshot& s, K& out) {
  json::Codec<ExecutionProgressSnapshot>::write(out, s);
}

}  // namespace vessamond::model
