#pragma once

// Decoding of the compact case text that the service answers with: form only (JSON, keys,
// kinds, alternatives); counts, ranges and references are the conversion's business.

#include <string_view>

#include "vessamond/ai/compact_case.hpp"
#include "vessamond/ai/error.hpp"

namespace vessamond::ai {

// InvalidResponse with the place that breaks the protocol. Each node is first read as the
// record its discriminating key chooses, so a faulty node is named by its index.
AiResult<CompactCaseSpec> parse_compact_case_json(std::string_view text);

}  // namespace vessamond::ai
