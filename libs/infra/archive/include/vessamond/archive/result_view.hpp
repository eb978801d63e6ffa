#pragma once

// The public form of an execution: what commands answer, the store keeps as the public record
// and result.json holds. Secret inputs are hidden, raw operation data dropped, and known
// secret texts removed from summaries and conclusions. The operator's answer to a manual task
// (its value and outputs) stays, with secret texts removed.

#include <string>

#include "vessamond/model/execution.hpp"

namespace vessamond::archive {

// A copy of `execution` in its public form; a public form maps to itself. Never fails.
model::ExecutionSnapshot build_execution_result_view(const model::ExecutionSnapshot& execution);

// The runtime form as the run views may see it: raw values, outputs and logs stay, but the
// values of secret inputs, and of operation inputs bound to them, are hidden, and their texts
// are redacted in every text and string value that remains. Never fails.
model::ExecutionSnapshot build_execution_runtime_view(const model::ExecutionSnapshot& execution);

// One case record of `execution` treated the same way (the changed case of a progress delta).
model::CaseExecutionRecord build_runtime_case_view(const model::ExecutionSnapshot& execution,
                                                   const model::CaseExecutionRecord& record);

// Whether the runtime form of every record of `execution` is the record itself: no secret
// scenario input and no case with a secret input, so no value is hidden and no text redacted.
bool runtime_view_hides_nothing(const model::ExecutionSnapshot& execution);

// The text of the "execution-progress" delta of `execution` with `changed_case` (none: null),
// the case and the pending task in their runtime form. When nothing is hidden it is written
// straight from the records, without copying them.
std::string serialize_runtime_progress_delta(const model::ExecutionSnapshot& execution,
                                             const model::CaseExecutionRecord* changed_case);

}  // namespace vessamond::archive
