// How long synchronous commands hold the window's thread, on the generated benchmark workspace.
// The harness runs synchronous commands on its reading thread, as the window runs them on its
// event loop, so the time from a call's line to its answer line is the hold (with one pipe
// round trip and the answer's parse on this side, both small next to the figures).
// Prints the median and the longest time per command, then how long a quick read sent right
// behind each long command waited for its answer (the window's thread is held only as long as
// that); run by hand.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_workspace.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/spd_sheet.hpp"

namespace {

using namespace vessamond;
using Object = json::Value::Object;
using Array = json::Value::Array;

std::string args(Object object) { return json::Value(std::move(object)).dump(); }

// The definition a create command answered: the asset's draft, or the definition itself.
json::Value definition_of(const json::Value& created) {
  const json::Value* draft = created.find("draft");
  return draft != nullptr ? *draft : created;
}

class Timer {
 public:
  explicit Timer(test_support::IpcHarness& harness) : harness_(harness) {}

  // One call, timed; its answer.
  test_support::HarnessAnswer call(const std::string& cmd, const std::string& arguments) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = harness_.call(cmd, arguments, std::chrono::seconds(600));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto& row = rows_[find(cmd)];
    row.ms.push_back(ms);
    row.ok += answer.ok ? 1 : 0;
    row.bytes = std::max(row.bytes, answer.line.size());
    if (!answer.ok) row.error = answer.line.substr(0, 160);
    return answer;
  }

  void print() {
    std::printf("%-28s %5s %4s %10s %10s %12s\n", "command", "runs", "ok", "median ms", "max ms", "answer bytes");
    std::ranges::sort(rows_, [](const Row& a, const Row& b) {
      return *std::ranges::max_element(a.ms) > *std::ranges::max_element(b.ms);
    });
    for (Row& row : rows_) {
      std::ranges::sort(row.ms);
      std::printf("%-28s %5zu %4d %10.1f %10.1f %12zu\n", row.cmd.c_str(), row.ms.size(), row.ok,
                  row.ms[row.ms.size() / 2], row.ms.back(), row.bytes);
      if (!row.error.empty()) std::printf("    last failure: %s\n", row.error.c_str());
    }
  }

 private:
  struct Row {
    std::string cmd;
    std::vector<double> ms;
    int ok = 0;
    std::size_t bytes = 0;
    std::string error;
  };
  std::size_t find(const std::string& cmd) {
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].cmd == cmd) return i;
    rows_.push_back(Row{cmd, {}, 0, 0, {}});
    return rows_.size() - 1;
  }

  test_support::IpcHarness& harness_;
  std::vector<Row> rows_;
};

}  // namespace

int main() {
  constexpr int kRepeats = 5;
  const auto& workspace = bench::workspace();
  const auto archive = workspace.dir.path() / "archive";
  std::filesystem::create_directories(archive);
  test_support::IpcHarness harness(
      {.data_dir = workspace.data, .env = {{"PATH", "/nonexistent"}, {"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}}});
  Timer timer(harness);
  harness.call("get_archive_settings", "{}", std::chrono::seconds(600));  // waits out the start-up

  for (int i = 0; i < kRepeats; ++i) {
    timer.call("get_archive_settings", "{}");
    timer.call("set_archive_root", args({{"rootPath", archive.string()}}));
    const auto created =
        timer.call("create_case", args({{"name", "计时核例 " + std::to_string(i)}, {"description", ""}}));
    if (!created.ok) continue;
    json::Value definition = definition_of(created.value);
    timer.call("save_case", args({{"definition", definition}}));
    timer.call("publish_case", args({{"definition", definition}, {"confirmHighRisk", true}}));
    timer.call("export_case", args({{"caseId", *created.value.find("id")}}));
    const auto operation = timer.call("create_custom_operation", args({{"name", "计时能力 " + std::to_string(i)}}));
    if (operation.ok) {
      timer.call("save_custom_operation", args({{"definition", definition_of(operation.value)}}));
    }
  }

  // A baseline with a 2,000-row SPD sheet.
  const std::string sheet = test_support::spd_sheet(2000, "000002");
  for (int i = 0; i < kRepeats; ++i) {
    const auto baseline =
        timer.call("create_project_baseline", args({{"name", "基线 " + std::to_string(i)}, {"description", ""}}));
    if (!baseline.ok) break;
    const json::Value id = *baseline.value.find("id");
    const auto preview =
        timer.call("preview_spd_import",
                   args({{"baselineId", id}, {"content", sheet}, {"marketColumns", Array{}}, {"replace", false}}));
    if (!preview.ok) break;
    Object request = {{"baseline_id", id},
                      {"file_name", "spd.csv"},
                      {"content", sheet},
                      {"market_columns", Array{}},
                      {"replace", false},
                      {"skip_invalid", false},
                      {"expected_sha256", *preview.value.find("sha256")},
                      {"sf_conflict_resolutions", Object{}}};
    timer.call("confirm_spd_import", args({{"request", request}}));
  }

  // The whole workspace out and into itself again.
  std::string package;
  for (int i = 0; i < kRepeats; ++i) {
    const auto exported = timer.call("export_workspace", "{}");
    if (exported.ok) package = read_file(exported.value.find("path")->as_string()).value_or("");
  }
  std::printf("workspace package: %zu bytes\n", package.size());
  for (int i = 0; i < kRepeats; ++i) timer.call("preview_transfer_import", args({{"content", package}}));
  for (int i = 0; i < 2; ++i) {
    timer.call("import_transfer_package", args({{"content", package},
                                                {"confirmHighRisk", true},
                                                {"sfConflictResolutions", Object{}},
                                                {"compatibilityRuleResolutions", Object{}}}));
  }

  // A quick read right behind each long command: answered at once unless the long one holds
  // the thread that both arrive on.
  struct Behind {
    std::string cmd;
    std::vector<double> ms;
  };
  const std::string import_args = args({{"content", package},
                                        {"confirmHighRisk", true},
                                        {"sfConflictResolutions", Object{}},
                                        {"compatibilityRuleResolutions", Object{}}});
  std::vector<Behind> behind = {
      {"export_workspace", {}}, {"preview_transfer_import", {}}, {"import_transfer_package", {}}};
  for (Behind& row : behind) {
    for (int i = 0; i < 3; ++i) {
      const std::string arguments = row.cmd == "export_workspace"          ? std::string("{}")
                                    : row.cmd == "preview_transfer_import" ? args({{"content", package}})
                                                                           : import_args;
      const auto long_call = harness.send(row.cmd, arguments);
      const auto start = std::chrono::steady_clock::now();
      harness.call("get_archive_settings", "{}", std::chrono::seconds(600));
      row.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      harness.wait(long_call, std::chrono::seconds(600));
    }
  }

  // Deleting 100 cases at once.
  const auto listed = harness.call("bootstrap_workspace", "{}", std::chrono::seconds(600));
  Array ids;
  for (const json::Value& c : listed.value.find("cases")->as_array()) {
    if (ids.size() == 100) break;
    ids.push_back(*c.find("id"));
  }
  timer.call("delete_cases", args({{"caseIds", ids}}));

  harness.finish(std::chrono::seconds(600));
  timer.print();
  std::printf("\n%-28s %28s\n", "long command", "read behind it: median ms");
  for (Behind& row : behind) {
    std::ranges::sort(row.ms);
    std::printf("%-28s %28.1f\n", row.cmd.c_str(), row.ms[row.ms.size() / 2]);
  }
  return 0;
}
