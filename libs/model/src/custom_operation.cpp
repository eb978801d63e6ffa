/*
 * Gives custom operations, script-based steps with declared inputs and outputs, their JSON form
 * and creates new ones. The descriptors build up from the small enums and output sources to the
 * definition, then to the published snapshot and the asset that holds a draft and versions. A new
 * definition draws its id first and derives the operation id from it. The content hash runs over
 * the definition's JSON, so the descriptor decides what the hash covers.
 */
#include "vessamond/model/custom_operation.hpp"

#include "vessamond/base/sha256.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

// This enum and the two after it are matched to their name tables by position, so a table must
// keep the order of its enum.
constexpr auto json_descriptor(json::tag<CustomOperationTarget>) {
  return json::unit_enum<CustomOperationTarget>(kCustomOperationTargetNames);
}

constexpr auto json_descriptor(json::tag<ScriptInterpreter>) {
  return json::unit_enum<ScriptInterpreter>(kScriptInterpreterNames);
}

constexpr auto json_descriptor(json::tag<CustomOperationStream>) {
  return json::unit_enum<CustomOperationStream>(kCustomOperationStreamNames);
}

// Says where an output value comes from. The first four sources are complete with "type" alone,
// while json and regex also need the stream to read and how to pick the value from it: a path, or
// a pattern with its group.
auto json_descriptor(json::tag<CustomOperationOutputSource>) {
  using S = CustomOperationOutputSource;
  return json::tagged<S>(
      "CustomOperationOutputSource", "type", &S::value, json::unit_alt<S::Stdout>("stdout"),
      json::unit_alt<S::Stderr>("stderr"), json::unit_alt<S::ExitCode>("exit_code"),
      json::unit_alt<S::Success>("success"),
      json::alt<S::Json>("json", "Json", json::required("stream", &S::Json::stream),
                         json::required("path", &S::Json::path)),
      json::alt<S::Regex>("regex", "Regex", json::required("stream", &S::Regex::stream),
                          json::required("pattern", &S::Regex::pattern), json::required("group", &S::Regex::group)));
}

auto json_descriptor(json::tag<CustomOperationOutputSpec>) {
  return json::record<CustomOperationOutputSpec>("CustomOperationOutputSpec",
                                                 json::required("schema", &CustomOperationOutputSpec::schema),
                                                 json::required("source", &CustomOperationOutputSpec::source));
}

auto json_descriptor(json::tag<CustomOperationDefinition>) {
  using D = CustomOperationDefinition;
  return json::record<D>("CustomOperationDefinition", json::required("schema_version", &D::schema_version),
                         json::required("id", &D::id), json::required("operation_id", &D::operation_id),
                         json::required("name", &D::name), json::required("description", &D::description),
                         json::required("version", &D::version), json::required("inputs", &D::inputs),
                         json::required("outputs", &D::outputs), json::required("target", &D::target),
                         json::required("interpreter", &D::interpreter), json::required("script", &D::script),
                         json::required("default_timeout_ms", &D::default_timeout_ms));
}

// The hash and the publication time sit beside the definition, not in it, so neither one feeds
// into custom_operation_content_hash.
auto json_descriptor(json::tag<PublishedCustomOperationSnapshot>) {
  using P = PublishedCustomOperationSnapshot;
  return json::record<P>("PublishedCustomOperationSnapshot", json::required("schema_version", &P::schema_version),
                         json::required("definition", &P::definition), json::required("content_hash", &P::content_hash),
                         json::required("published_at", &P::published_at));
}

// Spelled out key by key, unlike CaseAsset, which uses versioned_asset_descriptor; a change to
// that shared descriptor does not reach this one.
auto json_descriptor(json::tag<CustomOperationAsset>) {
  using A = CustomOperationAsset;
  return json::record<A>("CustomOperationAsset", json::required("id", &A::id),
                         json::required("operation_id", &A::operation_id), json::required("name", &A::name),
                         json::required("description", &A::description), json::required("status", &A::status),
                         json::optional("latest_version", &A::latest_version), json::optional("draft", &A::draft),
                         json::required("versions", &A::versions), json::required("created_at", &A::created_at),
                         json::required("updated_at", &A::updated_at));
}

VESSAMOND_JSON_DEFINE(CustomOperationTarget);
VESSAMOND_JSON_DEFINE(ScriptInterpreter);
VESSAMOND_JSON_DEFINE(CustomOperationStream);
VESSAMOND_JSON_DEFINE(CustomOperationOutputSource);
VESSAMOND_JSON_DEFINE(CustomOperationOutputSpec);
VESSAMOND_JSON_DEFINE(CustomOperationDefinition);
VESSAMOND_JSON_DEFINE(PublishedCustomOperationSnapshot);
VESSAMOND_JSON_DEFINE(CustomOperationAsset);

// Depends on the id alone, so the same id always leads to the same operation id.
std::string custom_operation_id_for(const Uuid& id) { return "custom." + id.to_simple_string(); }

// Starts at version 1 as a shell script aimed at the host, with the default timeout. Script,
// description, inputs and outputs are not set here and keep their defaults, so the caller has to
// supply the script.
CustomOperationDefinition new_custom_operation_definition(std::string_view name) {
  CustomOperationDefinition definition;
  definition.schema_version = kCustomOperationSchemaVersion;
  definition.id = Uuid::new_v4();
  // Must follow the id assignment above; run earlier, it would derive the operation id from the
  // default id, and every new operation would share it.
  definition.operation_id = custom_operation_id_for(definition.id);
  definition.name = std::string(name);
  definition.version = 1;
  definition.target = CustomOperationTarget::Host;
  definition.interpreter = ScriptInterpreter::Shell;
  definition.default_timeout_ms = kCustomOperationDefaultTimeoutMs;
  return definition;
}

// Covers every key of the definition, including id, name and version. Two operations with
// identical scripts therefore hash differently, and raising the version changes the hash even when
// the script stays the same.
std::string custom_operation_content_hash(const CustomOperationDefinition& definition) {
  return sha256_hex(json::to_json(definition));
}

}  // namespace vessamond::model
