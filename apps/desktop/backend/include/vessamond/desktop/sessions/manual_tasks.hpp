#pragma once

// Manual tasks of a waiting execution: the answer, moving between manual steps, and the
// evidence files (uploaded, or a device screenshot) that an answer cites.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/manual_task.hpp"
#include "vessamond/model/value_schema.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

// Uploads and screenshots are held to the same bound as a device pull.
inline constexpr std::uint64_t kManualEvidenceLimit = 67108864;

struct ManualEvidenceResult {
  model::EvidenceArtifact artifact;
  model::ExecutionSnapshot execution;
};
VESSAMOND_JSON_DECLARE(ManualEvidenceResult);

CommandResult<void> check_manual_value(const model::ValueSchema& schema, const model::RuntimeValue& value);

// Stores the execution with its session under the sequence guard; false when the stored
// sequence moved (nothing written). `own_plan`: the graphs changed and are stored for this
// execution alone.
CommandResult<bool> save_execution_state_checked(const store::WorkspaceStore& store,
                                                 const model::ExecutionSnapshot& execution,
                                                 std::uint64_t expected_sequence, bool own_plan = false);

bool is_manual_only_case(const std::vector<model::CaseNode>& nodes);

// Moves the pending manual step behind the manual steps that follow it in its case, or the
// whole manual case behind the manual cases that follow it; false (unchanged) when neither.
bool defer_manual_task_step(model::ExecutionSnapshot& execution);

// (case instance id, node id) of the manual step answered before the pending one.
std::optional<std::pair<std::string, std::string>> go_to_previous_manual_task_step(
    const model::ExecutionSnapshot& execution);

CommandResult<model::PendingManualTask> rebuild_previous_manual_task(const model::OperationExecutionRecord& record);

// The extension an evidence file is stored under: after the last "." of the name's final
// component; "bin" when there is none, or when it is no plain text for a file name.
std::string evidence_extension(std::string_view file_name);

boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> submit_manual_task(
    Uuid execution_id, std::uint64_t expected_sequence, model::ManualTaskSubmission submission, AppState& state);
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> defer_manual_task(Uuid execution_id,
                                                                                  std::uint64_t expected_sequence,
                                                                                  Uuid task_id, AppState& state);
boost::asio::awaitable<CommandResult<model::ExecutionSnapshot>> go_to_previous_manual_task(
    Uuid execution_id, std::uint64_t expected_sequence, Uuid task_id, AppState& state);

boost::asio::awaitable<CommandResult<ManualEvidenceResult>> add_evidence_file(
    AppState& state, Uuid execution_id, std::uint64_t expected_sequence, Uuid task_id, model::EvidenceKind kind,
    std::string label, std::string file_name, std::string media_type, std::string bytes);
boost::asio::awaitable<CommandResult<ManualEvidenceResult>> add_manual_evidence(
    Uuid execution_id, std::uint64_t expected_sequence, Uuid task_id, model::EvidenceKind kind, std::string label,
    std::string file_name, std::string media_type, std::vector<std::uint8_t> bytes, AppState& state);
boost::asio::awaitable<CommandResult<ManualEvidenceResult>> capture_manual_screenshot(Uuid execution_id,
                                                                                      std::uint64_t expected_sequence,
                                                                                      Uuid task_id, AppState& state);

}  // namespace vessamond::desktop
