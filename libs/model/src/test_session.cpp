/*
 * Converts test sessions to and from JSON, reduces them to a stored form, rebuilds the public
 * snapshot, and works out coverage, status, conclusion and retest plans. In the stored form a
 * completed round refers to its execution by id, and an effective result keeps just its case and
 * round ids. To rebuild a snapshot the caller supplies rounds that already hold their executions,
 * and the results are looked up in them again. When an execution moves on,
 * apply_execution_to_session puts it into its round first and then derives results, coverage,
 * status and conclusion, because the later steps read the earlier ones.
 */
#include "vessamond/model/test_session.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "vessamond/base/sha256.hpp"
#include "vessamond/json/descriptor.hpp"
#include "vessamond/model/case_graph.hpp"

namespace vessamond::model {

// The names come from the table that parse_test_session_status searches, so JSON and plain text
// use the same words.
auto json_descriptor(json::tag<TestSessionStatus>) {
  return json::unit_enum<TestSessionStatus>(kTestSessionStatusNames);
}
auto json_descriptor(json::tag<SessionRoundKind>) { return json::unit_enum<SessionRoundKind>(kSessionRoundKindNames); }
auto json_descriptor(json::tag<SessionRoundMode>) { return json::unit_enum<SessionRoundMode>(kSessionRoundModeNames); }

constexpr auto json_descriptor(json::tag<SessionCoverage>) {
  using R = SessionCoverage;
  return json::record<R>("SessionCoverage", json::required("total", &R::total),
                         json::required("completed", &R::completed), json::required("incomplete", &R::incomplete),
                         json::required("not_reached", &R::not_reached),
                         json::required("not_applicable", &R::not_applicable));
}

constexpr auto json_descriptor(json::tag<SessionEvent>) {
  using R = SessionEvent;
  // operator is a C++ keyword, so the member is called operator_name while the key keeps the short
  // word; rounds and sessions below do the same.
  return json::record<R>("SessionEvent", json::required("sequence", &R::sequence),
                         json::required("event_type", &R::event_type), json::optional("round_id", &R::round_id),
                         json::optional("operator", &R::operator_name), json::required("details", &R::details),
                         json::required("created_at", &R::created_at));
}

// The keys a round's snapshot and its stored form share.
template <class Round>
constexpr auto round_fields() {
  // json_write for StoredSessionRound repeats these keys by hand, so a key added or renamed here
  // has to be changed there as well.
  return json::fields(json::required("id", &Round::id), json::required("ordinal", &Round::ordinal),
                      json::required("kind", &Round::kind), json::required("mode", &Round::mode),
                      json::required("selected_case_instance_ids", &Round::selected_case_instance_ids),
                      json::optional("operator", &Round::operator_name),
                      json::optional("device_serial", &Round::device_serial));
}

// Write-only.
constexpr auto json_descriptor(json::tag<TestSessionRoundSnapshot>) {
  using R = TestSessionRoundSnapshot;
  return json::record<R>("TestSessionRoundSnapshot", round_fields<R>(), json::required("execution", &R::execution),
                         json::optional("completed_at", &R::completed_at));
}

constexpr auto json_descriptor(json::tag<StoredSessionRound>) {
  using R = StoredSessionRound;
  return json::record<R>("StoredSessionRound", round_fields<R>(), json::required("execution_id", &R::execution_id),
                         json::optional("fallback_execution_state", &R::fallback_execution_state),
                         json::optional("fallback_cases", &R::fallback_cases),
                         json::optional("completed_at", &R::completed_at));
}

constexpr auto json_descriptor(json::tag<EffectiveCaseResult>) {
  using R = EffectiveCaseResult;
  return json::record<R>("EffectiveCaseResult", json::required("case_instance_id", &R::case_instance_id),
                         json::required("round_id", &R::round_id), json::required("record", &R::record));
}

constexpr auto json_descriptor(json::tag<StoredEffectiveResult>) {
  using R = StoredEffectiveResult;
  return json::record<R>("StoredEffectiveResult", json::required("case_instance_id", &R::case_instance_id),
                         json::required("round_id", &R::round_id));
}

// The keys a session's public and stored forms share, after what only the public one has.
template <class Session>
constexpr auto session_fields() {
  // rounds and effective_results have different element types in the two forms: the same key leads
  // to whole executions and records in the public form, but to ids in the stored one.
  return json::fields(
      json::optional("operator", &Session::operator_name),
      json::optional("default_device_serial", &Session::default_device_serial),
      json::required("rounds", &Session::rounds), json::required("effective_results", &Session::effective_results),
      json::optional("conclusion", &Session::conclusion), json::required("coverage", &Session::coverage),
      json::required("revision", &Session::revision), json::optional("archived_at", &Session::archived_at),
      json::required("created_at", &Session::created_at), json::required("updated_at", &Session::updated_at));
}

// Write-only.
constexpr auto json_descriptor(json::tag<TestSessionSnapshot>) {
  using R = TestSessionSnapshot;
  return json::record<R>(
      "TestSessionSnapshot", json::required("schema_version", &R::schema_version), json::required("id", &R::id),
      json::required("status", &R::status), json::required("scenario", &R::scenario),
      json::required("scenario_inputs", &R::scenario_inputs), json::optional("project_baseline", &R::project_baseline),
      json::optional("feature_context", &R::feature_context),
      json::required("compatibility_audit", &R::compatibility_audit), session_fields<R>());
}

constexpr auto json_descriptor(json::tag<StoredTestSession>) {
  using R = StoredTestSession;
  // Status, scenario and the other public keys are not stored. assemble_test_session_snapshot
  // takes the status from its row_status argument and the scenario with its context from the first
  // round.
  return json::record<R>("StoredTestSession", json::required("id", &R::id), session_fields<R>());
}

// Write-only.
constexpr auto json_descriptor(json::tag<RetestPlan>) {
  using R = RetestPlan;
  return json::record<R>(
      "RetestPlan", json::required("request_id", &R::request_id), json::required("session_id", &R::session_id),
      json::required("session_revision", &R::session_revision),
      json::required("selected_case_instance_ids", &R::selected_case_instance_ids), json::required("mode", &R::mode),
      json::required("requires_full_scenario", &R::requires_full_scenario),
      json::required("explanation", &R::explanation), json::required("plan_hash", &R::plan_hash));
}

// StoredSessionRound is not in this list because it has its own json_read and json_write below and
// is instantiated after them.
VESSAMOND_JSON_DEFINE(TestSessionStatus);
VESSAMOND_JSON_DEFINE(SessionRoundKind);
VESSAMOND_JSON_DEFINE(SessionRoundMode);
VESSAMOND_JSON_DEFINE(SessionCoverage);
VESSAMOND_JSON_DEFINE(SessionEvent);
VESSAMOND_JSON_DEFINE(TestSessionRoundSnapshot);
VESSAMOND_JSON_DEFINE(EffectiveCaseResult);
VESSAMOND_JSON_DEFINE(StoredEffectiveResult);
VESSAMOND_JSON_DEFINE(TestSessionSnapshot);
VESSAMOND_JSON_DEFINE(StoredTestSession);
VESSAMOND_JSON_DEFINE(RetestPlan);

// The stored round is read from its descriptor; its writer drops the two fallback keys when
// they are absent instead of writing null.
template <class VjS>
json::Result<StoredSessionRound> json_read(json::tag<StoredSessionRound>, VjS& s) {
  // Built on the first call and reused by later ones.
  static const auto d = json_descriptor(json::tag<StoredSessionRound>{});
  return json::read_described(s, d);
}

template <class VjK>
void json_write(VjK& k, const StoredSessionRound& r) {
  using json::Codec;
  k.begin_object();
  k.field_key("id");
  Codec<Uuid>::write(k, r.id);
  k.field_key("ordinal");
  Codec<std::uint32_t>::write(k, r.ordinal);
  k.field_key("kind");
  Codec<SessionRoundKind>::write(k, r.kind);
  k.field_key("mode");
  Codec<SessionRoundMode>::write(k, r.mode);
  k.field_key("selected_case_instance_ids");
  Codec<std::vector<std::string>>::write(k, r.selected_case_instance_ids);
  k.field_key("operator");
  Codec<std::optional<std::string>>::write(k, r.operator_name);
  k.field_key("device_serial");
  Codec<std::optional<std::string>>::write(k, r.device_serial);
  k.field_key("execution_id");
  Codec<Uuid>::write(k, r.execution_id);
  // stored_round_from_snapshot sets both fallback members or neither, but each is tested by itself
  // here, so a round holding just one of them is still written.
  if (r.fallback_execution_state) {
    k.field_key("fallback_execution_state");
    Codec<ExecutionStateRecord>::write(k, *r.fallback_execution_state);
  }
  if (r.fallback_cases) {
    k.field_key("fallback_cases");
    Codec<std::vector<CaseExecutionRecord>>::write(k, *r.fallback_cases);
  }
  // Unlike the fallback keys, this one is written for an open round too, as are operator and
  // device_serial when they have no value.
  k.field_key("completed_at");
  Codec<std::optional<std::string>>::write(k, r.completed_at);
  k.end_object();
}

VESSAMOND_JSON_INSTANTIATE(StoredSessionRound);

// --- status ---------------------------------------------------------------------------------

std::expected<TestSessionStatus, std::string> parse_test_session_status(std::string_view text) {
  // The comparison is exact, letter case included, and text that matches no name is quoted in the
  // error.
  auto it = std::find(kTestSessionStatusNames.begin(), kTestSessionStatusNames.end(), text);
  if (it == kTestSessionStatusNames.end()) return std::unexpected("unknown test session status: " + std::string(text));
  // The position in the table becomes the enum value, so the table must list the names in the
  // order of the enumerators, counted from 0.
  return static_cast<TestSessionStatus>(it - kTestSessionStatusNames.begin());
}

// Looks at the execution alone. session_status_of decides beforehand whether the results are
// enough for an ended execution to be mapped here at all.
TestSessionStatus session_status_for_execution_status(ExecutionStatus status) {
  switch (status) {
    case ExecutionStatus::Preparing:
    case ExecutionStatus::Running:
    case ExecutionStatus::CleaningUp:
      return TestSessionStatus::Running;
    case ExecutionStatus::PauseRequested:
      return TestSessionStatus::PauseRequested;
    case ExecutionStatus::Paused:
      return TestSessionStatus::Paused;
    case ExecutionStatus::WaitingManual:
      return TestSessionStatus::WaitingManual;
    case ExecutionStatus::PausedDisconnected:
      return TestSessionStatus::RecoveryRequired;
    // An execution that ended in an error also maps to Completed; session_status_of turns that
    // into ClosedIncomplete when the results do not cover the session.
    case ExecutionStatus::Completed:
    case ExecutionStatus::Error:
      return TestSessionStatus::Completed;
    case ExecutionStatus::Cancelled:
      return TestSessionStatus::ClosedIncomplete;
  }
  // The switch has no default, so a compiler can warn when an enumerator is added without a
  // mapping. A value that matches no case ends up here and counts as running.
  return TestSessionStatus::Running;
}

// --- stored forms ---------------------------------------------------------------------------

StoredSessionRound stored_round_from_snapshot(const TestSessionRoundSnapshot& round, const ExecutionResultView& view) {
  // With an empty view the execution is taken as it is. Otherwise the id and the fallback parts
  // below come from what the view returns. pub is an object of its own, so moving its cases out
  // leaves the round untouched.
  ExecutionSnapshot pub = view ? view(round.execution) : round.execution;
  StoredSessionRound out;
  out.id = round.id;
  out.ordinal = round.ordinal;
  out.kind = round.kind;
  out.mode = round.mode;
  out.selected_case_instance_ids = round.selected_case_instance_ids;
  out.operator_name = round.operator_name;
  out.device_serial = round.device_serial;
  out.execution_id = pub.id;
  // Only an open round carries the fallback parts, and it gets both at once, because
  // round_uses_fallback accepts them only together and only without completed_at.
  if (!round.completed_at) {
    // Must come before the cases are moved out of pub, so that the state is built from the
    // complete snapshot.
    out.fallback_execution_state = execution_state_from_snapshot(pub);
    out.fallback_cases = std::move(pub.cases);
  }
  out.completed_at = round.completed_at;
  return out;
}

namespace {

// A string, list or object becomes undefined, other kinds stay, and an absent value stays absent,
// so a reader can still tell that there was a value. For example, a number 20 is kept, while a
// text of any length is replaced.
void reduce_value(std::optional<RuntimeValue>& v) {
  if (!v) return;
  switch (v->kind()) {
    case RuntimeValue::Kind::String:
    case RuntimeValue::Kind::List:
    case RuntimeValue::Kind::Object:
      *v = RuntimeValue::undefined();
      break;
    default:
      break;
  }
}

}  // namespace

// Works on its own copy, so the public snapshot keeps the full values. Members other than actual
// and expected pass through unchanged.
ConclusionRecord reduce_session_conclusion(ConclusionRecord conclusion) {
  reduce_value(conclusion.actual);
  reduce_value(conclusion.expected);
  return conclusion;
}

StoredTestSession stored_test_session_from_snapshot(const TestSessionSnapshot& s, const ExecutionResultView& view) {
  StoredTestSession out;
  out.id = s.id;
  out.operator_name = s.operator_name;
  out.default_device_serial = s.default_device_serial;
  out.rounds.reserve(s.rounds.size());
  for (const auto& r : s.rounds) out.rounds.push_back(stored_round_from_snapshot(r, view));
  // The case record itself is dropped. collect_effective_results finds it again by the map key, so
  // the key has to equal the instance id of the case.
  for (const auto& [key, e] : s.effective_results) {
    out.effective_results.emplace(key, StoredEffectiveResult{e.case_instance_id, e.round_id});
  }
  if (s.conclusion) out.conclusion = reduce_session_conclusion(*s.conclusion);
  out.coverage = s.coverage;
  out.revision = s.revision;
  out.archived_at = s.archived_at;
  out.created_at = s.created_at;
  out.updated_at = s.updated_at;
  return out;
}

// Joins the stored id pairs with the records held by the rounds. An entry whose round or case
// record is not found is left out without an error, so the result can be smaller than the stored
// map.
EffectiveResultMap collect_effective_results(StoredEffectiveResultMap stored,
                                             const std::vector<TestSessionRoundSnapshot>& rounds) {
  EffectiveResultMap out;
  for (auto& [key, pair] : stored) {
    auto round = std::find_if(rounds.begin(), rounds.end(), [&](const auto& r) { return r.id == pair.round_id; });
    if (round == rounds.end()) continue;
    const auto& cases = round->execution.cases;
    // The map key is compared here, not the stored case_instance_id, and the first matching record
    // is taken.
    auto rec = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.instance_id == key; });
    if (rec == cases.end()) continue;
    // The record is copied, so the result does not depend on rounds afterwards; the caller moves
    // them away right after this call.
    out.emplace(key, EffectiveCaseResult{key, pair.round_id, *rec});
  }
  return out;
}

// The reverse of stored_round_from_snapshot. The execution passed in has to be the one that
// round.execution_id refers to, since neither that id nor the fallback parts are read here.
TestSessionRoundSnapshot round_snapshot_from_stored(const StoredSessionRound& round, ExecutionSnapshot execution) {
  TestSessionRoundSnapshot out;
  out.id = round.id;
  out.ordinal = round.ordinal;
  out.kind = round.kind;
  out.mode = round.mode;
  out.selected_case_instance_ids = round.selected_case_instance_ids;
  out.operator_name = round.operator_name;
  out.device_serial = round.device_serial;
  out.execution = std::move(execution);
  out.completed_at = round.completed_at;
  return out;
}

// Tells whether the state saved with the round is to be used. For example, a round stored while
// its execution was running, whose execution is now stored as finished, gives true if both
// fallback parts are there. A completed round gives false, as does an execution whose status is
// not final.
bool round_uses_fallback(const StoredSessionRound& round, ExecutionStatus stored_execution_status) {
  return !round.completed_at && is_final_execution_status(stored_execution_status) && round.fallback_execution_state &&
         round.fallback_cases;
}

TestSessionSnapshot assemble_test_session_snapshot(StoredTestSession stored, TestSessionStatus row_status,
                                                   std::string row_updated_at,
                                                   std::vector<TestSessionRoundSnapshot> rounds) {
  TestSessionSnapshot s;
  s.schema_version = kTestSessionSchemaVersion;
  s.id = stored.id;
  s.status = row_status;
  // The first round stands for the whole session: later rounds are not consulted for the scenario,
  // its inputs or its context. first refers into rounds, so these members are copied and rounds
  // must stay intact up to the lookup of the results.
  if (!rounds.empty()) {
    const ExecutionSnapshot& first = rounds.front().execution;
    s.scenario = first.scenario;
    s.scenario_inputs = first.scenario_inputs;
    s.project_baseline = first.project_baseline;
    s.feature_context = first.feature_context;
    s.compatibility_audit = first.compatibility_audit;
  } else {
    // The placeholder's id follows from the session id, so that retest plan hashes over it
    // stay stable between loads.
    s.scenario = placeholder_scenario_snapshot(stored.id, row_updated_at);
    // Without an execution there is no audit to copy, so the status says that none applies.
    s.compatibility_audit.status = CompatibilityEvaluationStatus::NotApplicable;
  }
  s.operator_name = std::move(stored.operator_name);
  s.default_device_serial = std::move(stored.default_device_serial);
  // Needs the executions inside rounds, so it must run before rounds is moved into the snapshot on
  // the next line.
  s.effective_results = collect_effective_results(std::move(stored.effective_results), rounds);
  s.rounds = std::move(rounds);
  s.conclusion = std::move(stored.conclusion);
  // Taken as stored; it is not counted again from the results collected above.
  s.coverage = stored.coverage;
  s.revision = stored.revision;
  s.archived_at = std::move(stored.archived_at);
  s.created_at = std::move(stored.created_at);
  // The row's time replaces the one in the stored form. It is moved only here because the
  // placeholder scenario above still reads it.
  s.updated_at = std::move(row_updated_at);
  return s;
}

// Gives an array of exactly two elements, the session and then the list of its events. A reader
// can tell them apart only by position, so the order must stay.
std::string session_result_json(const TestSessionSnapshot& session, const std::vector<SessionEvent>& events) {
  std::string out;
  json::PrettySink k(out);
  k.begin_array();
  json::Codec<TestSessionSnapshot>::write(k, session);
  json::Codec<std::vector<SessionEvent>>::write(k, events);
  k.end_array();
  return out;
}

// --- coverage -------------------------------------------------------------------------------

std::set<std::string, std::less<>> collect_unreached_case_instances(
    const std::vector<TestSessionRoundSnapshot>& rounds) {
  // Searches from the newest round backwards for the last non-selective one that completed; its
  // path is the evidence of what was reached. With round 1 full and completed, round 2 full and
  // errored, and round 3 selective, the base is round 1.
  auto base = std::find_if(rounds.rbegin(), rounds.rend(), [](const TestSessionRoundSnapshot& r) {
    return r.mode != SessionRoundMode::Selective && r.execution.status == ExecutionStatus::Completed;
  });
  std::set<std::string, std::less<>> missing;
  // With no such round nothing can be called unreached, and the empty set is returned.
  if (base == rounds.rend()) return missing;
  const ExecutionSnapshot& e = base->execution;
  const auto& path = e.scenario_execution_path;
  // An empty path does not say which nodes ran, so it yields nothing instead of reporting every
  // case call as unreached.
  if (path.empty()) return missing;
  // The path holds node ids, but the result holds instance ids. If a case call node "call" with
  // instance id "call-1" is not on the path, "call-1" is added.
  for (const auto& node : e.scenario.scenario.graph.nodes) {
    const auto* call = node.kind.get_if<ScenarioNodeKind::CaseCall>();
    if (call && std::find(path.begin(), path.end(), node.id) == path.end()) missing.insert(call->instance_id);
  }
  // base() of a reverse iterator points one past the element it stands for, so the loop starts
  // with the round after the base. With the base at index 1 of 4 rounds it visits indexes 2 and 3.
  for (auto it = base.base(); it != rounds.end(); ++it) {
    const auto status = it->execution.status;
    if (it->mode != SessionRoundMode::Selective ||
        (status != ExecutionStatus::Completed && status != ExecutionStatus::Error)) {
      continue;
    }
    // A later selective round takes a case off the list only if it selected the case and also
    // holds a record of it with a conclusion. A selected case without a conclusion stays, and so
    // does a concluded one that was not selected.
    for (const auto& id : it->selected_case_instance_ids) {
      const auto& cases = it->execution.cases;
      bool concluded = std::any_of(cases.begin(), cases.end(), [&](const CaseExecutionRecord& c) {
        return c.instance_id == id && c.conclusion.has_value();
      });
      if (concluded) missing.erase(id);
    }
  }
  return missing;
}

std::uint32_t count_not_reached(const std::vector<TestSessionRoundSnapshot>& rounds) {
  return static_cast<std::uint32_t>(collect_unreached_case_instances(rounds).size());
}

SessionCoverage session_coverage(std::uint32_t case_call_count, const EffectiveResultMap& effective_results,
                                 std::uint32_t not_reached) {
  SessionCoverage c;
  // The numbers are unsigned, so both subtractions are guarded: 2 - 3 would wrap round to a huge
  // value instead of giving 0. With 5 case calls, 1 not reached and 3 results, total is 4,
  // completed 3 and incomplete 1.
  c.total = case_call_count > not_reached ? case_call_count - not_reached : 0;
  c.completed = static_cast<std::uint32_t>(effective_results.size());
  c.incomplete = c.total > c.completed ? c.total - c.completed : 0;
  c.not_reached = not_reached;
  // These cases are already part of completed, so not_applicable must not be added to it when the
  // figures are summed up.
  for (const auto& [key, e] : effective_results) {
    if (e.record.conclusion && e.record.conclusion->status == ConclusionStatus::NotApplicable) ++c.not_applicable;
  }
  return c;
}

// --- retest plans ---------------------------------------------------------------------------

std::string retest_plan_hash(const Uuid& session_id, std::uint64_t revision, const PublishedScenarioSnapshot& scenario,
                             const std::vector<std::string>& selected_case_instance_ids, SessionRoundMode mode) {
  // The hash covers this compact array, so changing the order of its elements, or how one of them
  // is written, changes the hash of the same plan. The case ids are taken in the order given: "a",
  // "b" and "b", "a" hash differently. To match a plan, pass the ids sorted and without
  // duplicates, and the mode the plan holds, as make_retest_plan does.
  std::string text;
  json::CompactSink k(text);
  k.begin_array();
  json::Codec<Uuid>::write(k, session_id);
  k.u64(revision);
  json::Codec<PublishedScenarioSnapshot>::write(k, scenario);
  json::Codec<std::vector<std::string>>::write(k, selected_case_instance_ids);
  json::Codec<SessionRoundMode>::write(k, mode);
  k.end_array();
  return sha256_hex(text);
}

RetestPlan make_retest_plan(const Uuid& session_id, std::uint64_t revision, const PublishedScenarioSnapshot& scenario,
                            std::vector<std::string> selected, SessionRoundMode mode) {
  // unique removes only neighbouring equals, so the sort has to come first. It also makes the hash
  // independent of the order of selection: "b", "a", "b" becomes "a", "b".
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  // A retest that runs everything is a full-dependency round; a plan never says "full".
  if (mode == SessionRoundMode::Full) mode = SessionRoundMode::FullDependency;
  RetestPlan plan;
  // A fresh id for each plan. It is not part of the hash, so two plans made from the same input
  // differ in request_id but share plan_hash.
  plan.request_id = Uuid::new_v4();
  plan.session_id = session_id;
  plan.session_revision = revision;
  plan.mode = mode;
  plan.requires_full_scenario = mode == SessionRoundMode::FullDependency;
  plan.explanation =
      std::string(plan.requires_full_scenario ? kFullDependencyRetestExplanation : kSelectiveRetestExplanation);
  // Must use the adjusted mode and the cleaned list, and must run before the list is moved into
  // the plan.
  plan.plan_hash = retest_plan_hash(session_id, revision, scenario, selected, mode);
  plan.selected_case_instance_ids = std::move(selected);
  return plan;
}

// --- rounds --------------------------------------------------------------------------------

namespace {

// A record alone is not enough: a case that has one but no conclusion yet gives false.
bool has_concluded_record(const ExecutionSnapshot& execution, std::string_view instance_id) {
  return std::any_of(execution.cases.begin(), execution.cases.end(), [&](const CaseExecutionRecord& c) {
    return c.instance_id == instance_id && c.conclusion.has_value();
  });
}

// Counts all case call nodes, reached or not; session_coverage takes the unreached ones off.
std::uint32_t scenario_case_call_count(const PublishedScenarioSnapshot& scenario) {
  const auto& nodes = scenario.scenario.graph.nodes;
  return static_cast<std::uint32_t>(std::count_if(nodes.begin(), nodes.end(), [](const ScenarioNode& n) {
    return n.kind.get_if<ScenarioNodeKind::CaseCall>() != nullptr;
  }));
}

// The status by session_status_for_execution_status, where an ended round counts as completed
// only when its results cover the session: for a selective round also its selection, for an
// errored one also its selection and never in a full_dependency round.
TestSessionStatus session_status_of(ExecutionStatus status, SessionRoundMode mode, bool covered,
                                    bool selection_covered) {
  // Statuses other than Completed and Error keep done at true and get the plain mapping, whatever
  // the coverage. A completed selective round that concluded its own cases still gives
  // ClosedIncomplete while another case of the session lacks a result.
  bool done = true;
  if (status == ExecutionStatus::Completed) {
    done = mode == SessionRoundMode::Selective ? covered && selection_covered : covered;
  } else if (status == ExecutionStatus::Error) {
    done = mode != SessionRoundMode::FullDependency && covered && selection_covered;
  }
  return done ? session_status_for_execution_status(status) : TestSessionStatus::ClosedIncomplete;
}

}  // namespace

// Gives nothing both when the key is missing and when its value is not a string.
std::optional<std::string> device_serial_of_execution(const ExecutionSnapshot& execution) {
  auto found = execution.device_context.find("device_serial");
  if (found == execution.device_context.end()) return std::nullopt;
  const std::string* text = found->second.if_string();
  if (text == nullptr) return std::nullopt;
  return *text;
}

// Updates session in place and also returns a copy of it. If no round holds an execution with this
// id, nothing is returned and session stays unchanged.
std::optional<TestSessionSnapshot> apply_execution_to_session(TestSessionSnapshot& session,
                                                              const ExecutionSnapshot& execution) {
  auto round = std::find_if(session.rounds.begin(), session.rounds.end(),
                            [&](const TestSessionRoundSnapshot& r) { return r.execution.id == execution.id; });
  if (round == session.rounds.end()) return std::nullopt;

  const SessionRoundMode mode = round->mode;
  const std::vector<std::string> selection = round->selected_case_instance_ids;
  round->execution = execution;
  // An execution without a textual serial clears the one the round had before.
  round->device_serial = device_serial_of_execution(execution);
  // all_of gives true for an empty selection, so a round that selected nothing is judged by the
  // session's coverage alone.
  const bool selection_covered = std::all_of(
      selection.begin(), selection.end(), [&](const std::string& id) { return has_concluded_record(execution, id); });

  // Cancelled is not among these: such a round gets no completed_at and its records are not
  // merged, although the session status becomes ClosedIncomplete.
  const bool ended = execution.status == ExecutionStatus::Completed || execution.status == ExecutionStatus::Error;
  if (ended) {
    round->completed_at = execution.updated_at;
    // An errored full_dependency round leaves the effective results as they are.
    if (!(mode == SessionRoundMode::FullDependency && execution.status == ExecutionStatus::Error)) {
      // A completed run of the whole scenario starts the results afresh, so a case it did not
      // conclude loses its earlier result. A full round that errored skips this step: its
      // concluded cases replace theirs, and the rest stay.
      if (mode != SessionRoundMode::Selective && execution.status == ExecutionStatus::Completed) {
        session.effective_results.clear();
      }
      for (const auto& record : execution.cases) {
        // A case without a conclusion must not displace a result that is already there.
        if (!record.conclusion) continue;
        // Records outside the selection of a selective round do not replace the results of earlier
        // rounds.
        if (mode == SessionRoundMode::Selective &&
            std::find(selection.begin(), selection.end(), record.instance_id) == selection.end()) {
          continue;
        }
        session.effective_results.insert_or_assign(record.instance_id,
                                                   EffectiveCaseResult{record.instance_id, round->id, record});
      }
    }
  }

  // The earlier count is kept until the round ends. The recount goes over all rounds and relies on
  // the new execution having been put into its round above.
  const std::uint32_t unreached =
      ended ? static_cast<std::uint32_t>(collect_unreached_case_instances(session.rounds).size())
            : session.coverage.not_reached;
  session.coverage = session_coverage(scenario_case_call_count(session.scenario), session.effective_results, unreached);
  // Also true when total is 0, for example for a scenario without case calls.
  const bool covered = session.coverage.completed >= session.coverage.total;
  session.status = session_status_of(execution.status, mode, covered, selection_covered);

  // Picks the conclusion with the highest rank. Because of >=, a tie goes to the one met last in
  // the map: ranks 1, 3, 3 select the third.
  std::optional<ConclusionRecord> worst;
  for (const auto& [key, result] : session.effective_results) {
    const auto& conclusion = result.record.conclusion;
    if (!conclusion) continue;
    if (!worst || conclusion_status_rank(conclusion->status) >= conclusion_status_rank(worst->status))
      worst = *conclusion;
  }
  if (worst) {
    session.conclusion = std::move(worst);
  } else {
    // No result has a conclusion, so the execution's own one is used, but only if the session is
    // covered, as with a scenario without case calls. Otherwise any earlier session conclusion is
    // cleared.
    session.conclusion = covered ? execution.conclusion : std::nullopt;
  }
  session.updated_at = execution.updated_at;
  return session;
}

}  // namespace vessamond::model
