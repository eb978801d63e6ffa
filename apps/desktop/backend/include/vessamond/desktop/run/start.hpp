#pragma once

// Starting a confirmed run: the run commands, the one-transaction start and the new session.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/state/preflight_cache.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::desktop {

// The session of a new execution: same id, one initial full round, revision 1.
model::TestSessionSnapshot build_initial_test_session(const model::ExecutionSnapshot& execution,
                                                      const std::optional<std::string>& operator_name);

struct ConfirmedRun {
  model::PublishedScenarioSnapshot scenario;
  RunPlan plan;
  std::string facts_revision;
  std::optional<std::string> device_serial;
  std::optional<std::string> expected_plan_hash;
  std::optional<std::string> operator_name;
  bool acknowledge_compatibility = false;
  model::RuntimeValueMap scenario_inputs;
};

// Checks the confirmations, stores session, round, execution, lease and "session_started" in
// one transaction and hands the execution to the driver. Answers with the public execution.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> start_confirmed_run(ConfirmedRun run,
                                                                                    InFlightIdGuard guard,
                                                                                    AppState& state);

// run_preflight: the cache checks, then the device checks of a start with a serial.
boost::asio::awaitable<CommandResult<TakenPreflight>> run_preflight(AppState& state, Uuid request_id,
                                                                    std::optional<std::string> expected_plan_hash,
                                                                    std::optional<std::string> device_serial);

// The starts after a preview: the baseline, market and feature answers are those of the
// preview's plan (taken by `request_id`), so the start does not take them again.
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> execute_case(
    model::CaseDefinition definition, std::optional<std::string> device_serial, Uuid request_id,
    std::optional<std::string> expected_plan_hash, bool acknowledge_compatibility, bool confirm_high_risk,
    model::RuntimeValueMap case_inputs, model::RuntimeValueRefMap case_input_bindings,
    std::optional<std::string> operator_name, AppState& state);

boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> execute_scenario(
    Uuid scenario_id, std::string version, std::optional<std::string> device_serial, Uuid request_id,
    std::optional<std::string> expected_plan_hash, bool acknowledge_compatibility,
    model::RuntimeValueMap scenario_inputs, std::optional<std::string> operator_name, AppState& state);

}  // namespace vessamond::desktop
