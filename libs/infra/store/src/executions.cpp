#include "vessamond/store/executions.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessamond/base/utf8.hpp"
#include "vessamond/store/operation_attempts.hpp"
#include "vessamond/store/timed.hpp"
#include "write_transaction.hpp"

namespace vessamond::store {

using detail::json_column;

StoreResult<void> save_execution_record(Connection& conn, const model::ExecutionSnapshot& snapshot) {
  const std::string id = snapshot.id.to_string();
  std::string plan_hash;
  {
    auto stmt = VESSAMOND_TRY(conn.prepare("SELECT plan_hash FROM executions WHERE id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (VESSAMOND_TRY(stmt.step())) plan_hash = VESSAMOND_TRY(stmt.column_text(0));
  }
  if (plan_hash.empty()) {
    const std::string plan_json = model::serialize_execution_plan(model::execution_plan_from_snapshot(snapshot));
    plan_hash = model::execution_plan_hash(plan_json);
    VESSAMOND_CHECK(
        conn.execute("INSERT OR IGNORE INTO execution_plans(plan_hash,plan_json,created_at) VALUES(?1,?2,?3)",
                     plan_hash, plan_json, snapshot.started_at));
  }
  const std::string state_json = model::serialize_execution_state(model::execution_state_from_snapshot(snapshot));
  std::optional<std::string> source;
  if (snapshot.source_execution_id) source = snapshot.source_execution_id->to_string();
  VESSAMOND_CHECK(conn.execute(
      "INSERT INTO executions(id,plan_hash,source_execution_id,scenario_id,scenario_version,status,sequence,"
      "snapshot_json,started_at,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) "
      "ON CONFLICT(id) DO UPDATE SET status=excluded.status,sequence=excluded.sequence,"
      "snapshot_json=excluded.snapshot_json,updated_at=excluded.updated_at",
      id, plan_hash, source, snapshot.scenario.scenario.id.to_string(), snapshot.scenario.scenario.version,
      std::string(model::execution_status_column_text(snapshot.status)), snapshot.sequence, state_json,
      snapshot.started_at, snapshot.updated_at));
  return {};
}

StoreResult<void> save_execution_own_plan(Connection& conn, const model::ExecutionSnapshot& snapshot) {
  const std::string plan_json = model::serialize_execution_plan(model::execution_plan_from_snapshot(snapshot));
  const std::string plan_hash = model::execution_plan_hash(plan_json);
  VESSAMOND_CHECK(conn.execute("INSERT OR IGNORE INTO execution_plans(plan_hash,plan_json,created_at) VALUES(?1,?2,?3)",
                               plan_hash, plan_json, snapshot.updated_at));
  VESSAMOND_CHECK(conn.execute("UPDATE executions SET plan_hash=?2 WHERE id=?1", snapshot.id.to_string(), plan_hash));
  return {};
}

StoreResult<void> save_case_result_row(Connection& conn, const Uuid& execution_id, std::string_view updated_at,
                                       const model::CaseExecutionRecord& record, ExecutionForm form) {
  const std::string json = json::to_json(record);
  const char* sql =
      form == ExecutionForm::Public
          ? "INSERT INTO case_results(execution_id,case_instance_id,public_json,runtime_json,updated_at)\n"
            "VALUES(?1,?2,?3,NULL,?4)\n"
            "ON CONFLICT(execution_id,case_instance_id) DO UPDATE SET "
            "public_json=excluded.public_json,updated_at=excluded.updated_at"
          : "INSERT INTO case_results(execution_id,case_instance_id,public_json,runtime_json,updated_at)\n"
            "VALUES(?1,?2,?3,?3,?4)\n"
            "ON CONFLICT(execution_id,case_instance_id) DO UPDATE SET "
            "runtime_json=excluded.runtime_json,updated_at=excluded.updated_at";
  VESSAMOND_CHECK(conn.execute(sql, execution_id.to_string(), record.instance_id, json, updated_at));
  return {};
}

StoreResult<void> save_runtime_state_row(Connection& conn, const model::ExecutionSnapshot& runtime) {
  const std::string json = model::serialize_execution_state(model::execution_state_from_snapshot(runtime));
  VESSAMOND_CHECK(conn.execute(
      "INSERT INTO execution_runtime_states(execution_id,snapshot_json,updated_at) VALUES(?1,?2,?3) "
      "ON CONFLICT(execution_id) DO UPDATE SET snapshot_json=excluded.snapshot_json,updated_at=excluded.updated_at",
      runtime.id.to_string(), json, runtime.updated_at));
  return {};
}

StoreResult<void> save_runtime_state(Connection& conn, const Uuid& execution_id,
                                     const model::ExecutionSnapshot* runtime) {
  if (runtime) {
    VESSAMOND_CHECK(save_runtime_state_row(conn, *runtime));
    for (const auto& record : runtime->cases) {
      VESSAMOND_CHECK(save_case_result_row(conn, runtime->id, runtime->updated_at, record, ExecutionForm::Runtime));
    }
    return complete_started_attempts(conn, *runtime);
  }
  const std::string id = execution_id.to_string();
  VESSAMOND_CHECK(conn.execute("DELETE FROM execution_runtime_states WHERE execution_id=?1", id));
  VESSAMOND_CHECK(conn.execute("UPDATE case_results SET runtime_json=NULL WHERE execution_id=?1", id));
  return {};
}

namespace {

bool holds_case(const model::ExecutionSnapshot& snapshot, std::string_view instance_id) {
  return model::find_case_record(snapshot.cases, instance_id) != nullptr;
}

// Case rows of the execution that neither form holds any more (a record dropped by a pause).
StoreResult<void> delete_dropped_case_rows(Connection& conn, const model::ExecutionSnapshot& public_snapshot,
                                           const model::ExecutionSnapshot* runtime) {
  const std::string id = public_snapshot.id.to_string();
  std::vector<std::string> dropped;
  {
    auto stmt = VESSAMOND_TRY(conn.prepare("SELECT case_instance_id FROM case_results WHERE execution_id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    while (VESSAMOND_TRY(stmt.step())) {
      std::string instance_id = VESSAMOND_TRY(stmt.column_text(0));
      if (holds_case(public_snapshot, instance_id) || (runtime && holds_case(*runtime, instance_id))) continue;
      dropped.push_back(std::move(instance_id));
    }
  }
  for (const auto& instance_id : dropped) {
    VESSAMOND_CHECK(
        conn.execute("DELETE FROM case_results WHERE execution_id=?1 AND case_instance_id=?2", id, instance_id));
  }
  return {};
}

}  // namespace

StoreResult<void> save_full_execution_state(Connection& conn, const model::ExecutionSnapshot& public_snapshot,
                                            const model::ExecutionSnapshot* runtime) {
  VESSAMOND_CHECK(save_execution_record(conn, public_snapshot));
  VESSAMOND_CHECK(delete_dropped_case_rows(conn, public_snapshot, runtime));
  for (const auto& record : public_snapshot.cases) {
    VESSAMOND_CHECK(
        save_case_result_row(conn, public_snapshot.id, public_snapshot.updated_at, record, ExecutionForm::Public));
  }
  VESSAMOND_CHECK(complete_started_attempts(conn, public_snapshot));
  VESSAMOND_CHECK(save_runtime_state(conn, public_snapshot.id, runtime));
  if (model::is_final_execution_status(public_snapshot.status)) {
    return close_started_attempts(conn, public_snapshot.id, public_snapshot.updated_at);
  }
  return {};
}

namespace {

const char* case_records_sql(ExecutionForm form) {
  return form == ExecutionForm::Public ? "SELECT public_json FROM case_results WHERE execution_id=?1 ORDER BY rowid"
                                       : "SELECT COALESCE(runtime_json,public_json) FROM case_results "
                                         "WHERE execution_id=?1 ORDER BY rowid";
}

StoreResult<std::vector<model::CaseExecutionRecord>> read_case_records(Statement& stmt, const std::string& id) {
  VESSAMOND_CHECK(stmt.bind(1, id));
  std::vector<model::CaseExecutionRecord> cases;
  while (VESSAMOND_TRY(stmt.step())) {
    const std::string_view text = VESSAMOND_TRY(stmt.column_text_view(0));
    cases.push_back(VESSAMOND_TRY(json_column(model::deserialize_case_execution_record(text))));
  }
  VESSAMOND_CHECK(stmt.reset());
  return cases;
}

StoreResult<std::vector<model::CaseExecutionRecord>> load_case_records(Connection& conn, const std::string& id,
                                                                       ExecutionForm form) {
  auto stmt = VESSAMOND_TRY(conn.prepare(case_records_sql(form)));
  return read_case_records(stmt, id);
}

std::string execution_row_sql(ExecutionForm form) {
  const bool runtime = form == ExecutionForm::Runtime;
  return std::string("SELECT executions.source_execution_id,execution_plans.plan_json,") +
         (runtime ? "COALESCE(execution_runtime_states.snapshot_json,executions.snapshot_json)"
                  : "executions.snapshot_json") +
         ",executions.plan_hash" +
         "\n  FROM executions\n  JOIN execution_plans ON execution_plans.plan_hash=executions.plan_hash" +
         (runtime ? "\n  LEFT JOIN execution_runtime_states ON "
                    "execution_runtime_states.execution_id=executions.id"
                  : "") +
         "\n  WHERE executions.id=?1";
}

}  // namespace

ExecutionLoader::ExecutionLoader(Connection& conn, ExecutionForm form, bool shared_plans)
    : conn_(&conn), form_(form), shared_plans_(shared_plans) {}

StoreResult<std::optional<model::ExecutionSnapshot>> ExecutionLoader::load(const Uuid& execution_id) {
  if (!execution_row_) execution_row_ = VESSAMOND_TRY(conn_->prepare(execution_row_sql(form_)));
  if (!case_rows_) case_rows_ = VESSAMOND_TRY(conn_->prepare(case_records_sql(form_)));
  const std::string id = execution_id.to_string();
  std::optional<Uuid> source;
  model::ExecutionPlanRecord plan;
  model::ExecutionStateRecord state;
  {
    Statement& stmt = *execution_row_;
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (!VESSAMOND_TRY(stmt.step())) {
      VESSAMOND_CHECK(stmt.reset());
      return std::nullopt;
    }
    if (auto text = VESSAMOND_TRY(stmt.column_optional_text_view(0))) {
      source = VESSAMOND_TRY(detail::uuid_column(*text));
    }
    const std::string_view plan_text = VESSAMOND_TRY(stmt.column_text_view(1));
    const std::string_view state_text = VESSAMOND_TRY(stmt.column_text_view(2));
    const std::string_view plan_hash = VESSAMOND_TRY(stmt.column_text_view(3));
    // Executions of one plan row share its record: it is read once.
    if (const auto cached = plans_.find(plan_hash); cached != plans_.end()) {
      plan = cached->second;
    } else {
      plan = VESSAMOND_TRY(json_column(model::read_execution_plan(plan_text)));
      if (shared_plans_) plans_.emplace(std::string(plan_hash), plan);
    }
    state = VESSAMOND_TRY(json_column(model::read_execution_state(state_text)));
    VESSAMOND_CHECK(stmt.reset());
  }
  auto cases = VESSAMOND_TRY(read_case_records(*case_rows_, id));
  return model::assemble_execution_snapshot(execution_id, source, std::move(plan), std::move(state), std::move(cases));
}

StoreResult<std::optional<model::ExecutionSnapshot>> load_execution_rows(Connection& conn, const Uuid& execution_id,
                                                                         ExecutionForm form) {
  ExecutionLoader loader(conn, form, false);
  return loader.load(execution_id);
}

StoreResult<std::optional<model::ExecutionSnapshot>> load_stored_execution(const WorkspaceStore& store,
                                                                           const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  return load_execution_rows(conn, execution_id, ExecutionForm::Public);
}

StoreResult<std::optional<model::ExecutionSnapshot>> load_stored_execution_runtime(const WorkspaceStore& store,
                                                                                   const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  return load_execution_rows(conn, execution_id, ExecutionForm::Runtime);
}

StoreResult<std::optional<model::ExecutionProgressSnapshot>> load_execution_progress(const WorkspaceStore& store,
                                                                                     const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  const std::string id = execution_id.to_string();
  std::string state_text;
  {
    auto stmt =
        VESSAMOND_TRY(conn.prepare("SELECT COALESCE(r.snapshot_json,e.snapshot_json) FROM executions e "
                                   "LEFT JOIN execution_runtime_states r ON r.execution_id=e.id WHERE e.id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, id));
    if (!VESSAMOND_TRY(stmt.step())) return std::nullopt;
    state_text = VESSAMOND_TRY(stmt.column_text(0));
  }
  auto state = VESSAMOND_TRY(json_column(model::read_execution_state(state_text)));
  model::ExecutionProgressSnapshot progress;
  progress.execution_id = execution_id;
  progress.cases = VESSAMOND_TRY(load_case_records(conn, id, ExecutionForm::Runtime));
  progress.sequence = state.sequence;
  progress.status = state.status;
  progress.cursor = std::move(state.cursor);
  progress.pending_manual_task = std::move(state.pending_manual_task);
  progress.updated_at = std::move(state.updated_at);
  return progress;
}

StoreResult<std::vector<model::ExecutionSnapshot>> load_listed_executions(Connection& conn,
                                                                          const std::vector<std::string>& ids,
                                                                          SkippedRows* skipped) {
  std::vector<model::ExecutionSnapshot> executions;
  executions.reserve(ids.size());
  std::optional<ExecutionLoader> loader(std::in_place, conn, ExecutionForm::Public);
  for (const auto& text : ids) {
    auto loaded = [&]() -> StoreResult<std::optional<model::ExecutionSnapshot>> {
      const Uuid id = VESSAMOND_TRY(detail::uuid_column(text));
      return loader->load(id);
    }();
    // Without its plan row an execution is not found: as unreadable as a damaged one.
    if (loaded && !*loaded) loaded = std::unexpected(StoreError::invalid_id(text));
    if (!loaded && skipped != nullptr && row_is_unreadable(loaded.error())) {
      skipped->push_back(SkippedRow{.id = text, .version = std::nullopt, .error = std::move(loaded.error())});
      // Its statements may stand inside a row: the next execution gets fresh ones.
      loader.emplace(conn, ExecutionForm::Public);
      continue;
    }
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    executions.push_back(std::move(**loaded));
  }
  return executions;
}

namespace {

// Reads every id first, then loads each: an id that vanished in between fails the listing.
template <class... Args>
StoreResult<std::vector<model::ExecutionSnapshot>> load_listed(Connection& conn, SkippedRows* skipped,
                                                               std::string_view sql, const Args&... args) {
  std::vector<std::string> ids;
  {
    auto stmt = VESSAMOND_TRY(conn.prepare(sql));
    VESSAMOND_CHECK(stmt.bind_all(args...));
    while (VESSAMOND_TRY(stmt.step())) {
      auto id = stmt.column_text(0);
      if (id) {
        ids.push_back(std::move(*id));
        continue;
      }
      // An id that is not text names no execution that can be read.
      if (skipped == nullptr) return std::unexpected(std::move(id.error()));
      const std::string_view bytes = stmt.column_unchecked_text_view(0).value_or(std::string_view());
      skipped->push_back(SkippedRow{.id = utf8_lossy(bytes), .version = std::nullopt, .error = std::move(id.error())});
    }
  }
  return load_listed_executions(conn, ids, skipped);
}

}  // namespace

StoreResult<std::vector<model::ExecutionSnapshot>> list_executions(ReadSource source, std::uint64_t limit,
                                                                   SkippedRows* skipped) {
  return timed_store_operation(
      perf_labels::kListExecutions,
      [&]() -> StoreResult<std::vector<model::ExecutionSnapshot>> {
        const auto held = VESSAMOND_TRY(source.connect());
        return load_listed(*held, skipped, "SELECT id FROM executions ORDER BY updated_at DESC LIMIT ?1", limit);
      },
      [](const auto& list) { return list.size(); });
}

StoreResult<std::vector<model::ExecutionSnapshot>> list_unfinished_execution_ids(const WorkspaceStore& store,
                                                                                 SkippedRows* skipped) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  return load_listed(conn, skipped,
                     "SELECT id FROM executions WHERE status NOT IN ('completed','cancelled','error') "
                     "ORDER BY updated_at ASC");
}

}  // namespace vessamond::store
