/*
 * Maps request ids to shared cancel flags so that one caller can stop a generation started by
 * another. All access goes through with_entries, whose failure is passed on.
 */
#include "vessamond/ai/generation_registry.hpp"

namespace vessamond::ai {

std::expected<CancelFlag, GenerationRegistryUnavailable> AiGenerationRegistry::register_generation(
    std::string_view request_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Registering an id again replaces its flag; the earlier holder keeps its own flag, but
  // cancelling by id no longer reaches it.
  auto r = with_entries([&](Entries& e) { e.insert_or_assign(std::string(request_id), flag); });
  if (!r) return std::unexpected(r.error());
  return flag;
}

std::expected<void, GenerationRegistryUnavailable> AiGenerationRegistry::unregister_generation(
    std::string_view request_id) {
  return with_entries([&](Entries& e) {
    if (auto it = e.find(request_id); it != e.end()) e.erase(it);
  });
}

std::expected<void, GenerationRegistryUnavailable> AiGenerationRegistry::cancel_generation(std::string_view request_id) {
  return with_entries([&](Entries& e) {
    // Only sets the flag; the running work has to look at it. An unknown id changes nothing and
    // still counts as success.
    if (auto it = e.find(request_id); it != e.end()) it->second->store(true);
  });
}

}  // namespace vessamond::ai
