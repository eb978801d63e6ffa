/*
 * Checks how a test session moves between its in-memory snapshot and the smaller stored record,
 * and how status, coverage, effective results and retest plans are derived from its rounds. Two
 * builders supply a sample round and a sample session, and tests then change just the fields they
 * are about. A snapshot is reduced to the stored form, written as JSON, read back and assembled
 * again, with executions, status and update time handed in from outside the record. The reading
 * tests are tables pairing an input with its rewritten text or its exact error, so key order and
 * message wording are part of what is held fixed.
 */
#include "vessamond/model/test_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_paths.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"

namespace vessamond::model {
namespace {

using testing::expect_rows;
using testing::kAll;
using testing::kText;
using testing::sample_case;
using testing::sample_execution;
using testing::top_level_keys;
using testing::uuid;

// Has to differ from kExecId, which sample_round uses as the round id, because
// CollectEffectiveResults tells its two rounds apart by id. The reading tests reuse it wherever a
// row needs a well-formed UUID.
const std::string kRound2 = "88888888-8888-4888-8888-888888888888";

using testing::with_key;

// Open and completed sample rounds differ in completed_at alone; id, ordinal and execution are the
// same. A test that needs two distinguishable rounds must therefore overwrite the id itself.
TestSessionRoundSnapshot sample_round(bool completed) {
  TestSessionRoundSnapshot r;
  r.id = uuid(testing::kExecId);
  r.ordinal = 1;
  r.kind = SessionRoundKind::Initial;
  r.mode = SessionRoundMode::Full;
  r.selected_case_instance_ids = {"case-a", "case-b"};
  r.device_serial = "SER1";
  r.execution = sample_execution();
  if (completed) r.completed_at = "2026-01-01T01:00:00+00:00";
  return r;
}

// The parts agree with each other on purpose: the scenario and the effective result are copied out
// of the one round, so AssembleFromStoredForm can rebuild both from that round and compare for
// equality.
TestSessionSnapshot sample_session() {
  TestSessionSnapshot s;
  s.id = uuid(testing::kExecId);
  s.status = TestSessionStatus::WaitingManual;
  s.rounds = {sample_round(false)};
  // The round has to be in place first, since the scenario and the effective result below are read
  // from rounds[0].
  s.scenario = s.rounds[0].execution.scenario;
  s.operator_name = "张三";
  s.effective_results.emplace("case-a", EffectiveCaseResult{"case-a", s.rounds[0].id, s.rounds[0].execution.cases[0]});
  s.conclusion = testing::sample_conclusion(ConclusionStatus::Fail);
  // Order is total, completed, incomplete, not reached, not applicable: two cases, one with a
  // result and one still without. The literal is written by hand, not computed by
  // session_coverage.
  s.coverage = {2, 1, 1, 0, 0};
  s.revision = 3;
  s.created_at = "c";
  s.updated_at = "u";
  return s;
}

TEST(TestSessionStatus, ParseColumnText) {
  // Ties the enum to the name table by position: the name at index i must parse to the enumerator
  // with value i. Reordering one without the other fails here. The JSON text of a status is the
  // same name in quotes.
  for (std::size_t i = 0; i < kTestSessionStatusNames.size(); ++i) {
    auto s = parse_test_session_status(kTestSessionStatusNames[i]);
    ASSERT_TRUE(s);
    EXPECT_EQ(static_cast<std::size_t>(*s), i);
    EXPECT_EQ(json::to_json(*s), "\"" + std::string(kTestSessionStatusNames[i]) + "\"");
  }
  // Matching is exact: a capital, a trailing blank or a dropped underscore is enough to be
  // refused. The error repeats the rejected text unchanged.
  for (const char* bad : {"Running", "running ", "", "recoveryrequired"}) {
    auto s = parse_test_session_status(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error(), std::string("unknown test session status: ") + bad);
  }
}

TEST(TestSessionStatus, FollowsExecutionStatus) {
  using E = ExecutionStatus;
  using S = TestSessionStatus;
  // Ten execution states fold into fewer session states; Preparing and CleaningUp both show as
  // Running. Error maps to Completed because this table knows nothing of results; the coverage
  // check is applied in apply_execution_to_session, tested next.
  const std::pair<E, S> rows[] = {
      {E::Preparing, S::Running},
      {E::Running, S::Running},
      {E::PauseRequested, S::PauseRequested},
      {E::Paused, S::Paused},
      {E::WaitingManual, S::WaitingManual},
      {E::CleaningUp, S::Running},
      {E::PausedDisconnected, S::RecoveryRequired},
      {E::Completed, S::Completed},
      {E::Cancelled, S::ClosedIncomplete},
      {E::Error, S::Completed},
  };
  for (auto [e, s] : rows) EXPECT_EQ(session_status_for_execution_status(e), s) << execution_status_name(e);
}

// A round's end: completed only when its results cover the session (and, for an errored or
// selective round, its selection), never for an errored full_dependency round; the statuses
// of a round that goes on follow the table whatever the coverage.
TEST(TestSessionStatus, AnEndedRoundIsCompletedOnlyWhenCovered) {
  using E = ExecutionStatus;
  using M = SessionRoundMode;
  using S = TestSessionStatus;
  // One scenario with two case calls is replayed per row; `concluded` names the instances that get
  // a result record before the execution is applied.
  struct Row {
    M mode;
    E status;
    std::vector<std::string> concluded;
    S expected;
  };
  const std::vector<std::string> both = {"i1", "i2"};
  // Compare the pairs: a Full round in Error is Completed with results for i1 and i2 but
  // ClosedIncomplete with none, while FullDependency in Error stays ClosedIncomplete even with
  // both. Cancelled closes incomplete whatever the results. The last two rows have no results and
  // still follow the plain status table, as the round has not ended.
  const Row rows[] = {
      {M::Full, E::Completed, both, S::Completed},
      {M::Full, E::Completed, {"i1"}, S::ClosedIncomplete},
      {M::Full, E::Error, both, S::Completed},
      {M::Full, E::Error, {}, S::ClosedIncomplete},
      {M::Full, E::Cancelled, both, S::ClosedIncomplete},
      {M::FullDependency, E::Completed, both, S::Completed},
      {M::FullDependency, E::Error, both, S::ClosedIncomplete},
      {M::Selective, E::Error, {"i1"}, S::ClosedIncomplete},
      {M::Full, E::CleaningUp, {}, S::Running},
      {M::Full, E::PausedDisconnected, {}, S::RecoveryRequired},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(execution_status_name(row.status)) + " " + std::string(session_round_mode_name(row.mode)));
    TestSessionSnapshot session;
    session.rounds = {sample_round(false)};
    session.rounds[0].mode = row.mode;
    session.rounds[0].selected_case_instance_ids = both;
    // A reference into the session's own round, so the edits below change the session directly.
    ExecutionSnapshot& execution = session.rounds[0].execution;
    auto& nodes = execution.scenario.scenario.graph.nodes;
    for (const char* id : {"i1", "i2"}) {
      ScenarioNode node;
      // Gives node ids ni1 and ni2, the same ids the execution path below lists. Node id and case
      // instance id are separate names: the path holds the former, results carry the latter.
      node.id = std::string("n") + id;
      ScenarioNodeKind::CaseCall call;
      call.instance_id = id;
      node.kind = call;
      nodes.push_back(std::move(node));
    }
    // Both calls count as reached, so with only i1 concluded, i2 is a case that ran without a
    // result rather than one the path skipped.
    execution.scenario_execution_path = {"ni1", "ni2"};
    execution.status = row.status;
    // Drops the fixture's own records so that only the row's `concluded` list supplies results.
    execution.cases.clear();
    for (const auto& id : row.concluded) execution.cases.push_back(sample_case(id));
    // Copied after the nodes were added; taken earlier, the session's scenario would lack the two
    // case calls that its results must cover.
    session.scenario = execution.scenario;
    // `execution` refers into the session that the call is about to change, so a separate copy is
    // passed to keep input and target from being the same object.
    const ExecutionSnapshot applied = execution;
    ASSERT_TRUE(apply_execution_to_session(session, applied));
    EXPECT_EQ(session.status, row.expected);
  }
}

TEST(SessionRound, KindAndModeTexts) {
  // A mode has two spellings: full_dependency in JSON and fulldependency in the column. They are
  // not interchangeable, as the JSON reader refuses the column form further down.
  EXPECT_EQ(json::to_json(SessionRoundMode::FullDependency), R"("full_dependency")");
  EXPECT_EQ(session_round_mode_column_text(SessionRoundMode::FullDependency), "fulldependency");
  EXPECT_EQ(session_round_mode_column_text(SessionRoundMode::Selective), "selective");
  EXPECT_EQ(session_round_kind_column_text(SessionRoundKind::Retest), "retest");
  // A variant may also arrive as a map with one key and a null value; it is written back as the
  // plain string. Case matters, so `Retest` is unknown.
  expect_rows<SessionRoundKind>({
      {R"("retest")", kAll, R"("retest")"},
      {R"({"initial":null})", kAll, R"("initial")"},
      {R"("Retest")", kAll, "error: unknown variant `Retest`, expected `initial` or `retest`"},
  });
  expect_rows<SessionRoundMode>({
      {R"("full_dependency")", kAll, R"("full_dependency")"},
      {R"("fulldependency")", kAll,
       "error: unknown variant `fulldependency`, expected one of `full`, `selective`, `full_dependency`"},
  });
}

TEST(SessionRound, StoredFormKeepsFallbackOnlyWhileOpen) {
  // The callback turns a round's execution into its public view before anything is stored.
  // Returning it unchanged keeps the view out of tests that are not about it.
  const auto identity = [](const ExecutionSnapshot& e) { return e; };
  // With completed_at set, both fallback members stay empty and their keys are left out of the
  // text altogether. An unset operator is different: its key is still written, as null.
  StoredSessionRound done = stored_round_from_snapshot(sample_round(true), identity);
  EXPECT_FALSE(done.fallback_execution_state);
  EXPECT_FALSE(done.fallback_cases);
  const std::string done_text = json::to_json(done);
  EXPECT_EQ(top_level_keys(done_text),
            (std::vector<std::string>{"id", "ordinal", "kind", "mode", "selected_case_instance_ids", "operator",
                                      "device_serial", "execution_id", "completed_at"}));
  EXPECT_NE(done_text.find(R"("operator":null)"), std::string::npos);

  TestSessionRoundSnapshot open = sample_round(false);
  open.execution.status = ExecutionStatus::Cancelled;  // status plays no part
  // An empty case list must still be written as [] and not be dropped, because round_uses_fallback
  // needs both fallback members to be present.
  open.execution.cases.clear();
  StoredSessionRound stored = stored_round_from_snapshot(open, identity);
  const std::string open_text = json::to_json(stored);
  // The nine keys of the completed form plus the two fallback keys.
  EXPECT_EQ(top_level_keys(open_text).size(), 11u);
  EXPECT_NE(open_text.find(R"("fallback_cases":[],"completed_at":null})"), std::string::npos);
  ASSERT_TRUE(stored.fallback_execution_state);
  EXPECT_EQ(*stored.fallback_execution_state, execution_state_from_snapshot(open.execution));

  // The fallback and the execution id come from the public view.
  const auto view = [](const ExecutionSnapshot& e) {
    // The view adds one case and changes the sequence. The open round's own case list was cleared
    // above, so a stored count of 1 and a sequence of 1234 can only have come from the view.
    ExecutionSnapshot pub = e;
    pub.cases.push_back(sample_case("from-view"));
    pub.sequence = 1234;
    return pub;
  };
  StoredSessionRound viewed = stored_round_from_snapshot(open, view);
  EXPECT_EQ(viewed.fallback_cases->size(), 1u);
  EXPECT_EQ(viewed.fallback_execution_state->sequence, 1234u);
  EXPECT_EQ(viewed.execution_id, open.execution.id);

  // Both forms read back.
  EXPECT_EQ(*json::from_json_text<StoredSessionRound>(open_text), stored);
  EXPECT_EQ(*json::from_json_text<StoredSessionRound>(done_text), done);
}

TEST(SessionRound, StoredReading) {
  // Leaves out operator, device_serial and completed_at, which may be absent. Reading fills them
  // with null, and `out` shows them written.
  const std::string base = R"({"id":")" + kRound2 +
                           R"(","ordinal":2,"kind":"retest","mode":"selective",)"
                           R"("selected_case_instance_ids":["a"],"execution_id":")" +
                           kRound2 + R"("})";
  const std::string out = R"({"id":")" + kRound2 +
                          R"(","ordinal":2,"kind":"retest","mode":"selective",)"
                          R"("selected_case_instance_ids":["a"],"operator":null,"device_serial":null,)"
                          R"("execution_id":")" +
                          kRound2 + R"(","completed_at":null})";
  // A null fallback key reads like an absent one, and unknown keys are skipped whatever they
  // contain. 4294967296 is one more than the largest u32, so it fails just as -1 does. The array
  // form is positional and needs all 11 elements, including the nulls for unset members; with 10
  // it is refused.
  std::vector<testing::ReadRow> rows = {
      {base, kAll, out},
      {with_key(base, "fallback_execution_state", "null"), kAll, out},
      {with_key(with_key(base, "fallback_cases", "null"), "whatever", R"({"deep":[1,2]})"), kAll, out},
      {with_key(base, "ordinal", "-1"), kText, "error: invalid value: integer `-1`, expected u32"},
      {with_key(base, "ordinal", "4294967296"), kText, "error: invalid value: integer `4294967296`, expected u32"},
      {with_key(base, "execution_id", R"("x")"), kText,
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {with_key(base, "kind", R"("Retest")"), kText, "error: unknown variant `Retest`, expected `initial` or `retest`"},
      {R"([")" + kRound2 + R"(",2,"retest","selective",[],null,null,")" + kRound2 + R"(",null,null])", kText,
       "error: invalid length 10, expected struct StoredSessionRound with 11 elements"},
      {R"([")" + kRound2 + R"(",2,"retest","selective",["a"],null,null,")" + kRound2 + R"(",null,null,null])", kAll,
       out},
  };
  // Takes one required key out of `base` at a time. The optional members are not listed, because
  // their absence is no error.
  for (const char* key : {"id", "ordinal", "kind", "mode", "selected_case_instance_ids", "execution_id"}) {
    rows.push_back({with_key(base, key, ""), kAll, std::string("error: missing field `") + key + "`"});
  }
  expect_rows<StoredSessionRound>(rows);
}

TEST(StoredTestSession, FromSnapshot) {
  TestSessionSnapshot s = sample_session();
  // A string in `actual` and a number in `expected` show both outcomes of the reduction at once:
  // the string becomes undefined, the number is stored as it is.
  s.conclusion->actual = RuntimeValue::string("FAIL");
  s.conclusion->expected = *RuntimeValue::number(1);
  const auto identity = [](const ExecutionSnapshot& e) { return e; };
  StoredTestSession stored = stored_test_session_from_snapshot(s, identity);
  EXPECT_EQ(stored.conclusion->actual, RuntimeValue::undefined());
  EXPECT_EQ(stored.conclusion->expected, *RuntimeValue::number(1));
  EXPECT_EQ(s.conclusion->actual, RuntimeValue::string("FAIL"));  // the snapshot is left alone
  // Only the case id and the round id are stored. The case record itself is left out and is looked
  // up again in the round's execution by collect_effective_results.
  EXPECT_EQ(stored.effective_results.at("case-a"), (StoredEffectiveResult{"case-a", s.rounds[0].id}));
  ASSERT_EQ(stored.rounds.size(), 1u);
  EXPECT_TRUE(stored.rounds[0].fallback_cases);

  const std::string text = serialize_stored_test_session(stored);
  // Status, scenario, inputs, baseline, feature context and audit are absent from the record.
  // assemble_test_session_snapshot takes the status as an argument and the scenario from a round.
  EXPECT_EQ(top_level_keys(text), (std::vector<std::string>{"id", "operator", "default_device_serial", "rounds",
                                                            "effective_results", "conclusion", "coverage", "revision",
                                                            "archived_at", "created_at", "updated_at"}));
  EXPECT_NE(text.find(R"("effective_results":{"case-a":{"case_instance_id":"case-a","round_id":")"), std::string::npos);
  auto back = read_stored_test_session(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, stored);
}

// The store writes the stored session member by member with the named writers; the text must
// be the record's own compact text.
TEST(StoredTestSession, MemberByMemberWritersGiveTheRecordText) {
  const auto identity = [](const ExecutionSnapshot& e) { return e; };
  TestSessionSnapshot snapshot = sample_session();
  // A second, completed round makes the comparison cover both round forms, one with fallback keys
  // and one without.
  snapshot.rounds.push_back(sample_round(true));
  const StoredTestSession s = stored_test_session_from_snapshot(snapshot, identity);
  std::string text;
  // The sink appends to `text` as calls are made, so the order of the calls below is the key order
  // of the result. Swapping two members would still give valid JSON but break the equality with
  // the record's text.
  json::CompactSink k(text);
  k.begin_object();
  k.key("id");
  json::Codec<Uuid>::write(k, s.id);
  k.key("operator");
  json::Codec<std::optional<std::string>>::write(k, s.operator_name);
  k.key("default_device_serial");
  json::Codec<std::optional<std::string>>::write(k, s.default_device_serial);
  k.key("rounds");
  k.begin_array();
  for (const auto& r : s.rounds) serialize_stored_session_round(r, k);
  k.end_array();
  // The three write_*_field helpers emit their key as well as the value, so there is no k.key call
  // in front of them; adding one would write the key twice.
  write_effective_results_field(k, s.effective_results);
  write_conclusion_field(k, s.conclusion);
  write_coverage_field(k, s.coverage);
  k.key("revision");
  k.u64(s.revision);
  k.key("archived_at");
  json::Codec<std::optional<std::string>>::write(k, s.archived_at);
  k.key("created_at");
  k.string(s.created_at);
  k.key("updated_at");
  k.string(s.updated_at);
  k.end_object();
  EXPECT_EQ(text, serialize_stored_test_session(s));
  // rounds[1] is the completed one, so neither fallback key may show up in its text.
  EXPECT_EQ(serialize_stored_session_round(s.rounds[1]).find("fallback"), std::string::npos);
  EXPECT_EQ(serialize_stored_effective_result(s.effective_results.at("case-a")),
            R"({"case_instance_id":"case-a","round_id":")" + std::string(testing::kExecId) + R"("})");
  const SessionEvent e{2, "round_completed", s.rounds[0].id, std::nullopt, {}, "t"};
  EXPECT_EQ(*deserialize_session_event(serialize_session_event(e)), e);
}

TEST(StoredTestSession, ConclusionReduction) {
  // The same input goes into `actual` and `expected`, so a reduction that handled just one of them
  // would fail.
  struct Row {
    std::optional<RuntimeValue> in;
    std::optional<RuntimeValue> out;
  };
  // Strings, lists and objects are replaced by undefined; null, booleans and numbers pass through.
  // An absent value stays absent and is not turned into undefined. Undefined maps to itself, so
  // reducing an already reduced conclusion changes nothing.
  const Row rows[] = {
      {RuntimeValue::string("x"), RuntimeValue::undefined()},
      {RuntimeValue::list({}), RuntimeValue::undefined()},
      {RuntimeValue::object({}), RuntimeValue::undefined()},
      {RuntimeValue::undefined(), RuntimeValue::undefined()},
      {RuntimeValue::null(), RuntimeValue::null()},
      {RuntimeValue::boolean(true), RuntimeValue::boolean(true)},
      {*RuntimeValue::number(2.5), *RuntimeValue::number(2.5)},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    ConclusionRecord c = testing::sample_conclusion();
    c.actual = row.in;
    c.expected = row.in;
    ConclusionRecord r = reduce_session_conclusion(c);
    EXPECT_EQ(r.actual, row.out);
    EXPECT_EQ(r.expected, row.out);
    EXPECT_EQ(r.summary, c.summary);
  }
}

TEST(StoredTestSession, Reading) {
  const std::string base = R"({"id":")" + kRound2 +
                           R"(","rounds":[],"effective_results":{},)"
                           R"("coverage":{"total":0,"completed":0,"incomplete":0,"not_reached":0,"not_applicable":0},)"
                           R"("revision":1,"created_at":"c","updated_at":"u"})";
  const std::string out = R"({"id":")" + kRound2 +
                          R"(","operator":null,"default_device_serial":null,"rounds":[],)"
                          R"("effective_results":{},"conclusion":null,)"
                          R"("coverage":{"total":0,"completed":0,"incomplete":0,"not_reached":0,"not_applicable":0},)"
                          R"("revision":1,"archived_at":null,"created_at":"c","updated_at":"u"})";
  // A `status` key is accepted and then lost, since the record has no such member and unknown keys
  // are skipped. Nested records follow the same rules as the outer one: missing keys are named,
  // and positional arrays must have the full length. The last row reports the duplicate although
  // other required keys are missing too, so duplicates are caught while reading and missing keys
  // afterwards.
  std::vector<testing::ReadRow> rows = {
      {base, kAll, out},
      {with_key(base, "status", R"("running")"), kAll, out},
      {with_key(base, "effective_results", R"({"k":{"case_instance_id":"k"}})"), kAll,
       "error: missing field `round_id`"},
      {with_key(base, "effective_results", R"({"k":["k"]})"), kText,
       "error: invalid length 1, expected struct StoredEffectiveResult with 2 elements"},
      {with_key(base, "effective_results", R"({"k":1})"), kText,
       "error: invalid type: integer `1`, expected struct StoredEffectiveResult"},
      {with_key(base, "coverage", R"([1,2,3,4])"), kText,
       "error: invalid length 4, expected struct SessionCoverage with 5 elements"},
      {R"([")" + kRound2 + R"(",null,null,[],{},null,[0,0,0,0,0],1,null,"c"])", kText,
       "error: invalid length 10, expected struct StoredTestSession with 11 elements"},
      {"true", kText, "error: invalid type: boolean `true`, expected struct StoredTestSession"},
      {R"({"revision":1,"revision":1})", kText, "error: duplicate field `revision`"},
  };
  for (const char* key : {"id", "rounds", "effective_results", "coverage", "revision", "created_at", "updated_at"}) {
    rows.push_back({with_key(base, key, ""), kAll, std::string("error: missing field `") + key + "`"});
  }
  expect_rows<StoredTestSession>(rows);
  // The missing key is one level down, inside coverage. text() gives the bare message, and the
  // place in the input is kept separately in position().
  auto positioned = read_stored_test_session(with_key(base, "coverage", "{}"));
  ASSERT_FALSE(positioned);
  EXPECT_EQ(positioned.error().text(), "missing field `total`");
  EXPECT_TRUE(positioned.error().position());
}

TEST(TestSessionSnapshot, CollectEffectiveResults) {
  TestSessionRoundSnapshot r1 = sample_round(true);
  TestSessionRoundSnapshot r2 = sample_round(false);
  r2.id = uuid(kRound2);
  r2.execution.cases = {sample_case("case-a"), sample_case("case-c")};
  // Marks the case-a record of the second round, so the assertions can tell which round a
  // collected record came from.
  r2.execution.cases[0].case_version = "from-r2";
  const std::vector<TestSessionRoundSnapshot> rounds = {r1, r2};
  // Each entry maps a case id to a stored case id and the round to look in. Of the four, case-a
  // and case-b find a record in the round they name; case-c and case-d find none and vanish
  // without an error, which leaves two.
  StoredEffectiveResultMap stored = {
      {"case-a", {"case-a", r2.id}},                                         // named round wins over the earlier one
      {"case-b", {"something-else", r1.id}},                                 // the key decides
      {"case-c", {"case-c", r1.id}},                                         // r1 has no record: dropped
      {"case-d", {"case-d", uuid("99999999-9999-4999-8999-999999999999")}},  // no such round
  };
  EffectiveResultMap out = collect_effective_results(stored, rounds);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.at("case-a").record.case_version, "from-r2");
  EXPECT_EQ(out.at("case-a").round_id, r2.id);
  // The stored pair said `something-else`, yet the result carries the map key, and the record was
  // searched for under that key as well.
  EXPECT_EQ(out.at("case-b").case_instance_id, "case-b");
  EXPECT_EQ(out.at("case-b").record.instance_id, "case-b");
  EXPECT_EQ(out.count("case-c"), 0u);
}

TEST(TestSessionSnapshot, AssembleFromStoredForm) {
  const auto identity = [](const ExecutionSnapshot& e) { return e; };
  const TestSessionSnapshot original = sample_session();
  // Goes through the JSON text rather than straight from the struct, so anything lost in writing
  // or reading would also show up in the comparisons below.
  StoredTestSession stored =
      *read_stored_test_session(serialize_stored_test_session(stored_test_session_from_snapshot(original, identity)));
  std::vector<TestSessionRoundSnapshot> rounds;
  // A stored round holds only the execution's id, so the full execution has to be handed in to
  // rebuild the round snapshot.
  for (const auto& r : stored.rounds) rounds.push_back(round_snapshot_from_stored(r, original.rounds[0].execution));
  // Status and update time come from the arguments. The stored record still says `u` for
  // updated_at, and `row-updated` takes its place.
  TestSessionSnapshot s = assemble_test_session_snapshot(stored, TestSessionStatus::Paused, "row-updated", rounds);
  EXPECT_EQ(s.status, TestSessionStatus::Paused);
  EXPECT_EQ(s.updated_at, "row-updated");
  EXPECT_EQ(s.rounds, original.rounds);
  EXPECT_EQ(s.effective_results, original.effective_results);
  EXPECT_EQ(s.scenario, original.rounds[0].execution.scenario);
  EXPECT_EQ(s.feature_context, original.rounds[0].execution.feature_context);
  EXPECT_EQ(s.revision, 3u);
  // The stored conclusion is the reduced one.
  EXPECT_EQ(s.conclusion->actual, RuntimeValue::undefined());

  // Without rounds: the placeholder scenario and an empty audit.
  stored.rounds.clear();
  TestSessionSnapshot empty = assemble_test_session_snapshot(stored, TestSessionStatus::Completed, "row-updated", {});
  EXPECT_EQ(empty.scenario.scenario.name, "已删除测试场景");
  // The placeholder takes the update time passed in rather than the current time; a clock reading
  // would make two loads differ.
  EXPECT_EQ(empty.scenario.published_at, "row-updated");
  EXPECT_EQ(empty.scenario.schema_version, 18u);
  EXPECT_TRUE(empty.scenario.cases.empty());
  EXPECT_TRUE(empty.effective_results.empty());
  EXPECT_TRUE(empty.scenario_inputs.empty());
  EXPECT_FALSE(empty.project_baseline);
  EXPECT_EQ(empty.compatibility_audit.status, CompatibilityEvaluationStatus::NotApplicable);
  EXPECT_FALSE(empty.compatibility_audit.acknowledged_at);
  // Stable across loads, so a retest plan over it keeps its hash.
  EXPECT_EQ(assemble_test_session_snapshot(stored, TestSessionStatus::Completed, "row-updated", {}).scenario,
            empty.scenario);

  // Fallback only for an open round whose execution ended, with both keys.
  StoredSessionRound open = stored_round_from_snapshot(sample_round(false), identity);
  // The same stored round gives different answers depending on the execution status passed in:
  // Cancelled has ended, Running has not.
  EXPECT_TRUE(round_uses_fallback(open, ExecutionStatus::Cancelled));
  EXPECT_FALSE(round_uses_fallback(open, ExecutionStatus::Running));
  // Removes one of the two members and leaves the execution state, which is no longer enough even
  // though the execution ended in Error.
  open.fallback_cases.reset();
  EXPECT_FALSE(round_uses_fallback(open, ExecutionStatus::Error));
  EXPECT_FALSE(
      round_uses_fallback(stored_round_from_snapshot(sample_round(true), identity), ExecutionStatus::Completed));
}

TEST(TestSessionSnapshot, WritesEighteenKeysInBothFlavours) {
  TestSessionSnapshot s = sample_session();
  // Inserted after case-a but expected ahead of it in the text, because effective results are
  // written in key order and not in order of insertion.
  s.effective_results.emplace("case-0", EffectiveCaseResult{"case-0", s.rounds[0].id, sample_case("case-0")});
  // The order is checked along with the names. Compact and pretty output must agree on it.
  const std::vector<std::string> keys = {"schema_version",  "id",
                                         "status",          "scenario",
                                         "scenario_inputs", "project_baseline",
                                         "feature_context", "compatibility_audit",
                                         "operator",        "default_device_serial",
                                         "rounds",          "effective_results",
                                         "conclusion",      "coverage",
                                         "revision",        "archived_at",
                                         "created_at",      "updated_at"};
  const std::string compact = serialize_test_session_snapshot(s);
  EXPECT_EQ(top_level_keys(compact), keys);
  EXPECT_EQ(top_level_keys(serialize_test_session_snapshot_pretty(s)), keys);
  EXPECT_LT(compact.find(R"("case-0":{"case_instance_id":"case-0","round_id":)"),
            compact.find(R"("case-a":{"case_instance_id":"case-a","round_id":)"));
  EXPECT_NE(compact.find(R"("archived_at":null)"), std::string::npos);
  EXPECT_NE(compact.find(R"("status":"waiting_manual")"), std::string::npos);
}

TEST(TestSessionSnapshot, SessionResultFile) {
  const TestSessionSnapshot s = sample_session();
  const std::vector<SessionEvent> events = {{1, "session_started", std::nullopt, "张三", {}, "t"}};
  const std::string text = session_result_json(s, events);
  // Eight characters: the outer bracket, a line break, two blanks, the snapshot's brace, a line
  // break and the first two blanks of its indent. This pins pretty printing with two-space steps,
  // and the check on the last character rules out a trailing line break.
  EXPECT_EQ(text.substr(0, 8), "[\n  {\n  ");
  EXPECT_EQ(text.back(), ']');
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  // The file is one array of two elements: the session snapshot, then the array of all events.
  ASSERT_EQ(parsed->as_array().size(), 2u);
  // Both sides go through the parsed-value form before being compared, so neither layout nor key
  // order can cause a difference.
  EXPECT_EQ(json::to_json(parsed->as_array()[1]), json::to_json(json::to_json_value(events)));
  EXPECT_EQ(json::to_json(parsed->as_array()[0]), json::to_json(json::to_json_value(s)));
}

TEST(SessionCoverage, Counts) {
  EffectiveResultMap results;
  for (const char* id : {"a", "b", "c"}) results.emplace(id, EffectiveCaseResult{id, Uuid{}, sample_case(id)});
  // A case that is not applicable still has a result, so it is counted as completed and again
  // under not applicable.
  results.at("c").record.conclusion->status = ConclusionStatus::NotApplicable;
  // Total is the case count less the not reached ones, 5 - 1 = 4. Three results make completed 3,
  // and incomplete is 4 - 3 = 1.
  EXPECT_EQ(session_coverage(5, results, 1), (SessionCoverage{4, 3, 1, 1, 1}));
  // Three results against a total of two would leave -1 incomplete; the count stops at 0. In the
  // next line total does the same, with 1 case less 3 not reached.
  EXPECT_EQ(session_coverage(2, results, 0), (SessionCoverage{2, 3, 0, 0, 1}));  // never negative
  EXPECT_EQ(session_coverage(1, {}, 3), (SessionCoverage{0, 0, 0, 3, 0}));
}

TEST(SessionCoverage, NotReached) {
  // Builds a case-call node with separate node and instance ids, since reaching is judged by node
  // id on the path and conclusions by instance id.
  auto call = [](std::string node, std::string instance) {
    ScenarioNode n;
    n.id = std::move(node);
    ScenarioNodeKind::CaseCall c;
    c.instance_id = std::move(instance);
    n.kind = c;
    return n;
  };
  TestSessionRoundSnapshot full = sample_round(true);
  auto& nodes = full.execution.scenario.scenario.graph.nodes;
  nodes.push_back(call("n1", "i1"));
  nodes.push_back(call("n2", "i2"));
  nodes.push_back(call("n3", "i3"));
  // Only n1 of the three case calls is on the path, so i2 and i3 are not reached and the count is
  // 2. `start` names no case call added here and does not affect it.
  full.execution.scenario_execution_path = {"start", "n1"};
  full.execution.status = ExecutionStatus::Completed;
  EXPECT_EQ(count_not_reached({full}), 2u);

  // Only a completed non-selective round counts.
  TestSessionRoundSnapshot running = full;
  running.execution.status = ExecutionStatus::Error;
  EXPECT_EQ(count_not_reached({running}), 0u);

  // A later selective round that ended in error still removes what it concluded.
  TestSessionRoundSnapshot retest = sample_round(true);
  retest.mode = SessionRoundMode::Selective;
  retest.selected_case_instance_ids = {"i2", "i3"};
  retest.execution.status = ExecutionStatus::Error;
  // i2 is concluded, while the record for i3 has no conclusion. Having a record is not enough: i3
  // stays not reached, and the count falls from 2 to 1 only.
  retest.execution.cases = {sample_case("i2"), sample_case("i3", false)};
  EXPECT_EQ(count_not_reached({full, retest}), 1u);
  // A selective round before the base round does not count.
  EXPECT_EQ(count_not_reached({retest, full}), 2u);
  // Every case call reached.
  full.execution.scenario_execution_path = {"n1", "n2", "n3"};
  EXPECT_EQ(count_not_reached({full}), 0u);
}

TEST(SessionEvent, WritingAndReading) {
  // Optional members are written as null rather than left out, and empty details still appear as
  // an empty object.
  SessionEvent e{1, "session_started", std::nullopt, std::nullopt, {}, "t"};
  const std::string text = json::to_json(e);
  EXPECT_EQ(text, R"({"sequence":1,"event_type":"session_started","round_id":null,"operator":null,"details":{},)"
                  R"("created_at":"t"})");
  const std::string min = R"({"sequence":1,"event_type":"session_started","details":{},"created_at":"t"})";
  // The event type is free text, so an unknown name such as `made_up` is kept as it is. Details
  // are stricter: each value must be a known RuntimeValue type.
  std::vector<testing::ReadRow> rows = {
      {min, kAll, text},
      {with_key(min, "event_type", R"("made_up")"), kAll,
       R"({"sequence":1,"event_type":"made_up","round_id":null,"operator":null,"details":{},"created_at":"t"})"},
      {with_key(min, "round_id", R"("r")"), kText, "error: UUID parsing failed: invalid character: found `r` at 0"},
      {with_key(min, "details", R"({"k":{"type":"bad"}})"), kText,
       "error: unknown variant `bad`, expected one of `undefined`, `null`, `boolean`, `number`, `string`, `list`, "
       "`object`"},
      {R"([1,"x",null,null,{}])", kText, "error: invalid length 5, expected struct SessionEvent with 6 elements"},
  };
  // `details` is required even when there is nothing in it; round_id and operator may be missing.
  for (const char* key : {"sequence", "event_type", "details", "created_at"}) {
    rows.push_back({with_key(min, key, ""), kAll, std::string("error: missing field `") + key + "`"});
  }
  expect_rows<SessionEvent>(rows);
  // Fills the members that were empty so far, then checks that pretty text reads back to an equal
  // event.
  e.round_id = uuid(kRound2);
  e.operator_name = "李四";
  e.details.insert_or_assign("z", RuntimeValue::null());
  e.details.insert_or_assign("mode", RuntimeValue::string("selective"));
  EXPECT_EQ(*json::from_json_text<SessionEvent>(json::to_json_pretty(e)), e);
}

TEST(RetestPlan, HashAndForm) {
  const TestSessionSnapshot s = sample_session();
  // The selection is passed unsorted and with case-b twice; the plan holds it sorted and without
  // the repeat. That is why the second plan below, given the tidy list, gets the same hash.
  RetestPlan p = make_retest_plan(s.id, 3, s.scenario, {"case-b", "case-a", "case-b"}, SessionRoundMode::Selective);
  EXPECT_EQ(p.selected_case_instance_ids, (std::vector<std::string>{"case-a", "case-b"}));
  EXPECT_FALSE(p.requires_full_scenario);
  EXPECT_EQ(p.explanation, "所选核例彼此独立，可以只复测关注项。");
  // The hashed text is a compact JSON array of session id, revision, scenario, normalised
  // selection and mode. Request id and explanation are not part of it, so they can change without
  // changing the hash. A change to how a scenario is written does change it.
  const std::string expected_text =
      "[\"" + s.id.to_string() + "\",3," + json::to_json(s.scenario) + R"(,["case-a","case-b"],"selective"])";
  EXPECT_EQ(p.plan_hash, sha256_hex(expected_text));
  // Same inputs, same hash; a new request id each time.
  RetestPlan again = make_retest_plan(s.id, 3, s.scenario, {"case-a", "case-b"}, SessionRoundMode::Selective);
  EXPECT_EQ(again.plan_hash, p.plan_hash);
  EXPECT_NE(again.request_id, p.request_id);
  // Raising the revision from 3 to 4 is enough for a different hash, so a plan is tied to the
  // session state it was made from.
  EXPECT_NE(make_retest_plan(s.id, 4, s.scenario, {"case-a", "case-b"}, SessionRoundMode::Selective).plan_hash,
            p.plan_hash);

  RetestPlan full = make_retest_plan(s.id, 3, s.scenario, {}, SessionRoundMode::FullDependency);
  EXPECT_TRUE(full.requires_full_scenario);
  EXPECT_EQ(full.explanation, "测试场景包含条件分支或跨核例引用，本轮必须整场复测。");
  EXPECT_EQ(full.plan_hash,
            sha256_hex("[\"" + s.id.to_string() + "\",3," + json::to_json(s.scenario) + R"(,[],"full_dependency"])"));
  // "full" is never a plan's mode.
  RetestPlan from_full = make_retest_plan(s.id, 3, s.scenario, {}, SessionRoundMode::Full);
  EXPECT_EQ(from_full.mode, SessionRoundMode::FullDependency);
  EXPECT_TRUE(from_full.requires_full_scenario);
  // Equal hashes show that Full is turned into FullDependency before hashing and not just in the
  // returned mode.
  EXPECT_EQ(from_full.plan_hash, full.plan_hash);
  EXPECT_EQ(top_level_keys(json::to_json(full)),
            (std::vector<std::string>{"request_id", "session_id", "session_revision", "selected_case_instance_ids",
                                      "mode", "requires_full_scenario", "explanation", "plan_hash"}));
}

}  // namespace
}  // namespace vessamond::model
