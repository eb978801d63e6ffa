/*
 * Registers the run commands in the command table, tying each name to its handler, its result type
 * and the named arguments it takes. The reads and previews come first, then the two commands that
 * execute a case or a scenario. Every entry ends with app_state, which is supplied without an
 * argument name.
 */
#include "vessamond/desktop/run/commands.hpp"

#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/desktop/run/execution_reads.hpp"
#include "vessamond/desktop/run/previews.hpp"
#include "vessamond/desktop/run/start.hpp"

namespace vessamond::desktop {

void add_run_commands(CommandTable& table) {
  add_async_command<model::ExecutionSnapshot>(table, "get_execution", &get_execution, arg<Uuid>("executionId"),
                                              app_state);
  add_async_command<model::ExecutionProgressSnapshot>(table, "get_execution_progress", &get_execution_progress,
                                                      arg<Uuid>("executionId"), app_state);
  // The case comes as a whole definition, not an id, and its inputs only as references;
  // execute_case additionally takes the values in caseInputs.
  add_async_command<RunContextPreview>(
      table, "preview_case_run", &preview_case_run, arg<model::CaseDefinition>("definition"),
      arg<model::RuntimeValueRefMap>("caseInputBindings"), optional_arg<std::string>("deviceSerial"),
      optional_arg<Uuid>("baselineId"), optional_arg<std::string>("baselineVersion"),
      optional_arg<std::string>("marketOverride"), arg<model::FeatureValueMap>("manualFeatureValues"), app_state);
  // Unlike the case preview, this one names the scenario by id and version.
  add_async_command<RunContextPreview>(table, "preview_scenario_run", &preview_scenario_run, arg<Uuid>("scenarioId"),
                                       arg<std::string>("version"), optional_arg<std::string>("deviceSerial"),
                                       optional_arg<Uuid>("baselineId"), optional_arg<std::string>("baselineVersion"),
                                       optional_arg<std::string>("marketOverride"),
                                       arg<model::FeatureValueMap>("manualFeatureValues"), app_state);
  // Baseline and device are all declared with arg here, whereas the two run previews declare them
  // with optional_arg.
  add_async_command<baselines::MarketResolutionPreview>(table, "preview_market_resolution", &preview_market_resolution,
                                                        arg<Uuid>("baselineId"), arg<std::string>("baselineVersion"),
                                                        arg<std::string>("deviceSerial"), app_state);
  // requestId is required while expectedPlanHash may be left out; confirmHighRisk is declared for
  // this command and not for execute_scenario.
  add_async_command<model::ExecutionSnapshot>(
      table, "execute_case", &execute_case, arg<model::CaseDefinition>("definition"),
      optional_arg<std::string>("deviceSerial"), arg<Uuid>("requestId"), optional_arg<std::string>("expectedPlanHash"),
      arg<bool>("acknowledgeCompatibility"), arg<bool>("confirmHighRisk"), arg<model::RuntimeValueMap>("caseInputs"),
      arg<model::RuntimeValueRefMap>("caseInputBindings"), optional_arg<std::string>("operator"), app_state);
  // The argument names are part of the contract with the caller, so renaming one here means
  // changing the calling side too.
  add_async_command<model::ExecutionSnapshot>(
      table, "execute_scenario", &execute_scenario, arg<Uuid>("scenarioId"), arg<std::string>("version"),
      optional_arg<std::string>("deviceSerial"), arg<Uuid>("requestId"), optional_arg<std::string>("expectedPlanHash"),
      arg<bool>("acknowledgeCompatibility"), arg<model::RuntimeValueMap>("scenarioInputs"),
      optional_arg<std::string>("operator"), app_state);
}

}  // namespace vessamond::desktop
