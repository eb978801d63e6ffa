/*
 * Assembles the state that the AI functions share, with the settings file and the credentials both
 * under the application's data folder; a failed HTTP client ends the setup.
 */
#include "vessamond/ai/settings.hpp"
#include "vessamond/ai/transport.hpp"

namespace vessamond::ai {

AiResult<AiState> init_ai_state(const std::filesystem::path& app_data, boost::asio::any_io_executor io) {
  AiState state;
  state.http_client = VESSAMOND_TRY(HttpClient::create(std::move(io)));
  state.settings_path = app_data / "ai-settings.json";
  state.credential_store = std::make_shared<ProtectedCredentialStore>(app_data / "ai-credentials");
  return state;
}

}  // namespace vessamond::ai
