#pragma once

#include <deque>
#include <map>

#include "vessamond/ai/settings.hpp"
#include "vessamond/desktop/state/shared_flags.hpp"

namespace vessamond::desktop {

// The cancel flags of generations by request id. A cancel that comes before its generation has
// registered (the generation's command starts on another thread) leaves a set flag that only
// this map holds, for the generation to take; `early` lists those ids, oldest first.
struct GenerationFlags {
  std::map<Uuid, SharedFlag> flags;
  std::deque<Uuid> early;
};
using GenerationRegistry = SharedRegistry<GenerationFlags>;

// The AI case generation of one process.
struct AiState {
  // The settings path, the HTTPS client and the credential store, built at start-up.
  ai::AiState service;
  // Running generations by request id, with their cancel flags.
  GenerationRegistry generation_requests;
};

}  // namespace vessamond::desktop
