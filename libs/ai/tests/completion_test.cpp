/*
 * Checks how the HTTP status and body of a chat completion reply turn into case text with model
 * and token usage, or into an exact error message. The table test flattens each outcome to one
 * string through parse, so successes and failures share one comparison. The other tests cover the
 * steps around it: recognising a refused request for strict output, unwrapping a fenced JSON
 * answer, summing token usage, and the texts of AiError. The tests share no state and can run in
 * any order. Messages are compared whole, so a change of wording in the library has to be repeated
 * here.
 */
#include "vessamond/ai/completion.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vessamond::ai {
namespace {

// The argument is JSON, pasted in unescaped: a text needs its own quotes and inner escapes, or the
// whole body stops being valid JSON.
std::string content_body(const std::string& content_json) {
  return R"({"model":"m1","choices":[{"message":{"content":)" + content_json +
         R"(},"finish_reason":"stop"}],"usage":{"prompt_tokens":1}})";
}

// Joins text, model and usage with bars. A missing model shows as - and missing usage as null, so
// an absent value stays distinguishable from the empty text that one row returns as content.
std::string parse(bool tools, int status, const std::string& body) {
  auto r = parse_completion_response(tools, static_cast<std::uint16_t>(status), body);
  if (!r) return "error: " + r.error().message();
  return r->case_text + " | " + r->model.value_or("-") + " | " + (r->usage ? json::to_json(*r->usage) : "null");
}

TEST(CompletionInterpretation, AnswersTable) {
  struct Row {
    // Selects where the case text is read from: false takes message.content, true takes the
    // arguments of the single create_vessamond_case call and ignores content.
    bool tools;
    // An error status is reported even if the body is not JSON; the body merely adds detail. The
    // text comes from error.message, else message or detail. An empty error.message ends the
    // search without detail (429 row), while a numeric one falls through to message (400 row).
    int status;
    std::string body;
    std::string expected;
  };
  // One character more than the 300 that the 401 row expects back, so that row proves the cut and
  // not just the copy.
  const std::string long_message(301, 'x');
  // 127 levels in all are read, 128 refused, also inside a member that is skipped
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Wrong types in known members refuse the whole body: an absent model is fine, a null one is
  // not. Arrays are read by position, here model, choices, usage. nested(126) inside the outer
  // object makes 127 levels, nested(127) makes 128. A non-empty refusal wins over content, and
  // finish_reason is matched with its case, so LENGTH passes.
  const Row rows[] = {
      {false, 200, content_body(R"("{\"a\":1}")"),
       R"({"a":1} | m1 | {"prompt_tokens":1,"completion_tokens":null,"total_tokens":null})"},
      {false, 200, R"({"choices":[{"message":{"content":""}}]})", " | - | null"},
      {false, 200, R"({"choices":[]})", "error: AI 返回内容无效：响应中没有生成结果"},
      {false, 200, R"({"model":null})", "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"({"choices":null})", "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"({"model":null,"model":"x","choices":[]})", "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"({"choices":[],"usage":{"prompt_tokens":-1}})", "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"({"choices":[],"usage":{"prompt_tokens":1.5}})", "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"(["m",[[{"content":"c","refusal":null,"tool_calls":null},null]],[1,2,3]])",
       R"(c | m | {"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})"},
      {false, 200, R"(["m",[]])", "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"({"choices":[{"message":{"content":[{"type":"text"}]}}]})",
       "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"({"choices":[{"message":{"content":"c"}}]} x)", "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"({"choices":[{"message":{"content":"c","x":{"deep":[1]}},"other":1}],"id":"r"})", "c | - | null"},
      {false, 200, R"({"choices":[{"message":{"content":"c"}}],"x":)" + nested(126) + "}", "c | - | null"},
      {false, 200, R"({"choices":[{"message":{"content":"c"}}],"x":)" + nested(127) + "}",
       "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 200, R"({"choices":[{"message":{"refusal":"no","content":"c"}}]})",
       "error: AI 返回内容无效：模型拒绝生成：no"},
      {false, 200, R"({"choices":[{"message":{"refusal":"","content":"c"}}]})", "c | - | null"},
      {false, 200, R"({"choices":[{"message":{"content":"c"},"finish_reason":"length"}]})",
       "error: AI 返回内容无效：生成结果达到输出上限，未产生完整 Case"},
      {false, 200, R"({"choices":[{"message":{"content":"c"},"finish_reason":"LENGTH"}]})", "c | - | null"},
      {false, 200, R"({"choices":[{"message":{"tool_calls":[]}}]})", "error: AI 返回内容无效：响应中没有结构化内容"},
      {true, 200,
       R"({"choices":[{"message":{"content":"ignored","tool_calls":[{"function":{"name":"create_vessamond_case","arguments":"{}"}}]}}]})",
       "{} | - | null"},
      {true, 200,
       R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"create_vessamond_case","arguments":"{}"}},{"function":{"name":"create_vessamond_case","arguments":"{}"}}]}}]})",
       "error: AI 返回内容无效：DeepSeek 未返回唯一的严格 Case 函数调用"},
      {true, 200, R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"other","arguments":"{}"}}]}}]})",
       "error: AI 返回内容无效：DeepSeek 未返回唯一的严格 Case 函数调用"},
      {true, 200, R"({"choices":[{"message":{"content":"c"}}]})",
       "error: AI 返回内容无效：DeepSeek 未返回唯一的严格 Case 函数调用"},
      {true, 200,
       R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"create_vessamond_case","arguments":{}}}]}}]})",
       "error: AI 返回内容无效：响应不是有效 JSON"},
      {false, 404, "not json", "error: AI 服务调用失败：AI 服务返回错误（HTTP 404）"},
      {false, 302, "", "error: AI 服务调用失败：AI 服务返回错误（HTTP 302）"},
      {false, 503, R"({"error":{"message":"down"}})", "error: AI 服务调用失败：AI 服务暂时不可用（HTTP 503）：down"},
      {false, 401, R"({"message":")" + long_message + R"("})",
       "error: AI 服务调用失败：鉴权失败，请检查 API Key（HTTP 401）：" + long_message.substr(0, 300)},
      {false, 403, R"({"detail":" d "})", "error: AI 服务调用失败：鉴权失败，请检查 API Key（HTTP 403）： d "},
      {false, 429, R"({"error":{"message":""},"message":"m"})",
       "error: AI 服务调用失败：请求过于频繁或额度不足（HTTP 429）"},
      {false, 400, R"({"error":{"message":5},"message":"m"})",
       "error: AI 服务调用失败：服务拒绝了严格结构化输出请求；请检查服务类型、Base URL、模型及严格输出能力（HTTP "
       "400）：m"},
      {false, 199, "", "error: AI 服务调用失败：AI 服务返回错误（HTTP 199）"},
  };
  // Rows carry no name, so the body is printed to identify the one that failed.
  for (const auto& r : rows) EXPECT_EQ(parse(r.tools, r.status, r.body), r.expected) << r.body;
}

TEST(CompletionInterpretation, StrictOutputRefusal) {
  // Matching ignores case: both the format name and the refusing word are found here in mixed or
  // upper case.
  EXPECT_TRUE(is_strict_output_unsupported(400, R"({"error":{"message":"Response_Format json_schema UNSUPPORTED"}})"));
  EXPECT_TRUE(is_strict_output_unsupported(400, R"({"message":"response_format 不支持"})"));
  EXPECT_TRUE(is_strict_output_unsupported(400, R"({"detail":"response_format is not supported here"})"));
  // The same words under another status do not count; 400 is required.
  EXPECT_FALSE(is_strict_output_unsupported(422, R"({"message":"response_format unsupported"})"));
  // Naming json_schema is not enough, the message has to mention response_format.
  EXPECT_FALSE(is_strict_output_unsupported(400, R"({"message":"json_schema unsupported"})"));
  EXPECT_TRUE(is_strict_output_unsupported(400, R"({"message":"RESPONSE_FORMAT 不可用"})"));
  // A body that is not JSON yields no message to search, even though the words are there.
  EXPECT_FALSE(is_strict_output_unsupported(400, "response_format unsupported"));
}

TEST(CompletionInterpretation, JsonCodeBlocks) {
  auto cand = [](std::string_view s) {
    auto r = json_code_block_candidate(s);
    return r ? *r : "error: " + r.error().text;
  };
  EXPECT_EQ(cand("```JSON\n{\"a\":1}\n```"), "{\"a\":1}");
  EXPECT_EQ(cand("```\n {\"a\":1} \n```"), "{\"a\":1}");
  // The three bytes are a UTF-8 byte order mark. It is dropped even with line breaks in front of
  // it.
  EXPECT_EQ(cand("\n\n\xEF\xBB\xBF{\"a\":1}\n\n"), "{\"a\":1}");
  // A fence counts as a wrapper only at the start. With prose before it the text comes back
  // unchanged, and the refusal is left to whoever parses it as JSON.
  EXPECT_EQ(cand("Here: ```json\n{}\n```"), "Here: ```json\n{}\n```");
  // The carriage return is not tolerated after the language tag, so a block with CRLF line ends is
  // refused like the js one below.
  EXPECT_EQ(cand("```json\r\n{}\r\n```"), "error: 聊天兼容模式只接受 JSON 代码块");
  EXPECT_EQ(cand("```js\n{}\n```"), "error: 聊天兼容模式只接受 JSON 代码块");
  // Without a line break after the tag there is no block body at all, which is reported apart from
  // a missing closing fence.
  EXPECT_EQ(cand("```json"), "error: 聊天兼容模式返回了不完整的 JSON 代码块");
  EXPECT_EQ(cand("```json\n{}"), "error: 聊天兼容模式返回了未闭合的 JSON 代码块");
  EXPECT_EQ(cand("```json\n{}\n``` done"), "error: 聊天兼容模式返回了未闭合的 JSON 代码块");
  // The text does end in a closing fence, so it is the second block inside that causes the
  // refusal.
  EXPECT_EQ(cand("```json\n{}\n```\n```json\n{}\n```"), "error: 聊天兼容模式只能返回一个 JSON 对象");
}

TEST(CompletionInterpretation, UsageSumsAndForms) {
  using U = CompletionUsage;
  EXPECT_EQ(sum_completion_usage(std::nullopt, std::nullopt), std::nullopt);
  // Each count is summed on its own, and a missing one gives way to the other side: 1+2=3, none
  // and 5 give 5, 3 and none give 3.
  EXPECT_EQ(sum_completion_usage(U{1, std::nullopt, 3}, U{2, 5, std::nullopt}), (U{3, 5, 3}));
  EXPECT_EQ(sum_completion_usage(std::nullopt, U{1, 2, 3}), (U{1, 2, 3}));
  // The sum stops at the largest value; wrapping round would report 0 tokens.
  EXPECT_EQ(sum_completion_usage(U{UINT64_MAX, 0, 0}, U{1, 0, 0}), (U{UINT64_MAX, 0, 0}));
  EXPECT_EQ(json::to_json(U{}), R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":null})");
  EXPECT_EQ(json::to_json(U{1, 2, 3}), R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})");
  // A default-constructed value means no usage at all, whereas the empty object further down gives
  // a usage whose three counts are missing.
  EXPECT_EQ(deserialize_optional_completion_usage(json::Value()).value(), std::nullopt);
  EXPECT_EQ(deserialize_optional_completion_usage(*json::parse(R"({"prompt_tokens":4,"x":1})")).value(),
            (U{4, std::nullopt, std::nullopt}));
  EXPECT_EQ(deserialize_optional_completion_usage(*json::parse("{}")).value(), U{});
}

TEST(AiErrorTexts, DisplayAndDebugForms) {
  EXPECT_EQ(AiError::invalid_settings("x").message(), "AI 设置无效：x");
  EXPECT_EQ(AiError::credential("x").message(), "AI 凭据不可用：x");
  EXPECT_EQ(AiError::missing_credential().message(), "AI API Key 尚未配置");
  EXPECT_EQ(AiError::settings_io("x").message(), "AI 设置读写失败：x");
  EXPECT_EQ(AiError::provider("x").message(), "AI 服务调用失败：x");
  EXPECT_EQ(AiError::cancelled().message(), "已手动中止 AI 生成");
  EXPECT_EQ(AiError::invalid_response("x").message(), "AI 返回内容无效：x");
  EXPECT_EQ(AiError::invalid_spec("x").message(), "AI 生成的核例无效：x");
  EXPECT_EQ(AiError::cancelled().debug(), "Cancelled");
  // The debug form quotes and escapes its text, so the quote inside a"b appears with a backslash;
  // a variant without text is just its name.
  EXPECT_EQ(AiError::provider("a\"b").debug(), "Provider(\"a\\\"b\")");
}

}  // namespace
}  // namespace vessamond::ai
