#pragma once

// The operation registry outside a run: the built-ins alone, the workspace's full registry,
// the catalogue (one descriptor per id, the highest version), and the high-risk check of a case.

#include <optional>
#include <string>
#include <vector>

#include "vessamond/adb/client.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/operation_descriptor.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/ops/registry.hpp"
#include "vessamond/store/script_store.hpp"

namespace vessamond::desktop {

// The built-ins, no script store. Host file work runs on `blocking`; a registry that
// is only asked for descriptors may leave it empty.
ops::OperationRegistry builtin_operation_registry(std::optional<adb::AdbClient> adb,
                                                  std::optional<archive::ExecutionArchive> archive,
                                                  boost::asio::any_io_executor blocking = {});

// Published versions that a registry of the workspace was built without.
using RejectedOperations = std::vector<ops::RejectedCustomOperation>;

// The built-ins and every published version of the assets, asset by asset, that still passes
// the publish rules; the others are noted in `rejected` and left out, so that one bad stored
// version refuses only what uses it. A repeated version is "operation".
CommandResult<ops::OperationRegistry> build_workspace_operation_registry(
    const std::vector<model::CustomOperationAsset>& assets, std::optional<store::ScriptStore> scripts,
    boost::asio::any_io_executor blocking, RejectedOperations& rejected,
    std::optional<adb::AdbClient> adb = std::nullopt, std::optional<archive::ExecutionArchive> archive = std::nullopt);

// The refusal of a step that names a left-out version: "operation" with the rule's message
// ("检查能力执行失败：..."); none for any other step.
std::optional<CommandError> rejected_operation_refusal(const RejectedOperations& rejected,
                                                       const model::OperationSpec& spec);

// The built-ins and every published version of every custom operation of the workspace that
// still builds, with the application's script store. Rows that cannot be read are passed
// over; other store failures are "storage", a repeated version is "operation".
CommandResult<ops::OperationRegistry> load_operation_registry(const AppState& state, std::optional<adb::AdbClient> adb,
                                                              std::optional<archive::ExecutionArchive> archive);

// True when an operation step or cleanup step names a custom operation or a built-in of high
// risk; the first unknown id fails ("未注册的检查能力：{}", then "未注册的清理能力：{}").
CommandResult<bool> case_requires_risk_confirmation(const model::CaseDefinition& definition);

// In {"value": {"value": ...}} replaces the inner "value" by the text; anything else stays.
void set_constant_input_text(json::Value& object, std::string text);

}  // namespace vessamond::desktop
