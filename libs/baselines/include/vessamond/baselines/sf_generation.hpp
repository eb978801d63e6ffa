#pragma once

// Generation of SF runtime-check cases and their summary scenario from the SF library: the
// check attributes of an SF, its recipe hash, the runtime case, the plan and its hash, the
// per-SF decision and the summary scenario. All pure over the lists the commands pass in.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/baselines/error.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"

namespace vessamond::baselines {

// ---------------------------------------------------------------- attributes and recipe

enum class SfRecipeAttributeKind { Property, Package };

// One automatable check of an SF. Equal when key and params are equal.
struct SfRecipeAttribute {
  std::string key;    // "property:NAME" or "package:NAME"
  std::string label;  // "属性 NAME" or "应用 NAME"
  model::RuntimeValueMap params;
  SfRecipeAttributeKind kind = SfRecipeAttributeKind::Property;

  bool operator==(const SfRecipeAttribute& other) const { return key == other.key && params == other.params; }
};

// Property checks from the JSON objects of "配置属性名" and package checks from the names in
// "关联应用包名", sorted by key (stable) with consecutive equal attributes removed.
std::vector<SfRecipeAttribute> parse_spd_attributes(const model::TextMap& check_metadata);

// Why an SF without attributes has no automatic check.
std::string manual_sf_reason(const model::TextMap& check_metadata);

// SHA-256 of the text cut to a UUID with version nibble 5 and the RFC 4122 variant.
Uuid stable_id_from_text(std::string_view text);
Uuid sf_runtime_case_id(std::string_view sf_id);

// SHA-256 (lower-case hex) of the compact recipe text [sf_id, name, [[key, label, params]...]].
std::string build_sf_recipe(const model::StoredSfDefinition& definition,
                            const std::vector<SfRecipeAttribute>& attributes);

// The runtime-check case of one SF: automated with attributes, one manual confirmation without.
model::CaseDefinition build_sf_runtime_case(const model::StoredSfDefinition& definition,
                                            const std::vector<SfRecipeAttribute>& attributes,
                                            std::string_view recipe_hash, std::string_view version);

inline constexpr std::string_view kGeneratedSfRuntimeCaseTag = "generated_sf_runtime_case";
inline constexpr std::string_view kSfRecipeHashTagPrefix = "sf_recipe_hash:";
inline constexpr std::string_view kGeneratedSfAssetsTag = "generated_sf_assets";
inline constexpr std::string_view kDraftReason = "已有未发布的动态核例草稿，请先发布或删除该草稿";

// ---------------------------------------------------------------- plan

enum class SfGenerationCoverage { Automated, Manual };
enum class SfGenerationAction { Create, Reuse, Upgrade };

struct SfGenerationItem {
  std::string sf_id;
  std::string name;
  SfGenerationCoverage coverage = SfGenerationCoverage::Automated;
  SfGenerationAction action = SfGenerationAction::Create;
  std::optional<std::string> reason;

  bool operator==(const SfGenerationItem&) const = default;
};

struct SfGenerationPreview {
  Uuid request_id;
  std::string plan_hash;
  std::vector<std::string> selected_sf_ids;
  std::vector<SfGenerationItem> items;

  bool operator==(const SfGenerationPreview&) const = default;
};

struct SfGenerationResult {
  model::ScenarioDefinition scenario;
  std::vector<model::CaseDefinition> generated_cases;
  std::vector<model::CaseVersionRef> reused_cases;

  bool operator==(const SfGenerationResult&) const = default;
};

// Trimmed, fully upper-cased, empty ones dropped, sorted by bytes, without repeats.
std::vector<std::string> normalize_sf_selection(const std::vector<std::string>& ids);

bool is_sf_runtime_case_for(std::string_view sf_id, const model::CaseDefinition& definition);
// The first asset with the SF's stable id, or whose draft or a published version is its
// generated runtime case; none when no asset is.
const model::CaseAsset* find_sf_runtime_case(const std::vector<model::CaseAsset>& cases, std::string_view sf_id);

// Every selected id must be a key of `definitions`.
std::vector<SfGenerationItem> plan_sf_generation_items(const std::vector<std::string>& selected,
                                                       const model::StoredSfDefinitionMap& definitions,
                                                       const std::vector<model::CaseAsset>& cases);

// The plan and its hash over the selection, the whole library and every case asset, or
// SfGeneration ("请至少选择一个 SF", "SF 库不存在 " + id).
BaselineResult<SfGenerationPreview> build_sf_generation_plan(const Uuid& request_id,
                                                             const std::vector<std::string>& selected_sf_ids,
                                                             const std::vector<model::CaseAsset>& cases,
                                                             const model::StoredSfDefinitionMap& definitions);

// ---------------------------------------------------------------- creation

// What creation does for one SF.
struct SfCaseResolution {
  struct Generated {
    model::CaseDefinition definition;
  };
  struct Reuse {};
  // The creation stops with this error (SfGeneration or SfGenerationDraft).
  struct Refused {
    BaselineError error;
  };
  std::variant<Generated, Reuse, Refused> value;
};

// Reuse when the newest published version carries the current recipe hash; otherwise a new
// case under the SF's stable id at "1.0.0" or the next patch version. Refused when the found
// case has a draft (SfGeneration), when the stable-id asset has a draft of its own
// (SfGenerationDraft), or when no patch version is left (SfGeneration). A version the stable-id asset
// already holds is never reused: the next free patch version is taken.
SfCaseResolution regenerate_stale_sf_case(const model::StoredSfDefinition& definition,
                                          const std::vector<model::CaseAsset>& cases);

struct SfSummaryScenario {
  model::ScenarioDefinition scenario;
  std::map<std::string, model::PublishedCaseSnapshot, std::less<>> cases;  // by case-call instance id
};

// One case call per (definition, snapshot) pair, in order, and an aggregating conclusion;
// the id comes from the request id.
SfSummaryScenario build_sf_summary_scenario(const Uuid& request_id,
                                            const std::vector<model::StoredSfDefinition>& definitions,
                                            const std::vector<model::PublishedCaseSnapshot>& snapshots);

std::vector<model::WorkflowEdge> chain_scenario_edges(const std::vector<model::ScenarioNode>& nodes);
std::vector<model::CaseVersionRef> scenario_case_refs(const std::vector<model::ScenarioNode>& nodes);
// Copies of the values of `keys`, in order; every key must be present.
std::vector<model::StoredSfDefinition> lookup_all_by_key(const std::vector<std::string>& keys,
                                                         const model::StoredSfDefinitionMap& map);
const SfGenerationItem* find_draft_conflict_item(const std::vector<SfGenerationItem>& items);
const model::ScenarioDefinition* find_request_draft_scenario(const std::vector<model::ScenarioAsset>& scenarios,
                                                             std::string_view request_tag);
std::vector<model::CaseDefinition> generated_case_definitions(
    const std::vector<model::PublishedCaseSnapshot>& snapshots);

// "sf_generation_request:" + the request id.
std::string sf_generation_request_tag(const Uuid& request_id);
// The SF id with ASCII letters lower-cased, ASCII digits kept and every other character "_".
std::string sf_instance_key(std::string_view sf_id);

VESSAMOND_JSON_DECLARE(SfGenerationCoverage);
VESSAMOND_JSON_DECLARE(SfGenerationAction);
VESSAMOND_JSON_DECLARE(SfGenerationItem);
VESSAMOND_JSON_DECLARE(SfGenerationPreview);
VESSAMOND_JSON_DECLARE(SfGenerationResult);

}  // namespace vessamond::baselines
