/*
 * Models a project baseline as an editable definition that is embedded whole in a snapshot when a
 * version is published. Variants, per-variant feature sets and SF assignments make up the
 * definition, and the snapshot adds the SF definitions and the compatibility audit. Import
 * requests carry the file content together with the choices for conflicting SFs. Thin inline
 * functions pass text, IPC values and parsed trees to the JSON layer, which reports the outcome as
 * a Result.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/asset_status.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::model {

// Supported is enumerator zero, so operator[] on an SfStateMap inserts Supported for a missing
// key. Look states up with find when "no entry" must stay distinct from a recorded state.
enum class SfState { Supported, Unsupported, NotApplicable };

// Maps keyed by text keep their keys in byte order; a later duplicate on read wins.
using SfStateMap = std::map<std::string, SfState, std::less<>>;
using TextMap = std::map<std::string, std::string, std::less<>>;
using TextSet = std::set<std::string, std::less<>>;

// SF assignments key their states by this id, not by the name. Changing an id without rekeying
// those maps leaves states that no variant matches.
struct ProjectVariantDefinition {
  std::string id;
  std::string name;
  std::vector<std::string> match_values;

  bool operator==(const ProjectVariantDefinition&) const = default;
};

// The type does not force sf_id to equal the key under which sf_assignments stores the record;
// they are two separate strings.
struct ProjectSfAssignment {
  std::string sf_id;
  TextMap metadata;
  SfStateMap states;  // keyed by variant id

  bool operator==(const ProjectSfAssignment&) const = default;
};

struct ProjectBaselineImportRecord {
  Uuid id;
  std::string kind;
  std::string file_name;
  std::string sha256;
  std::string imported_at;
  std::vector<std::string> market_columns;
  std::uint32_t added = 0;
  std::uint32_t updated = 0;
  std::uint32_t unchanged = 0;
  std::uint32_t skipped = 0;

  bool operator==(const ProjectBaselineImportRecord&) const = default;
};

// Both the definition and the snapshot default to this number, so a freshly built snapshot carries
// 18 twice: once for itself and once inside its baseline.
inline constexpr std::uint32_t kProjectBaselineSchemaVersion = 18;
inline constexpr std::string_view kDefaultMarketProperty = "ro.qz_build.sw_market";

// Default construction leaves version and market_property empty; new_project_baseline_definition
// is the function that fills them for a new draft.
struct ProjectBaselineDefinition {
  std::uint32_t schema_version = kProjectBaselineSchemaVersion;
  Uuid id;
  std::string name;
  std::string description;
  std::string version;
  std::string market_property;
  std::vector<ProjectVariantDefinition> variants;
  // A feature is either in a variant's set or absent from it, so there is no third state like
  // SfState::NotApplicable, and repeated names collapse into one.
  std::map<std::string, TextSet, std::less<>> features_by_variant;
  std::map<std::string, ProjectSfAssignment, std::less<>> sf_assignments;
  std::vector<ProjectBaselineImportRecord> import_history;
  std::vector<std::string> tags;

  // The comparison includes import_history and tags, both in order. Two drafts with the same
  // variants and assignments therefore differ once one of them has an extra import record.
  bool operator==(const ProjectBaselineDefinition&) const = default;
};

// A fresh draft: version "0.1.0", the default market property, a new random id.
ProjectBaselineDefinition new_project_baseline_definition(std::string name);

// One immutable published version of a baseline.
struct PublishedProjectBaselineSnapshot {
  std::uint32_t schema_version = kProjectBaselineSchemaVersion;
  // Held by value, so later edits to the draft object do not reach a snapshot that was already
  // built from it.
  ProjectBaselineDefinition baseline;
  StoredSfDefinitionMap sf_definitions;
  CompatibilityAudit compatibility_review;
  std::string published_at;

  bool operator==(const PublishedProjectBaselineSnapshot&) const = default;
};

// A baseline with its draft and its published versions, newest first.
using ProjectBaselineAsset = VersionedAsset<ProjectBaselineDefinition, PublishedProjectBaselineSnapshot>;

// Which definition wins when an incoming SF conflicts with the library's.
enum class SfConflictResolution { KeepExisting, UseIncoming };
using SfConflictResolutionMap = std::map<std::string, SfConflictResolution, std::less<>>;

// Both replace and skip_invalid start as false, so a caller has to ask for either behaviour
// explicitly.
struct ConfirmSpdImportRequest {
  Uuid baseline_id;
  std::string file_name;
  std::string content;
  std::vector<std::string> market_columns;
  bool replace = false;
  bool skip_invalid = false;
  std::string expected_sha256;
  // An id without an entry means that no choice was given. Reading it through operator[] would
  // insert KeepExisting, the zero enumerator, and hide that difference.
  SfConflictResolutionMap sf_conflict_resolutions;

  bool operator==(const ConfirmSpdImportRequest&) const = default;
};

// Has no baseline id, market columns or replace flag, because this request names no baseline to
// act on.
struct ConfirmSfCatalogSpdImportRequest {
  std::string content;
  bool skip_invalid = false;
  std::string expected_sha256;
  SfConflictResolutionMap sf_conflict_resolutions;

  bool operator==(const ConfirmSfCatalogSpdImportRequest&) const = default;
};

VESSAMOND_JSON_DECLARE(SfState);
VESSAMOND_JSON_DECLARE(ProjectVariantDefinition);
VESSAMOND_JSON_DECLARE(ProjectSfAssignment);
VESSAMOND_JSON_DECLARE(ProjectBaselineImportRecord);
VESSAMOND_JSON_DECLARE(ProjectBaselineDefinition);
VESSAMOND_JSON_DECLARE(PublishedProjectBaselineSnapshot);
VESSAMOND_JSON_DECLARE(ProjectBaselineAsset);
VESSAMOND_JSON_DECLARE(SfConflictResolution);
VESSAMOND_JSON_DECLARE(ConfirmSpdImportRequest);
VESSAMOND_JSON_DECLARE(ConfirmSfCatalogSpdImportRequest);

// Named readers and writers of the callers: the draft and version columns, the IPC argument
// `definition`, transfer packages.
inline json::Result<ProjectBaselineDefinition> deserialize_project_baseline_definition(std::string_view text) {
  return json::from_json_text<ProjectBaselineDefinition>(text);
}
// Takes the argument by const reference, so the caller's value is left intact, unlike the asset
// reader below, which takes an rvalue.
inline json::Result<ProjectBaselineDefinition> project_baseline_definition_from_ipc_value(const json::Value& value) {
  return json::from_ipc_value<ProjectBaselineDefinition>(value);
}
inline std::string serialize_project_baseline_definition(const ProjectBaselineDefinition& definition) {
  return json::to_json(definition);
}
inline json::Result<PublishedProjectBaselineSnapshot> deserialize_published_project_baseline_snapshot(
    std::string_view text) {
  return json::from_json_text<PublishedProjectBaselineSnapshot>(text);
}
inline std::string serialize_published_project_baseline_snapshot(const PublishedProjectBaselineSnapshot& snapshot) {
  return json::to_json(snapshot);
}
// The caller gives up the parsed tree here. The inner std::move is needed because a named rvalue
// reference is itself an lvalue.
inline json::Result<ProjectBaselineAsset> deserialize_project_baseline_asset(json::Value&& value) {
  return json::from_json_value<ProjectBaselineAsset>(std::move(value));
}

// Readers of the IPC argument `request` of the two SPD import confirmations, and of the
// conflict choices they and the transfer import carry.
json::Result<ConfirmSpdImportRequest> deserialize_confirm_spd_import_request(const json::Value& value);
json::Result<ConfirmSfCatalogSpdImportRequest> deserialize_confirm_sf_catalog_spd_import_request(
    const json::Value& value);
json::Result<SfConflictResolutionMap> deserialize_sf_conflict_resolutions(const json::Value& value);
json::Result<SfConflictResolution> deserialize_sf_conflict_resolution(const json::Value& value);

}  // namespace vessamond::model
