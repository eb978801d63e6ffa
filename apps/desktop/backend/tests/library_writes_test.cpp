// Writes of the library and the assets: which commands may make them, how they meet a delete
// of what they name and a long import, and the one application a data folder takes. In-process
// on real workspaces; two threads stand for two windows of the application.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <latch>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "no_windows.hpp"
#include "vessamond/base/blocking.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app/command_table.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/desktop/commands/ipc.hpp"
#include "vessamond/desktop/commands/library_writers.hpp"
#include "vessamond/desktop/shell/runtime.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/test_support/graph_builders.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop::library_writes {
namespace {

namespace fs = std::filesystem;
using Object = json::Value::Object;
using Array = json::Value::Array;
using std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

struct Answer {
  bool ok = false;
  json::Value value;
  std::string line() const { return (ok ? "ok " : "error ") + value.dump(); }
  std::string code() const {
    const json::Value* code = value.is_object() ? value.find("code") : nullptr;
    return code != nullptr ? code->as_string() : "";
  }
};

class Recorder final : public IpcResponder {
 public:
  explicit Recorder(Answer& answer) : answer_(answer) {}
  void resolve(std::string json_text) override { answer_ = {true, *json::parse(json_text)}; }
  void reject(std::string json_text) override { answer_ = {false, *json::parse(json_text)}; }

 private:
  Answer& answer_;
};

const CommandTable& commands() {
  static const CommandTable table = build_command_table();
  return table;
}

// One application's state on a data folder; a synchronous call runs on the calling thread.
class Workspace {
 public:
  explicit Workspace(const fs::path& data) : work_(io_.get_executor()), runner_([this] { io_.run(); }) {
    auto state = setup_workspace(data, app_, RuntimeHandles{io_.get_executor(), pool_.get_executor()});
    if (!state) {
      stop();
      throw std::runtime_error(state.error());
    }
    state_.emplace(std::move(*state));
    // Exports go below the evidence folder.
    const fs::path evidence = data.parent_path() / (data.filename().string() + "-evidence");
    fs::create_directories(evidence);
    ok("set_archive_root", {{"rootPath", evidence.string()}});
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() { stop(); }

  Answer call(std::string_view cmd, Object args, const CommandTable& table = commands()) {
    Answer answer;
    IpcCall call{std::string(cmd), json::Value(std::move(args)), "main", std::make_unique<Recorder>(answer)};
    EXPECT_TRUE(dispatch_ipc_command(call, table, &*state_, io_.get_executor())) << cmd;
    return answer;
  }
  json::Value ok(std::string_view cmd, Object args) {
    Answer answer = call(cmd, std::move(args));
    EXPECT_TRUE(answer.ok) << cmd << ": " << answer.line().substr(0, 300);
    return answer.value;
  }
  // The workspace exported whole, as the text of its package.
  std::string exported() {
    const json::Value result = ok("export_workspace", {});
    std::ifstream in(fs::path(result.find("path")->as_string()), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  AppState& state() { return *state_; }

 private:
  void stop() {
    state_.reset();
    work_.reset();
    io_.stop();
    if (runner_.joinable()) runner_.join();
    pool_.join();
  }

  test::NoWindows app_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread runner_;
  boost::asio::thread_pool pool_{1};
  std::optional<AppState> state_;
};

Object import_args(std::string content) {
  return {{"content", std::move(content)},
          {"confirmHighRisk", true},
          {"sfConflictResolutions", Object{}},
          {"compatibilityRuleResolutions", Object{}}};
}

model::StoredSfDefinition sf(std::string sf_id) {
  return {2, std::move(sf_id), "相机", {"相机"}, {}, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"};
}

// A case that a package takes: start, then its conclusion.
json::Value case_json(std::string name) { return json::to_json_value(test_support::chain_case(std::move(name), {})); }

// ---------------------------------------------------------------- the list of library writers

TEST(LibraryWritesTest, EveryListedWriterIsASynchronousCommand) {
  for (const LibraryWriter& writer : library_writers()) {
    const CommandTable::Entry* entry = commands().find(writer.command);
    ASSERT_NE(entry, nullptr) << writer.command;
    EXPECT_TRUE(entry->sync) << writer.command << " runs without its mark";
  }
}

// A command that writes the library without being listed, or a bound one whose write carries
// no revision, is refused at its write and changes nothing.
TEST(LibraryWritesTest, AWriteOfAnUnlistedOrUnboundCommandIsRefused) {
  test_support::TempDir dir{"vessamond-library-writers"};
  Workspace workspace(dir.path() / "data");
  const auto unbound = [](AppState& state) -> CommandResult<void> {
    return command_result_from_store(store::save_case_draft(state.store, model::new_case_definition("c"), "t"));
  };
  const auto bound = [](AppState& state) -> CommandResult<void> {
    return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<void> {
      return bond.written(store::save_case_draft(state.store, model::new_case_definition("c"), "t", bond.expected()));
    });
  };
  struct Case {
    const char* command;  // the row's name, looked up in the list
    std::function<CommandResult<void>(AppState&)> body;
    bool written;
  };
  const Case cases[] = {
      {"write_a_case", unbound, false},                                      // not listed
      {"write_a_bound_case", bound, false}, {"save_case", unbound, false},   // listed as bound
      {"publish_case", bound, true},        {"create_case", unbound, true},  // one transaction
  };
  CommandTable table;
  for (const Case& c : cases) add_sync_command<void>(table, c.command, c.body, app_state);
  std::size_t stored = 0;
  for (const Case& c : cases) {
    const Answer answer = workspace.call(c.command, {}, table);
    EXPECT_EQ(answer.ok, c.written) << c.command << ": " << answer.line();
    stored += c.written ? 1 : 0;
    EXPECT_EQ(store::list_cases(workspace.state().store)->size(), stored) << c.command;
  }
}

// An asynchronous command's body, the blocking work it hands on and background work all run on
// the runtime's threads, which refuse every library write, whatever the command's name; a
// listed synchronous command on the command worker writes under its own mark.
TEST(LibraryWritesTest, OnTheRuntimesThreadsOnlyASynchronousCommandWritesTheLibrary) {
  test_support::TempDir dir{"vessamond-library-async-writers"};
  test::NoWindows app;
  AsyncRuntime runtime(2, 1, &run_refusing_library_writes);
  auto state = setup_workspace(dir.path() / "data", app, runtime.handles());
  ASSERT_TRUE(state) << state.error();
  const auto write = [](AppState& s) -> CommandResult<void> {
    return command_result_from_store(store::save_case_draft(s.store, model::new_case_definition("c"), "t"));
  };
  const boost::asio::any_io_executor blocking = runtime.blocking_executor();
  CommandTable async_rows;
  add_async_command<void>(
      async_rows, "create_case",
      [write](AppState& s) -> boost::asio::awaitable<CommandResult<void>> { co_return write(s); }, app_state);
  add_async_command<void>(
      async_rows, "delete_case",
      [write, blocking](AppState& s) -> boost::asio::awaitable<CommandResult<void>> {
        co_return co_await run_blocking(
            blocking, [write, &s] { return write(s); },
            [] {
              return CommandResult<void>(std::unexpected(CommandError{"x", "not run", false}));
            });
      },
      app_state);
  CommandTable worker_rows;
  add_worker_command<void>(worker_rows, "create_case", write, app_state);

  const auto call = [&](std::string_view cmd, const CommandTable& table) {
    std::promise<Answer> done;
    struct Responder final : IpcResponder {
      explicit Responder(std::promise<Answer>& p) : promise(p) {}
      void resolve(std::string text) override { promise.set_value({true, *json::parse(text)}); }
      void reject(std::string text) override { promise.set_value({false, *json::parse(text)}); }
      std::promise<Answer>& promise;
    };
    IpcCall ipc{std::string(cmd), json::Value(Object{}), "main", std::make_unique<Responder>(done)};
    EXPECT_TRUE(dispatch_ipc_command(ipc, table, &*state, runtime.executor(), runtime.command_worker_executor()));
    return done.get_future().get();
  };
  for (const char* cmd : {"create_case", "delete_case"}) {
    const Answer answer = call(cmd, async_rows);
    EXPECT_FALSE(answer.ok) << cmd;
    EXPECT_NE(answer.line().find("异步命令和后台任务不写资产库"), std::string::npos) << answer.line();
  }
  std::promise<bool> background;
  boost::asio::post(runtime.executor(), [&] { background.set_value(write(*state).has_value()); });
  EXPECT_FALSE(background.get_future().get());
  EXPECT_TRUE(store::list_cases(state->store)->empty());

  EXPECT_TRUE(call("create_case", worker_rows).ok);
  EXPECT_EQ(store::list_cases(state->store)->size(), 1u);
  runtime.stop();
}

// ---------------------------------------------------------------- a write beside a delete

// Gaps between the write's start and the delete's; 0 most often.
constexpr microseconds kGaps[] = {microseconds(0),    microseconds(0),    microseconds(0),     microseconds(200),
                                  microseconds(1000), microseconds(3000), microseconds(10000), microseconds(30000)};

struct Pair {
  const char* name;
  // Makes the entry of try `t` and the write naming it; answers the delete's arguments.
  std::function<std::pair<Object, Object>(Workspace&, int t)> prepare;
  const char* write;
  const char* remove;
};

// A write that names a library entry, and that entry's delete from another window, at gaps of
// 0-30 ms: never both, and the workspace's package always imports again.
TEST(LibraryRacesTest, AWriteThatNamesAnEntryAndItsDeleteDoNotBothLand) {
  test_support::TempDir dir{"vessamond-library-races"};
  Workspace workspace(dir.path() / "data");
  const Pair pairs[] = {
      {"case covering an SF",
       [](Workspace& w, int t) {
         const std::string sf_id = fmt::format("SF-077000-{:06}", t);
         EXPECT_TRUE(store::upsert_sf_definition(w.state().store, sf(sf_id)));
         json::Value definition = case_json(fmt::format("核例{}", t));
         definition.as_object()["sf_coverage"] = Array{Object{{"sf_id", sf_id}, {"target", "runtime_expected"}}};
         return std::pair{Object{{"definition", definition}}, Object{{"sfId", sf_id}}};
       },
       "save_case", "delete_sf_definition"},
      {"baseline naming a feature",
       [](Workspace& w, int t) {
         const json::Value feature = w.ok("create_project_feature", {{"name", fmt::format("特性{}", t)}});
         const std::string key = feature.find("key")->as_string();
         json::Value definition =
             w.ok("create_project_baseline", {{"name", fmt::format("项目{}", t)}, {"description", ""}});
         definition.as_object()["features_by_variant"] = Object{{"op", Array{key}}};
         return std::pair{Object{{"definition", definition}}, Object{{"key", key}}};
       },
       "save_project_baseline", "delete_project_feature"},
      {"baseline published with an SF",
       [](Workspace& w, int t) {
         const std::string sf_id = fmt::format("SF-077001-{:06}", t);
         EXPECT_TRUE(store::upsert_sf_definition(w.state().store, sf(sf_id)));
         json::Value definition =
             w.ok("create_project_baseline", {{"name", fmt::format("发布{}", t)}, {"description", ""}});
         definition.as_object()["variants"] =
             Array{Object{{"id", "op"}, {"name", "OP"}, {"match_values", Array{"op"}}}};
         definition.as_object()["sf_assignments"] =
             Object{{sf_id, Object{{"sf_id", sf_id}, {"metadata", Object{}}, {"states", Object{{"op", "supported"}}}}}};
         return std::pair{Object{{"definition", definition}, {"acknowledgeCompatibility", true}},
                          Object{{"sfId", sf_id}}};
       },
       "publish_project_baseline", "delete_sf_definition"},
      {"SF check cases generated",
       [](Workspace& w, int t) {
         const std::string sf_id = fmt::format("SF-077002-{:06}", t);
         EXPECT_TRUE(store::upsert_sf_definition(w.state().store, sf(sf_id)));
         const std::string request = Uuid::new_v4().to_string();
         const json::Value plan =
             w.ok("preview_sf_generation", {{"requestId", request}, {"selectedSfIds", Array{sf_id}}});
         return std::pair{Object{{"requestId", request},
                                 {"selectedSfIds", Array{sf_id}},
                                 {"expectedPlanHash", plan.find("plan_hash")->as_string()}},
                          Object{{"sfId", sf_id}}};
       },
       "create_sf_generation_assets", "delete_sf_definition"},
  };
  constexpr int kTries = 24;
  for (const Pair& pair : pairs) {
    int both = 0, writes = 0;
    std::string refused;
    for (int t = 0; t < kTries; ++t) {
      const microseconds gap = kGaps[t % std::size(kGaps)];
      SCOPED_TRACE(fmt::format("{}, try {}, gap {} us", pair.name, t, gap.count()));
      auto [write_args, delete_args] = pair.prepare(workspace, t);
      Answer written, removed;
      std::latch start(2);
      std::thread other([&] {
        start.arrive_and_wait();
        std::this_thread::sleep_for(gap);
        removed = workspace.call(pair.remove, delete_args);
      });
      start.arrive_and_wait();
      written = workspace.call(pair.write, write_args);
      other.join();
      EXPECT_FALSE(written.ok && removed.ok) << written.line() << " / " << removed.line();
      both += written.ok && removed.ok ? 1 : 0;
      writes += written.ok ? 1 : 0;
      if (!written.ok) refused = written.line();
      const Answer imports = workspace.call("preview_transfer_import", {{"content", workspace.exported()}});
      EXPECT_TRUE(imports.ok) << imports.line().substr(0, 300);
    }
    EXPECT_EQ(both, 0) << pair.name;
    EXPECT_GT(writes, 0) << pair.name << ": the write never landed: " << refused;
  }
}

// ---------------------------------------------------------------- an export beside a save and a delete

// What a round's save drops and its delete removes: an SF the case covers, or a custom
// operation it calls.
struct Reference {
  const char* name;
  // Stores the entry and the case draft that refers to it; answers the delete's command and
  // arguments.
  std::function<std::pair<std::string, Object>(Workspace&, const model::CaseDefinition&, int round)> refer;
};

struct Export {
  const char* command;
  std::function<Object(const Uuid& case_id)> args;
};

// The text of the package an export answered with.
std::string package_text(const json::Value& answer) {
  std::ifstream in(fs::path(answer.find("path")->as_string()), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An export beside a save of a case draft that drops a reference and the delete of what it
// referred to, from another window. The library holds many project features, which the save
// reads (to check the case's references) and the exports read between the cases and the SFs
// and custom operations, so that both writes can land between those reads when the export
// starts while the save reads. All three answer ok, and the package, which holds the case as it
// was with the entry or as it is without it, imports into another workspace that never held the entry.
class ExportRace {
 public:
  ExportRace(const fs::path& dir, int features) : workspace_(dir / "source") {
    for (int i = 0; i < features; ++i) {
      EXPECT_TRUE(store::upsert_project_feature(workspace_.state().store, {.key = fmt::format("filler_{}", i),
                                                                           .name = fmt::format("填充{}", i),
                                                                           .description = std::string(2048, 'f'),
                                                                           .created_at = "2026-01-01T00:00:00Z",
                                                                           .updated_at = "2026-01-01T00:00:00Z"}));
    }
  }

  // How long the save takes alone.
  Clock::duration save_alone() {
    const json::Value definition = json::to_json_value(definition_of(Uuid::new_v4(), {}));
    const auto started = Clock::now();
    workspace_.ok("save_case", {{"definition", definition}});
    return Clock::now() - started;
  }

  // The export sent `delay` after the save, its package imported into `target`, which has
  // never held this round's entry; whether the package still held it.
  bool round(const Export& exported, const Reference& reference, Clock::duration delay, Workspace& target) {
    const Uuid case_id = Uuid::new_v4();
    const model::CaseDefinition without = definition_of(case_id, {});
    const auto removal = reference.refer(workspace_, without, ++rounds_);
    const std::string& remove = removal.first;
    const Object& remove_args = removal.second;
    Answer package, saved, removed;
    std::latch start(2);
    std::thread other([&] {
      start.arrive_and_wait();
      saved = workspace_.call("save_case", {{"definition", json::to_json_value(without)}});
      removed = workspace_.call(remove, remove_args);
    });
    start.arrive_and_wait();
    std::this_thread::sleep_for(delay);
    package = workspace_.call(exported.command, exported.args(case_id));
    other.join();
    EXPECT_TRUE(saved.ok) << saved.line();
    EXPECT_TRUE(removed.ok) << removed.line();
    EXPECT_TRUE(package.ok) << package.line().substr(0, 300);
    if (!package.ok) return false;
    const std::string text = package_text(package.value);
    const Answer imported = target.call("import_transfer_package", import_args(text));
    EXPECT_TRUE(imported.ok) << imported.line().substr(0, 300);
    return text.find(remove_args.begin()->second.as_string()) != std::string::npos;
  }

  static model::CaseDefinition definition_of(const Uuid& id,
                                             std::vector<std::pair<std::string, model::OperationSpec>> steps) {
    model::CaseDefinition out = test_support::chain_case("引用", std::move(steps));
    out.id = id;
    return out;
  }

 private:
  Workspace workspace_;
  int rounds_ = 0;
};

const Reference kReferences[] = {
    {"sf",
     [](Workspace& w, const model::CaseDefinition& without, int round) {
       const std::string sf_id = fmt::format("SF-078000-{:06}", round);
       EXPECT_TRUE(store::upsert_sf_definition(w.state().store, sf(sf_id)));
       model::CaseDefinition with = without;
       with.sf_coverage.push_back({sf_id, model::SfCheckTarget::RuntimeExpected});
       EXPECT_TRUE(store::save_case_draft(w.state().store, with, "2026-01-02T00:00:00Z"));
       return std::pair{std::string("delete_sf_definition"), Object{{"sfId", sf_id}}};
     }},
    {"operation",
     [](Workspace& w, const model::CaseDefinition& without, int round) {
       json::Value operation = w.ok("create_custom_operation", {{"name", fmt::format("清理{}", round)}});
       operation.as_object()["script"] = "echo cleaned";
       w.ok("publish_custom_operation", {{"definition", operation}, {"confirmHighRisk", true}});
       const std::string operation_id = operation.find("operation_id")->as_string();
       const model::CaseDefinition with =
           ExportRace::definition_of(without.id, {{"op", test_support::operation(operation_id, {})}});
       EXPECT_TRUE(store::save_case_draft(w.state().store, with, "2026-01-02T00:00:00Z"));
       return std::pair{std::string("delete_custom_operation"),
                        Object{{"operationId", operation.find("id")->as_string()}}};
     }},
};

const Export kExports[] = {
    {"export_workspace", [](const Uuid&) { return Object{}; }},
    {"export_transfer_selection",
     [](const Uuid& case_id) {
       return Object{{"selection", Object{{"cases", Array{case_id.to_string()}},
                                          {"scenarios", Array{}},
                                          {"project_baselines", Array{}},
                                          {"project_features", Array{}},
                                          {"sf_definitions", Array{}},
                                          {"custom_operations", Array{}}}}};
     }},
    {"export_case",
     [](const Uuid& case_id) {
       return Object{{"caseId", case_id.to_string()}};
     }},
};

// Each export beside each pair, sent at even steps over the time the save takes alone.
void race_exports(int rounds) {
  test_support::TempDir dir{"vessamond-export-races"};
  ExportRace race(dir.path(), 1500);
  const Clock::duration save = race.save_alone();
  for (const Export& exported : kExports) {
    for (const Reference& reference : kReferences) {
      Workspace target(dir.path() / fmt::format("{}-{}", exported.command, reference.name));
      int held = 0;
      for (int round = 0; round < rounds; ++round) {
        const Clock::duration delay = save * round / rounds;
        SCOPED_TRACE(fmt::format("{} beside the delete of an {}, round {}, sent {} us after the save", exported.command,
                                 reference.name, round, std::chrono::duration_cast<microseconds>(delay).count()));
        held += race.round(exported, reference, delay, target) ? 1 : 0;
      }
      std::printf("%s beside the delete of an %s: %d of %d packages held it\n", exported.command, reference.name, held,
                  rounds);
    }
  }
}

TEST(LibraryRacesTest, AnExportBesideASaveAndADeleteOfWhatItNamesImports) { race_exports(3); }

// The loop above with the count that catches the rare orders; run on demand:
//   VESSAMOND_LONG_LOOPS=1 ctest --preset release-tests -L long
TEST(LibraryRacesLongLoop, AnExportBesideASaveAndADeleteOfWhatItNamesImports) {
  if (std::getenv("VESSAMOND_LONG_LOOPS") == nullptr) GTEST_SKIP() << "VESSAMOND_LONG_LOOPS not set";
  race_exports(40);
}

// ---------------------------------------------------------------- an import beside saves

// A stream of case saves beside a large import: the import answers while the saves go on, in
// about its own time plus the saves it waited for, instead of running again after each.
TEST(LibraryRacesTest, AnImportFinishesBesideAStreamOfSaves) {
  test_support::TempDir dir{"vessamond-import-stream"};
  std::string package;
  {
    Workspace source(dir.path() / "source");
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(store::save_case_draft(source.state().store, test_support::chain_case(fmt::format("导入{}", i), {}),
                                         "2026-01-01T00:00:00Z"));
    }
    package = source.exported();
  }
  Clock::duration alone{};
  {
    Workspace quiet(dir.path() / "quiet");
    const auto started = Clock::now();
    ASSERT_TRUE(quiet.call("import_transfer_package", import_args(package)).ok);
    alone = Clock::now() - started;
  }

  Workspace workspace(dir.path() / "data");
  const json::Value edited = case_json("编辑中");
  const Clock::duration limit = std::max<Clock::duration>(20 * alone, std::chrono::seconds(3));
  std::atomic<bool> answered = false;
  std::atomic<int> saves = 0;
  std::latch start(2);
  std::thread editor([&] {
    start.arrive_and_wait();
    const auto until = Clock::now() + limit;
    while (!answered && Clock::now() < until) {
      EXPECT_TRUE(workspace.call("save_case", {{"definition", edited}}).ok);
      ++saves;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  start.arrive_and_wait();
  const auto started = Clock::now();
  const Answer imported = workspace.call("import_transfer_package", import_args(package));
  const auto took = Clock::now() - started;
  answered = true;
  editor.join();
  EXPECT_TRUE(imported.ok) << imported.line().substr(0, 300);
  EXPECT_LT(took, limit) << "the import answered only once the saves stopped";
  EXPECT_GT(saves.load(), 0);
  EXPECT_EQ(store::list_cases(workspace.state().store)->size(), 301u);
}

// ---------------------------------------------------------------- one application per folder

std::vector<std::pair<fs::path, std::uintmax_t>> folder_listing(const fs::path& folder) {
  std::vector<std::pair<fs::path, std::uintmax_t>> listing;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    listing.emplace_back(entry.path(), entry.is_regular_file() ? entry.file_size() : 0);
  }
  std::ranges::sort(listing);
  return listing;
}

TEST(WorkspaceLockTest, ASecondStartOnAFolderInUseIsRefusedAndChangesNothing) {
  test_support::TempDir dir{"vessamond-second-start"};
  const fs::path data = dir.path() / "data";
  {
    Workspace first(data);
    first.ok("create_case", {{"name", "保留"}, {"description", ""}});
    const auto before = folder_listing(data);
    test::NoWindows app;
    boost::asio::io_context io;
    boost::asio::thread_pool pool(1);
    const auto second = setup_workspace(data, app, RuntimeHandles{io.get_executor(), pool.get_executor()});
    pool.join();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Vessamond 已在使用此数据目录（" + data.string() + "），不能再次启动。请切换到已打开的 Vessamond 窗口。");
    EXPECT_EQ(folder_listing(data), before);
  }
  // The lock went with the first.
  Workspace again(data);
  EXPECT_EQ(store::list_cases(again.state().store)->size(), 1u);
}

}  // namespace
}  // namespace vessamond::desktop::library_writes
