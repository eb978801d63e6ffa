/*
 * Splits an execution snapshot into stored parts and puts it back together. The plan record holds
 * what was run with its timestamps blanked, while the state record holds the changing progress
 * plus those same timestamps. Case records travel separately, and assemble_execution_snapshot
 * joins the three. Two smaller views, a delta and a full progress snapshot, are derived from the
 * same snapshot for reporting progress. Any timestamp blanked from the plan must be saved in the
 * state and restored during assembly, so those three functions have to change together.
 */
#include "vessamond/model/execution.hpp"

#include <utility>

#include "vessamond/base/sha256.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

auto json_descriptor(json::tag<ExecutionStatus>) { return json::unit_enum<ExecutionStatus>(kExecutionStatusNames); }

constexpr auto json_descriptor(json::tag<ExecutionCursor>) {
  using R = ExecutionCursor;
  return json::record<R>("ExecutionCursor", json::optional("scenario_node_id", &R::scenario_node_id),
                         json::optional("case_instance_id", &R::case_instance_id),
                         json::optional("case_node_id", &R::case_node_id));
}

constexpr auto json_descriptor(json::tag<ExecutionReportInfo>) {
  using R = ExecutionReportInfo;
  return json::record<R>("ExecutionReportInfo", json::required("json_path", &R::json_path),
                         json::required("html_path", &R::html_path), json::optional("generated_at", &R::generated_at),
                         json::optional("error", &R::error));
}

// Write-only: nothing reads a whole snapshot back; the stored forms below are read instead.
constexpr auto json_descriptor(json::tag<ExecutionSnapshot>) {
  using R = ExecutionSnapshot;
  return json::record<R>(
      "ExecutionSnapshot", json::required("schema_version", &R::schema_version), json::required("id", &R::id),
      json::optional("source_execution_id", &R::source_execution_id), json::required("scenario", &R::scenario),
      json::required("status", &R::status), json::required("cursor", &R::cursor),
      json::required("scenario_inputs", &R::scenario_inputs), json::required("device_context", &R::device_context),
      json::optional("project_baseline", &R::project_baseline), json::optional("feature_context", &R::feature_context),
      json::required("compatibility_audit", &R::compatibility_audit),
      json::optional("pending_manual_task", &R::pending_manual_task),
      json::required("scenario_execution_path", &R::scenario_execution_path), json::required("cases", &R::cases),
      json::optional("conclusion", &R::conclusion), json::required("evidence", &R::evidence),
      json::required("report", &R::report), json::required("sequence", &R::sequence),
      json::required("started_at", &R::started_at), json::required("updated_at", &R::updated_at));
}

constexpr auto json_descriptor(json::tag<ExecutionPlanRecord>) {
  using R = ExecutionPlanRecord;
  // Any member added here becomes part of the text that gets hashed as the plan, so a value that
  // varies between runs of the same content belongs in the state record instead.
  return json::record<R>("ExecutionPlanRecord", json::required("scenario", &R::scenario),
                         json::optional("project_baseline", &R::project_baseline),
                         json::optional("feature_context", &R::feature_context),
                         json::required("compatibility_audit", &R::compatibility_audit));
}

constexpr auto json_descriptor(json::tag<ExecutionStateRecord>) {
  using R = ExecutionStateRecord;
  // The execution id, source execution id, schema version and cases have no field here. Assembly
  // takes the ids and cases as arguments and sets the version from a constant. The last five
  // fields hold the timestamps taken out of the plan.
  return json::record<R>("ExecutionStateRecord", json::required("scenario_inputs", &R::scenario_inputs),
                         json::required("device_context", &R::device_context), json::required("status", &R::status),
                         json::required("cursor", &R::cursor),
                         json::optional("pending_manual_task", &R::pending_manual_task),
                         json::required("scenario_execution_path", &R::scenario_execution_path),
                         json::optional("conclusion", &R::conclusion), json::required("evidence", &R::evidence),
                         json::required("report", &R::report), json::required("sequence", &R::sequence),
                         json::required("started_at", &R::started_at), json::required("updated_at", &R::updated_at),
                         json::required("scenario_published_at", &R::scenario_published_at),
                         json::required("case_published_at", &R::case_published_at),
                         json::optional("feature_confirmed_at", &R::feature_confirmed_at),
                         json::optional("compatibility_acknowledged_at", &R::compatibility_acknowledged_at),
                         json::required("compatibility_evaluated_at", &R::compatibility_evaluated_at));
}

// changed_case comes before pending_manual_task.
constexpr auto json_descriptor(json::tag<ExecutionProgressDelta>) {
  using R = ExecutionProgressDelta;
  return json::record<R>("ExecutionProgressDelta", json::required("execution_id", &R::execution_id),
                         json::required("sequence", &R::sequence), json::required("status", &R::status),
                         json::required("cursor", &R::cursor), json::optional("changed_case", &R::changed_case),
                         json::optional("pending_manual_task", &R::pending_manual_task),
                         json::required("updated_at", &R::updated_at));
}

constexpr auto json_descriptor(json::tag<ExecutionProgressSnapshot>) {
  using R = ExecutionProgressSnapshot;
  // Carries the whole cases list, where the delta carries at most one changed case.
  return json::record<R>("ExecutionProgressSnapshot", json::required("execution_id", &R::execution_id),
                         json::required("sequence", &R::sequence), json::required("status", &R::status),
                         json::required("cursor", &R::cursor), json::required("cases", &R::cases),
                         json::optional("pending_manual_task", &R::pending_manual_task),
                         json::required("updated_at", &R::updated_at));
}

VESSAMOND_JSON_DEFINE(ExecutionStatus);
VESSAMOND_JSON_DEFINE(ExecutionCursor);
VESSAMOND_JSON_DEFINE(ExecutionReportInfo);
VESSAMOND_JSON_DEFINE(ExecutionSnapshot);
VESSAMOND_JSON_DEFINE(ExecutionPlanRecord);
VESSAMOND_JSON_DEFINE(ExecutionStateRecord);
VESSAMOND_JSON_DEFINE(ExecutionProgressDelta);
VESSAMOND_JSON_DEFINE(ExecutionProgressSnapshot);

// Copies the plan parts and then blanks five kinds of timestamp: scenario and case publication,
// feature confirmation, audit acknowledgement and finding evaluation. Two snapshots that differ
// just in those therefore give equal plans. project_baseline is copied untouched, so a difference
// inside it remains a difference between plans.
ExecutionPlanRecord execution_plan_from_snapshot(const ExecutionSnapshot& s) {
  // Positional initialization, so the order has to follow the member order of ExecutionPlanRecord.
  ExecutionPlanRecord plan{s.scenario, s.project_baseline, s.feature_context, s.compatibility_audit};
  plan.scenario.published_at.clear();
  for (auto& [key, c] : plan.scenario.cases) c.published_at.clear();
  // The guard is needed because a run may have no feature context, and dereferencing an empty
  // optional is undefined behaviour.
  if (plan.feature_context) plan.feature_context->confirmed_at.reset();
  plan.compatibility_audit.acknowledged_at.reset();
  for (auto& f : plan.compatibility_audit.findings) f.evaluated_at.clear();
  return plan;
}

// Hashes the exact text it is given. The same plan written with different spacing or field order
// gives a different hash, so texts to be compared must come from the same serialization.
std::string execution_plan_hash(std::string_view plan_json) { return sha256_hex(plan_json); }

ExecutionStateRecord execution_state_from_snapshot(const ExecutionSnapshot& s) {
  // Builds on the variant without evidence, so a new state field needs to be copied in one place
  // only.
  ExecutionStateRecord st = execution_state_without_evidence(s);
  st.evidence = s.evidence;
  return st;
}

// Copies the state fields and gathers the timestamps that execution_plan_from_snapshot blanks.
// evidence is left as default-constructed, and cases are not copied at all. It must be given the
// full snapshot, since a blanked plan no longer has the times to gather.
ExecutionStateRecord execution_state_without_evidence(const ExecutionSnapshot& s) {
  ExecutionStateRecord st;
  st.scenario_inputs = s.scenario_inputs;
  st.device_context = s.device_context;
  st.status = s.status;
  st.cursor = s.cursor;
  st.pending_manual_task = s.pending_manual_task;
  st.scenario_execution_path = s.scenario_execution_path;
  st.conclusion = s.conclusion;
  st.report = s.report;
  st.sequence = s.sequence;
  st.started_at = s.started_at;
  st.updated_at = s.updated_at;
  st.scenario_published_at = s.scenario.published_at;
  // Publication times are stored under the case key, so restoring them does not depend on the
  // order of the cases.
  for (const auto& [key, c] : s.scenario.cases) st.case_published_at.emplace(key, c.published_at);
  // Without a feature context the field stays unset, which is indistinguishable from a context
  // that was present but not confirmed.
  if (s.feature_context) st.feature_confirmed_at = s.feature_context->confirmed_at;
  st.compatibility_acknowledged_at = s.compatibility_audit.acknowledged_at;
  st.compatibility_evaluated_at.reserve(s.compatibility_audit.findings.size());
  // Finding times are stored by position, with no key. Entry 0 belongs to finding 0 and so on, so
  // the findings must keep their order between saving and assembly.
  for (const auto& f : s.compatibility_audit.findings) st.compatibility_evaluated_at.push_back(f.evaluated_at);
  return st;
}

// Reverses the split: the plan's parts are moved in first, then the state's timestamps are written
// over the blanked ones. plan, state and cases are taken by value and moved from, so a caller that
// still needs its copy must not move it in.
ExecutionSnapshot assemble_execution_snapshot(Uuid execution_id, std::optional<Uuid> source_execution_id,
                                              ExecutionPlanRecord plan, ExecutionStateRecord state,
                                              std::vector<CaseExecutionRecord> cases) {
  ExecutionSnapshot s;
  // Stamped from the current constant and not read from the stored records, so an assembled
  // snapshot reports this version whatever the data was written under.
  s.schema_version = kExecutionSchemaVersion;
  s.id = execution_id;
  s.source_execution_id = source_execution_id;

  s.scenario = std::move(plan.scenario);
  s.scenario.published_at = std::move(state.scenario_published_at);
  for (auto& [key, text] : state.case_published_at) {
    auto it = s.scenario.cases.find(key);
    // A stored time whose key has no matching case is dropped. A case with no stored time keeps
    // what the plan held, which is blank for a plan made by execution_plan_from_snapshot.
    if (it != s.scenario.cases.end()) it->second.published_at = std::move(text);
  }

  s.feature_context = std::move(plan.feature_context);
  // When the plan has no feature context, a stored confirmation time has nowhere to go and is
  // dropped.
  if (s.feature_context) s.feature_context->confirmed_at = std::move(state.feature_confirmed_at);

  s.compatibility_audit = std::move(plan.compatibility_audit);
  s.compatibility_audit.acknowledged_at = std::move(state.compatibility_acknowledged_at);
  auto& findings = s.compatibility_audit.findings;
  // Stops at the shorter of the two lists. With three findings and two stored times, findings 0
  // and 1 are filled and finding 2 keeps the plan's value; surplus times are ignored.
  for (std::size_t i = 0; i < findings.size() && i < state.compatibility_evaluated_at.size(); ++i) {
    findings[i].evaluated_at = std::move(state.compatibility_evaluated_at[i]);
  }

  s.project_baseline = std::move(plan.project_baseline);
  s.status = state.status;
  s.cursor = std::move(state.cursor);
  s.scenario_inputs = std::move(state.scenario_inputs);
  s.device_context = std::move(state.device_context);
  s.pending_manual_task = std::move(state.pending_manual_task);
  s.scenario_execution_path = std::move(state.scenario_execution_path);
  s.cases = std::move(cases);
  s.conclusion = std::move(state.conclusion);
  s.evidence = std::move(state.evidence);
  s.report = std::move(state.report);
  s.sequence = state.sequence;
  s.started_at = std::move(state.started_at);
  s.updated_at = std::move(state.updated_at);
  return s;
}

// The caller chooses which case to report, or passes none; nothing here works out what changed.
// The other fields are copied, leaving the snapshot as it was.
ExecutionProgressDelta execution_progress_delta(const ExecutionSnapshot& e,
                                                std::optional<CaseExecutionRecord> changed_case) {
  return ExecutionProgressDelta{
      e.id, e.sequence, e.status, e.cursor, std::move(changed_case), e.pending_manual_task, e.updated_at};
}

ExecutionProgressSnapshot execution_progress_snapshot(const ExecutionSnapshot& e) {
  // Filled by position, so the order here must follow the struct's member order: the full cases
  // list comes before the manual task.
  return ExecutionProgressSnapshot{e.id, e.sequence, e.status, e.cursor, e.cases, e.pending_manual_task, e.updated_at};
}

}  // namespace vessamond::model
