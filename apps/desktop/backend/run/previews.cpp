/*
 * Answers preview requests from the application state. The case and scenario previews both read
 * the workspace revision, obtain a published snapshot, load the baseline and end in
 * plan_and_cache, which stores the plan for a later start. The market preview only reads a device
 * property and caches nothing.
 */
#include "vessamond/desktop/run/previews.hpp"

#include <utility>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/desktop/assets/publishing.hpp"
#include "vessamond/desktop/baselines/project_baselines.hpp"
#include "vessamond/desktop/operations/externalize.hpp"
#include "vessamond/desktop/run/preview.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

// run_preflight builds its view of the cache through this same function, so a start looks in the
// place where the preview put its entry.
PreflightStores preflight_stores(AppState& state) {
  return PreflightStores{state.store, state.run.preflight_cache, state.run.run_starts_in_flight,
                         state.run.monotonic_now};
}

namespace {

// Carries what the user chose besides the scenario, with the baseline already loaded from the
// store.
struct PreviewRequest {
  std::optional<model::PublishedProjectBaselineSnapshot> baseline;
  std::optional<std::string> device_serial;
  std::optional<std::string> market_override;
  model::FeatureValueMap manual_feature_values;
};

// Plans the scenario and caches the plan with the revision read when the preview began.
boost::asio::awaitable<CommandResult<RunContextPreview>> plan_and_cache(model::PublishedScenarioSnapshot scenario,
                                                                        PreviewRequest request, std::string revision,
                                                                        AppState& state) {
  // The scenario and device serial are copied because the cache call below needs them again; the
  // baseline and market override are finished with and can be moved. The initializers are
  // positional.
  RunPreviewInputs inputs{std::move(request.baseline),   scenario,
                          request.manual_feature_values, state.store,
                          request.device_serial,         std::move(request.market_override),
                          state.runtime.blocking};
  auto plan = co_await build_run_preview(std::move(inputs));
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // Reached only with a complete plan, so a failed preview caches no entry. The scenario stored is
  // the one just planned, and the start runs that one instead of loading it again.
  co_return cache_run_preflight(preflight_stores(state), std::move(scenario), std::move(*plan),
                                std::move(request.device_serial), std::move(revision));
}

}  // namespace

// Freezes the case as edited, wraps it as a scenario and plans it. The steps have to mirror
// execute_case, which externalizes the scripts in the same way and then compares its definition
// with the frozen one.
boost::asio::awaitable<CommandResult<RunContextPreview>> preview_case_run(
    model::CaseDefinition definition, model::RuntimeValueRefMap case_input_bindings,
    std::optional<std::string> device_serial, std::optional<Uuid> baseline_id,
    std::optional<std::string> baseline_version, std::optional<std::string> market_override,
    model::FeatureValueMap manual_feature_values, AppState& state) {
  auto external = externalize_case_scripts(std::move(definition), state.scripts);
  if (!external) co_return std::unexpected(std::move(external.error()));
  // Read before the snapshot, baseline and library are loaded. If the workspace changes while the
  // plan is being built, the entry then carries the older revision and does not claim to cover the
  // change.
  auto revision = command_result_from_store(store::get_workspace_facts_revision(state.store));
  if (!revision) co_return std::unexpected(std::move(revision.error()));
  auto frozen = prepare_published_case_snapshot(std::move(*external), true, "运行预检", state.store);
  if (!frozen) co_return std::unexpected(std::move(frozen.error()));
  auto baseline = load_published_baseline_version(baseline_id, baseline_version, state.store);
  if (!baseline) co_return std::unexpected(std::move(baseline.error()));
  // Follows the choice of a baseline, not the outcome of market resolution, which has not happened
  // yet. Without a baseline the call carries no SF checks.
  const bool include_sf_checks = baseline->has_value();
  auto scenario = build_direct_case_scenario(std::move(*frozen), case_input_bindings, include_sf_checks);
  PreviewRequest request{std::move(*baseline), std::move(device_serial), std::move(market_override),
                         std::move(manual_feature_values)};
  co_return co_await plan_and_cache(std::move(scenario), std::move(request), std::move(*revision), state);
}

// Plans a version already published in the store, so the caller sends only its id and version, not
// its content.
boost::asio::awaitable<CommandResult<RunContextPreview>> preview_scenario_run(
    Uuid scenario_id, std::string version, std::optional<std::string> device_serial, std::optional<Uuid> baseline_id,
    std::optional<std::string> baseline_version, std::optional<std::string> market_override,
    model::FeatureValueMap manual_feature_values, AppState& state) {
  // Taken before the scenario and baseline are loaded, for the same reason as in preview_case_run.
  auto revision = command_result_from_store(store::get_workspace_facts_revision(state.store));
  if (!revision) co_return std::unexpected(std::move(revision.error()));
  auto snapshot = command_result_from_store(store::get_scenario_version(state.store, scenario_id, version));
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  // Two layers are unwrapped: the check above catches a failed store read, this one a read that
  // succeeded but found no such version. Only after both is the double dereference below valid.
  if (!*snapshot) co_return std::unexpected(command_error_new("scenario_version", "找不到已发布的测试场景版本", false));
  auto baseline = load_published_baseline_version(baseline_id, baseline_version, state.store);
  if (!baseline) co_return std::unexpected(std::move(baseline.error()));
  PreviewRequest request{std::move(*baseline), std::move(device_serial), std::move(market_override),
                         std::move(manual_feature_values)};
  co_return co_await plan_and_cache(std::move(**snapshot), std::move(request), std::move(*revision), state);
}

// Shows which market a device would resolve to without choosing one or planning a run.
boost::asio::awaitable<CommandResult<baselines::MarketResolutionPreview>> preview_market_resolution(
    Uuid baseline_id, std::string baseline_version, std::string device_serial, AppState& state) {
  // The loader takes optional values, so the two mandatory arguments are wrapped to fit it.
  const std::optional<Uuid> id = baseline_id;
  const std::optional<std::string> version = baseline_version;
  auto loaded = load_published_baseline_version(id, version, state.store);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const model::ProjectBaselineDefinition baseline = std::move((*loaded)->baseline);
  const auto found = co_await adb::discover_adb();
  // A missing ADB is an error here, unlike in build_run_preview, because the property read is the
  // whole purpose of the call.
  if (!found.selected) {
    co_return std::unexpected(command_error_new("market_detection", "未找到可用 ADB，无法识别项目市场", true));
  }
  auto client = adb::new_adb_client(found.selected->path, state.runtime.blocking);
  if (!client) co_return std::unexpected(command_error_with_message("adb", client.error().message(), true));
  // Copied, since baseline is still needed in full for the result below.
  std::string property = baseline.market_property;
  auto read = co_await adb::adb_getprop(std::move(*client), std::move(device_serial), std::move(property));
  if (!read) co_return std::unexpected(command_error_with_message("market_detection", read.error().message(), true));
  // The value is handed on as read. An empty one is not turned into an error here, whereas
  // resolve_market refuses it.
  co_return baselines::market_resolution_preview(baseline, *read);
}

}  // namespace vessamond::desktop
