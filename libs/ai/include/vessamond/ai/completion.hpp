#pragma once

// The chat-completions answer: its records as read from the body, and their interpretation
// (status labels, refusals, the case text of content or tool-call mode, the refusal of strict
// output, the one JSON code block of a JSON-mode answer, the sum of token usages).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/ai/error.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::ai {

struct CompletionUsage {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::uint64_t> total_tokens;
  bool operator==(const CompletionUsage&) const = default;
};

struct CompletionFunctionCall {
  std::string name;
  std::string arguments;
  bool operator==(const CompletionFunctionCall&) const = default;
};

struct CompletionToolCall {
  CompletionFunctionCall function;
  bool operator==(const CompletionToolCall&) const = default;
};

struct CompletionMessage {
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  std::optional<std::vector<CompletionToolCall>> tool_calls;
  bool operator==(const CompletionMessage&) const = default;
};

struct CompletionChoice {
  CompletionMessage message;
  std::optional<std::string> finish_reason;
  bool operator==(const CompletionChoice&) const = default;
};

struct CompletionResponse {
  std::optional<std::string> model;
  std::vector<CompletionChoice> choices;
  std::optional<CompletionUsage> usage;
  bool operator==(const CompletionResponse&) const = default;
};

VESSAMOND_JSON_DECLARE(CompletionUsage);
VESSAMOND_JSON_DECLARE(CompletionFunctionCall);
VESSAMOND_JSON_DECLARE(CompletionToolCall);
VESSAMOND_JSON_DECLARE(CompletionMessage);
VESSAMOND_JSON_DECLARE(CompletionChoice);
VESSAMOND_JSON_DECLARE(CompletionResponse);

inline constexpr std::string_view kStrictFunctionName = "create_vessamond_case";

// The body as one CompletionResponse (the JSON reader's depth limit applies); the error text
// stays inside: callers report their own.
json::Result<CompletionResponse> read_completion_response(std::string_view body);
// The value of a reply's "usage": null gives none.
std::expected<std::optional<CompletionUsage>, std::string> deserialize_optional_completion_usage(const json::Value& v);

struct CompletionResult {
  std::string case_text;
  std::optional<std::string> model;
  std::optional<CompletionUsage> usage;
};

AiResult<CompletionResult> parse_completion_response(bool tool_call_mode, std::uint16_t status, std::string_view body);
std::optional<std::string> extract_ai_error_message(std::string_view body);
bool is_strict_output_unsupported(std::uint16_t status, std::string_view body);
// The candidate text of a JSON-mode answer: the one fenced JSON block, or the whole trimmed
// text; the conversion comes after.
AiResult<std::string> json_code_block_candidate(std::string_view content);
std::optional<CompletionUsage> sum_completion_usage(const std::optional<CompletionUsage>& a,
                                                    const std::optional<CompletionUsage>& b);

}  // namespace vessamond::ai
