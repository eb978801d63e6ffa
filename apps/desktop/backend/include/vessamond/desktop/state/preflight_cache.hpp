#pragma once

// Previews kept for ten minutes under their request id, and the request ids whose start is
// under way. Both are blocking locks held only for short synchronous sections; lock order:
// the cache, then the in-flight set.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/shell/registry.hpp"
#include "vessamond/desktop/state/plan.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/uuid_json.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr std::chrono::seconds kRunPreflightLifetime{600};

// A monotonic clock; tests install a virtual one.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct RunPreflightEntry {
  model::PublishedScenarioSnapshot scenario;
  RunPlan plan;
  std::string facts_revision;
  std::optional<std::string> device_serial;
  std::chrono::steady_clock::time_point expires_at;
};

using RunPreflightEntries = std::map<Uuid, std::shared_ptr<const RunPreflightEntry>>;
using RunPreflightCache = SharedRegistry<RunPreflightEntries>;
using InFlightRunRequests = SharedRegistry<std::set<Uuid>>;

// The answer of a preview.
struct RunContextPreview {
  Uuid request_id;
  std::string plan_hash;
  std::vector<std::string> required_feature_keys;
  std::vector<std::string> missing_feature_keys;
  std::optional<model::ResolvedFeatureContext> feature_context;
  model::CompatibilityAudit compatibility_audit;

  bool operator==(const RunContextPreview&) const = default;
};
VESSAMOND_JSON_DECLARE(RunContextPreview);

// Holds a request id in the in-flight set; releases it when destroyed. Move-only.
class InFlightIdGuard {
 public:
  InFlightIdGuard(RunPreflightCache cache, InFlightRunRequests in_flight, Uuid request_id)
      : cache_(std::move(cache)), in_flight_(std::move(in_flight)), request_id_(request_id) {}
  InFlightIdGuard(InFlightIdGuard&& other) noexcept;
  InFlightIdGuard& operator=(InFlightIdGuard&&) = delete;
  InFlightIdGuard(const InFlightIdGuard&) = delete;
  ~InFlightIdGuard();

  const Uuid& request_id() const noexcept { return request_id_; }
  // Removes the entry of this request id from the cache (nothing on a broken lock).
  void consume_preflight_entry() const;

 private:
  RunPreflightCache cache_;
  InFlightRunRequests in_flight_;
  Uuid request_id_;
  bool active_ = true;
};

// The shared structures a preview and a start work on.
struct PreflightStores {
  const store::WorkspaceStore& store;
  RunPreflightCache cache;
  InFlightRunRequests in_flight;
  MonotonicClock now;
};

// Checks the facts revision again and stores the preview for 600 s under its request id.
CommandResult<RunContextPreview> cache_run_preflight(const PreflightStores& stores,
                                                     model::PublishedScenarioSnapshot scenario, RunPlan plan,
                                                     std::optional<std::string> device_serial,
                                                     std::string facts_revision);

struct TakenPreflight {
  std::shared_ptr<const RunPreflightEntry> entry;
  InFlightIdGuard guard;
};

// The checks of a start that the cache and the store can answer (expiry, plan hash, device
// serial, facts revision) and the in-flight mark; the device checks come after.
CommandResult<TakenPreflight> take_preflight_entry(const PreflightStores& stores, const Uuid& request_id,
                                                   const std::optional<std::string>& expected_plan_hash,
                                                   const std::optional<std::string>& device_serial);

}  // namespace vessamond::desktop
