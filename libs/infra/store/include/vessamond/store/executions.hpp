#pragma once

// Stored executions: the shared plan row (under the SHA-256 of its JSON), the public state
// in `executions`, the runtime state while the run can resume, and one row per case; the
// evidence of each form and the operations of each case record in each form a row per item.
// The writes run on the caller's connection and transaction; the loads and listings open
// a connection of their own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/store/skipped_rows.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::store {

enum class ExecutionForm { Public, Runtime };

// How a write stores the lists kept a row per item: an execution's evidence, and each case
// record's operations and path (each in both forms). Whole: every row is written again. Grown: the rows
// already there stay when the stored list ends, at its last position, with the item the list
// now has there, and only the items after it are added (between whole writes the lists of a
// run only grow); any other change writes the list again.
enum class ListWrite { Whole, Grown };

// A case record as a write stores it: `fields` in its case row (their `operations` and
// `execution_path` are not read), `path` a row per node, and `operation_count` operations a
// row each, serialised by `operation_json` only for the rows the write stores.
struct CaseRecordRows {
  model::CaseExecutionRecord fields;
  std::size_t operation_count = 0;
  std::function<std::string(std::size_t)> operation_json;
  std::span<const std::string> path;
  // The operations are written whole whatever the write: their stored texts may differ in the
  // middle (a public form redacted since with more secrets).
  bool rewrite_operations = false;

  // The record, whose operations and path must outlive the rows.
  static CaseRecordRows of(const model::CaseExecutionRecord& record);
};

// Fails with ExecutionDeleted when the execution has no row. The row is made once, by the
// transaction that starts the execution; every later write to it (a step boundary, an end, a
// stop) checks this first, so that a write after a delete makes nothing again.
StoreResult<void> require_execution_row(Connection& conn, const Uuid& execution_id);

// The execution row holding `state_json` (the snapshot's state with its evidence left out),
// and the plan row when the execution is new. The plan of an execution is fixed by its first
// save and never rewritten.
StoreResult<void> save_execution_row(Connection& conn, const model::ExecutionSnapshot& snapshot,
                                     std::string_view state_json);

// The execution row from the snapshot's own state, and its evidence as the public form's.
StoreResult<void> save_execution_record(Connection& conn, const model::ExecutionSnapshot& snapshot,
                                        ListWrite lists = ListWrite::Whole);

// The evidence rows of one form.
StoreResult<void> save_evidence_rows(Connection& conn, const Uuid& execution_id, ExecutionForm form,
                                     const std::vector<model::EvidenceArtifact>& evidence, ListWrite lists);

// Points the execution at the plan of `snapshot` (its graphs as they are now), stored under
// its own hash; the plan row the execution had, which others may share, is left untouched.
StoreResult<void> save_execution_own_plan(Connection& conn, const model::ExecutionSnapshot& snapshot);

// One case row and its operation rows. The public form keeps an existing runtime form; the
// runtime form keeps an existing public form and makes both of a new row.
StoreResult<void> save_case_result_row(Connection& conn, const Uuid& execution_id, std::string_view updated_at,
                                       const CaseRecordRows& rows, ExecutionForm form, ListWrite lists);
StoreResult<void> save_case_result_row(Connection& conn, const Uuid& execution_id, std::string_view updated_at,
                                       const model::CaseExecutionRecord& record, ExecutionForm form);
// Both forms of one case (of one instance id) in one write of its row, then the operation rows
// of each: what the two calls above store, the row written once.
StoreResult<void> save_case_result_forms(Connection& conn, const Uuid& execution_id, std::string_view updated_at,
                                         const CaseRecordRows& public_rows, const CaseRecordRows& runtime_rows,
                                         ListWrite lists);

// The runtime state row and the runtime evidence rows.
StoreResult<void> save_runtime_state_row(Connection& conn, const model::ExecutionSnapshot& runtime,
                                         ListWrite lists = ListWrite::Whole);

// With a runtime form: its state row, its case rows and the completion of its started
// attempts. Without one: the runtime state is dropped and every case's runtime form with it.
StoreResult<void> save_runtime_state(Connection& conn, const Uuid& execution_id,
                                     const model::ExecutionSnapshot* runtime);

// The whole execution as the composite writes save it: the execution row, every public
// case row (rows of cases that neither form holds are deleted), the completion of started
// attempts, then the runtime form or its removal.
StoreResult<void> save_full_execution_state(Connection& conn, const model::ExecutionSnapshot& public_snapshot,
                                            const model::ExecutionSnapshot* runtime);

// Loads executions one after another on one connection, in one form: its statements are
// prepared once, and a plan text met before is not parsed again.
class ExecutionLoader {
 public:
  // `shared_plans`: keep each plan read, for executions that share a plan row; off for a
  // loader that reads one execution only.
  ExecutionLoader(Connection& conn, ExecutionForm form, bool shared_plans = true);
  // As load_execution_rows.
  StoreResult<std::optional<model::ExecutionSnapshot>> load(const Uuid& execution_id);

 private:
  Connection* conn_;
  ExecutionForm form_;
  bool shared_plans_;
  std::optional<Statement> execution_row_;
  std::optional<Statement> evidence_rows_;
  std::optional<Statement> case_rows_;
  std::optional<Statement> operation_rows_;
  std::optional<Statement> path_rows_;
  std::map<std::string, model::ExecutionPlanRecord, std::less<>> plans_;  // by plan hash
};

// One execution in either form, or none. The runtime form falls back to the public state
// and case JSON, record by record.
StoreResult<std::optional<model::ExecutionSnapshot>> load_execution_rows(Connection& conn, const Uuid& execution_id,
                                                                         ExecutionForm form);

// Public forms of the executions with these stored ids, in the given order; an id that has
// no execution (deleted since it was read, or its plan row missing) fails the whole load. With
// `skipped`, such an execution, or one whose rows cannot be read, is noted there under its id
// and passed over.
StoreResult<std::vector<model::ExecutionSnapshot>> load_listed_executions(Connection& conn,
                                                                          const std::vector<std::string>& ids,
                                                                          SkippedRows* skipped = nullptr);

StoreResult<std::optional<model::ExecutionSnapshot>> load_stored_execution(const WorkspaceStore& store,
                                                                           const Uuid& execution_id);
StoreResult<std::optional<model::ExecutionSnapshot>> load_stored_execution_runtime(const WorkspaceStore& store,
                                                                                   const Uuid& execution_id);
StoreResult<std::optional<model::ExecutionProgressSnapshot>> load_execution_progress(const WorkspaceStore& store,
                                                                                     const Uuid& execution_id);

// Newest `updated_at` first, public form; `skipped` as for load_listed_executions.
StoreResult<std::vector<model::ExecutionSnapshot>> list_executions(ReadSource source, std::uint64_t limit,
                                                                   SkippedRows* skipped = nullptr);
// Executions not completed, cancelled or in error, oldest first, public form; `skipped` as for
// load_listed_executions.
StoreResult<std::vector<model::ExecutionSnapshot>> list_unfinished_execution_ids(const WorkspaceStore& store,
                                                                                 SkippedRows* skipped = nullptr);

}  // namespace vessamond::store
