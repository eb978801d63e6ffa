/*
 * Builds operation registries in two shapes: the built-in operations alone, or those together with
 * the published versions of custom operations. load_operation_registry reads the assets from the
 * store and passes them to build_workspace_operation_registry, which gathers refused versions in a
 * list that rejected_operation_refusal can search afterwards. The two remaining functions ask
 * whether a case needs a risk confirmation and replace the text of a constant input inside a JSON
 * value.
 */
#include "vessamond/desktop/operations/catalogue.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "vessamond/ops/custom.hpp"
#include "vessamond/store/assets.hpp"

namespace vessamond::desktop {

ops::OperationRegistry builtin_operation_registry(std::optional<adb::AdbClient> adb,
                                                  std::optional<archive::ExecutionArchive> archive,
                                                  boost::asio::any_io_executor blocking) {
  auto registry =
      ops::build_operation_registry(std::move(adb), std::move(archive), std::nullopt, {}, std::move(blocking));
  // No custom versions are passed in, so a failure counts as a programming error: it ends the
  // process instead of reaching the caller as a result.
  if (!registry) {
    std::fputs("the built-in operations register without a custom one\n", stderr);
    std::abort();
  }
  return std::move(*registry);
}

CommandResult<ops::OperationRegistry> build_workspace_operation_registry(
    const std::vector<model::CustomOperationAsset>& assets, std::optional<store::ScriptStore> scripts,
    boost::asio::any_io_executor blocking, RejectedOperations& rejected, std::optional<adb::AdbClient> adb,
    std::optional<archive::ExecutionArchive> archive) {
  std::vector<model::PublishedCustomOperationSnapshot> versions;
  // Drafts are left out: two assets with three and zero published versions give three entries.
  for (const model::CustomOperationAsset& asset : assets) {
    versions.insert(versions.end(), asset.versions.begin(), asset.versions.end());
  }
  // Versions that are refused one by one land in `rejected`; an error returned here costs the
  // whole registry.
  auto registry = ops::build_operation_registry(std::move(adb), std::move(archive), std::move(scripts), versions,
                                                std::move(blocking), &rejected);
  if (!registry) return std::unexpected(command_error_from_operation(registry.error()));
  return std::move(*registry);
}

std::optional<CommandError> rejected_operation_refusal(const RejectedOperations& rejected,
                                                       const model::OperationSpec& spec) {
  // Identifier and version must both match. An empty result says that the spec was not refused,
  // not that it is registered.
  for (const ops::RejectedCustomOperation& entry : rejected) {
    if (entry.operation_id == spec.operation_id && entry.version == spec.version) {
      return command_error_from_operation(entry.error);
    }
  }
  return std::nullopt;
}

CommandResult<ops::OperationRegistry> load_operation_registry(const AppState& state, std::optional<adb::AdbClient> adb,
                                                              std::optional<archive::ExecutionArchive> archive) {
  store::SkippedRows unreadable;
  auto assets = store::list_custom_operations(state.store, &unreadable);
  if (!assets) return std::unexpected(command_error_from_store(assets.error()));
  // The list ends with this call. A caller that has to explain a refused version calls
  // build_workspace_operation_registry itself and keeps the list.
  RejectedOperations rejected;
  return build_workspace_operation_registry(*assets, store::ScriptStore{state.scripts.root}, state.runtime.blocking,
                                            rejected, std::move(adb), std::move(archive));
}

CommandResult<bool> case_requires_risk_confirmation(const model::CaseDefinition& definition) {
  auto risky = ops::case_requires_risk_confirmation(definition);
  if (!risky) return std::unexpected(command_error_with_message("operation", risky.error().message(), false));
  return *risky;
}

// Expects the shape {"value": {"value": "old"}} and replaces "old"; an object without both levels
// is left as it is.
void set_constant_input_text(json::Value& object, std::string text) {
  json::Value* value = object.is_object() ? object.find("value") : nullptr;
  json::Value* inner = value != nullptr && value->is_object() ? value->find("value") : nullptr;
  if (inner != nullptr) *inner = json::Value(std::move(text));
}

}  // namespace vessamond::desktop
