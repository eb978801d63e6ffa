/*
 * Converts project baselines, their published snapshots and two import confirmation requests to
 * and from JSON, and creates new baseline definitions. A json_descriptor ties the JSON keys of a
 * type to its members, and the define lines below the descriptors put them to use. Within the
 * baseline record, features_by_variant goes through a codec of its own, because it is an array in
 * JSON and a set in memory. The deserialize functions at the end pass an IPC value to the JSON
 * layer and return either the decoded object or its error.
 */
#include "vessamond/model/project_baseline.hpp"

#include <utility>
#include <vector>

#include "versioned_asset_descriptor.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

namespace json = vessamond::json;

// Gives each call a fresh random id, so two baselines made with the same name stay distinct.
// Members not assigned here keep the defaults of ProjectBaselineDefinition.
ProjectBaselineDefinition new_project_baseline_definition(std::string name) {
  ProjectBaselineDefinition definition;
  definition.schema_version = kProjectBaselineSchemaVersion;
  definition.id = Uuid::new_v4();
  definition.name = std::move(name);
  definition.version = "0.1.0";
  definition.market_property = std::string(kDefaultMarketProperty);
  return definition;
}

namespace {

using FeaturesByVariant = std::map<std::string, TextSet, std::less<>>;

// Feature keys per variant: read from arrays of strings into sets (a repeated key counts
// once), written as arrays in byte order.
struct FeaturesByVariantCodec {
  template <class S>
  static json::Result<FeaturesByVariant> read(S& s) {
    using Lists = std::map<std::string, std::vector<std::string>, std::less<>>;
    // The lists are decoded in full before the first set is built, so a malformed list ends the
    // read here with no partial result.
    Lists lists = VESSAMOND_TRY(json::Codec<Lists>::read(s));
    FeaturesByVariant out;
    // The binding is non-const so that the key strings can be moved into the set; the variant name
    // is a map key, hence const, and is copied. Variant names are already unique in lists, so
    // emplace drops nothing. For example {"eu": ["b", "a", "b"]} gives the set {"a", "b"}, and a
    // variant with an empty list stays in the map with an empty set.
    for (auto& [variant, keys] : lists) {
      out.emplace(variant, TextSet(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end())));
    }
    return out;
  }
  template <class K>
  static void write(K& k, const FeaturesByVariant& map) {
    // Both containers are walked in sorted order, so equal maps give equal output whatever order
    // the input had: "b", "a", "b" comes back as "a", "b".
    k.begin_object();
    for (const auto& [variant, keys] : map) {
      k.key(variant);
      k.begin_array();
      for (const auto& key : keys) k.string(key);
      k.end_array();
    }
    k.end_object();
  }
};

}  // namespace

auto json_descriptor(json::tag<SfState>) {
  // The names come without their enumerators, so position is the only link: they have to follow
  // the declaration order of SfState.
  return json::unit_enum<SfState>("supported", "unsupported", "not_applicable");
}

auto json_descriptor(json::tag<ProjectVariantDefinition>) {
  using V = ProjectVariantDefinition;
  return json::record<V>("ProjectVariantDefinition", json::required("id", &V::id), json::required("name", &V::name),
                         json::required("match_values", &V::match_values));
}

auto json_descriptor(json::tag<ProjectSfAssignment>) {
  using A = ProjectSfAssignment;
  return json::record<A>("ProjectSfAssignment", json::required("sf_id", &A::sf_id),
                         json::required("metadata", &A::metadata), json::required("states", &A::states));
}

auto json_descriptor(json::tag<ProjectBaselineImportRecord>) {
  using R = ProjectBaselineImportRecord;
  return json::record<R>("ProjectBaselineImportRecord", json::required("id", &R::id), json::required("kind", &R::kind),
                         json::required("file_name", &R::file_name), json::required("sha256", &R::sha256),
                         json::required("imported_at", &R::imported_at),
                         json::required("market_columns", &R::market_columns), json::required("added", &R::added),
                         json::required("updated", &R::updated), json::required("unchanged", &R::unchanged),
                         json::required("skipped", &R::skipped));
}

auto json_descriptor(json::tag<ProjectBaselineDefinition>) {
  using B = ProjectBaselineDefinition;
  // The codec is named explicitly for features_by_variant so that repeated keys are merged on
  // reading; the other fields use the default codec of their member type.
  return json::record<B>(
      "ProjectBaselineDefinition", json::required("schema_version", &B::schema_version), json::required("id", &B::id),
      json::required("name", &B::name), json::required("description", &B::description),
      json::required("version", &B::version), json::required("market_property", &B::market_property),
      json::required("variants", &B::variants),
      json::required("features_by_variant", &B::features_by_variant, json::with_codec<FeaturesByVariantCodec>),
      json::required("sf_assignments", &B::sf_assignments), json::required("import_history", &B::import_history),
      json::required("tags", &B::tags));
}

auto json_descriptor(json::tag<PublishedProjectBaselineSnapshot>) {
  using P = PublishedProjectBaselineSnapshot;
  return json::record<P>("PublishedProjectBaselineSnapshot", json::required("schema_version", &P::schema_version),
                         json::required("baseline", &P::baseline), json::required("sf_definitions", &P::sf_definitions),
                         json::required("compatibility_review", &P::compatibility_review),
                         json::required("published_at", &P::published_at));
}

auto json_descriptor(json::tag<ProjectBaselineAsset>) {
  // Takes its shape from a shared template that scenario.cpp uses for ScenarioAsset too, so a
  // change there alters the JSON of both assets.
  return versioned_asset_descriptor<ProjectBaselineAsset>("ProjectBaselineAsset");
}

auto json_descriptor(json::tag<SfConflictResolution>) {
  // Matched by position as well, so reordering the enumerators without these names would swap the
  // meaning of stored choices.
  return json::unit_enum<SfConflictResolution>("keep_existing", "use_incoming");
}

auto json_descriptor(json::tag<ConfirmSpdImportRequest>) {
  using R = ConfirmSpdImportRequest;
  // Decoding carries expected_sha256 along as plain data next to content; the two are not compared
  // at this stage.
  return json::record<R>("ConfirmSpdImportRequest", json::required("baseline_id", &R::baseline_id),
                         json::required("file_name", &R::file_name), json::required("content", &R::content),
                         json::required("market_columns", &R::market_columns), json::required("replace", &R::replace),
                         json::required("skip_invalid", &R::skip_invalid),
                         json::required("expected_sha256", &R::expected_sha256),
                         json::required("sf_conflict_resolutions", &R::sf_conflict_resolutions));
}

auto json_descriptor(json::tag<ConfirmSfCatalogSpdImportRequest>) {
  using R = ConfirmSfCatalogSpdImportRequest;
  // Has four keys in common with ConfirmSpdImportRequest and leaves out baseline_id, file_name,
  // market_columns and replace. Rename a common key in both places.
  return json::record<R>("ConfirmSfCatalogSpdImportRequest", json::required("content", &R::content),
                         json::required("skip_invalid", &R::skip_invalid),
                         json::required("expected_sha256", &R::expected_sha256),
                         json::required("sf_conflict_resolutions", &R::sf_conflict_resolutions));
}

// The descriptors return auto, so their bodies must come before any use of them. Keep these lines
// below the descriptors.
VESSAMOND_JSON_DEFINE(SfState);
VESSAMOND_JSON_DEFINE(ProjectVariantDefinition);
VESSAMOND_JSON_DEFINE(ProjectSfAssignment);
VESSAMOND_JSON_DEFINE(ProjectBaselineImportRecord);
VESSAMOND_JSON_DEFINE(ProjectBaselineDefinition);
VESSAMOND_JSON_DEFINE(PublishedProjectBaselineSnapshot);
VESSAMOND_JSON_DEFINE(ProjectBaselineAsset);
VESSAMOND_JSON_DEFINE(SfConflictResolution);
VESSAMOND_JSON_DEFINE(ConfirmSpdImportRequest);
VESSAMOND_JSON_DEFINE(ConfirmSfCatalogSpdImportRequest);

// Takes the value by const reference, so the caller's tree stays as it was, whether decoding
// succeeds or fails.
json::Result<ConfirmSpdImportRequest> deserialize_confirm_spd_import_request(const json::Value& value) {
  return json::from_ipc_value<ConfirmSpdImportRequest>(value);
}

json::Result<ConfirmSfCatalogSpdImportRequest> deserialize_confirm_sf_catalog_spd_import_request(
    const json::Value& value) {
  return json::from_ipc_value<ConfirmSfCatalogSpdImportRequest>(value);
}

json::Result<SfConflictResolutionMap> deserialize_sf_conflict_resolutions(const json::Value& value) {
  return json::from_ipc_value<SfConflictResolutionMap>(value);
}

// Decodes a single choice, where the function above decodes a whole map of them.
json::Result<SfConflictResolution> deserialize_sf_conflict_resolution(const json::Value& value) {
  return json::from_ipc_value<SfConflictResolution>(value);
}

}  // namespace vessamond::model
