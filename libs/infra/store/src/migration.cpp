#include <fmt/format.h>
#include <array>
#include <utility>
#include <vector>

#include "migration_internal.hpp"
#include "vessamond/store/migration.hpp"
#include "vessamond/store/sqlite.hpp"

namespace vessamond::store {
namespace {

struct JsonColumn {
  std::string_view table;
  std::string_view column;
};

// The columns whose documents may hold inline scripts, in the order they are walked.
constexpr std::array<JsonColumn, 10> kScriptColumns = {{
    {"case_assets", "draft_json"},
    {"case_versions", "snapshot_json"},
    {"scenario_assets", "draft_json"},
    {"scenario_versions", "snapshot_json"},
    {"custom_operation_assets", "draft_json"},
    {"custom_operation_versions", "snapshot_json"},
    {"execution_plans", "plan_json"},
    {"executions", "snapshot_json"},
    {"execution_runtime_states", "snapshot_json"},
    {"test_sessions", "snapshot_json"},
}};

StoreResult<void> externalize_column(Connection& conn, const JsonColumn& col, const ScriptStore& scripts) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    auto select = conn.prepare(fmt::format("SELECT rowid, {1} FROM {0} WHERE {1} IS NOT NULL", col.table, col.column));
    if (!select) return std::unexpected(std::move(select.error()));
    for (;;) {
      auto row = select->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto rowid = select->column_i64(0);
      if (!rowid) return std::unexpected(std::move(rowid.error()));
      auto text = select->column_text(1);
      if (!text) return std::unexpected(std::move(text.error()));
      rows.emplace_back(*rowid, std::move(*text));
    }
  }

  auto update = conn.prepare(fmt::format("UPDATE {0} SET {1}=?1 WHERE rowid=?2", col.table, col.column));
  if (!update) return std::unexpected(std::move(update.error()));
  for (const auto& [rowid, text] : rows) {
    auto rewritten = externalize_document_text(text, scripts);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    if (!*rewritten) continue;  // unchanged documents keep their text byte for byte
    if (auto bound = update->bind_all(**rewritten, rowid); !bound) return bound;
    if (auto ran = update->run(); !ran) return std::unexpected(std::move(ran.error()));
    if (auto reset = update->reset(); !reset) return reset;
  }
  return {};
}

}  // namespace

StoreResult<void> migrate_schema_to_v23(const std::filesystem::path& database_path, const ScriptStore& scripts) {
  // No pragmas: foreign keys stay off and the journal mode stays the file's own.
  auto conn = Connection::open(database_path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Immediate: the walk reads every column before it writes.
  auto tx = conn->transaction(TransactionKind::Immediate);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const JsonColumn& col : kScriptColumns) {
    if (auto ok = externalize_column(*conn, col, scripts); !ok) return ok;
  }
  if (auto ok = conn->execute("UPDATE schema_info SET version=23"); !ok) return std::unexpected(std::move(ok.error()));
  return tx->commit();
}

std::string_view script_file_name_for_interpreter(std::string_view interpreter) {
  if (interpreter == "python3") return "script.py";
  if (interpreter == "bash") return "script.bash";
  if (interpreter == "node") return "script.js";
  return kDefaultScriptFileName;
}

}  // namespace vessamond::store
