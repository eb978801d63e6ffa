// A damaged vessamond.sqlite3, opened as at start-up (create, upgrade or replace), then read as
// the workspace bootstrap and start-up recovery read it. Every answer may be an error; none
// may crash. An input that starts as an SQLite file is the database file; any other input
// changes one column of the seed workspace in every row: its first byte picks the column, its
// second the kind of value (text, integer, real, null), the rest is the value.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/report_jobs.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace fs = std::filesystem;
namespace store = vessamond::store;
using namespace vessamond::fuzz;

namespace {

void read_workspace(const store::WorkspaceStore& db) {
  (void)store::list_cases(db);
  (void)store::list_scenarios(db);
  (void)store::list_project_baselines(db);
  (void)store::list_project_features(db);
  (void)store::list_sf_definitions(db);
  (void)store::list_compatibility_rules(db);
  (void)store::list_custom_operations(db);
  (void)store::list_pending_report_jobs(db);
  if (auto executions = store::list_executions(db, 100)) {
    for (const auto& execution : *executions) {
      (void)store::load_stored_execution(db, execution.id);
      (void)store::load_stored_execution_runtime(db, execution.id);
    }
  }
  (void)store::list_unfinished_execution_ids(db);
  if (auto sessions = store::list_test_sessions(db, 100, true)) {
    for (const auto& session : *sessions) {
      (void)store::load_stored_test_session(db, session.id);
      (void)store::load_session_events(db, session.id);
    }
  }
}

const fs::path kSeed = fs::path(VESSAMOND_SOURCE_DIR) / "tests/fuzz/corpus/database/workspace.sqlite3";

// Every (table, column) of the seed workspace.
const std::vector<std::pair<std::string, std::string>>& seed_columns() {
  static const auto columns = [] {
    std::vector<std::pair<std::string, std::string>> out;
    auto conn = store::Connection::open(kSeed);
    if (!conn) fail("seed database does not open");
    auto tables = conn->prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    std::vector<std::string> names;
    while (tables && tables->step().value_or(false)) names.push_back(tables->column_text(0).value_or(""));
    for (const std::string& table : names) {
      auto info = conn->prepare("SELECT name FROM pragma_table_info(?1)");
      if (!info || !info->bind(1, table)) continue;
      while (info->step().value_or(false)) out.emplace_back(table, info->column_text(0).value_or(""));
    }
    if (out.empty()) fail("seed database has no columns");
    return out;
  }();
  return columns;
}

void change_seed_column(const fs::path& file, std::string_view input) {
  fs::copy_file(kSeed, file, fs::copy_options::overwrite_existing);
  const auto& columns = seed_columns();
  const auto& [table, column] = columns[static_cast<unsigned char>(input[0]) % columns.size()];
  const char kind = input.size() > 1 ? input[1] : 't';
  const std::string value(input.size() > 2 ? input.substr(2) : std::string_view());
  auto conn = store::Connection::open(file);
  if (!conn) fail("seed copy does not open");
  (void)conn->pragma_update("foreign_keys", "OFF");
  // The triggers that keep published rows as they are go for the change and come back after.
  std::vector<std::pair<std::string, std::string>> triggers;
  if (auto list = conn->prepare("SELECT name, sql FROM sqlite_master WHERE type='trigger'")) {
    while (list->step().value_or(false))
      triggers.emplace_back(list->column_text(0).value_or(""), list->column_text(1).value_or(""));
  }
  for (const auto& [name, sql] : triggers) (void)conn->execute_batch("DROP TRIGGER \"" + name + "\"");
  if (auto stmt = conn->prepare("UPDATE \"" + table + "\" SET \"" + column + "\"=?1")) {
    switch (kind % 4) {
      case 0:
        (void)stmt->bind(1, std::string_view(value));
        break;
      case 1:
        (void)stmt->bind(1, static_cast<std::int64_t>(std::strtoll(value.c_str(), nullptr, 10)));
        break;
      case 2:
        (void)stmt->bind(1, std::strtod(value.c_str(), nullptr));
        break;
      default:
        (void)stmt->bind(1, nullptr);
        break;
    }
    (void)stmt->step();
  }
  for (const auto& [name, sql] : triggers) (void)conn->execute_batch(sql);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  fs::remove_all(scratch_folder("db"), ec);
  fs::create_directories(scratch_folder("db"), ec);
  const fs::path file = scratch_folder("db") / store::kDatabaseFileName;
  const std::string_view input = as_text(data, size);
  if (input.starts_with(std::string_view("SQLite format 3\0", 16)) || input.empty()) {
    std::ofstream(file, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
  } else {
    change_seed_column(file, input);
  }
  {
    auto scripts = store::open_script_store(scratch_folder("db") / "scripts");
    if (!scripts) fail("script store did not open");
    (void)store::read_schema_version(file);
    if (auto db = store::open_workspace_store(file, *scripts)) read_workspace(*db);
  }
  fs::remove_all(scratch_folder("db"), ec);
  return 0;
}
