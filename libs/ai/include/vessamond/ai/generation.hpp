#pragma once

// One generation, from the trimmed prompt to the preview: settings and key, the strict
// request, the generic kind's fallback to JSON mode when strict output is refused, the one
// repair of a JSON-mode answer that does not convert, and the measuring of the result. The
// caller builds the capability list, registers the request id and removes it afterwards.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vessamond/ai/capabilities.hpp"
#include "vessamond/ai/completion.hpp"
#include "vessamond/ai/error.hpp"
#include "vessamond/ai/settings.hpp"
#include "vessamond/model/case_definition.hpp"

namespace vessamond::ai {

inline constexpr std::size_t kMaxPromptChars = 8000;

struct GeneratedCasePreview {
  model::CaseDefinition definition;
  std::string model;
  std::optional<CompletionUsage> usage;
  std::uint64_t compact_bytes = 0;
  std::uint64_t expanded_bytes = 0;
  std::vector<std::string> high_risk_nodes;
  bool used_chat_fallback = false;
};

VESSAMOND_JSON_DECLARE(GeneratedCasePreview);

// Settings and the key are read on `blocking` (the Secret Service may wait for an unlock);
// the requests run on the caller's executor.
boost::asio::awaitable<AiResult<GeneratedCasePreview>> generate_case(const AiState& state,
                                                                     const CapabilityList& capabilities,
                                                                     std::string prompt,
                                                                     const std::atomic<bool>& cancel,
                                                                     boost::asio::any_io_executor blocking);

}  // namespace vessamond::ai
