/*
 * Keeps finished run preflights for a limited time and lends each one to a single execution at a
 * time. cache_run_preflight stores a plan under its request id and returns the preview;
 * take_preflight_entry later matches the id, plan hash, device serial and facts revision, then
 * marks the id as in flight. The InFlightIdGuard handed out with the entry clears that mark when
 * it is destroyed, while the entry stays until it expires or consume_preflight_entry erases it. A
 * take locks the cache first and the in-flight set second, so other code holding both must keep
 * that order.
 */
#include "vessamond/desktop/state/preflight_cache.hpp"

#include <utility>

#include "vessamond/json/descriptor.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

namespace {

// Shared by the hash, device and revision checks of a take, so the answer does not tell which of
// them differed.
CommandError preflight_changed() {
  return command_error_new("preflight_stale", "项目、市场、检查资产或公共兼容性规则已变化，请重新预检", false);
}

// An entry whose expires_at equals now is already gone.
void prune(RunPreflightEntries& entries, std::chrono::steady_clock::time_point now) {
  std::erase_if(entries, [&](const auto& entry) { return entry.second->expires_at <= now; });
}

}  // namespace

// Switching the source off leaves one active guard per id; otherwise destroying the moved-from
// guard would release the id during the run.
InFlightIdGuard::InFlightIdGuard(InFlightIdGuard&& other) noexcept
    : cache_(other.cache_),
      in_flight_(other.in_flight_),
      request_id_(other.request_id_),
      active_(std::exchange(other.active_, false)) {}

InFlightIdGuard::~InFlightIdGuard() {
  if (!active_) return;
  if (auto set = in_flight_.lock()) (*set)->erase(request_id_);
}

// Drops the cached plan but not the in-flight mark, which lasts as long as the guard.
void InFlightIdGuard::consume_preflight_entry() const {
  if (auto entries = cache_.lock()) (*entries)->erase(request_id_);
}

CommandResult<RunContextPreview> cache_run_preflight(const PreflightStores& stores,
                                                     model::PublishedScenarioSnapshot scenario, RunPlan plan,
                                                     std::optional<std::string> device_serial,
                                                     std::string facts_revision) {
  auto revision = command_result_from_store(store::get_workspace_facts_revision(stores.store));
  if (!revision) return std::unexpected(std::move(revision.error()));
  // A plan computed from older facts is refused before it reaches the cache.
  if (*revision != facts_revision) {
    return std::unexpected(command_error_new("preflight_stale", "预检期间工作区事实发生变化，请重新预检", false));
  }
  auto entries = stores.cache.lock();
  if (!entries) return std::unexpected(preflight_cache_unavailable());
  const auto now = stores.now();
  prune(**entries, now);
  RunContextPreview preview{
      .request_id = plan.request_id,
      .plan_hash = plan.plan_hash,
      .required_feature_keys = plan.required_feature_keys,
      .missing_feature_keys = plan.missing_feature_keys,
      .feature_context = plan.feature_context,
      .compatibility_audit = plan.compatibility_audit,
  };
  // Copied now because plan is moved into the entry below.
  const Uuid key = plan.request_id;
  auto entry = std::make_shared<const RunPreflightEntry>(RunPreflightEntry{
      .scenario = std::move(scenario),
      .plan = std::move(plan),
      .facts_revision = std::move(facts_revision),
      .device_serial = std::move(device_serial),
      .expires_at = now + kRunPreflightLifetime,
  });
  (**entries)[key] = std::move(entry);
  return preview;
}

CommandResult<TakenPreflight> take_preflight_entry(const PreflightStores& stores, const Uuid& request_id,
                                                   const std::optional<std::string>& expected_plan_hash,
                                                   const std::optional<std::string>& device_serial) {
  auto entries = stores.cache.lock();
  if (!entries) return std::unexpected(preflight_cache_unavailable());
  prune(**entries, stores.now());
  const auto found = (*entries)->find(request_id);
  if (found == (*entries)->end()) {
    return std::unexpected(command_error_new("preflight_stale", "运行预检已失效，请重新预检", false));
  }
  // Shared ownership keeps the entry alive after a prune or consume removes it from the map.
  std::shared_ptr<const RunPreflightEntry> entry = found->second;
  // A missing hash is refused like a wrong one. A failed check leaves the entry cached, so a
  // correct call can still succeed before expiry.
  if (!expected_plan_hash || *expected_plan_hash != entry->plan.plan_hash) return std::unexpected(preflight_changed());
  if (device_serial != entry->device_serial) return std::unexpected(preflight_changed());
  auto revision = command_result_from_store(store::get_workspace_facts_revision(stores.store));
  if (!revision) return std::unexpected(std::move(revision.error()));
  if (*revision != entry->facts_revision) return std::unexpected(preflight_changed());
  {
    auto in_flight = stores.in_flight.lock();
    if (!in_flight) return std::unexpected(preflight_cache_unavailable());
    if (!(*in_flight)->insert(request_id).second) {
      return std::unexpected(command_error_new("preflight_in_progress", "该运行预检正在执行，请勿重复提交", false));
    }
  }
  // The guard is built only after a successful insert, so a refused duplicate cannot clear the
  // mark of the running execution.
  return TakenPreflight{std::move(entry), InFlightIdGuard(stores.cache, stores.in_flight, request_id)};
}

auto json_descriptor(json::tag<RunContextPreview>) {
  using P = RunContextPreview;
  return json::record<P>("RunContextPreview", json::required("request_id", &P::request_id),
                         json::required("plan_hash", &P::plan_hash),
                         json::required("required_feature_keys", &P::required_feature_keys),
                         json::required("missing_feature_keys", &P::missing_feature_keys),
                         json::optional("feature_context", &P::feature_context),
                         json::required("compatibility_audit", &P::compatibility_audit));
}
VESSAMOND_JSON_DEFINE(RunContextPreview);

}  // namespace vessamond::desktop
