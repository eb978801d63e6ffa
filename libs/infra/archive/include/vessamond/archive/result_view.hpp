#pragma once

// The public form of an execution: what commands answer, the store keeps as the public record
// and result.json holds. Secret inputs are hidden, raw operation data dropped, and known
// secret texts removed from summaries and conclusions. The operator's answer to a manual task
// (its value and outputs) stays, with secret texts removed.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/model/execution.hpp"

namespace vessamond::archive {

// The public form of an execution a piece at a time, as build_execution_result_view builds it
// whole: for writes that store only the pieces that changed. Refers to the execution, which
// must outlive it and not change meanwhile. A case record is named by its index in the
// execution's cases (std::out_of_range past the end). Finding the secrets walks every operation
// of the records that can have a secret input (all of them when a scenario input is secret).
class PublicExecutionView {
 public:
  explicit PublicExecutionView(const model::ExecutionSnapshot& execution);
  ~PublicExecutionView();
  PublicExecutionView(const PublicExecutionView&) = delete;
  PublicExecutionView& operator=(const PublicExecutionView&) = delete;

  // The index of the first case record of `instance_id`, or none.
  std::optional<std::size_t> find_case(std::string_view instance_id) const;
  // The public state, its evidence left empty (evidence has no public form of its own).
  model::ExecutionStateRecord state() const;
  // The public form of case record `index`, its operations and path left empty (the path has
  // no public form of its own).
  model::CaseExecutionRecord case_fields(std::size_t index) const;
  // The public form of operation `op_index` of case record `index`.
  model::OperationExecutionRecord operation(std::size_t index, std::size_t op_index) const;
  // How many secret texts the records before record `index` hold, with the secret scenario
  // inputs: while it stays the same, the public form of that record's operations stays the same.
  std::size_t secrets_before(std::size_t index) const;

 private:
  struct Secrets;
  void hide_state(model::RuntimeValueMap& scenario_inputs, std::optional<model::ConclusionRecord>& conclusion) const;

  const model::ExecutionSnapshot& execution_;
  std::unique_ptr<Secrets> secrets_;
};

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

// The compact JSON texts of case records' operations kept from one delta to the next: during
// a run a record's operations only grow at its end, so each is written once. A record whose
// kept texts no longer end as its operations do has them written again.
class OperationTexts {
 public:
  // to_json(record), its operations from the kept texts.
  std::string record_json(const model::CaseExecutionRecord& record);
  // The same text into `out`, as one value.
  void write_record(json::CompactSink& out, const model::CaseExecutionRecord& record);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> by_case_;
};

// The text of the "execution-progress" delta of `execution` with `changed_case` (none: null),
// the case and the pending task in their runtime form. When nothing is hidden it is written
// straight from the records, without copying them.
std::string serialize_runtime_progress_delta(const model::ExecutionSnapshot& execution,
                                             const model::CaseExecutionRecord* changed_case,
                                             OperationTexts* texts = nullptr);

}  // namespace vessamond::archive
