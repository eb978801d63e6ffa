/*
 * Gives case definitions, published snapshots and versioned case assets their JSON form, and
 * builds the definition a new case starts from. Each json_descriptor overload pairs keys with
 * members, and the asset writer that takes ready-made version texts works from the same pairs. The
 * overloads return auto, so they must stay above the code that calls them. The risk hash is taken
 * over this JSON too, which ties it to the CaseDefinition keys.
 */
#include "vessamond/model/case_definition.hpp"

#include <utility>

#include "versioned_asset_descriptor.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

constexpr auto json_descriptor(json::tag<SfCheckTarget>) { return json::unit_enum<SfCheckTarget>(kSfCheckTargetNames); }

auto json_descriptor(json::tag<CaseSfCoverage>) {
  return json::record<CaseSfCoverage>("CaseSfCoverage", json::required("sf_id", &CaseSfCoverage::sf_id),
                                      json::required("target", &CaseSfCoverage::target));
}

auto json_descriptor(json::tag<CaseDocumentation>) {
  using D = CaseDocumentation;
  return json::record<D>("CaseDocumentation", json::required("purpose", &D::purpose),
                         json::required("preparation", &D::preparation), json::required("method", &D::method),
                         json::required("common_issues", &D::common_issues));
}

auto json_descriptor(json::tag<CaseDefinition>) {
  using D = CaseDefinition;
  return json::record<D>("CaseDefinition", json::required("schema_version", &D::schema_version),
                         json::required("id", &D::id), json::required("name", &D::name),
                         json::required("description", &D::description),
                         json::required("documentation", &D::documentation), json::required("version", &D::version),
                         json::required("inputs", &D::inputs), json::required("sf_coverage", &D::sf_coverage),
                         json::required("variables", &D::variables), json::required("outputs", &D::outputs),
                         json::required("graph", &D::graph), json::required("cleanup", &D::cleanup),
                         json::optional("total_timeout_ms", &D::total_timeout_ms), json::required("tags", &D::tags));
}

auto json_descriptor(json::tag<PublishedCaseSnapshot>) {
  using P = PublishedCaseSnapshot;
  return json::record<P>("PublishedCaseSnapshot", json::required("schema_version", &P::schema_version),
                         json::required("case_definition", &P::case_definition),
                         json::required("operation_versions", &P::operation_versions),
                         json::required("custom_operations", &P::custom_operations),
                         json::required("script_hashes", &P::script_hashes),
                         json::optional("risk_confirmation_hash", &P::risk_confirmation_hash),
                         json::required("published_at", &P::published_at));
}

auto json_descriptor(json::tag<CaseAsset>) { return versioned_asset_descriptor<CaseAsset>("CaseAsset"); }

VESSAMOND_JSON_DEFINE(SfCheckTarget);
VESSAMOND_JSON_DEFINE(CaseSfCoverage);
VESSAMOND_JSON_DEFINE(CaseDocumentation);
VESSAMOND_JSON_DEFINE(CaseDefinition);
VESSAMOND_JSON_DEFINE(PublishedCaseSnapshot);
VESSAMOND_JSON_DEFINE(CaseAsset);

// Writes the asset through its usual descriptor but fills the versions key from the given texts
// instead of asset.versions. Each text must already be one complete JSON value, since it goes out
// unquoted and unescaped: the texts 1 and 2 give [1,2].
void write_case_asset_with_versions(json::CompactSink& out, const CaseAsset& asset,
                                    std::span<const std::string> versions) {
  // Built on the first call and reused by later ones; it describes members only and holds no
  // asset's data.
  static const auto descriptor = json_descriptor(json::tag<CaseAsset>{});
  json::write_described_with(out, asset, descriptor, &CaseAsset::versions, [&](json::CompactSink& sink) {
    sink.begin_array();
    for (const std::string& text : versions) sink.raw_value(text);
    sink.end_array();
  });
}

// Every call draws a fresh random id, so two definitions made with the same name stay distinct.
// Members not set here keep their defaults.
CaseDefinition new_case_definition(std::string name) {
  CaseDefinition definition;
  definition.schema_version = kCaseSchemaVersion;
  definition.id = Uuid::new_v4();
  definition.name = std::move(name);
  definition.version = std::string(kInitialAssetVersion);
  definition.graph = new_case_graph();
  return definition;
}

// Hashes the whole definition as JSON, so an edit to any written member, even a tag, gives another
// hash. Renaming or adding a descriptor key likewise changes the hash of definitions nobody
// edited.
std::string case_risk_confirmation_hash(const CaseDefinition& definition) {
  return sha256_hex(json::to_json(definition));
}

}  // namespace vessamond::model
