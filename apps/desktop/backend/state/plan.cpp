/*
 * Turns the facts of a run into one JSON text and hashes it with SHA-256. run_plan_hash hashes
 * what run_preflight_json writes, and that first passes the scenario through
 * comparable_scenario_snapshot, so its publishing times do not count.
 */
#include "vessamond/desktop/state/plan.hpp"

#include "vessamond/base/sha256.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/sink.hpp"

namespace vessamond::desktop {

model::PublishedScenarioSnapshot comparable_scenario_snapshot(const model::PublishedScenarioSnapshot& snapshot) {
  auto copy = snapshot;
  // Cleared at both levels, or publishing the same content again would change the hash.
  copy.published_at.clear();
  for (auto& [instance_id, frozen] : copy.cases) frozen.published_at.clear();
  return copy;
}

std::string run_preflight_json(const RunPreflightFacts& facts) {
  std::string out;
  json::CompactSink sink(out);
  const auto comparable = comparable_scenario_snapshot(facts.scenario);
  // The array has no keys: a fact is known by its place alone, so adding, dropping or moving a
  // write changes the hash.
  sink.begin_array();
  json::Codec<model::PublishedScenarioSnapshot>::write(sink, comparable);
  json::Codec<std::optional<model::PublishedProjectBaselineSnapshot>>::write(sink, facts.baseline);
  json::Codec<std::optional<model::ResolvedProjectBaselineContext>>::write(sink, facts.project_baseline);
  json::Codec<std::optional<std::string>>::write(sink, facts.device_serial);
  json::Codec<std::optional<std::string>>::write(sink, facts.market_override);
  json::Codec<model::FeatureValueMap>::write(sink, facts.manual_values);
  json::Codec<std::vector<model::CompatibilityRule>>::write(sink, facts.rules);
  json::Codec<std::map<std::string, model::ProjectFeatureSpec, std::less<>>>::write(sink, facts.features);
  json::Codec<model::StoredSfDefinitionMap>::write(sink, facts.sf_definitions);
  sink.end_array();
  return out;
}

std::string run_plan_hash(const RunPreflightFacts& facts) { return sha256_hex(run_preflight_json(facts)); }

}  // namespace vessamond::desktop
