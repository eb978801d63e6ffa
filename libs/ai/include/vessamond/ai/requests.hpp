#pragma once

// What a generation sends: the request URL of the service kind, the strict request (a JSON
// Schema response format for the generic kind, one strict function for the DeepSeek kind),
// the JSON-mode request and its repair form. Bodies are JSON values whose objects keep their
// members in byte order; they are written compact.

#include <optional>
#include <string>
#include <string_view>

#include "vessamond/ai/error.hpp"
#include "vessamond/ai/settings.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::ai {

inline constexpr std::uint64_t kOutputTokenLimit = 8192;
inline constexpr std::size_t kPreviousErrorLimit = 2000;

// The base URL without its trailing slashes, with "/chat/completions" (generic) or
// "/beta/chat/completions" (DeepSeek), as a parsed absolute URL.
AiResult<std::string> chat_completions_url(const StoredAiSettings& settings);

std::string build_system_prompt(const json::Value& catalog);

// The strict body for the settings' kind: `schema` is the strict compact-case schema (for the
// DeepSeek kind already reshaped into the function's parameters).
json::Value build_strict_request_body(const StoredAiSettings& settings, std::string_view prompt,
                                      const json::Value& catalog, const json::Value& schema);
// The JSON-mode body (generic kind): the schema goes into the system text; with a previous
// error, the user text asks for a replacement.
json::Value build_json_mode_request_body(const StoredAiSettings& settings, std::string_view prompt,
                                         const json::Value& catalog, const json::Value& schema,
                                         const std::optional<std::string>& previous_error);

// The reshaping of the strict schema for the DeepSeek function dialect, in place.
void adapt_schema_for_strict_tool(json::Value& value);

}  // namespace vessamond::ai
