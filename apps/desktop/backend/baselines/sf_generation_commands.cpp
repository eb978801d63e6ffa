/*
 * Turns selected SF definitions into runtime cases and one summary scenario, in two calls. The
 * preview computes a plan from the stored cases and definitions; creation computes the plan again
 * and goes on only if its hash equals the one the caller was shown. For each SF it then reuses a
 * published case or prepares a new one, validates the resulting scenario, and stores the new cases
 * and the scenario together. The request ID links the calls and lets a repeated creation return
 * the earlier scenario.
 */
#include "vessamond/desktop/baselines/sf_generation_commands.hpp"

#include <utility>

#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/validation/scenario_validation.hpp"

namespace vessamond::desktop {

namespace {

using baselines::SfCaseResolution;
using baselines::SfGenerationItem;
using baselines::SfGenerationPreview;
using baselines::SfGenerationResult;
using baselines::SfSummaryScenario;

CommandError sf_generation_error(std::string message) {
  return command_error_with_message("sf_generation", std::move(message), false);
}

// What a plan is computed from. Preview and creation load it the same way, so their plan hashes
// differ only when the stored data or the request does.
struct GenerationInputs {
  std::vector<model::CaseAsset> cases;
  model::StoredSfDefinitionMap definitions;
};

// A damaged SF row is refused only when it is one of those selected.
CommandResult<GenerationInputs> load_generation_inputs(const store::WorkspaceStore& store,
                                                       const std::vector<std::string>& selected_sf_ids) {
  GenerationInputs inputs;
  inputs.cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(store)));
  ReadableSfLibrary library = VESSAMOND_TRY(read_sf_library(store));
  // Runs while library still holds its definitions, which the next statement moves away. The
  // selection is normalized first, so the check sees the IDs in their normalized form.
  VESSAMOND_CHECK(check_sfs_readable(library, baselines::normalize_sf_selection(selected_sf_ids)));
  inputs.definitions = baselines::index_sf_definitions(std::move(library.definitions));
  return inputs;
}

// Reads nothing itself: the plan depends on the arguments alone, which is what makes comparing
// hashes between the two calls meaningful.
CommandResult<SfGenerationPreview> plan(const Uuid& request_id, const std::vector<std::string>& selected_sf_ids,
                                        const GenerationInputs& inputs) {
  return command_result_from_baselines(
      baselines::build_sf_generation_plan(request_id, selected_sf_ids, inputs.cases, inputs.definitions));
}

}  // namespace

CommandResult<SfGenerationPreview> preview_sf_generation(const store::WorkspaceStore& store, const Uuid& request_id,
                                                         const std::vector<std::string>& selected_sf_ids) {
  const GenerationInputs inputs = VESSAMOND_TRY(load_generation_inputs(store, selected_sf_ids));
  return plan(request_id, selected_sf_ids, inputs);
}

// Stores nothing until each selected SF has a case and the whole scenario has passed validation,
// so a failure on the last SF leaves no cases behind from the earlier ones.
CommandResult<SfGenerationResult> create_sf_generation_assets(const store::WorkspaceStore& store,
                                                              const Uuid& request_id,
                                                              const std::vector<std::string>& selected_sf_ids,
                                                              const std::string& expected_plan_hash,
                                                              const PrepareGeneratedCase& prepare_case) {
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<SfGenerationResult> {
    const std::string request_tag = baselines::sf_generation_request_tag(request_id);
    const auto scenarios = VESSAMOND_TRY(command_result_from_store(store::list_scenarios(store)));
    // A repeat of a request whose draft scenario is already stored gets that scenario back, with
    // no generated cases and its case references listed as reused. This comes before the hash
    // check, so the repeat is answered even if definitions or cases have changed since.
    if (const model::ScenarioDefinition* earlier = baselines::find_request_draft_scenario(scenarios, request_tag)) {
      return SfGenerationResult{*earlier, {}, baselines::scenario_case_refs(earlier->graph.nodes)};
    }

    const GenerationInputs inputs = VESSAMOND_TRY(load_generation_inputs(store, selected_sf_ids));
    const SfGenerationPreview planned = VESSAMOND_TRY(plan(request_id, selected_sf_ids, inputs));
    if (planned.plan_hash != expected_plan_hash) {
      return std::unexpected(
          command_error_new("sf_generation_stale", "SF 定义或核例已经变化，请重新预览后再生成", false));
    }
    if (const SfGenerationItem* drafted = baselines::find_draft_conflict_item(planned.items)) {
      // Reading through reason relies on find_draft_conflict_item returning only items that carry
      // one.
      return std::unexpected(command_error_with_message("sf_generation_draft", *drafted->reason, false));
    }

    // Taken from the plan's selection and not from the raw argument, so the cases and the scenario
    // follow the IDs the plan settled on.
    const std::vector<model::StoredSfDefinition> definitions =
        baselines::lookup_all_by_key(planned.selected_sf_ids, inputs.definitions);
    // scenario_cases receives a snapshot for each definition, in order, while to_store and reused
    // split them by origin. With three SFs of which one is reused, the sizes are 3, 2 and 1.
    std::vector<model::PublishedCaseSnapshot> scenario_cases;
    std::vector<model::PublishedCaseSnapshot> to_store;
    std::vector<model::CaseVersionRef> reused;
    for (const model::StoredSfDefinition& definition : definitions) {
      SfCaseResolution resolution = baselines::regenerate_stale_sf_case(definition, inputs.cases);
      if (auto* refused = std::get_if<SfCaseResolution::Refused>(&resolution.value)) {
        return std::unexpected(command_error_from_baselines(refused->error));
      }
      if (std::holds_alternative<SfCaseResolution::Reuse>(resolution.value)) {
        const model::CaseAsset* existing = baselines::find_sf_runtime_case(inputs.cases, definition.sf_id);
        // front() on an empty list would be undefined behaviour, so a case without a published
        // version is refused together with a missing one.
        if (existing == nullptr || existing->versions.empty()) {
          return std::unexpected(sf_generation_error(definition.sf_id + " 缺少可复用的动态核例"));
        }
        const model::PublishedCaseSnapshot& newest = existing->versions.front();
        reused.push_back({newest.case_definition.id, newest.case_definition.version});
        scenario_cases.push_back(newest);
        continue;
      }
      // Refused and Reuse have left the iteration above. std::get throws if the value holds
      // anything other than Generated, so a new alternative needs its own branch before this line.
      const auto& generated = std::get<SfCaseResolution::Generated>(resolution.value);
      model::PublishedCaseSnapshot snapshot = VESSAMOND_TRY(prepare_case(generated.definition));
      // Copied first and moved second; the other order would put an emptied snapshot into the
      // scenario.
      scenario_cases.push_back(snapshot);
      to_store.push_back(std::move(snapshot));
    }

    SfSummaryScenario summary = baselines::build_sf_summary_scenario(request_id, definitions, scenario_cases);
    const std::string now = now_rfc3339();
    // The draft scenario is wrapped as if it were published so the snapshot rules can be applied
    // to it. The wrapper stays local; only summary.scenario is stored.
    const model::PublishedScenarioSnapshot trial{model::kScenarioSchemaVersion, summary.scenario, summary.cases, now};
    const validation::ValidationIssues issues = validation::validate_scenario_snapshot(trial);
    if (!issues.empty()) return std::unexpected(validation_error_from_issues(issues));
    VESSAMOND_CHECK(
        bond.written(store::save_sf_generation_assets(store, to_store, summary.scenario, now, bond.expected())));
    return SfGenerationResult{std::move(summary.scenario), baselines::generated_case_definitions(to_store),
                              std::move(reused)};
  });
}

}  // namespace vessamond::desktop
