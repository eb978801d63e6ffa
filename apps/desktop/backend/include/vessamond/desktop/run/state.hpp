#pragma once

#include <set>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/shared_flags.hpp"
#include "vessamond/desktop/run/preflight_cache.hpp"
#include "vessamond/desktop/shell/registry.hpp"

namespace vessamond::desktop {

// What the runs of one process share: the flags their drivers read and the run starts
// being checked. The live executions, device clients and preflight cache join here.
struct RunState {
  FlagRegistry execution_cancel_flags;
  FlagRegistry execution_pause_flags;
  // Request ids of run starts being checked and started.
  InFlightRunRequests run_starts_in_flight;
  // Previews that a start may take, for ten minutes each.
  RunPreflightCache preflight_cache;
  MonotonicClock monotonic_now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace vessamond::desktop
