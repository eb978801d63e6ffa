/*
 * Turns the HTTP status and body of a completion reply into case text with model and usage, or
 * into an AiError. The json_descriptor functions tie JSON member names to the structs, and
 * read_completion_response uses them to decode a body. parse_completion_response takes a non-2xx
 * reply through status_label and extract_ai_error_message, and a 2xx reply through the decoder and
 * a row of checks. The remaining functions work on a reply's text or token counts by themselves,
 * and no state is kept between calls.
 */
#include "vessamond/ai/completion.hpp"

#include <fmt/format.h>

#include "text_rules.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::ai {

// Absent counts stay empty instead of becoming 0, and sum_completion_usage relies on that
// difference.
constexpr auto json_descriptor(json::tag<CompletionUsage>) {
  return json::record<CompletionUsage>("CompletionUsage",
                                       json::optional("prompt_tokens", &CompletionUsage::prompt_tokens),
                                       json::optional("completion_tokens", &CompletionUsage::completion_tokens),
                                       json::optional("total_tokens", &CompletionUsage::total_tokens));
}
constexpr auto json_descriptor(json::tag<CompletionFunctionCall>) {
  return json::record<CompletionFunctionCall>("CompletionFunctionCall",
                                              json::required("name", &CompletionFunctionCall::name),
                                              json::required("arguments", &CompletionFunctionCall::arguments));
}
constexpr auto json_descriptor(json::tag<CompletionToolCall>) {
  return json::record<CompletionToolCall>("CompletionToolCall",
                                          json::required("function", &CompletionToolCall::function));
}
constexpr auto json_descriptor(json::tag<CompletionMessage>) {
  return json::record<CompletionMessage>("CompletionMessage", json::optional("content", &CompletionMessage::content),
                                         json::optional("refusal", &CompletionMessage::refusal),
                                         json::optional("tool_calls", &CompletionMessage::tool_calls));
}
constexpr auto json_descriptor(json::tag<CompletionChoice>) {
  return json::record<CompletionChoice>("CompletionChoice", json::required("message", &CompletionChoice::message),
                                        json::optional("finish_reason", &CompletionChoice::finish_reason));
}
constexpr auto json_descriptor(json::tag<CompletionResponse>) {
  return json::record<CompletionResponse>("CompletionResponse", json::optional("model", &CompletionResponse::model),
                                          json::required("choices", &CompletionResponse::choices),
                                          json::optional("usage", &CompletionResponse::usage));
}

VESSAMOND_JSON_DEFINE(CompletionUsage);
VESSAMOND_JSON_DEFINE(CompletionFunctionCall);
VESSAMOND_JSON_DEFINE(CompletionToolCall);
VESSAMOND_JSON_DEFINE(CompletionMessage);
VESSAMOND_JSON_DEFINE(CompletionChoice);
VESSAMOND_JSON_DEFINE(CompletionResponse);

// The body is parsed twice: the first tree is thrown away once it has shown that the text parses,
// and the typed result comes from the second pass.
json::Result<CompletionResponse> read_completion_response(std::string_view body) {
  // The record reader steps over unknown members without counting their depth; the body as a
  // whole keeps to the nesting limit all the same.
  if (auto tree = json::parse(body); !tree) return std::unexpected(std::move(tree).error());
  return json::from_json_text<CompletionResponse>(body);
}

// The outer expected carries a failed read, reduced to its message text, while an empty inner
// optional is a successful read without usage.
std::expected<std::optional<CompletionUsage>, std::string> deserialize_optional_completion_usage(const json::Value& v) {
  auto r = json::from_ipc_value<std::optional<CompletionUsage>>(v);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

namespace {

// Exact codes are tested before the 5xx range, and whatever is left, such as 404, gets the general
// label.
std::string_view status_label(std::uint16_t status) {
  if (status == 400) return "服务拒绝了严格结构化输出请求；请检查服务类型、Base URL、模型及严格输出能力";
  if (status == 401 || status == 403) return "鉴权失败，请检查 API Key";
  if (status == 429) return "请求过于频繁或额度不足";
  if (status >= 500 && status <= 599) return "AI 服务暂时不可用";
  return "AI 服务返回错误";
}

// A JSON Pointer of plain member names.
const json::Value* at_pointer(const json::Value& root, std::initializer_list<std::string_view> path) {
  // The result points into root, so it is valid only as long as the caller keeps that tree alive.
  const json::Value* v = &root;
  for (auto key : path) {
    v = v->find(key);
    if (!v) return nullptr;
  }
  return v;
}

}  // namespace

// Tries error.message, then message, then detail. A missing or non-string value moves on to the
// next place, so {"message":5,"detail":"quota"} gives "quota". An empty string ends the search, so
// {"message":"","detail":"quota"} gives nothing.
std::optional<std::string> extract_ai_error_message(std::string_view body) {
  auto root = json::parse(body);
  if (!root) return std::nullopt;
  const std::initializer_list<std::string_view> pointers[] = {{"error", "message"}, {"message"}, {"detail"}};
  for (const auto& p : pointers) {
    const json::Value* v = at_pointer(*root, p);
    if (!v || !v->is_string()) continue;
    if (v->as_string().empty()) return std::nullopt;
    return v->as_string();
  }
  return std::nullopt;
}

// Both response_format and one of the refusal words must occur in the extracted message;
// "Response_Format is Unsupported" with status 400 gives true, while "unsupported model" gives
// false.
bool is_strict_output_unsupported(std::uint16_t status, std::string_view body) {
  if (status != 400) return false;
  auto message = extract_ai_error_message(body);
  if (!message) return false;
  const std::string lower = ascii_lowercase(*message);
  if (lower.find("response_format") == std::string::npos) return false;
  for (std::string_view word : {"unavailable", "unsupported", "not support", "不支持", "不可用"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The order of checks decides which error the user sees: status, readable body, a choice present,
// refusal, length, then the content for the chosen mode. Only the first choice is used.
AiResult<CompletionResult> parse_completion_response(bool tool_call_mode, std::uint16_t status, std::string_view body) {
  if (status < 200 || status > 299) {
    std::string text = fmt::format("{}（HTTP {}）", status_label(status), status);
    // The service's own message is optional and is cut by first_scalars with a limit of 300. A 429
    // with the message "slow down" ends in "（HTTP 429）：slow down".
    if (auto message = extract_ai_error_message(body)) text += "：" + std::string(first_scalars(*message, 300));
    return std::unexpected(AiError::provider(std::move(text)));
  }
  auto response = read_completion_response(body);
  if (!response) return std::unexpected(AiError::invalid_response("响应不是有效 JSON"));
  // Must come before front(), which is undefined on an empty vector.
  if (response->choices.empty()) return std::unexpected(AiError::invalid_response("响应中没有生成结果"));
  auto& choice = response->choices.front();
  // An empty refusal string counts as no refusal.
  if (choice.message.refusal && !choice.message.refusal->empty())
    return std::unexpected(AiError::invalid_response("模型拒绝生成：" + *choice.message.refusal));
  // Output stopped by the length limit is refused even when content is present, because the case
  // text may be cut off. A missing finish_reason does not equal "length" and passes.
  if (choice.finish_reason == "length")
    return std::unexpected(AiError::invalid_response("生成结果达到输出上限，未产生完整 Case"));
  CompletionResult result;
  if (tool_call_mode) {
    const auto& calls = choice.message.tool_calls;
    // The tests run left to right, so element 0 is read only when there is exactly one call. Two
    // calls are an error; the first is not picked.
    if (!calls || calls->size() != 1 || (*calls)[0].function.name != kStrictFunctionName)
      return std::unexpected(AiError::invalid_response("DeepSeek 未返回唯一的严格 Case 函数调用"));
    result.case_text = (*calls)[0].function.arguments;
  } else {
    if (!choice.message.content) return std::unexpected(AiError::invalid_response("响应中没有结构化内容"));
    result.case_text = std::move(*choice.message.content);
  }
  result.model = std::move(response->model);
  result.usage = std::move(response->usage);
  return result;
}

// Text without a fence is returned trimmed and otherwise unchecked; fenced text must be exactly
// one block. For "```json\n{}\n```" the opening is "```json", the rest is "{}\n```" and the result
// is "{}".
AiResult<std::string> json_code_block_candidate(std::string_view content) {
  std::string_view text = trim_white_space(content);
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("```")) return std::string(text);
  auto lf = text.find('\n');
  if (lf == std::string_view::npos)
    return std::unexpected(AiError::invalid_response("聊天兼容模式返回了不完整的 JSON 代码块"));
  std::string_view opening = text.substr(0, lf);
  // Seven characters are three backticks plus "json" in either case, so "```JSON" passes and
  // "```json5" does not.
  if (opening != "```" && !(opening.size() == 7 && equals_ignore_ascii_case(opening.substr(3), "json")))
    return std::unexpected(AiError::invalid_response("聊天兼容模式只接受 JSON 代码块"));
  std::string_view rest = text.substr(lf + 1);
  if (rest.size() < 3 || !rest.ends_with("```"))
    return std::unexpected(AiError::invalid_response("聊天兼容模式返回了未闭合的 JSON 代码块"));
  std::string_view block = trim_white_space(rest.substr(0, rest.size() - 3));
  // Any fence still inside the block is refused, even one that sits in a JSON string.
  if (block.find("```") != std::string_view::npos)
    return std::unexpected(AiError::invalid_response("聊天兼容模式只能返回一个 JSON 对象"));
  return std::string(block);
}

// A count known on one side only is kept as it is: 10 and 5 give 15, 7 and nothing give 7, and
// nothing twice stays empty.
std::optional<CompletionUsage> sum_completion_usage(const std::optional<CompletionUsage>& a,
                                                    const std::optional<CompletionUsage>& b) {
  if (!a && !b) return std::nullopt;
  auto add = [](const std::optional<std::uint64_t>& x,
                const std::optional<std::uint64_t>& y) -> std::optional<std::uint64_t> {
    // Comparing against UINT64_MAX - y avoids the wrap that x + y could cause; a sum too large
    // stops at UINT64_MAX.
    if (x && y) return *x > UINT64_MAX - *y ? UINT64_MAX : *x + *y;
    return x ? x : y;
  };
  CompletionUsage none;
  const CompletionUsage& l = a ? *a : none;
  const CompletionUsage& r = b ? *b : none;
  return CompletionUsage{add(l.prompt_tokens, r.prompt_tokens), add(l.completion_tokens, r.completion_tokens),
                         add(l.total_tokens, r.total_tokens)};
}

}  // namespace vessamond::ai
