#pragma once

// Test sessions: the session as the front end sees it (TestSessionSnapshot) and as the
// workspace stores it (StoredTestSession), its rounds in both forms, its coverage, its events
// and the retest plan previewed before a retest round.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_result.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::model {

inline constexpr std::uint32_t kTestSessionSchemaVersion = 18;

enum class TestSessionStatus {
  Running,
  PauseRequested,
  Paused,
  WaitingManual,
  RecoveryRequired,
  Completed,
  ClosedIncomplete
};
inline constexpr std::array<std::string_view, 7> kTestSessionStatusNames = {
    "running", "pause_requested", "paused", "waiting_manual", "recovery_required", "completed", "closed_incomplete"};
constexpr std::string_view test_session_status_name(TestSessionStatus s) {
  return kTestSessionStatusNames[static_cast<std::size_t>(s)];
}

enum class SessionRoundKind { Initial, Retest };
inline constexpr std::array<std::string_view, 2> kSessionRoundKindNames = {"initial", "retest"};
enum class SessionRoundMode { Full, Selective, FullDependency };
inline constexpr std::array<std::string_view, 3> kSessionRoundModeNames = {"full", "selective", "full_dependency"};

constexpr std::string_view session_round_kind_name(SessionRoundKind k) {
  return kSessionRoundKindNames[static_cast<std::size_t>(k)];
}
constexpr std::string_view session_round_mode_name(SessionRoundMode m) {
  return kSessionRoundModeNames[static_cast<std::size_t>(m)];
}
// Texts of the `kind` and `mode` columns of session_rounds: the words run together.
constexpr std::string_view session_round_kind_column_text(SessionRoundKind k) { return session_round_kind_name(k); }
constexpr std::string_view session_round_mode_column_text(SessionRoundMode m) {
  constexpr std::array<std::string_view, 3> texts = {"full", "selective", "fulldependency"};
  return texts[static_cast<std::size_t>(m)];
}

struct SessionCoverage {
  std::uint32_t total = 0;
  std::uint32_t completed = 0;
  std::uint32_t incomplete = 0;
  std::uint32_t not_reached = 0;
  std::uint32_t not_applicable = 0;

  bool operator==(const SessionCoverage&) const = default;
};

struct SessionEvent {
  std::uint64_t sequence = 0;
  std::string event_type;
  std::optional<Uuid> round_id;
  std::optional<std::string> operator_name;  // key "operator"
  RuntimeValueMap details;
  std::string created_at;

  bool operator==(const SessionEvent&) const = default;
};

struct TestSessionRoundSnapshot {
  Uuid id;
  std::uint32_t ordinal = 0;
  SessionRoundKind kind = SessionRoundKind::Initial;
  SessionRoundMode mode = SessionRoundMode::Full;
  std::vector<std::string> selected_case_instance_ids;
  std::optional<std::string> operator_name;  // key "operator"
  std::optional<std::string> device_serial;
  ExecutionSnapshot execution;
  std::optional<std::string> completed_at;

  bool operator==(const TestSessionRoundSnapshot&) const = default;
};

// The round inside the stored session. The compact writer leaves out the two fallback keys
// when they are absent; the system writes both exactly while completed_at is null.
struct StoredSessionRound {
  Uuid id;
  std::uint32_t ordinal = 0;
  SessionRoundKind kind = SessionRoundKind::Initial;
  SessionRoundMode mode = SessionRoundMode::Full;
  std::vector<std::string> selected_case_instance_ids;
  std::optional<std::string> operator_name;  // key "operator"
  std::optional<std::string> device_serial;
  Uuid execution_id;
  std::optional<ExecutionStateRecord> fallback_execution_state;
  std::optional<std::vector<CaseExecutionRecord>> fallback_cases;
  std::optional<std::string> completed_at;

  bool operator==(const StoredSessionRound&) const = default;
};

struct EffectiveCaseResult {
  std::string case_instance_id;
  Uuid round_id;
  CaseExecutionRecord record;

  bool operator==(const EffectiveCaseResult&) const = default;
};

struct StoredEffectiveResult {
  std::string case_instance_id;
  Uuid round_id;

  bool operator==(const StoredEffectiveResult&) const = default;
};

using EffectiveResultMap = std::map<std::string, EffectiveCaseResult, std::less<>>;
using StoredEffectiveResultMap = std::map<std::string, StoredEffectiveResult, std::less<>>;

struct TestSessionSnapshot {
  std::uint32_t schema_version = kTestSessionSchemaVersion;
  Uuid id;
  TestSessionStatus status = TestSessionStatus::Running;
  PublishedScenarioSnapshot scenario;
  RuntimeValueMap scenario_inputs;
  std::optional<ResolvedProjectBaselineContext> project_baseline;
  std::optional<ResolvedFeatureContext> feature_context;
  CompatibilityAudit compatibility_audit;
  std::optional<std::string> operator_name;  // key "operator"
  std::optional<std::string> default_device_serial;
  std::vector<TestSessionRoundSnapshot> rounds;
  EffectiveResultMap effective_results;
  std::optional<ConclusionRecord> conclusion;
  SessionCoverage coverage;
  std::uint64_t revision = 1;
  std::optional<std::string> archived_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const TestSessionSnapshot&) const = default;
};

struct StoredTestSession {
  Uuid id;
  std::optional<std::string> operator_name;  // key "operator"
  std::optional<std::string> default_device_serial;
  std::vector<StoredSessionRound> rounds;
  StoredEffectiveResultMap effective_results;
  std::optional<ConclusionRecord> conclusion;
  SessionCoverage coverage;
  std::uint64_t revision = 0;
  std::optional<std::string> archived_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const StoredTestSession&) const = default;
};

struct RetestPlan {
  Uuid request_id;
  Uuid session_id;
  std::uint64_t session_revision = 0;
  std::vector<std::string> selected_case_instance_ids;
  SessionRoundMode mode = SessionRoundMode::Selective;
  bool requires_full_scenario = false;
  std::string explanation;
  std::string plan_hash;

  bool operator==(const RetestPlan&) const = default;
};

VESSAMOND_JSON_DECLARE(TestSessionStatus);
VESSAMOND_JSON_DECLARE(SessionRoundKind);
VESSAMOND_JSON_DECLARE(SessionRoundMode);
VESSAMOND_JSON_DECLARE(SessionCoverage);
VESSAMOND_JSON_DECLARE(SessionEvent);
VESSAMOND_JSON_DECLARE(TestSessionRoundSnapshot);
VESSAMOND_JSON_DECLARE(StoredSessionRound);
VESSAMOND_JSON_DECLARE(EffectiveCaseResult);
VESSAMOND_JSON_DECLARE(StoredEffectiveResult);
VESSAMOND_JSON_DECLARE(TestSessionSnapshot);
VESSAMOND_JSON_DECLARE(StoredTestSession);
VESSAMOND_JSON_DECLARE(RetestPlan);

// --- status ---------------------------------------------------------------------------------

// The text of the session row's status column, byte for byte. The error is the text the
// store wraps into its invalid-identifier error: "unknown test session status: " and the text.
std::expected<TestSessionStatus, std::string> parse_test_session_status(std::string_view text);

// The session status of a round whose execution is in `status`: running for preparing, running
// and cleaning up, recovery_required for paused_disconnected, closed_incomplete for cancelled,
// completed for completed and error, else the status of the same name. For an ended round this
// holds only when its results cover the session; apply_execution_to_session decides that.
TestSessionStatus session_status_for_execution_status(ExecutionStatus status);

// --- stored forms ---------------------------------------------------------------------------

// The public form of a round's execution (the archive's result view). The store's save of a
// session passes the view it uses; identity when the execution already is public.
using ExecutionResultView = std::function<ExecutionSnapshot(const ExecutionSnapshot&)>;

// A round as stored: the execution by id, and for an open round (no completed_at) the
// fallback state and case records of the execution's public form.
StoredSessionRound stored_round_from_snapshot(const TestSessionRoundSnapshot& round, const ExecutionResultView& view);

// A session conclusion as stored: an `actual` or `expected` of type string, list or object
// becomes undefined; the other types and absent values stay.
ConclusionRecord reduce_session_conclusion(ConclusionRecord conclusion);

StoredTestSession stored_test_session_from_snapshot(const TestSessionSnapshot& session,
                                                    const ExecutionResultView& view);

// The records behind the stored pairs, taken from the assembled rounds: the first round with
// the pair's round id, in it the first case record under the map key. Pairs whose round or
// record is gone yield nothing.
EffectiveResultMap collect_effective_results(StoredEffectiveResultMap stored,
                                             const std::vector<TestSessionRoundSnapshot>& rounds);

// A loaded round with its execution (read by id, or rebuilt from the fallback).
TestSessionRoundSnapshot round_snapshot_from_stored(const StoredSessionRound& round, ExecutionSnapshot execution);

// Whether a loaded round's execution is rebuilt from the round's fallback copy: the round has
// no completed_at, the stored execution has ended, and both fallback keys are present.
bool round_uses_fallback(const StoredSessionRound& round, ExecutionStatus stored_execution_status);

// The snapshot of a loaded session: status and updated_at from the row, the scenario and run
// context from the first round's execution (placeholders when there is no round), the rest
// from the stored session, effective results rebuilt by collect_effective_results.
TestSessionSnapshot assemble_test_session_snapshot(StoredTestSession stored, TestSessionStatus row_status,
                                                   std::string row_updated_at,
                                                   std::vector<TestSessionRoundSnapshot> rounds);

inline std::string serialize_stored_test_session(const StoredTestSession& s) { return json::to_json(s); }
inline json::Result<StoredTestSession> read_stored_test_session(std::string_view text) {
  return json::from_json_text<StoredTestSession>(text);
}
inline std::string serialize_test_session_snapshot(const TestSessionSnapshot& s) { return json::to_json(s); }
inline std::string serialize_test_session_snapshot_pretty(const TestSessionSnapshot& s) {
  return json::to_json_pretty(s);
}

// Named writers of the stored session's parts (the store writes the session member by member).
inline std::string serialize_stored_session_round(const StoredSessionRound& r) { return json::to_json(r); }
template <class K>
void serialize_stored_session_round(const StoredSessionRound& r, K& out) {
  json::Codec<StoredSessionRound>::write(out, r);
}
inline std::string serialize_stored_effective_result(const StoredEffectiveResult& r) { return json::to_json(r); }
template <class K>
void serialize_stored_effective_result(const StoredEffectiveResult& r, K& out) {
  json::Codec<StoredEffectiveResult>::write(out, r);
}
inline std::string serialize_session_event(const SessionEvent& e) { return json::to_json(e); }
inline json::Result<SessionEvent> deserialize_session_event(std::string_view text) {
  return json::from_json_text<SessionEvent>(text);
}
template <class K>
void serialize_session_event(const SessionEvent& e, K& out) {
  json::Codec<SessionEvent>::write(out, e);
}
// One member of the object being written: the key, then the value.
template <class K>
void write_conclusion_field(K& out, const std::optional<ConclusionRecord>& conclusion) {
  out.key("conclusion");
  json::Codec<std::optional<ConclusionRecord>>::write(out, conclusion);
}
template <class K>
void write_effective_results_field(K& out, const StoredEffectiveResultMap& results) {
  out.key("effective_results");
  json::Codec<StoredEffectiveResultMap>::write(out, results);
}
template <class K>
void write_coverage_field(K& out, const SessionCoverage& coverage) {
  out.key("coverage");
  json::Codec<SessionCoverage>::write(out, coverage);
}

// session-result.json: one indented array of the session and its events.
std::string session_result_json(const TestSessionSnapshot& session, const std::vector<SessionEvent>& events);

// --- coverage -------------------------------------------------------------------------------

// Case calls of the latest non-selective round that completed whose node its execution's path
// did not reach (none when the path is empty), less the instances that later selective rounds
// (completed or error) gave a concluded record.
std::set<std::string, std::less<>> collect_unreached_case_instances(
    const std::vector<TestSessionRoundSnapshot>& rounds);
std::uint32_t count_not_reached(const std::vector<TestSessionRoundSnapshot>& rounds);

// The counts from the number of case calls, the effective results and not_reached; total and
// incomplete never go below 0.
SessionCoverage session_coverage(std::uint32_t case_call_count, const EffectiveResultMap& effective_results,
                                 std::uint32_t not_reached);

// --- retest plans ---------------------------------------------------------------------------

inline constexpr std::string_view kSelectiveRetestExplanation = "所选核例彼此独立，可以只复测关注项。";
inline constexpr std::string_view kFullDependencyRetestExplanation =
    "测试场景包含条件分支或跨核例引用，本轮必须整场复测。";

// SHA-256 of the compact array [session id, revision, scenario, selected ids, mode].
std::string retest_plan_hash(const Uuid& session_id, std::uint64_t revision, const PublishedScenarioSnapshot& scenario,
                             const std::vector<std::string>& selected_case_instance_ids, SessionRoundMode mode);

// A plan with a new request id; the ids are sorted and made unique. `mode` is "selective" or
// "full_dependency"; "full" is taken as "full_dependency".
RetestPlan make_retest_plan(const Uuid& session_id, std::uint64_t revision, const PublishedScenarioSnapshot& scenario,
                            std::vector<std::string> selected_case_instance_ids, SessionRoundMode mode);

// --- rounds --------------------------------------------------------------------------------

// Puts the execution into the round that holds it and derives the round's device and end, the
// session's effective results, coverage, status, conclusion and updated_at. Returns the session,
// or none (the session untouched) when no round holds the execution.
std::optional<TestSessionSnapshot> apply_execution_to_session(TestSessionSnapshot& session,
                                                              const ExecutionSnapshot& execution);

// The text of device_context["device_serial"], none when missing or not a string.
std::optional<std::string> device_serial_of_execution(const ExecutionSnapshot& execution);

}  // namespace vessamond::model
