/*
 * Plans and starts a further round that repeats cases of a session that is completed or closed
 * incomplete. The preview and the start both go through plan_retest, and the start refuses when
 * its hash differs from the one the caller confirmed, so the scope that runs is the scope that was
 * shown. A selective round runs a scenario cut down to the chosen cases, a full one the whole
 * scenario. The start prepares device, inputs, scenario and archive folder first, then saves round
 * and execution under the expected revision, settles the folder by the outcome and spawns the run.
 */
#include "vessamond/desktop/sessions/retest.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vessamond/adb/device_details.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/archive/folder_removal.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/desktop/assets/commands.hpp"
#include "vessamond/desktop/run/archive_plan.hpp"
#include "vessamond/desktop/run/driver.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/executions.hpp"

namespace vessamond::desktop {

namespace {

using model::ScenarioNodeKind;
using model::SessionRoundMode;

// The ids come in the order of the node list, which need not be the order in which the cases run.
std::vector<std::string> case_instance_ids(const model::PublishedScenarioSnapshot& scenario) {
  std::vector<std::string> ids;
  for (const auto& node : scenario.scenario.graph.nodes) {
    if (const auto* call = node.kind.get_if<ScenarioNodeKind::CaseCall>()) ids.push_back(call->instance_id);
  }
  return ids;
}

bool reads_other_case(const model::RuntimeValueRef& ref) {
  return ref.get_if<model::RuntimeValueRef::CaseOutput>() != nullptr ||
         ref.get_if<model::RuntimeValueRef::CaseConclusion>() != nullptr;
}

// A condition picks its way at run time, and an input taken from another case's output or
// conclusion needs that case to have run in the same round. Either one rules out running cases on
// their own.
bool needs_full_scenario(const model::PublishedScenarioSnapshot& scenario) {
  for (const auto& node : scenario.scenario.graph.nodes) {
    if (node.kind.get_if<ScenarioNodeKind::Condition>() != nullptr) return true;
    if (const auto* call = node.kind.get_if<ScenarioNodeKind::CaseCall>()) {
      for (const auto& [key, ref] : call->inputs) {
        if (reads_other_case(ref)) return true;
      }
    }
  }
  return false;
}

CommandError dependency_error() {
  return command_error_new("retest_dependency", "测试场景不是独立线性流程，必须整场复测", false);
}

// The scenario inputs of the session's last round in their runtime form (secret values
// included), which the store keeps; the session's public copy when none is stored.
CommandResult<model::RuntimeValueMap> runtime_scenario_inputs(const store::WorkspaceStore& store,
                                                              const model::TestSessionSnapshot& session) {
  // A session without rounds has no execution to read the runtime form from. A store error is
  // passed on rather than covered by the public copy, while a form that is simply absent falls
  // back to it.
  if (session.rounds.empty()) return session.scenario_inputs;
  auto stored =
      command_result_from_store(store::load_stored_execution_runtime(store, session.rounds.back().execution.id));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return session.scenario_inputs;
  return std::move((*stored)->scenario_inputs);
}

}  // namespace

// Picks the cases worth repeating when the caller names none. Of a with a good conclusion, b with
// Fail, c without a result and d never reached, it returns b and c. The order of instance_ids is
// kept.
std::vector<std::string> retest_candidate_case_ids(const std::vector<std::string>& instance_ids,
                                                   const std::set<std::string, std::less<>>& not_reached,
                                                   const model::EffectiveResultMap& effective_results) {
  std::vector<std::string> candidates;
  for (const auto& id : instance_ids) {
    if (not_reached.contains(id)) continue;
    const auto found = effective_results.find(id);
    // A missing entry or conclusion already makes the case a candidate, which also keeps the block
    // below from reading a conclusion that is not there.
    bool candidate = found == effective_results.end() || !found->second.record.conclusion;
    if (!candidate) {
      const auto status = found->second.record.conclusion->status;
      candidate = status == model::ConclusionStatus::Fail || status == model::ConclusionStatus::Blocked ||
                  status == model::ConclusionStatus::Error;
    }
    if (candidate) candidates.push_back(id);
  }
  return candidates;
}

// An empty selection means the default candidates, not an error; the error comes when those are
// empty too. Nothing is stored, so the plan can be made again from the same session and compared
// by its hash.
CommandResult<model::RetestPlan> plan_retest(const model::TestSessionSnapshot& session,
                                             const std::vector<std::string>& selected) {
  const std::vector<std::string> all = case_instance_ids(session.scenario);
  std::vector<std::string> selection =
      selected.empty() ? retest_candidate_case_ids(all, model::collect_unreached_case_instances(session.rounds),
                                                   session.effective_results)
                       : selected;
  // Sorting and removing duplicates gives one form to the same choice: b, a, b becomes a, b and so
  // hashes like a, b.
  std::sort(selection.begin(), selection.end());
  selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
  if (selection.empty()) return std::unexpected(command_error_new("retest_empty", "请选择至少一个核例", false));
  // Done before a full round replaces the selection, so an unknown id is refused in that mode as
  // well.
  for (const auto& id : selection) {
    if (std::find(all.begin(), all.end(), id) == all.end()) {
      return std::unexpected(
          command_error_with_message("retest_unknown_case", fmt::format("测试会话中不存在核例 {}", id), false));
    }
  }
  const SessionRoundMode mode =
      needs_full_scenario(session.scenario) ? SessionRoundMode::FullDependency : SessionRoundMode::Selective;
  // The caller's choice is widened to the whole scenario, in node order. The hash below therefore
  // covers the cases that will run, not the ones that were asked for.
  if (mode == SessionRoundMode::FullDependency) selection = all;
  model::RetestPlan plan;
  // New for each plan and left out of the hash, otherwise a preview and the start that follows it
  // could not agree.
  plan.request_id = Uuid::new_v4();
  plan.session_id = session.id;
  plan.session_revision = session.revision;
  plan.mode = mode;
  plan.requires_full_scenario = mode == SessionRoundMode::FullDependency;
  plan.explanation = std::string(plan.requires_full_scenario ? model::kFullDependencyRetestExplanation
                                                             : model::kSelectiveRetestExplanation);
  // Must come before the selection is moved into the plan on the next step. The revision goes in
  // as well, so a session that has changed since the preview gives another plan.
  plan.plan_hash = model::retest_plan_hash(session.id, session.revision, session.scenario, selection, mode);
  plan.selected_case_instance_ids = std::move(selection);
  return plan;
}

// Checks that the scenario is one unbranched chain from the node named start and returns a copy
// reduced to the selected cases. With start, a, b, c, end and b selected, the kept ids are start,
// b, end.
CommandResult<model::PublishedScenarioSnapshot> check_retest_dependency(
    const model::PublishedScenarioSnapshot& scenario, const std::set<std::string, std::less<>>& selected) {
  const auto& graph = scenario.scenario.graph;
  for (const auto& edge : graph.edges) {
    if (edge.branch) return std::unexpected(dependency_error());
  }
  const bool has_start =
      std::any_of(graph.nodes.begin(), graph.nodes.end(), [](const model::ScenarioNode& n) { return n.id == "start"; });
  if (!has_start) return std::unexpected(dependency_error());
  // Yields nothing if the nodes and edges do not form a single line, and a case cannot be cut out
  // of such a graph by joining its neighbours.
  const auto chain = linear_graph_order(graph.nodes, graph.edges, "start");
  if (!chain) return std::unexpected(dependency_error());

  std::vector<std::string> kept;
  for (const auto& id : *chain) {
    // The result is used without a test for end(), which relies on the chain naming nodes of this
    // graph and no others.
    const auto node =
        std::find_if(graph.nodes.begin(), graph.nodes.end(), [&](const model::ScenarioNode& n) { return n.id == id; });
    const auto* call = node->kind.get_if<ScenarioNodeKind::CaseCall>();
    // Start and conclusion nodes stay whatever was selected. Case calls outside the selection and
    // nodes of other kinds are dropped.
    if (node->kind.get_if<ScenarioNodeKind::Start>() != nullptr ||
        node->kind.get_if<ScenarioNodeKind::Conclusion>() != nullptr ||
        (call != nullptr && selected.contains(call->instance_id))) {
      kept.push_back(id);
    }
  }
  model::PublishedScenarioSnapshot reduced = scenario;
  auto& nodes = reduced.scenario.graph.nodes;
  std::erase_if(nodes,
                [&](const model::ScenarioNode& n) { return std::find(kept.begin(), kept.end(), n.id) == kept.end(); });
  // The old edges still name removed nodes, so they are replaced by new ones made from the kept
  // ids in chain order.
  reduced.scenario.graph.edges = chain_edges(kept);
  // Keeps the case table in step with the remaining calls; its keys are the instance ids.
  std::erase_if(reduced.cases, [&](const auto& entry) { return !selected.contains(entry.first); });
  return reduced;
}

// Read only: it reserves neither the session nor the device. The plan carries the revision and
// hash that the caller has to send back to start the round.
boost::asio::awaitable<CommandResult<model::RetestPlan>> preview_retest_plan(Uuid session_id,
                                                                             std::vector<std::string> selected,
                                                                             AppState& state) {
  auto session = co_await find_test_session(state, session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (session->status != model::TestSessionStatus::Completed &&
      session->status != model::TestSessionStatus::ClosedIncomplete) {
    co_return std::unexpected(command_error_new("retest_unavailable", "请先完成或结束当前轮次，再发起复测", false));
  }
  co_return plan_retest(*session, selected);
}

// Takes no round lock. A change made to the session between the load and the save is caught by the
// expected revision handed to the store.
boost::asio::awaitable<CommandResult<model::TestSessionSnapshot>> start_retest_round(
    Uuid session_id, std::uint64_t expected_revision, std::vector<std::string> selected, std::string expected_plan_hash,
    std::optional<std::string> device_serial, std::optional<std::string> operator_name,
    std::optional<std::string> device_change_reason, AppState& state) {
  auto loaded = co_await load_session_state(state, session_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  model::TestSessionSnapshot session = std::move(*loaded);
  if (session.revision != expected_revision) {
    co_return std::unexpected(command_error_new("session_stale", kSessionStale, false));
  }
  if (session.status != model::TestSessionStatus::Completed &&
      session.status != model::TestSessionStatus::ClosedIncomplete) {
    co_return std::unexpected(command_error_new("retest_unavailable", "请先完成或结束当前轮次，再发起复测", false));
  }
  auto plan = plan_retest(session, selected);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // The plan is made again from the session as it is now and from the selection sent. If either no
  // longer matches what was confirmed, the hashes differ and nothing has been created yet.
  if (plan->plan_hash != expected_plan_hash) {
    co_return std::unexpected(command_error_new("retest_plan_stale", "复测范围或会话状态已变化，请重新确认", false));
  }
  // A retest has no running execution to take the device from, so a change is measured against the
  // session's default.
  auto device = next_round_device(session.default_device_serial, device_serial, device_change_reason);
  if (!device) co_return std::unexpected(std::move(device.error()));
  const std::optional<std::string>& previous = device->previous;
  const std::optional<std::string>& next = device->next;
  const bool device_changes = device->changes;
  // Drawn early because the ADB client, the archive folder, the execution and the round share this
  // id.
  const Uuid execution_id = Uuid::new_v4();
  const std::string now = now_rfc3339();
  std::optional<adb::AdbClient> client;
  if (next) {
    auto prepared = co_await prepare_adb_client(state, execution_id);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    client = std::move(*prepared);
  }
  auto details = co_await adb::collect_device_details(now, client, next);
  // The public copy in the session may lack secret values that the cases need, hence the runtime
  // form of the last round.
  auto inputs = runtime_scenario_inputs(state.store, session);
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));

  model::PublishedScenarioSnapshot scenario = session.scenario;
  // A full round keeps the copy of the whole scenario and skips the chain check, since conditions
  // and links between cases are what made it full.
  if (plan->mode == SessionRoundMode::Selective) {
    const std::set<std::string, std::less<>> chosen(plan->selected_case_instance_ids.begin(),
                                                    plan->selected_case_instance_ids.end());
    auto reduced = check_retest_dependency(session.scenario, chosen);
    if (!reduced) co_return std::unexpected(std::move(reduced.error()));
    scenario = std::move(*reduced);
  }

  model::ExecutionSnapshot execution;
  execution.schema_version = model::kExecutionSchemaVersion;
  execution.id = execution_id;
  // Read before the new round is appended; afterwards back() would be the new execution itself.
  if (!session.rounds.empty()) execution.source_execution_id = session.rounds.back().execution.id;
  execution.scenario = std::move(scenario);
  execution.status = model::ExecutionStatus::Running;
  execution.cursor.scenario_node_id = "start";
  execution.scenario_inputs = std::move(*inputs);
  execution.device_context = std::move(details);
  execution.project_baseline = session.project_baseline;
  execution.feature_context = session.feature_context;
  execution.compatibility_audit = session.compatibility_audit;
  execution.sequence = 1;
  execution.started_at = now;
  execution.updated_at = now;

  auto location = plan_execution_archive(state.store, execution_id, execution.scenario, now);
  if (!location) co_return std::unexpected(std::move(location.error()));
  location->created_at = now;
  // The folder exists before the store knows the round, and the result of the save decides below
  // whether it is given up or put in place.
  auto folder = StartingFolder::make(*location, execution_id);
  if (!folder) co_return std::unexpected(std::move(folder.error()));

  // Made while the execution is still whole, since it is moved into the run task at the end. The
  // round shows this view, and the store receives both forms.
  const auto public_view = archive::build_execution_result_view(execution);
  model::TestSessionRoundSnapshot round;
  round.id = execution_id;
  // Counts from one: a session with two rounds gets ordinal 3.
  round.ordinal = static_cast<std::uint32_t>(session.rounds.size() + 1);
  round.kind = model::SessionRoundKind::Retest;
  round.mode = plan->mode;
  round.selected_case_instance_ids = plan->selected_case_instance_ids;
  // The round falls back to the session's operator, while the event further down records just the
  // name given with this request.
  round.operator_name = operator_name ? operator_name : session.operator_name;
  round.device_serial = next;
  round.execution = public_view;
  session.rounds.push_back(std::move(round));
  session.status = model::TestSessionStatus::Running;
  if (operator_name) session.operator_name = operator_name;
  session.default_device_serial = next;
  session.revision += 1;
  session.updated_at = now;

  model::RuntimeValueMap event_details;
  event_details.insert_or_assign(
      "mode", model::RuntimeValue::string(plan->mode == SessionRoundMode::Selective ? "Selective" : "FullDependency"));
  event_details.insert_or_assign(
      "selected_count", *model::RuntimeValue::number(static_cast<double>(plan->selected_case_instance_ids.size())));
  // As in a resume, the reason is recorded for a real change of device; here a missing next device
  // is written as null.
  if (device_changes) {
    event_details.insert_or_assign("previous_device",
                                   previous ? model::RuntimeValue::string(*previous) : model::RuntimeValue::null());
    event_details.insert_or_assign("next_device",
                                   next ? model::RuntimeValue::string(*next) : model::RuntimeValue::null());
    event_details.insert_or_assign("device_change_reason",
                                   model::RuntimeValue::string(device_change_reason.value_or("")));
  }
  const store::SessionEventDraft event{"retest_round_started", execution_id, operator_name, std::move(event_details),
                                       now_rfc3339()};
  // The stored revision must still be the one the plan was made from.
  const store::RoundStartRequest request{public_view, execution, *location,    session,
                                         event,       next,      std::nullopt, expected_revision};
  auto saved = command_result_from_store(store::save_round_start(state.store, request));
  // Comes before both error returns so that neither leaves the folder behind undecided. The test
  // for an error stands first because the result cannot be read when there is one.
  if (!saved || !saved->written()) folder->refused();
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!saved->written()) co_return std::unexpected(refused_round_write(*saved, next));
  // The round is already saved at this point, so a folder that did not get into place is reported
  // and the run still starts.
  if (!folder->stored()) std::fprintf(stderr, "复测轮次的证据目录未能就位，下次启动时放回\n");
  // Started last, when the store has accepted the round. The execution is moved away here; the
  // returned session holds its own public view.
  spawn_execution_run_task(state, std::move(execution));
  co_return session;
}

}  // namespace vessamond::desktop
