/*
 * Registers the commands for project baselines, project features, the SF library, compatibility
 * rules and SF generation in one command table. Each entry ties a command name and its named
 * arguments to a function that works on the store held in AppState, and the bodies are thin: they
 * pass the arguments on and return the result. The one body with more to it is the creation of
 * generated assets, which also hands over a callback that prepares each case for publishing.
 */
#include "vessamond/desktop/baselines/commands.hpp"

#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/assets/publishing.hpp"
#include "vessamond/desktop/baselines/compatibility_rules.hpp"
#include "vessamond/desktop/baselines/project_baselines.hpp"
#include "vessamond/desktop/baselines/project_features.hpp"
#include "vessamond/desktop/baselines/sf_generation_commands.hpp"
#include "vessamond/desktop/baselines/sf_library.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

namespace {

using model::ProjectBaselineDefinition;
using Strings = std::vector<std::string>;

}  // namespace

// The arg entries stand in the order of the body's parameters, with app_state last. Their quoted
// names and the command names are what a caller has to send, so changing one here breaks callers
// that still use the old one.
void add_baselines_commands(CommandTable& table) {
  // Project baselines and SPD imports.
  add_sync_command<model::ProjectBaselineDefinition>(
      table, "create_project_baseline",
      [](const std::string& name, const std::string& description, AppState& state) {
        return create_project_baseline(state.store, name, description);
      },
      arg<std::string>("name"), arg<std::string>("description"), app_state);
  add_sync_command<model::ProjectBaselineAsset>(
      table, "get_project_baseline",
      [](const Uuid& baseline_id, AppState& state) { return get_project_baseline(state.store, baseline_id); },
      arg<Uuid>("baselineId"), app_state);
  add_sync_command<model::ProjectBaselineDefinition>(
      table, "save_project_baseline",
      [](const ProjectBaselineDefinition& definition, AppState& state) {
        return save_project_baseline(state.store, definition);
      },
      arg<ProjectBaselineDefinition>("definition"), app_state);
  add_sync_command<model::PublishedProjectBaselineSnapshot>(
      table, "publish_project_baseline",
      [](ProjectBaselineDefinition definition, bool acknowledge, AppState& state) {
        // The definition arrives by value and is moved on, which spares a copy of a possibly large
        // baseline.
        return publish_project_baseline(state.store, std::move(definition), acknowledge);
      },
      arg<ProjectBaselineDefinition>("definition"), arg<bool>("acknowledgeCompatibility"), app_state);
  // Binds the store function directly as a template argument, since there is nothing to add around
  // it.
  add_sync_command<void>(table, "delete_project_baseline", &store_operation_body<&store::delete_project_baseline>,
                         arg<Uuid>("baselineId"), app_state);
  // The preview takes its inputs one by one, while the confirm command below takes a single
  // request object.
  add_sync_command<baselines::SpdImportPreview>(
      table, "preview_spd_import",
      [](const Uuid& baseline_id, const std::string& content, const Strings& market_columns, bool replace,
         AppState& state) { return preview_spd_import(state.store, baseline_id, content, market_columns, replace); },
      arg<Uuid>("baselineId"), arg<std::string>("content"), arg<Strings>("marketColumns"), arg<bool>("replace"),
      app_state);
  add_sync_command<model::ProjectBaselineDefinition>(
      table, "confirm_spd_import",
      [](const model::ConfirmSpdImportRequest& request, AppState& state) {
        return confirm_spd_import(state.store, request);
      },
      arg<model::ConfirmSpdImportRequest>("request"), app_state);
  // The definition is sent whole instead of by id, so a baseline can be checked with edits that
  // have not been saved.
  add_sync_command<std::vector<model::CompatibilityFinding>>(
      table, "preview_project_compatibility",
      [](const ProjectBaselineDefinition& definition, AppState& state) {
        return preview_project_compatibility(state.store, definition);
      },
      arg<ProjectBaselineDefinition>("definition"), app_state);

  // Project features.
  add_sync_command<model::ProjectFeatureSpec>(
      table, "create_project_feature",
      [](const std::string& name, AppState& state) { return create_project_feature(state.store, name); },
      arg<std::string>("name"), app_state);
  add_sync_command<model::ProjectFeatureSpec>(
      table, "save_project_feature",
      [](model::ProjectFeatureSpec definition, AppState& state) {
        return save_project_feature(state.store, std::move(definition));
      },
      arg<model::ProjectFeatureSpec>("definition"), app_state);
  // Features are named by their text key, unlike baselines and rules, which go by Uuid.
  add_sync_command<void>(
      table, "delete_project_feature",
      [](const std::string& key, AppState& state) { return delete_project_feature(state.store, key); },
      arg<std::string>("key"), app_state);

  // The SF library.
  add_sync_command<model::StoredSfDefinition>(
      table, "save_sf_definition",
      [](model::StoredSfDefinition definition, AppState& state) {
        return save_sf_definition(state.store, std::move(definition));
      },
      arg<model::StoredSfDefinition>("definition"), app_state);
  add_sync_command<void>(
      table, "delete_sf_definition",
      [](const std::string& sf_id, AppState& state) { return delete_sf_definition(state.store, sf_id); },
      arg<std::string>("sfId"), app_state);
  // Needs no baseline id, as the import is aimed at the SF library and not at one project.
  add_sync_command<baselines::SpdImportPreview>(
      table, "preview_sf_catalog_spd_import",
      [](const std::string& content, AppState& state) { return preview_sf_catalog_spd_import(state.store, content); },
      arg<std::string>("content"), app_state);
  // Returns a list of definitions, where the project import returns the one baseline.
  add_sync_command<std::vector<model::StoredSfDefinition>>(
      table, "confirm_sf_catalog_spd_import",
      [](const model::ConfirmSfCatalogSpdImportRequest& request, AppState& state) {
        return confirm_sf_catalog_spd_import(state.store, request);
      },
      arg<model::ConfirmSfCatalogSpdImportRequest>("request"), app_state);

  // Compatibility rules.
  add_sync_command<model::CompatibilityRule>(
      table, "create_compatibility_rule",
      [](const model::CompatibilityRelation& relation, const std::string& reason, AppState& state) {
        return create_compatibility_rule(state.store, relation, reason);
      },
      arg<model::CompatibilityRelation>("relation"), arg<std::string>("reason"), app_state);
  // Takes a full rule, but only its reason is carried over. A changed relation is refused, so the
  // ends of a rule are altered by deleting it and creating another.
  add_sync_command<model::CompatibilityRule>(
      table, "save_compatibility_rule",
      [](const model::CompatibilityRule& rule, AppState& state) { return save_compatibility_rule(state.store, rule); },
      arg<model::CompatibilityRule>("rule"), app_state);
  // Succeeds as well when the rule is already gone, so two windows deleting the same rule do not
  // end in an error.
  add_sync_command<void>(
      table, "delete_compatibility_rule",
      [](const Uuid& rule_id, AppState& state) { return delete_compatibility_rule(state.store, rule_id); },
      arg<Uuid>("ruleId"), app_state);
  // The key is plain text and not a Uuid, because the id of a damaged row may not parse as one and
  // the row must still be removable.
  add_sync_command<void>(
      table, "delete_damaged_compatibility_rule",
      [](const std::string& stored_key, AppState& state) {
        return delete_damaged_compatibility_rule(state.store, stored_key);
      },
      arg<std::string>("storedKey"), app_state);

  // SF generation.
  add_sync_command<baselines::SfGenerationPreview>(
      table, "preview_sf_generation",
      [](const Uuid& request_id, const Strings& selected_sf_ids, AppState& state) {
        return preview_sf_generation(state.store, request_id, selected_sf_ids);
      },
      arg<Uuid>("requestId"), arg<Strings>("selectedSfIds"), app_state);
  // Takes the same request id and SF selection as the preview, plus the expected plan hash, which
  // is passed on as received.
  add_sync_command<baselines::SfGenerationResult>(
      table, "create_sf_generation_assets",
      [](const Uuid& request_id, const Strings& selected_sf_ids, const std::string& expected_plan_hash,
         AppState& state) {
        // The callback holds state by reference, so it must not be kept beyond this call. It
        // passes false for the high-risk confirmation: a generated case with a high-risk operation
        // is refused with risk_confirmation_required, and the action text completes that message.
        const PrepareGeneratedCase prepare = [&state](const model::CaseDefinition& definition) {
          return prepare_published_case_snapshot(definition, false, kSfGenerationAction, state.store);
        };
        return create_sf_generation_assets(state.store, request_id, selected_sf_ids, expected_plan_hash, prepare);
      },
      arg<Uuid>("requestId"), arg<Strings>("selectedSfIds"), arg<std::string>("expectedPlanHash"), app_state);
}

}  // namespace vessamond::desktop
