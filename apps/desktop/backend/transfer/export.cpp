/*
 * Reads assets from the workspace store, builds a transfer package from them and writes it to the
 * exports folder of the archive root. Each export opens a read snapshot, lists its rows through
 * that snapshot's source, refuses damaged rows it needs, and hands the package to finish_export,
 * which adds script files and writes it. How strict the refusal is depends on the export: a picked
 * asset is judged by its own row, while the libraries and the whole workspace must be readable
 * throughout.
 */
#include "vessamond/desktop/transfer/transfer.hpp"

#include <fmt/chrono.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <utility>

#include "vessamond/archive/archive_root.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/transfer/export.hpp"

namespace vessamond::desktop {

namespace {

using transfer::ExportResult;
using transfer::TransferSelection;
using transfer::VessamondTransferPackage;
using Clock = std::chrono::system_clock;

// The lists as the bootstrap names their damaged rows.
constexpr std::string_view kCases = "cases";
constexpr std::string_view kScenarios = "scenarios";
constexpr std::string_view kBaselines = "project_baselines";
constexpr std::string_view kFeatures = "project_features";
constexpr std::string_view kCustomOperations = "custom_operations";

// Flooring to whole seconds keeps a fraction out of %S: 07:08:09.750 UTC ends the name with
// T070809Z. There are no colons, which Windows does not accept in file names. Two exports within
// the same second get the same text.
std::string file_time(Clock::time_point at) {
  return fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(at));
}

CommandResult<ExportResult> finish_export(AppState& state, VessamondTransferPackage& package,
                                          std::string_view file_name) {
  // The package is taken by mutable reference because the script files are collected into it. This
  // has to come before the write, and a failure here returns before any file is made.
  VESSAMOND_CHECK(command_result_from_transfer(transfer::collect_export_script_files(package, state.scripts)));
  auto path = VESSAMOND_TRY(write_export_file(state, file_name, package));
  return ExportResult{std::move(path)};
}

// An export reads everything it packs in one read transaction: a save and a delete that land
// while it reads are in none of its lists or in all of them, so what it packs holds together.
CommandResult<store::ReadSnapshot> begin_export_read(const store::WorkspaceStore& store) {
  return command_result_from_store(store::ReadSnapshot::take(store));
}

// A list of assets and the rows it passed over, each judged by what the export needs.
template <class Asset>
struct Listed {
  std::vector<Asset> assets;
  // Filled by the listing with the rows it could not read; an asset is in one of the two members,
  // not silently lost.
  store::SkippedRows damaged;
};

template <class Asset>
CommandResult<Listed<Asset>> listed(TolerantListing<Asset> read, store::ReadSource db) {
  Listed<Asset> out;
  // A damaged row is no error at this point. It is noted in damaged, and only a failure of the
  // read as a whole ends the export here.
  out.assets = VESSAMOND_TRY(command_result_from_store(read(db, &out.damaged)));
  return out;
}

// The asset of that id: refused naming its row when the row (or a version of it) cannot be read.
template <class Asset>
CommandResult<Asset> find_asset(std::string_view list, Listed<Asset> listed, const Uuid& id, std::string_view message) {
  // Damage is checked before the search. A damaged row is not among the assets, so the other order
  // would report an existing asset as not_found.
  VESSAMOND_CHECK(check_ids_readable(list, listed.damaged, {id}));
  auto it = std::ranges::find(listed.assets, id, &Asset::id);
  if (it == listed.assets.end()) return std::unexpected(command_error_new("not_found", message, false));
  // The listing was passed by value, so the asset can be moved out of it without touching a list
  // the caller holds.
  return std::move(*it);
}

// The libraries an export picks from, whole: a damaged row of any is refused, since the export
// cannot tell whether it is one it would pack.
CommandResult<transfer::WorkspaceLibraries> read_libraries(store::ReadSource db, bool with_custom_operations) {
  transfer::WorkspaceLibraries libraries;
  libraries.features = VESSAMOND_TRY(whole_list(kFeatures, &store::list_project_features, db));
  libraries.sf_definitions = VESSAMOND_TRY(whole_sf_library(db));
  // When this is false the list stays empty and is not read, so a damaged custom operation does
  // not stop an export that packs none.
  if (with_custom_operations) {
    libraries.custom_operations = VESSAMOND_TRY(whole_list(kCustomOperations, &store::list_custom_operations, db));
  }
  libraries.rules = VESSAMOND_TRY(whole_compatibility_rules(db));
  return libraries;
}

}  // namespace

CommandResult<std::string> write_export_file(const AppState& state, std::string_view file_name,
                                             const VessamondTransferPackage& package) {
  // Two outcomes are kept apart: a failed read of the setting returns at once, while a successful
  // read with no value means no directory has been chosen yet.
  auto root = VESSAMOND_TRY(command_result_from_store(store::get_archive_root(state.store)));
  if (!root)
    return std::unexpected(command_error_new("archive_settings_required", "请先选择证据目录，再导出工作区资料", false));
  // The root is verified before any folder is created. Otherwise create_directories could build
  // the whole path anew where a disconnected disk is expected.
  if (!archive::verify_archive_root(*root)) {
    return std::unexpected(command_error_with_message("archive_root_unavailable",
                                                      "证据目录不可用：" + *root + "。请连接磁盘或重新选择目录", true));
  }
  const auto folder = std::filesystem::path(*root) / "exports";
  std::error_code error;
  // This form reports through error instead of throwing, and a folder that already exists is not
  // an error.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(command_error_with_message("export", error.message(), true));
  const auto path = folder / std::string(file_name);
  if (auto written = write_file_atomic(path, transfer::serialize_transfer_package(package)); !written) {
    return std::unexpected(command_error_with_message("export", written.error().message(), true));
  }
  return path.string();
}

CommandResult<ExportResult> export_case(AppState& state, const Uuid& case_id) {
  const auto snapshot = VESSAMOND_TRY(begin_export_read(state.store));
  // Every listing below is given this one source, which is what puts them in the same read
  // transaction.
  const store::ReadSource db = snapshot.source();
  auto asset = VESSAMOND_TRY(find_asset(kCases, VESSAMOND_TRY(listed(&store::list_cases, db)), case_id, "核例不存在"));
  auto libraries = VESSAMOND_TRY(read_libraries(db, true));
  // The arguments are positional: cases, scenarios, baselines, features, SF definitions, custom
  // operations, rules. Empty braces mark the kinds this export does not supply.
  auto package = transfer::build_export_package({std::move(asset)}, {}, {}, std::move(libraries.features),
                                                std::move(libraries.sf_definitions),
                                                std::move(libraries.custom_operations), std::move(libraries.rules));
  // The name holds only the id, so exporting the same case again targets the same path.
  return finish_export(state, package, "case-" + case_id.to_string() + ".vessamond.json");
}

CommandResult<ExportResult> export_scenario(AppState& state, const Uuid& scenario_id) {
  const auto snapshot = VESSAMOND_TRY(begin_export_read(state.store));
  const store::ReadSource db = snapshot.source();
  auto asset = VESSAMOND_TRY(
      find_asset(kScenarios, VESSAMOND_TRY(listed(&store::list_scenarios, db)), scenario_id, "测试场景不存在"));
  auto stored_cases = VESSAMOND_TRY(listed(&store::list_cases, db));
  // The asset moves into the vector first, because both the id lookup and the closure read the
  // scenario from there.
  std::vector<model::ScenarioAsset> scenarios{std::move(asset)};
  const std::set<Uuid> case_ids = transfer::scenario_case_ids(scenarios.front());
  // A called case whose row is damaged is refused by name here; left to the closure, it would look
  // like a missing dependency.
  VESSAMOND_CHECK(check_ids_readable(kCases, stored_cases.damaged, case_ids));
  auto cases = VESSAMOND_TRY(command_result_from_transfer(
      transfer::case_closure(case_ids, stored_cases.assets, scenarios, "Scenario 缺少可导出的 Case 依赖：")));
  auto libraries = VESSAMOND_TRY(read_libraries(db, true));
  auto package = transfer::build_export_package(std::move(cases), std::move(scenarios), {},
                                                std::move(libraries.features), std::move(libraries.sf_definitions),
                                                std::move(libraries.custom_operations), std::move(libraries.rules));
  return finish_export(state, package, "scenario-" + scenario_id.to_string() + ".vessamond.json");
}

CommandResult<ExportResult> export_custom_operation(AppState& state, const Uuid& operation_id) {
  const auto snapshot = VESSAMOND_TRY(begin_export_read(state.store));
  auto asset = VESSAMOND_TRY(find_asset(kCustomOperations,
                                        VESSAMOND_TRY(listed(&store::list_custom_operations, snapshot.source())),
                                        operation_id, "自定义检查能力不存在"));
  // Only the operation itself is supplied, so no library is read and damage in one cannot block
  // this export.
  auto package = transfer::build_export_package({}, {}, {}, {}, {}, {std::move(asset)}, {});
  return finish_export(state, package, "operation-" + operation_id.to_string() + ".vessamond.json");
}

CommandResult<ExportResult> export_project_baseline(AppState& state, const Uuid& baseline_id) {
  const auto snapshot = VESSAMOND_TRY(begin_export_read(state.store));
  const store::ReadSource db = snapshot.source();
  auto asset = VESSAMOND_TRY(
      find_asset(kBaselines, VESSAMOND_TRY(listed(&store::list_project_baselines, db)), baseline_id, "项目基线不存在"));
  // A baseline export supplies no custom operations, so they are left unread.
  auto libraries = VESSAMOND_TRY(read_libraries(db, false));
  auto package = transfer::build_export_package({}, {}, {std::move(asset)}, std::move(libraries.features),
                                                std::move(libraries.sf_definitions), {}, std::move(libraries.rules));
  return finish_export(state, package, "baseline-" + baseline_id.to_string() + ".vessamond.json");
}

CommandResult<ExportResult> export_workspace(AppState& state) {
  // The time is taken once, so exported_at inside the package and the time in the file name agree.
  const auto now = Clock::now();
  VessamondTransferPackage package;
  package.exported_at = format_rfc3339(now);
  {
    // The block ends the snapshot once the lists are filled, so the read transaction is not held
    // while scripts are collected and the file is written.
    const auto snapshot = VESSAMOND_TRY(begin_export_read(state.store));
    // Each list is read whole: one damaged row in any of them refuses the export instead of
    // leaving a package with a silent hole.
    const store::ReadSource db = snapshot.source();
    package.cases = VESSAMOND_TRY(whole_list(kCases, &store::list_cases, db));
    package.scenarios = VESSAMOND_TRY(whole_list(kScenarios, &store::list_scenarios, db));
    package.project_baselines = VESSAMOND_TRY(whole_list(kBaselines, &store::list_project_baselines, db));
    package.project_features = VESSAMOND_TRY(whole_list(kFeatures, &store::list_project_features, db));
    package.sf_definitions = VESSAMOND_TRY(whole_sf_library(db));
    package.custom_operations = VESSAMOND_TRY(whole_list(kCustomOperations, &store::list_custom_operations, db));
    package.compatibility_rules = VESSAMOND_TRY(whole_compatibility_rules(db));
  }
  return finish_export(state, package, "vessamond-workspace-" + file_time(now) + ".vessamond.json");
}

CommandResult<ExportResult> export_transfer_selection(AppState& state, const TransferSelection& selection) {
  const auto now = Clock::now();
  const auto snapshot = VESSAMOND_TRY(begin_export_read(state.store));
  const store::ReadSource db = snapshot.source();
  // These three lists tolerate damage, so a damaged row that the selection does not need leaves
  // the export possible.
  auto stored_cases = VESSAMOND_TRY(listed(&store::list_cases, db));
  auto stored_scenarios = VESSAMOND_TRY(listed(&store::list_scenarios, db));
  auto stored_baselines = VESSAMOND_TRY(listed(&store::list_project_baselines, db));
  auto libraries = VESSAMOND_TRY(read_libraries(db, true));
  // A picked row, or a case a picked scenario calls, that cannot be read is refused by name
  // rather than taken as gone.
  const std::set<Uuid> scenario_ids(selection.scenarios.begin(), selection.scenarios.end());
  // This must precede the loop over the scenarios. That loop sees readable ones only, so the calls
  // of a damaged picked scenario would otherwise be missed.
  VESSAMOND_CHECK(check_ids_readable(kScenarios, stored_scenarios.damaged, scenario_ids));
  VESSAMOND_CHECK(
      check_ids_readable(kBaselines, stored_baselines.damaged,
                         std::set<Uuid>(selection.project_baselines.begin(), selection.project_baselines.end())));
  // Starts with the cases picked directly and grows by those the picked scenarios call. Picking
  // case A and a scenario that calls A and B gives {A, B}, since the set drops the repeat.
  std::set<Uuid> case_ids(selection.cases.begin(), selection.cases.end());
  for (const auto& scenario : stored_scenarios.assets) {
    if (scenario_ids.contains(scenario.id)) case_ids.merge(transfer::scenario_case_ids(scenario));
  }
  // Checked only now that the set is complete, so it covers called cases as well as picked ones.
  VESSAMOND_CHECK(check_ids_readable(kCases, stored_cases.damaged, case_ids));
  auto package = VESSAMOND_TRY(command_result_from_transfer(transfer::build_selection_package(
      selection, stored_cases.assets, std::move(stored_scenarios.assets), std::move(stored_baselines.assets),
      std::move(libraries), format_rfc3339(now))));
  return finish_export(state, package, "vessamond-selection-" + file_time(now) + ".vessamond.json");
}

}  // namespace vessamond::desktop
