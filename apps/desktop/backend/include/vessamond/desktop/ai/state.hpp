#pragma once

#include "vessamond/desktop/shared_flags.hpp"

namespace vessamond::desktop {

// The AI case generation of one process. The settings path, the HTTPS client and the
// credential store join here.
struct AiState {
  // Running generations by request id, with their cancel flags.
  FlagRegistry generation_requests;
};

}  // namespace vessamond::desktop
