#include "vessamond/model/scenario.hpp"

#include <utility>

#include "vessamond/base/sha256.hpp"

namespace vessamond::model {

namespace {

ScenarioGraph new_scenario_graph() {
  ScenarioGraph graph;
  graph.nodes.push_back(ScenarioNode{std::string(kStartNodeId), std::string(kStartNodeTitle),
                                     ScenarioNodeKind::Start{}});
  graph.layout.emplace(std::string(kStartNodeId), WorkflowPosition{0.0, 0.0});
  return graph;
}

}  // namespace

ScenarioDefinition new_scenario_definition(std::string name) {
  ScenarioDefinition definition;
  definition.schema_version = kScenarioSchemaVersion;
  definition.id = Uuid::new_v4();
  definition.name = std::move(name);
  definition.version = std::string(kInitialAssetVersion);
  definition.graph = new_scenario_graph();
  return definition;
}

Uuid placeholder_scenario_id(const Uuid& session_id) {
  // Name-based (version 8) UUID: the first 16 bytes of a SHA-256 over the session id.
  const Sha256Digest digest =
      sha256("vessamond.placeholder-scenario:" + session_id.to_string());
  Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = digest[i];
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x80);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

ScenarioDefinition placeholder_scenario_definition(const Uuid& session_id) {
  ScenarioDefinition definition = new_scenario_definition(std::string(kPlaceholderScenarioName));
  definition.id = placeholder_scenario_id(session_id);
  return definition;
}

PublishedScenarioSnapshot placeholder_scenario_snapshot(const Uuid& session_id,
                                                        std::string published_at) {
  PublishedScenarioSnapshot snapshot;
  snapshot.schema_version = kScenarioSchemaVersion;
  snapshot.scenario = placeholder_scenario_definition(session_id);
  snapshot.published_at = std::move(published_at);
  return snapshot;
}

}  // namespace vessamond::model
