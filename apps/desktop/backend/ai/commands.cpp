#include "vessamond/desktop/ai/commands.hpp"

#include <atomic>
#include <memory>

#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/registry.hpp"

namespace vessamond::desktop {

namespace {

template <class T>
CommandResult<T> from_ai(ai::AiResult<T> r) {
  if (!r) return std::unexpected(command_error_from_ai(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

CommandResult<ai::AiSettingsView> get_ai_settings(AppState& state) { return from_ai(ai::ai_settings_view(state.ai.service)); }

CommandResult<ai::AiSettingsView> save_ai_settings(ai::AiProvider provider, std::string base_url, std::string model,
                                                   std::optional<std::string> api_key, AppState& state) {
  return from_ai(ai::apply_ai_settings(state.ai.service, provider, base_url, model, api_key));
}

CommandResult<ai::AiSettingsView> delete_ai_api_key(AppState& state) {
  return from_ai(ai::delete_stored_ai_key(state.ai.service));
}

CommandResult<SharedFlag> register_generation(FlagRegistry& registry, const Uuid& request_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto guard = registry.lock();
  if (!guard) return std::unexpected(ai_generation_unavailable());
  (**guard).insert_or_assign(request_id, flag);
  return flag;
}

CommandResult<void> unregister_generation(FlagRegistry& registry, const Uuid& request_id) {
  auto guard = registry.lock();
  if (!guard) return std::unexpected(ai_generation_unavailable());
  (**guard).erase(request_id);
  return {};
}

CommandResult<void> cancel_generate_case_with_ai(const Uuid& request_id, AppState& state) {
  auto guard = state.ai.generation_requests.lock();
  if (!guard) return std::unexpected(ai_generation_unavailable());
  if (auto it = (**guard).find(request_id); it != (**guard).end()) it->second->store(true);
  return {};
}

CommandResult<ai::CapabilityList> load_capability_list(AppState& state) {
  auto registry = ops::builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, state.runtime.blocking);
  return ai::capability_list_from_descriptors(ops::list_operation_descriptors(registry));
}

boost::asio::awaitable<CommandResult<ai::GeneratedCasePreview>> generate_case_with_ai(std::string prompt,
                                                                                      Uuid request_id,
                                                                                      AppState& state) {
  auto capabilities = load_capability_list(state);
  if (!capabilities) co_return std::unexpected(std::move(capabilities).error());
  auto flag = register_generation(state.ai.generation_requests, request_id);
  if (!flag) co_return std::unexpected(std::move(flag).error());
  SharedFlag cancel = *flag;
  auto task = ai::generate_case(state.ai.service, *capabilities, std::move(prompt), *cancel, state.runtime.blocking);
  auto outcome = co_await std::move(task);
  auto removed = unregister_generation(state.ai.generation_requests, request_id);
  if (!removed) co_return std::unexpected(std::move(removed).error());
  co_return from_ai(std::move(outcome));
}

void add_ai_commands(CommandTable& table) {
  add_sync_command(table, "get_ai_settings", &get_ai_settings, app_state);
  add_sync_command(table, "save_ai_settings", &save_ai_settings, arg<ai::AiProvider>("provider"),
                   arg<std::string>("baseUrl"), arg<std::string>("model"), optional_arg<std::string>("apiKey"),
                   app_state);
  add_sync_command(table, "delete_ai_api_key", &delete_ai_api_key, app_state);
  add_sync_command(table, "cancel_generate_case_with_ai", &cancel_generate_case_with_ai, arg<Uuid>("requestId"),
                   app_state);
  add_async_command(table, "generate_case_with_ai", &generate_case_with_ai, arg<std::string>("prompt"),
                    arg<Uuid>("requestId"), app_state);
}

}  // namespace vessamond::desktop
