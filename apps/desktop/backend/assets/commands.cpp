/*
 * Handles the commands that create, save, publish and delete cases and scenarios, and registers
 * them in the command table. Saving and publishing run their checks against the store and their
 * write inside one at_current_facts body, with the write carrying the revision the bond expects.
 * Scenarios take one step more: the case versions their nodes call are loaded and the scenario's
 * inputs synchronised with them before anything is stored. Creating a draft and deleting cases go
 * straight to the store without a bond. Failures travel back as CommandResult errors, and the
 * first one ends the command.
 */
#include "vessamond/desktop/assets/commands.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/desktop/assets/bootstrap.hpp"
#include "vessamond/desktop/assets/publishing.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/desktop/operations/custom_operations.hpp"
#include "vessamond/desktop/operations/externalize.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

namespace {

// A new definition of the trimmed name with the trimmed description, saved as a draft now.
template <class Definition>
CommandResult<Definition> create_draft(Definition (*make)(std::string),
                                       store::StoreResult<void> (*save)(const store::WorkspaceStore&, const Definition&,
                                                                        std::string_view,
                                                                        const store::ExpectedFactsRevision&),
                                       const std::string& name, const std::string& description, AppState& state) {
  // Cases and scenarios share this body through the two function pointers, which differ only in
  // the definition type. The trimmed values are what is both stored and returned.
  Definition definition = make(std::string(trim_white_space(name)));
  definition.description = std::string(trim_white_space(description));
  // The nullopt stands where save_case and save_scenario pass bond.expected(): a new draft is
  // written without naming an expected facts revision.
  VESSAMOND_CHECK(command_result_from_store(save(state.store, definition, now_rfc3339(), std::nullopt)));
  return definition;
}

// The name is trimmed only for the test, so a name of blanks is refused but a padded one is kept
// as it came.
CommandResult<void> check_case_form(const model::CaseDefinition& definition) {
  if (definition.schema_version == kRecordSchemaVersion && !trim_white_space(definition.name).empty()) return {};
  return std::unexpected(command_error_new("validation", "核例必须使用当前数据格式，且名称不能为空", false));
}

CommandResult<void> check_scenario_form(const model::ScenarioDefinition& definition) {
  if (definition.schema_version == kRecordSchemaVersion && !trim_white_space(definition.name).empty()) return {};
  return std::unexpected(command_error_new("validation", "测试场景必须使用当前数据格式，且名称不能为空", false));
}

// Form and name, the frozen cases, and the definition synchronised with them.
CommandResult<validation::FrozenCases> freeze_scenario_cases(model::ScenarioDefinition& definition,
                                                             const store::WorkspaceStore& store) {
  // The form is checked first, so a scenario of another schema version or without a name fails
  // before any case is read.
  VESSAMOND_CHECK(check_scenario_form(definition));
  auto cases = VESSAMOND_TRY(load_scenario_case_versions(definition.graph.nodes, store));
  // Changes the caller's definition in place. The caller must store that same object, not an
  // earlier copy, for the scenario to agree with the returned cases.
  validation::synchronize_scenario_inputs(definition, cases);
  return cases;
}

}  // namespace

CommandResult<model::CaseDefinition> save_case(model::CaseDefinition definition, AppState& state) {
  // Scripts are externalised once, outside the body below, and every later step uses the result:
  // it is what gets checked, saved and returned, so the caller receives the stored form and not
  // the one it sent.
  auto stored = VESSAMOND_TRY(externalize_case_scripts(std::move(definition), state.scripts));
  VESSAMOND_CHECK(check_case_form(stored));
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<model::CaseDefinition> {
    VESSAMOND_CHECK(check_case_sf_coverage(stored.sf_coverage, state.store));
    VESSAMOND_CHECK(check_case_feature_references(stored, state.store));
    VESSAMOND_CHECK(bond.written(store::save_case_draft(state.store, stored, now_rfc3339(), bond.expected())));
    return stored;
  });
}

CommandResult<model::PublishedCaseSnapshot> publish_case(model::CaseDefinition definition, bool confirm_high_risk,
                                                         AppState& state) {
  const auto stored = VESSAMOND_TRY(externalize_case_scripts(std::move(definition), state.scripts));
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<model::PublishedCaseSnapshot> {
    VESSAMOND_CHECK(check_case_feature_references(stored, state.store));
    // The snapshot is built inside the body, after the feature references pass, and it is the
    // snapshot, not the definition, that is stored and returned. An unconfirmed high-risk case is
    // for this call to judge, from the flag passed through.
    auto snapshot =
        VESSAMOND_TRY(prepare_published_case_snapshot(stored, confirm_high_risk, kPublishAction, state.store));
    VESSAMOND_CHECK(bond.published(store::publish_case_version(state.store, snapshot, bond.expected())));
    return snapshot;
  });
}

// Loads the exact case version each case call names, keyed by the call's instance id and not by
// the case. Two calls of one case at version 3, with instances a and b, therefore give two
// entries. Nodes of other kinds add nothing, and a scenario without case calls gives an empty map.
CommandResult<validation::FrozenCases> load_scenario_case_versions(const std::vector<model::ScenarioNode>& nodes,
                                                                   const store::WorkspaceStore& store) {
  validation::FrozenCases cases;
  for (const model::ScenarioNode& node : nodes) {
    const auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>();
    if (call == nullptr) continue;
    auto version = VESSAMOND_TRY(
        command_result_from_store(store::get_case_version(store, call->case_ref.case_id, call->case_ref.version)));
    // The read itself succeeded, but no such version is stored. One missing version fails the
    // whole load, so callers do not get a partial map.
    if (!version) {
      return std::unexpected(command_error_with_message(
          "case_version", fmt::format("找不到核例 {}@{}", call->case_ref.case_id.to_string(), call->case_ref.version),
          false));
    }
    // If two nodes carry the same instance id, the later node's version replaces the earlier one
    // here without an error.
    cases.insert_or_assign(call->instance_id, std::move(*version));
  }
  return cases;
}

CommandResult<model::ScenarioDefinition> save_scenario(model::ScenarioDefinition definition, AppState& state) {
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<model::ScenarioDefinition> {
    // Synchronising edits its argument, so the body works on a copy and leaves the captured
    // definition as it was passed in.
    model::ScenarioDefinition synchronized = definition;
    // The frozen cases are dropped: a draft needs only the synchronised inputs, though a called
    // version that cannot be loaded still stops the save.
    VESSAMOND_CHECK(freeze_scenario_cases(synchronized, state.store));
    VESSAMOND_CHECK(
        bond.written(store::save_scenario_draft(state.store, synchronized, now_rfc3339(), bond.expected())));
    return synchronized;
  });
}

CommandResult<model::PublishedScenarioSnapshot> publish_scenario(model::ScenarioDefinition definition,
                                                                 AppState& state) {
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<model::PublishedScenarioSnapshot> {
    model::PublishedScenarioSnapshot snapshot;
    snapshot.schema_version = kRecordSchemaVersion;
    snapshot.scenario = definition;
    // The scenario is synchronised inside the snapshot while the cases it was matched with are
    // stored beside it, so the two parts belong together.
    snapshot.cases = VESSAMOND_TRY(freeze_scenario_cases(snapshot.scenario, state.store));
    snapshot.published_at = now_rfc3339();
    // Validation takes the whole snapshot, so it waits until the cases and the time are filled in,
    // and any issue returns before the write.
    if (const auto issues = validation::validate_scenario_snapshot(snapshot); !issues.empty()) {
      return std::unexpected(validation_error_from_issues(issues));
    }
    VESSAMOND_CHECK(bond.published(store::publish_scenario_version(state.store, snapshot, bond.expected())));
    return snapshot;
  });
}

// Links each id to the next without a branch: a, b, c gives a to b and b to c. Starting at index 1
// makes an empty or single-element list give no edges, with no size() - 1 to wrap around at zero.
std::vector<model::WorkflowEdge> chain_edges(const std::vector<std::string>& node_ids) {
  std::vector<model::WorkflowEdge> edges;
  for (std::size_t i = 1; i < node_ids.size(); ++i) {
    edges.push_back(model::WorkflowEdge{.from = node_ids[i - 1], .to = node_ids[i], .branch = std::nullopt});
  }
  return edges;
}

// Ids come in node order, not in the order the edges run, and repeated ids are kept.
std::vector<std::string> scenario_case_instance_ids(const std::vector<model::ScenarioNode>& nodes) {
  std::vector<std::string> ids;
  for (const model::ScenarioNode& node : nodes) {
    if (const auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>()) ids.push_back(call->instance_id);
  }
  return ids;
}

// Returns the edges that leave the last node of path, in their given order. With path a, b and
// edges a to b, b to c, b to d, the result is the last two. When there are edges, path must hold
// at least one id, since back() on an empty vector is undefined; without edges, path is not looked
// at.
std::vector<model::WorkflowEdge> items_matching_last_order_id(const std::vector<model::WorkflowEdge>& edges,
                                                              const std::vector<std::string>& path) {
  std::vector<model::WorkflowEdge> matching;
  if (edges.empty()) return matching;
  const std::string& last = path.back();
  for (const model::WorkflowEdge& edge : edges) {
    if (edge.from == last) matching.push_back(edge);
  }
  return matching;
}

CommandResult<model::CaseDefinition> create_case(const std::string& name, const std::string& description,
                                                 AppState& state) {
  return create_draft(&model::new_case_definition, &store::save_case_draft, name, description, state);
}

CommandResult<model::ScenarioDefinition> create_scenario(const std::string& name, const std::string& description,
                                                         AppState& state) {
  return create_draft(&model::new_scenario_definition, &store::save_scenario_draft, name, description, state);
}

CommandResult<void> delete_cases(const std::vector<Uuid>& case_ids, AppState& state) {
  return command_result_from_store(store::delete_case_rows(state.store, case_ids));
}

CommandResult<void> delete_case(const Uuid& case_id, AppState& state) {
  // Views the single id as a span of one, so no vector is built; the view is needed only during
  // this call.
  return command_result_from_store(store::delete_case_rows(state.store, std::span<const Uuid>(&case_id, 1)));
}

// A damaged asset row by the key it is stored under, UUID or not, as the notice names it; a key
// that names no row deletes nothing. The asset deletes above decode their id as a UUID.
CommandResult<void> delete_damaged_asset(const std::string& list, const std::string& stored_key, AppState& state) {
  using enum store::DamagedAssetList;
  // Custom operations have their own deletion routine, so this list name is taken out before the
  // table lookup and is absent from the table.
  if (list == "custom_operations") return delete_damaged_custom_operation(stored_key, state);
  static constexpr std::pair<std::string_view, store::DamagedAssetList> kLists[] = {
      {"cases", Cases}, {"scenarios", Scenarios}, {"project_baselines", ProjectBaselines}};
  const auto found = std::ranges::find(kLists, list, &std::pair<std::string_view, store::DamagedAssetList>::first);
  // A name outside the table is refused before the facts are read or anything is deleted.
  if (found == std::end(kLists))
    return std::unexpected(command_error_with_message("invalid_argument", fmt::format("未知的列表：{}", list), false));
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<void> {
    VESSAMOND_CHECK(
        bond.written(store::delete_asset_row_stored_under(state.store, found->second, stored_key, bond.expected())));
    return {};
  });
}

// Binds each command name to its handler. The arg entries follow the order of the handler's
// parameters, with app_state last, so changing a signature means changing its entry too. The
// quoted names are the keys callers use, such as confirmHighRisk for confirm_high_risk, and
// renaming one breaks those callers.
void add_assets_commands(CommandTable& table) {
  add_sync_command<model::CaseDefinition>(table, "create_case", &create_case, arg<std::string>("name"),
                                          arg<std::string>("description"), app_state);
  add_sync_command<model::CaseDefinition>(table, "save_case", &save_case, arg<model::CaseDefinition>("definition"),
                                          app_state);
  add_sync_command<model::PublishedCaseSnapshot>(table, "publish_case", &publish_case,
                                                 arg<model::CaseDefinition>("definition"), arg<bool>("confirmHighRisk"),
                                                 app_state);
  add_sync_command<void>(table, "delete_case", &delete_case, arg<Uuid>("caseId"), app_state);
  add_sync_command<void>(table, "delete_cases", &delete_cases, arg<std::vector<Uuid>>("caseIds"), app_state);
  add_sync_command<void>(table, "delete_damaged_asset", &delete_damaged_asset, arg<std::string>("list"),
                         arg<std::string>("storedKey"), app_state);
  add_sync_command<model::ScenarioDefinition>(table, "create_scenario", &create_scenario, arg<std::string>("name"),
                                              arg<std::string>("description"), app_state);
  add_sync_command<model::ScenarioDefinition>(table, "save_scenario", &save_scenario,
                                              arg<model::ScenarioDefinition>("definition"), app_state);
  add_sync_command<model::PublishedScenarioSnapshot>(table, "publish_scenario", &publish_scenario,
                                                     arg<model::ScenarioDefinition>("definition"), app_state);
  // Registered as async because its handler is a coroutine that awaits its reads; the other
  // handlers here return their result directly.
  add_async_command<WorkspaceBootstrap>(table, "bootstrap_workspace", &bootstrap_workspace, app_state);
  // The store's delete function is wrapped directly, so this command has no handler of its own
  // above.
  add_sync_command<void>(table, "delete_scenario", &store_operation_body<&store::delete_scenario>,
                         arg<Uuid>("scenarioId"), app_state);
}

}  // namespace vessamond::desktop
