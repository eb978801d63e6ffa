/*
 * These tests save execution snapshots into SQLite, read them back and look at the rows in
 * between. Each execution can be held in two forms, public and runtime, and most checks compare a
 * reloaded snapshot with the one that was written, while direct SQL shows how it got stored. Full
 * saves go through one helper; step checkpoints and single case rows are written on the database
 * connection itself. Triggers count the rows inserted into the stored lists, so a test can tell an
 * appended tail from a rewritten list. In table-driven tests the snapshot usually carries over
 * from one row to the next, so their order matters.
 */
#include <gtest/gtest.h>

#include "execution_store_fixture.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/guarded_writes.hpp"

namespace vessamond::store::testing {
namespace {

class ExecutionsTest : public ExecutionStoreTest {
 protected:
  // Writes the whole snapshot; leaving `runtime` null saves the execution without a runtime form,
  // which also drops one stored earlier. A failed ASSERT returns from this helper only, so the
  // calling test runs on with the failure recorded.
  void save(const model::ExecutionSnapshot& e, const model::ExecutionSnapshot* runtime = nullptr) {
    auto saved = save_execution_state(store_, e, runtime);
    ASSERT_TRUE(saved) << saved.error().debug_string();
  }
  // Reads one form back. ASSERT cannot be used in a function that returns a value, so a failed or
  // empty load is recorded with EXPECT and an empty snapshot is returned, which then fails the
  // caller's comparison instead of dereferencing nothing.
  model::ExecutionSnapshot load(std::string_view id, ExecutionForm form) {
    auto loaded = form == ExecutionForm::Public ? load_stored_execution(store_, uuid(id))
                                                : load_stored_execution_runtime(store_, uuid(id));
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : model::ExecutionSnapshot{};
  }
  // From here on, every row added to an execution's lists is noted in `added` by its list and form.
  void note_added_rows() {
    // The table is created without IF NOT EXISTS, so a test can call this just once. The triggers
    // fire on inserts alone: rows that are deleted or updated in place leave no note.
    exec("CREATE TABLE added(list TEXT NOT NULL)");
    exec(
        "CREATE TRIGGER operation_added AFTER INSERT ON case_operations BEGIN "
        "INSERT INTO added VALUES('operations:' || new.form); END");
    exec(
        "CREATE TRIGGER evidence_added AFTER INSERT ON execution_evidence BEGIN "
        "INSERT INTO added VALUES('evidence:' || new.form); END");
    exec(
        "CREATE TRIGGER path_added AFTER INSERT ON case_path_nodes BEGIN "
        "INSERT INTO added VALUES('path:' || new.form); END");
  }
  // Counts the notes for one list and form, such as 'operations:public', since the table was last
  // emptied.
  std::int64_t added(std::string_view list) {
    return number("SELECT count(*) FROM added WHERE list='" + std::string(list) + "'");
  }
};

// The plan is stored apart from the execution and found by its hash. The second save here changes
// both plan fields and progress fields, to show which of them reach the database.
TEST_F(ExecutionsTest, PlanRowIsWrittenOnceAndNeverRewritten) {
  auto e = execution(kExecA);
  save(e);
  const std::string hash = text("SELECT plan_hash FROM executions");
  const std::string plan = text("SELECT plan_json FROM execution_plans");
  EXPECT_EQ(hash.size(), 64u);
  // Hashing the stored text again must give the stored hash, so plan_json has to be kept exactly
  // as it was hashed.
  EXPECT_EQ(hash, model::execution_plan_hash(plan));
  EXPECT_EQ(text("SELECT created_at FROM execution_plans"), e.started_at);

  // A later save with another scenario keeps the first plan; only the mutable columns move.
  auto changed = e;
  // These three fields belong to the plan and must be ignored by the second save; the status,
  // sequence and update time set below must be taken over.
  changed.scenario.scenario.name = "另一个场景";
  changed.scenario.scenario.version = "9.9.9";
  changed.scenario.published_at = "2030-01-01T00:00:00Z";
  changed.status = model::ExecutionStatus::Completed;
  changed.sequence = 9;
  changed.updated_at = "2026-01-03T00:00:00Z";
  save(changed);
  EXPECT_EQ(count("execution_plans"), 1);
  EXPECT_EQ(text("SELECT plan_hash FROM executions"), hash);
  EXPECT_EQ(text("SELECT plan_json FROM execution_plans"), plan);
  // The version column on the execution row belongs to the plan as well, so it stays at the first
  // value instead of following the snapshot to 9.9.9.
  EXPECT_EQ(text("SELECT scenario_version FROM executions"), e.scenario.scenario.version);
  EXPECT_EQ(text("SELECT status FROM executions"), "completed");
  EXPECT_EQ(number("SELECT sequence FROM executions"), 9);
  EXPECT_EQ(text("SELECT updated_at FROM executions"), changed.updated_at);
  EXPECT_EQ(load(kExecA, ExecutionForm::Public).scenario.scenario.name, e.scenario.scenario.name);
}

// Two executions that differ in id and start time must give the same plan hash, so the hash cannot
// depend on either. The shared row keeps the created_at of the first save, and each execution's
// own times have to be restored from elsewhere on load.
TEST_F(ExecutionsTest, PlansDifferingOnlyInBlankedTimesShareOneRow) {
  save(execution(kExecA, "2026-01-01T00:00:00Z"));
  save(execution(kExecB, "2026-02-01T00:00:00Z"));
  EXPECT_EQ(count("execution_plans"), 1);
  EXPECT_EQ(number("SELECT count(DISTINCT plan_hash) FROM executions"), 1);
  EXPECT_EQ(text("SELECT created_at FROM execution_plans"), "2026-01-01T00:00:00Z");
  // Both come back with their own times.
  EXPECT_EQ(load(kExecA, ExecutionForm::Public), execution(kExecA, "2026-01-01T00:00:00Z"));
  EXPECT_EQ(load(kExecB, ExecutionForm::Public), execution(kExecB, "2026-02-01T00:00:00Z"));
}

TEST_F(ExecutionsTest, RuntimeFormLivesUntilASaveWithoutIt) {
  auto pub = execution(kExecA);
  auto runtime = pub;
  // The runtime form gets an extra output and another cursor, so a load that mixed up the two
  // forms would fail one of the comparisons below.
  runtime.cases[0].outputs.insert_or_assign("runtime", model::RuntimeValue::boolean(true));
  runtime.cursor.case_node_id = "runtime-node";
  save(pub, &runtime);
  EXPECT_EQ(count("execution_runtime_states"), 1);
  EXPECT_EQ(load(kExecA, ExecutionForm::Runtime), runtime);
  EXPECT_EQ(load(kExecA, ExecutionForm::Public), pub);

  // Progress is read from the runtime form when there is one: its cursor is 'runtime-node' and its
  // cases include the extra output, neither of which is in the public form.
  auto progress = load_execution_progress(store_, pub.id);
  ASSERT_TRUE(progress && *progress);
  EXPECT_EQ((*progress)->cursor, runtime.cursor);
  EXPECT_EQ((*progress)->cases, runtime.cases);
  EXPECT_EQ((*progress)->sequence, runtime.sequence);

  // Saving without a runtime form removes both places it was kept, the state row and the
  // runtime_json of the case rows.
  save(pub);
  EXPECT_EQ(count("execution_runtime_states"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM case_results WHERE runtime_json IS NOT NULL"), 0);
  // With no runtime form stored, a runtime load falls back to the public one instead of reporting
  // nothing.
  EXPECT_EQ(load(kExecA, ExecutionForm::Runtime), pub);
}

TEST_F(ExecutionsTest, CaseRowsKeepTheOtherFormAndTheirFirstOrder) {
  auto e = execution(kExecA);
  // The ids are in reverse alphabetical order, so a load that sorted by id would return a-case
  // first and fail below.
  e.cases = {model::testing::sample_case("z-case"), model::testing::sample_case("a-case")};
  {
    auto tx = db().transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(save_execution_record(db(), e));
    // Each call writes one form of one case. A new row written as public leaves runtime_json null,
    // while a new row written as runtime fills public_json with the same content, as the two
    // counts below check.
    ASSERT_TRUE(save_case_result_row(db(), e.id, "t1", e.cases[0], ExecutionForm::Public));
    ASSERT_TRUE(save_case_result_row(db(), e.id, "t1", e.cases[1], ExecutionForm::Runtime));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(number("SELECT count(*) FROM case_results WHERE case_instance_id='z-case' AND runtime_json IS NULL"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM case_results WHERE case_instance_id='a-case' AND runtime_json=public_json"),
            1);
  auto changed = e.cases[1];
  changed.case_version = "2.0.0";
  // Now that the row exists, a public write replaces public_json alone: the public form moves to
  // 2.0.0 and the runtime form keeps the version it was created with.
  ASSERT_TRUE(save_case_result_row(db(), e.id, "t2", changed, ExecutionForm::Public));
  EXPECT_NE(text("SELECT public_json FROM case_results WHERE case_instance_id='a-case'"),
            text("SELECT runtime_json FROM case_results WHERE case_instance_id='a-case'"));
  auto loaded = load(kExecA, ExecutionForm::Public);
  ASSERT_EQ(loaded.cases.size(), 2u);
  // The update at t2 must not move the row either; z-case was inserted first and still comes
  // first.
  EXPECT_EQ(loaded.cases[0].instance_id, "z-case");
  EXPECT_EQ(loaded.cases[1].case_version, "2.0.0");
  EXPECT_EQ(load(kExecA, ExecutionForm::Runtime).cases[1].case_version, e.cases[1].case_version);
}

// A full save makes the stored case rows match the snapshot, so cases missing from it are deleted:
// two rows become one after 'dropped' is popped.
TEST_F(ExecutionsTest, AFullSaveKeepsTheCaseRowsOfItsExecutionOnly) {
  auto e = execution(kExecA);
  e.cases = {model::testing::sample_case("kept"), model::testing::sample_case("dropped")};
  save(e, &e);
  e.cases.pop_back();
  e.sequence += 1;
  save(e, &e);
  EXPECT_EQ(number("SELECT count(*) FROM case_results"), 1);
  EXPECT_EQ(load(kExecA, ExecutionForm::Runtime).cases, e.cases);
  // An empty case list is the edge of the same rule: it must delete the last row, not be taken as
  // nothing to do.
  e.cases.clear();
  e.sequence += 1;
  save(e);
  EXPECT_EQ(number("SELECT count(*) FROM case_results"), 0);
}

// A save with an ended status must clear attempts still marked 'started', even those that no
// operation in the snapshot refers to. A paused execution can go on, so its started attempt has to
// stay.
TEST_F(ExecutionsTest, AnEndedExecutionKeepsNoStartedAttempt) {
  struct Row {
    model::ExecutionStatus status;
    std::int64_t started;
  };
  for (const Row row : {Row{model::ExecutionStatus::Paused, 1}, Row{model::ExecutionStatus::Error, 0},
                        Row{model::ExecutionStatus::Completed, 0}}) {
    // Each round saves the same execution id again as running, which puts the row back into an
    // unfinished state before the status under test is applied.
    auto e = execution(kExecA);
    e.status = model::ExecutionStatus::Running;
    save(e, &e);
    // Removes whatever attempts the save itself made, so the final count can only see the row
    // planted below: 1 when paused, 0 after error or completion.
    ASSERT_TRUE(db().execute("DELETE FROM operation_attempts"));
    // An attempt whose record the walk dropped.
    ASSERT_TRUE(
        db().execute("INSERT INTO operation_attempts(execution_id,case_instance_id,node_id,attempt,"
                     "operation_id,operation_version,recovery_policy,status,started_at) "
                     "VALUES(?1,'case-x','gone',1,'shell.execute',1,'verifythenreplay','started','t')",
                     e.id.to_string()));
    e.status = row.status;
    save(e, &e);
    EXPECT_EQ(number("SELECT count(*) FROM operation_attempts WHERE status='started'"), row.started)
        << model::execution_status_name(row.status);
  }
}

// A step boundary adds the rows of what its lists gained; when the rows stored no longer end as
// the list does, it rewrites the list from its first change on. Every write reads back as the
// snapshot it wrote.
TEST_F(ExecutionsTest, CheckpointsAddTheRowsOfWhatGrewAndRewriteFromTheFirstChange) {
  // Installed before the first save, whose inserts are noted too; they are cleared at the start of
  // the loop.
  note_added_rows();
  auto e = execution(kExecA);
  save(e, &e);
  // A copy, not a reference, since the rows below grow, shorten and finally empty the operations
  // list it comes from.
  const auto step = e.cases[0].operations[0];

  // Each row changes the snapshot left by the one before and states how many list rows the
  // checkpoint may insert. Shrinking a list costs deletes only, so its count is 0.
  struct Row {
    const char* name;
    void (*change)(model::ExecutionSnapshot&, const model::OperationExecutionRecord&);
    std::int64_t operations_added;  // per form; kWhole: the whole list again
    std::int64_t evidence_added;
    std::int64_t path_added;
  };
  // Stands for the length of the list after the change, worked out in the loop because it depends
  // on what the fixture's sample contains.
  constexpr std::int64_t kWhole = -1;
  const Row rows[] = {
      {"a step more",
       [](model::ExecutionSnapshot& x, const model::OperationExecutionRecord& op) {
         auto next = op;
         // The size is read before the push, so the new attempt is one more than the number of
         // operations there: with n in the list it becomes n + 1. This keeps the copied steps
         // apart from each other.
         next.attempt = static_cast<std::uint32_t>(x.cases[0].operations.size() + 1);
         x.cases[0].operations.push_back(next);
         x.cases[0].execution_path.push_back("more");
       },
       1, 0, 1},
      {"two steps and a file more",
       [](model::ExecutionSnapshot& x, const model::OperationExecutionRecord& op) {
         for (int i = 0; i < 2; ++i) {
           auto next = op;
           next.attempt = static_cast<std::uint32_t>(x.cases[0].operations.size() + 1);
           x.cases[0].operations.push_back(next);
         }
         auto file = x.evidence.front();
         file.id = Uuid::new_v4();
         file.created_at = "2030-01-01T00:00:00Z";
         x.evidence.push_back(file);
         x.cases[0].execution_path.insert(x.cases[0].execution_path.end(), {"more", "op"});
       },
       2, 1, 2},
      {"nothing more", [](model::ExecutionSnapshot&, const model::OperationExecutionRecord&) {}, 0, 0, 0},
      {"the last step rewritten",
       [](model::ExecutionSnapshot& x, const model::OperationExecutionRecord&) {
         // The stored list no longer ends as the snapshot's does, but the first difference is its
         // last item, so one row is written again.
         x.cases[0].operations.back().result.display_summary = "改写";
       },
       1, 0, 0},
      {"a file put before the others",
       [](model::ExecutionSnapshot& x, const model::OperationExecutionRecord&) {
         auto file = x.evidence.front();
         file.id = Uuid::new_v4();
         // A new first file shifts every other one by a position, so the first change is at 0 and
         // the whole list is inserted again: k stored files give k + 1 inserts.
         x.evidence.insert(x.evidence.begin(), file);
       },
       0, kWhole, 0},
      {"a step fewer",
       [](model::ExecutionSnapshot& x, const model::OperationExecutionRecord&) { x.cases[0].operations.pop_back(); }, 0,
       0, 0},
      {"no steps",
       [](model::ExecutionSnapshot& x, const model::OperationExecutionRecord&) { x.cases[0].operations.clear(); }, 0, 0,
       0},
      // A case picked up again walks from its start: its path begins anew.
      {"the path begun anew",
       [](model::ExecutionSnapshot& x, const model::OperationExecutionRecord&) {
         // Expecting 0 inserts relies on the stored path already beginning with 'start'; that row
         // stays and those after it are deleted.
         x.cases[0].execution_path = {"start"};
       },
       0, 0, 0},
      {"the path's last node another",
       [](model::ExecutionSnapshot& x, const model::OperationExecutionRecord&) {
         // The path holds one node by now, so replacing it rewrites the whole list, which is a
         // single insert.
         x.cases[0].execution_path = {"other"};
       },
       0, 0, kWhole},
  };
  for (const auto& row : rows) {
    // Emptied before each write, so the counts below belong to this checkpoint alone.
    exec("DELETE FROM added");
    row.change(e, step);
    e.sequence += 1;
    auto shown = e;
    // Set after the change, on a copy, so both forms share the same lists and differ in the cursor
    // only. That is why the insert counts must agree between forms while the two loads must not
    // return the same snapshot.
    shown.cursor.case_node_id = "shown";  // the public form differs from the runtime one
    // The arguments are the public snapshot, the runtime snapshot and the ids of the cases the
    // checkpoint covers.
    auto written = write_execution_checkpoint(db(), CheckpointOf(shown, e, {"case-a"}));
    ASSERT_TRUE(written) << row.name << ": " << written.error().debug_string();
    const auto operations =
        row.operations_added == kWhole ? static_cast<std::int64_t>(e.cases[0].operations.size()) : row.operations_added;
    const auto evidence =
        row.evidence_added == kWhole ? static_cast<std::int64_t>(e.evidence.size()) : row.evidence_added;
    EXPECT_EQ(added("operations:runtime"), operations) << row.name;
    EXPECT_EQ(added("operations:public"), operations) << row.name;
    EXPECT_EQ(added("evidence:runtime"), evidence) << row.name;
    EXPECT_EQ(added("evidence:public"), evidence) << row.name;
    const auto path =
        row.path_added == kWhole ? static_cast<std::int64_t>(e.cases[0].execution_path.size()) : row.path_added;
    EXPECT_EQ(added("path:runtime"), path) << row.name;
    EXPECT_EQ(added("path:public"), path) << row.name;
    // The case row itself holds no path.
    EXPECT_EQ(
        text("SELECT json_array_length(public_json,'$.execution_path') || ',' || "
             "json_array_length(runtime_json,'$.execution_path') FROM case_results WHERE case_instance_id='case-a'"),
        "0,0")
        << row.name;
    EXPECT_EQ(load(kExecA, ExecutionForm::Runtime), e) << row.name;
    EXPECT_EQ(load(kExecA, ExecutionForm::Public), shown) << row.name;
  }
}

// A full save (a manual task, a pause, a run's end) leaves the rows that are still the list's
// and writes the list again from its first change: a long run's end does not rewrite every step.
TEST_F(ExecutionsTest, AFullSaveWritesItsListsFromTheirFirstChange) {
  note_added_rows();
  constexpr std::size_t kSteps = 40;
  auto e = execution(kExecA);
  auto& record = e.cases[0];
  // Both templates are copied before the lists they come from are cleared.
  const auto step = record.operations.front();
  const auto file = e.evidence.front();
  record.operations.clear();
  record.execution_path = {"start"};
  e.evidence.clear();
  for (std::size_t i = 0; i < kSteps; ++i) {
    auto op = step;
    // Distinct node ids make every step and path node recognizable. After the loop there are 40
    // operations, 40 files and 41 path nodes, 'start' followed by s0 to s39.
    op.node_id = "s" + std::to_string(i);
    record.operations.push_back(op);
    record.execution_path.push_back(op.node_id);
    auto artifact = file;
    artifact.id = Uuid::new_v4();
    e.evidence.push_back(artifact);
  }
  save(e, &e);

  // As above, each row works on what the previous one left, so the numbers depend on the order of
  // the rows.
  struct Row {
    const char* name;
    void (*change)(model::ExecutionSnapshot&);
    std::int64_t operations, evidence, path;  // rows added per form
  };
  // The counts follow from the index of the first change. Changing operation 29 of 40 rewrites 29
  // to 39, which is 11 rows; replacing file 0 rewrites all 40; cutting lists short inserts none.
  // Erasing node 10 from the 21 nodes left leaves 20, of which 10 to 19 are written again, so 10
  // rows.
  const Row rows[] = {
      {"nothing changed", [](model::ExecutionSnapshot&) {}, 0, 0, 0},
      {"the last step ended",
       [](model::ExecutionSnapshot& x) { x.cases[0].operations.back().result.display_summary = "结束"; }, 1, 0, 0},
      {"a step in the middle changed",
       [](model::ExecutionSnapshot& x) { x.cases[0].operations[29].result.display_summary = "改写"; }, 11, 0, 0},
      {"the first file replaced", [](model::ExecutionSnapshot& x) { x.evidence.front().id = Uuid::new_v4(); }, 0, 40,
       0},
      {"cut to twenty",
       [](model::ExecutionSnapshot& x) {
         x.cases[0].operations.resize(20);
         x.cases[0].execution_path.resize(21);
         x.evidence.resize(20);
       },
       0, 0, 0},
      {"a node taken out of the path",
       [](model::ExecutionSnapshot& x) {
         auto& path = x.cases[0].execution_path;
         path.erase(path.begin() + 10);
       },
       0, 0, 10},
  };
  for (const auto& row : rows) {
    exec("DELETE FROM added");
    row.change(e);
    e.sequence += 1;
    save(e, &e);
    // Both forms are saved from the same snapshot, so each must show the same number of inserts.
    for (const char* form : {"public", "runtime"}) {
      EXPECT_EQ(added(std::string("operations:") + form), row.operations) << row.name << " " << form;
      EXPECT_EQ(added(std::string("evidence:") + form), row.evidence) << row.name << " " << form;
      EXPECT_EQ(added(std::string("path:") + form), row.path) << row.name << " " << form;
    }
    EXPECT_EQ(load(kExecA, ExecutionForm::Public), e) << row.name;
    EXPECT_EQ(load(kExecA, ExecutionForm::Runtime), e) << row.name;
  }
}

// A public form redacted since with more secrets differs in the middle: a grown write keeps the
// rows it finds, one told to rewrite the operations replaces them.
TEST_F(ExecutionsTest, OperationsToldToBeRewrittenAreWrittenWhole) {
  // Two operations are needed: the change goes into the first while the last still matches what is
  // stored, so a write that looks only at how the list ends finds nothing to add.
  auto e = execution(kExecA);
  e.cases[0].operations.push_back(e.cases[0].operations.front());
  e.cases[0].operations.back().attempt = 2;
  save(e, &e);
  auto shown = e;
  shown.cases[0].operations.front().result.display_summary = "已隐去";
  // The plain write has to come first. After a rewrite the stored rows would already hold the
  // changed summary, and the other case would prove nothing.
  for (const bool rewrite : {false, true}) {
    CheckpointOf checkpoint(shown, e, {"case-a"});
    // The flag is set on the public case alone, so the runtime rows must come back unchanged in
    // both rounds.
    checkpoint.checkpoint->public_cases.at("case-a").rewrite_operations = rewrite;
    ASSERT_TRUE(write_execution_checkpoint(db(), checkpoint));
    EXPECT_EQ(load(kExecA, ExecutionForm::Public).cases[0].operations.front(),
              (rewrite ? shown : e).cases[0].operations.front())
        << rewrite;
    EXPECT_EQ(load(kExecA, ExecutionForm::Runtime), e) << rewrite;
  }
}

TEST_F(ExecutionsTest, ListingsOrderFilterAndFailWhole) {
  const std::pair<std::string_view, model::ExecutionStatus> rows[] = {
      {kExecA, model::ExecutionStatus::PauseRequested},
      {kExecB, model::ExecutionStatus::Completed},
      {kExecC, model::ExecutionStatus::Running},
  };
  int minute = 0;
  for (const auto& [id, status] : rows) {
    auto e = execution(id);
    e.status = status;
    // The executions get increasing update times, minutes 00, 01 and 02 for A, B and C. The single
    // digit after the zero holds for up to ten rows.
    e.updated_at = "2026-01-01T00:0" + std::to_string(minute++) + ":00Z";
    save(e);
  }
  // The two-word status is stored without a separator, a spelling that any SQL filtering on it has
  // to use.
  EXPECT_EQ(text("SELECT status FROM executions WHERE status LIKE 'pause%'"), "pauserequested");

  // A limit of 2 must cut off the oldest: C and B are returned, newest first, and A is left out.
  auto newest = list_executions(store_, 2);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 2u);
  EXPECT_EQ((*newest)[0].id, uuid(kExecC));
  EXPECT_EQ((*newest)[1].id, uuid(kExecB));

  // B is completed and drops out; a requested pause still counts as unfinished.
  auto unfinished = list_unfinished_execution_ids(store_);
  ASSERT_TRUE(unfinished);
  ASSERT_EQ(unfinished->size(), 2u);
  EXPECT_EQ((*unfinished)[0].id, uuid(kExecA));
  EXPECT_EQ((*unfinished)[1].id, uuid(kExecC));

  std::string output = perf_output([&] { EXPECT_TRUE(list_executions(store_, 100)); });
  EXPECT_NE(output.find("db.list_executions"), std::string::npos) << output;

  // One row with broken JSON fails the whole listing when the caller passes nowhere to report
  // skipped rows, though A and C could still be read.
  exec("UPDATE executions SET snapshot_json='{' WHERE id='" + std::string(kExecB) + "'");
  auto broken = list_executions(store_, 100);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Json);
}

// A missing execution is a successful result holding an empty optional, not an error, so callers
// have to check both levels. An unparsable source id is an error that carries the offending text.
TEST_F(ExecutionsTest, MissingExecutionIsNoneAndBadSourceIdIsRefused) {
  auto none = load_stored_execution(store_, uuid(kExecA));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto progress = load_execution_progress(store_, uuid(kExecA));
  ASSERT_TRUE(progress);
  EXPECT_FALSE(*progress);
  auto empty = list_executions(store_, 100);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  save(execution(kExecA));
  exec("UPDATE executions SET source_execution_id='nope'");
  auto bad = load_stored_execution(store_, uuid(kExecA));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), StoreError::invalid_id("nope"));
}

// The rows of a stored list stand at 0, 1, …: a gap, a stray position or one that is not a
// number means an item is missing, so the execution cannot be read and a listing names it.
TEST_F(ExecutionsTest, AListWhoseRowsDoNotStandAtZeroToNIsUnreadable) {
  auto a = execution(kExecA);
  // Three items give each list a start, a middle and an end to damage. The copies get ids and
  // attempt numbers of their own so that they are separate items.
  while (a.evidence.size() < 3) {
    a.evidence.push_back(a.evidence.front());
    a.evidence.back().id = Uuid::new_v4();
  }
  ASSERT_FALSE(a.cases.empty());
  auto& operations = a.cases.front().operations;
  ASSERT_FALSE(operations.empty());
  while (operations.size() < 3) {
    operations.push_back(operations.front());
    operations.back().attempt = static_cast<std::uint32_t>(operations.size());
  }
  const std::string instance = a.cases.front().instance_id;
  const std::string ops = "UPDATE case_operations SET position=";
  const std::string a_id = "execution_id='" + std::string(kExecA) + "'";
  const std::string of_a = " WHERE " + a_id + " AND case_instance_id='" + instance + "'";
  // One way of damaging a list, with the exact message it must produce. The message gives the
  // zero-based row and the position found there.
  struct Case {
    std::string name;
    std::string damage;
    std::string reason;
  };
  // Rows are read in position order and the first that is off is reported. Deleting position 1 of
  // 0, 1, 2 leaves 0 and 2, so row 1 is at 2; position -1 sorts to the front and becomes row 0.
  // SQLite sorts text after integers, so 'x' is met last, as row 2.
  const Case cases[] = {
      {"evidence gap", "DELETE FROM execution_evidence WHERE position=1 AND " + a_id,
       "execution_evidence 的第 1 行位置为 2，列表不完整"},
      {"evidence beyond the end", "UPDATE execution_evidence SET position=7 WHERE position=2 AND " + a_id,
       "execution_evidence 的第 2 行位置为 7，列表不完整"},
      {"evidence before the start", "UPDATE execution_evidence SET position=-1 WHERE position=0 AND " + a_id,
       "execution_evidence 的第 0 行位置为 -1，列表不完整"},
      {"evidence position as text", "UPDATE execution_evidence SET position='x' WHERE position=2 AND " + a_id,
       "execution_evidence 的第 2 行位置为 x，列表不完整"},
      {"operations gap", "DELETE FROM case_operations" + of_a + " AND position=0",
       "case_operations 的第 0 行位置为 1，列表不完整"},
      {"operations beyond the end", ops + "5" + of_a + " AND position=2",
       "case_operations 的第 2 行位置为 5，列表不完整"},
      {"path gap", "DELETE FROM case_path_nodes" + of_a + " AND position=0",
       "case_path_nodes 的第 0 行位置为 1，列表不完整"},
  };
  for (const Case& c : cases) {
    // Every case starts from freshly saved executions, so damage from the previous one cannot show
    // up in this message.
    exec("DELETE FROM executions");
    save(a);
    save(execution(kExecB));
    exec(c.damage);
    const auto loaded = load_stored_execution(store_, uuid(kExecA));
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(), StoreError::invalid_id(c.reason)) << c.name << ": " << loaded.error().message();
    SkippedRows skipped;
    // Given a place to report skipped rows, the listing succeeds, returns the intact B and names
    // A, unlike the listing without one, which fails as a whole.
    const auto listed = list_executions(store_, 100, &skipped);
    ASSERT_TRUE(listed) << c.name;
    ASSERT_EQ(listed->size(), 1u) << c.name;
    EXPECT_EQ(listed->front().id, uuid(kExecB)) << c.name;
    ASSERT_EQ(skipped.size(), 1u) << c.name;
    EXPECT_EQ(skipped[0].id, kExecA) << c.name;
  }
}

}  // namespace
}  // namespace vessamond::store::testing
