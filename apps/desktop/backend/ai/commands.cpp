/*
 * Carries the AI commands: reading and changing the AI settings, generating a case from a prompt,
 * cancelling that generation, and saving the result as a draft. A generation and its cancel meet
 * in the registry inside AppState, a locked map from request id to a shared atomic flag: whichever
 * call comes first puts the flag there and the other finds it. Generation only hands back a
 * preview; storing a case is a separate call with its own checks. Errors of the AI layer are
 * turned into command errors before they leave.
 */
#include "vessamond/desktop/ai/commands.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "vessamond/ai/conversion.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/desktop/assets/publishing.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/desktop/operations/catalogue.hpp"
#include "vessamond/desktop/operations/externalize.hpp"
#include "vessamond/ops/registry.hpp"
#include "vessamond/store/assets.hpp"

namespace vessamond::desktop {

namespace {

template <class T>
CommandResult<T> from_ai(ai::AiResult<T> r) {
  if (!r) return std::unexpected(command_error_from_ai(std::move(r).error()));
  // A void result holds no value to move out, so it needs its own branch to compile.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

CommandResult<ai::AiSettingsView> get_ai_settings(AppState& state) {
  return from_ai(ai::ai_settings_view(state.ai.service));
}

CommandResult<ai::AiSettingsView> save_ai_settings(ai::AiProvider provider, std::string base_url, std::string model,
                                                   std::optional<std::string> api_key, AppState& state) {
  return from_ai(ai::apply_ai_settings(state.ai.service, provider, base_url, model, api_key));
}

CommandResult<ai::AiSettingsView> delete_ai_api_key(AppState& state) {
  return from_ai(ai::delete_stored_ai_key(state.ai.service));
}

namespace {

// Early cancels of ids that never get a generation are kept only up to this many; beyond it the
// oldest goes, so that a cancel just answered always finds its generation.
constexpr std::size_t kEarlyCancelsKept = 64;

// True for a flag set by a cancel that came before its generation: the map is then the sole owner,
// so the count is 1. A flag handed out by register_generation has at least one more owner, so a
// cancelled generation still running is not mistaken for an early cancel. Call it under the
// registry lock and on the map's own pointer; a copy would raise the count to 2.
bool early_cancel(const SharedFlag& flag) { return flag.use_count() == 1 && flag->load(); }

}  // namespace

// Gives the generation the flag it is to watch. If a cancel came first, that same flag is returned
// already true, so the generation starts out cancelled; otherwise a new false flag is put in the
// map.
CommandResult<SharedFlag> register_generation(GenerationRegistry& registry, const Uuid& request_id) {
  auto guard = registry.lock();
  if (!guard) return std::unexpected(ai_generation_unavailable());
  GenerationFlags& held = **guard;
  if (auto it = held.flags.find(request_id); it != held.flags.end() && early_cancel(it->second)) {
    // The id leaves the queue too, so it no longer takes one of the places for early cancels. Its
    // map entry stays until unregister_generation.
    std::erase(held.early, request_id);
    return it->second;
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Assigns rather than only inserts: an id seen before gets a fresh, unset flag in place of the
  // old one.
  held.flags.insert_or_assign(request_id, flag);
  return flag;
}

CommandResult<void> unregister_generation(GenerationRegistry& registry, const Uuid& request_id) {
  auto guard = registry.lock();
  if (!guard) return std::unexpected(ai_generation_unavailable());
  (**guard).flags.erase(request_id);
  return {};
}

// Succeeds for an unknown id as well, by leaving a flag that is already true for
// register_generation to pick up. A second early cancel of the same id finds that flag in the map,
// so the id is not queued twice.
CommandResult<void> cancel_generate_case_with_ai(const Uuid& request_id, AppState& state) {
  auto guard = state.ai.generation_requests.lock();
  if (!guard) return std::unexpected(ai_generation_unavailable());
  GenerationFlags& held = **guard;
  if (auto it = held.flags.find(request_id); it != held.flags.end()) {
    it->second->store(true);
    return {};
  }
  // Room is made before the new id is added: with 64 waiting, one is dropped and the new one makes
  // 64 again.
  while (held.early.size() >= kEarlyCancelsKept) {
    const Uuid oldest = held.early.front();
    held.early.pop_front();
    // The test is repeated because only an unclaimed flag may go; erasing one that a generation
    // holds would put it out of reach of a later cancel.
    if (auto it = held.flags.find(oldest); it != held.flags.end() && early_cancel(it->second)) held.flags.erase(it);
  }
  held.flags.emplace(request_id, std::make_shared<std::atomic<bool>>(true));
  held.early.push_back(request_id);
  return {};
}

CommandResult<ai::CapabilityList> load_capability_list(AppState& state) {
  // Only the descriptors are read; the registry is released with this scope.
  const ops::OperationRegistry registry = VESSAMOND_TRY(load_operation_registry(state, std::nullopt, std::nullopt));
  return ai::capability_list_from_descriptors(ops::list_operation_descriptors(registry));
}

CommandResult<model::CaseDefinition> save_generated_case(model::CaseDefinition definition, AppState& state) {
  // From here on the definition returned by externalize_case_scripts is used, not the one
  // received: it is checked, stored and given back to the caller.
  auto externalized = externalize_case_scripts(std::move(definition), state.scripts);
  if (!externalized) return std::unexpected(std::move(externalized).error());
  model::CaseDefinition& d = *externalized;
  if (d.schema_version != kRecordSchemaVersion || is_blank(d.name))
    return std::unexpected(command_error_new("validation", "核例必须使用当前数据格式，且名称不能为空", false));
  // The checks that read the store share one step with the write, which hands bond.expected() to
  // the store. A new check that depends on stored facts belongs inside this lambda.
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<model::CaseDefinition> {
    VESSAMOND_CHECK(check_case_sf_coverage(d.sf_coverage, state.store));
    auto capabilities = load_capability_list(state);
    if (!capabilities) return std::unexpected(std::move(capabilities).error());
    if (auto checked = ai::check_generated_case(d, *capabilities); !checked)
      return std::unexpected(command_error_from_ai(std::move(checked).error()));
    // The id comes with the definition, so it may already be taken; such a case is refused and the
    // stored one stays as it is.
    auto exists = command_result_from_store(store::case_exists(state.store, d.id));
    if (!exists) return std::unexpected(std::move(exists).error());
    if (*exists) return std::unexpected(command_error_new("conflict", "AI 生成的核例 ID 已存在，已拒绝覆盖", false));
    VESSAMOND_CHECK(bond.written(store::save_case_draft(state.store, d, now_rfc3339(), bond.expected())));
    return d;
  });
}

// Prompt and id are taken by value because the coroutine outlives the call that started it; the
// state is a reference and has to outlive the coroutine.
boost::asio::awaitable<CommandResult<ai::GeneratedCasePreview>> generate_case_with_ai(std::string prompt,
                                                                                      Uuid request_id,
                                                                                      AppState& state) {
  // Registered before any other work: a cancel answered with success always reaches it.
  auto flag = register_generation(state.ai.generation_requests, request_id);
  if (!flag) co_return std::unexpected(std::move(flag).error());
  // The task is given a reference to the atomic itself, so this owner must live until the await
  // ends, even if the map entry is replaced meanwhile.
  SharedFlag cancel = *flag;
  auto capabilities = load_capability_list(state);
  // Leaving early must also take the id out of the registry, or its flag would stay in the map.
  if (!capabilities) {
    (void)unregister_generation(state.ai.generation_requests, request_id);
    co_return std::unexpected(std::move(capabilities).error());
  }
  auto task = ai::generate_case(state.ai.service, *capabilities, std::move(prompt), *cancel, state.runtime.blocking);
  auto outcome = co_await std::move(task);
  // Done before the outcome is looked at, so success and failure both clear the entry. If the
  // registry cannot be locked, that error replaces the outcome, even a good one.
  auto removed = unregister_generation(state.ai.generation_requests, request_id);
  if (!removed) co_return std::unexpected(std::move(removed).error());
  co_return from_ai(std::move(outcome));
}

// Binds each command name to its function. The argument binders stand in the order of the
// function's parameters, and their strings are the keys looked up in the call's arguments, such as
// baseUrl for base_url.
void add_ai_commands(CommandTable& table) {
  add_sync_command<ai::AiSettingsView>(table, "get_ai_settings", &get_ai_settings, app_state);
  add_sync_command<ai::AiSettingsView>(table, "save_ai_settings", &save_ai_settings, arg<ai::AiProvider>("provider"),
                                       arg<std::string>("baseUrl"), arg<std::string>("model"),
                                       optional_arg<std::string>("apiKey"), app_state);
  add_sync_command<ai::AiSettingsView>(table, "delete_ai_api_key", &delete_ai_api_key, app_state);
  add_sync_command<void>(table, "cancel_generate_case_with_ai", &cancel_generate_case_with_ai, arg<Uuid>("requestId"),
                         app_state);
  add_sync_command<model::CaseDefinition>(table, "save_generated_case", &save_generated_case,
                                          arg<model::CaseDefinition>("definition"), app_state);
  add_async_command<ai::GeneratedCasePreview>(table, "generate_case_with_ai", &generate_case_with_ai,
                                              arg<std::string>("prompt"), arg<Uuid>("requestId"), app_state);
}

}  // namespace vessamond::desktop
