#pragma once

// One case instance: the walk of its graph from the start step to an ending, and the call of
// a case from a scenario (validation, inputs, variables, total time limit).
//
// The walk publishes progress before every step and reads the cancel flag there; operation
// steps run through run_operation_node, forks of recognised parallel groups run their branch
// steps at most three at a time, and every ending but a manual-task step and an error runs the
// case's cleanup steps. A walk given an earlier record replays the graph from its start,
// passing over operation steps that have attempt records and waits it entered before; a
// record that already has its verdict only finishes its cleanup.
//
// A walk that ends with a conclusion, an operation failure, a parallel failure or an already
// concluded record publishes that record once more at its end, so that the stored execution
// holds the verdict before anything else can stop the run.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vessamond/engine/contracts.hpp"
#include "vessamond/model/case_definition.hpp"

namespace vessamond::engine {

struct CaseRunResult {
  model::CaseExecutionRecord record;
  ValueContext values;
};

// `context` and `definition` must outlive the task.
boost::asio::awaitable<EngineResult<CaseRunResult>> run_case_graph(
    std::optional<std::string> device_serial, std::optional<model::CaseExecutionRecord> earlier,
    const EngineContext& context, std::string execution_id, std::string case_instance_id,
    const model::CaseDefinition& definition, ValueContext values);

// Validates the case (Invalid with the first issue's message), replaces case_inputs by
// `case_inputs`, lays the case's variables over the run's and walks the graph; with a total
// time limit the walk is dropped where it stands when the limit passes first (CaseTimeout).
boost::asio::awaitable<EngineResult<CaseRunResult>> run_case_instance(
    std::optional<std::string> device_serial, std::optional<model::CaseExecutionRecord> earlier,
    const EngineContext& context, std::string execution_id, std::string case_instance_id,
    const model::CaseDefinition& definition, ValueContext values, model::RuntimeValueMap case_inputs);

// Whether a concluded record still has cleanup to do: the last cleanup step that left a trace
// is a manual task the operator has answered, and steps after it (or the verdict rewrite of
// earlier cleanup failures) are still to come.
bool cleanup_resume_pending(const model::CaseDefinition& definition, const model::CaseExecutionRecord& record);

}  // namespace vessamond::engine
