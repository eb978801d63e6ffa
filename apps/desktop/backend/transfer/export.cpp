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

std::string file_time(Clock::time_point at) {
  return fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(at));
}

CommandResult<ExportResult> finish_export(AppState& state, VessamondTransferPackage& package,
                                          std::string_view file_name) {
  VESSAMOND_CHECK(command_result_from_transfer(transfer::collect_export_script_files(package, state.scripts)));
  auto path = VESSAMOND_TRY(write_export_file(state, file_name, package));
  return ExportResult{std::move(path)};
}

template <class Asset>
CommandResult<Asset> find_asset(std::vector<Asset> list, const Uuid& id, std::string_view message) {
  auto it = std::ranges::find(list, id, &Asset::id);
  if (it == list.end()) return std::unexpected(command_error_new("not_found", message, false));
  return std::move(*it);
}

CommandResult<transfer::WorkspaceLibraries> read_libraries(const store::WorkspaceStore& store,
                                                           bool with_custom_operations) {
  transfer::WorkspaceLibraries libraries;
  libraries.features = VESSAMOND_TRY(command_result_from_store(store::list_project_features(store)));
  libraries.sf_definitions = VESSAMOND_TRY(whole_sf_library(store));
  if (with_custom_operations) {
    libraries.custom_operations = VESSAMOND_TRY(command_result_from_store(store::list_custom_operations(store)));
  }
  libraries.rules = VESSAMOND_TRY(whole_compatibility_rules(store));
  return libraries;
}

}  // namespace

CommandResult<std::string> write_export_file(const AppState& state, std::string_view file_name,
                                             const VessamondTransferPackage& package) {
  auto root = VESSAMOND_TRY(command_result_from_store(store::get_archive_root(state.store)));
  if (!root)
    return std::unexpected(command_error_new("archive_settings_required", "请先选择证据目录，再导出工作区资料", false));
  if (!archive::verify_archive_root(*root)) {
    return std::unexpected(command_error_with_message("archive_root_unavailable",
                                                      "证据目录不可用：" + *root + "。请连接磁盘或重新选择目录", true));
  }
  const auto folder = std::filesystem::path(*root) / "exports";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(command_error_with_message("export", error.message(), true));
  const auto path = folder / std::string(file_name);
  if (auto written = write_file_atomic(path, transfer::serialize_transfer_package(package)); !written) {
    return std::unexpected(command_error_with_message("export", written.error().message(), true));
  }
  return path.string();
}

CommandResult<ExportResult> export_case(AppState& state, const Uuid& case_id) {
  auto asset = VESSAMOND_TRY(
      find_asset(VESSAMOND_TRY(command_result_from_store(store::list_cases(state.store))), case_id, "核例不存在"));
  auto libraries = VESSAMOND_TRY(read_libraries(state.store, true));
  auto package = transfer::build_export_package({std::move(asset)}, {}, {}, std::move(libraries.features),
                                                std::move(libraries.sf_definitions),
                                                std::move(libraries.custom_operations), std::move(libraries.rules));
  return finish_export(state, package, "case-" + case_id.to_string() + ".vessamond.json");
}

CommandResult<ExportResult> export_scenario(AppState& state, const Uuid& scenario_id) {
  auto asset = VESSAMOND_TRY(find_asset(VESSAMOND_TRY(command_result_from_store(store::list_scenarios(state.store))),
                                        scenario_id, "测试场景不存在"));
  auto stored_cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(state.store)));
  std::vector<model::ScenarioAsset> scenarios{std::move(asset)};
  auto cases = VESSAMOND_TRY(command_result_from_transfer(transfer::case_closure(
      transfer::scenario_case_ids(scenarios.front()), stored_cases, scenarios, "Scenario 缺少可导出的 Case 依赖：")));
  auto libraries = VESSAMOND_TRY(read_libraries(state.store, true));
  auto package = transfer::build_export_package(std::move(cases), std::move(scenarios), {},
                                                std::move(libraries.features), std::move(libraries.sf_definitions),
                                                std::move(libraries.custom_operations), std::move(libraries.rules));
  return finish_export(state, package, "scenario-" + scenario_id.to_string() + ".vessamond.json");
}

CommandResult<ExportResult> export_custom_operation(AppState& state, const Uuid& operation_id) {
  auto asset =
      VESSAMOND_TRY(find_asset(VESSAMOND_TRY(command_result_from_store(store::list_custom_operations(state.store))),
                               operation_id, "自定义检查能力不存在"));
  auto package = transfer::build_export_package({}, {}, {}, {}, {}, {std::move(asset)}, {});
  return finish_export(state, package, "operation-" + operation_id.to_string() + ".vessamond.json");
}

CommandResult<ExportResult> export_project_baseline(AppState& state, const Uuid& baseline_id) {
  auto asset =
      VESSAMOND_TRY(find_asset(VESSAMOND_TRY(command_result_from_store(store::list_project_baselines(state.store))),
                               baseline_id, "项目基线不存在"));
  auto libraries = VESSAMOND_TRY(read_libraries(state.store, false));
  auto package = transfer::build_export_package({}, {}, {std::move(asset)}, std::move(libraries.features),
                                                std::move(libraries.sf_definitions), {}, std::move(libraries.rules));
  return finish_export(state, package, "baseline-" + baseline_id.to_string() + ".vessamond.json");
}

CommandResult<ExportResult> export_workspace(AppState& state) {
  const auto now = Clock::now();
  VessamondTransferPackage package;
  package.exported_at = format_rfc3339(now);
  package.cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(state.store)));
  package.scenarios = VESSAMOND_TRY(command_result_from_store(store::list_scenarios(state.store)));
  package.project_baselines = VESSAMOND_TRY(command_result_from_store(store::list_project_baselines(state.store)));
  package.project_features = VESSAMOND_TRY(command_result_from_store(store::list_project_features(state.store)));
  package.sf_definitions = VESSAMOND_TRY(whole_sf_library(state.store));
  package.custom_operations = VESSAMOND_TRY(command_result_from_store(store::list_custom_operations(state.store)));
  package.compatibility_rules = VESSAMOND_TRY(whole_compatibility_rules(state.store));
  return finish_export(state, package, "vessamond-workspace-" + file_time(now) + ".vessamond.json");
}

CommandResult<ExportResult> export_transfer_selection(AppState& state, const TransferSelection& selection) {
  const auto now = Clock::now();
  auto stored_cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(state.store)));
  auto stored_scenarios = VESSAMOND_TRY(command_result_from_store(store::list_scenarios(state.store)));
  auto stored_baselines = VESSAMOND_TRY(command_result_from_store(store::list_project_baselines(state.store)));
  auto libraries = VESSAMOND_TRY(read_libraries(state.store, true));
  auto package = VESSAMOND_TRY(command_result_from_transfer(
      transfer::build_selection_package(selection, stored_cases, std::move(stored_scenarios),
                                        std::move(stored_baselines), std::move(libraries), format_rfc3339(now))));
  return finish_export(state, package, "vessamond-selection-" + file_time(now) + ".vessamond.json");
}

}  // namespace vessamond::desktop
