#pragma once

// The run plan of a prospective run, and the one-call scenario that runs a single case.

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/state/plan.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr std::string_view kDirectCaseInstanceId = "direct_case";
inline constexpr std::string_view kDirectCaseValidationTag = "direct_case_validation";

// A scenario that exists only inside the run: start, one call of the case, aggregate end.
model::PublishedScenarioSnapshot build_direct_case_scenario(model::PublishedCaseSnapshot snapshot,
                                                            const model::RuntimeValueRefMap& bindings,
                                                            bool include_sf_checks);

struct RunPreviewInputs {
  std::optional<model::PublishedProjectBaselineSnapshot> baseline;
  const model::PublishedScenarioSnapshot& scenario;
  const model::FeatureValueMap& manual_feature_values;
  const store::WorkspaceStore& store;
  std::optional<std::string> device_serial;
  std::optional<std::string> market_override;
  // Where the device client runs its host work.
  boost::asio::any_io_executor blocking;
};

// Resolves market, feature values and compatibility audit and fixes them by the plan hash.
boost::asio::awaitable<CommandResult<RunPlan>> build_run_preview(RunPreviewInputs inputs);

}  // namespace vessamond::desktop
