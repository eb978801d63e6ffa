#pragma once

// The cleanup steps of a case, run in order once its walk has ended. A failing step adds a
// line to the record's cleanup_errors and the next step still runs; a step already recorded
// (an attempt record under "cleanup::" + id) only gives back its outputs. When any line is in
// cleanup_errors at the end, the verdict becomes "ERROR" "检查完成，但清理失败" keeping the
// earlier one in its details. A manual-task step hands its task over and ends the call with
// WaitingManual, or, when the run is cancelled, is recorded as not done.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vessamond/engine/contracts.hpp"
#include "vessamond/model/case_definition.hpp"

namespace vessamond::engine {

// `record` and `values` are changed in place; every reference must outlive the task.
boost::asio::awaitable<EngineResult<void>> run_cleanup_steps(std::optional<std::string> device_serial,
                                                             const EngineContext& context, std::string execution_id,
                                                             std::string case_instance_id,
                                                             const model::CaseDefinition& definition,
                                                             model::CaseExecutionRecord& record, ValueContext& values);

// The step ids the cleanup steps run under: "cleanup::" + id.
std::string cleanup_step_id(const model::CleanupStep& step);

// The outputs of every attempt record of `record` under its node id, a later record of a step
// replacing an earlier one.
void restore_operation_outputs(const model::CaseExecutionRecord& record, ValueContext& values);

// The last attempt record of `node_id`, searching from the end.
const model::OperationExecutionRecord* last_operation_record(const model::CaseExecutionRecord& record,
                                                             std::string_view node_id);

}  // namespace vessamond::engine
