// A damaged vessamond.sqlite3: the input is the database file. It is opened as at start-up
// (create, upgrade or replace), then read as the workspace bootstrap and start-up recovery
// read it. Every answer may be an error; none may crash.

#include <filesystem>
#include <fstream>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  fs::remove_all(scratch_folder("db"), ec);
  fs::create_directories(scratch_folder("db"), ec);
  const fs::path file = scratch_folder("db") / store::kDatabaseFileName;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  {
    auto scripts = store::open_script_store(scratch_folder("db") / "scripts");
    if (!scripts) fail("script store did not open");
    (void)store::read_schema_version(file);
    if (auto db = store::open_workspace_store(file, *scripts)) read_workspace(*db);
  }
  fs::remove_all(scratch_folder("db"), ec);
  return 0;
}
