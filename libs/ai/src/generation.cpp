/*
 * Runs one case generation from prompt to preview. It checks the prompt, loads settings and key on
 * a blocking executor, and sends a request with strict output. A service other than DeepSeek that
 * rejects strict output gets a second request in JSON mode, and if that answer does not convert,
 * one repair request that quotes the error. The answer that converts supplies the definition, and
 * the preview adds sizes, model and token usage. Each failure ends the coroutine with an error
 * value.
 */
#include "vessamond/ai/generation.hpp"

#include <fmt/format.h>

#include "text_rules.hpp"
#include "vessamond/ai/conversion.hpp"
#include "vessamond/ai/requests.hpp"
#include "vessamond/ai/transport.hpp"
#include "vessamond/base/blocking.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::ai {

// Only usage may be absent in the JSON form; the other fields are required when a preview is read
// back.
constexpr auto json_descriptor(json::tag<GeneratedCasePreview>) {
  return json::record<GeneratedCasePreview>(
      "GeneratedCasePreview", json::required("definition", &GeneratedCasePreview::definition),
      json::required("model", &GeneratedCasePreview::model), json::optional("usage", &GeneratedCasePreview::usage),
      json::required("compact_bytes", &GeneratedCasePreview::compact_bytes),
      json::required("expanded_bytes", &GeneratedCasePreview::expanded_bytes),
      json::required("high_risk_nodes", &GeneratedCasePreview::high_risk_nodes),
      json::required("used_chat_fallback", &GeneratedCasePreview::used_chat_fallback));
}

VESSAMOND_JSON_DEFINE(GeneratedCasePreview);

namespace asio = boost::asio;

namespace {

struct SettingsAndKey {
  StoredAiSettings settings;
  std::string key;
};

// Steps that touch the settings file and the key store, in the Part's order.
AiResult<SettingsAndKey> load_settings_and_key(const AiState& state) {
  StoredAiSettings settings = VESSAMOND_TRY(load_ai_settings(state));
  if (trim_white_space(settings.model).empty()) return std::unexpected(AiError::invalid_settings("模型 ID 尚未配置"));
  auto key = state.credential_store->get(ai_credential_name(settings.base_url));
  if (!key) return std::unexpected(std::move(key).error());
  if (!*key) return std::unexpected(AiError::missing_credential());
  return SettingsAndKey{std::move(settings), std::move(**key)};
}

// Moves the file and key store access off the coroutine's own executor. The work holds a reference
// to state, which must stay alive until the await ends.
asio::awaitable<AiResult<SettingsAndKey>> load_on(asio::any_io_executor blocking, const AiState& state) {
  auto work = [&state] { return load_settings_and_key(state); };
  auto failed = [] { return AiResult<SettingsAndKey>(std::unexpected(AiError::settings_io("无法读取设置文件"))); };
  auto loading = run_blocking(blocking, std::move(work), std::move(failed));
  auto r = co_await std::move(loading);
  co_return r;
}

}  // namespace

// state, capabilities and cancel are held by reference across several suspensions, so the caller
// must keep them alive until the coroutine finishes. The prompt is taken by value for that reason.
asio::awaitable<AiResult<GeneratedCasePreview>> generate_case(const AiState& state, const CapabilityList& capabilities,
                                                              std::string prompt, const std::atomic<bool>& cancel,
                                                              asio::any_io_executor blocking) {
  const std::string trimmed(trim_white_space(prompt));
  const std::size_t chars = scalar_count(trimmed);
  // The length is counted in Unicode scalars after trimming, so a prompt of spaces counts as 0 and
  // is refused before settings are read or a request is sent.
  if (chars < 1 || chars > kMaxPromptChars)
    co_return std::unexpected(
        AiError::invalid_settings(fmt::format("生成要求必须包含 1 到 {} 个字符", kMaxPromptChars)));

  auto loading = load_on(blocking, state);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  // These references point into loaded, which stays in the coroutine frame until the end.
  const StoredAiSettings& settings = loaded->settings;
  const std::string& key = loaded->key;

  auto url = chat_completions_url(settings);
  if (!url) co_return std::unexpected(std::move(url).error());
  const json::Value catalog = build_capability_catalog_json(capabilities);
  const bool deep_seek = settings.provider == AiProvider::DeepSeek;
  // DeepSeek takes the schema as strict tool parameters, the others as a response schema. The
  // choice has to agree with the flag given to parse_completion_response, which reads the answer
  // accordingly.
  const json::Value schema =
      deep_seek ? build_strict_tool_parameters(capabilities) : build_compact_case_schema(capabilities);
  json::Value strict_body = build_strict_request_body(settings, trimmed, catalog, schema);

  auto strict_send = read_capped_response_body(state.http_client, *url, key, std::move(strict_body), cancel);
  auto strict = co_await std::move(strict_send);
  if (!strict) co_return std::unexpected(std::move(strict).error());

  bool fallback = false;
  // Holds the response that will be parsed. A rejected strict answer is replaced below, so it adds
  // nothing to the model name or the usage.
  HttpResponse counted = std::move(*strict);
  if (!deep_seek && is_strict_output_unsupported(counted.status, counted.body)) {
    fallback = true;
    json::Value json_body = build_json_mode_request_body(settings, trimmed, catalog, schema, std::nullopt);
    auto json_send = read_capped_response_body(state.http_client, *url, key, std::move(json_body), cancel);
    auto answer = co_await std::move(json_send);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    counted = std::move(*answer);
  }
  auto completion = parse_completion_response(deep_seek, counted.status, counted.body);
  if (!completion) co_return std::unexpected(std::move(completion).error());
  std::optional<std::string> model = std::move(completion->model);
  std::optional<CompletionUsage> usage = std::move(completion->usage);

  // JSON mode answers go through the code block extraction, while strict answers are converted
  // directly.
  AiResult<ConvertedCase> converted = fallback ? extract_json_code_block(completion->case_text, capabilities)
                                               : convert_compact_case_text(completion->case_text, capabilities);
  // Repair happens at most once and only after the fallback; a strict answer that does not convert
  // is an error straight away.
  if (!converted && fallback) {
    // Copied out because converted is overwritten by the repaired result.
    const std::string previous = converted.error().message();
    json::Value repair_body = build_json_mode_request_body(settings, trimmed, catalog, schema, previous);
    auto repair_send = read_capped_response_body(state.http_client, *url, key, std::move(repair_body), cancel);
    auto repair = co_await std::move(repair_send);
    if (!repair) co_return std::unexpected(std::move(repair).error());
    // The flag can be false here, since the fallback is never entered for DeepSeek.
    auto repaired = parse_completion_response(false, repair->status, repair->body);
    if (!repaired) co_return std::unexpected(std::move(repaired).error());
    // The preview reports the cost of both JSON mode calls, so the usages are added. The model
    // name is replaced only if the repair answer gives one.
    usage = sum_completion_usage(usage, repaired->usage);
    if (repaired->model) model = std::move(repaired->model);
    converted = extract_json_code_block(repaired->case_text, capabilities);
  }
  if (!converted) co_return std::unexpected(std::move(converted).error());

  GeneratedCasePreview preview;
  std::string compact;
  write_compact_case_spec_json(converted->spec, compact);
  preview.compact_bytes = compact.size();
  // Has to be measured before the next line moves the definition away.
  preview.expanded_bytes = json::to_json(converted->definition).size();
  preview.definition = std::move(converted->definition);
  // The configured model stands in when the response did not name one.
  preview.model = model ? std::move(*model) : settings.model;
  preview.usage = std::move(usage);
  preview.high_risk_nodes = std::move(converted->high_risk_nodes);
  preview.used_chat_fallback = fallback;
  co_return preview;
}

}  // namespace vessamond::ai
