#pragma once

// The generated benchmark workspaces, each made once per process in a temporary folder:
// the general one (1,000 cases, 100 scenarios, 200 published custom operations, 10,000
// executions) and two of large documents (1,000 and 5,000 cases of three published versions
// each, with descriptions of about 2 KiB).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::bench {

inline constexpr int kCases = 1000;
inline constexpr int kScenarios = 100;
inline constexpr int kCustomOperations = 200;
inline constexpr int kExecutions = 10000;
inline constexpr int kPublishedVersions = 3;
inline constexpr int kManyLargeCases = 5000;
inline constexpr std::size_t kLargeDescriptionBytes = 2048;

inline std::string stamp(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-01-01T%02d:%02d:%02d.%03dZ", i / 360000 % 24, i / 6000 % 60, i / 100 % 60,
                i % 100);
  return text;
}

inline Uuid numbered_uuid(int kind, int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, i);
  return *parse_uuid(text);
}

// Fills the data folder's database through the store, as the application would have.
inline void generate(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  const auto scripts = store::open_script_store(data / "scripts");
  const store::WorkspaceStore db = *store::open_workspace_store(data / store::kDatabaseFileName, *scripts);
  for (int i = 0; i < kCases; ++i) {
    model::CaseDefinition definition = model::new_case_definition("核例 " + std::to_string(i));
    definition.description = std::string(200, 'x');
    (void)store::save_case_draft(db, definition, stamp(i));
  }
  for (int i = 0; i < kScenarios; ++i) {
    (void)store::save_scenario_draft(db, model::new_scenario_definition("场景 " + std::to_string(i)), stamp(i));
  }
  for (int i = 0; i < kCustomOperations; ++i) {
    model::CustomOperationDefinition definition = model::new_custom_operation_definition("能力 " + std::to_string(i));
    definition.interpreter = model::ScriptInterpreter::Bash;
    definition.script = "echo " + std::to_string(i);
    (void)store::save_custom_operation_draft(db, definition, stamp(i));
    model::PublishedCustomOperationSnapshot snapshot;
    snapshot.schema_version = model::kCustomOperationSchemaVersion;
    snapshot.content_hash = std::string(64, 'a');
    snapshot.definition = definition;
    snapshot.published_at = stamp(i);
    (void)store::publish_custom_operation_version(db, snapshot);
  }
  auto conn = store::open_store_connection(db);
  (void)conn->execute_batch("BEGIN");
  for (int i = 0; i < kExecutions; ++i) {
    model::ExecutionSnapshot execution = model::testing::sample_execution();
    execution.id = numbered_uuid(1, i);
    // A history of finished runs, as a used workspace holds: nothing for start-up recovery.
    execution.status = model::ExecutionStatus::Completed;
    execution.pending_manual_task.reset();
    execution.cursor = {};
    execution.cases[1].conclusion = model::testing::sample_conclusion();
    execution.conclusion = model::testing::sample_conclusion();
    execution.updated_at = stamp(i);
    (void)store::save_execution_record(*conn, execution);
  }
  (void)conn->execute_batch("COMMIT");
  // The application folds executions without a session into sessions at its first start;
  // done here so that every benchmark sees the same rows.
  (void)store::migrate_historical_executions(db);
}

// A description of about `bytes` bytes: mixed Chinese and ASCII text, as users write them.
inline std::string long_description(int i, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes)
    text += "步骤 " + std::to_string(i) + "：检查设备状态并记录结果。Check the device state. ";
  return text;
}

// Cases published three times each (their drafts gone with the first publication), with
// large descriptions.
inline void generate_large_documents(const std::filesystem::path& data, int cases = kCases) {
  std::filesystem::create_directories(data);
  const auto scripts = store::open_script_store(data / "scripts");
  const store::WorkspaceStore db = *store::open_workspace_store(data / store::kDatabaseFileName, *scripts);
  for (int i = 0; i < cases; ++i) {
    model::CaseDefinition definition = model::new_case_definition("大核例 " + std::to_string(i));
    definition.description = long_description(i, kLargeDescriptionBytes);
    (void)store::save_case_draft(db, definition, stamp(i));
    for (int v = 0; v < kPublishedVersions; ++v) {
      model::PublishedCaseSnapshot snapshot;
      snapshot.schema_version = model::kCaseSchemaVersion;
      snapshot.case_definition = definition;
      snapshot.case_definition.version = "0.1." + std::to_string(v);
      snapshot.published_at = stamp(i * kPublishedVersions + v);
      (void)store::publish_case_version(db, snapshot);
    }
  }
}

// VESSAMOND_BENCH_KEEP=DIR generates into DIR (the large-document ones into DIR/large and
// DIR/large-5000) and
// leaves it there, for profiling the harness on its own; a later run reuses a workspace it
// generated whole there, and refuses any other database it finds there.
struct Workspace {
  test_support::TempDir dir{"vessamond-bootstrap-bench"};
  std::filesystem::path data;

  explicit Workspace(void (*fill)(const std::filesystem::path&), std::string_view below = "")
      : data(data_folder(below)) {
    const std::filesystem::path done = data / "generated";
    if (std::filesystem::exists(done)) return;
    if (std::filesystem::exists(data / store::kDatabaseFileName)) {
      // Cut short, or a workspace of someone's: neither is filled again nor removed.
      std::fprintf(stderr,
                   "VESSAMOND_BENCH_KEEP: %s holds a workspace this benchmark did not finish; name a new folder\n",
                   data.c_str());
      std::exit(2);
    }
    fill(data);
    std::FILE* mark = std::fopen(done.c_str(), "w");
    if (mark != nullptr) std::fclose(mark);
  }

  std::filesystem::path data_folder(std::string_view below) const {
    const char* keep = std::getenv("VESSAMOND_BENCH_KEEP");
    const std::filesystem::path root = keep != nullptr && *keep != '\0' ? std::filesystem::path(keep) : dir.path();
    return (below.empty() ? root : root / below) / "com.zarn.vessamond";
  }
};

inline Workspace& workspace() {
  static Workspace w(&generate);
  return w;
}

inline Workspace& large_document_workspace() {
  static Workspace w([](const std::filesystem::path& data) { generate_large_documents(data); }, "large");
  return w;
}

inline Workspace& many_large_documents_workspace() {
  static Workspace w([](const std::filesystem::path& data) { generate_large_documents(data, kManyLargeCases); },
                     "large-5000");
  return w;
}

}  // namespace vessamond::bench
