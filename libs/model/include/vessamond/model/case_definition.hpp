#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/asset_status.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/uuid_json.hpp"
#include "vessamond/model/value_schema.hpp"

namespace vessamond::model {

// What a pass of a case shows about one SF.
enum class SfCheckTarget { Supported, Unsupported, RuntimeExpected };
inline constexpr std::array<std::string_view, 3> kSfCheckTargetNames = {"supported", "unsupported", "runtime_expected"};

struct CaseSfCoverage {
  std::string sf_id;
  SfCheckTarget target = SfCheckTarget::RuntimeExpected;

  bool operator==(const CaseSfCoverage&) const = default;
};

struct CaseDocumentation {
  std::string purpose;
  std::string preparation;
  std::string method;
  std::string common_issues;

  bool operator==(const CaseDocumentation&) const = default;
};

// The editable body of a test case. Field order is the JSON key order and the array form;
// the compact text is hashed, so it must not change.
struct CaseDefinition {
  std::uint32_t schema_version = 0;
  Uuid id;
  std::string name;
  std::string description;
  CaseDocumentation documentation;
  std::string version;
  ValueSchemaMap inputs;
  std::vector<CaseSfCoverage> sf_coverage;
  RuntimeValueMap variables;
  RuntimeValueRefMap outputs;
  CaseGraph graph;
  std::vector<CleanupStep> cleanup;
  std::optional<std::uint64_t> total_timeout_ms;
  std::vector<std::string> tags;

  bool operator==(const CaseDefinition&) const = default;
};

struct PublishedCaseSnapshot {
  std::uint32_t schema_version = 0;
  CaseDefinition case_definition;
  std::map<std::string, std::uint32_t, std::less<>> operation_versions;
  std::map<std::string, PublishedCustomOperationSnapshot, std::less<>> custom_operations;
  std::map<std::string, std::string, std::less<>> script_hashes;
  std::optional<std::string> risk_confirmation_hash;
  std::string published_at;

  bool operator==(const PublishedCaseSnapshot&) const = default;
};

using CaseAsset = VersionedAsset<CaseDefinition, PublishedCaseSnapshot>;

VESSAMOND_JSON_DECLARE(SfCheckTarget);
VESSAMOND_JSON_DECLARE(CaseSfCoverage);
VESSAMOND_JSON_DECLARE(CaseDocumentation);
VESSAMOND_JSON_DECLARE(CaseDefinition);
VESSAMOND_JSON_DECLARE(PublishedCaseSnapshot);
VESSAMOND_JSON_DECLARE(CaseAsset);

inline constexpr std::uint32_t kCaseSchemaVersion = 18;
inline constexpr std::string_view kInitialAssetVersion = "0.1.0";
inline constexpr std::string_view kStartNodeId = "start";
inline constexpr std::string_view kStartNodeTitle = "开始";

// Named readers of the callers (storage columns, IPC arguments, transfer packages).
inline json::Result<CaseDefinition> case_definition_from_json_text(std::string_view text) {
  return json::from_json_text<CaseDefinition>(text);
}
inline json::Result<CaseDefinition> case_definition_from_json_value(json::Value&& value) {
  return json::from_json_value<CaseDefinition>(std::move(value));
}
inline json::Result<CaseDefinition> case_definition_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<CaseDefinition>(value);
}
inline json::Result<PublishedCaseSnapshot> published_case_snapshot_from_json_text(std::string_view text) {
  return json::from_json_text<PublishedCaseSnapshot>(text);
}
inline json::Result<std::vector<CaseAsset>> case_assets_from_json_value(json::Value&& value) {
  return json::from_json_value<std::vector<CaseAsset>>(std::move(value));
}
inline json::Result<PublishedCaseSnapshot> published_case_snapshot_from_json_value(json::Value&& value) {
  return json::from_json_value<PublishedCaseSnapshot>(std::move(value));
}
inline json::Result<CaseAsset> case_asset_from_json_value(json::Value&& value) {
  return json::from_json_value<CaseAsset>(std::move(value));
}

// Named writers: compact text (stored columns, digests) and the JSON value form.
inline std::string write_case_definition_json(const CaseDefinition& definition) { return json::to_json(definition); }
inline json::Value case_definition_to_json_value(const CaseDefinition& definition) {
  return json::to_json_value(definition);
}
inline std::string write_published_case_snapshot_json(const PublishedCaseSnapshot& snapshot) {
  return json::to_json(snapshot);
}
inline std::string write_case_asset_json(const CaseAsset& asset) { return json::to_json(asset); }
// The asset as its writer writes it, with `versions` (each a snapshot's compact JSON text) in
// place of its own.
void write_case_asset_with_versions(json::CompactSink& out, const CaseAsset& asset,
                                    std::span<const std::string> versions);

// A new empty case: fresh version-4 id, format 18, version "0.1.0", only the start node.
CaseDefinition new_case_definition(std::string name);

// SHA-256 (lower-case hex) of the compact text of `definition`.
std::string case_risk_confirmation_hash(const CaseDefinition& definition);

}  // namespace vessamond::model
