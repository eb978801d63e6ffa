#include "vessamond/desktop/operations/catalogue.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "vessamond/ops/custom.hpp"
#include "vessamond/store/assets.hpp"

namespace vessamond::desktop {

namespace {

// Every step's operation id, graph nodes first; the first unknown one is the error.
CommandResult<bool> steps_need_confirmation(const ops::OperationRegistry& builtins, const model::CaseDefinition& c) {
  bool high_risk = false;
  auto check = [&](const std::string& id, std::string_view unknown) -> CommandResult<void> {
    if (id.starts_with(ops::kCustomOperationIdPrefix)) {
      high_risk = true;
      return {};
    }
    auto descriptor = ops::find_latest_operation(builtins, id);
    if (!descriptor) return std::unexpected(command_error_with_message("operation", fmt::format("{}{}", unknown, id), false));
    high_risk = high_risk || descriptor->risk == model::OperationRisk::High;
    return {};
  };
  for (const model::CaseNode& node : c.graph.nodes) {
    if (const auto* operation = node.kind.get_if<model::CaseNodeKind::Operation>()) {
      if (auto ok = check(operation->operation.operation_id, "未注册的检查能力："); !ok) return std::unexpected(ok.error());
    }
  }
  for (const model::CleanupStep& step : c.cleanup) {
    if (auto ok = check(step.operation.operation_id, "未注册的清理能力："); !ok) return std::unexpected(ok.error());
  }
  return high_risk;
}

}  // namespace

ops::OperationRegistry builtin_operation_registry(std::optional<adb::AdbClient> adb,
                                                  std::optional<archive::ExecutionArchive> archive,
                                                  boost::asio::any_io_executor blocking) {
  auto registry = ops::build_operation_registry(std::move(adb), std::move(archive), std::nullopt, {}, std::move(blocking));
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
  for (const model::CustomOperationAsset& asset : assets) {
    versions.insert(versions.end(), asset.versions.begin(), asset.versions.end());
  }
  auto registry = ops::build_operation_registry(std::move(adb), std::move(archive), std::move(scripts), versions,
                                                std::move(blocking), &rejected);
  if (!registry) return std::unexpected(command_error_from_operation(registry.error()));
  return std::move(*registry);
}

std::optional<CommandError> rejected_operation_refusal(const RejectedOperations& rejected,
                                                       const model::OperationSpec& spec) {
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
  RejectedOperations rejected;
  return build_workspace_operation_registry(*assets, store::ScriptStore{state.scripts.root}, state.runtime.blocking,
                                            rejected, std::move(adb), std::move(archive));
}

CommandResult<bool> case_requires_risk_confirmation(const model::CaseDefinition& definition) {
  const ops::OperationRegistry builtins = builtin_operation_registry(std::nullopt, std::nullopt);
  return steps_need_confirmation(builtins, definition);
}

void set_constant_input_text(json::Value& object, std::string text) {
  json::Value* value = object.is_object() ? object.find("value") : nullptr;
  json::Value* inner = value != nullptr && value->is_object() ? value->find("value") : nullptr;
  if (inner != nullptr) *inner = json::Value(std::move(text));
}

}  // namespace vessamond::desktop
