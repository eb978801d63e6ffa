#pragma once

// AI settings (service kind, base URL, model id) in ai-settings.json, read afresh by every
// command, and the rules that saving applies. Keys live in the credential store, one per
// normalised base URL; no key ever goes into the settings file or an answer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "vessamond/ai/credential_store.hpp"
#include "vessamond/ai/error.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::ai {

class HttpClient;

enum class AiProvider { OpenAiCompatible, DeepSeek };

inline constexpr std::string_view kGenericDefaultEndpoint = "https://api.openai.com/v1";
inline constexpr std::string_view kDeepSeekEndpoint = "https://api.deepseek.com";
inline constexpr std::string_view kLegacyDeepSeekBaseUrl = "https://api.deepseek.com/beta";

struct StoredAiSettings {
  AiProvider provider = AiProvider::OpenAiCompatible;
  std::string base_url{kGenericDefaultEndpoint};
  std::string model;
  bool operator==(const StoredAiSettings&) const = default;
};

struct AiSettingsView {
  AiProvider provider = AiProvider::OpenAiCompatible;
  std::string base_url;
  std::string model;
  bool has_api_key = false;
  bool operator==(const AiSettingsView&) const = default;
};

VESSAMOND_JSON_DECLARE(AiProvider);
VESSAMOND_JSON_DECLARE(StoredAiSettings);
VESSAMOND_JSON_DECLARE(AiSettingsView);

// The AI part of the application state; nothing in it changes after start-up.
struct AiState {
  std::filesystem::path settings_path;
  std::shared_ptr<HttpClient> http_client;
  std::shared_ptr<CredentialStore> credential_store;
};

// "provider-" + SHA-256 hex of the (normalised) base URL.
std::string ai_credential_name(std::string_view base_url);

// The normalised base URL, or InvalidSettings.
AiResult<std::string> validate_ai_base_url(AiProvider provider, std::string_view base_url);

AiResult<void> save_ai_settings_file(const std::filesystem::path& path, const StoredAiSettings& settings);
// Defaults when the file does not exist; migrates the legacy DeepSeek base URL.
AiResult<StoredAiSettings> load_ai_settings(const AiState& state);

AiResult<AiSettingsView> ai_settings_view(const AiState& state);
AiResult<AiSettingsView> apply_ai_settings(const AiState& state, AiProvider provider, std::string_view base_url,
                                           std::string_view model, const std::optional<std::string>& api_key);
AiResult<AiSettingsView> delete_stored_ai_key(const AiState& state);

}  // namespace vessamond::ai

namespace vessamond::ai {

// The AI state of the application: the settings path and the legacy key folder in the
// application-data folder, the Secret Service store and the one HTTP client on `io`. Nothing
// is read or written here. Provider "无法初始化 HTTP 客户端" when the client cannot be built.
AiResult<AiState> init_ai_state(const std::filesystem::path& app_data, boost::asio::any_io_executor io);

}  // namespace vessamond::ai
