#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/asset_status.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/runtime_condition.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/uuid_json.hpp"
#include "vessamond/model/value_schema.hpp"

namespace vessamond::model {

// A case call names a published case version, never a draft.
struct CaseVersionRef {
  Uuid case_id;
  std::string version;

  bool operator==(const CaseVersionRef&) const = default;
};

enum class ScenarioConclusionMode { Fixed, AggregateCases };
inline constexpr std::array<std::string_view, 2> kScenarioConclusionModeNames = {"fixed", "aggregate_cases"};

// The kinds of ScenarioNodeKind, named through it (ScenarioNodeKind::CaseCall).
struct ScenarioNodeKinds {
  struct Start {
    bool operator==(const Start&) const = default;
  };
  struct CaseCall {
    CaseVersionRef case_ref;
    std::string instance_id;
    RuntimeValueRefMap inputs;
    std::vector<CaseSfCoverage> sf_checks;
    bool operator==(const CaseCall&) const = default;
  };
  struct Condition {
    RuntimeCondition expression;
    bool operator==(const Condition&) const = default;
  };
  struct Wait {
    std::uint64_t duration_ms = 0;
    bool operator==(const Wait&) const = default;
  };
  struct Conclusion {
    ConclusionSpec conclusion;
    ScenarioConclusionMode mode = ScenarioConclusionMode::AggregateCases;
    bool operator==(const Conclusion&) const = default;
  };

  // Alternative order is the variant index; do not reorder.
  using Variant = std::variant<Start, CaseCall, Condition, Wait, Conclusion>;
};

// What a scenario node does; JSON tag key "type".
class ScenarioNodeKind : public ScenarioNodeKinds, public VariantKind<ScenarioNodeKinds::Variant> {
 public:
  using VariantKind::VariantKind;
};

inline constexpr std::array<std::string_view, 5> kScenarioNodeKindTags = {"start", "case_call", "condition", "wait",
                                                                          "conclusion"};

struct ScenarioNode {
  std::string id;
  std::string title;
  ScenarioNodeKind kind;

  bool operator==(const ScenarioNode&) const = default;
};

// Unlike CaseGraph, `layout` is required on input.
struct ScenarioGraph {
  std::vector<ScenarioNode> nodes;
  std::vector<WorkflowEdge> edges;
  WorkflowLayout layout;

  bool operator==(const ScenarioGraph&) const = default;
};

struct ScenarioDefinition {
  std::uint32_t schema_version = 0;
  Uuid id;
  std::string name;
  std::string description;
  std::string version;
  std::optional<Uuid> project_baseline_id;
  ValueSchemaMap inputs;
  RuntimeValueMap variables;
  ScenarioGraph graph;
  std::optional<std::uint64_t> total_timeout_ms;
  std::vector<std::string> tags;

  bool operator==(const ScenarioDefinition&) const = default;
};

struct PublishedScenarioSnapshot {
  std::uint32_t schema_version = 0;
  ScenarioDefinition scenario;
  std::map<std::string, PublishedCaseSnapshot, std::less<>> cases;
  std::string published_at;

  bool operator==(const PublishedScenarioSnapshot&) const = default;
};

using ScenarioAsset = VersionedAsset<ScenarioDefinition, PublishedScenarioSnapshot>;

VESSAMOND_JSON_DECLARE(CaseVersionRef);
VESSAMOND_JSON_DECLARE(ScenarioConclusionMode);
VESSAMOND_JSON_DECLARE(ScenarioNodeKind);
VESSAMOND_JSON_DECLARE(ScenarioNode);
VESSAMOND_JSON_DECLARE(ScenarioGraph);

// The case call step of the case instance, or null.
const ScenarioNode* find_case_call_node(const ScenarioGraph& graph, std::string_view instance_id);
VESSAMOND_JSON_DECLARE(ScenarioDefinition);
VESSAMOND_JSON_DECLARE(PublishedScenarioSnapshot);
VESSAMOND_JSON_DECLARE(ScenarioAsset);

inline constexpr std::uint32_t kScenarioSchemaVersion = 18;
inline constexpr std::string_view kPlaceholderScenarioName = "已删除测试场景";

// Named readers of the callers (storage columns, IPC arguments, transfer packages).
inline json::Result<ScenarioDefinition> scenario_definition_from_json_text(std::string_view text) {
  return json::from_json_text<ScenarioDefinition>(text);
}
inline json::Result<ScenarioDefinition> scenario_definition_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<ScenarioDefinition>(value);
}
inline json::Result<PublishedScenarioSnapshot> published_scenario_snapshot_from_json_text(std::string_view text) {
  return json::from_json_text<PublishedScenarioSnapshot>(text);
}
inline json::Result<ScenarioDefinition> deserialize_scenario_definition(std::string_view text) {
  return scenario_definition_from_json_text(text);
}
inline json::Result<PublishedScenarioSnapshot> deserialize_published_scenario_snapshot(std::string_view text) {
  return published_scenario_snapshot_from_json_text(text);
}

// Named compact writers (stored columns, plan digests).
inline std::string serialize_scenario_definition(const ScenarioDefinition& definition) {
  return json::to_json(definition);
}
inline std::string serialize_published_scenario_snapshot(const PublishedScenarioSnapshot& snapshot) {
  return json::to_json(snapshot);
}

// A new empty scenario: fresh version-4 id, format 18, version "0.1.0", only the start node.
ScenarioDefinition new_scenario_definition(std::string name);

// Stand-in scenario for a session view whose rounds yield none. Its id is derived from the
// session id, so repeated views (and plan hashes over them) stay stable.
ScenarioDefinition placeholder_scenario_definition(const Uuid& session_id);
Uuid placeholder_scenario_id(const Uuid& session_id);

// The placeholder wrapped as a snapshot: format 18, no cases, `published_at` as given.
PublishedScenarioSnapshot placeholder_scenario_snapshot(const Uuid& session_id, std::string published_at);

}  // namespace vessamond::model
