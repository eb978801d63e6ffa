#pragma once

#include <expected>
#include <functional>
#include <string>

#include "vessamond/desktop/shell/config.hpp"

namespace vessamond::desktop {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB stack and waits for
// it. The error is the one line for standard error.
using ContextFactory = std::function<AppContext()>;
AppContext create_embedded_app_context();
std::expected<AppContext, std::string> build_context_on_thread(
    const ContextFactory& factory = &create_embedded_app_context);

// Starts the application and runs its event loop until the last window closes, then ends
// the process at once with code 0 without waiting for running tasks. Returns 101 after a
// fatal start-up error.
int run_desktop_app();

}  // namespace vessamond::desktop
