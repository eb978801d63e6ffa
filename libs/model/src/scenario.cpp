/*
 * Maps scenarios, their node graphs and published snapshots to and from JSON, and builds new and
 * placeholder scenarios. The descriptors nest from snapshot to definition, graph, node and node
 * kind. A new definition gets a random id and a graph with a single start node; a placeholder
 * begins the same way but takes an id derived from its session, so it can be produced again. A
 * lookup finds the node that calls a case under a given instance id.
 */
#include "vessamond/model/scenario.hpp"

#include <utility>

#include "versioned_asset_descriptor.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

auto json_descriptor(json::tag<CaseVersionRef>) {
  return json::record<CaseVersionRef>("CaseVersionRef", json::required("case_id", &CaseVersionRef::case_id),
                                      json::required("version", &CaseVersionRef::version));
}

// The names come from a shared table instead of literals, and its order has to match the
// enumerators.
constexpr auto json_descriptor(json::tag<ScenarioConclusionMode>) {
  return json::unit_enum<ScenarioConclusionMode>(kScenarioConclusionModeNames);
}

auto json_descriptor(json::tag<ScenarioNodeKind>) {
  using K = ScenarioNodeKind;
  // The start kind has no fields, so its tag is its whole content: {"type": "start"}.
  return json::tagged<K>(
      "ScenarioNodeKind", "type", &K::value, json::unit_alt<K::Start>("start"),
      json::alt<K::CaseCall>("case_call", "CaseCall", json::required("case_ref", &K::CaseCall::case_ref),
                             json::required("instance_id", &K::CaseCall::instance_id),
                             json::required("inputs", &K::CaseCall::inputs),
                             json::required("sf_checks", &K::CaseCall::sf_checks)),
      json::alt<K::Condition>("condition", "Condition", json::required("expression", &K::Condition::expression)),
      json::alt<K::Wait>("wait", "Wait", json::required("duration_ms", &K::Wait::duration_ms)),
      // An absent mode aggregates the case results; a null one is refused.
      json::alt<K::Conclusion>("conclusion", "Conclusion", json::required("conclusion", &K::Conclusion::conclusion),
                               json::defaulted("mode", &K::Conclusion::mode, ScenarioConclusionMode::AggregateCases)));
}

auto json_descriptor(json::tag<ScenarioNode>) {
  // The node kind keeps its tag in an object of its own: a wait node holds "kind": {"type":
  // "wait", "duration_ms": 500} beside id and title.
  return json::record<ScenarioNode>("ScenarioNode", json::required("id", &ScenarioNode::id),
                                    json::required("title", &ScenarioNode::title),
                                    json::required("kind", &ScenarioNode::kind));
}

auto json_descriptor(json::tag<ScenarioGraph>) {
  // Positions are kept apart from the nodes and keyed by node id, so changing an id means changing
  // its layout entry too.
  return json::record<ScenarioGraph>("ScenarioGraph", json::required("nodes", &ScenarioGraph::nodes),
                                     json::required("edges", &ScenarioGraph::edges),
                                     json::required("layout", &ScenarioGraph::layout));
}

auto json_descriptor(json::tag<ScenarioDefinition>) {
  using D = ScenarioDefinition;
  // Only project_baseline_id and total_timeout_ms are declared optional; the other keys are listed
  // as required.
  return json::record<D>("ScenarioDefinition", json::required("schema_version", &D::schema_version),
                         json::required("id", &D::id), json::required("name", &D::name),
                         json::required("description", &D::description), json::required("version", &D::version),
                         json::optional("project_baseline_id", &D::project_baseline_id),
                         json::required("inputs", &D::inputs), json::required("variables", &D::variables),
                         json::required("graph", &D::graph), json::optional("total_timeout_ms", &D::total_timeout_ms),
                         json::required("tags", &D::tags));
}

auto json_descriptor(json::tag<PublishedScenarioSnapshot>) {
  using P = PublishedScenarioSnapshot;
  return json::record<P>("PublishedScenarioSnapshot", json::required("schema_version", &P::schema_version),
                         json::required("scenario", &P::scenario), json::required("cases", &P::cases),
                         json::required("published_at", &P::published_at));
}

auto json_descriptor(json::tag<ScenarioAsset>) { return versioned_asset_descriptor<ScenarioAsset>("ScenarioAsset"); }

// Has to stay below the descriptors, whose auto return types are known only after their bodies.
VESSAMOND_JSON_DEFINE(CaseVersionRef);
VESSAMOND_JSON_DEFINE(ScenarioConclusionMode);
VESSAMOND_JSON_DEFINE(ScenarioNodeKind);
VESSAMOND_JSON_DEFINE(ScenarioNode);
VESSAMOND_JSON_DEFINE(ScenarioGraph);
VESSAMOND_JSON_DEFINE(ScenarioDefinition);
VESSAMOND_JSON_DEFINE(PublishedScenarioSnapshot);
VESSAMOND_JSON_DEFINE(ScenarioAsset);

namespace {

// The smallest graph used for a new scenario: one start node, its position at the origin, and no
// edges added.
ScenarioGraph new_scenario_graph() {
  ScenarioGraph graph;
  graph.nodes.push_back(
      ScenarioNode{std::string(kStartNodeId), std::string(kStartNodeTitle), ScenarioNodeKind::Start{}});
  // Uses the same id constant as the node above; with a different key the position would belong to
  // no node.
  graph.layout.emplace(std::string(kStartNodeId), WorkflowPosition{0.0, 0.0});
  return graph;
}

}  // namespace

// Members not set here, such as the description and the optional timeout, keep their defaults.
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
  // Name-based (version 8) UUID over the session id.
  return uuid_from_sha256("vessamond.placeholder-scenario:" + session_id.to_string(), 8);
}

ScenarioDefinition placeholder_scenario_definition(const Uuid& session_id) {
  ScenarioDefinition definition = new_scenario_definition(std::string(kPlaceholderScenarioName));
  // Replaces the random id set by new_scenario_definition, so repeated calls for one session
  // agree.
  definition.id = placeholder_scenario_id(session_id);
  return definition;
}

// The cases member is left at its default, since the placeholder graph calls none. The caller
// supplies published_at, which is stored as given.
PublishedScenarioSnapshot placeholder_scenario_snapshot(const Uuid& session_id, std::string published_at) {
  PublishedScenarioSnapshot snapshot;
  snapshot.schema_version = kScenarioSchemaVersion;
  snapshot.scenario = placeholder_scenario_definition(session_id);
  snapshot.published_at = std::move(published_at);
  return snapshot;
}

// Searches in node order and returns the first match, or null if there is none. The pointer refers
// into the graph passed in, so it must not be used after that graph is destroyed or its nodes are
// changed.
const ScenarioNode* find_case_call_node(const ScenarioGraph& graph, std::string_view instance_id) {
  for (const auto& node : graph.nodes) {
    const auto* call = node.kind.get_if<ScenarioNodeKind::CaseCall>();
    // The null test comes first because get_if yields null for nodes of another kind, which have
    // no instance_id.
    if (call != nullptr && call->instance_id == instance_id) return &node;
  }
  return nullptr;
}

}  // namespace vessamond::model
