/*
 * Checks how an execution snapshot is written, and how it is split into a plan and a state and put
 * together again. The plan holds the content that is hashed, with its run times blanked; the state
 * holds what changes during a run, plus those times, so both are needed to rebuild the snapshot.
 * The cases travel outside both records and are handed to the assembly separately. Further tests
 * pin the status texts, the small cursor and report records, and the two progress messages. Nearly
 * everything starts from the same sample execution, which tests then alter.
 */
#include "vessamond/model/execution.hpp"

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
using testing::sample_execution;
using testing::top_level_keys;
using testing::uuid;

// Compared as a whole vector against the written top-level keys, so order counts as much as
// presence; a new snapshot field must be added here at its written position.
const std::vector<std::string> kSnapshotKeys = {"schema_version",
                                                "id",
                                                "source_execution_id",
                                                "scenario",
                                                "status",
                                                "cursor",
                                                "scenario_inputs",
                                                "device_context",
                                                "project_baseline",
                                                "feature_context",
                                                "compatibility_audit",
                                                "pending_manual_task",
                                                "scenario_execution_path",
                                                "cases",
                                                "conclusion",
                                                "evidence",
                                                "report",
                                                "sequence",
                                                "started_at",
                                                "updated_at"};

// The last five entries hold the times that the plan blanks. The names double as the list of keys
// the reading test removes one by one, and their number, 17, is the length the array form needs.
const std::vector<std::string> kStateKeys = {"scenario_inputs",
                                             "device_context",
                                             "status",
                                             "cursor",
                                             "pending_manual_task",
                                             "scenario_execution_path",
                                             "conclusion",
                                             "evidence",
                                             "report",
                                             "sequence",
                                             "started_at",
                                             "updated_at",
                                             "scenario_published_at",
                                             "case_published_at",
                                             "feature_confirmed_at",
                                             "compatibility_acknowledged_at",
                                             "compatibility_evaluated_at"};

TEST(ExecutionStatus, JsonAndColumnTexts) {
  struct Row {
    ExecutionStatus status;
    const char* json;
    const char* column;
    bool final;
  };
  // The two texts differ where a name has several words: PauseRequested is `pause_requested` in
  // JSON but `pauserequested` in the column. Only the last three states are final; the paused and
  // waiting ones can still go on.
  const Row rows[] = {
      {ExecutionStatus::Preparing, "preparing", "preparing", false},
      {ExecutionStatus::Running, "running", "running", false},
      {ExecutionStatus::PauseRequested, "pause_requested", "pauserequested", false},
      {ExecutionStatus::Paused, "paused", "paused", false},
      {ExecutionStatus::WaitingManual, "waiting_manual", "waitingmanual", false},
      {ExecutionStatus::CleaningUp, "cleaning_up", "cleaningup", false},
      {ExecutionStatus::PausedDisconnected, "paused_disconnected", "pauseddisconnected", false},
      {ExecutionStatus::Completed, "completed", "completed", true},
      {ExecutionStatus::Cancelled, "cancelled", "cancelled", true},
      {ExecutionStatus::Error, "error", "error", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::to_json(row.status), std::string("\"") + row.json + "\"");
    EXPECT_EQ(execution_status_column_text(row.status), row.column);
    EXPECT_EQ(is_final_execution_status(row.status), row.final) << row.json;
    // Reading goes through the JSON text alone, so each JSON name must lead back to the status
    // that wrote it.
    auto back = read_execution_status(std::string("\"") + row.json + "\"");
    ASSERT_TRUE(back) << row.json;
    EXPECT_EQ(*back, row.status);
  }
}

TEST(ExecutionStatus, RefusesOtherTexts) {
  const std::string list =
      "expected one of `preparing`, `running`, `pause_requested`, `paused`, `waiting_manual`, `cleaning_up`, "
      "`paused_disconnected`, `completed`, `cancelled`, `error`";
  // The column text `pauserequested` is no valid JSON status, so the two forms can't be swapped. A
  // single-key object with a null value is accepted and written back as the plain string.
  expect_rows<ExecutionStatus>({
      {R"("Running")", kAll, "error: unknown variant `Running`, " + list},
      {R"("pauserequested")", kAll, "error: unknown variant `pauserequested`, " + list},
      {R"({"waiting_manual":null})", kAll, R"("waiting_manual")"},
  });
}

TEST(ExecutionCursor, Reading) {
  // In object form each cursor field may be left out and becomes null, and unknown keys are
  // skipped whatever they hold. The array form has no such defaults: it needs all three elements,
  // with null for an empty one. A repeated key is refused even if its first value was null.
  expect_rows<ExecutionCursor>({
      {"{}", kAll, R"({"scenario_node_id":null,"case_instance_id":null,"case_node_id":null})"},
      {"[]", kText, "error: invalid length 0, expected struct ExecutionCursor with 3 elements"},
      {R"(["s",null,"n"])", kAll, R"({"scenario_node_id":"s","case_instance_id":null,"case_node_id":"n"})"},
      {R"({"case_node_id":null,"case_node_id":"x"})", kText, "error: duplicate field `case_node_id`"},
      {R"({"extra":[1,{"a":2}],"scenario_node_id":"s"})", kAll,
       R"({"scenario_node_id":"s","case_instance_id":null,"case_node_id":null})"},
  });
}

TEST(ExecutionReportInfo, Reading) {
  // The two paths are required, while generated_at and error fall back to null. That holds for the
  // object form only; an array of three elements is refused although the absent fourth could be
  // null.
  expect_rows<ExecutionReportInfo>({
      {R"({"json_path":"result.json","html_path":"report.html"})", kAll,
       R"({"json_path":"result.json","html_path":"report.html","generated_at":null,"error":null})"},
      {R"({"json_path":"result.json"})", kAll, "error: missing field `html_path`"},
      {R"({})", kAll, "error: missing field `json_path`"},
      {R"({"json_path":"a","html_path":"b","html_path":"c"})", kText, "error: duplicate field `html_path`"},
      {R"(["a","b","t",null])", kAll, R"({"json_path":"a","html_path":"b","generated_at":"t","error":null})"},
      {R"(["a","b","t"])", kText, "error: invalid length 3, expected struct ExecutionReportInfo with 4 elements"},
  });
  // Both flavours read back to the same record.
  ExecutionReportInfo info{"result.json", "report.html", "2026-01-01T00:00:00+00:00", "磁盘已满"};
  EXPECT_EQ(*read_execution_report_info(json::to_json(info)), info);
  EXPECT_EQ(*read_execution_report_info(json::to_json_pretty(info)), info);
  // The empty middle field makes the round trip cover an absent value as well as present ones.
  ExecutionCursor cursor{"s", std::nullopt, "n"};
  EXPECT_EQ(*read_execution_cursor(json::to_json_pretty(cursor)), cursor);
}

TEST(ExecutionSnapshot, WritesEveryKeyInOrderInBothFlavours) {
  ExecutionSnapshot s = sample_execution();
  // Clearing the optional parts and the containers shows that empty values are still written, as
  // null, [] or {}. A reader can thus count on a fixed set of keys.
  s.project_baseline.reset();
  s.feature_context.reset();
  s.pending_manual_task.reset();
  s.conclusion.reset();
  s.cases.clear();
  s.evidence.clear();
  s.device_context.clear();
  const std::string compact = serialize_execution_snapshot(s);
  const std::string pretty = serialize_execution_snapshot_pretty(s);
  EXPECT_EQ(top_level_keys(compact), kSnapshotKeys);
  EXPECT_EQ(top_level_keys(pretty), kSnapshotKeys);
  for (const char* piece :
       {R"("source_execution_id":null)", R"("project_baseline":null)", R"("feature_context":null)",
        R"("pending_manual_task":null)", R"("conclusion":null)", R"("cases":[])", R"("evidence":[])",
        R"("device_context":{})", R"("scenario_inputs":{"a":{"type":"string","value":"1"},"b":)"}) {
    EXPECT_NE(compact.find(piece), std::string::npos) << piece;
  }
  // Empty arrays stay on one line in the indented flavour instead of being opened over two lines.
  EXPECT_NE(pretty.find("\n  \"cases\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"evidence\": [],\n"), std::string::npos);
  // The prefix has 22 characters: brace, newline, two spaces, the 16 of the quoted key, then colon
  // and space.
  EXPECT_EQ(pretty.substr(0, 22), "{\n  \"schema_version\": ");
  EXPECT_EQ(pretty.back(), '}');
  // The scenario graph keeps the key order nodes, edges, layout.
  auto nodes = compact.find("\"nodes\":");
  // Each search finds the first occurrence in the whole text, so the check compares where the
  // names first appear.
  auto edges = compact.find("\"edges\":");
  auto layout = compact.find("\"layout\":");
  EXPECT_TRUE(nodes < edges && edges < layout);
}

TEST(ExecutionPlan, BlanksRunTimesOnly) {
  const ExecutionSnapshot s = sample_execution();
  // Time fields that are plain strings are blanked to "", while optional ones become absent.
  // Everything else in the plan must match the snapshot, or the hash would no longer stand for its
  // content.
  const ExecutionPlanRecord plan = execution_plan_from_snapshot(s);
  EXPECT_EQ(plan.scenario.published_at, "");
  for (const auto& [key, c] : plan.scenario.cases) EXPECT_EQ(c.published_at, "") << key;
  ASSERT_TRUE(plan.feature_context);
  EXPECT_FALSE(plan.feature_context->confirmed_at);
  EXPECT_EQ(plan.feature_context->values, s.feature_context->values);
  EXPECT_FALSE(plan.compatibility_audit.acknowledged_at);
  // The findings themselves stay in the plan, all three of them; only their evaluation time is
  // emptied. The left_id check guards against a blanking step that wipes too much.
  ASSERT_EQ(plan.compatibility_audit.findings.size(), 3u);
  for (const auto& f : plan.compatibility_audit.findings) {
    EXPECT_EQ(f.evaluated_at, "");
    EXPECT_EQ(f.left_id, "sf-1");
  }
  EXPECT_EQ(plan.scenario.scenario, s.scenario.scenario);
  EXPECT_EQ(top_level_keys(serialize_execution_plan(plan)),
            (std::vector<std::string>{"scenario", "project_baseline", "feature_context", "compatibility_audit"}));
}

TEST(ExecutionPlan, HashIsStableAcrossTimesAndCoversContent) {
  // The two samples differ only in the time they are built with, so equal texts and hashes prove
  // that no run time leaks into the plan. A new time field in any nested record must be blanked
  // too, or this comparison fails.
  const ExecutionPlanRecord p1 = execution_plan_from_snapshot(sample_execution("2026-01-01T00:00:00+00:00"));
  const ExecutionPlanRecord p2 = execution_plan_from_snapshot(sample_execution("2026-03-09T12:30:00.125+00:00"));
  const std::string text = serialize_execution_plan(p1);
  EXPECT_EQ(text, serialize_execution_plan(p2));
  EXPECT_EQ(execution_plan_hash(p1), execution_plan_hash(p2));
  // The SHA-256 of the plan's text; the texts of the records in it are pinned by their own tests.
  EXPECT_EQ(execution_plan_hash(p1), sha256_hex(text));

  // Dropping one finding is a change of content, not of time, and must give a new hash.
  ExecutionSnapshot changed = sample_execution();
  changed.compatibility_audit.findings.pop_back();
  EXPECT_NE(execution_plan_hash(execution_plan_from_snapshot(changed)), execution_plan_hash(p1));
  // Run state does not enter the plan.
  ExecutionSnapshot other = sample_execution();
  // Status, sequence and inputs belong to the state, so a run can progress or finish without its
  // plan hash changing.
  other.status = ExecutionStatus::Completed;
  other.sequence = 99;
  other.scenario_inputs.clear();
  EXPECT_EQ(execution_plan_hash(execution_plan_from_snapshot(other)), execution_plan_hash(p1));
  // The plan reads back from its text.
  auto back = read_execution_plan(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, p1);
}

TEST(ExecutionState, SplitAndAssembleRoundTrip) {
  // The full pass fills the conclusion and the source id; the bare pass empties the optional
  // parts, the scenario's cases and the audit. Together they cover both sides of each optional
  // value and the zero-length maps and lists.
  for (bool bare : {false, true}) {
    ExecutionSnapshot s = sample_execution();
    s.schema_version = 3;  // the assembly restores 18
    // The ids are in neither record, so this value can only come back through the argument passed
    // to the assembly.
    s.source_execution_id = uuid("77777777-7777-4777-8777-777777777777");
    if (bare) {
      s.feature_context.reset();
      s.pending_manual_task.reset();
      s.conclusion.reset();
      s.source_execution_id.reset();
      s.scenario.cases.clear();
      s.compatibility_audit = CompatibilityAudit{};
    } else {
      s.conclusion = testing::sample_conclusion(ConclusionStatus::Fail);
    }
    const ExecutionPlanRecord plan = execution_plan_from_snapshot(s);
    const ExecutionStateRecord state = execution_state_from_snapshot(s);
    const std::string state_text = serialize_execution_state(state);
    EXPECT_EQ(top_level_keys(state_text), kStateKeys);
    // One time per finding, in the findings' order, because the assembly pairs the two lists by
    // position and has no key to match them with.
    EXPECT_EQ(state.compatibility_evaluated_at.size(), s.compatibility_audit.findings.size());

    // Through the stored texts, as the workspace does it.
    auto plan_back = read_execution_plan(serialize_execution_plan(plan));
    auto state_back = read_execution_state(state_text);
    ASSERT_TRUE(plan_back) << plan_back.error().message();
    ASSERT_TRUE(state_back) << state_back.error().message();
    EXPECT_EQ(*state_back, state);
    // The plan and state used here were read back from text, so a field lost in writing or reading
    // shows up as well as one lost in the split.
    ExecutionSnapshot assembled =
        assemble_execution_snapshot(s.id, s.source_execution_id, *plan_back, *state_back, s.cases);
    // The snapshot's own schema version is stored in neither part. The input says 3 and the result
    // must say 18, which is why the expected copy is changed before comparing.
    ExecutionSnapshot expected = s;
    expected.schema_version = 18;
    EXPECT_EQ(assembled, expected) << (bare ? "bare" : "full");
    // Comparing the texts too catches a difference in what is written that equality of the records
    // might not show.
    EXPECT_EQ(serialize_execution_snapshot(assembled), serialize_execution_snapshot(expected));
  }
}

TEST(ExecutionState, StateWritesNullsAndSortedMaps) {
  ExecutionSnapshot s = sample_execution();
  // Absent optional values must be written as null instead of being left out, though the reader
  // accepts both.
  s.feature_context.reset();
  s.pending_manual_task.reset();
  s.conclusion.reset();
  s.compatibility_audit.acknowledged_at.reset();
  const std::string text = serialize_execution_state(execution_state_from_snapshot(s));
  for (const char* piece :
       {R"("pending_manual_task":null)", R"("conclusion":null)", R"("feature_confirmed_at":null)",
        R"("compatibility_acknowledged_at":null)", R"("status":"waiting_manual")",
        R"("case_published_at":{"case-a":"2026-01-01T00:00:00+00:00-a","case-b":"2026-01-01T00:00:00+00:00-b"})"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
}

TEST(ExecutionState, AssemblyMatchesByKeyAndPosition) {
  const ExecutionSnapshot s = sample_execution();
  ExecutionPlanRecord plan = execution_plan_from_snapshot(s);
  ExecutionStateRecord state = execution_state_from_snapshot(s);

  // Fewer times than findings: the rest keep the plan's empty text.
  state.compatibility_evaluated_at.pop_back();
  // An unknown instance id is dropped; a case the state does not name keeps "".
  state.case_published_at.erase("case-b");
  // The map now names case-a, which exists, and case-zz, which does not, and leaves out case-b.
  // The assembly may only fill in times for cases the plan already has; it must not create a case
  // from a stray time.
  state.case_published_at.emplace("case-zz", "x");
  auto a = assemble_execution_snapshot(s.id, std::nullopt, plan, state, {});
  const auto& f = a.compatibility_audit.findings;
  EXPECT_EQ(f[0].evaluated_at, s.compatibility_audit.findings[0].evaluated_at);
  EXPECT_EQ(f[1].evaluated_at, s.compatibility_audit.findings[1].evaluated_at);
  // With two times for three findings, positions 0 and 1 are filled and position 2 keeps the blank
  // from the plan.
  EXPECT_EQ(f[2].evaluated_at, "");
  EXPECT_EQ(a.scenario.cases.at("case-a").published_at, s.scenario.cases.at("case-a").published_at);
  EXPECT_EQ(a.scenario.cases.at("case-b").published_at, "");
  EXPECT_EQ(a.scenario.cases.count("case-zz"), 0u);
  // The cases come straight from the last argument, here empty, and are not derived from the
  // plan's scenario.
  EXPECT_TRUE(a.cases.empty());

  // More times than findings: the extra one is ignored.
  state.compatibility_evaluated_at = {"t0", "t1", "t2", "t3"};
  a = assemble_execution_snapshot(s.id, std::nullopt, plan, state, {});
  EXPECT_EQ(a.compatibility_audit.findings.size(), 3u);
  EXPECT_EQ(a.compatibility_audit.findings[2].evaluated_at, "t2");

  // No feature context in the plan: the state's confirmation time is discarded.
  plan.feature_context.reset();
  a = assemble_execution_snapshot(s.id, std::nullopt, plan, state, {});
  EXPECT_FALSE(a.feature_context);
  EXPECT_FALSE(a.project_baseline);
}

TEST(ExecutionState, Reading) {
  const std::string full = serialize_execution_state(execution_state_from_snapshot(sample_execution()));
  // Removes a key from the parsed value and writes it out again, so the remaining text stays valid
  // JSON and the only fault is the absent key.
  auto without = [&](std::string_view key) {
    auto v = json::parse(full);
    v->as_object().erase(std::string(key));
    return json::to_json(*v);
  };
  // Optional keys may be missing; required ones may not.
  auto st = read_execution_state(without("pending_manual_task"));
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->pending_manual_task);
  for (const char* key : {"conclusion", "feature_confirmed_at", "compatibility_acknowledged_at"}) {
    auto r = read_execution_state(without(key));
    EXPECT_TRUE(r) << key;
  }
  for (const auto& key : kStateKeys) {
    // These four are the optional keys tried above; the other thirteen must each fail and be named
    // in the error.
    if (key == "pending_manual_task" || key == "conclusion" || key == "feature_confirmed_at" ||
        key == "compatibility_acknowledged_at") {
      continue;
    }
    auto r = read_execution_state(without(key));
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().text(), "missing field `" + key + "`");
  }
  // Array form: 17 elements needed.
  std::string arr16 =
      "[{},{},\"running\",{},null,[],null,[],{\"json_path\":\"a\",\"html_path\":\"b\"},1,\"\",\"\",\"\",{},"
      "null,null]";
  // The sixteen elements follow the key order, and the empty object in fourth place works as a
  // cursor because its fields may all be absent. What is lacking is the list of evaluation times,
  // which has no default here.
  EXPECT_EQ(testing::read_outcome<ExecutionStateRecord>(testing::Via::Text, arr16),
            "error: invalid length 16, expected struct ExecutionStateRecord with 17 elements");
  // Cuts off the closing bracket and appends an empty list as the seventeenth element, then closes
  // the array again.
  auto arr17 = read_execution_state(arr16.substr(0, arr16.size() - 1) + ",[]]");
  ASSERT_TRUE(arr17) << arr17.error().message();
  EXPECT_EQ(arr17->status, ExecutionStatus::Running);
  // Status texts are exact.
  std::string bad = full;
  // The length 16 covers the 14 letters and both quotes; it must change with the searched text, or
  // the replacement would leave broken JSON.
  bad.replace(bad.find("\"waiting_manual\""), 16, "\"Running\"");
  auto r = read_execution_state(bad);
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // leaves the rest of the status list unchecked.
  EXPECT_EQ(r.error().text().rfind("unknown variant `Running`, expected one of `preparing`", 0), 0u);
  EXPECT_TRUE(r.error().position());
  // Duplicates, wrong types.
  EXPECT_EQ(read_execution_state(R"({"sequence":1,"sequence":2})").error().text(), "duplicate field `sequence`");
  EXPECT_EQ(read_execution_state("5").error().text(),
            "invalid type: integer `5`, expected struct ExecutionStateRecord");
  EXPECT_EQ(read_execution_plan("\"x\"").error().text(),
            "invalid type: string \"x\", expected struct ExecutionPlanRecord");
  {
    auto plan = json::parse(serialize_execution_plan(execution_plan_from_snapshot(sample_execution())));
    const auto& o = plan->as_object();
    const std::string scenario = json::to_json(o.at("scenario"));
    const std::string audit = json::to_json(o.at("compatibility_audit"));
    // Two nulls stand for the optional contexts, but the array form still needs the audit as its
    // fourth element.
    EXPECT_EQ(read_execution_plan("[" + scenario + ",null,null]").error().text(),
              "invalid length 3, expected struct ExecutionPlanRecord with 4 elements");
    auto four = read_execution_plan("[" + scenario + ",null,null," + audit + "]");
    ASSERT_TRUE(four) << four.error().message();
    EXPECT_FALSE(four->feature_context);
  }
  // The optional form.
  auto none = read_optional_execution_state("  null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some = read_optional_execution_state(full);
  ASSERT_TRUE(some);
  EXPECT_TRUE(some->has_value());
}

TEST(ExecutionPlan, OptionalContextsMayBeMissing) {
  ExecutionSnapshot s = sample_execution();
  s.feature_context.reset();
  auto v = json::parse(serialize_execution_plan(execution_plan_from_snapshot(s)));
  // Removing both keys must read the same as null for each. The audit has no such default, so
  // removing it next gives an error.
  v->as_object().erase("project_baseline");
  v->as_object().erase("feature_context");
  auto r = read_execution_plan(json::to_json(*v));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->project_baseline);
  EXPECT_FALSE(r->feature_context);
  v->as_object().erase("compatibility_audit");
  EXPECT_EQ(read_execution_plan(json::to_json(*v)).error().text(), "missing field `compatibility_audit`");
}

TEST(ExecutionProgress, DeltaKeyOrderAndNulls) {
  ExecutionSnapshot s = sample_execution();
  // Taken before the manual task is reset, so this delta must still hold its task later, while the
  // bare one shows null.
  ExecutionProgressDelta d = execution_progress_delta(s, std::nullopt);
  s.pending_manual_task.reset();
  ExecutionProgressDelta bare = execution_progress_delta(s, std::nullopt);
  const std::string text = serialize_execution_progress_delta(bare);
  EXPECT_EQ(top_level_keys(text), (std::vector<std::string>{"execution_id", "sequence", "status", "cursor",
                                                            "changed_case", "pending_manual_task", "updated_at"}));
  EXPECT_EQ(text,
            R"({"execution_id":"11111111-1111-4111-8111-111111111111","sequence":7,"status":"waiting_manual",)"
            R"("cursor":{"scenario_node_id":"call-a","case_instance_id":"case-a","case_node_id":"manual"},)"
            R"("changed_case":null,"pending_manual_task":null,"updated_at":"2026-01-01T00:00:00+00:00-updated"})");
  ASSERT_TRUE(d.pending_manual_task);
  d.changed_case = s.cases.front();
  const std::string with_case = serialize_execution_progress_delta(d);
  // If the changed case were not written, the first search would give the largest possible
  // position and the comparison would fail.
  EXPECT_LT(with_case.find("\"changed_case\":{\"instance_id\":\"case-a\""),
            with_case.find("\"pending_manual_task\":{"));
}

TEST(ExecutionProgress, SnapshotCopiesTheExecution) {
  ExecutionSnapshot s = sample_execution();
  // Unlike the delta, which carries at most one changed case, this message carries the full list;
  // when there are none it is an empty array, not null.
  ExecutionProgressSnapshot p = execution_progress_snapshot(s);
  EXPECT_EQ(p.cases, s.cases);
  EXPECT_EQ(p.sequence, 7u);
  s.cases.clear();
  const std::string text = serialize_execution_progress_snapshot(execution_progress_snapshot(s));
  EXPECT_EQ(top_level_keys(text), (std::vector<std::string>{"execution_id", "sequence", "status", "cursor", "cases",
                                                            "pending_manual_task", "updated_at"}));
  EXPECT_NE(text.find(R"("cases":[])"), std::string::npos);
}

}  // namespace
}  // namespace vessamond::model
