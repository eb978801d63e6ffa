#pragma once

// A decoded compact case becomes a validated CaseDefinition with the list of its steps on
// high-risk capabilities; a definition sent back for saving is checked against what this
// conversion can produce.

#include <string>
#include <string_view>
#include <vector>

#include "vessamond/ai/capabilities.hpp"
#include "vessamond/ai/compact_case.hpp"
#include "vessamond/ai/error.hpp"
#include "vessamond/model/case_definition.hpp"

namespace vessamond::ai {

struct ConvertedCase {
  model::CaseDefinition definition;
  std::vector<std::string> high_risk_nodes;  // node ids, then "cleanup::" + cleanup step ids
  CompactCaseSpec spec;
};

AiResult<model::RuntimeValueRefMap> convert_capability_inputs(std::string_view step_id, const CompactInputs& in,
                                                              const model::OperationDescriptor& capability);

struct CaseAndHighRisk {
  model::CaseDefinition definition;
  std::vector<std::string> high_risk_nodes;
};
AiResult<CaseAndHighRisk> compact_case_to_graph(const CompactCaseSpec& spec, const CapabilityList& capabilities);

// Decoding then conversion.
AiResult<ConvertedCase> convert_compact_case_text(std::string_view text, const CapabilityList& capabilities);
// The one JSON code block (or the bare object) of a JSON-mode answer, converted.
AiResult<ConvertedCase> extract_json_code_block(std::string_view content, const CapabilityList& capabilities);

// InvalidSpec with the first rule the definition breaks.
AiResult<void> check_generated_case(const model::CaseDefinition& definition, const CapabilityList& capabilities);

}  // namespace vessamond::ai
