/*
 * Turns a cached preview into a running execution. execute_case and execute_scenario take the
 * entry through run_preflight, check that it matches the request and pass it through start_taken
 * to start_confirmed_run. There the plan hash and confirmations are checked, the evidence folder
 * is made, the round is written to the store and the run goes to the driver. The store write is
 * the dividing line: a refusal before it leaves no session, while a driver failure after it has to
 * be settled as an error. The guard on the request id travels with the run until the start has
 * ended.
 */
#include "vessamond/desktop/run/start.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/device_details.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/archive/folder_removal.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/operations/catalogue.hpp"
#include "vessamond/desktop/operations/externalize.hpp"
#include "vessamond/desktop/run/archive_plan.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/run/preview.hpp"
#include "vessamond/desktop/run/previews.hpp"
#include "vessamond/desktop/run/runtime_inputs.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/sessions.hpp"

namespace vessamond::desktop {

namespace {

// Gives one id per case call in graph order and skips other nodes. The number of ids also sets the
// initial coverage.
std::vector<std::string> case_call_instance_ids(const model::PublishedScenarioSnapshot& scenario) {
  std::vector<std::string> ids;
  for (const auto& node : scenario.scenario.graph.nodes) {
    if (const auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>()) ids.push_back(call->instance_id);
  }
  return ids;
}

// Reads the serial from the collected device details, not from the request. A missing entry and
// one that is not a string both give no serial.
std::optional<std::string> device_serial_of(const model::ExecutionSnapshot& execution) {
  const auto found = execution.device_context.find("device_serial");
  if (found == execution.device_context.end() || !found->second.if_string()) return std::nullopt;
  return *found->second.if_string();
}

CommandError stale(std::string_view message) { return command_error_new("preflight_stale", message, false); }

// With no driver installed the committed run cannot advance: it ends as "error" through the
// end-of-run write, which also releases the device, so no session stays "running".
model::ExecutionSnapshot settle_without_driver(const AppState& state, model::ExecutionSnapshot execution,
                                               model::TestSessionSnapshot session) {
  const std::string now = now_rfc3339();
  // The status has to change before the view is built, because the view and then the session are
  // derived from it.
  execution.status = model::ExecutionStatus::Error;
  execution.updated_at = now;
  auto public_view = archive::build_execution_result_view(execution);
  // As at every round end: the round's end, coverage and status follow from the execution.
  model::apply_execution_to_session(session, public_view);
  const store::SessionEventDraft event{"round_error", session.id, session.operator_name, {}, now};
  // A failed save is only logged; the caller still receives the view that ended in error.
  if (auto saved = store::save_round_end(state.store, public_view, &execution, session, event, now); !saved) {
    std::fprintf(stderr, "运行结束状态保存失败：%s\n", saved.error().message().c_str());
  }
  return public_view;
}

}  // namespace

// Builds a session with a single full round. Session and round both reuse the execution id, and
// their times come from the execution, so the three records agree.
model::TestSessionSnapshot build_initial_test_session(const model::ExecutionSnapshot& execution,
                                                      const std::optional<std::string>& operator_name) {
  model::TestSessionSnapshot session;
  session.schema_version = model::kTestSessionSchemaVersion;
  session.id = execution.id;
  session.status = model::session_status_for_execution_status(execution.status);
  session.scenario = execution.scenario;
  session.scenario_inputs = execution.scenario_inputs;
  session.project_baseline = execution.project_baseline;
  session.feature_context = execution.feature_context;
  session.compatibility_audit = execution.compatibility_audit;
  session.operator_name = operator_name;
  session.default_device_serial = device_serial_of(execution);
  const auto instance_ids = case_call_instance_ids(execution.scenario);
  const auto n = static_cast<std::uint32_t>(instance_ids.size());
  // Nothing has run yet, so the first and third counters start at the number of case calls and the
  // rest at zero: three calls give 3, 0, 3, 0, 0.
  session.coverage = model::SessionCoverage{n, 0, n, 0, 0};
  session.revision = 1;
  session.created_at = execution.started_at;
  session.updated_at = execution.updated_at;

  model::TestSessionRoundSnapshot round;
  round.id = execution.id;
  round.ordinal = 1;
  round.kind = model::SessionRoundKind::Initial;
  round.mode = model::SessionRoundMode::Full;
  round.selected_case_instance_ids = instance_ids;
  round.operator_name = operator_name;
  round.device_serial = session.default_device_serial;
  round.execution = execution;
  session.rounds.push_back(std::move(round));
  return session;
}

// Takes the cached entry, then checks that the device is still there and still reports the market
// the plan was built on.
boost::asio::awaitable<CommandResult<TakenPreflight>> run_preflight(AppState& state, Uuid request_id,
                                                                    std::optional<std::string> expected_plan_hash,
                                                                    std::optional<std::string> device_serial) {
  auto taken = take_preflight_entry(preflight_stores(state), request_id, expected_plan_hash, device_serial);
  // Passes a failed take straight on. A run without a device also ends here, since there is
  // nothing to check.
  if (!taken || !device_serial) co_return taken;
  // Refers into the entry, so taken has to keep holding it until this function is done.
  const RunPlan& plan = taken->entry->plan;
  std::optional<adb::AdbClient> client = plan.adb_client;
  // The preview tolerates a missing ADB; with a device chosen, the start does not, so the search
  // is repeated here.
  if (!client) {
    const auto found = co_await adb::discover_adb();
    if (!found.selected)
      co_return std::unexpected(command_error_new("device_unavailable", "运行前无法找到 ADB 工具", true));
    auto made = adb::new_adb_client(found.selected->path, state.runtime.blocking);
    if (!made)
      co_return std::unexpected(command_error_with_message("device_unavailable", made.error().message(), true));
    client = std::move(*made);
  }
  std::string serial = *device_serial;
  auto present = co_await adb::adb_require_device(*client, std::move(serial));
  if (!present)
    co_return std::unexpected(command_error_with_message("device_unavailable", present.error().message(), true));
  // A manually chosen market does not depend on the device, so only a detected one is read again.
  // The invalidation comes before the read because the comparison needs the present value, not one
  // left from the preview.
  if (plan.project_baseline && plan.project_baseline->selection_source == model::VariantSelectionSource::Detected) {
    adb::adb_invalidate_device(*client, *device_serial);
    std::string again = *device_serial;
    std::string property = plan.project_baseline->market_property;
    auto read = co_await adb::adb_getprop(*client, std::move(again), std::move(property));
    if (!read) co_return std::unexpected(command_error_with_message("market_detection", read.error().message(), true));
    // Compares the raw property value exactly. If the preview read "cn" and the device now reports
    // "eu", or even "CN", the plan is stale.
    if (*read != plan.project_baseline->detected_value)
      co_return std::unexpected(stale("设备市场属性在预检后发生变化，请重新预检"));
  }
  co_return taken;
}

// Commits the run in a fixed order: refusals first, then device details, folder, store write and
// driver. The guard is taken by value, so it lives until this coroutine ends.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> start_confirmed_run(ConfirmedRun run,
                                                                                    InFlightIdGuard guard,
                                                                                    AppState& state) {
  const Uuid execution_id = Uuid::new_v4();
  RunPlan& plan = run.plan;
  // Has to be checked apart from the findings: an incomplete plan had its findings cleared, so the
  // compatibility check below would let it through.
  if (!plan.missing_feature_keys.empty()) {
    co_return std::unexpected(command_error_with_message(
        "feature_confirmation_required",
        fmt::format("请确认本次运行引用的项目特性：{}", fmt::join(plan.missing_feature_keys, "、")), false));
  }
  // The hash is optional in the signatures above, but a start without one is refused here.
  if (!run.expected_plan_hash)
    co_return std::unexpected(command_error_new("preflight_required", "开始执行前必须先完成运行预检", false));
  if (*run.expected_plan_hash != plan.plan_hash)
    co_return std::unexpected(stale("项目、市场、检查资产或公共兼容性规则已变化，请重新预检"));
  if (!plan.compatibility_audit.findings.empty()) {
    if (!run.acknowledge_compatibility) {
      co_return std::unexpected(command_error_new("compatibility_acknowledgement_required",
                                                  "发现项目兼容性告警，请查看后选择“仍然运行”", false));
    }
    // Stamped before the audit is copied into the execution, so the stored record shows the
    // acknowledgement.
    plan.compatibility_audit.acknowledged_at = now_rfc3339();
  }
  // One time serves the device details, the execution and the archive location, so they cannot
  // disagree.
  const std::string started_at = now_rfc3339();
  auto details = co_await adb::collect_device_details(started_at, plan.adb_client, run.device_serial);

  model::ExecutionSnapshot execution;
  execution.schema_version = model::kExecutionSchemaVersion;
  execution.id = execution_id;
  execution.scenario = std::move(run.scenario);
  execution.scenario_inputs = std::move(run.scenario_inputs);
  execution.device_context = std::move(details);
  execution.status = model::ExecutionStatus::Running;
  execution.sequence = 1;
  execution.cursor.scenario_node_id = "start";
  execution.started_at = started_at;
  execution.updated_at = started_at;
  execution.project_baseline = plan.project_baseline;
  execution.feature_context = plan.feature_context;
  execution.compatibility_audit = plan.compatibility_audit;

  auto location = plan_execution_archive(state.store, execution_id, execution.scenario, started_at);
  if (!location) co_return std::unexpected(std::move(location.error()));
  // The folder is made before the store write, and its fate follows that write: refused() if no
  // round was written, stored() once it was. A return added between the two has to keep this
  // pairing.
  auto folder = StartingFolder::make(*location, execution_id);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  const auto public_view = archive::build_execution_result_view(execution);
  auto session = build_initial_test_session(execution, run.operator_name);
  // The session was built from the full execution; its round is switched to the result view, the
  // same one that is stored and returned.
  session.rounds.front().execution = public_view;
  const store::SessionEventDraft event{"session_started", execution_id, run.operator_name, {}, now_rfc3339()};
  // Passes both the result view and the full execution, along with the revision read by the
  // preview.
  const store::RoundStartRequest request{
      public_view, execution, *location, session, event, device_serial_of(execution), run.facts_revision, std::nullopt};
  auto saved = command_result_from_store(store::save_round_start(state.store, request));
  // Covers both a failed write and one that succeeded without storing the round because the device
  // is taken. The folder has to be told before either return below.
  if (!saved || !saved->written()) folder->refused();
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!saved->written()) {
    const std::string holder = saved->lease_holder ? saved->lease_holder->to_string() : std::string();
    co_return std::unexpected(
        command_error_with_message("device_in_use", fmt::format("设备正由测试会话 {} 使用", holder), false));
  }
  // The round is already committed, so a folder problem is logged and does not fail the start.
  if (!folder->stored()) std::fprintf(stderr, "执行的证据目录未能就位，下次启动时放回\n");
  // Happens only after the commit. Earlier refusals, such as a device in use, return without
  // consuming the entry.
  guard.consume_preflight_entry();
  if (!state.run.execution_driver) co_return settle_without_driver(state, std::move(execution), std::move(session));
  // A copy is kept because the execution is moved into the driver's run, and the failure path
  // below needs it to end the round.
  model::ExecutionSnapshot committed = execution;
  StartedRun started{std::move(execution), std::move(plan.adb_client)};
  if (auto driven = state.run.execution_driver(state, std::move(started)); !driven) {
    // The round is committed: end it as "error", as a run that fails before its walk, so no
    // session stays "running" without a driver.
    if (auto settled = co_await settle_execution_error(state, std::move(committed), driven.error().message); !settled) {
      std::fprintf(stderr, "无法开始的执行未能记为出错：%s\n", settled.error().message.c_str());
    }
    // The caller gets the driver's error whether or not settling the round succeeded.
    co_return std::unexpected(std::move(driven).error());
  }
  // This view was built before the driver was called, so it shows the run at its start.
  co_return public_view;
}

namespace {

// The run a taken preview confirms, on the preview's scenario and plan: the entry is let go,
// its request id stays held until the start has ended.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> start_taken(
    TakenPreflight& taken, std::optional<std::string> device_serial, std::optional<std::string> expected_plan_hash,
    std::optional<std::string> operator_name, bool acknowledge_compatibility, model::RuntimeValueMap inputs,
    AppState& state) {
  const RunPreflightEntry& entry = *taken.entry;
  // Copies scenario, plan and revision out of the entry. This has to be complete before the reset
  // below, after which the entry reference no longer holds.
  ConfirmedRun run{entry.scenario,
                   entry.plan,
                   entry.facts_revision,
                   std::move(device_serial),
                   std::move(expected_plan_hash),
                   std::move(operator_name),
                   acknowledge_compatibility,
                   std::move(inputs)};
  // Moved out on its own so that the request id stays held after the entry is released.
  InFlightIdGuard guard = std::move(taken.guard);
  taken.entry.reset();
  co_return co_await start_confirmed_run(std::move(run), std::move(guard), state);
}

}  // namespace

// The definition sent by the caller only proves that nothing has changed since the preview; what
// runs is the frozen case in the entry. Inputs are checked before the entry is taken, so a bad
// value is refused without touching the cache.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> execute_case(
    model::CaseDefinition definition, std::optional<std::string> device_serial, Uuid request_id,
    std::optional<std::string> expected_plan_hash, bool acknowledge_compatibility, bool confirm_high_risk,
    model::RuntimeValueMap case_inputs, model::RuntimeValueRefMap case_input_bindings,
    std::optional<std::string> operator_name, AppState& state) {
  auto external = externalize_case_scripts(std::move(definition), state.scripts);
  if (!external) co_return std::unexpected(std::move(external.error()));
  // Makes the same split as build_direct_case_scenario. With inputs a and b and a binding for a,
  // only b may be given a value; a value for a is refused as unknown.
  model::ValueSchemaMap unbound = external->inputs;
  for (const auto& [key, binding] : case_input_bindings) {
    if (!external->inputs.contains(key)) {
      co_return std::unexpected(
          command_error_with_message("runtime_input_unknown", fmt::format("核例没有名为“{}”的输入", key), false));
    }
    unbound.erase(key);
  }
  // Also writes the defaults of unbound inputs into case_inputs, which later become the scenario
  // inputs of the execution.
  if (auto checked = check_runtime_inputs(unbound, case_inputs); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  auto taken = co_await run_preflight(state, request_id, expected_plan_hash, device_serial);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  const RunPreflightEntry& entry = *taken->entry;
  // Makes the begin() dereference below valid. A direct case scenario holds exactly one case, so
  // its first entry is the case itself.
  if (entry.scenario.cases.empty()) co_return std::unexpected(stale("直接验证预检缺少核例快照"));
  const model::PublishedCaseSnapshot& frozen = entry.scenario.cases.begin()->second;
  // The frozen snapshot holds the version trimmed: compared in that form.
  external->version = std::string(trim_white_space(external->version));
  if (*external != frozen.case_definition) co_return std::unexpected(stale("核例内容在预检后发生变化，请重新预检"));
  // Judged on the frozen definition, because that is the one that will run.
  auto risky = case_requires_risk_confirmation(frozen.case_definition);
  if (!risky) co_return std::unexpected(std::move(risky.error()));
  if (*risky && !confirm_high_risk) {
    co_return std::unexpected(
        command_error_new("risk_confirmation_required", "包含高风险检查能力，需要明确确认后才能运行验证", false));
  }
  // The preview's own rule: SF checks whenever the previewed call carried them, so that a
  // baseline without a resolved market does not make every start stale.
  bool include_sf_checks = entry.plan.project_baseline.has_value();
  for (const auto& node : entry.scenario.scenario.graph.nodes) {
    if (const auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>()) {
      include_sf_checks = include_sf_checks || !call->sf_checks.empty();
    }
  }
  // Rebuilds the scenario from the frozen case and the bindings sent now. If an input was bound to
  // another source after the preview, the call inputs differ and the start is refused as stale.
  const auto rebuilt = build_direct_case_scenario(frozen, case_input_bindings, include_sf_checks);
  if (comparable_scenario_snapshot(rebuilt) != comparable_scenario_snapshot(entry.scenario)) {
    co_return std::unexpected(stale("核例输入绑定在预检后发生变化，请重新预检"));
  }
  co_return co_await start_taken(*taken, std::move(device_serial), std::move(expected_plan_hash),
                                 std::move(operator_name), acknowledge_compatibility, std::move(case_inputs), state);
}

// Starts the scenario held in the entry; id and version only confirm that the request means the
// same one.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> execute_scenario(
    Uuid scenario_id, std::string version, std::optional<std::string> device_serial, Uuid request_id,
    std::optional<std::string> expected_plan_hash, bool acknowledge_compatibility,
    model::RuntimeValueMap scenario_inputs, std::optional<std::string> operator_name, AppState& state) {
  auto taken = co_await run_preflight(state, request_id, expected_plan_hash, device_serial);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  const RunPreflightEntry& entry = *taken->entry;
  // Stops a request id obtained for one scenario or version from starting another.
  if (entry.scenario.scenario.id != scenario_id || entry.scenario.scenario.version != version) {
    co_return std::unexpected(stale("运行预检不属于当前测试场景，请重新预检"));
  }
  // Comes after the entry is taken, unlike in execute_case, because the declarations are read from
  // the previewed scenario.
  if (auto checked = check_runtime_inputs(entry.scenario.scenario.inputs, scenario_inputs); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  co_return co_await start_taken(*taken, std::move(device_serial), std::move(expected_plan_hash),
                                 std::move(operator_name), acknowledge_compatibility, std::move(scenario_inputs),
                                 state);
}

}  // namespace vessamond::desktop
