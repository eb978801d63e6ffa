/*
 * Converts the transfer records to and from JSON and reads a package from text.
 * parse_transfer_package parses the text, checks the format version on the raw value, fills in
 * what format 13 lacks, and only then reads the typed record through the descriptors.
 * check_package_script_references and read_upgraded_package take a package that is still a JSON
 * value and report failures as script errors, whereas parse_transfer_package reports format
 * errors. The serializing functions go through the same descriptors, so a field has to be listed
 * there to be written or read.
 */
#include "vessamond/transfer/package.hpp"

#include <utility>

#include "vessamond/json/descriptor.hpp"
#include "vessamond/model/uuid_json.hpp"
#include "vessamond/store/script_store.hpp"

namespace vessamond::transfer {

// script_files is the one member declared defaulted instead of required. A new required member
// would make older packages fail to read unless parse_transfer_package adds it to the value first,
// as it does with script_files for format 13.
constexpr auto json_descriptor(json::tag<VessamondTransferPackage>) {
  using P = VessamondTransferPackage;
  return json::record<P>(
      "VessamondTransferPackage", json::required("format_version", &P::format_version),
      json::required("exported_at", &P::exported_at), json::defaulted("script_files", &P::script_files),
      json::required("cases", &P::cases), json::required("scenarios", &P::scenarios),
      json::required("project_baselines", &P::project_baselines),
      json::required("project_features", &P::project_features), json::required("sf_definitions", &P::sf_definitions),
      json::required("compatibility_rules", &P::compatibility_rules),
      json::required("custom_operations", &P::custom_operations));
}
constexpr auto json_descriptor(json::tag<ExportResult>) {
  return json::record<ExportResult>("ExportResult", json::required("path", &ExportResult::path));
}
// Compatibility rules are not among the members, so a selection cannot name them even though a
// package carries them.
constexpr auto json_descriptor(json::tag<TransferSelection>) {
  using S = TransferSelection;
  return json::record<S>(
      "TransferSelection", json::required("cases", &S::cases), json::required("scenarios", &S::scenarios),
      json::required("project_baselines", &S::project_baselines),
      json::required("project_features", &S::project_features), json::required("sf_definitions", &S::sf_definitions),
      json::required("custom_operations", &S::custom_operations));
}
// Filled by collect_transfer_rule_conflicts: the existing and local members come from the stored
// rule, the incoming ones from the package.
constexpr auto json_descriptor(json::tag<CompatibilityRuleConflict>) {
  using C = CompatibilityRuleConflict;
  return json::record<C>("CompatibilityRuleConflict", json::required("identity_key", &C::identity_key),
                         json::required("existing_rule_id", &C::existing_rule_id),
                         json::required("incoming_rule_id", &C::incoming_rule_id),
                         json::required("local_reason", &C::local_reason),
                         json::required("incoming_reason", &C::incoming_reason));
}
// validate_transfer_package fills the first eight members as counts and also fills the SF ids,
// unresolved nodes, unknown operations and high-risk nodes. It leaves the two conflict lists
// untouched, because they need the stored definitions and rules for comparison.
constexpr auto json_descriptor(json::tag<ImportPreview>) {
  using I = ImportPreview;
  return json::record<I>(
      "ImportPreview", json::required("cases", &I::cases), json::required("scenarios", &I::scenarios),
      json::required("project_baselines", &I::project_baselines),
      json::required("project_features", &I::project_features), json::required("sf_definitions", &I::sf_definitions),
      json::required("custom_operations", &I::custom_operations),
      json::required("compatibility_rules", &I::compatibility_rules),
      json::required("published_versions", &I::published_versions), json::required("sf_ids", &I::sf_ids),
      json::required("sf_conflicts", &I::sf_conflicts),
      json::required("compatibility_rule_conflicts", &I::compatibility_rule_conflicts),
      json::required("unresolved_nodes", &I::unresolved_nodes),
      json::required("unknown_operations", &I::unknown_operations),
      json::required("high_risk_nodes", &I::high_risk_nodes));
}
constexpr auto json_descriptor(json::tag<ImportResult>) {
  using I = ImportResult;
  return json::record<I>("ImportResult", json::required("cases", &I::cases), json::required("scenarios", &I::scenarios),
                         json::required("project_baselines", &I::project_baselines),
                         json::required("project_features", &I::project_features),
                         json::required("sf_definitions", &I::sf_definitions),
                         json::required("custom_operations", &I::custom_operations),
                         json::required("compatibility_rules", &I::compatibility_rules));
}

VESSAMOND_JSON_DEFINE(VessamondTransferPackage);
VESSAMOND_JSON_DEFINE(ExportResult);
VESSAMOND_JSON_DEFINE(TransferSelection);
VESSAMOND_JSON_DEFINE(CompatibilityRuleConflict);
VESSAMOND_JSON_DEFINE(ImportPreview);
VESSAMOND_JSON_DEFINE(ImportResult);

namespace {

TransferError format_error(std::string message) { return TransferError::format(std::move(message)); }

// The record from a package value whose format version is already checked.
json::Result<VessamondTransferPackage> read_package_value(json::Value&& value) {
  return json::from_json_value<VessamondTransferPackage>(std::move(value));
}

// Walks the value depth first and returns the first reference that fails to parse. Numbers,
// booleans, nulls and empty containers pass. The recursion goes as deep as the value is nested.
store::ScriptResult<void> check_script_references(const json::Value& value) {
  if (value.is_string()) {
    // Ordinary text passes here, so an error below means a string that is recognised as a
    // reference but is malformed.
    if (!store::is_script_reference(value.as_string())) return {};
    auto parsed = store::parse_script_reference(value.as_string());
    if (!parsed) return std::unexpected(parsed.error());
  } else if (const auto* array = value.get_if<json::Value::Array>()) {
    for (const auto& element : *array) {
      if (auto checked = check_script_references(element); !checked) return checked;
    }
  } else if (const auto* object = value.get_if<json::Value::Object>()) {
    // Only member values are examined; a reference used as an object key is not looked at.
    for (const auto& [key, member] : *object) {
      if (auto checked = check_script_references(member); !checked) return checked;
    }
  }
  return {};
}

}  // namespace

// format_version is written as the record holds it; nothing here sets it to the newest format.
std::string serialize_transfer_package(const VessamondTransferPackage& package) {
  return json::to_json_pretty(package);
}

json::Value transfer_package_to_value(const VessamondTransferPackage& package) { return json::to_json_value(package); }

// The version is checked before the record is read, so a package of another format gets the
// message about upgrading and not one about a missing or unexpected field.
TransferResult<VessamondTransferPackage> parse_transfer_package(std::string_view content) {
  auto value = json::parse(content);
  if (!value) return std::unexpected(format_error(value.error().message()));
  // A root that is not an object, an absent version and a version of another type, such as the
  // string "14", all end as a null number and share one message.
  const json::Value* version = value->is_object() ? value->find("format_version") : nullptr;
  const auto* number = version != nullptr ? version->get_if<std::uint64_t>() : nullptr;
  if (number == nullptr) return std::unexpected(format_error("传输包缺少有效的格式版本"));
  // Version 12 is told to upgrade the source workspace and export again, while version 15 is told
  // to upgrade this program; 13 and 14 go on.
  if (*number != 13 && *number != 14) {
    return std::unexpected(
        format_error("不支持的 Vessamond 传输包格式 " + std::to_string(*number) + "；" +
                     (*number < 13 ? "请在来源工作区升级后重新导出格式 13（或 14）" : "请升级 Vessamond 后再导入")));
  }
  // Replaces any script_files a format 13 text may carry, so such a package starts with no script
  // files. format_version is left alone, and the resulting record still says 13.
  if (*number == 13) value->as_object()["script_files"] = json::Value(json::Value::Object{});
  // The value is moved from here on, so version and number, which point into it, must not be read
  // after this line.
  auto package = read_package_value(std::move(*value));
  if (!package) return std::unexpected(format_error(package.error().text()));
  return std::move(*package);
}

// Looks only at the three lists named below and skips one that is absent. It works on the raw
// value, so it can run before the record is read.
TransferResult<void> check_package_script_references(const json::Value& package_value) {
  for (std::string_view list : {"cases", "scenarios", "custom_operations"}) {
    const json::Value* member = package_value.find(list);
    if (member == nullptr) continue;
    if (auto checked = check_script_references(*member); !checked) {
      return std::unexpected(TransferError::scripts(store::format_script_asset_error(checked.error())));
    }
  }
  return {};
}

// Does not look at the format version, so the caller must have checked it. A value that does not
// fit the record is reported as a script error, unlike the format error parse_transfer_package
// gives for the same failure.
TransferResult<VessamondTransferPackage> read_upgraded_package(json::Value&& package_value) {
  auto upgraded = read_package_value(std::move(package_value));
  if (!upgraded) return std::unexpected(TransferError::scripts(upgraded.error().text()));
  return std::move(*upgraded);
}

}  // namespace vessamond::transfer
