// What the writes cost that a delete, a second window or another writer can meet, each timed
// alone through the headless harness from its request to its answer: `save_case` of a case
// draft, `import_transfer_package` of a 300-case package into an empty workspace,
// `delete_test_session` of an archived, completed session of one round with its folder, and
// `export_workspace` of a workspace of 3,000 cases. Printed are the median, lowest and highest
// of each in ms. Run by hand, against another build of the same program for a comparison:
// `library_writes_bench [save|import|delete|export] [HARNESS]`, HARNESS the ipc-harness to drive
// (the one built beside it by default).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/graph_builders.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace {

using namespace vessamond;
namespace ts = vessamond::test_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// kSaves, kImports, kDeletes and kExports are the numbers of timed calls; kPackageCases and
// kExportCases set how much data a call handles. The printed labels name 300 and 3,000 cases as
// fixed text, so change them along with the latter two.
constexpr int kSaves = 300;
constexpr int kImports = 10;
constexpr int kPackageCases = 300;
constexpr int kDeletes = 30;
constexpr int kExports = 10;
constexpr int kExportCases = 3000;

// Not constant: main replaces it from the second argument before the first harness is started.
fs::path harness_executable = ts::default_ipc_harness();

// No adb anywhere (host steps run /bin/sh by its path): discovery costs nothing here.
ts::IpcHarness harness_on(const fs::path& data, const fs::path& home) {
  ts::HarnessOptions options = ts::isolated_harness_options(data, home);
  options.executable = harness_executable;
  return ts::IpcHarness(std::move(options));
}

// The answer of `command`, or the program ends with its line.
json::Value ok(ts::IpcHarness& h, const std::string& command, const std::string& args) {
  // Gives a command up to 120 seconds, as imports and exports of many cases take longer than a
  // plain query.
  auto answer = h.call(command, args, std::chrono::seconds(120));
  if (!answer.ok) {
    std::fprintf(stderr, "%s failed: %.300s\n", command.c_str(), answer.line.c_str());
    std::exit(1);
  }
  return std::move(answer.value);
}

// Wall time of one call in milliseconds. Whatever the callable does is counted, so keep
// preparation outside it where it would weigh.
double timed_ms(const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value because it sorts them, and needs at least one. With an even count the
// median is the upper middle value: index 15 of 30.
void print(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s %3zu calls: median %8.2f ms, lowest %8.2f, highest %8.2f\n", name, ms.size(), ms[ms.size() / 2],
              ms.front(), ms.back());
  // Shows a finished result at once, even when output is piped and the next benchmark takes long.
  std::fflush(stdout);
}

// Writes the setting straight into the workspace database instead of through a harness command.
// The callers have let a harness start on the folder first, so the workspace is already there.
void set_archive_root(const fs::path& data, const fs::path& archive) {
  fs::create_directories(archive);
  auto scripts = store::open_script_store(data / "scripts");
  // The workspace store needs the script store, so that is opened first. If it fails, the other
  // branch supplies an error of the same expected type and one check below handles both.
  auto workspace = scripts ? store::open_workspace_store(data / store::kDatabaseFileName, *scripts)
                           : std::unexpected(store::StoreError::access("no script store"));
  if (!workspace || !store::save_archive_root(*workspace, archive, "2026-01-01T00:00:00Z")) {
    std::fprintf(stderr, "cannot set the archive root\n");
    std::exit(1);
  }
}

std::string case_args(const model::CaseDefinition& definition) {
  return "{\"definition\":" + json::to_json(definition) + "}";
}

// The first save is not timed: it creates the draft, so the 300 timed ones all update an existing
// case.
void saves(const fs::path& dir) {
  auto h = harness_on(dir / "save", dir);
  const model::CaseDefinition definition = ts::chain_case("保存", {{"s", ts::host_shell("echo 1")}});
  (void)ok(h, "save_case", case_args(definition));
  std::vector<double> ms;
  for (int i = 0; i < kSaves; ++i) {
    model::CaseDefinition next = definition;
    // Gives each save a different text, so that no timed call stores the same content as the one
    // before.
    next.description = fmt::format("第 {} 次保存", i);
    ms.push_back(timed_ms([&] { (void)ok(h, "save_case", case_args(next)); }));
  }
  print("save_case (one draft, saved again)", std::move(ms));
  (void)h.finish();
}

// Works in two phases: a source workspace is filled and exported to get the package text, then
// that text is imported into new workspaces. The inner block ends the source harness before any
// import is timed.
void imports(const fs::path& dir) {
  std::string package;
  {
    auto source = harness_on(dir / "source", dir);
    (void)ok(source, "get_archive_settings", "{}");
    set_archive_root(dir / "source", dir / "exported");  // where the package is written
    for (int i = 0; i < kPackageCases; ++i) {
      (void)ok(source, "save_case",
               case_args(ts::chain_case(fmt::format("导入{}", i), {{"s", ts::host_shell("true")}})));
    }
    // The answer holds the path of the written file, not its content, so the package is read back
    // from disk, in binary to keep the bytes unchanged.
    const json::Value exported = ok(source, "export_workspace", "{}");
    std::ifstream in(fs::path(exported.find("path")->as_string()), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    package = text.str();
    (void)source.finish();
  }
  // Serialized once before the loop: the package becomes an escaped string inside the request, and
  // that work stays out of the timings.
  const std::string args = json::Value(json::Value::Object{{"content", package},
                                                           {"confirmHighRisk", true},
                                                           {"sfConflictResolutions", json::Value::Object{}},
                                                           {"compatibilityRuleResolutions", json::Value::Object{}}})
                               .dump();
  std::vector<double> ms;
  for (int i = 0; i < kImports; ++i) {
    // A separate folder and harness per import. In a shared one, the second import would meet the
    // cases of the first instead of an empty workspace.
    auto h = harness_on(dir / fmt::format("import-{}", i), dir);
    (void)ok(h, "get_archive_settings", "{}");  // start-up done
    ms.push_back(timed_ms([&] { (void)ok(h, "import_transfer_package", args); }));
    (void)h.finish();
  }
  print("import_transfer_package (300 cases)", std::move(ms));
}

// Prepares all 30 sessions first (preview, run, wait, archive) and only then deletes them, so no
// run is in progress beside a timed delete.
void deletes(const fs::path& dir) {
  const fs::path data = dir / "delete";
  auto h = harness_on(data, dir);
  (void)ok(h, "get_archive_settings", "{}");
  set_archive_root(data, dir / "archive");
  const model::CaseDefinition definition = ts::chain_case("删除", {{"s", ts::host_shell("echo 1")}});
  // Left without its closing brace on purpose: the preview adds just the brace, while execute_case
  // appends more fields to the same text first.
  const std::string body = "{\"definition\":" + json::to_json(definition) +
                           R"(,"deviceSerial":null,"baselineId":null,"baselineVersion":null,"marketOverride":null,)"
                           R"("manualFeatureValues":{},"caseInputBindings":{})";
  struct Archived {
    std::string id;
    std::string revision;
  };
  std::vector<Archived> sessions;
  for (int i = 0; i < kDeletes; ++i) {
    // The preview returns the request id and plan hash that execute_case must send back, so each
    // run needs its own preview.
    const json::Value preview = ok(h, "preview_case_run", body + "}");
    // dump() yields JSON text with any quotes included, so these values go in as they are. The
    // session id below is taken with as_string() and gets its quotes by hand.
    const json::Value started =
        ok(h, "execute_case",
           body + R"(,"requestId":)" + preview.find("request_id")->dump() + R"(,"expectedPlanHash":)" +
               preview.find("plan_hash")->dump() +
               R"(,"acknowledgeCompatibility":false,"confirmHighRisk":true,"caseInputs":{},"operator":null})");
    const std::string id = started.find("id")->as_string();
    const std::string ask = R"({"sessionId":")" + id + "\"}";
    json::Value seen;
    // execute_case answers before the run is over, so the status is polled every 5 ms, with at
    // most 1,000 tries, about 5 seconds of sleeping.
    for (int tries = 0; tries < 1000; ++tries) {
      seen = ok(h, "get_test_session", ask);
      if (seen.find("status")->as_string() == "completed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Sends the revision seen in the last poll as the expected one.
    const json::Value archived = ok(
        h, "archive_test_session",
        R"({"sessionId":")" + id + R"(","expectedRevision":)" + seen.find("revision")->dump() + R"(,"archived":true})");
    // Keeps the revision from the archive answer, not the one polled before it, because the delete
    // has to name the session's state after archiving.
    sessions.push_back({id, archived.find("revision")->dump()});
  }
  // Report jobs of the runs settle first: the deletes are timed alone.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> ms;
  for (const Archived& s : sessions) {
    ms.push_back(timed_ms([&] {
      (void)ok(h, "delete_test_session", R"({"sessionId":")" + s.id + R"(","expectedRevision":)" + s.revision + "}");
    }));
  }
  print("delete_test_session (one round, archived)", std::move(ms));
  (void)h.finish();
}

// Fills the workspace through the store directly, without 3,000 harness commands. The order
// matters: one harness creates the workspace and ends, the stores fill it and are closed with
// their block, and a new harness then opens the result.
void exports(const fs::path& dir) {
  const fs::path data = dir / "export";
  {
    auto h = harness_on(data, dir);  // makes the workspace
    (void)ok(h, "get_archive_settings", "{}");
    (void)h.finish();
  }
  set_archive_root(data, dir / "exports");
  {
    auto scripts = store::open_script_store(data / "scripts");
    auto workspace = scripts ? store::open_workspace_store(data / store::kDatabaseFileName, *scripts)
                             : std::unexpected(store::StoreError::access("no script store"));
    // Starts false if the workspace did not open, so the loop does not run and *workspace is not
    // touched; the first failed save ends it as well.
    bool filled = workspace.has_value();
    for (int i = 0; filled && i < kExportCases; ++i) {
      const model::CaseDefinition definition =
          ts::chain_case(fmt::format("导出{}", i), {{"a", ts::host_shell("echo a")}, {"b", ts::host_shell("echo b")}});
      filled = store::save_case_draft(*workspace, definition, "2026-01-01T00:00:00Z").has_value();
    }
    if (!filled) {
      std::fprintf(stderr, "cannot fill the workspace\n");
      std::exit(1);
    }
  }
  // Started only after the filling, and asked for its settings once so that start-up is not part
  // of the first export.
  auto h = harness_on(data, dir);
  (void)ok(h, "get_archive_settings", "{}");
  std::vector<double> ms;
  // The cases do not change between rounds, so the ten exports cover the same 3,000.
  for (int i = 0; i < kExports; ++i) ms.push_back(timed_ms([&] { (void)ok(h, "export_workspace", "{}"); }));
  print("export_workspace (3,000 cases)", std::move(ms));
  (void)h.finish();
}

}  // namespace

int main(int argc, char** argv) {
  // Empty selects all four benchmarks; a name that matches none runs nothing.
  const std::string only = argc > 1 ? argv[1] : "";
  // The harness path is the second argument, so running everything with another harness takes an
  // empty first one.
  if (argc > 2) harness_executable = argv[2];
  // Holds the data of all benchmarks, which use differently named subfolders and so do not see
  // each other's workspaces.
  ts::TempDir dir("vessamond-library-bench");
  if (only.empty() || only == "save") saves(dir.path());
  if (only.empty() || only == "import") imports(dir.path());
  if (only.empty() || only == "delete") deletes(dir.path());
  if (only.empty() || only == "export") exports(dir.path());
  return 0;
}
