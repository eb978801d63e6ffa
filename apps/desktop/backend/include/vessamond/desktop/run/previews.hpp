#pragma once

// The preview commands of a run and the market preview of a baseline on a device.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vessamond/base/uuid.hpp"
#include "vessamond/baselines/market.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/state/preflight_cache.hpp"
#include "vessamond/model/case_definition.hpp"

namespace vessamond::desktop {

// The cache, in-flight set, store and clock of the application state.
PreflightStores preflight_stores(AppState& state);

boost::asio::awaitable<CommandResult<RunContextPreview>> preview_case_run(
    model::CaseDefinition definition, model::RuntimeValueRefMap case_input_bindings,
    std::optional<std::string> device_serial, std::optional<Uuid> baseline_id,
    std::optional<std::string> baseline_version, std::optional<std::string> market_override,
    model::FeatureValueMap manual_feature_values, AppState& state);

boost::asio::awaitable<CommandResult<RunContextPreview>> preview_scenario_run(
    Uuid scenario_id, std::string version, std::optional<std::string> device_serial, std::optional<Uuid> baseline_id,
    std::optional<std::string> baseline_version, std::optional<std::string> market_override,
    model::FeatureValueMap manual_feature_values, AppState& state);

boost::asio::awaitable<CommandResult<baselines::MarketResolutionPreview>> preview_market_resolution(
    Uuid baseline_id, std::string baseline_version, std::string device_serial, AppState& state);

}  // namespace vessamond::desktop
