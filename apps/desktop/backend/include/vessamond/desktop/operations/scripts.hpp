#pragma once

// The script commands: read and store texts, and edit a stored script in an external editor
// through a copy in the store's workspaces folder (see ops/script_external.hpp for what a
// token and a copy's name may be).

#include <string>

#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::desktop {

struct ScriptDocument {
  std::string reference;  // empty after a reload
  std::string file_name;
  std::string content;

  bool operator==(const ScriptDocument&) const = default;
};

struct ExternalScriptSession {
  std::string token;
  std::string file_name;

  bool operator==(const ExternalScriptSession&) const = default;
};

VESSAMOND_JSON_DECLARE(ScriptDocument);
VESSAMOND_JSON_DECLARE(ExternalScriptSession);

// Failures are "script", not retryable.
CommandResult<ScriptDocument> read_script(const std::string& reference, AppState& state);
CommandResult<ScriptDocument> store_script(const std::string& content, const std::string& file_name, AppState& state);

// Failures are "script_external", not retryable, except a refusal of the opener, which is
// retryable and leaves no copy behind.
CommandResult<ExternalScriptSession> open_script_external(const std::string& reference, AppState& state,
                                                          AppHandle& app);
CommandResult<ScriptDocument> reload_script_external(const std::string& token, AppState& state);
CommandResult<void> close_script_external(const std::string& token, AppState& state);

}  // namespace vessamond::desktop
