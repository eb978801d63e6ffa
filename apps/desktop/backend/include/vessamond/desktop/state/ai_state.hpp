#pragma once

#include "vessamond/ai/settings.hpp"
#include "vessamond/desktop/state/shared_flags.hpp"

namespace vessamond::desktop {

// The AI case generation of one process.
struct AiState {
  // The settings path, the HTTPS client and the credential store, built at start-up.
  ai::AiState service;
  // Running generations by request id, with their cancel flags.
  FlagRegistry generation_requests;
};

}  // namespace vessamond::desktop
