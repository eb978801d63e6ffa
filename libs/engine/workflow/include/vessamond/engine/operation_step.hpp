#pragma once

// One operation step: its attempts under the step's time limit and retry policy, each
// recorded. Failures of the operation are failed attempts ("node_timeout", "runtime_error");
// only a missing operation, a refused call, a failing hook or a failing until-condition end
// the step with an EngineError, and then none of its attempt records reach the caller.
//
// A time limit races the operation against the run's clock: the operation starts first, and
// when the limit wins the operation is cancelled where it stands (its child processes end
// through its own cancellation) and the attempt records a time-out.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vessamond/engine/contracts.hpp"
#include "vessamond/model/case_graph.hpp"

namespace vessamond::engine {

// `context`, `step` and `values` must stay valid until the returned task has finished.
boost::asio::awaitable<EngineResult<OperationStepOutcome>> run_operation_node(
    std::optional<std::string> device_serial, const EngineContext& context, std::string execution_id,
    std::string case_instance_id, std::string step_id, const model::OperationSpec& step, const ValueContext& values);

}  // namespace vessamond::engine
